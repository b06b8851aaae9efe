// The session values the control codec reads. The words are read on every
// received frame and written at registration, the global id is cleared by
// the receive thread while senders read it: atomics and one mutex keep every
// reader consistent.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "tunnel/cmtm/control.h"
#include "tunnel/cmtm/control/control_priv.h"
#include "tunnel/mmtp/control_wire.h"

namespace {

// Both words in one atomic so a reader never sees a half-updated pair.
std::atomic<uint64_t> g_words{~uint64_t{0}};
std::atomic<MMTP_KeySpaceSaveFn> g_save{nullptr};

std::mutex g_textLock;
char g_globalId[MMTP_GLOBAL_ID_SIZE] = {};
char g_userName[288] = {};

}  // namespace

void MMTP_SessionSetWords(uint32_t word1, uint32_t word2) {
  g_words.store((uint64_t{word1} << 32) | word2, std::memory_order_release);
}

void MMTP_SessionGetWords(uint32_t* word1, uint32_t* word2) {
  const uint64_t w = g_words.load(std::memory_order_acquire);
  if (word1 != nullptr) *word1 = static_cast<uint32_t>(w >> 32);
  if (word2 != nullptr) *word2 = static_cast<uint32_t>(w);
}

int MMTP_SessionSetGlobalId(const char* id, uint32_t length) {
  if (id == nullptr || length < orv::mmtp::kGlobalIdMin || length > orv::mmtp::kGlobalIdMax) {
    return 1;
  }
  std::lock_guard lock(g_textLock);
  std::memcpy(g_globalId, id, length);
  g_globalId[length] = '\0';
  return 0;
}

uint32_t MMTP_SessionGetGlobalId(char* out) {
  std::lock_guard lock(g_textLock);
  const uint32_t n = static_cast<uint32_t>(strnlen(g_globalId, orv::mmtp::kGlobalIdMax));
  if (out != nullptr) {
    std::memcpy(out, g_globalId, n);
    out[n] = '\0';
  }
  return n;
}

void MMTP_SessionClearGlobalId() {
  std::lock_guard lock(g_textLock);
  std::memset(g_globalId, 0, sizeof(g_globalId));
}

void MMTP_SessionSetUserName(const char* userName) {
  std::lock_guard lock(g_textLock);
  std::memset(g_userName, 0, sizeof(g_userName));
  if (userName != nullptr) {
    std::memcpy(g_userName, userName, strnlen(userName, sizeof(g_userName) - 1));
  }
}

void MMTP_SessionSetKeySpaceSave(MMTP_KeySpaceSaveFn save) {
  g_save.store(save, std::memory_order_release);
}

namespace orv::mmtp {

MMTP_KeySpaceSaveFn SessionKeySpaceSave() { return g_save.load(std::memory_order_acquire); }

void SessionUserName(char* out, uint32_t size) {
  std::lock_guard lock(g_textLock);
  const size_t n = std::min<size_t>(strnlen(g_userName, sizeof(g_userName)), size - 1);
  std::memcpy(out, g_userName, n);
  out[n] = '\0';
}

}  // namespace orv::mmtp
