// Internet checksum over flat buffers and packet chains, and the two
// buffer-shaping helpers every layer uses.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "tunnel/stack/stack_priv.h"

namespace {

// Adds `len` bytes to a running sum; `odd` tells whether the stream so far
// has an odd length, in which case the next byte is a low-order byte.
uint32_t SumBytes(const uint8_t* p, uint32_t len, uint32_t sum, bool* odd) {
  if (len == 0) return sum;
  if (*odd) {
    sum += *p++;
    --len;
    *odd = false;
  }
  uint64_t acc = sum;
  if (len >= 16) {
    // Eight bytes per step in the machine's order with the end-around
    // carry; the folded 16-bit sum is then put in big-endian order, which a
    // ones' complement sum allows.
    uint64_t wide = 0;
    do {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      wide += w;
      wide += wide < w ? 1 : 0;
      p += 8;
      len -= 8;
    } while (len >= 8);
    wide = (wide & 0xFFFFFFFFu) + (wide >> 32);
    wide = (wide & 0xFFFFFFFFu) + (wide >> 32);
    uint32_t folded = static_cast<uint32_t>(wide);
    folded = (folded & 0xFFFF) + (folded >> 16);
    folded = (folded & 0xFFFF) + (folded >> 16);
    acc += ntohs(static_cast<uint16_t>(folded));
  }
  while (len >= 2) {
    acc += static_cast<uint32_t>(p[0]) << 8 | p[1];
    p += 2;
    len -= 2;
  }
  if (len == 1) {
    acc += static_cast<uint32_t>(p[0]) << 8;
    *odd = true;
  }
  while (acc >> 32) acc = (acc & 0xFFFFFFFFu) + (acc >> 32);
  uint32_t s = static_cast<uint32_t>(acc);
  s = (s & 0xFFFF) + (s >> 16);
  return s;
}

}  // namespace

uint16_t IN_CksumFinish(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The sum is computed in host order over big-endian words; store it back
  // in network order.
  const uint16_t v = static_cast<uint16_t>(~sum & 0xFFFF);
  return htons(v);
}

uint16_t inet_chksum(const void* buffer, uint32_t length) {
  bool odd = false;
  return IN_CksumFinish(SumBytes(static_cast<const uint8_t*>(buffer), length, 0, &odd));
}

uint32_t IN_CksumPartial(const MBUF_S* m, uint32_t offset, uint32_t length, uint32_t sum) {
  bool odd = false;
  for (const MBUF_DATABLOCKDESCRIPTOR_S* b = &m->stDataBlockDescriptor; b != nullptr && length != 0;
       b = b->pstNextDataBlockDescriptor) {
    if (offset >= b->ulDataLength) {
      offset -= b->ulDataLength;
      continue;
    }
    const uint32_t n = std::min(length, b->ulDataLength - offset);
    sum = SumBytes(b->pucData + offset, n, sum, &odd);
    length -= n;
    offset = 0;
  }
  return sum;
}

uint16_t IN_Cksum(const MBUF_S* m, uint32_t length) { return IN_CksumFinish(IN_CksumPartial(m, 0, length, 0)); }

bool PullUp(MBUF_S* m, uint32_t len) {
  if (m == nullptr || len > m->ulTotalDataLength) return false;
  if (FirstBlockLen(m) >= len) return true;
  return MBUF_PullUp(m, len) == 0;
}

bool Prepend(MBUF_S* m, uint32_t len) { return MBUF_PrependDataBlock(m, len) == 0; }
