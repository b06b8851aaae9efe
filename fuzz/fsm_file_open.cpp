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
#include "fsm_fuzz_store.h"

namespace {

struct Store {
  std::string file;
  Store() : file(fuzz_fsm::StartStore("/tmp/orv_fuzz_fsm_XXXXXX")) {}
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
