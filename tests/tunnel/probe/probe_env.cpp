/*
 * Connects the user-space stack to a real TUN device and turns the asynchronous answers of the
 * diagnostics task into plain return values for the tests. Packets from the stack leave through
 * WriteToTun, and a reader thread feeds what the kernel sends back into the stack. A request
 * travels as a message to the diagnostics task, whose callback texts and log lines collect in
 * shared lists until a waiting test is woken. The environment is started once, before the first
 * test, and a failure is kept as text so that tests can skip or fail with the reason.
 */
#include "probe_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/telvo/vos_telvo.h"
#include "support/netns.h"
#include "support/process.h"
#include "tunnel/probe/probe.h"
#include "tunnel/stack/stack.h"

namespace probetest {
namespace {

constexpr uint32_t kStackAddrHost = 0xC6120002u;  // 198.18.0.2

std::string g_setupError = "not started";
// -1 means no device. The reader thread, the stack's output hook and the teardown all use it,
// hence the atomic.
std::atomic<int> g_tunFd{-1};
std::atomic<bool> g_stop{false};

// Guards the texts, the final flag and the log lines. One condition variable serves both kinds of
// wait, so each waiter checks its own condition again after waking.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::string> g_texts;
bool g_final = false;
std::vector<std::string> g_log;

// Exact comparison, newline included. An ending not listed here would leave Request waiting until
// its time-out.
bool IsFinal(const std::string& t) {
  return t == "Ping complete!\n" || t == "Ping failed!\n" || t == "Tracert complete!\n" ||
         t == "Tracert failed!\n" || t == "Error occurs, and tracert end!\n";
}

void OnResult(const char* text) {
  std::lock_guard lk(g_mu);
  g_texts.emplace_back(text);
  if (IsFinal(g_texts.back())) g_final = true;
  g_cv.notify_all();
}

int LogSink(const char* line, uint32_t length, uint32_t) {
  std::string text(line, length);
  // Cuts everything up to the "]:" that closes the magic field, so "a magic[7]:Tracert failed.\n"
  // becomes "Tracert failed." A line without that field is kept whole.
  const size_t magic = text.find("magic[");
  const size_t colon = magic == std::string::npos ? magic : text.find("]:", magic);
  if (colon != std::string::npos) text = text.substr(colon + 2);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard lk(g_mu);
  g_log.push_back(text);
  g_cv.notify_all();
  return 0;
}

uint32_t WriteToTun(const uint8_t* data, uint32_t length) {
  const int fd = g_tunFd.load();
  if (fd < 0) return 1;
  return write(fd, data, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

class ProbeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_setupError = Start(); }
  void TearDown() override {
    // The order matters: the tasks stop before their hooks are removed, and the reader is joined
    // before the descriptor it polls is closed. This also runs after a partial start, which is why
    // each step checks what exists.
    if (treeUp_) VOS_TelvoExit();
    g_stop.store(true);
    if (reader_.joinable()) reader_.join();
    IF_SetLinkOutput(nullptr);
    const int fd = g_tunFd.exchange(-1);
    if (fd >= 0) close(fd);
    Diagnose_API_SetLogCallBackPtr(nullptr);
    Diagnose_SetProbeRunners(nullptr, nullptr);
    VOS_SetDocumentsDir(nullptr);
  }

 private:
  std::string Start() {
    std::string why;
    // On Linux a network namespace belongs to a thread and is inherited by the threads it creates,
    // so this comes before the task tree and the reader start.
    if (!orv::test::EnterPrivateNetworkNamespace(&why)) return why;
    const int fd = orv::test::OpenTestTun(&why);
    if (fd < 0) return why;
    g_tunFd.store(fd);
    // With the rate limit at 0 the kernel does not hold back the ICMP errors that a quick
    // traceroute draws from it.
    if (Run("sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0") != 0) return "ip configuration failed";
    if (std::string why = far_.Start("prbA", "prbB", "198.19.0.1/24", "198.19.0.2/24"); !why.empty()) return why;

    // The tree: SOCK runs the stack, DIAG serves the requests.
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    Diagnose_API_SetLogCallBackPtr(LogSink);
    Stack_RegisterTunnelHooks(nullptr);
    Probe_API_Install();
    if (VOS_TelvoInit() != 0) return "the task tree did not start";
    treeUp_ = true;
    IP_API_SetVaddr(kStackAddrHost, 0xFFFFFF00u);
    IF_SetLinkOutput(WriteToTun);
    reader_ = std::thread([] {
      std::vector<uint8_t> buf(65536);
      while (!g_stop.load()) {
        pollfd p{g_tunFd.load(), POLLIN, 0};
        // The 50 ms limit lets the loop notice g_stop even when no packet arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(p.fd, buf.data(), buf.size());
        if (n > 0) Que_API_ProcPacketFromCmtm(buf.data(), static_cast<uint32_t>(n));
      }
    });
    return "";
  }

  orv::test::TempDir docs_;
  std::thread reader_;
  orv::test::FarNamespace far_;
  bool treeUp_ = false;
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ProbeEnvironment);

}  // namespace

const std::string& SetupError() { return g_setupError; }

namespace {
bool Send(uint8_t type, uint32_t dst, uint32_t length, DIAGNOSE_RESULT_CB callback) {
  auto* req = static_cast<DIAGNOSE_REQ_MSG_S*>(IPC_AllocMsg(sizeof(DIAGNOSE_REQ_MSG_S)));
  if (req == nullptr) return false;
  std::memset(req, 0, sizeof(*req));
  req->ucType = type;
  req->ulDstAddr = dst;
  req->ulLength = length;
  req->pfnCallback = callback;
  // The message is freed here whether or not the send succeeded, so it must not be touched after
  // this function.
  const uint32_t rc = IPC_Send(IPC_MID_DIAG, 0, IPC_MID_DIAG, 0, req, sizeof(*req));
  IPC_FreeMsg(req);
  return rc == 0;
}
}  // namespace

bool RequestWithoutCallback(uint8_t type, uint32_t dst, uint32_t length) { return Send(type, dst, length, nullptr); }

bool WaitForLog(const std::string& line, uint32_t timeoutMs) {
  std::unique_lock lk(g_mu);
  return g_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
    const bool seen = std::find(g_log.begin(), g_log.end(), line) != g_log.end();
    // A match discards the whole log, including lines after the one found, so a following TakeLog
    // does not return them.
    if (seen) g_log.clear();
    return seen;
  });
}

// Clears the previous result before sending, since the callback may run before Send returns. The
// lists are shared, so requests must run one at a time. A failed send gives an empty list, and a
// time-out gives the texts received so far.
std::vector<std::string> Request(uint8_t type, uint32_t dst, uint32_t length, uint32_t timeoutMs) {
  {
    std::lock_guard lk(g_mu);
    g_texts.clear();
    g_final = false;
  }
  if (!Send(type, dst, length, OnResult)) return {};
  std::unique_lock lk(g_mu);
  g_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [] { return g_final; });
  return g_texts;
}

std::vector<std::string> TakeLog() {
  std::lock_guard lk(g_mu);
  return std::exchange(g_log, {});
}

}  // namespace probetest
