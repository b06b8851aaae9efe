// Socket buffers (records of address, control and data), sleeping and
// waking of callers, and asynchronous notices.
#include <atomic>

#include "base/vos/queue/vos_queue.h"
#include "tunnel/stack/stack_priv.h"

// Keeps a socket's queued data as a singly linked list of records, with pMb at the head, pLast at
// the tail and ulCc as the byte count; appends and drops must move all three together. SoWakeUp
// turns a change into wake-ups for a selecting task and for the task sleeping in SB_Wait, then
// reports it to the activity hook. Between SO_BeginActivityBatch and the outermost
// SO_EndActivityBatch, wake-ups collect per thread and go out at the end. Sockets in asynchronous
// mode get queue messages through SO_Notify, which also settles what a full queue means for the
// data.
void SB_Append(SOCKBUF_S* sb, MBUF_S* m) {
  if (m == nullptr) return;
  // Count first: once the concatenation succeeds, m belongs to the last record and is not touched
  // again.
  sb->ulCc += m->ulTotalDataLength;
  if (sb->pLast != nullptr && MBUF_Concatenate(sb->pLast, m) == 0) return;
  m->pstNextMBuf = nullptr;
  if (sb->pLast == nullptr) sb->pMb = m; else sb->pLast->pstNextMBuf = m;
  sb->pLast = m;
}

// Queues one datagram as a single record laid out as address, control, data, so a reader can split
// it by the lengths kept in its packet info. Returns 0 when queued and 1 when there was no room or
// no memory; lack of room is found before anything is allocated or data is touched.
uint32_t SB_AppendAddr(SOCKET_S* so, const WYX_SOCKADDR_IN_S* from, MBUF_S* data, const uint8_t* control,
                       uint32_t controlLen) {
  SOCKBUF_S* sb = &so->stRcv;
  const uint32_t need = WYX_SOCKADDR_LEN + controlLen + data->ulTotalDataLength;
  if (need > SB_Space(sb)) return 1;
  const uint32_t dataLen = data->ulTotalDataLength;
  MBUF_S* rec = MBUF_CreateForControlPacket(0, 0, MT_STACK);
  if (rec == nullptr) return 1;
  uint8_t head[WYX_SOCKADDR_LEN + 64];
  std::memcpy(head, from, WYX_SOCKADDR_LEN);
  if (controlLen > 64) controlLen = 64;
  if (controlLen != 0) std::memcpy(head + WYX_SOCKADDR_LEN, control, controlLen);
  if (MBUF_CopyDataFromBufferToMBuf(rec, 0, WYX_SOCKADDR_LEN + controlLen, head) != 0 ||
      (dataLen != 0 && MBUF_Concatenate(rec, data) != 0)) {
    MBUF_Destroy(rec);
    return 1;
  }
  // An empty datagram still becomes a record holding its address; its data buffer was not joined
  // to that record, so it is released here.
  if (dataLen == 0) MBUF_Destroy(data);
  *PktInfo(rec) = PKTINFO_S{};
  PktInfo(rec)->ulRecAddrLen = WYX_SOCKADDR_LEN;
  PktInfo(rec)->ulRecCtlLen = controlLen;
  rec->pstNextMBuf = nullptr;
  if (sb->pLast == nullptr) sb->pMb = rec; else sb->pLast->pstNextMBuf = rec;
  sb->pLast = rec;
  sb->ulCc += rec->ulTotalDataLength;
  // The record is already linked and counted here, because SO_Notify may have to take it off the
  // tail again when the notice queue is full.
  if ((so->ulState & SS_ASYNC) != 0 && SO_Notify(so, WYX_NOTICE_READ, 0) == WYX_ENOTICEFULL &&
      so->sType == WYX_SOCK_DGRAM)
    return 2;  // the notice's failure dropped the record again
  return 0;
}

