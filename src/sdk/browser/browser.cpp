/*
 * Keeps the last white and black list text in two optional slots behind one mutex; both setters go
 * through Record(), and the readers return copies made under the lock.
 */
#include "sdk/browser/browser.h"

#include <mutex>

namespace {

std::mutex g_listLock;
std::optional<std::string> g_white;
std::optional<std::string> g_black;

int Record(std::optional<std::string>* slot, const char* text, uint32_t length) {
  std::lock_guard guard(g_listLock);
  // Null empties the slot, while a non-null text of length 0 stores an empty string, which still
  // counts as received.
  if (text == nullptr) {
    slot->reset();
  } else {
    *slot = std::string(text, length);
  }
  return 0;
}

}  // namespace

int updateWebAppAddressWhiteListByPolicy(const char* text, uint32_t length) {
  return Record(&g_white, text, length);
}

int updateWebAppAddressBlackListByPolicy(const char* text, uint32_t length) {
  return Record(&g_black, text, length);
}

double MachTimeToSecs(uint64_t ticks) { return static_cast<double>(ticks) / 1e9; }

namespace orv::sdk::browser {

std::optional<std::string> RecordedWhiteList() {
  std::lock_guard guard(g_listLock);
  return g_white;
}

std::optional<std::string> RecordedBlackList() {
  std::lock_guard guard(g_listLock);
  return g_black;
}

void ResetRecordedLists() {
  std::lock_guard guard(g_listLock);
  g_white.reset();
  g_black.reset();
}

}  // namespace orv::sdk::browser
