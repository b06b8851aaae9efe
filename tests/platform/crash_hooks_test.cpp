// Crash hooks in child processes: a segmentation fault, an uncaught
// exception and a raised signal produce the handler's report and then the
// exit the process would have had without the hooks (or the previous
// handler's).
#include "platform/crash_hooks.h"

#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/process.h"

namespace orv::platform {
namespace {

struct ChildOutcome {
  int status = 0;
  std::string report;
};

void ExitFortyTwo(int) { ::_exit(42); }

// Forks; the child sets `before` as SIGSEGV's action (the one the hooks must
// put back), installs the hooks with the pipe as report descriptor and a
// handler that adds where it ran, then runs `crash`.
ChildOutcome RunChild(const std::function<void()>& crash, void (*before)(int) = SIG_DFL) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    ::signal(SIGSEGV, before);
    ::signal(SIGABRT, SIG_DFL);
    ::signal(SIGFPE, SIG_DFL);
    // Async-signal-safe: constant texts and a hand-made number only.
    const bool ok = CrashHooks::install(
        [out](const CrashReport& r) {
          const char* where = r.onAlternateStack ? "handler: alternate stack, " : "handler: thread stack, ";
          char count[4] = {static_cast<char>('0' + r.frameCount / 10 % 10), static_cast<char>('0' + r.frameCount % 10),
                           '\n', 0};
          [[maybe_unused]] ssize_t n = ::write(out, where, std::strlen(where));
          n = ::write(out, count, 3);
        },
        out);
    if (!ok || CrashHooks::install(nullptr)) ::_exit(99);
    crash();
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildOutcome o;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) o.report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &o.status, 0);
  return o;
}

[[noreturn]] void Throw() { throw std::runtime_error("kaboom in the core"); }
// Nothing catches it: terminate runs.
void ThrowUncaught() noexcept { Throw(); }
// The address is read at run time: no bounds warning at -O2.
void WriteToAddress16() {
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(CrashHooksTest, ReportThenTheDefaultExit) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    int signal;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"segmentation fault",
       [] { WriteToAddress16(); },
       SIGSEGV,
       {"Signal: SIGSEGV (11)\n", "Address: 0x10\n", "Backtrace:\n#0 ", "handler: alternate stack"}},
      {"uncaught exception",
       [] { ThrowUncaught(); },
       SIGABRT,
       {"Uncaught exception: std::runtime_error\n", "Reason: kaboom in the core\n", "Backtrace:\n#0 ",
        "handler: thread stack"}},
      {"raised signal",
       [] { ::raise(SIGFPE); },
       SIGFPE,
       {"Signal: SIGFPE (8)\n", "Address: 0x", "handler: alternate stack"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = RunChild(c.crash);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status << "\n" << o.report;
    EXPECT_EQ(WTERMSIG(o.status), c.signal);
    for (const auto& e : c.expected) EXPECT_NE(o.report.find(e), std::string::npos) << e << " in\n" << o.report;
    // One report only: an exception's abort does not report again.
    EXPECT_EQ(o.report.find("handler:"), o.report.rfind("handler:")) << o.report;
  }
}

TEST(CrashHooksTest, ThePreviousHandlerRunsAfterTheReport) {
  const auto o = RunChild([] { WriteToAddress16(); }, ExitFortyTwo);
  ASSERT_TRUE(WIFEXITED(o.status)) << o.report;
  EXPECT_EQ(WEXITSTATUS(o.status), 42);
  EXPECT_NE(o.report.find("Signal: SIGSEGV"), std::string::npos) << o.report;
}

// glibc's sigaction() adds SA_RESTORER (asm/signal.h) to every action it
// installs, so an action put back through it carries the flag even where the
// one it replaces, the kernel's default, did not.
constexpr int kRestorerFlag = 0x04000000;

// The signals' own mask, as far as the kernel keeps one.
std::string MaskOf(const struct sigaction& action) {
  std::string mask;
  for (int sig = 1; sig < NSIG; ++sig) mask += ::sigismember(&action.sa_mask, sig) == 1 ? '1' : '0';
  return mask;
}

TEST(CrashHooksTest, UninstallPutsTheActionsBack) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
  ASSERT_TRUE(CrashHooks::install(nullptr));
  EXPECT_TRUE(CrashHooks::installed());
  struct sigaction during {};
  ::sigaction(SIGBUS, nullptr, &during);
  EXPECT_TRUE(during.sa_flags & SA_SIGINFO);
  EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
  CrashHooks::uninstall();
  EXPECT_FALSE(CrashHooks::installed());
  struct sigaction after {};
  ::sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(MaskOf(after), MaskOf(before));
  EXPECT_EQ(after.sa_flags & ~kRestorerFlag, before.sa_flags & ~kRestorerFlag);
}

// Ends the child with the status byte: the events counted so far (through
// the pipe) and how it ended are the parent's to read.
struct HandlerEndsOutcome {
  int status = 0;
  std::string events;
};