void SB_DropRecord(SOCKBUF_S* sb) {
  MBUF_S* rec = sb->pMb;
  if (rec == nullptr) return;
  // Unlink before destroying, and clear pLast with the last record, or the next append would write
  // through a freed tail.
  sb->pMb = rec->pstNextMBuf;
  if (sb->pMb == nullptr) sb->pLast = nullptr;
  // The subtraction is capped at the current count, so ulCc stops at 0 and cannot wrap to a huge
  // value.
  sb->ulCc -= std::min(sb->ulCc, rec->ulTotalDataLength);
  MBUF_Destroy(rec);
}

void SB_DropLastRecord(SOCKBUF_S* sb) {
  if (sb->pMb == nullptr) return;
  // A sole record has no predecessor to become the new tail, so the head version does the work and
  // clears both pointers.
  if (sb->pMb == sb->pLast) {
    SB_DropRecord(sb);
    return;
  }
  // The list links forward only, so the predecessor of the tail is found by walking from the head;
  // the cost grows with the number of records.
  MBUF_S* p = sb->pMb;
  while (p->pstNextMBuf != sb->pLast) p = p->pstNextMBuf;
  sb->ulCc -= std::min(sb->ulCc, sb->pLast->ulTotalDataLength);
  MBUF_Destroy(sb->pLast);
  p->pstNextMBuf = nullptr;
  sb->pLast = p;
}

// Removes bytes from the front across record borders. With records of 100 and 50 bytes, dropping
// 120 frees the first whole and cuts 20 from the second, leaving 30. Asking for more than is
// queued just empties the buffer.
void SB_Drop(SOCKBUF_S* sb, uint32_t bytes) {
  while (bytes != 0 && sb->pMb != nullptr) {
    MBUF_S* rec = sb->pMb;
    if (rec->ulTotalDataLength <= bytes) {
      bytes -= rec->ulTotalDataLength;
      SB_DropRecord(sb);
    } else {
      MBUF_CutAndFreeHead(rec, bytes);
      sb->ulCc -= bytes;
      bytes = 0;
    }
  }
}

void SB_Flush(SOCKBUF_S* sb) {
  while (sb->pMb != nullptr) SB_DropRecord(sb);
  sb->ulCc = 0;
}

// Sets only the limit and allocates nothing. Success is 1 and refusal 0, the reverse of the error
// codes used by SO_Reserve.
uint32_t SB_Reserve(SOCKBUF_S* sb, uint32_t size) {
  if (size > WYX_SB_MAX) return 0;
  sb->ulHiWat = size;
  return 1;
}

int32_t SO_Reserve(SOCKET_S* so, uint32_t sndSize, uint32_t rcvSize) {
  const uint32_t oldSnd = so->stSnd.ulHiWat;
  if (SB_Reserve(&so->stSnd, sndSize) == 0) return WYX_ENOBUFS;
  if (SB_Reserve(&so->stRcv, rcvSize) == 0) {
    // Both sides change or neither does: a refused receive size restores the send limit set just
    // before.
    so->stSnd.ulHiWat = oldSnd;
    return WYX_ENOBUFS;
  }
  if (so->stRcv.ulLoWat == 0) so->stRcv.ulLoWat = 1;
  if (so->stSnd.ulLoWat == 0) so->stSnd.ulLoWat = 512;
  // A low mark above the whole buffer could not be reached by free space, and SOO_Select would not
  // report the socket writable. With a send size of 256 the default mark of 512 comes down to 256.
  if (so->stSnd.ulLoWat > so->stSnd.ulHiWat) so->stSnd.ulLoWat = so->stSnd.ulHiWat;
  so->stSnd.sTimeo = so->stRcv.sTimeo = 300;
  return 0;
}

