// The 88-byte tail: markers, writer's application digest, key selector, key
// digest and plain length (little-endian words).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "security/fsm/fsm_priv.h"

namespace {

// Builds the fixed-size tail of an encrypted file and finds it again near the end of one.
// FsmBuildTail fills a copy of the marker template at fixed offsets, while FsmReadTailAt reads the
// closing window of a file and lets FsmFindTail match both markers in it. A per-thread switch
// leaves the application digest out of the tails built on that thread.
constexpr char kStart[8] = {'<', 's', 't', 'a', 'r', 't', '>', 0};
constexpr char kEnd[8] = {'<', '<', 'e', 'n', 'd', '>', '>', 0};

// FENCB_EMPT_32: markers in place, zeros elsewhere.
constexpr std::array<uint8_t, FSM_TAIL_LEN> MakeTemplate() {
  std::array<uint8_t, FSM_TAIL_LEN> t{};
  for (int i = 0; i < 8; ++i) {
    t[i] = uint8_t(kStart[i]);
    t[80 + i] = uint8_t(kEnd[i]);
  }
  return t;
}
constexpr std::array<uint8_t, FSM_TAIL_LEN> FENCB_EMPT_32 = MakeTemplate();

void Put32(std::array<uint8_t, FSM_TAIL_LEN>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// The layout upgrade writes tails without an application digest.
thread_local bool t_noAppDigest = false;

}  // namespace

// Acts on the calling thread only and stays in force there until the opposite value is passed.
void FsmSetTailAppDigest(bool on) { t_noAppDigest = !on; }

bool FsmFindTail(std::span<const uint8_t> w, FsmTail* tail) {
  // The bound keeps the end marker at p + 80 inside the window; a window under 88 bytes skips the
  // loop.
  for (size_t p = 0; p + FSM_TAIL_LEN <= w.size(); ++p) {
    if (w[p] != '<') continue;
    if (std::memcmp(&w[p], kStart, 8) == 0 && std::memcmp(&w[p + 80], kEnd, 8) == 0) {
      std::memcpy(tail->bytes.data(), &w[p], FSM_TAIL_LEN);
      return true;
    }
  }
  return false;
}

FsmTail FsmBuildTail(const FSM_KeySlot& slot, uint32_t plainLength, bool withAppDigest) {
  FsmTail t;
  t.bytes = FENCB_EMPT_32;
  if (withAppDigest && !t_noAppDigest) {
    FSM_Hooks hooks = FsmHooks();
    char* id = hooks.getAppId ? hooks.getAppId() : nullptr;
    // With no id, bytes 8 to 27 keep the template's zeros.
    if (id != nullptr) {
      std::string_view parts[] = {id};
      FsmSha1(parts, &t.bytes[8]);
      std::free(id);
    }
  }
  Put32(t.bytes, 40, 0);
  Put32(t.bytes, 44, slot.index);
  Put32(t.bytes, 48, uint32_t(slot.centre));
  // The 16 digest bytes fill 52 to 67, right up to the next word at 68.
  FsmMd5(slot.key, 32, &t.bytes[52]);
  Put32(t.bytes, 68, 16);
  Put32(t.bytes, 72, plainLength);
  return t;
}

int FsmReadTailAt(const char* diskPath, FsmTail* tail, uint64_t* cipherEnd) {
  int fd = ::open(diskPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FSM_ERR_SYSTEM;
  off_t size = ::lseek(fd, 0, SEEK_END);
  int rc = FSM_ERR_NO_TAIL;
  // The signed comparison also sends a failed lseek (-1) down the no-tail path.
  if (size >= off_t(FSM_TAIL_LEN)) {
    uint32_t w = FsmTailWindow(uint64_t(size));
    std::vector<uint8_t> buf(w);
    if (::pread(fd, buf.data(), w, size - w) == ssize_t(w) && FsmFindTail(buf, tail)) {
      // The window's start, not the position of the marker found inside it.
      if (cipherEnd) *cipherEnd = uint64_t(size) - w;
      rc = 0;
    }
  }
  ::close(fd);
  return rc;
}
