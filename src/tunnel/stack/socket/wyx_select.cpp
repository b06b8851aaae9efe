// Socket ioctls, the select operation of a socket and wyx_select.
#include <algorithm>
#include <vector>

#include "base/vos/kernel/vos_owner.h"
#include "base/vos/timer/vos_timer.h"
#include "tunnel/stack/stack_priv.h"

namespace {

// Copied bytewise because arg comes from the caller as a plain pointer with no promise of
// alignment.
void PutIoctlU32(void* arg, uint32_t v) { std::memcpy(arg, &v, 4); }

// Under the global lock: tasks inside wyx_select, and the wake-ups that
// found a collision (a scan that saw this count change scans again).
uint32_t g_ulSelectCollisions = 0;
std::vector<uint32_t>& Selectors() {
  static std::vector<uint32_t> tasks;
  return tasks;
}

// Keeps a task on the selector list for as long as the object lives, so every way out of
// wyx_select takes it off again. The destructor removes one matching entry, which balances the one
// added.
class SelectorEntry {
 public:
  explicit SelectorEntry(uint32_t task) : task_(task) { Selectors().push_back(task); }
  ~SelectorEntry() {
    auto& v = Selectors();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (*it == task_) {
        v.erase(it);
        break;
      }
    }
  }
  // A copy would remove an entry it had not added.
  SelectorEntry(const SelectorEntry&) = delete;
  SelectorEntry& operator=(const SelectorEntry&) = delete;

 private:
  uint32_t task_;
};

uint64_t NowMs() {
  uint32_t high = 0, low = 0;
  VOS_Tm_Now(&high, &low);
  // Joins two 32-bit halves: high 1 and low 5 give 4294967301 ms. The cast comes before the shift,
  // which would otherwise exceed 32 bits.
  return static_cast<uint64_t>(high) << 32 | low;
}

}  // namespace

void Sel_CollisionWakeUp(void) {
  ORV_ASSERT_SPL_HELD();
  // Raised before the wake-ups, so a scan that started with the old count sees the difference and
  // scans again instead of sleeping.
  ++g_ulSelectCollisions;
  for (uint32_t task : Selectors()) WakeUp(task, SO_EV_SELECT);
}

