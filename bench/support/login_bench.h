// Login parameters of the login benchmarks: an SDK app's user on the
// gateway's internet address 127.0.0.1. Header-only: every benchmark program
// is one file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "sdk/login/login_param.h"
#include "sdk/netstatus/netstatus.h"
#include "security/deviceid/device_id.h"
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

}  // namespace orv::bench
