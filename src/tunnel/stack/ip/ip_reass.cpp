// Reassembly of fragmented datagrams, under the global lock. Fragments of
// one datagram wait in offset order, each without its IP header; the
// header of the offset-0 fragment is kept to rebuild the datagram.
#include <arpa/inet.h>

#include <list>

#include "tunnel/stack/stack_priv.h"

using orv::stack::Count;
using orv::stack::Stats;

// Collects fragments until their datagram is whole. IP_Reass finds or creates the entry for a
// fragment, strips its header, resolves overlaps and links it in; TryComplete then looks for gaps
// and joins the chain if there are none. Unfinished entries go when they age out in IP_SlowTimO,
// when too many fragments are held, or through IP_Drain. This counter follows the length of the
// entry list and g_ulFragsHeld the number of linked fragments, so code that adds or removes either
// must adjust them.
uint32_t g_ulIpReassCount = 0;

namespace {

constexpr uint32_t kMaxEntries = 1000;
constexpr uint32_t kMaxFragments = 5000;

struct ReassEntry {
  // Calls of IP_SlowTimO left before the entry is dropped; later fragments don't extend it.
  uint8_t ucLife;
  uint8_t ucProto;
  uint16_t usId;
  MBUF_S* pFrags = nullptr;  // ordered by offset, linked through pstNextMBuf
  uint32_t ulSrc, ulDst;
  // Taken from the fragment that created the entry, which need not be the one at offset 0.
  uint8_t ucTtl;
  // Room for the largest IP header, 15 words of 4 bytes.
  uint8_t aucHdr[60];
  uint32_t ulHdrLen = 0;  // 0 until the first fragment arrived
};

std::list<ReassEntry>& Entries() {
  static std::list<ReassEntry> l;
  return l;
}
uint32_t g_ulFragsHeld = 0;

void FreeFrags(ReassEntry& e) {
  for (MBUF_S* f = e.pFrags; f != nullptr;) {
    MBUF_S* next = f->pstNextMBuf;
    MBUF_Destroy(f);
    --g_ulFragsHeld;
    f = next;
  }
  e.pFrags = nullptr;
}

void FreeEntry(std::list<ReassEntry>::iterator it) {
  FreeFrags(*it);
  Entries().erase(it);
  --g_ulIpReassCount;
}

uint32_t Off(MBUF_S* f) { return PktInfo(f)->ulFragOff; }
uint32_t Len(MBUF_S* f) { return PktInfo(f)->ulFragLen; }

// Offset and length change by the same amount, so the end of the fragment stays where it was.
void TrimFront(MBUF_S* f, uint32_t bytes) {
  MBUF_CutAndFreeHead(f, bytes);
  PktInfo(f)->ulFragOff += bytes;
  PktInfo(f)->ulFragLen -= bytes;
}

// The joined datagram when every byte from 0 to the last fragment is there.
MBUF_S* TryComplete(std::list<ReassEntry>::iterator it) {
  ReassEntry& e = *it;
  uint32_t expect = 0;
  MBUF_S* last = nullptr;
  for (MBUF_S* f = e.pFrags; f != nullptr; f = f->pstNextMBuf) {
    // With 1480 bytes at offset 0, the next fragment must start at 1480; a gap returns null and
    // the entry goes on waiting.
    if (Off(f) != expect) return nullptr;
    expect += Len(f);
    last = f;
  }
  // The chain may be unbroken and still lack its end, which shows as MF set on the last fragment.
  if (last == nullptr || PktInfo(last)->ulFragMore != 0 || e.ulHdrLen == 0) return nullptr;
  if (e.ulHdrLen + expect > IP_MAXPACKET) {
    FreeEntry(it);
    return nullptr;
  }
  MBUF_S* whole = e.pFrags;
  MBUF_S* rest = whole->pstNextMBuf;
  whole->pstNextMBuf = nullptr;
  e.pFrags = rest;
  --g_ulFragsHeld;
  bool ok = true;
  while (e.pFrags != nullptr) {
    MBUF_S* f = e.pFrags;
    e.pFrags = f->pstNextMBuf;
    f->pstNextMBuf = nullptr;
    --g_ulFragsHeld;
    // When joining fails, f still belongs to this loop, which destroys it and the remaining
    // fragments so that the held count stays right.
    if (ok && MBUF_Concatenate(whole, f) == 0) continue;
    ok = false;
    MBUF_Destroy(f);
  }
  if (ok && (!Prepend(whole, e.ulHdrLen))) ok = false;
  if (!ok) {
    MBUF_Destroy(whole);
    Entries().erase(it);
    --g_ulIpReassCount;
    Count(Stats().ipFragDropped);
    return nullptr;
  }
  std::memcpy(MBUF_MTOD(whole), e.aucHdr, e.ulHdrLen);
  IP_HDR_S* ip = IpHdr(whole);
  // Covers header and data, as in a datagram that arrived whole; IP_DeliverToUp subtracts the
  // header afterwards.
  ip->usLen = htons(static_cast<uint16_t>(e.ulHdrLen + expect));
  ip->usOff = 0;
  ip->ucTtl = e.ucTtl;
  ip->ucProto = e.ucProto;
  ip->ulSrc = e.ulSrc;
  ip->ulDst = e.ulDst;
  ip->ucTos &= static_cast<uint8_t>(~1u);
  Entries().erase(it);
  --g_ulIpReassCount;
  return whole;
}

}  // namespace

