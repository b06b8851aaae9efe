// The generic send and receive engines between a caller's buffer and the
// protocols.
#include <algorithm>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Negated;

namespace {
// Moves data between callers and protocols. SO_Send waits for buffer space, packs a piece into an
// MBUF and hands it to the protocol, until everything is sent. SO_Receive waits for data in stRcv,
// then either drains it as a stream through ReceiveStream or takes one record with its address and
// control data. Both may sleep in SB_Wait, during which the socket can change, so their checks sit
// in loops and run again after each wait. The constant is the head room requested for packets of
// atomic protocols.
constexpr uint32_t kAtomicHeadRoom = 80;
}  // namespace

// Returns the number of bytes accepted or an error. A length of 0 still makes one pass, so an
// empty datagram is sent.
int32_t SO_Send(SOCKET_S* so, WYX_SOCKADDR_IN_S* to, const uint8_t* data, int32_t length, const uint8_t* control,
                uint32_t controlLen, int32_t flags) {
  if (length < 0) return WYX_EINVAL;
  orv::stack::SplGuard lock;
  const bool atomic = (so->pProto->usFlags & PR_ATOMIC) != 0;
  const uint32_t savedOptions = so->ulOptions;
  // Applies to this call only. From here to the restore after the loop every exit is a break, so
  // the flag cannot stay behind.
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
          // A send of control data alone may go to the protocol before the connection exists.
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
      // Out-of-band data may exceed the buffer limit by 1024 bytes, so a full buffer does not hold
      // it up.
      space = SB_Space(&so->stSnd) + ((flags & WYX_MSG_OOB) != 0 ? 1024 : 0);
      // An atomic message larger than the whole buffer could never fit, so waiting would not end.
      if (atomic && (remaining > so->stSnd.ulHiWat || controlLen > so->stSnd.ulHiWat)) {
        err = WYX_EMSGSIZE;
        break;
      }
      if ((so->ulOptions & WYX_SO_ALLORNONE) != 0 && (so->ulState & (SS_NBIO | SS_ASYNC)) != 0 &&
          remaining > space) {
        // Records that the caller is owed a notice when there is room to write again.
        if ((so->ulState & SS_ASYNC) != 0) so->ulState |= SS_OWEWRITE;
        err = WYX_EMSGSIZE;
        break;
      }
      // Goes on when everything fits, or when a stream has at least its low-water mark free. With
      // 5000 bytes left, 2000 free and a mark of 512, a stream sends 2000 now while an atomic
      // protocol waits.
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
    // For an atomic protocol this is always the whole message, because the wait above ends without
    // error only when all of it fits.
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
    // The tag travels in the packet's info block, and a packet without data is refused when a tag
    // is set.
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
      // Control data goes with the first piece only; later rounds must not count it against the
      // space.
      controlLen = 0;
    }
    // The packet is not touched after this call, even on error; it belongs to the protocol from
    // here on.
    err = Negated(so->pProto->pfUsrReq(so, (flags & WYX_MSG_OOB) != 0 ? PRU_SENDOOB : PRU_SEND, m, to, ctl));
    if (err != 0) break;
    sent += static_cast<int32_t>(n);
    remaining -= n;
  } while (remaining != 0);
  // Restores this one bit, since other options may have been changed while the task slept.
  so->ulOptions = (so->ulOptions & ~static_cast<uint32_t>(WYX_SO_DONTROUTE)) | (savedOptions & WYX_SO_DONTROUTE);
  // Once some bytes are out, a would-block, in-progress or interrupted result is reported as the
  // partial count. Other errors win over the count.
  if (err != 0 && !(sent != 0 && (err == WYX_EWOULDBLOCK || err == WYX_EINPROGRESS || err == WYX_EINTR)))
    return err;
  return sent;
}

