// The app's key space for a test: a keychain file with the app's access
// group, handed to the key space, and the app id "a.b.app" its hooks report.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "security/keyspace/keyspace_hooks.h"

namespace orv::test {

inline char* TestAppId() { return strdup("a.b.app"); }

// The keychain kept in `file`, granting the app's access group and `more`;
// the caller keeps it until RemoveAppKeySpace.
inline std::unique_ptr<platform::Keychain> InstallAppKeySpace(const std::string& file,
                                                              const std::vector<std::string>& more = {}) {
  std::vector<std::string> groups{"SEED1.a.b.orvanta.keyspace"};
  groups.insert(groups.end(), more.begin(), more.end());
  auto kc = std::make_unique<platform::Keychain>(platform::KeychainConfig{{"SEED1", "a.b.app", groups}, file});
  keyspace::setKeychain(kc.get());
  KeySpace_Hooks hooks{};
  hooks.getAppId = TestAppId;
  KeySpace_SetHooks(&hooks);
  return kc;
}

inline void RemoveAppKeySpace() {
  keyspace::setKeychain(nullptr);
  KeySpace_SetHooks(nullptr);
}

}  // namespace orv::test