namespace {
// Wake-ups of tasks during an activity batch, written at its end: written
// at once, under the lock the batch holds, they woke the task into a wait
// for that lock until the batch let it go.
struct Deferred {
  uint32_t task;
  uint32_t events;
};
constexpr int kDeferredMax = 16;
thread_local Deferred t_deferred[kDeferredMax];
thread_local int t_deferredCount = 0;
thread_local int t_activityBatch = 0;

// Returns true when the wake-up has been stored for the end of the batch. False, outside a batch
// or with a full table, tells WakeUp to write the event itself. Events for a task already listed
// are merged, so each task takes one slot.
bool Defer(uint32_t task, uint32_t events) {
  if (t_activityBatch == 0) return false;
  for (int i = 0; i < t_deferredCount; ++i) {
    if (t_deferred[i].task == task) {
      t_deferred[i].events |= events;
      return true;
    }
  }
  if (t_deferredCount == kDeferredMax) return false;  // a crowd: wake this one now
  t_deferred[t_deferredCount++] = {task, events};
  return true;
}

void WriteDeferred() {
  for (int i = 0; i < t_deferredCount; ++i) VOS_EventWrite(t_deferred[i].task, t_deferred[i].events);
  t_deferredCount = 0;
}
}  // namespace

int32_t WakeUp(uint32_t task, uint32_t events) {
  if (Defer(task, events)) return 0;
  return VOS_EventWrite(task, events) == 0 ? 0 : WYX_EWAKEUP;
}

// Succeeds only if one of the requested events really arrived; a failed read and a read without
// them both come back as a time-out.
int32_t TSleep(uint32_t events, uint32_t timeoutMs) {
  uint32_t got = 0;
  const uint32_t rc = VOS_EventRead(events, VOS_EV_ANY | VOS_EV_WAIT, timeoutMs, &got);
  return rc == 0 && (got & events) != 0 ? 0 : WYX_EWAITTIMEOUT;
}

void SelWakeUp(SOCKBUF_S* sb) {
  // Only one selector is recorded per side; when others collided there,
  // every task in wyx_select is woken to scan again.
  if (sb->ulSelTask != 0) WakeUp(sb->ulSelTask, SO_EV_SELECT);
  if (sb->ucSelColl != 0) Sel_CollisionWakeUp();
  // The record is used up by one wake-up; a selector that still finds nothing ready records itself
  // again on its next scan through SOO_Select.
  sb->ulSelTask = 0;
  sb->ucSelColl = 0;
  sb->usFlags &= static_cast<uint16_t>(~SB_SEL);
}

namespace {
std::atomic<SO_ACTIVITY_FUNC> g_pfActivity{nullptr};
thread_local bool t_activityNoted = false;

void NoteActivity() {
  SO_ACTIVITY_FUNC hook = g_pfActivity.load(std::memory_order_relaxed);
  if (hook == nullptr) return;
  if (t_activityBatch > 0) {
    t_activityNoted = true;
  } else {
    hook(0);
  }
}
}  // namespace

void SO_BeginActivityBatch(void) { ++t_activityBatch; }

void SO_EndActivityBatch(void) {
  // Batches nest, and only the outermost end goes on. Deferred wake-ups are written before the
  // hook runs, and the hook gets 1 here against 0 for activity outside a batch.
  if (--t_activityBatch > 0) return;
  WriteDeferred();
  if (!t_activityNoted) return;
  t_activityNoted = false;
  if (SO_ACTIVITY_FUNC hook = g_pfActivity.load(std::memory_order_relaxed); hook != nullptr) hook(1);
}

void SO_SetActivityHook(SO_ACTIVITY_FUNC hook) { g_pfActivity.store(hook); }

void SoWakeUp(SOCKET_S* so, int32_t which) {
  SOCKBUF_S* sb = which == 1 ? &so->stSnd : &so->stRcv;
  // Set before the wake-ups below, so a task they wake finds the flag already true. Release order
  // makes the earlier writes visible to a reader that loads it with acquire.
  if (which != 1 && so->pRcvFlag != nullptr) so->pRcvFlag->store(true, std::memory_order_release);
  if ((sb->usFlags & SB_SEL) != 0 || sb->ucSelColl != 0) SelWakeUp(sb);
  if ((sb->usFlags & SB_WAIT) != 0) {
    // Clearing SB_WAIT lets one sleep draw one wake-up. SB_WAITING stays set until the sleeper has
    // run again, so SB_Wait keeps refusing a second waiter meanwhile.
    sb->usFlags &= static_cast<uint16_t>(~SB_WAIT);
    WakeUp(sb->ulWaitTask, SO_EV_BUFFER);
  }
  NoteActivity();
}

