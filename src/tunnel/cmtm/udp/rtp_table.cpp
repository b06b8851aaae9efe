// RTP session table: the compression and decompression ids the gateway
// announced, and placeholders for ids it used without announcing them.
//
// Finds hand out copies, not pointers: the expiry step and message 205 may
// free a record on another thread at any time.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"

namespace {

// Keeps a linked list of RTP sessions, looked up by id or by addresses, ports and ssrc, behind one
// mutex. An add hands the record's memory to the table, and the first add also starts a looping
// timer. Each tick takes five seconds off the lifetimes and frees the records that have run out,
// while a successful find can set a lifetime back to the configured value. Cleaning empties the
// list and stops the timer, and a later add starts it again.
constexpr uint32_t kExpireStepSeconds = 5;
constexpr uint32_t kExpirePeriodMs = kExpireStepSeconds * 1000;

struct RcTable {
  std::mutex lock;  // the compression lock
  CMTM_RC_SESSION_S* head = nullptr;
  uint32_t count = 0;
  uint32_t timer = 0;  // expiry timer, 0 when not running
};

RcTable& Table() {
  static RcTable t;
  return t;
}

std::atomic<uint32_t> g_compressLifetime{0};
std::atomic<uint32_t> g_decompressLifetime{0};

// Compares addresses only and never reads through s, so a pointer whose record has already been
// freed is simply not found.
bool Linked(const RcTable& t, const CMTM_RC_SESSION_S* s) {
  for (const CMTM_RC_SESSION_S* p = t.head; p != nullptr; p = p->next) {
    if (p == s) return true;
  }
  return false;
}

// Needs the lock held and s in the list. It frees s, so a caller walking the list must read
// s->next first.
void Unlink(RcTable& t, CMTM_RC_SESSION_S* s) {
  if (s->prev != nullptr) s->prev->next = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  if (t.head == s) t.head = s->next;
  --t.count;
  std::free(s);
}

void PushHead(RcTable& t, CMTM_RC_SESSION_S* s) {
  s->prev = nullptr;
  s->next = t.head;
  if (t.head != nullptr) t.head->prev = s;
  t.head = s;
  ++t.count;
}

CMTM_RC_SESSION_S* FindId(RcTable& t, uint32_t id) {
  for (CMTM_RC_SESSION_S* p = t.head; p != nullptr; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

void RcExpireTick(uintptr_t) { CMTM_RcIdExpireTimer(); }

}  // namespace

// Records already listed keep the time they have left; a new value reaches them when a find or a
// repeated add refreshes them.
void CMTM_SetRcLifetimes(uint32_t compressSeconds, uint32_t decompressSeconds) {
  g_compressLifetime.store(compressSeconds);
  g_decompressLifetime.store(decompressSeconds);
}

uint32_t CMTM_GetRcLifetime(int which) {
  return which == 0 ? g_compressLifetime.load() : g_decompressLifetime.load();
}

// Takes ownership of any non-null session on every path, including failure: it is listed or freed,
// so the caller must not touch it afterwards.
int CMTM_AddRcSession(CMTM_RC_SESSION_S* session) {
  if (session == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Add RC session parameter error!");
    return 1;
  }
  RcTable& t = Table();
  std::unique_lock lk(t.lock);
  // The timer keeps running when expiry or deletes empty the list, so an empty list alone must not
  // create a second one.
  if (t.head == nullptr && t.timer == 0) {
    uint32_t id = 0;
    if (VOS_Timer_Create(ulWYXTID_SOCK.load(), ulSOCKTmrQueID.load(), kExpirePeriodMs, RcExpireTick, 0, &id,
                         VOS_TIMER_LOOP) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Create compression-expire timer failed!");
      // The mutex is not recursive: a teardown that came back into this table with the lock held
      // would deadlock.
      lk.unlock();
      std::free(session);
      CMTM_API_SetErrCode(-100);
      TLOG(DIAG_LEVEL_NOTICE, "Send the destroy tunnel msg when add rtp session!");
      CMTM_DestroyTunnel();
      return 1;
    }
    t.timer = id;
  }
  CMTM_RC_SESSION_S* found = FindId(t, session->id);
  if (found != nullptr) {
    if (found->active != 0) found->lifetime = g_decompressLifetime.load();
    if (session->active == 0) {
      // A placeholder never displaces a known session.
      std::free(session);
      return 0;
    }
    Unlink(t, found);
    TLOG(DIAG_LEVEL_NOTICE, "Delete duplicate session successfully!");
  }
  PushHead(t, session);
  return 0;
}

int CMTM_DeleteRcSession(CMTM_RC_SESSION_S* session) {
  RcTable& t = Table();
  std::lock_guard lk(t.lock);
  if (session == nullptr || t.head == nullptr || !Linked(t, session)) {
    TLOG(DIAG_LEVEL_ERR, "Delete RC sessionparameter error!");
    return 1;
  }
  Unlink(t, session);
  return 0;
}

int CMTM_DeleteRcSessionById(uint32_t id) {
  RcTable& t = Table();
  std::lock_guard lk(t.lock);
  CMTM_RC_SESSION_S* found = FindId(t, id);
  if (found == nullptr) return 1;
  Unlink(t, found);
  return 0;
}

int CMTM_FindSessionById(uint32_t id, CMTM_RC_SESSION_S* out) {
  RcTable& t = Table();
  std::lock_guard lk(t.lock);
  CMTM_RC_SESSION_S* found = FindId(t, id);
  if (found == nullptr) return 1;
  if (found->active != 0) found->lifetime = g_decompressLifetime.load();
  // The copy carries the record's prev and next too; they must not be followed once the lock is
  // released.
  if (out != nullptr) *out = *found;
  return 0;
}

int CMTM_FindSessionByAddrInfo(uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr,
                               uint16_t dstPort, uint32_t ssrc, CMTM_RC_SESSION_S* out) {
  RcTable& t = Table();
  std::lock_guard lk(t.lock);
  for (CMTM_RC_SESSION_S* p = t.head; p != nullptr; p = p->next) {
    if (p->srcAddr == srcAddr && p->srcPort == srcPort && p->dstAddr == dstAddr &&
        p->dstPort == dstPort && p->ssrc == ssrc) {
      p->lifetime = g_compressLifetime.load();
      if (out != nullptr) *out = *p;
      return 0;
    }
  }
  return 1;
}

void CMTM_RcIdExpireTimer(void) {
  RcTable& t = Table();
  std::lock_guard lk(t.lock);
  CMTM_RC_SESSION_S* p = t.head;
  while (p != nullptr) {
    CMTM_RC_SESSION_S* next = p->next;
    // A lifetime of 12 goes to 7, then 2, and the third tick frees the record; 5 or less is freed
    // on the next tick. Testing before subtracting keeps the unsigned value from wrapping.
    if (p->lifetime > kExpireStepSeconds) {
      p->lifetime -= kExpireStepSeconds;
    } else {
      Unlink(t, p);
    }
    p = next;
  }
}

int CMTM_CleanSessionTable(void) {
  uint32_t timer = 0;
  {
    RcTable& t = Table();
    std::lock_guard lk(t.lock);
    while (t.head != nullptr) Unlink(t, t.head);
    // Taking the id and zeroing it under the lock lets just one caller delete the timer.
    timer = t.timer;
    t.timer = 0;
  }
  // Outside the lock: a tick waiting for it must not hold up the delete.
  if (timer != 0) VOS_Timer_Delete(timer);
  return 0;
}

uint32_t CMTM_RcSessionCount(void) {
  RcTable& t = Table();
  std::lock_guard lk(t.lock);
  return t.count;
}