namespace {

// Copies `len` bytes from `off` of a buffer's records.
void CopyOut(const SOCKBUF_S* sb, uint32_t off, uint32_t len, uint8_t* dst) {
  // Records lying wholly before the offset are skipped: with records of 100 and 50 bytes, offset
  // 120 starts at byte 20 of the second.
  for (MBUF_S* rec = sb->pMb; rec != nullptr && len != 0; rec = rec->pstNextMBuf) {
    if (off >= rec->ulTotalDataLength) {
      off -= rec->ulTotalDataLength;
      continue;
    }
    const uint32_t n = std::min(len, rec->ulTotalDataLength - off);
    MBUF_CopyDataFromMBufToBuffer(rec, off, n, dst);
    dst += n;
    len -= n;
    off = 0;
  }
}

// Whether a receive of `length` bytes must wait although data is there: a
// stream holding fewer bytes than asked and than its low-water mark, or
// fewer than a wait-all request that the buffer could hold. Data up to
// the out-of-band mark ends the wait.
bool StreamShort(const SOCKET_S* so, int32_t length, int32_t flags) {
  const SOCKBUF_S* sb = &so->stRcv;
  const uint32_t want = static_cast<uint32_t>(length);
  if ((flags & WYX_MSG_DONTWAIT) != 0 || sb->ulCc >= want) return false;
  // Reads the first record, so the buffer must not be empty; SO_Receive calls this only when ulCc
  // is nonzero.
  if ((so->pProto->usFlags & PR_ATOMIC) != 0 || sb->pMb->pstNextMBuf != nullptr) return false;
  if ((so->ulState & SS_RCVATMARK) != 0 || (so->ulOobMark != 0 && sb->ulCc >= so->ulOobMark)) return false;
  // A wait-all request larger than the buffer limit could never be held at once, so it does not
  // wait here; ReceiveStream collects it piece by piece.
  return sb->ulCc < sb->ulLoWat || ((flags & WYX_MSG_WAITALL) != 0 && want <= sb->ulHiWat);
}

// Lets a protocol that wants them (TCP) know that bytes left the buffer.
void Received(SOCKET_S* so, int32_t flags) {
  // The receive flags travel in the address argument as an integer and are not a pointer to
  // follow.
  if ((so->pProto->usFlags & PR_WANTRCVD) != 0 && so->pPcb != nullptr)
    so->pProto->pfUsrReq(so, PRU_RCVD, nullptr, reinterpret_cast<WYX_SOCKADDR_IN_S*>(static_cast<intptr_t>(flags)),
                         nullptr);
}

// Stream data: up to the request, never past the out-of-band mark; with
// wait-all, sleeps for the rest until an error, the end or the mark.
int32_t ReceiveStream(SOCKET_S* so, uint8_t* data, int32_t length, int32_t flags) {
  SOCKBUF_S* sb = &so->stRcv;
  const bool peek = (flags & WYX_MSG_PEEK) != 0;
  const uint32_t want = static_cast<uint32_t>(length);
  uint32_t moved = 0;
  uint32_t offset = 0;  // bytes already peeked
  for (;;) {
    if (!peek) so->ulState &= ~SS_RCVATMARK;
    uint32_t n = std::min(sb->ulCc - offset, want - moved);
    // The mark counts from the front of the buffer, so bytes already peeked are subtracted.
    if (so->ulOobMark != 0) n = std::min(n, so->ulOobMark - offset);
    if (n != 0) {
      CopyOut(sb, offset, n, data + moved);
      moved += n;
      // Peeking leaves the bytes in place and only moves the offset; a real read removes them.
      if (peek) offset += n; else SB_Drop(sb, n);
    }
    if (so->ulOobMark != 0) {
      if (!peek) {
        // A read that reaches the mark stops there, so the next one starts right behind it. With
        // the mark at 30 and 100 bytes asked for, 30 are returned.
        so->ulOobMark -= n;
        if (so->ulOobMark == 0) {
          so->ulState |= SS_RCVATMARK;
          break;
        }
      } else if (offset == so->ulOobMark) {
        break;
      }
    }
    if (moved == want || peek || (flags & WYX_MSG_WAITALL) == 0) break;
    if (sb->ulCc != 0) continue;
    if (so->sError != 0 || (so->ulState & SS_CANTRCVMORE) != 0) break;
    // The peer may be waiting for window: open it before sleeping.
    Received(so, flags);
    if (SB_Wait(so, 2) != 0) break;  // the bytes moved so far are the result
  }
  if (!peek) Received(so, flags);
  return static_cast<int32_t>(moved);
}

}  // namespace