// Carries out an ioctl on a table entry. The socket may be null, because wyx_ioctl passes an empty
// entry for descriptor 0, so each case that uses it checks first. Known requests are handled in
// the switch; the rest are sorted by the group letter inside the request.
int32_t SOO_Ioctl(SOCK_FILE_S* fp, uint32_t request, void* arg) {
  SOCKET_S* so = fp->pSocket;
  // The error for a missing socket differs between requests, so each case names its own.
  const auto needSocket = [&](int32_t err) { return so == nullptr ? err : 0; };
  switch (request) {
    case WYX_FIONSPACE:
      if (so == nullptr || arg == nullptr) return WYX_EINVAL;
      PutIoctlU32(arg, SB_Space(&so->stSnd));
      return 0;
    case WYX_FIOGETOWN:
      if (int32_t e = needSocket(WYX_ENODESC)) return e;
      PutIoctlU32(arg, so->ulOwner);
      return 0;
    case WYX_FIONREAD:
      if (so == nullptr || arg == nullptr) return WYX_EINVAL;
      PutIoctlU32(arg, so->stRcv.ulCc);
      return 0;
    case WYX_SIOCATMARK:
      if (so == nullptr || arg == nullptr) return WYX_EINVAL;
      PutIoctlU32(arg, (so->ulState & SS_RCVATMARK) != 0 ? 1 : 0);
      return 0;
    case WYX_FIOSETOWN:
      return WYX_EIOCREFUSED;
    case WYX_FIONBIO: {
      if (int32_t e = needSocket(WYX_ENOTABLE)) return e;
      uint32_t on = 0;
      if (arg != nullptr) std::memcpy(&on, arg, 4);
      // The state lives in two places, the socket for the calls that may block and the entry's
      // mode for WYX_F_GETFL; both change together. A null argument counts as off.
      if (on != 0) {
        so->ulState |= SS_NBIO;
        fp->ucMode |= WYX_FNONBLOCK;
      } else {
        so->ulState &= ~SS_NBIO;
        fp->ucMode &= static_cast<uint8_t>(~WYX_FNONBLOCK);
      }
      return 0;
    }
    case WYX_FIOASYNC: {
      if (int32_t e = needSocket(WYX_ENOASYNCQ)) return e;
      if (arg == nullptr) {
        so->ulState &= ~SS_ASYNC;
        return 0;
      }
      WYX_ASYNC_ARG_S a{};
      std::memcpy(&a, arg, sizeof(a));
      // Refused before any field is written, so an earlier asynchronous setup stays intact.
      if (a.ulQueue == 0) return WYX_ENOASYNCQ;
      so->ulNoticeQueue = a.ulQueue;
      so->ulNoticeWord1 = a.ulWord1;
      so->ulNoticeTask = a.ulTask;
      so->ulState |= SS_ASYNC;
      so->pTable = Sock_FindTable(VOS_GetCurrentTaskID());
      // Notices name a descriptor, but only the entry is known here, so its index is searched for:
      // entry 4 is descriptor 5.
      for (int16_t i = 0; so->pTable != nullptr && i < so->pTable->sSize; ++i) {
        if (&so->pTable->pEntries[i] == fp) so->ulFd = static_cast<uint32_t>(i + 1);
      }
      // Data that came in before the switch had no notice, and the reader could wait for one
      // forever, so it is sent now.
      if (so->stRcv.ulCc != 0) SO_Notify(so, WYX_NOTICE_READ, 0);
      // An owed write notice goes out once there is more room than the low mark; otherwise it
      // stays owed.
      if ((so->ulState & SS_OWEWRITE) != 0 && SB_Space(&so->stSnd) > so->stSnd.ulLoWat) {
        so->ulState &= ~SS_OWEWRITE;
        SO_Notify(so, WYX_NOTICE_WRITE, 0);
      }
      return 0;
    }
    case WYX_SIOCSENDBYIF: {
      if (so == nullptr) return WYX_EINVAL;
      if (arg == nullptr) {
        so->ulOptions &= ~static_cast<uint32_t>(WYX_SO_SENDBYIF);
        return 0;
      }
      // The argument is two 32-bit words, the interface first and the source address at offset 4.
      std::memcpy(&so->ulSendIf, arg, 4);
      std::memcpy(&so->ulSrcAddr, static_cast<uint8_t*>(arg) + 4, 4);
      so->ulOptions |= WYX_SO_SENDBYIF;
      return 0;
    }
    case WYX_SIOCCALLBACK: {
      if (int32_t e = needSocket(WYX_ENOASYNCQ)) return e;
      if (arg == nullptr) {
        so->ulState &= ~SS_CALLBACK;
        so->pfCallback = nullptr;
        return 0;
      }
      WYX_CALLBACK_ARG_S a{};
      std::memcpy(&a, arg, sizeof(a));
      // SO_CallbackDatagram calls the pointer without testing it, so a null one must not get in.
      if (a.pfCallback == nullptr) return WYX_EINVAL;
      so->pfCallback = a.pfCallback;
      // A null buffer is a valid choice: it selects the mode in which the callback receives the
      // packet itself.
      so->pucCbBuf = a.pucBuffer;
      so->ulCbBufLen = a.ulBufferSize;
      so->ulNoticeWord2 = a.ulWord2;
      so->ulState |= SS_CALLBACK;
      so->pTable = Sock_FindTable(VOS_GetCurrentTaskID());
      for (int16_t i = 0; so->pTable != nullptr && i < so->pTable->sSize; ++i) {
        if (&so->pTable->pEntries[i] == fp) so->ulFd = static_cast<uint32_t>(i + 1);
      }
      return 0;
    }
    default:
      break;
  }
  // The request word holds the group letter in bits 8 to 15 and the argument size in bits 16 to
  // 28. For example, 0x80046601 gives group 'f' and size 4.
  const uint32_t group = (request >> 8) & 0xFF;
  if (group == 'i' || group == 'r') return 0;
  if (so == nullptr) return WYX_EINVAL;
  if (group == 'm') {
    const uint32_t size = (request >> 16) & 0x1FFF;
    if (size > 18) return WYX_EIOCSIZE;
    // Only these two sizes go on to the protocol; the others up to 18 are accepted with 0 and do
    // nothing.
    if (size == 10 || size == 11) {
      const int32_t e = so->pProto->pfUsrReq(so, PRU_CONTROL, nullptr, nullptr, nullptr);
      return e > 0 ? -e : e;
    }
    return 0;
  }
  const int32_t e = so->pProto->pfUsrReq(so, PRU_CONTROL, nullptr, nullptr, nullptr);
  return e > 0 ? -e : e;
}

