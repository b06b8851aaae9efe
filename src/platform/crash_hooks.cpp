// Crash hooks (owner: the process; see crash_hooks.h). The state is
// file-level because signal handlers are: g_installMu guards install/uninstall,
// the crashing path reads the state without locks (it is written before
// the handlers are set and cleared after they are put back).
#include "platform/crash_hooks.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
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

constexpr int kDefaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr std::size_t kMaxSignals = 16;

struct State {
  CrashHooks::Handler handler;
  int fd = -1;
  int signals[kMaxSignals] = {};
  std::size_t signalCount = 0;
  // The handler ends the process: every event reaches it, nothing is raised
  // again after it.
  bool handlerEnds = false;
  struct sigaction previous[kMaxSignals];
  std::terminate_handler previousTerminate = nullptr;
};

std::mutex g_installMu;
State* g_state = nullptr;  // set while installed
std::mutex g_stacksMu;
std::vector<void*>* g_stacks = nullptr;  // alternate stacks, never freed (under g_stacksMu)
std::atomic<bool> g_reporting{false};    // one report per crash
// symbolLine's pipe (both ends non-blocking), made once, kept for the
// process; one user at a time.
std::atomic<int> g_symbolRead{-1}, g_symbolWrite{-1};
std::atomic<bool> g_symbolBusy{false};

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "signal";
  }
}

bool onAlternateStack() {
  stack_t ss;
  return ::sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_ONSTACK);
}

