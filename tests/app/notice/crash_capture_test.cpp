// Crash capture in child processes (the handlers are process-wide): an
// uncaught exception or a fatal signal leaves one crash file in the log
// folder and the process ends as it would have; a 21st event does nothing;
// a worker's crash while main is blocked still leaves its file. Each child
// is this program started afresh on the hidden case below, not a fork of
// a process whose threads may hold the allocator's locks.
#include "app/notice/crash_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/login/login_setting.h"
#include "app/shell/ios_support.h"
#include "base/vos/socket/vos_socket.h"
#include "platform/crash_hooks.h"
#include "platform/main_queue.h"
#include "support/alloc_fault.h"
#include "support/notice_world.h"
#include "support/process.h"
#include "support/wait.h"

namespace orv::app::notice_test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string errors;              // the child's standard error
  std::vector<std::string> files;  // the crash files' texts
  std::vector<std::string> names;
};

[[noreturn]] void Throw() { throw std::runtime_error("kaboom in the workspace"); }
// Nothing catches it: terminate runs.
void ThrowUncaught() noexcept { Throw(); }
void WriteToAddress16() {
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// The crashing code of each case, run by the child after the capture is
// installed; returning ends the child with status 3.
const std::map<std::string, std::function<void()>>& Cases() {
  static const std::map<std::string, std::function<void()>> cases = {
      {"exception",
       [] {
         auto& settings = LoginSetting::shareManage();
         settings.applyGateway(platform::Value("alice"), "userName");
         settings.applyGateway(platform::Value(""), "internetAddress");
         settings.applyGateway(platform::Value("10.1.2.3:443"), "intranetAddress");
         ThrowUncaught();
       }},
      {"segv", [] { WriteToAddress16(); }},
      // A plain write on a socket whose peer closed.
      {"pipe",
       [] {
         int fds[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ::_exit(90);
         ::close(fds[1]);
         [[maybe_unused]] ssize_t n = ::write(fds[0], "x", 1);
       }},
      {"fpe", [] { ::raise(SIGFPE); }},
      {"twenty-first",
       [] {
         UncaughtExceptionCount = 20;
         ::raise(SIGPIPE);
         SignalHandler(SIGSEGV);
         HandleException({"late", "ignored", platform::Value::Dict{}, std::nullopt});
         ::_exit(7);
       }},
      // A worker crashes while main turns its queue, or while main waits
      // for that worker. Under the sanitizer every thread has a small
      // alternate stack of its own: the worker takes one the capture fits.
      {"worker, main turns",
       [] {
         std::thread worker([] {
           platform::CrashHooks::prepareThread();
           WriteToAddress16();
         });
         for (;;) {
           platform::MainQueue::shared().runUntilIdle();
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
       }},
      {"worker, main waits",
       [] {
         std::thread worker([] {
           platform::CrashHooks::prepareThread();
           WriteToAddress16();
         });
         worker.join();
       }},
      // The crashing thread holds the allocator: the capture allocates
      // nothing there (on main), and a worker's crash that main never takes
      // (main and the relay wait in the allocator too) is written by the
      // worker after its bound.
      {"segv, allocator held",
       [] {
         orv::test::HoldAllocator();
         WriteToAddress16();
       }},
      {"worker, allocator held",
       [] {
         std::thread worker([] {
           platform::CrashHooks::prepareThread();
           orv::test::HoldAllocator();
           WriteToAddress16();
         });
         for (;;) {
           platform::MainQueue::shared().runUntilIdle();
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
       }},
      // The tunnel's sends never raise SIGPIPE.
      {"tunnel send",
       [] {
         int fds[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ::_exit(90);
         ::close(fds[1]);
         errno = 0;
         const ssize_t n = VOS_Send(fds[0], "x", 1, 0);
         ::_exit(n == -1 && errno == EPIPE ? 11 : 12);
       }},
  };
  return cases;
}

constexpr const char* kCaseVariable = "ORV_CRASH_CASE";
constexpr const char* kFolderVariable = "ORV_CRASH_FOLDER_FILE";

class CrashCapture : public NoticeWorld {
 protected:
  // Starts this program on the hidden case with `name`, waits for it to
  // end, and takes the crash files of its log folder.
  Outcome Run(const std::string& name) {
    const std::string folderFile = tmp_.file("folder");
    const std::string errorsFile = tmp_.file("errors");
    std::filesystem::remove(folderFile);
    const std::string filter = "--gtest_filter=CrashCapture.DISABLED_Child";
    const std::string caseEnv = std::string(kCaseVariable) + "=" + name;
    const std::string folderEnv = std::string(kFolderVariable) + "=" + folderFile;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(caseEnv);
    env.push_back(folderEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, const_cast<char*>(filter.c_str()), alsoDisabled.data(), nullptr};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int errors = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (errors >= 0) ::dup2(errors, STDERR_FILENO);
      ::execve(self, argv, envp.data());
      ::_exit(127);
    }
    Outcome o;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return o;
    const bool ended =
        orv::test::Eventually([&] { return ::waitpid(pid, &o.status, WNOHANG) == pid; }, std::chrono::seconds(120));
    if (!ended) {
      ADD_FAILURE() << "the child did not end";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &o.status, 0);
    }
    {
      std::ifstream errors(errorsFile, std::ios::binary);
      std::stringstream text;
      text << errors.rdbuf();
      o.errors = text.str();
    }
    // A sanitizer's report from the crashing child: under ThreadSanitizer
    // a call the handler must not make ("signal-unsafe call inside of a
    // signal").
    EXPECT_EQ(o.errors.find("Sanitizer"), std::string::npos) << o.errors;
    std::ifstream in(folderFile);
    std::string folder;
    std::getline(in, folder);
    EXPECT_FALSE(folder.empty()) << "the child did not start its case";
    if (folder.empty()) return o;
    for (const auto& entry : fs::directory_iterator(folder)) {
      o.names.push_back(entry.path().filename().string());
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      o.files.push_back(text.str());
    }
    // The child's runtime folder stays behind a crash: the log folder is
    // five levels under it (home/Documents/Orvanta/log).
    fs::path root = folder;
    for (int i = 0; i < 4 && root.has_parent_path(); ++i) root = root.parent_path();
    std::error_code ec;
    if (root.filename() == "home") fs::remove_all(root.parent_path(), ec);
    return o;
  }

  orv::test::TempDir tmp_;
};

// The child's side: only when started by Run.
TEST_F(CrashCapture, DISABLED_Child) {
  const char* name = std::getenv(kCaseVariable);
  const char* folderFile = std::getenv(kFolderVariable);
  if (!name || !folderFile) GTEST_SKIP() << "started by the crash cases only";
  const auto it = Cases().find(name);
  ASSERT_NE(it, Cases().end()) << name;
  const std::string folder = applicationDocumentsDirectory();
  fs::create_directories(folder);
  std::ofstream(folderFile) << folder << "\n";
  AllowCrashCapture();
  InstallUncaughtExceptionHandler();
  it->second();
  ::_exit(3);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file's parts: the eight one-line parts, the two lists (parts 10
// and 11, list form or "(null)"), then "callStackSymbols:" and part 13.
struct Parts {
  std::vector<std::string> head;  // parts 1..9
  std::vector<std::string> frames, addresses;
  std::string addressesRaw;
  std::string marker, symbols;
};

bool ReadList(const std::vector<std::string>& lines, std::size_t& at, std::vector<std::string>& entries,
              std::string& raw) {
  if (at >= lines.size()) return false;
  raw = lines[at];
  if (lines[at] == "(null)") {
    ++at;
    return true;
  }
  if (lines[at++] != "(") return false;
  while (at < lines.size() && lines[at] != ")") {
    const std::string& l = lines[at++];
    raw += "\n" + l;
    // Four spaces, the quoted entry, a comma unless it is the last.
    if (l.rfind("    \"", 0) != 0) return false;
    const std::size_t end = l.back() == ',' ? l.size() - 1 : l.size();
    if (l[end - 1] != '"') return false;
    entries.push_back(l.substr(5, end - 6));
  }
  if (at >= lines.size()) return false;
  raw += "\n)";
  ++at;
  return true;
}

Parts Split(const std::string& text) {
  Parts p;
  const auto lines = Lines(text);
  EXPECT_GE(lines.size(), 12u) << text;
  if (lines.size() < 12) return p;
  p.head.assign(lines.begin(), lines.begin() + 9);
  std::size_t at = 9;
  std::string raw;
  EXPECT_TRUE(ReadList(lines, at, p.frames, raw)) << text;
  EXPECT_TRUE(ReadList(lines, at, p.addresses, p.addressesRaw)) << text;
  if (at < lines.size()) p.marker = lines[at++];
  for (std::string sep; at < lines.size(); sep = "\n") p.symbols += sep + lines[at++];
  return p;
}

TEST_F(CrashCapture, AnUncaughtExceptionOnMainWritesTheFileAndAborts) {
  const auto o = Run("exception");
  ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
  EXPECT_EQ(WTERMSIG(o.status), SIGABRT);
  ASSERT_EQ(o.files.size(), 1u);
  EXPECT_TRUE(o.names[0].ends_with("-Orvanta_crash.txt")) << o.names[0];
  EXPECT_EQ(o.names[0].size(), std::string("2026-12-16-12-00-00-Orvanta_crash.txt").size()) << o.names[0];
  EXPECT_NE(o.files[0].back(), '\n');
  const Parts p = Split(o.files[0]);
  ASSERT_EQ(p.head.size(), 9u);
  EXPECT_EQ(p.head[0], "--------Unhandled exception---------");
  EXPECT_EQ(p.head[1], "userName: alice");
  EXPECT_EQ(p.head[2], L("DIAGNOSE_DEV_device_type") + shell::IOSSupport::getMachineType());
  EXPECT_EQ(p.head[3], L("DIAGNOSE_DEV_operating_system") + "iOS " + shell::IOSSupport::getSystemVersion());
  EXPECT_TRUE(p.head[4].starts_with(L("DIAGNOSE_DEV_app_version"))) << p.head[4];
  EXPECT_EQ(p.head[5], "gatewayUrl: 10.1.2.3:443");
  EXPECT_EQ(p.head[6], "name: std::runtime_error");
  EXPECT_TRUE(p.head[7].starts_with("time: ") && p.head[7].size() == std::string("time: 2026/12/16 12:00").size())
      << p.head[7];
  EXPECT_EQ(p.head[8], "reason: kaboom in the workspace");
  ASSERT_FALSE(p.frames.empty());
  EXPECT_TRUE(p.frames[0].starts_with("Crash 0 -- ")) << p.frames[0];
  EXPECT_LE(p.frames.size(), 20u);
  EXPECT_GE(p.addresses.size(), 1u) << p.addressesRaw;
  EXPECT_LE(p.addresses.size(), 5u) << p.addressesRaw;
  EXPECT_EQ(p.marker, "callStackSymbols:");
  EXPECT_EQ(p.symbols, "(null)");
}

// Signals: the record's name is the constant, the reason the key's text
// filled with the number, and the process ends by the signal itself.
TEST_F(CrashCapture, AFatalSignalWritesTheFileAndEndsByThatSignal) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"segv", SIGSEGV}, {"pipe", SIGPIPE}, {"fpe", SIGFPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = Run(c.name);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), c.signal);
    ASSERT_EQ(o.files.size(), 1u);
    const Parts p = Split(o.files[0]);
    ASSERT_EQ(p.head.size(), 9u);
    EXPECT_EQ(p.head[5], "gatewayUrl: ");
    EXPECT_EQ(p.head[6], std::string("name: ") + UncaughtExceptionHandlerSignalExceptionName);
    EXPECT_EQ(p.head[8], "reason: Signal " + std::to_string(c.signal) + " was raised.");
    EXPECT_GE(p.addresses.size(), 1u);
    EXPECT_LE(p.addresses.size(), 5u);
    EXPECT_EQ(p.symbols, "(null)");
  }
}

