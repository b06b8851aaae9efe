// The encrypted store of a benchmark: a fresh temporary folder, an in-memory
// keychain, keys of one user, no sync on close (the work is measured, not the
// disk). Header-only: every benchmark program is one file.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"

namespace orv::bench {

inline std::map<std::string, std::string>& KeychainItems() {
  static std::map<std::string, std::string> items;
  return items;
}

// Initialises the store over <new temporary folder>/<work> and returns the
// temporary folder.
inline std::string StartStore(const char* prefix, const char* work) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
  FSM_Hooks h{};
  h.keychainSet = [](const char* k, const char* v) {
    KeychainItems()[k] = v;
    return 0;
  };
  h.keychainGet = [](const char* k) -> char* {
    auto it = KeychainItems().find(k);
    return it == KeychainItems().end() || it->second.empty() ? nullptr : strdup(it->second.c_str());
  };
  FSM_SetHooks(&h);
  KVY_API_FileEncInitEnv((dir + "/" + work).c_str());
  ::mkdir((dir + "/" + work).c_str(), 0700);
  KVY_API_SetSteadyKey("bench", "bench-seed");
  FSM_SetSyncOnClose(0);
  return dir;
}

}  // namespace orv::bench