// 1 ready, 0 not ready (the task is recorded on that side).
int32_t SOO_Select(SOCK_FILE_S* fp, int32_t which, uint32_t task) {
  SOCKET_S* so = fp->pSocket;
  SOCKBUF_S* sb = which == 1 ? &so->stSnd : &so->stRcv;
  bool ready = false;
  // Ready means that a read would not block, so the end of the stream, a waiting connection and a
  // pending error count as well as data.
  if (which == 0) {
    ready = so->stRcv.ulCc >= so->stRcv.ulLoWat || (so->ulState & SS_CANTRCVMORE) != 0 || so->sQLen != 0 ||
            so->sError != 0;
  } else if (which == 1) {
    // Free space alone is not enough where the protocol needs a connection. A closed send side or
    // an error also counts, as a write would return at once.
    ready = (SB_Space(&so->stSnd) >= so->stSnd.ulLoWat &&
             ((so->ulState & SS_ISCONNECTED) != 0 || (so->pProto->usFlags & PR_CONNREQUIRED) == 0)) ||
            (so->ulState & SS_CANTSENDMORE) != 0 || so->sError != 0;
  } else {
    ready = so->ulOobMark != 0 || (so->ulState & SS_RCVATMARK) != 0;
    sb = &so->stRcv;
  }
  if (ready) return 1;
  // The first task keeps the record and a later one only marks a collision; SelWakeUp then wakes
  // every task in wyx_select, which covers those not recorded.
  if (sb->ulSelTask != 0 && sb->ulSelTask != task) {
    sb->ucSelColl = 1;
  } else {
    sb->ulSelTask = task;
  }
  sb->usFlags |= SB_SEL;
  return 0;
}

