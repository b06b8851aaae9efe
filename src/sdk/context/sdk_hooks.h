// The calls that go up the SDK's components. A component calls only the
// components below it (docs/internals/SDK.md); where a lower one needs an
// answer from a higher one, it calls through this one record, which the
// higher ones fill:
//
//   field                  caller (component)         filled with (component)
//   deviceNetStatus        watchlog: audit, tracker    Orvanta_API_GetDeviceNetStatus (gateway)
//   currentGatewayAddress  watchlog: uploads           Orvanta_SDK_Config_GetCurrentGatewayAddress (gateway)
//   loginUserName          watchlog: tracker info      orv::sdk::login::LoginUserName (gateway)
//   mdmCheck               gateway: app policy         MDMSDK_API_Check (mdm)
//   showLoginErrorHint     gateway: login reply        Orvanta_Gateway_ShowLoginErrorHint (facade)
//   lockWhenInit           mdm: gesture-lock stand-in  SDKContext::getLockWhenInitStatus (facade)
//
// The start (Orvanta_API_InitEnv, before its first step) fills the first
// four; SDKContext fills the last two when it is made. Until a field is
// filled its caller does what it documents for an empty field (the device
// reads as unreachable, no gateway address, no user name, no check, the
// hint only noted, no lock at start). Filled fields stay for the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/context/device_net.h"

namespace orv::sdk {

struct UpCalls {
  int (*deviceNetStatus)(ORVANTA_DEVICE_NET_STATUS_S* out) = nullptr;
  char* (*currentGatewayAddress)(void) = nullptr;
  std::optional<std::string> (*loginUserName)(void) = nullptr;
  void (*mdmCheck)(void) = nullptr;
  void (*showLoginErrorHint)(int32_t code) = nullptr;
  bool (*lockWhenInit)(void) = nullptr;
};

// Sets the fields `calls` gives (non-null); the others keep their value.
void InstallUpCalls(const UpCalls& calls);
// A copy of the record, taken under its lock; any thread.
UpCalls GetUpCalls();

}  // namespace orv::sdk