// Each side has room for one sleeping task, since ulWaitTask holds a single id; a second caller
// gets WYX_EWAITBUSY. The side's time-out is in seconds, so the 300 set by SO_Reserve becomes
// 300000 ms.
int32_t SB_Wait(SOCKET_S* so, int32_t which) {
  SOCKBUF_S* sb = which == 1 ? &so->stSnd : &so->stRcv;
  if ((sb->usFlags & SB_WAITING) != 0) return WYX_EWAITBUSY;
  sb->usFlags |= SB_WAIT | SB_WAITING;
  sb->ulWaitTask = VOS_GetCurrentTaskID();
  const int32_t rc = TSleep(SO_EV_BUFFER, static_cast<uint32_t>(sb->sTimeo) * 1000u);
  sb->usFlags &= static_cast<uint16_t>(~(SB_WAIT | SB_WAITING));
  sb->ulWaitTask = 0;
  return rc;
}

int32_t SO_QueueNotice(SOCKET_S* so, uint32_t fd, uint16_t type, int32_t value) {
  if (so->ulNoticeQueue == 0) return WYX_ENOQUEUE;
  uintptr_t msg[4];
  msg[0] = WYX_NOTICE_MAGIC;
  msg[1] = so->ulNoticeWord1;
  // Going through uint32_t keeps a negative value from filling the upper half of a 64-bit word: -1
  // is sent as 0xFFFFFFFF.
  msg[2] = static_cast<uint32_t>(value);
  // Descriptor in the low 16 bits, type above it: descriptor 5 with type 2 gives 0x20005.
  msg[3] = static_cast<uintptr_t>(fd & 0xFFFF) | static_cast<uintptr_t>(type) << 16;
  if (VOS_Que_Write(so->ulNoticeQueue, msg, VOS_QUE_NOWAIT_FLAG, 0) != 0) return WYX_ENOTICEFULL;
  if (so->ulNoticeTask != 0) WakeUp(so->ulNoticeTask, SO_EV_NOTICE);
  return 0;
}

int32_t SO_Notify(SOCKET_S* so, uint16_t type, int32_t value) {
  if (so->pTable == nullptr || so->ulFd == 0) return WYX_EINVAL;
  const int32_t rc = SO_QueueNotice(so, so->ulFd, type, value);
  if (rc == WYX_ENOTICEFULL) {
    // A full queue must not lose the end of a stream, so the close notice is marked as owed. For a
    // datagram the newest record is dropped instead, as no notice would announce it.
    if (type == WYX_NOTICE_CLOSE && so->sType == WYX_SOCK_STREAM) so->ulState |= SS_OWECLOSE;
    if (type == WYX_NOTICE_READ && so->sType == WYX_SOCK_DGRAM) SB_DropLastRecord(&so->stRcv);
  }
  return rc;
}

void SO_CallbackDatagram(SOCKET_S* so, MBUF_S* m, const WYX_SOCKADDR_IN_S* from, uint32_t dst) {
  WYX_CALLBACK_INFO_S info{};
  info.ulFd = so->ulFd;
  info.stSender = *from;
  info.ulDestination = dst;
  info.ulWord2 = so->ulNoticeWord2;
  // Without a registered buffer the packet itself goes to the callback. With one, the data is
  // copied, the packet freed and the callback gets a null packet; 1500 bytes into a buffer of 1000
  // give a length of 1000 and the cut-off flag 16.
  if (so->pucCbBuf == nullptr) {
    info.ulLength = m->ulTotalDataLength;
    so->pfCallback(m, &info);  // the callback takes the packet over
    return;
  }
  const uint32_t n = std::min(m->ulTotalDataLength, so->ulCbBufLen);
  MBUF_CopyDataFromMBufToBuffer(m, 0, n, so->pucCbBuf);
  info.ulLength = n;
  info.ulFlags = n < m->ulTotalDataLength ? 16 : 0;
  MBUF_Destroy(m);
  so->pfCallback(nullptr, &info);
}
