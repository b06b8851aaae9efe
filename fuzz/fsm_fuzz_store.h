// Set-up shared by the store's fuzz targets: a fresh work folder under /tmp
// whose steady key comes from a fixed random, so the key (and every seed made
// with it) is the same in each run.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"

namespace fuzz_fsm {

inline char* FixedRandom(const char*) { return strdup("12345"); }
inline int AcceptSet(const char*, const char*) { return 0; }

// Starts the store in a new folder made from `tmpl` (a mkdtemp pattern) and
// returns the store path of the file the target works on.
inline std::string StartStore(std::string tmpl) {
  std::string dir = mkdtemp(tmpl.data());
  Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
  FSM_Hooks h{};
  h.keychainGet = FixedRandom;
  h.keychainSet = AcceptSet;
  FSM_SetHooks(&h);
  KVY_API_FileEncInitEnv((dir + "/work").c_str());
  ::mkdir((dir + "/work").c_str(), 0700);
  KVY_API_SetSteadyKey("fuzz", "fuzz-seed");
  FSM_SetSyncOnClose(0);
  return dir + "/work/input";
}

}  // namespace fuzz_fsm
