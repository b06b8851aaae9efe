// Registry of four-byte object names: 101 buckets keyed by the name read as
// one 32-bit word. Guarded by the global lock.
#include <array>
#include <cstring>
#include <vector>

#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/queue/vos_queue.h"

namespace {

using orv::vos::GlobalGuard;

constexpr uint32_t kBuckets = 101;
std::array<std::vector<uint32_t>, kBuckets> g_nameBuckets;
uint32_t g_nameCounter = 0;

uint32_t Word(const char name[4]) {
  uint32_t w = 0;
  std::memcpy(&w, name, sizeof(w));
  return w;
}

std::vector<uint32_t>& Bucket(uint32_t w) { return g_nameBuckets[w % kBuckets]; }

bool Contains(uint32_t w) {
  for (uint32_t x : Bucket(w)) {
    if (x == w) return true;
  }
  return false;
}

}  // namespace

uint32_t VOS_NameRegInit(void) {
  // The registry is a static table; nothing to create.
  return 0;
}

uint32_t VOS_Reg_Name(const char name[4]) {
  if (name == nullptr) return 1;
  GlobalGuard lock;
  const uint32_t w = Word(name);
  if (Contains(w)) return 1;
  Bucket(w).push_back(w);
  return 0;
}

uint32_t VOS_Unreg_Name(const char name[4]) {
  if (name == nullptr) return 1;
  GlobalGuard lock;
  const uint32_t w = Word(name);
  auto& b = Bucket(w);
  for (auto it = b.begin(); it != b.end(); ++it) {
    if (*it == w) {
      b.erase(it);
      return 0;
    }
  }
  return 1;
}

uint32_t VOS_Gen_Name(char name[4]) {
  if (name == nullptr) return 1;
  GlobalGuard lock;
  // 28 bits of counter give 2^28 names; the registry can never hold that
  // many, so the loop ends.
  for (;;) {
    const uint32_t c = ++g_nameCounter;
    for (int i = 0; i < 4; ++i) {
      name[i] = static_cast<char>(((c >> (7 * i)) & 0x7F) + 127);
    }
    if (VOS_Reg_Name(name) == 0) return 0;
  }
}

uint32_t VOS_Name_IsReg(const char name[4]) {
  if (name == nullptr) return 0;
  GlobalGuard lock;
  return Contains(Word(name)) ? 1 : 0;
}
