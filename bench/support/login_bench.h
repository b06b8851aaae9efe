// Login parameters of the login benchmarks: an SDK app's user on the
// gateway's internet address 127.0.0.1. Header-only: every benchmark program
// is one file.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/http/http_client.h"
#include "sdk/login/login_param.h"
#include "sdk/netstatus/netstatus.h"
#include "security/deviceid/device_id.h"
#include "sdk/watchlog/watchlog.h"
#include "security/keyspace/keyspace_hooks.h"

namespace orv::bench {

// A new record (Orvanta_API_FreeLoginParam).
inline ORVANTA_LOGIN_PARAM_S* NewLoginParam(uint16_t port, const char* user, const char* password) {
  auto* p = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  p->pcServiceType = strdup("SDK");
  p->pcAppName = strdup("mail");
  p->ulTokenEnable = 1;
  p->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  p->pstGatewayInfo->pcInternetAddress = strdup("127.0.0.1");
  p->pstGatewayInfo->ulInternetPort = port;
  p->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  p->pstUserInfo->pcUserName = strdup(user);
  p->pstUserInfo->pcPassword = strdup(password);
  return p;
}

inline char* BenchAppId() { return strdup("a.b.app"); }

// The SDK app "a.b.app" on Wi-Fi: `runtime` installed with a scripted Wi-Fi
// network and the network status read; the app's keychain (the file
// `keychainFile`) given to the key space, and to the device ids when
// `deviceIds`. The keychain is to be kept while the SDK runs.
inline std::unique_ptr<orv::platform::Keychain> InstallBenchApp(orv::platform::Runtime& runtime,
                                                                const std::string& keychainFile, bool deviceIds) {
  runtime.install();
  runtime.setReachabilitySource(std::make_shared<orv::platform::ScriptedReachability>(
      orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"bench", "b"}));
  Orvanta_API_InitNetStatus();
  auto keychain = std::make_unique<orv::platform::Keychain>(
      orv::platform::KeychainConfig{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, keychainFile});
  orv::keyspace::setKeychain(keychain.get());
  if (deviceIds) orv::deviceid::setKeychain(keychain.get());
  KeySpace_Hooks hooks{};
  hooks.getAppId = BenchAppId;
  KeySpace_SetHooks(&hooks);
  return keychain;
}

// The main of a login benchmark: the logins leave background threads
// (application authentication, the tracker's switches), which end before
// the process does.
inline int RunLoginBenchmarks(int argc, char** argv, orv::platform::Runtime& runtime) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  runtime.threads().joinAll(std::chrono::seconds(30));
  Tracker_API_Stop();
  Orvanta_HttpClient_API_Fini();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orv::bench
