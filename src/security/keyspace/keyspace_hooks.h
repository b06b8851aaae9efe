// What the key space needs of the SDK services, as hooks the SDK installs at
// start-up. Every hook has a safe default, so the key space works (and can
// be tested) before the SDK exists.
#pragma once

#include <cstdint>

#include "security/keyspace/keyspace.h"

namespace orv::platform {
class Keychain;
}

struct KeySpace_Hooks {
  // Application id (bundle identifier), malloc'd; null when unknown.
  // Default: null.
  char* (*getAppId)(void);
  // One file-audit record; 0 or 1. Default: writes nothing, 0.
  int (*writeWatchLog)(uint32_t kind, const char* name, uint32_t size);
  // The runtime configuration's single-sign-on token and ticket (either may
  // be null); non-zero when the SDK has no runtime configuration. Default:
  // non-zero.
  int (*getRuntimeTokens)(const char** ssoToken, const char** ticket);
  // The unified-account switch (1 on). Default: 0.
  int (*getEnableUnifiedAccountStatus)(void);
  // The SDK work path; null before the SDK starts. Default: null.
  const char* (*getSdkWorkPath)(void);
  // Releases a login-parameter record with its sub-records, wiping password
  // and token. Default: the key space's own release.
  void (*freeLoginParam)(ORVANTA_LOGIN_PARAM_S* param);
};

// Installs the hooks; null members (or a null record) select the defaults.
void KeySpace_SetHooks(const KeySpace_Hooks* hooks);
// The release the default hook uses.
void KeySpace_FreeLoginParam(ORVANTA_LOGIN_PARAM_S* param);
void KeySpace_FreeGatewayInfo(ORVANTA_GATEWAY_INFO_S* info);

namespace orv::keyspace {
// The keychain of the key space; nullptr (the default) is Keychain::shared().
// Switching forgets the access-group prefix and the application cache.
void setKeychain(platform::Keychain* keychain);
}  // namespace orv::keyspace
