// Crash hooks: signal handlers (SA_SIGINFO, on an alternate stack) for the
// fatal signals and an uncaught-exception hook (std::set_terminate) that
// hand a report to the app's handler and then leave as the process would
// have: the previous signal action is restored and the signal raised again;
// the previous terminate handler runs.
//
// Owner: the process. Signal handlers are process-wide by nature, so this
// is the one platform facility outside the runtime: install once in the
// process entry; tests run it in a child process. The alternate stack is
// per thread: install() gives the calling thread one, prepareThread() any
// other thread. The handler runs on the crashing thread; it should only
// write out the report (the report is built with the allocator, which a
// crash inside it would not survive: a handler that must survive one uses
// symbolLine() on storage of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::platform {

struct CrashReport {
  enum class Kind { kSignal, kException };
  Kind kind = Kind::kSignal;
  int signal = 0;              // the signal, or SIGABRT for an exception
  char name[128] = {};         // "SIGSEGV", or the exception's type (truncated)
  char reason[256] = {};       // the exception's what(), or "code <si_code>"
  std::uintptr_t address = 0;  // the faulting address of a signal
  bool onAlternateStack = false;
  void* frames[64] = {};  // innermost first
  int frameCount = 0;

  // Writes the report to `fd` without allocating: the header lines, then
  // "Backtrace:" and one "#<n> <frame>" line per frame.
  void write(int fd) const;
};

class CrashHooks {
 public:
  using Handler = std::function<void(const CrashReport&)>;

  // SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and uncaught
  // exceptions. `reportFd` (when >= 0) gets report.text() before the
  // handler runs. False when already installed or a handler could not be set.
  static bool install(Handler handler, int reportFd = -1);
  // The given signals (at most 16, set in the given order) and uncaught
  // exceptions, with the ending left to the handler: it runs for every event
  // (several threads may crash at once), and when it returns from a signal
  // the hook returns too. An exception's terminate still aborts after it.
  static bool install(const std::vector<int>& signals, Handler handler);
  // Puts back the previous actions and terminate handler.
  static void uninstall();
  // Inside a handler that ends the process itself: the terminate handler
  // put back, then the installed signals, in their order, set to their
  // default action. Raises nothing; async-signal-safe.
  static void restoreDefaults();
  // The calling thread's frames as symbol lines, innermost first (this
  // call's own frame included), at most `max`.
  static std::vector<std::string> backtraceLines(int max);
  // For handlers, async-signal-safe once installed: the symbol line of one
  // frame in the form of backtraceLines, cut to fit `out` and NUL-ended; its
  // length. The line goes through a pipe made at install; while another
  // thread uses it (or before install) the line is the bare "[0x<address>]".
  static std::size_t symbolLine(const void* frame, char* out, std::size_t size);
  static bool installed();
  // An alternate signal stack of 1 MiB for the calling thread (kept for the
  // process); one already set that is smaller is replaced.
  static bool prepareThread();
};

}  // namespace orv::platform
