// One answer of the gateway's name resolution that a test asked for. The
// connection manager's thread writes it: a request still pending when the
// answer goes is answered first (the pending requests cleared, which
// answers them with no address), so that thread never writes into a
// finished test's stack.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_data.h"

namespace orv::test {

struct NameAnswer {
  std::atomic<int> calls{0};
  std::atomic<bool> asked{false};  // a request that will be answered
  uint32_t addresses[CMTM_DNS_ADDR_COUNT] = {};
  std::mutex mu;
  std::condition_variable cv;

  NameAnswer() = default;
  NameAnswer(const NameAnswer&) = delete;
  NameAnswer& operator=(const NameAnswer&) = delete;
  ~NameAnswer() {
    if (!asked.load()) return;
    if (calls.load() == 0) CMTM_ClearDNSRequest();
    // Takes the lock too: a callback that has counted has also left it.
    Wait(std::chrono::seconds(10));
  }

  // True once `n` answers came, waiting up to `limit`.
  bool Wait(std::chrono::milliseconds limit, int n = 1) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return calls.load() >= n; });
  }
};

inline void OnName(const uint32_t* addresses, void* data) {
  auto* a = static_cast<NameAnswer*>(data);
  std::lock_guard lk(a->mu);
  std::memcpy(a->addresses, addresses, sizeof a->addresses);
  a->calls.fetch_add(1);
  a->cv.notify_all();
}

// CMTM_API_SendDNSRequestMsg answering into `answer`.
inline int AskName(const char* host, unsigned length, NameAnswer* answer) {
  const int rc = CMTM_API_SendDNSRequestMsg(host, length, OnName, answer);
  if (rc == 0) answer->asked.store(true);
  return rc;
}

// KVY_API_ParseURL answering into `answer` (at once for a cached name).
inline int ParseName(const char* host, int length, NameAnswer* answer) {
  const int rc = KVY_API_ParseURL(host, length, OnName, answer);
  if (rc == 0) answer->asked.store(true);
  return rc;
}

}  // namespace orv::test
