// Option processing of received datagrams. A parameter problem drops the
// datagram; the stack never sends ICMP errors.
#include <arpa/inet.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "tunnel/stack/stack_priv.h"

namespace {

// Walks IP option lists, either to act on those of a received header or to pick some out for
// another header. IP_DoOptions writes addresses and times straight into the received header, then
// settles what happens to the datagram: true returns it to IP_Input, false means it has been
// dropped or delivered. IP_FilterOptions leaves its input alone and lets a predicate choose what
// is copied, as IP_Frag does for later fragments.
uint32_t MillisecondsSinceMidnight() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm tmv {};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &tmv);
  return static_cast<uint32_t>(tmv.tm_hour) * 3600000u + static_cast<uint32_t>(tmv.tm_min) * 60000u +
         static_cast<uint32_t>(tmv.tm_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

// Uses memcpy because option fields need not be aligned.
void Put32(uint8_t* p, uint32_t netValue) { std::memcpy(p, &netValue, 4); }

}  // namespace

// Expects a contiguous header and an existing receive interface, both of which IP_Input has
// checked.
bool IP_DoOptions(MBUF_S* m) {
  IP_HDR_S* ip = IpHdr(m);
  PKTINFO_S* pi = PktInfo(m);
  IFNET_S* ifp = IF_GetIfByIndex(pi->ulRcvIf);
  uint8_t* cp = MBUF_MTOD(m) + sizeof(IP_HDR_S);
  const uint32_t cnt = IP_HeaderLength(ip) - sizeof(IP_HDR_S);
  bool sawSourceRoute = false;
  bool deliverNow = false;
  bool bad = false;
  // A break inside the switch leaves just the switch, so bad is what ends the loop.
  for (uint32_t i = 0; i < cnt && !bad;) {
    const uint8_t opt = cp[i];
    if (opt == IPOPT_EOL) break;
    if (opt == IPOPT_NOP) {
      ++i;
      continue;
    }
    if (i + 1 >= cnt) {
      bad = true;
      break;
    }
    const uint32_t optlen = cp[i + 1];
    // A length of 0 would keep the loop in place, and one beyond cnt would lead into the payload.
    if (optlen < 2 || i + optlen > cnt) {
      bad = true;
      break;
    }
    uint8_t* o = cp + i;
    switch (opt) {
      case IPOPT_RR: {
        const uint32_t ptr = o[2];
        // Three bytes of type, length and pointer come before the 4-byte slots, so valid lengths
        // are 7, 11 and so on. The pointer counts from 1, which makes 4 the first slot.
        if (optlen < 3 || optlen % 4 != 3 || ptr < 4 || ptr > 40) {
          bad = true;
          break;
        }
        // With length 7 and pointer 4 the address fills the single slot and the pointer becomes 8;
        // from then on the option is full and is left unchanged.
        if (ptr + 3 <= optlen) {
          Put32(o + ptr - 1, ip->ulDst);
          o[2] = static_cast<uint8_t>(ptr + 4);
        }
        break;
      }
      case IPOPT_TS: {
        if (optlen < 4 || o[2] < 5) {
          bad = true;
          break;
        }
        const uint32_t ptr = o[2];
        const uint32_t flag = o[3] & 0x0F;
        // A slot holds a time alone, or an address followed by a time.
        const uint32_t need = flag == 0 ? 4 : 8;
        // With length 12 and flag 1, pointer 5 just fits (5 + 8 - 1 = 12). At pointer 13 the
        // option is full, so the overflow count in the upper four bits goes up instead; at 15 it
        // can't grow and the datagram is bad.
        if (ptr + need - 1 > optlen) {
          const uint32_t overflow = o[3] >> 4;
          if (overflow == 15) {
            bad = true;
            break;
          }
          o[3] = static_cast<uint8_t>((overflow + 1) << 4 | flag);
          break;
        }
        if (flag == 0) {
          Put32(o + ptr - 1, htonl(MillisecondsSinceMidnight()));
          o[2] = static_cast<uint8_t>(ptr + 4);
        } else if (flag == 1) {
          if (optlen % 8 != 4) {
            bad = true;
            break;
          }
          Put32(o + ptr - 1, IP_IF_MaxIpAddr(ifp, ip->ulDst));
          Put32(o + ptr + 3, htonl(MillisecondsSinceMidnight()));
          o[2] = static_cast<uint8_t>(ptr + 8);
        } else if (flag == 3) {
          uint32_t want = 0;
          std::memcpy(&want, o + ptr - 1, 4);
          // The sender named the addresses in advance; a slot naming another one is left as it is
          // and is no error.
          if (want == IP_IF_MaxIpAddr(ifp, ip->ulDst)) {
            Put32(o + ptr + 3, htonl(MillisecondsSinceMidnight()));
            o[2] = static_cast<uint8_t>(ptr + 8);
          }
        } else {
          bad = true;
        }
        break;
      }
      case IPOPT_LSRR: {
        const uint32_t ptr = optlen >= 3 ? o[2] : 0;
        // A second source route makes the datagram bad.
        if (sawSourceRoute || optlen % 4 != 3 || ptr < 4 || ptr > 40) {
          bad = true;
          break;
        }
        sawSourceRoute = true;
        // IP_Input uses this flag to refuse source-routed broadcasts.
        pi->ulIpFlags |= IPF_SRCROUTE;
        break;
      }
      case IPOPT_SSRR:
        bad = true;
        break;
      case IPOPT_RA:
        if (optlen == 4 && o[2] == 0 && o[3] == 0) deliverNow = true;
        break;
      default:
        break;
    }
    i += optlen;
  }
  if (bad) {
    ICMP_Error(m);
    return false;
  }
  (void)deliverNow;  // delivery follows at once either way: nothing is forwarded
  ip = IpHdr(m);
  if ((ntohl(ip->ulDst) >> 28) == 14) {
    if (IP_FindMultiOnIpIf(ip->ulDst, ifp->pIpIf) == nullptr) {
      MBUF_Destroy(m);
      return false;
    }
    pi->ulLinkFlags |= LINKF_MCAST;
    IP_DeliverToUp(m);
    return false;  // delivered
  }
  return true;
}

// A broken length ends the walk but keeps what was copied so far. NOPs are dropped and the result
// is padded to whole words: a kept 7-byte option gives 8 bytes. The out buffer must hold cnt bytes
// rounded up to a multiple of 4.
uint32_t IP_FilterOptions(const uint8_t* opts, uint32_t cnt, uint8_t* out, bool (*keep)(uint8_t option)) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < cnt;) {
    const uint8_t opt = opts[i];
    if (opt == IPOPT_EOL) break;
    if (opt == IPOPT_NOP) {
      ++i;
      continue;
    }
    if (i + 1 >= cnt) break;
    const uint32_t len = opts[i + 1];
    if (len < 2 || i + len > cnt) break;
    if (keep(opt)) {
      std::memcpy(out + n, opts + i, len);
      n += len;
    }
    i += len;
  }
  while (n % 4 != 0) out[n++] = IPOPT_EOL;
  return n;
}