TEST_F(CrashCapture, TheTwentyFirstEventDoesNothing) {
  const auto o = Run("twenty-first");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
  EXPECT_EQ(WEXITSTATUS(o.status), 7);
  EXPECT_TRUE(o.files.empty());
}

// A worker's crash is handed to main: run there when main turns its queue,
// written on the worker when main is blocked (here: joining that worker).
TEST_F(CrashCapture, AWorkersCrashReachesTheFileWhetherMainRunsOrNot) {
  for (const char* name : {"worker, main turns", "worker, main waits"}) {
    SCOPED_TRACE(name);
    const auto o = Run(name);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), SIGSEGV);
    ASSERT_EQ(o.files.size(), 1u);
    EXPECT_EQ(Split(o.files[0]).head[8], "reason: Signal 11 was raised.");
  }
}

// A crash inside the allocator (here: every allocation waits for good from
// the moment of the crash) still leaves the whole file and ends the process
// by its signal, on main and on a worker that main never answers.
TEST_F(CrashCapture, ACrashWhileTheAllocatorIsHeldStillWritesTheFile) {
  for (const char* name : {"segv, allocator held", "worker, allocator held"}) {
    SCOPED_TRACE(name);
    const auto o = Run(name);
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), SIGSEGV);
    ASSERT_EQ(o.files.size(), 1u);
    const Parts p = Split(o.files[0]);
    ASSERT_EQ(p.head.size(), 9u);
    EXPECT_EQ(p.head[0], "--------Unhandled exception---------");
    EXPECT_EQ(p.head[2], L("DIAGNOSE_DEV_device_type") + shell::IOSSupport::getMachineType());
    EXPECT_EQ(p.head[6], std::string("name: ") + UncaughtExceptionHandlerSignalExceptionName);
    EXPECT_EQ(p.head[8], "reason: Signal 11 was raised.");
    ASSERT_FALSE(p.frames.empty());
    EXPECT_TRUE(p.frames[0].starts_with("Crash 0 -- ")) << p.frames[0];
    EXPECT_GE(p.addresses.size(), 1u) << p.addressesRaw;
    // The lines of the platform's backtrace form.
    for (const auto& line : p.addresses) EXPECT_NE(line.find(" [0x"), std::string::npos) << line;
    EXPECT_EQ(p.marker, "callStackSymbols:");
    EXPECT_EQ(p.symbols, "(null)");
  }
}

// With the capture holding SIGPIPE, the tunnel's sends on a socket whose
// peer closed fail with EPIPE and the process goes on.
TEST_F(CrashCapture, TunnelSendsToAClosedPeerDoNotEndTheProcess) {
  const auto o = Run("tunnel send");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
  EXPECT_EQ(WEXITSTATUS(o.status), 11);
  EXPECT_TRUE(o.files.empty());
}

}  // namespace
}  // namespace orv::app::notice_test