// Async-signal-safe helpers: no allocation, no stdio.
void copyText(char* dst, std::size_t size, const char* src) {
  std::size_t i = 0;
  for (; src && src[i] && i + 1 < size; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void put(int fd, const char* text) {
  std::size_t len = std::strlen(text), off = 0;
  while (off < len) {
    const ssize_t n = ::write(fd, text + off, len - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void putNumber(int fd, unsigned long long v, unsigned base) {
  char buf[32];
  int i = sizeof buf - 1;
  buf[i] = 0;
  do {
    buf[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v && i > 0);
  put(fd, buf + i);
}

void capture(CrashReport& r, int skip) {
  void* frames[64 + 4];
  const int n = ::backtrace(frames, 64 + 4);
  for (int i = skip; i < n && r.frameCount < 64; ++i) r.frames[r.frameCount++] = frames[i];
}

void deliver(const CrashReport& report) {
  State* s = g_state;
  if (!s) return;
  if (s->fd >= 0) report.write(s->fd);
  if (s->handler) s->handler(report);
}

void restoreAndReraise(int sig) {
  State* s = g_state;
  for (std::size_t i = 0; s && i < s->signalCount; ++i) {
    if (s->signals[i] == sig) ::sigaction(sig, &s->previous[i], nullptr);
  }
  // Unblock it (it is blocked while its handler runs) so the raise acts now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void onSignal(int sig, siginfo_t* info, void*) {
  State* s = g_state;
  const bool handlerEnds = s && s->handlerEnds;
  if (handlerEnds || !g_reporting.exchange(true)) {
    CrashReport r;
    r.kind = CrashReport::Kind::kSignal;
    r.signal = sig;
    copyText(r.name, sizeof r.name, signalName(sig));
    char code[32] = "code ";
    int v = info ? info->si_code : 0;
    char digits[16];
    int d = 0;
    const bool negative = v < 0;
    unsigned u = negative ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
      digits[d++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && d < 15);
    int at = 5;
    if (negative) code[at++] = '-';
    while (d > 0) code[at++] = digits[--d];
    code[at] = 0;
    copyText(r.reason, sizeof r.reason, code);
    r.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    r.onAlternateStack = onAlternateStack();
    capture(r, 1);
    deliver(r);
  }
  if (!handlerEnds) restoreAndReraise(sig);
}

void onTerminate() {
  State* s = g_state;
  if ((s && s->handlerEnds) || !g_reporting.exchange(true)) {
    CrashReport r;
    r.kind = CrashReport::Kind::kException;
    r.signal = SIGABRT;
    if (std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                       std::free);
      copyText(r.name, sizeof r.name, name ? name.get() : type->name());
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        copyText(r.reason, sizeof r.reason, e.what());
      } catch (...) {
      }
    } else {
      copyText(r.name, sizeof r.name, "terminate");
    }
    r.onAlternateStack = onAlternateStack();
    capture(r, 1);
    deliver(r);
  }
  std::terminate_handler previous = s ? s->previousTerminate : nullptr;
  if (previous) previous();
  std::abort();
}

}  // namespace

void CrashReport::write(int fd) const {
  if (kind == Kind::kSignal) {
    put(fd, "Signal: ");
    put(fd, name);
    put(fd, " (");
    putNumber(fd, static_cast<unsigned>(signal), 10);
    put(fd, ")\n");
  } else {
    put(fd, "Uncaught exception: ");
    put(fd, name);
    put(fd, "\n");
  }
  put(fd, "Reason: ");
  put(fd, reason);
  put(fd, "\n");
  if (kind == Kind::kSignal) {
    put(fd, "Address: 0x");
    putNumber(fd, address, 16);
    put(fd, "\n");
  }
  put(fd, "Backtrace:\n");
  for (int i = 0; i < frameCount; ++i) {
    put(fd, "#");
    putNumber(fd, static_cast<unsigned>(i), 10);
    put(fd, " ");
    // One frame per call: it writes "<object>(<symbol>+<offset>) [<address>]\n".
    ::backtrace_symbols_fd(const_cast<void* const*>(&frames[i]), 1, fd);
  }
}

bool CrashHooks::prepareThread() {
  // A handler that builds a crash file in stack buffers (symbol lines,
  // paths) needs more than a bare report; an alternate stack another
  // library set smaller (a sanitizer's) is replaced.
  constexpr std::size_t kSize = 1024 * 1024;
  stack_t current;
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kSize) {
    return true;
  }
  // Mapped, not allocated: a library that set the stack it replaces may
  // unmap whatever stack the thread has when it ends. Kept for the life of
  // the thread's process otherwise: a handler may run on it at any time.
  void* stack = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = kSize;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(stack, kSize);
    return false;
  }
  std::lock_guard lk(g_stacksMu);
  if (!g_stacks) g_stacks = new std::vector<void*>;
  g_stacks->push_back(stack);
  return true;
}

namespace {

bool installState(std::unique_ptr<State> s) {
  std::lock_guard lk(g_installMu);
  if (g_state) return false;
  if (!CrashHooks::prepareThread()) return false;
  // backtrace() loads its unwinder on first use: do it now, not while crashing.
  void* warm[1];
  ::backtrace(warm, 1);
  if (g_symbolWrite.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      g_symbolRead.store(fds[0]);
      g_symbolWrite.store(fds[1]);
      // The same for the symbol lookup's first use.
      char line[64];
      CrashHooks::symbolLine(warm[0], line, sizeof line);
    }
  }
  g_reporting.store(false);
  State* raw = s.get();
  g_state = raw;
  for (std::size_t i = 0; i < raw->signalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // An event of another thread while one is handled goes through the
    // handler too: none is blocked but the one being handled.
    sigemptyset(&sa.sa_mask);
    if (::sigaction(raw->signals[i], &sa, &raw->previous[i]) != 0) {
      for (std::size_t j = 0; j < i; ++j) ::sigaction(raw->signals[j], &raw->previous[j], nullptr);
      g_state = nullptr;
      return false;
    }
  }
  raw->previousTerminate = std::set_terminate(onTerminate);
  s.release();
  return true;
}

}  // namespace

bool CrashHooks::install(Handler handler, int reportFd) {
  auto s = std::make_unique<State>();
  s->handler = std::move(handler);
  s->fd = reportFd;
  for (int sig : kDefaultSignals) s->signals[s->signalCount++] = sig;
  return installState(std::move(s));
}

