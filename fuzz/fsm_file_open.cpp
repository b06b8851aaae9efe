// Store files with arbitrary bytes (crafted tails, truncated cipher areas,
// plain files) opened, read and seeked through the store; and arbitrary
// names through the store Base64 decoder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"

namespace {

// A fixed random, so the steady key (and the seed corpus) is the same every run.
char* FixedRandom(const char*) { return strdup("12345"); }
int Accept(const char*, const char*) { return 0; }

struct Store {
  std::string file;
  Store() {
    char tmpl[] = "/tmp/orv_fuzz_fsm_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    FSM_Hooks h{};
    h.keychainGet = FixedRandom;
    h.keychainSet = Accept;
    FSM_SetHooks(&h);
    KVY_API_FileEncInitEnv((dir + "/work").c_str());
    ::mkdir((dir + "/work").c_str(), 0700);
    KVY_API_SetSteadyKey("fuzz", "fuzz-seed");
    FSM_SetSyncOnClose(0);
    file = dir + "/work/input";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Store s;
  char disk[FSM_PATH_MAX];
  int kind = 0;
  if (FSM_Tool_TreatFolderEncEx(s.file.c_str(), disk, sizeof disk, &kind, 0, 2) != 0) abort();
  {
    std::ofstream f(disk, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  FSM_FileHandle* h = kvy_fopen(s.file.c_str(), size % 2 ? "r" : "r+");
  if (h != nullptr) {
    char buf[4096];
    while (kvy_fread(buf, 1, sizeof buf, h) > 0) {
    }
    if (size > 0) {
      kvy_fseek(h, long(data[0]) * 7, SEEK_SET);
      kvy_fread(buf, 1, 100, h);
      if (size % 2 == 0) kvy_fwrite(data, 1, size < 200 ? size : 200, h);
    }
    kvy_fclose(h);
  }
  uint8_t out[1024];
  uint32_t n = 0;
  if (size < 1000)
    FSM_Tool_Base64Decode(reinterpret_cast<const char*>(data), uint32_t(size), out, sizeof out, &n);
  return 0;
}