// Returns the byte count, 0 at the end of the stream, or an error. The word at flagsp is read as
// the request flags, then cleared to carry the truncation flags back.
int32_t SO_Receive(SOCKET_S* so, WYX_SOCKADDR_IN_S* from, uint32_t* fromLen, uint8_t* data, int32_t length,
                   uint8_t* control, uint32_t* controlLen, int32_t* flagsp) {
  if (length < 0) return WYX_EINVAL;
  orv::stack::SplGuard lock;
  const int32_t flags = flagsp != nullptr ? *flagsp : 0;
  if (flagsp != nullptr) *flagsp = 0;
  const bool peek = (flags & WYX_MSG_PEEK) != 0;
  // Out-of-band data comes straight from the protocol into a packet made here, which this function
  // destroys on both paths.
  if ((flags & WYX_MSG_OOB) != 0) {
    MBUF_S* m = MBUF_CreateForControlPacket(0, 0, MT_STACK);
    if (m == nullptr) return WYX_ENOBUFS;
    const int32_t err = Negated(so->pProto->pfUsrReq(so, PRU_RCVOOB, m, reinterpret_cast<WYX_SOCKADDR_IN_S*>(
                                                                               static_cast<intptr_t>(flags)),
                                                     nullptr));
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
    if (sb->ulCc != 0) {
      // Buffered data comes before a pending error or a closed receive side; those are reported by
      // a later call that finds the buffer empty.
      if (!StreamShort(so, length, flags) || so->sError != 0 || (so->ulState & SS_CANTRCVMORE) != 0) break;
    } else {
      if (so->sError != 0) {
        const int32_t err = so->sError;
        // The error is reported once, but a peek leaves it for the real read.
        if (!peek) so->sError = 0;
        return err;
      }
      if ((so->ulState & SS_CANTRCVMORE) != 0) return 0;
    }
    if ((so->pProto->usFlags & PR_CONNREQUIRED) != 0 && (so->ulState & (SS_ISCONNECTED | SS_ISCONNECTING)) == 0)
      return WYX_ENOTCONN;
    // An empty request returns at once instead of sleeping for data it would not take.
    if (length == 0) return 0;
    if ((so->ulState & SS_NBIO) != 0 || (flags & WYX_MSG_DONTWAIT) != 0) return WYX_EWOULDBLOCK;
    if ((so->ulState & SS_ASYNC) != 0) return WYX_EINPROGRESS;
    const int32_t err = SB_Wait(so, 2);
    if (err != 0) return err;
  }
  MBUF_S* rec = sb->pMb;
  const PKTINFO_S* pi = PktInfo(rec);
  const bool atomic = (so->pProto->usFlags & PR_ATOMIC) != 0;
  // A stream record without an address or control prefix is plain bytes, so record boundaries do
  // not matter and the stream path takes over.
  if (!atomic && pi->ulRecAddrLen == 0 && pi->ulRecCtlLen == 0) {
    if (fromLen != nullptr) *fromLen = 0;
    if (controlLen != nullptr) *controlLen = 0;
    return ReceiveStream(so, data, length, flags);
  }
  uint32_t offset = 0;
  if (pi->ulRecAddrLen != 0) {
    if (from != nullptr && fromLen != nullptr) {
      const uint32_t n = std::min(*fromLen, pi->ulRecAddrLen);
      MBUF_CopyDataFromMBufToBuffer(rec, 0, n, reinterpret_cast<uint8_t*>(from));
      *fromLen = n;
    }
    // Skips the full stored address even if the caller's buffer took only part of it, so control
    // data and payload are found in the right place.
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
  // What follows the address and control prefix is payload: a 116-byte record with a 16-byte
  // address leaves 100.
  const uint32_t avail = rec->ulTotalDataLength - offset;
  const uint32_t n = std::min<uint32_t>(avail, static_cast<uint32_t>(length));
  if (n != 0) MBUF_CopyDataFromMBufToBuffer(rec, offset, n, data);
  if (!peek) {
    // The whole record is dropped below, so bytes that did not fit are lost and the caller is
    // told. Reading 60 of 100 discards 40. A peek keeps the record and sets no flag.
    if (n < avail && flagsp != nullptr) *flagsp |= WYX_MSG_TRUNC;
    SB_DropRecord(sb);
    Received(so, flags);
  }
  return static_cast<int32_t>(n);
}
