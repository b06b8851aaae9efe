// Crash hooks (owner: the process; see crash_hooks.h). The state is
// file-level because signal handlers are: g_mu guards install/uninstall,
// the crashing path reads the state without locks (it is written before
// the handlers are set and cleared after they are put back).
#include "platform/crash_hooks.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace orv::platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

struct State {
  CrashHooks::Handler handler;
  int fd = -1;
  struct sigaction previous[kSignalCount];
  std::terminate_handler previousTerminate = nullptr;
};

std::mutex g_mu;
State* g_state = nullptr;              // set while installed
std::mutex g_stacksMu;
std::vector<void*>* g_stacks = nullptr;  // alternate stacks, never freed (under g_stacksMu)
std::atomic<bool> g_reporting{false};  // one report per crash

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

bool onAlternateStack() {
  stack_t ss;
  return ::sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_ONSTACK);
}

std::vector<std::string> backtraceLines(int skip) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::vector<std::string> out;
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), std::free);
  for (int i = skip; i < n; ++i) {
    out.push_back("#" + std::to_string(i - skip) + " " + (symbols ? symbols.get()[i] : "?"));
  }
  return out;
}

void deliver(const CrashReport& report) {
  State* s = g_state;
  if (!s) return;
  if (s->fd >= 0) {
    const std::string text = report.text();
    std::size_t off = 0;
    while (off < text.size()) {
      const ssize_t n = ::write(s->fd, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  if (s->handler) s->handler(report);
}

void restoreAndReraise(int sig) {
  State* s = g_state;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig && s) ::sigaction(sig, &s->previous[i], nullptr);
  }
  // Unblock it (it is blocked while its handler runs) so the raise acts now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void onSignal(int sig, siginfo_t* info, void*) {
  if (!g_reporting.exchange(true)) {
    CrashReport r;
    r.kind = CrashReport::Kind::kSignal;
    r.signal = sig;
    r.name = signalName(sig);
    r.reason = "code " + std::to_string(info ? info->si_code : 0);
    r.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    r.onAlternateStack = onAlternateStack();
    r.backtrace = backtraceLines(1);
    deliver(r);
  }
  restoreAndReraise(sig);
}

void onTerminate() {
  State* s = g_state;
  if (!g_reporting.exchange(true)) {
    CrashReport r;
    r.kind = CrashReport::Kind::kException;
    r.signal = SIGABRT;
    if (std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                       std::free);
      r.name = name ? name.get() : type->name();
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        r.reason = e.what();
      } catch (...) {
      }
    } else {
      r.name = "terminate";
    }
    r.onAlternateStack = onAlternateStack();
    r.backtrace = backtraceLines(1);
    deliver(r);
  }
  std::terminate_handler previous = s ? s->previousTerminate : nullptr;
  if (previous) previous();
  std::abort();
}

}  // namespace

std::string CrashReport::text() const {
  std::string out = kind == Kind::kSignal ? "Signal: " + name + " (" + std::to_string(signal) + ")\n"
                                          : "Uncaught exception: " + name + "\n";
  out += "Reason: " + reason + "\n";
  if (kind == Kind::kSignal) {
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(address));
    out += std::string("Address: ") + addr + "\n";
  }
  out += "Backtrace:\n";
  for (const auto& line : backtrace) out += line + "\n";
  return out;
}

bool CrashHooks::prepareThread() {
  stack_t current;
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  // Kept for the life of the thread's process: a handler may run on it at
  // any time.
  const std::size_t size = 64 * 1024;
  void* stack = std::malloc(size);
  if (!stack) return false;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = size;
  if (::sigaltstack(&ss, nullptr) != 0) {
    std::free(stack);
    return false;
  }
  std::lock_guard lk(g_stacksMu);
  if (!g_stacks) g_stacks = new std::vector<void*>;
  g_stacks->push_back(stack);
  return true;
}

bool CrashHooks::install(Handler handler, int reportFd) {
  std::lock_guard lk(g_mu);
  if (g_state) return false;
  if (!prepareThread()) return false;
  // backtrace() loads its unwinder on first use: do it now, not while crashing.
  void* warm[1];
  ::backtrace(warm, 1);
  auto* s = new State;
  s->handler = std::move(handler);
  s->fd = reportFd;
  g_reporting.store(false);
  g_state = s;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa{};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(kSignals[i], &sa, &s->previous[i]) != 0) {
      for (std::size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &s->previous[j], nullptr);
      g_state = nullptr;
      delete s;
      return false;
    }
  }
  s->previousTerminate = std::set_terminate(onTerminate);
  return true;
}

void CrashHooks::uninstall() {
  std::lock_guard lk(g_mu);
  State* s = g_state;
  if (!s) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &s->previous[i], nullptr);
  std::set_terminate(s->previousTerminate);
  g_state = nullptr;
  delete s;
}

bool CrashHooks::installed() {
  std::lock_guard lk(g_mu);
  return g_state != nullptr;
}

}  // namespace orv::platform
