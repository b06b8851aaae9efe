// Names of the enterprise network, resolved by the gateway: pending requests
// (message 213 out, 214 back) and a one-day cache of 500 names.
//
// A request is recorded before its message is queued, so an answer that
// comes back at once always finds it; it is taken back when the queueing
// fails. Callbacks run after their request was unlinked and outside the
// request lock, so a callback may ask for another name without deadlock.
#include <pthread.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/datapath/data_priv.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::cmtm;

namespace {

using Addresses = std::array<uint32_t, CMTM_DNS_ADDR_COUNT>;
// ProcDNSResponseMsg copies the decoded address array whole into an Addresses, so the two counts
// must stay equal or that copy would run past the end.
static_assert(CMTM_DNS_ADDR_COUNT == MMTP_DNS_ADDR_MAX);

// One caller waiting for a name. The pair of fn and data identifies it: AddDNSRequest drops a
// second registration with the same pair on the same pending name.
struct DnsCallback {
  CMTM_DNS_CALLBACK fn;
  void* data;
  uint64_t serial;  // tells this registration apart for taking it back
};

// One name being asked for, with everyone who waits for it. A request has at least one callback
// while it is listed: TakeBack erases it together with its last one.
struct Request {
  std::string host;
  std::vector<DnsCallback> callbacks;  // in registration order
};

struct Requests {
  std::mutex lock;  // the DNS-request lock
  std::list<Request> pending;  // oldest first
  // Starts at 1 because a serial of 0 in Added means that nothing was recorded.
  uint64_t nextSerial = 1;
};

// The static is built on first use, and the language makes that first call thread-safe, so no
// start-up order between files matters.
Requests& Reqs() {
  static Requests r;
  return r;
}

// One cached name. The slot stays in place when its answer is refreshed or has expired; only its
// contents change.
struct CacheSlot {
  std::string host;
  uint32_t addresses[4];
  uint64_t seconds;
  uint32_t micros;
};

// A ring over a fixed vector. start is the oldest slot and count the number in use, so entry i
// lies at (start + i) modulo the slot count. With 500 slots, start 498 and count 4, the entries
// are 498, 499, 0 and 1.
struct Cache {
  std::mutex lock;  // serialises senders, the receive thread and the destroy
  std::vector<CacheSlot> slots = std::vector<CacheSlot>(CMTM_DNS_CACHE_SLOTS);
  uint32_t start = 0;
  uint32_t count = 0;
};

Cache& TheCache() {
  static Cache c;
  return c;
}

// The last name answered with a usable address. It has its own lock, so reading it waits for
// neither the request list nor the cache.
struct LastParsed {
  std::mutex lock;
  std::string host;
};

LastParsed& TheLastParsed() {
  static LastParsed l;
  return l;
}

std::atomic<uint64_t (*)(void)> g_dnsClock{nullptr};

// Gives the time as whole seconds plus the microseconds left over. A clock set through
// CMTM_SetDnsClock takes precedence and has no fraction, so micros is then 0.
void NowTime(uint64_t* seconds, uint32_t* micros) {
  if (auto fn = g_dnsClock.load(); fn != nullptr) {
    *seconds = fn();
    *micros = 0;
    return;
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A count of 1700000000250000 microseconds, for example, splits into 1700000000 seconds and
  // 250000 microseconds.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  *seconds = static_cast<uint64_t>(us / 1000000);
  *micros = static_cast<uint32_t>(us % 1000000);
}

unsigned long Self() { return static_cast<unsigned long>(pthread_self()); }

// Names compare without regard to case, so "Intra.Local" and "intra.local" share one request and
// one cache slot. b must be a NUL-terminated string.
bool SameHost(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// What recording a request added, so a failed send can take it back.
struct Added {
  bool newRequest = false;
  uint64_t serial = 0;  // 0: nothing added (a duplicate registration)
};

// Records who waits for host. A name already pending gets the callback appended to its request; a
// new name goes to the end of the list, which keeps the list oldest first. Returns 0 for a
// duplicate too, leaving added->serial at 0 so the caller knows there is nothing to take back.
int AddDNSRequest(const std::string& host, CMTM_DNS_CALLBACK callback, void* data, Added* added) {
  TLOG(DIAG_LEVEL_NOTICE, "Begin add DNS request , callback=%p, data=%p",
       reinterpret_cast<void*>(callback), data);
  if (host.empty() || callback == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to add DNS request: illegal parameters!");
    return 1;
  }
  Requests& r = Reqs();
  std::lock_guard lk(r.lock);
  for (Request& req : r.pending) {
    if (!SameHost(req.host, host.c_str())) continue;
    for (const DnsCallback& cb : req.callbacks) {
      // Both parts must match: the same function with other user data is a separate registration
      // and gets its own call.
      if (cb.fn == callback && cb.data == data) {
        TLOG(DIAG_LEVEL_NOTICE, "Duplicate callback, not add to list!self =%lu", Self());
        return 0;
      }
    }
    req.callbacks.push_back({callback, data, r.nextSerial});
    added->serial = r.nextSerial++;
    return 0;
  }
  r.pending.push_back(Request{host, {{callback, data, r.nextSerial}}});
  added->serial = r.nextSerial++;
  added->newRequest = true;
  return 0;
}

// Takes back what AddDNSRequest added. false when the callback is no longer
// pending (an answer or a reset already took it: it is being called).
bool TakeBack(const Added& added) {
  Requests& r = Reqs();
  std::lock_guard lk(r.lock);
  for (auto it = r.pending.begin(); it != r.pending.end(); ++it) {
    auto& cbs = it->callbacks;
    for (auto c = cbs.begin(); c != cbs.end(); ++c) {
      if (c->serial != added.serial) continue;
      // The erase invalidates the iterators of this vector, and the next line may invalidate it as
      // well, so the function returns at once instead of going on with the loop.
      cbs.erase(c);
      if (cbs.empty()) r.pending.erase(it);
      return true;
    }
  }
  return false;
}

// Builds and queues one request frame: the header, 4 bytes in front of the value, then the name
// without its NUL. An 11-byte name such as "intra.local" takes the header length plus 15. Any
// failure returns 1, on which the caller takes its registration back.
int SendDNSRequest(const char* host, uint32_t length) {
  const uint32_t frameLen = MMTP_API_GetMMTPMsgLen() + 4 + length;
  std::vector<uint8_t> frame;
  try {
    // The exception is turned into a return code here; if it escaped, the caller could not take
    // back the request it has already recorded.
    frame.assign(frameLen, 0);
  } catch (const std::bad_alloc&) {
    TLOG(DIAG_LEVEL_ERR, "Send DNS request msg,memory allocation failure!");
    return 1;
  }
  MMTP_HDR_INFO_S hdr{};
  MMTP_SessionGetWords(&hdr.sessionWord1, &hdr.sessionWord2);
  hdr.sequence = ++g_seq;
  hdr.msgType = orv::mmtp::kMsgDnsRequest;
  hdr.tlvCount = 1;
  if (MMTP_API_EncoderMsgHdr(frame.data(), frameLen, &hdr) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to encode DNS request msg header!");
    return 1;
  }
  if (MMTP_API_EncoderDNSRequest(frame.data(), frameLen, host, length) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to encode DNS request msg TLV");
    return 1;
  }
  if (SendFrame(frame.data(), frameLen) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to encode DNS request msg to SSLSocket!self =%lu", Self());
    return 1;
  }
  return 0;
}

// Must run without the request lock, since a callback may call CMTM_API_SendDNSRequestMsg, which
// takes it. Callbacks get a pointer into the caller's array, so they must copy the addresses they
// want to keep.
void CallAll(const Request& req, const Addresses& addresses) {
  for (const DnsCallback& cb : req.callbacks) cb.fn(addresses.data(), cb.data);
}

// Matches an answer to its pending request, remembers and caches a usable result, then calls
// everyone who waited. An answer without a name is given to the oldest pending request; as that
// match rests on order alone, the result is delivered but not cached.
int ProcDNSResponse(const char* host, const Addresses& addresses) {
  TLOG(DIAG_LEVEL_NOTICE, "Begin proc DNS response,  ip=%lu,self =%lu",
       static_cast<unsigned long>(addresses[0]), Self());
  Request answered;
  const bool named = host[0] != '\0';
  {
    Requests& r = Reqs();
    std::lock_guard lk(r.lock);
    auto it = r.pending.begin();
    if (named) {
      while (it != r.pending.end() && !SameHost(it->host, host)) ++it;
      if (it == r.pending.end()) {
        TLOG(DIAG_LEVEL_ERR, "Failure to proc DNS response: request not in list! , ip=%lu",
             static_cast<unsigned long>(addresses[0]));
        return 1;
      }
    } else if (it == r.pending.end()) {
      TLOG(DIAG_LEVEL_NOTICE, "invalid pstTmpRequest");
      return 1;
    }
    // Moved out and unlinked under one lock, so each request is taken once: a second answer, a
    // reset or TakeBack no longer finds it.
    answered = std::move(*it);
    r.pending.erase(it);
  }
  if (named) {
    // A first address of 0 means the name was not resolved. It is kept out of the cache but still
    // passed to the callbacks, so that nobody waits on.
    if (addresses[0] != 0) {
      TLOG(DIAG_LEVEL_NOTICE, "TLSTunnel URL=%s", answered.host.c_str());
      {
        LastParsed& last = TheLastParsed();
        std::lock_guard lk(last.lock);
        last.host = answered.host;
      }
      // Done before the callbacks run, so a callback that looks the name up can already find it.
      CMTM_AddDNSCacheNode(answered.host.c_str(), addresses.data());
    }
  }
  CallAll(answered, addresses);
  TLOG(DIAG_LEVEL_NOTICE, "Proc DNS response successfully!, URL=%s, ip=%lu", answered.host.c_str(),
       static_cast<unsigned long>(addresses[0]));
  return 0;
}

}  // namespace

// A null pointer goes back to the system clock. The clock must count seconds steadily enough to
// compare with the times already stored in the cache.
void CMTM_SetDnsClock(uint64_t (*nowSeconds)(void)) { g_dnsClock.store(nowSeconds); }

std::string CMTM_GetLastParsedUrl(void) {
  LastParsed& last = TheLastParsed();
  std::lock_guard lk(last.lock);
  return last.host;
}

// Records the callback, then sends the request. After a return of 0 the callback is called by an
// answer or by CMTM_ClearDNSRequest, possibly before this function returns. After 1 this call
// added no waiting callback. Each accepted call sends its own message, even for a name already
// pending. The cache is not consulted here.
int CMTM_API_SendDNSRequestMsg(const char* host, unsigned length, CMTM_DNS_CALLBACK callback,
                               void* userData) {
  if (host == nullptr || callback == nullptr || length > CMTM_DNS_HOST_MAX) return 1;
  TLOG(DIAG_LEVEL_NOTICE, "CMTM_API_SendDNSRequestMsg , callback=%p, data=%p,self =%lu",
       reinterpret_cast<void*>(callback), userData, Self());
  // The name ends at the given length or at a NUL before it.
  const std::string name(host, strnlen(host, length));
  Added added;
  if (AddDNSRequest(name, callback, userData, &added) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to add dns request!");
    TLOG(DIAG_LEVEL_ERR, "CMTM_AddDNSRequest err,pucURL =%s,self =%lu,GatewayLock =%d",
         name.c_str(), Self(), 0);
    return 1;
  }
  if (SendDNSRequest(name.data(), static_cast<uint32_t>(name.size())) != 0) {
    // Nothing was queued: the caller must not wait for an answer, unless one
    // already reached this registration through an earlier request.
    if (added.serial == 0 || TakeBack(added)) {
      TLOG(DIAG_LEVEL_ERR, "CMTM_AddDNSRequest err,pucURL =%s,self =%lu,GatewayLock =%d",
           name.c_str(), Self(), 0);
      return 1;
    }
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "CMTM_AddDNSRequest ok,pucURL =%s,self =%lu,iOldGatewayLock =%d",
       name.c_str(), Self(), 0);
  return 0;
}

// Ends every pending request with all-zero addresses, the same sign of failure an unresolved
// answer gives.
void CMTM_ClearDNSRequest(void) {
  std::list<Request> taken;
  {
    Requests& r = Reqs();
    std::lock_guard lk(r.lock);
    // The swap empties the shared list in one step. Requests that callbacks add while they run go
    // into the new list and are not ended by this loop.
    taken.swap(r.pending);
  }
  const Addresses none{};
  for (const Request& req : taken) {
    TLOG(DIAG_LEVEL_ERR, "CMTM_ClearDNSRequest!");
    CallAll(req, none);
  }
}

// Returns 0 and the addresses for a fresh entry, 1 for an unknown or expired one. out may be null
// to ask only whether the name is known.
int CMTM_FindDNSCAcheNode(const char* host, void* out, unsigned outLength) {
  if (host == nullptr || host[0] == '\0') {
    TLOG(DIAG_LEVEL_ERR, "Failure to add DNS cache: illegal parameters!");
    return 1;
  }
  uint64_t now = 0;
  uint32_t micros = 0;
  NowTime(&now, &micros);
  Cache& c = TheCache();
  std::lock_guard lk(c.lock);
  for (uint32_t i = 0; i < c.count; ++i) {
    const CacheSlot& slot = c.slots[(c.start + i) % CMTM_DNS_CACHE_SLOTS];
    if (!SameHost(slot.host, host)) continue;
    // A clock that went back counts as a fresh answer.
    const uint64_t age = now > slot.seconds ? now - slot.seconds : 0;
    // An expired entry keeps its slot. The search can stop here because a name occupies at most
    // one slot, and CMTM_AddDNSCacheNode later refreshes that same slot.
    if (age >= CMTM_DNS_CACHE_SECONDS) return 1;
    if (out != nullptr) {
      // Copies the smaller of the two sizes: an outLength of 4 gets the first address alone, 64
      // gets the 16 bytes stored and leaves the rest of out untouched.
      std::memcpy(out, slot.addresses, outLength < sizeof slot.addresses ? outLength
                                                                         : sizeof slot.addresses);
    }
    return 0;
  }
  return 1;
}

// Stores or refreshes a name. addresses must point to four values, as all four are copied; a first
// value of 0 or all ones is refused. Lookup and insertion happen under one lock, which keeps names
// unique in the ring.
int CMTM_AddDNSCacheNode(const char* host, const uint32_t* addresses) {
  if (host == nullptr || host[0] == '\0' || addresses == nullptr || addresses[0] == 0 ||
      addresses[0] == 0xFFFFFFFFu) {
    TLOG(DIAG_LEVEL_ERR, "Failure to add DNS cache: illegal parameters!");
    return 1;
  }
  uint64_t now = 0;
  uint32_t micros = 0;
  NowTime(&now, &micros);
  Cache& c = TheCache();
  std::lock_guard lk(c.lock);
  CacheSlot* slot = nullptr;
  for (uint32_t i = 0; i < c.count && slot == nullptr; ++i) {
    CacheSlot& s = c.slots[(c.start + i) % CMTM_DNS_CACHE_SLOTS];
    if (SameHost(s.host, host)) slot = &s;
  }
  if (slot == nullptr) {
    if (c.count < CMTM_DNS_CACHE_SLOTS) {
      slot = &c.slots[(c.start + c.count) % CMTM_DNS_CACHE_SLOTS];
      ++c.count;
    } else {
      // The ring is full, so the oldest entry is overwritten and start moves on, making this slot
      // the newest. With 500 slots, start 499 wraps to 0. A refresh does not move an entry, so age
      // here means order of first insertion.
      slot = &c.slots[c.start];
      c.start = (c.start + 1) % CMTM_DNS_CACHE_SLOTS;
    }
    slot->host = host;
  }
  std::memcpy(slot->addresses, addresses, sizeof slot->addresses);
  slot->seconds = now;
  slot->micros = micros;
  return 0;
}

int CMTM_ClearDNSCache(void) {
  Cache& c = TheCache();
  std::lock_guard lk(c.lock);
  for (CacheSlot& s : c.slots) {
    // Swapping with an empty string also releases the buffer, which clear() may keep. The loop
    // covers all slots, not just those in use.
    std::string().swap(s.host);
    std::memset(s.addresses, 0, sizeof s.addresses);
  }
  c.start = 0;
  c.count = 0;
  return 0;
}

namespace orv::cmtm {

// Entry point for an answer frame: decodes it and hands the name and addresses to ProcDNSResponse.
// Returns 1 both for a frame that can't be decoded and for an answer nobody is waiting for.
int ProcDNSResponseMsg(const uint8_t* frame, uint32_t length, uint16_t tlvCount) {
  auto rsp = std::make_unique<MMTP_DNS_RSP_S>();
  if (MMTP_API_DecoderDNSResponse(frame, length, tlvCount, rsp.get()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to decode DNS response message!");
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "CMTM_ProcDNSResponseMsg response message!aucURL =%s\n", rsp->hostName);
  Addresses addresses{};
  std::memcpy(addresses.data(), rsp->addresses, sizeof rsp->addresses);
  if (ProcDNSResponse(rsp->hostName, addresses) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to process DNS response!");
    return 1;
  }
  return 0;
}

}  // namespace orv::cmtm
