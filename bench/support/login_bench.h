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
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/watchlog/watchlog.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"
#include "store_bench.h"
#include "support/gateway.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"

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

// The repeated login's record of user "bob": user type "0", auto-login and
// connect type not set.
inline ORVANTA_LOGIN_PARAM_S* NewRepeatLoginParam(uint16_t port) {
  ORVANTA_LOGIN_PARAM_S* p = NewLoginParam(port, "bob", "pw");
  p->pcUserType = strdup("0");
  p->ulAutoLogin = ORVANTA_LOGIN_UNSET;
  p->ulConnectType = ORVANTA_LOGIN_UNSET;
  return p;
}

// A started test gateway with user "bob" ("pw", user id 1, session s) and
// the SDK of the installed bench app configured for him: a fresh store
// named `storeName`, the configuration in its "work" folder, the context,
// the client pool, the tracker and a first login. Empty, or what failed.
inline std::string StartConfiguredBob(std::unique_ptr<orv::test::Gateway>& gateway, const char* storeName) {
  const std::string store = StartStore(storeName, "work");
  KVY_SetInitState(KVY_INIT_READY);
  gateway = std::make_unique<orv::test::Gateway>();
  if (!gateway->Start() || !gateway->SetUser({"bob", "", "pw", {{"userid", "1"}, {"sessionid", "s"}}}))
    return "gateway: " + gateway->error();
  Orvanta_SDK_Config_SetPath((store + "/work").c_str());
  orv::sdk::CreateCtx();
  Orvanta_SDK_Config_Init(nullptr);
  if (Orvanta_HttpClient_API_Init() != 0) return "client";
  Tracker_API_InitEnv();
  ORVANTA_LOGIN_PARAM_S* p = NewRepeatLoginParam(gateway->port());
  const int rc = Orvanta_API_DoGatewayAuthentication_Sync(0, p);
  Orvanta_API_FreeLoginParam(p);
  return rc == 0 ? std::string() : "first login";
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

// The environment of the benchmarks that repeat a configured login: the
// bench app installed, then bob configured by a first login in the store
// `storeName`; `bindMain`: the constructing thread runs the main queue.
struct ConfiguredLoginEnv {
  std::unique_ptr<orv::test::Gateway> gateway;
  orv::platform::Runtime runtime;
  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> keychain;
  std::string error;

  ConfiguredLoginEnv(const char* storeName, bool bindMain) {
    keychain = InstallBenchApp(runtime, dir.file("keychain"), true);
    if (bindMain) runtime.mainQueue().bindCurrentThread();
    error = StartConfiguredBob(gateway, storeName);
  }
};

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
