// One start of the tunnel library per test process, against a test gateway
// started first: the library's network activation kept on loopback, a
// private Documents folder, the app root key, the gateway's CA loaded.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/activation.h"
#include "support/gateway.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"

namespace orv::test {

// In CI a test whose environment cannot start fails instead of skipping.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `f` every 10 ms until it holds or `limit` passed.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

class TunnelLibrary {
 public:
  // Empty when the gateway and the library are up, else why not.
  std::string Start(const GatewayOptions& options) {
    KeepActivationOnLoopback();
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

}  // namespace orv::test
