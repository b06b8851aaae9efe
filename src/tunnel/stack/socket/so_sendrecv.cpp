// The generic send and receive engines between a caller's buffer and the
// protocols.
#include <algorithm>

#include "tunnel/stack/stack_priv.h"

namespace {
int32_t Negated(int32_t err) { return err > 0 ? -err : err; }
constexpr uint32_t kAtomicHeadRoom = 80;
}  // namespace

int32_t SO_Send(SOCKET_S* so, WYX_SOCKADDR_IN_S* to, const uint8_t* data, int32_t length, const uint8_t* control,
                uint32_t controlLen, int32_t flags) {
  if (length < 0) return WYX_EINVAL;
  orv::stack::SplGuard lock;
  const bool atomic = (so->pProto->usFlags & PR_ATOMIC) != 0;
  const uint32_t savedOptions = so->ulOptions;
  if ((flags & WYX_MSG_DONTROUTE) != 0 && (so->pProto->usFlags & PR_CONNREQUIRED) == 0)
    so->ulOptions |= WYX_SO_DONTROUTE;
  int32_t sent = 0;
  int32_t err = 0;
  uint32_t remaining = static_cast<uint32_t>(length);
  do {
    uint32_t space = 0;
    for (;;) {
      if ((so->ulState & SS_CANTSENDMORE) != 0) {
        err = WYX_EPIPE;
        break;
      }
      if (so->sError != 0) {
        err = so->sError;
        break;
      }
      if ((so->ulState & SS_ISCONNECTED) == 0) {
        if ((so->pProto->usFlags & PR_CONNREQUIRED) != 0) {
          if (!(remaining == 0 && controlLen != 0)) {
            err = WYX_ENOTCONN;
            break;
          }
        } else if (to == nullptr) {
          err = WYX_EDESTADDRREQ;
          break;
        }
      }
      if (so->stSnd.ulHiWat == 0) {
        err = WYX_ENOSNDBUF;
        break;
      }
      space = SB_Space(&so->stSnd) + ((flags & WYX_MSG_OOB) != 0 ? 1024 : 0);
      if (atomic && (remaining > so->stSnd.ulHiWat || controlLen > so->stSnd.ulHiWat)) {
        err = WYX_EMSGSIZE;
        break;
      }
      if ((so->ulOptions & WYX_SO_ALLORNONE) != 0 && (so->ulState & (SS_NBIO | SS_ASYNC)) != 0 &&
          remaining > space) {
        if ((so->ulState & SS_ASYNC) != 0) so->ulState |= SS_OWEWRITE;
        err = WYX_EMSGSIZE;
        break;
      }
      if (space >= remaining + controlLen || (!atomic && space >= so->stSnd.ulLoWat)) break;
      if ((so->ulState & SS_NBIO) != 0) {
        err = WYX_EWOULDBLOCK;
        break;
      }
      if ((so->ulState & SS_ASYNC) != 0) {
        so->ulState |= SS_OWEWRITE;
        err = WYX_EWOULDBLOCK;
        break;
      }
      err = SB_Wait(so, 1);
      if (err != 0) break;
    }
    if (err != 0) break;
    const uint32_t n = std::min(remaining, space);
    MBUF_S* m = MBUF_CreateForControlPacket(atomic ? kAtomicHeadRoom : 0, 0, MT_STACK);
    if (m == nullptr) {
      err = WYX_ENOBUFS;
      break;
    }
    if (n != 0 && MBUF_CopyDataFromBufferToMBuf(m, 0, n, data + sent) != 0) {
      MBUF_Destroy(m);
      err = WYX_ENOBUFS;
      break;
    }
    *PktInfo(m) = PKTINFO_S{};
    if ((so->ulOptions & WYX_SO_TAG) != 0) {
      if (n == 0) {
        MBUF_Destroy(m);
        err = WYX_EINVAL;
        break;
      }
      std::memcpy(PktInfo(m)->aucTag, so->aucTag, sizeof(so->aucTag));
      PktInfo(m)->ucTagPresent = 1;
    }
    MBUF_S* ctl = nullptr;
    if (control != nullptr && controlLen != 0) {
      ctl = MBUF_CreateByCopyBuffer(0, controlLen, control, MT_STACK);
      controlLen = 0;
    }
    err = Negated(so->pProto->pfUsrReq(so, (flags & WYX_MSG_OOB) != 0 ? PRU_SENDOOB : PRU_SEND, m, to, ctl));
    if (err != 0) break;
    sent += static_cast<int32_t>(n);
    remaining -= n;
  } while (remaining != 0);
  so->ulOptions = (so->ulOptions & ~static_cast<uint32_t>(WYX_SO_DONTROUTE)) | (savedOptions & WYX_SO_DONTROUTE);
  if (err != 0 && !(sent != 0 && (err == WYX_EWOULDBLOCK || err == WYX_EINPROGRESS || err == WYX_EINTR)))
    return err;
  return sent;
}