uint32_t IP_ReassFragmentsHeld(void) { return g_ulFragsHeld; }
uint32_t Stack_ReassemblyEntries(void) {
  orv::stack::SplGuard lock;
  return static_cast<uint32_t>(Entries().size());
}

MBUF_S* IP_Reass(MBUF_S* m) {
  orv::stack::SplGuard lock;
  IP_HDR_S* ip = IpHdr(m);
  const uint32_t hlen = IP_HeaderLength(ip);
  const uint16_t off = ntohs(ip->usOff);
  auto it = Entries().begin();
  for (; it != Entries().end(); ++it) {
    if (it->usId == ip->usId && it->ulSrc == ip->ulSrc && it->ulDst == ip->ulDst && it->ucProto == ip->ucProto) break;
  }
  PKTINFO_S* pi = PktInfo(m);
  pi->ulFragOff = (off & IP_OFFMASK) * 8u;
  pi->ulFragLen = ntohs(ip->usLen) - hlen;
  pi->ulFragMore = (off & IP_MF) != 0 ? 1 : 0;
  uint8_t hdr[60];
  // Saved before the header is cut off, since a new entry is filled from this copy.
  std::memcpy(hdr, ip, hlen);
  const uint8_t ttl = ip->ucTtl;
  MBUF_CutAndFreeHead(m, hlen);
  m->pstNextMBuf = nullptr;

  if (it == Entries().end()) {
    // Tested before the new entry is added, so the list can reach 1001.
    if (Entries().size() > kMaxEntries) {
      Count(Stats().ipFragDropped);
      MBUF_Destroy(m);
      return nullptr;
    }
    ReassEntry e{};
    const size_t n = Entries().size() + 1;
    // The fuller the list, the shorter the life: entry 200 gets 20, entry 201 gets 10 and entry
    // 501 gets 5.
    e.ucLife = n <= 200 ? 20 : n <= 500 ? 10 : 5;
    e.ucProto = hdr[9];
    std::memcpy(&e.usId, hdr + 4, 2);
    std::memcpy(&e.ulSrc, hdr + 12, 4);
    std::memcpy(&e.ulDst, hdr + 16, 4);
    e.ucTtl = ttl;
    Entries().push_front(e);
    ++g_ulIpReassCount;
    it = Entries().begin();
  }
  ReassEntry& e = *it;
  // The first header to arrive is kept; a repeated offset-0 fragment doesn't replace it.
  if (pi->ulFragOff == 0 && e.ulHdrLen == 0) {
    std::memcpy(e.aucHdr, hdr, hlen);
    e.ulHdrLen = hlen;
  }
  // Find the first fragment starting beyond the new one.
  MBUF_S* prev = nullptr;
  MBUF_S* q = e.pFrags;
  // Equal offsets count as before the new fragment, so a duplicate is caught by the overlap test
  // below.
  while (q != nullptr && Off(q) <= pi->ulFragOff) {
    prev = q;
    q = q->pstNextMBuf;
  }
  if (prev != nullptr && Off(prev) + Len(prev) > pi->ulFragOff) {
    const uint32_t overlap = Off(prev) + Len(prev) - pi->ulFragOff;
    // The earlier fragment already covers all of this one.
    if (overlap >= pi->ulFragLen) {
      Count(Stats().ipFragDropped);
      MBUF_Destroy(m);
      return nullptr;
    }
    // If the earlier fragment covers 0 to 799 and the new one has 800 bytes from 400, the new one
    // shrinks to 400 bytes from 800.
    TrimFront(m, overlap);
  }
  while (q != nullptr && pi->ulFragOff + pi->ulFragLen > Off(q)) {
    const uint32_t overlap = pi->ulFragOff + pi->ulFragLen - Off(q);
    // Against later fragments the new data wins. If it ends at 1600 and the next holds 1480 bytes
    // from 1480, that one loses 120 bytes and starts at 1600; those covered completely are
    // destroyed.
    if (overlap < Len(q)) {
      TrimFront(q, overlap);
      break;
    }
    MBUF_S* next = q->pstNextMBuf;
    MBUF_Destroy(q);
    --g_ulFragsHeld;
    q = next;
  }
  m->pstNextMBuf = q;
  if (prev != nullptr) prev->pstNextMBuf = m; else e.pFrags = m;
  ++g_ulFragsHeld;
  // Gives up the whole datagram this fragment belongs to, not just the fragment.
  if (g_ulFragsHeld > kMaxFragments) {
    Count(Stats().ipFragDropped);
    FreeEntry(it);
    return nullptr;
  }
  return TryComplete(it);
}

void IP_SlowTimO(void) {
  orv::stack::SplGuard lock;
  for (auto it = Entries().begin(); it != Entries().end();) {
    // Steps on first, because FreeEntry erases the element and makes its iterator invalid.
    auto cur = it++;
    if (--cur->ucLife == 0) {
      Count(Stats().ipFragDropped);
      FreeEntry(cur);
    }
  }
}

void IP_Drain(void) {
  // Unlike ageing, this adds nothing to the dropped-fragment statistics.
  orv::stack::SplGuard lock;
  while (!Entries().empty()) FreeEntry(Entries().begin());
}