bool CrashHooks::install(const std::vector<int>& signals, Handler handler) {
  if (signals.size() > kMaxSignals) return false;
  auto s = std::make_unique<State>();
  s->handler = std::move(handler);
  s->handlerEnds = true;
  for (int sig : signals) s->signals[s->signalCount++] = sig;
  return installState(std::move(s));
}

void CrashHooks::restoreDefaults() {
  State* s = g_state;
  if (!s) return;
  std::set_terminate(s->previousTerminate);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < s->signalCount; ++i) ::sigaction(s->signals[i], &sa, nullptr);
}

std::vector<std::string> CrashHooks::backtraceLines(int max) {
  std::vector<std::string> lines;
  if (max <= 0) return lines;
  std::vector<void*> frames(static_cast<std::size_t>(max));
  const int n = ::backtrace(frames.data(), max);
  if (n <= 0) return lines;
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), n), std::free);
  if (!symbols) return lines;
  for (int i = 0; i < n; ++i) lines.emplace_back(symbols.get()[i]);
  return lines;
}

std::size_t CrashHooks::symbolLine(const void* frame, char* out, std::size_t size) {
  if (size == 0) return 0;
  // The descriptor form is "<object>(<symbol>+0x<offset>)[0x<address>]",
  // without the parentheses when there is no symbol and without the space
  // backtrace_symbols() puts before the address; its offset 0 is "0x0"
  // where backtrace_symbols() prints "0". Read whole, then put right.
  char raw[4096];
  std::size_t rawLen = 0;
  const int in = g_symbolRead.load(), pipeOut = g_symbolWrite.load();
  if (in >= 0 && pipeOut >= 0 && !g_symbolBusy.exchange(true)) {
    // Drain what a line cut short earlier left, then one line in, one out.
    char chunk[256];
    while (::read(in, chunk, sizeof chunk) > 0) {
    }
    void* frames[1] = {const_cast<void*>(frame)};
    ::backtrace_symbols_fd(frames, 1, pipeOut);
    for (;;) {
      const ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] != '\n' && rawLen < sizeof raw) raw[rawLen++] = chunk[i];
      }
    }
    g_symbolBusy.store(false);
  }
  std::size_t len = 0;
  auto add = [&](const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n && len + 1 < size; ++i) out[len++] = text[i];
  };
  std::size_t bracket = rawLen;
  while (bracket > 0 && raw[bracket - 1] != '[') --bracket;
  if (bracket > 0) {
    std::size_t object = bracket - 1;  // the text before "["
    if (object > 0) {
      const bool zero = object >= 5 && std::memcmp(raw + object - 4, "0x0)", 4) == 0 &&
                        (raw[object - 5] == '+' || raw[object - 5] == '-');
      if (zero) {
        add(raw, object - 4);
        add("0)", 2);
      } else {
        add(raw, object);
        if (raw[object - 1] != ')') add("()", 2);
      }
      add(" ", 1);
    }
    add(raw + object, rawLen - object);
  } else {
    char digits[2 * sizeof(std::uintptr_t)];
    int d = 0;
    auto v = reinterpret_cast<std::uintptr_t>(frame);
    do {
      digits[d++] = "0123456789abcdef"[v % 16];
      v /= 16;
    } while (v != 0);
    add("[0x", 3);
    while (d > 0) add(&digits[--d], 1);
    add("]", 1);
  }
  out[len] = 0;
  return len;
}

void CrashHooks::uninstall() {
  std::lock_guard lk(g_installMu);
  State* s = g_state;
  if (!s) return;
  for (std::size_t i = 0; i < s->signalCount; ++i) ::sigaction(s->signals[i], &s->previous[i], nullptr);
  std::set_terminate(s->previousTerminate);
  g_state = nullptr;
  delete s;
}

bool CrashHooks::installed() {
  std::lock_guard lk(g_installMu);
  return g_state != nullptr;
}

}  // namespace orv::platform
