// Socket-level options (level 0xFFFF); other levels go to the protocol.
#include "tunnel/stack/stack_priv.h"

namespace {

// Sets and reads socket options, passed as raw host-order words in a byte vector. On/off options
// use their own number as a bit in ulOptions, which is what this table lists; the others keep
// their values in socket fields. SO_SetOpt checks the length before it reads a value, and both
// entry points hold an SplGuard. Requests for other levels go to the protocol through ToProtocol,
// with operation 1 for set and 0 for get.
constexpr uint32_t kFlagOptions[] = {0x1, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100, 0x200};

// Copies bytes because the vector's data need not be aligned at that offset. The caller must have
// checked that at + 4 bytes exist.
uint32_t U32(const std::vector<uint8_t>* v, size_t at = 0) {
  uint32_t x = 0;
  std::memcpy(&x, v->data() + at, 4);
  return x;
}
// Replaces the old contents, so the vector's size tells the caller how long the answer is.
void Put(std::vector<uint8_t>* v, std::initializer_list<uint32_t> words) {
  v->clear();
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    v->insert(v->end(), p, p + 4);
  }
}
bool IsFlag(int32_t name) {
  for (uint32_t f : kFlagOptions) {
    if (static_cast<uint32_t>(name) == f) return true;
  }
  return false;
}
int32_t ToProtocol(SOCKET_S* so, int32_t op, int32_t level, int32_t name, std::vector<uint8_t>* v) {
  if (so->pProto->pfCtlOutput == nullptr) return WYX_ENOPROTOOPT;
  const int32_t err = so->pProto->pfCtlOutput(op, so, level, name, v);
  // A positive protocol error is negated, so 42 becomes -42, while zero and negative results pass
  // unchanged.
  return err > 0 ? -err : err;
}

}  // namespace

int32_t SO_SetOpt(SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* v) {
  orv::stack::SplGuard lock;
  if (level != WYX_SOL_SOCKET) return ToProtocol(so, 1, level, name, v);
  const size_t size = v != nullptr ? v->size() : 0;
  // The size must match exactly and the vector must exist; this is what makes the U32 reads below
  // valid.
  const auto need = [&](size_t n) { return v != nullptr && size == n; };
  if (IsFlag(name) || name == WYX_SO_UDPCHECKSUM || name == WYX_SO_ALLORNONE) {
    if (!need(4)) return WYX_EINVAL;
    if (U32(v) != 0) so->ulOptions |= static_cast<uint32_t>(name);
    else so->ulOptions &= ~static_cast<uint32_t>(name);
    return 0;
  }
  switch (name) {
    case WYX_SO_LINGER:
      if (!need(8)) return WYX_EINVAL;
      // The first word switches lingering, the second is the time in seconds that SO_Close uses.
      // Switching it off keeps the old time.
      if (U32(v) != 0) {
        so->ulOptions |= WYX_SO_LINGER;
        so->sLinger = static_cast<int16_t>(U32(v, 4));
      } else {
        so->ulOptions &= ~static_cast<uint32_t>(WYX_SO_LINGER);
      }
      return 0;
    case WYX_SO_SENDBYIF:
    case WYX_SO_ROUTEBYIF:
      // An empty value switches the option off and leaves the stored interface and address as they
      // are.
      if (v == nullptr || size == 0) {
        so->ulOptions &= ~static_cast<uint32_t>(name);
        return 0;
      }
      if (!need(8)) return WYX_EINVAL;
      so->ulOptions |= static_cast<uint32_t>(name);
      if (name == WYX_SO_SENDBYIF) {
        so->ulSendIf = U32(v);
        so->ulSrcAddr = U32(v, 4);
      } else {
        so->ulRouteIf = U32(v);
        so->ulRouteDst = U32(v, 4);
      }
      return 0;
    case WYX_SO_TAG:
      if (v == nullptr || size == 0) {
        so->ulOptions &= ~static_cast<uint32_t>(WYX_SO_TAG);
        return 0;
      }
      // Eight tag bytes are followed by a length word of at most 8. The size test comes first so
      // that the length word is there to read.
      if (!need(12) || U32(v, 8) > 8) return WYX_EINVAL;
      so->ulOptions |= WYX_SO_TAG;
      std::memcpy(so->aucTag, v->data(), 8);
      so->ulTagLen = U32(v, 8);
      return 0;
    case WYX_SO_SRCOVERRIDE:
      if (!need(4)) return WYX_EINVAL;
      // Only zero is accepted, which clears the override; a nonzero value fails with an error that
      // depends on the socket type.
      if (U32(v) != 0) return so->sType == WYX_SOCK_DGRAM ? WYX_EINVAL : WYX_ENOPROTOOPT;
      so->ulOptions &= ~static_cast<uint32_t>(WYX_SO_SRCOVERRIDE);
      so->ulSrcOverride = 0;
      return 0;
    case WYX_SO_INSTANCE:
      // Of the 20 bytes only the first two words are used: the switch and the instance number.
      if (!need(20)) return WYX_EINVAL;
      if (U32(v) != 0) {
        so->ulOptions |= WYX_SO_INSTANCE;
        so->ulInstance = U32(v, 4);
      } else {
        so->ulOptions &= ~static_cast<uint32_t>(WYX_SO_INSTANCE);
        so->ulInstance = 0;
      }
      return 0;
    case WYX_SO_KEEPALIVEVALUES:
      if (v == nullptr || size == 0) {
        so->ulOptions &= ~static_cast<uint32_t>(WYX_SO_KEEPALIVEVALUES);
        return 0;
      }
      if (!need(8)) return WYX_EINVAL;
      // The values are taken only once keep-alive itself is on. They are packed as one 4-byte word
      // followed by two 2-byte fields.
      if ((so->ulOptions & WYX_SO_KEEPALIVE) == 0) return WYX_EUNDEF;
      so->ulOptions |= WYX_SO_KEEPALIVEVALUES;
      so->ulKaIdle = U32(v);
      std::memcpy(&so->usKaIntvl, v->data() + 4, 2);
      std::memcpy(&so->usKaCnt, v->data() + 6, 2);
      return 0;
    case WYX_SO_SNDBUF:
    case WYX_SO_RCVBUF: {
      if (!need(4)) return WYX_EINVAL;
      SOCKBUF_S* sb = name == WYX_SO_SNDBUF ? &so->stSnd : &so->stRcv;
      // SB_Reserve reports failure with 0, unlike the error-returning calls around it.
      if (SB_Reserve(sb, U32(v)) == 0) return WYX_ENOBUFS;
      return 0;
    }
    case WYX_SO_SNDLOWAT:
    case WYX_SO_RCVLOWAT: {
      if (!need(4)) return WYX_EINVAL;
      SOCKBUF_S* sb = name == WYX_SO_SNDLOWAT ? &so->stSnd : &so->stRcv;
      if (U32(v) > sb->ulHiWat) return WYX_EINVAL;
      sb->ulLoWat = U32(v);
      // Zero asks for the default: 1 for receiving, and for sending 512 or the buffer limit if
      // that is smaller, so a limit of 256 gives 256.
      if (sb->ulLoWat == 0) sb->ulLoWat = name == WYX_SO_SNDLOWAT ? std::min<uint32_t>(512, sb->ulHiWat) : 1;
      return 0;
    }
    case WYX_SO_SNDTIMEO:
    case WYX_SO_RCVTIMEO:
      // Only the low 16 bits of the first word are kept, and longer values are accepted.
      if (v == nullptr || size < 8) return WYX_EINVAL;
      (name == WYX_SO_SNDTIMEO ? so->stSnd : so->stRcv).sTimeo = static_cast<int16_t>(U32(v) & 0xFFFF);
      return 0;
    case WYX_SO_DGRAMOPT1:
    case WYX_SO_DGRAMOPT2:
      if (so->sType != WYX_SOCK_DGRAM) return WYX_ENOPROTOOPT;
      // Accepted on datagram sockets, but nothing is stored.
      return need(4) ? 0 : WYX_EINVAL;
    case WYX_SO_ERROR:
    case WYX_SO_TYPE:
      return WYX_ENOPROTOOPT;
    default:
      (void)ToProtocol(so, 1, level, name, v);
      return WYX_ENOPROTOOPT;
  }
}