// Scans the chosen descriptors, sleeps until something may have changed and scans again. The
// result is 1 when anything is ready, not the number of ready descriptors, 0 on time-out, or an
// error.
int32_t wyx_select(int32_t count, uint32_t* readSet, uint32_t* writeSet, uint32_t* exceptSet,
                   const WYX_TIMEVAL_S* timeout) {
  orv::stack::SplGuard lock;
  if (count < 1 || count > static_cast<int32_t>(WYX_MAX_FDS)) return WYX_EINVAL;
  const uint32_t task = VOS_GetCurrentTaskID();
  SOCK_TCB_S* t = Sock_FindTable(task);
  if (t == nullptr) return WYX_ENOTABLE;
  if (count > t->sSize) count = t->sSize;
  // Bit 0 is unused as descriptors start at 1, so a count of 31 fits one word while 32 needs a
  // second.
  const uint32_t words = static_cast<uint32_t>(count) / 32 + 1;
  uint32_t* sets[3] = {readSet, writeSet, exceptSet};
  uint32_t in[3][WYX_FD_SETWORDS] = {};
  uint32_t out[3][WYX_FD_SETWORDS] = {};
  for (int s = 0; s < 3; ++s) {
    if (sets[s] != nullptr) std::memcpy(in[s], sets[s], words * 4);
  }
  bool poll = false;
  uint64_t limitMs = 0;
  if (timeout != nullptr) {
    if (timeout->lSec < 0 || timeout->lMsec < 0 || timeout->lMsec > 999) return WYX_EINVAL;
    // The fraction is in milliseconds: 2 seconds and 500 make 2500. A limit of 0 means one scan
    // without sleeping, while a null timeout means no limit.
    limitMs = static_cast<uint64_t>(timeout->lSec) * 1000u + static_cast<uint64_t>(timeout->lMsec);
    poll = limitMs == 0;
  }
  const uint64_t start = NowMs();
  int32_t result = 0;
  // Declared after the lock, so it is destroyed first and the list is changed while the lock is
  // still held.
  const SelectorEntry entry(task);
  for (;;) {
    // Must be read before the scan; read later, it would hide a collision that happened during it.
    const uint32_t collisions = g_ulSelectCollisions;
    const uint64_t elapsed = NowMs() - start;
    if (timeout != nullptr && !poll && elapsed >= limitMs) break;
    int32_t ready = 0;
    // The scan goes on past the first ready descriptor so that the answer is complete, but a bad
    // descriptor ends it and the whole call.
    for (int s = 0; s < 3 && result == 0; ++s) {
      if (sets[s] == nullptr) continue;
      for (int32_t d = 1; d <= count; ++d) {
        if (!WYX_FD_ISSET(static_cast<uint32_t>(d), in[s])) continue;
        SOCK_FILE_S* e = &t->pEntries[d - 1];
        if ((e->ucInUse & 1) == 0 || e->pSocket == nullptr) {
          result = WYX_EBADF;
          break;
        }
        // A socket that is not ready records this task during the call, so the wake-up is arranged
        // before the sleep below.
        if (e->pOps->pfSelect(e, s, task) == 1) {
          WYX_FD_SET(static_cast<uint32_t>(d), out[s]);
          ready = 1;
        }
      }
    }
    if (ready != 0 || result != 0 || poll) {
      if (result == 0) result = ready;
      break;
    }
    if (collisions != g_ulSelectCollisions) continue;
    // Wake-ups are remembered in the event word, so none is lost between
    // the scan and the sleep; a stale one only costs another scan.
    const uint64_t wait = timeout == nullptr ? 0 : std::max<uint64_t>(1, limitMs - elapsed);
    // A limited sleep asks for at least 1 ms because 0 is the value used for no limit. With a
    // limit of 2500 and 700 elapsed it asks for 1800. A time-out ends the call only if the clock
    // agrees; otherwise another scan follows.
    if (TSleep(SO_EV_SELECT, static_cast<uint32_t>(wait)) == WYX_EWAITTIMEOUT && timeout != nullptr &&
        NowMs() - start >= limitMs)
      break;
  }
  // The caller's select records leave the sockets it looked at: a task runs
  // one select at a time, so no other socket holds one. (Walking the whole
  // table instead made each call cost its size, and the virtual sockets'
  // task makes one call per waiting select.)
  for (int32_t d = 1; d <= count; ++d) {
    if (!WYX_FD_ISSET(static_cast<uint32_t>(d), in[0]) && !WYX_FD_ISSET(static_cast<uint32_t>(d), in[1]) &&
        !WYX_FD_ISSET(static_cast<uint32_t>(d), in[2])) {
      continue;
    }
    SOCKET_S* so = t->pEntries[d - 1].pSocket;
    if ((t->pEntries[d - 1].ucInUse & 1) == 0 || so == nullptr) continue;
    for (SOCKBUF_S* sb : {&so->stRcv, &so->stSnd}) {
      // Only this task's own record is cleared; if another task is recorded there, its record and
      // SB_SEL must stay or it would miss its wake-up.
      if (sb->ulSelTask == task) {
        sb->ulSelTask = 0;
        sb->usFlags &= static_cast<uint16_t>(~SB_SEL);
      }
    }
  }
  // On an error the caller's sets keep their contents. On a time-out they are overwritten with
  // empty ones, so the caller must fill them again before the next call.
  if (result >= 0) {
    for (int s = 0; s < 3; ++s) {
      if (sets[s] != nullptr) std::memcpy(sets[s], out[s], words * 4);
    }
  }
  return result;
}
