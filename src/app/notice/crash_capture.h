// Crash capture: an uncaught exception or one of six fatal signals leaves a
// crash text file in the log folder ("<local time>-Orvanta_crash.txt"),
// then the process ends as it would have without the capture. The crash
// upload picks the files up on a later run.
//
// Owner: the process. The handlers are process-wide (platform CrashHooks):
// only a process entry that allows it installs them; elsewhere the install
// does nothing. The entry points run on the failing thread and hand the
// record to main; the file is written there (at once when the failing
// thread is main), or by the failing thread when main has not taken it
// within 2 seconds.
//
// A signal's handler runs inside the signal, perhaps with the allocator's or
// another lock held by the very thread it interrupted: it allocates nothing,
// takes no lock and calls only async-signal-safe functions, on storage made
// at install (the fixed texts, the folder, the time zone's offsets, the
// relay thread that posts the record to main) or copied by main after each
// of its turns (user name and gateway). The log lines need the log engine:
// only main writes them, in a turn of its own (or an uncaught exception on
// main), before it takes the record.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace orv::app {

extern const char* const UncaughtExceptionHandlerSignalExceptionName;
extern const char* const UncaughtExceptionHandlerSignalKey;
extern const char* const UncaughtExceptionHandlerAddressesKey;

// Crash events of this process so far; an entry point goes on only while
// its own increment leaves it at most 20.
extern std::atomic<std::int32_t> UncaughtExceptionCount;

// A crash: its name, reason, information dictionary and its own call-stack
// lines (none for the records the entry points build). The file shows the
// name, the reason and the failing thread's frames; "(null)" for the
// call-stack lines.
struct CrashRecord {
  std::string name;
  std::string reason;
  platform::Value userInfo = platform::Value::Dict{};
  std::optional<std::vector<std::string>> callStackSymbols;
};

// The record of the crash being handled (fixed storage; see the .cpp).
struct CrashEvent;

class UncaughtExceptionHandler {
 public:
  // Where a record is handled: a plain turn on main (or an uncaught
  // exception on main), or inside a signal / on a failing thread whose
  // main did not answer.
  enum class Context { kMainTurn, kCrashing };
  // The calling thread's frames at positions 4 to 8 (this call at 0) into
  // `frames`; how many. Async-signal-safe.
  static int backtrace(void* frames[5]);
  // Writes the file, puts back the default handling and ends the process
  // with the record's signal, or as an uncaught exception does. In a turn
  // on main it returns without doing anything when the failing thread took
  // the record first.
  void handleException(CrashEvent& exception, Context context);
  // Builds the crash text (logging it in a turn on main); true when it
  // wrote it into the log folder.
  bool validateAndSaveCriticalApplicationData(CrashEvent& exception, Context context);
};

// The uncaught-exception hook and the signal handler of the capture.
void HandleException(const CrashRecord& exception);
void SignalHandler(int signal);

// The hook and the handlers of SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS and
// SIGPIPE, in this order, when the process entry allowed it.
void InstallUncaughtExceptionHandler();
// Called by a process entry (the app, a test's child) before the launch.
void AllowCrashCapture();

// Documents/Orvanta/log (not made here).
std::string applicationDocumentsDirectory();

}  // namespace orv::app