int32_t SO_GetOpt(SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* v) {
  orv::stack::SplGuard lock;
  if (level != WYX_SOL_SOCKET) return ToProtocol(so, 0, level, name, v);
  if (IsFlag(name)) {
    // A set flag reads back as its own bit, so option 0x8 gives 8 and not 1. Callers should test
    // for nonzero.
    Put(v, {(so->ulOptions & static_cast<uint32_t>(name)) != 0 ? static_cast<uint32_t>(name) : 0u});
    return 0;
  }
  switch (name) {
    case WYX_SO_LINGER:
      Put(v, {(so->ulOptions & WYX_SO_LINGER) != 0 ? 1u : 0u, static_cast<uint32_t>(so->sLinger)});
      return 0;
    case WYX_SO_SNDBUF: Put(v, {so->stSnd.ulHiWat}); return 0;
    case WYX_SO_RCVBUF: Put(v, {so->stRcv.ulHiWat}); return 0;
    case WYX_SO_SNDLOWAT: Put(v, {so->stSnd.ulLoWat}); return 0;
    case WYX_SO_RCVLOWAT: Put(v, {so->stRcv.ulLoWat}); return 0;
    // The second word is always 0, so the answer has the 8 bytes that setting the option expects.
    case WYX_SO_SNDTIMEO: Put(v, {static_cast<uint32_t>(so->stSnd.sTimeo), 0u}); return 0;
    case WYX_SO_RCVTIMEO: Put(v, {static_cast<uint32_t>(so->stRcv.sTimeo), 0u}); return 0;
    case WYX_SO_ERROR:
      // Sign-extended to 32 bits, so -56 reads as 0xFFFFFFC8. Reading clears the error.
      Put(v, {static_cast<uint32_t>(static_cast<int32_t>(so->sError))});
      so->sError = 0;
      return 0;
    case WYX_SO_TYPE: Put(v, {static_cast<uint32_t>(so->sType)}); return 0;
    default: return WYX_ENOPROTOOPT;
  }
}
