// One start of the tunnel library per test process, against a test gateway
// started first: the library's network activation kept on loopback, a
// private Documents folder, the app root key, the gateway's CA loaded. And
// the one collector of the status reports the library sends the tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/ci.h"
#include "support/gateway.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"

namespace orv::test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Ends the test's tunnel, if one is up, and waits (bounded) until the
// connection manager holds no connection, so the next create starts clean.
// False when connections remained.
inline bool EndTunnel() {
  int status = 0, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) == 0 && status != CMTM_STATE_OFFLINE) KVY_API_DestroyTunnel();
  return Eventually([] { return CSWM_API_GetConnMask() == 0; });
}

// One status report as the application hears it.
struct StatusReport {
  int kind;    // notify form: 0, or 1 with the attempts left behind `extra`; kPlainStatusKind
  int status;  // -1 for a notify-form call without a record
  int error;
  int extra;  // byte behind the extra pointer, -1 when none
};
inline constexpr int kPlainStatusKind = -2;

// Every status report of the process in arrival order. The library holds one
// status callback, so one collector serves a test process; the callbacks
// below record into it from the library's threads.
class StatusCollector {
 public:
  void Add(const StatusReport& report) {
    std::lock_guard lk(mu_);
    reports_.push_back(report);
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard lk(mu_);
    reports_.clear();
  }
  std::vector<StatusReport> Reports() const {
    std::lock_guard lk(mu_);
    return reports_;
  }
  size_t Count(int status) const {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const StatusReport& r : reports_) n += r.status == status ? 1 : 0;
    return n;
  }
  // The first report with `status`, waiting up to `limit` for it.
  std::optional<StatusReport> Wait(int status, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    std::optional<StatusReport> found;
    cv_.wait_for(lk, limit, [&] {
      for (const StatusReport& r : reports_) {
        if (r.status == status) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // As Wait, with all fields -1 when none came in time.
  StatusReport WaitOrNone(int status, std::chrono::milliseconds limit) {
    return Wait(status, limit).value_or(StatusReport{-1, -1, -1, -1});
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StatusReport> reports_;
};

inline StatusCollector& Statuses() {
  static StatusCollector collector;
  return collector;
}

// Notify-form status callback (create type 1), recording into Statuses().
inline int OnStatus(int kind, KVY_STATUS_NOTIFY_S* record, void* extra) {
  Statuses().Add({kind, record != nullptr ? record->iStatus : -1, record != nullptr ? record->iErrorCode : -1,
                  extra != nullptr ? *static_cast<uint8_t*>(extra) : -1});
  return 0;
}

// Plain-form status callback (create type 0), recording into Statuses().
inline int OnPlainStatus(int status, int error) {
  Statuses().Add({kPlainStatusKind, status, error, -1});
  return 0;
}

// A mode-1 registration with the test gateway on loopback ("alice",
// "secret"), its status reports to Statuses().
inline KVY_REGISTER_INFO_S LoopbackRegistration(uint16_t port, const char* deviceId = "dev-1",
                                                const char* appName = "app.one") {
  KVY_REGISTER_INFO_S info{};
  info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(OnStatus);
  std::strcpy(info.acServerAddr, "127.0.0.1");
  info.usServerPort = port;
  info.usTunnelMode = 1;
  std::strcpy(info.acUserName, "alice");
  std::strcpy(info.acPassword, "secret");
  std::strncpy(info.acDeviceId, deviceId, sizeof info.acDeviceId - 1);
  std::strncpy(info.acAppName, appName, sizeof info.acAppName - 1);
  return info;
}

class TunnelLibrary {
 public:
  // Empty when the gateway and the library are up, else why not.
  std::string Start(const GatewayOptions& options) {
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0) return "the app root key could not be set";
    gateway_ = std::make_unique<Gateway>(options);
    if (!gateway_->Start()) {
      std::string why = "test gateway did not start: " + gateway_->error();
      gateway_.reset();
      return why;
    }
    if (KVY_API_InitEnv() != 0) return "the tunnel library did not start";
    const std::string ca = ReadText(gateway_->ca_path());
    if (KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()) != 0) return "the gateway's CA was refused";
    return "";
  }

  // Library first (its connections end), then the gateway.
  void Stop() {
    if (KVY_GetInitState() == KVY_INIT_READY) KVY_API_CleanEnv();
    gateway_.reset();
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }

  Gateway* gateway() const { return gateway_.get(); }

 private:
  TempDir docs_;
  std::unique_ptr<Gateway> gateway_;
};

// The library's tunnel state, -1 when it cannot tell.
inline int TunnelState() {
  int status = -1, error = 0;
  return KVY_API_GetTunnelStatus(&status, &error) == 0 ? status : -1;
}

// Creates a tunnel with a loopback registration to `port` and waits (30 s)
// until it is online. Empty when it is, else why not.
inline std::string OpenTunnel(uint16_t port, const char* deviceId, const char* appName) {
  KVY_REGISTER_INFO_S info = LoopbackRegistration(port, deviceId, appName);
  if (KVY_API_CreateTunnelEx(&info) != 0) return "tunnel refused";
  if (!Eventually([] { return TunnelState() == CMTM_STATE_ONLINE; }, std::chrono::seconds(30))) {
    return "tunnel offline";
  }
  return "";
}

// A test process moved into a private network namespace, with a test gateway
// and the tunnel library started there: the one real-tunnel environment of a
// test binary. A subclass adds its own start in StartMore and, overriding
// TearDown, ends its own parts before calling this TearDown.
class PrivateTunnelEnv : public ::testing::Environment {
 public:
  explicit PrivateTunnelEnv(GatewayOptions options = {}) : options_(std::move(options)) {}

  void SetUp() override {
    error_ = Start();
    if (error_.empty()) error_ = StartMore();
  }
  void TearDown() override {
    EndTunnel();
    library_.Stop();
    gateway_ = nullptr;
  }

  // Null until the gateway is up.
  Gateway* gateway() const { return gateway_; }
  // Empty when the whole environment started, else why not.
  const std::string& error() const { return error_; }

 protected:
  virtual std::string StartMore() { return ""; }

 private:
  std::string Start() {
    std::string why;
    if (!EnterPrivateNetworkNamespace(&why)) return why;
    if (why = library_.Start(options_); !why.empty()) return why;
    gateway_ = library_.gateway();
    return "";
  }

  GatewayOptions options_;
  TunnelLibrary library_;
  Gateway* gateway_ = nullptr;
  std::string error_ = "not set up";
};

// A test needing a PrivateTunnelEnv: fails in CI (skips elsewhere) when the
// environment did not start. A fixture's own SetUp calls this one first and
// stops when Ready() is false.
class PrivateTunnelTest : public ::testing::Test {
 protected:
  explicit PrivateTunnelTest(const PrivateTunnelEnv* env) : env_(env) {}
  void SetUp() override {
    if (!env_->error().empty()) {
      if (InCi()) FAIL() << env_->error();
      GTEST_SKIP() << env_->error();
    }
  }
  bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }
  Gateway* gateway() const { return env_->gateway(); }

 private:
  const PrivateTunnelEnv* env_;
};

}  // namespace orv::test