int32_t SO_Receive(SOCKET_S* so, WYX_SOCKADDR_IN_S* from, uint32_t* fromLen, uint8_t* data, int32_t length,
                   uint8_t* control, uint32_t* controlLen, int32_t* flagsp) {
  if (length < 0) return WYX_EINVAL;
  orv::stack::SplGuard lock;
  const int32_t flags = flagsp != nullptr ? *flagsp : 0;
  if (flagsp != nullptr) *flagsp = 0;
  const bool peek = (flags & WYX_MSG_PEEK) != 0;
  if ((flags & WYX_MSG_OOB) != 0) {
    MBUF_S* m = MBUF_CreateForControlPacket(0, 0, MT_STACK);
    if (m == nullptr) return WYX_ENOBUFS;
    const int32_t err = Negated(so->pProto->pfUsrReq(so, PRU_RCVOOB, m, nullptr, nullptr));
    if (err != 0) {
      MBUF_Destroy(m);
      return err;
    }
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(length), m->ulTotalDataLength);
    MBUF_CopyDataFromMBufToBuffer(m, 0, n, data);
    MBUF_Destroy(m);
    return static_cast<int32_t>(n);
  }
  SOCKBUF_S* sb = &so->stRcv;
  for (;;) {
    if (sb->ulCc != 0) break;
    if (so->sError != 0) {
      const int32_t err = so->sError;
      if (!peek) so->sError = 0;
      return err;
    }
    if ((so->ulState & SS_CANTRCVMORE) != 0) return 0;
    if ((so->pProto->usFlags & PR_CONNREQUIRED) != 0 && (so->ulState & (SS_ISCONNECTED | SS_ISCONNECTING)) == 0)
      return WYX_ENOTCONN;
    if (length == 0) return 0;
    if ((so->ulState & SS_NBIO) != 0 || (flags & WYX_MSG_DONTWAIT) != 0) return WYX_EWOULDBLOCK;
    if ((so->ulState & SS_ASYNC) != 0) return WYX_EINPROGRESS;
    const int32_t err = SB_Wait(so, 2);
    if (err != 0) return err;
  }
  MBUF_S* rec = sb->pMb;
  const PKTINFO_S* pi = PktInfo(rec);
  uint32_t offset = 0;
  if (pi->ulRecAddrLen != 0) {
    if (from != nullptr && fromLen != nullptr) {
      const uint32_t n = std::min(*fromLen, pi->ulRecAddrLen);
      MBUF_CopyDataFromMBufToBuffer(rec, 0, n, reinterpret_cast<uint8_t*>(from));
      *fromLen = n;
    }
    offset += pi->ulRecAddrLen;
  } else if (fromLen != nullptr) {
    *fromLen = 0;
  }
  if (pi->ulRecCtlLen != 0) {
    if (control != nullptr && controlLen != nullptr) {
      const uint32_t n = std::min(*controlLen, pi->ulRecCtlLen);
      MBUF_CopyDataFromMBufToBuffer(rec, offset, n, control);
      if (n < pi->ulRecCtlLen && flagsp != nullptr) *flagsp |= WYX_MSG_CTRUNC;
      *controlLen = n;
    }
    offset += pi->ulRecCtlLen;
  } else if (controlLen != nullptr) {
    *controlLen = 0;
  }
  const uint32_t avail = rec->ulTotalDataLength - offset;
  const uint32_t n = std::min<uint32_t>(avail, static_cast<uint32_t>(length));
  if (n != 0) MBUF_CopyDataFromMBufToBuffer(rec, offset, n, data);
  const bool atomic = (so->pProto->usFlags & PR_ATOMIC) != 0;
  if (!peek) {
    if (atomic || pi->ulRecAddrLen != 0) {
      if (n < avail && flagsp != nullptr) *flagsp |= WYX_MSG_TRUNC;
      SB_DropRecord(sb);
    } else {
      SB_Drop(sb, n);
    }
    if ((so->pProto->usFlags & PR_WANTRCVD) != 0 && so->pPcb != nullptr)
      so->pProto->pfUsrReq(so, PRU_RCVD, nullptr, reinterpret_cast<WYX_SOCKADDR_IN_S*>(0), nullptr);
  }
  return static_cast<int32_t>(n);
}