HandlerEndsOutcome RunHandlerEndsChild(const std::function<void(int out)>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  HandlerEndsOutcome o;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) o.events.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &o.status, 0);
  return o;
}

// A handler that ends the process itself sees every event, SIGPIPE among
// them, and the hook raises nothing after it; once the defaults are back a
// signal ends the process by its own action.
TEST(CrashHooksTest, AHandlerThatEndsTheProcessSeesEveryEvent) {
  const auto o = RunHandlerEndsChild([](int out) {
    struct sigaction segvBefore {};
    ::sigaction(SIGSEGV, nullptr, &segvBefore);
    const bool ok = CrashHooks::install({SIGABRT, SIGPIPE, SIGUSR1}, [out](const CrashReport& r) {
      const char c = r.signal == SIGPIPE ? 'p' : r.signal == SIGUSR1 ? 'u' : '?';
      [[maybe_unused]] ssize_t n = ::write(out, &c, 1);
    });
    if (!ok) ::_exit(99);
    // Only the given signals are taken.
    struct sigaction segv {};
    ::sigaction(SIGSEGV, nullptr, &segv);
    if (segv.sa_sigaction != segvBefore.sa_sigaction) ::_exit(98);
    ::raise(SIGPIPE);
    ::raise(SIGUSR1);
    ::raise(SIGPIPE);
    CrashHooks::restoreDefaults();
    [[maybe_unused]] ssize_t n = ::write(out, "r", 1);
    ::raise(SIGPIPE);
    ::_exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(o.status)) << "status " << o.status << " events " << o.events;
  EXPECT_EQ(WTERMSIG(o.status), SIGPIPE);
  EXPECT_EQ(o.events, "pupr");
}

TEST(CrashHooksTest, RestoreDefaultsPutsBackTheTerminateHandler) {
  const auto o = RunHandlerEndsChild([](int out) {
    static int sink = -1;
    sink = out;
    const auto before = std::get_terminate();
    if (!CrashHooks::install({SIGPIPE}, [](const CrashReport&) {})) ::_exit(99);
    if (std::get_terminate() == before) ::_exit(98);
    CrashHooks::restoreDefaults();
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    const char c = std::get_terminate() == before && pipe.sa_handler == SIG_DFL ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(sink, &c, 1);
  });
  ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
  EXPECT_EQ(o.events, "y");
}

TEST(CrashHooksTest, InstallRefusesMoreSignalsThanItKeeps) {
  EXPECT_FALSE(CrashHooks::install(std::vector<int>(17, SIGUSR2), nullptr));
  EXPECT_FALSE(CrashHooks::installed());
}

// Frames through a chain of calls deep enough to exceed the limit.
[[gnu::noinline]] std::vector<std::string> LinesAtDepth(int depth, int max) {
  if (depth == 0) return CrashHooks::backtraceLines(max);
  auto lines = LinesAtDepth(depth - 1, max);
  asm volatile("" ::: "memory");  // no tail call
  return lines;
}

TEST(CrashHooksTest, BacktraceLinesAreTheCallersFramesUpToTheLimit) {
  const auto all = LinesAtDepth(12, 128);
  ASSERT_GT(all.size(), 12u);
  EXPECT_LT(all.size(), 128u);
  // One line per frame in the platform's form: the object, then the address.
  for (const auto& line : all) EXPECT_NE(line.find(" [0x"), std::string::npos) << line;
  const auto five = LinesAtDepth(12, 5);
  ASSERT_EQ(five.size(), 5u);
  // The same innermost frames, the first being the call itself.
  for (std::size_t i = 1; i < 5; ++i)
    EXPECT_EQ(five[i].substr(0, five[i].find('[')), all[i].substr(0, all[i].find('[')));
  EXPECT_TRUE(CrashHooks::backtraceLines(0).empty());
}

// A handler's symbol lines once installed (the pipe is made then): the
// lines of backtraceLines' form, cut to the buffer. In a child: the install
// is the process's.
TEST(CrashHooksTest, SymbolLinesTakeTheBacktraceFormAndFitTheBuffer) {
  orv::test::RunInChild([] {
    void* frames[8];
    const int n = ::backtrace(frames, 8);
    ASSERT_GT(n, 2);
    char line[1024];
    ASSERT_TRUE(CrashHooks::install({SIGUSR2}, [](const CrashReport&) {}));
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), std::free);
    ASSERT_TRUE(symbols);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(CrashHooks::symbolLine(frames[i], line, sizeof line), std::strlen(symbols.get()[i]));
      EXPECT_STREQ(line, symbols.get()[i]);
    }
    char small[8];
    EXPECT_EQ(CrashHooks::symbolLine(frames[0], small, sizeof small), 7u);
    EXPECT_EQ(std::string(small), std::string(symbols.get()[0]).substr(0, 7));
    // The rest of the cut line is not left for the next one.
    CrashHooks::symbolLine(frames[1], line, sizeof line);
    EXPECT_STREQ(line, symbols.get()[1]);
  });
}

}  // namespace
}  // namespace orv::platform
