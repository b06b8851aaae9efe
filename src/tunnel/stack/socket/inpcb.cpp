// Internet protocol control blocks: sorted per-protocol lists, the two-level
// port hash, binding (with the ephemeral port choice), connecting, lookup
// and ICMP notices.
#include <arpa/inet.h>

#include <random>
#include <tuple>

#include "base/diagnose/log.h"
#include "base/vos/timer/vos_timer.h"
#include "tunnel/stack/stack_priv.h"

namespace {

// Keeps each protocol's control blocks on a circular list sorted by local and foreign endpoint
// and, for blocks that have a table, also in a hash split first by local port and then by foreign
// endpoint. INPCB_Alloc links a block into both, INPCB_Bind and INPCB_Connect fill in its
// endpoints, and INPCB_Detach unlinks and frees it. The endpoint fields are the sort and hash
// keys, so every change to them is followed by INPCB_ReSort. They are stored in network byte order
// and converted only for comparing or arithmetic.
uint32_t GroupOf(uint16_t lport) { return (lport ^ (lport >> 8)) & (INP_HASH_GROUPS - 1); }
// A foreign endpoint of all zeros gives 0 ^ 0 ^ 0 = 0, so unconnected blocks land in bucket 0,
// where the wildcard pass of INPCB_HashSearch looks for them.
uint32_t BucketOf(uint32_t faddr, uint16_t fport) {
  return (fport ^ faddr ^ (faddr >> 16)) & (INP_HASH_BUCKETS - 1);
}

// Converts to host order first, so the list runs in numeric order on any machine. The local
// address weighs most, then local port, foreign address and foreign port.
bool Less(const INPCB_S* a, const INPCB_S* b) {
  const auto key = [](const INPCB_S* p) {
    return std::tuple(ntohl(p->ulLAddr), ntohs(p->usLPort), ntohl(p->ulFAddr), ntohs(p->usFPort));
  };
  return key(a) < key(b);
}

// Leaves the block linked to itself, so a second call changes nothing.
void Unlink(INPCB_S* inp) {
  inp->pPrev->pNext = inp->pNext;
  inp->pNext->pPrev = inp->pPrev;
  inp->pNext = inp->pPrev = inp;
}

// Walks past every block whose key is smaller or equal, so equal keys stay in order of insertion.
// Reaching the head means the block goes last; the head's own key is never compared.
void InsertSorted(INPCB_S* inp) {
  INPCB_S* head = inp->pHead;
  INPCB_S* at = head->pNext;
  while (at != head && !Less(inp, at)) at = at->pNext;
  inp->pNext = at;
  inp->pPrev = at->pPrev;
  at->pPrev->pNext = inp;
  at->pPrev = inp;
}

// WYX_INSTANCE_ANY on either side matches every instance.
bool SameInstance(uint32_t a, uint32_t b) { return a == b || a == WYX_INSTANCE_ANY || b == WYX_INSTANCE_ANY; }

// The ephemeral-port generator: private, seeded once from the clock and the
// random device; it never touches the C library's generator.
std::mt19937& PortGenerator() {
  // Being local to the function, the generator is seeded at the first draw and not at program
  // start.
  static std::mt19937 gen = [] {
    uint32_t high = 0, low = 0;
    VOS_Tm_Now(&high, &low);
    std::random_device rd;
    std::seed_seq seq{low, rd(), rd()};
    return std::mt19937(seq);
  }();
  return gen;
}

}  // namespace

// The remainder is 0 to 3976, so the result is 1024 to 5000, in host order. It is only a starting
// point; INPCB_Bind checks whether the port is free.
uint16_t INPCB_NextEphemeral(void) {
  return static_cast<uint16_t>(1024 + PortGenerator()() % 3977);
}

// An empty list is a head that points to itself, which is why the walks end at the head and not at
// null.
void INPCB_InitHead(INPCB_S* head) {
  *head = INPCB_S{};
  head->pNext = head->pPrev = head;
  head->pHead = head;
}

// The new block enters the list and hash with all-zero endpoints. On failure so->pPcb is left as
// it was. A null table keeps the block on the list alone.
int32_t INPCB_Alloc(SOCKET_S* so, INPCB_S* head, INPCB_HASH_S* table) {
  auto* inp = static_cast<INPCB_S*>(SIM_Malloc(sizeof(INPCB_S)));
  if (inp == nullptr) return WYX_ENOBUFS;
  *inp = INPCB_S{};
  inp->pHead = head;
  inp->pTable = table;
  inp->pSocket = so;
  inp->ucTtl = IP_DEFAULT_TTL;
  InsertSorted(inp);
  if (table != nullptr) INPCB_HashInsert(inp);
  so->pPcb = inp;
  return 0;
}

// Works after the keys have changed, because neither removal recomputes them: Unlink follows the
// neighbour pointers, and INPCB_HashRemove uses the stored back pointer and group number.
void INPCB_ReSort(INPCB_S* inp) {
  Unlink(inp);
  InsertSorted(inp);
  if (inp->pTable != nullptr) {
    INPCB_HashRemove(inp);
    INPCB_HashInsert(inp);
  }
}

void INPCB_HashInsert(INPCB_S* inp) {
  // Remembered because usLPort may have changed by the time the block is removed.
  inp->usHashGroup = static_cast<uint16_t>(GroupOf(inp->usLPort));
  INPCB_HASH_S::Group& g = inp->pTable->astGroups[inp->usHashGroup];
  // A group's bucket array exists only while the group holds blocks; INPCB_HashRemove frees it
  // with the last one.
  if (g.ppBuckets == nullptr) {
    g.ppBuckets = static_cast<INPCB_S**>(SIM_Malloc(sizeof(INPCB_S*) * INP_HASH_BUCKETS));
    if (g.ppBuckets == nullptr) return;  // stays reachable through the list
    std::memset(g.ppBuckets, 0, sizeof(INPCB_S*) * INP_HASH_BUCKETS);
  }
  INPCB_S** slot = &g.ppBuckets[BucketOf(inp->ulFAddr, inp->usFPort)];
  inp->pHashNext = *slot;
  // The block goes in front, so the former first entry must now point back at this block's
  // pHashNext instead of the bucket slot.
  if (*slot != nullptr) {
    (*slot)->ppHashBack = &inp->pHashNext;
    (*slot)->bFirstInBucket = 0;
  }
  *slot = inp;
  inp->ppHashBack = slot;
  inp->bFirstInBucket = 1;
  ++g.ulCount;
}

void INPCB_HashRemove(INPCB_S* inp) {
  // A null back pointer marks a block that is not hashed, such as one whose bucket array could not
  // be allocated. It was never counted, so the group count must stay untouched.
  if (inp->ppHashBack == nullptr) return;
  *inp->ppHashBack = inp->pHashNext;
  if (inp->pHashNext != nullptr) {
    inp->pHashNext->ppHashBack = inp->ppHashBack;
    inp->pHashNext->bFirstInBucket = inp->bFirstInBucket;
  }
  inp->ppHashBack = nullptr;
  inp->pHashNext = nullptr;
  INPCB_HASH_S::Group& g = inp->pTable->astGroups[inp->usHashGroup];
  if (g.ulCount != 0 && --g.ulCount == 0) {
    SIM_Free(g.ppBuckets);
    g.ppBuckets = nullptr;
  }
}

// Frees the bucket arrays and not the blocks. A block still hashed would keep a back pointer into
// freed memory, so blocks must be detached first.
void INPCB_FreeHash(INPCB_HASH_S* table) {
  for (INPCB_HASH_S::Group& g : table->astGroups) {
    if (g.ppBuckets != nullptr) SIM_Free(g.ppBuckets);
    g = INPCB_HASH_S::Group{};
  }
}

// Looks for the full connection first. With wildcard set it then falls back to an unconnected
// block on the same local port, preferring one bound to laddr over one bound to no address.
INPCB_S* INPCB_HashSearch(INPCB_HASH_S* table, uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport,
                          bool wildcard, uint32_t instance) {
  INPCB_HASH_S::Group& g = table->astGroups[GroupOf(lport)];
  if (g.ppBuckets == nullptr) return nullptr;
  for (INPCB_S* p = g.ppBuckets[BucketOf(faddr, fport)]; p != nullptr; p = p->pHashNext) {
    if (p->ulFAddr == faddr && p->usFPort == fport && p->ulLAddr == laddr && p->usLPort == lport &&
        SameInstance(INPCB_Instance(p), instance))
      return p;
  }
  if (!wildcard) return nullptr;
  INPCB_S* any = nullptr;
  for (INPCB_S* p = g.ppBuckets[0]; p != nullptr; p = p->pHashNext) {
    // Connected blocks can hash to bucket 0 as well, so the zero foreign endpoint has to be
    // checked.
    if (p->ulFAddr != 0 || p->usFPort != 0 || p->usLPort != lport) continue;
    if (!SameInstance(INPCB_Instance(p), instance)) continue;
    if (p->ulLAddr == laddr) return p;
    if (p->ulLAddr == 0 && any == nullptr) any = p;
  }
  return any;
}

// Returns the first conflict in list order. With wildcard set, a zero address on either side
// overlaps every address; without it the addresses must be equal.
INPCB_S* INPCB_LookLocal(INPCB_S* head, uint32_t laddr, uint16_t lport, bool wildcard, uint32_t instance) {
  for (INPCB_S* p = head->pNext; p != head; p = p->pNext) {
    if (p->usLPort != lport || !SameInstance(INPCB_Instance(p), instance)) continue;
    if (p->ulLAddr == laddr) return p;
    if (wildcard && (p->ulLAddr == 0 || laddr == 0)) return p;
  }
  return nullptr;
}

// Binds once only. A null nam, or port 0, asks for an ephemeral port, and the block is not changed
// until every check has passed.
int32_t INPCB_Bind(INPCB_S* inp, const WYX_SOCKADDR_IN_S* nam) {
  if (inp->usLPort != 0 || inp->ulLAddr != 0) return WYX_EINVAL;
  SOCKET_S* so = inp->pSocket;
  uint32_t laddr = 0;
  uint16_t lport = 0;
  bool reusePort = (so->ulOptions & WYX_SO_REUSEPORT) != 0;
  // Without a reuse option an unspecified address conflicts with any address on the port. Reuse
  // options or a listening stream socket narrow the check to equal addresses.
  bool wild = (so->ulOptions & (WYX_SO_REUSEADDR | WYX_SO_REUSEPORT)) == 0 &&
              !(so->sType == WYX_SOCK_STREAM && (so->ulOptions & WYX_SO_ACCEPTCONN) != 0);
  if (nam != nullptr) {
    if (nam->ucFamily != WYX_AF_INET) return WYX_EAFNOSUPPORT;
    if (ntohs(nam->usPort) > 50000) return WYX_EINVAL;
    laddr = nam->ulAddr;
    lport = nam->usPort;
    // A top nibble of 14 is the IPv4 multicast range, where address reuse counts as port reuse for
    // this socket.
    if ((ntohl(laddr) >> 28) == 14 && (so->ulOptions & WYX_SO_REUSEADDR) != 0) reusePort = true;
  }
  if (lport != 0) {
    INPCB_S* other = INPCB_LookLocal(inp->pHead, laddr, lport, wild, so->ulInstance);
    if (other != nullptr && other != inp) {
      const bool otherReuse = other->pSocket != nullptr && (other->pSocket->ulOptions & WYX_SO_REUSEPORT) != 0;
      if (!(reusePort && otherReuse)) return WYX_EADDRINUSE;
    }
  } else {
    uint16_t port = INPCB_NextEphemeral();
    bool found = false;
    // 3977 tries visit each port from 1024 to 5000 once, wrapping at the end: a start at 4999 goes
    // on with 5000, 1024, 1025.
    for (uint32_t tries = 0; tries < 3977; ++tries) {
      if (INPCB_LookLocal(inp->pHead, laddr, htons(port), true, so->ulInstance) == nullptr) {
        found = true;
        break;
      }
      port = port >= 5000 ? 1024 : static_cast<uint16_t>(port + 1);
    }
    if (!found) {
      // Usually closed connections still waiting out their quiet time.
      TLOG(DIAG_LEVEL_WARN, "local ports used up: ports 1024 to 5000 are all in use");
      return WYX_EADDRINUSE;
    }
    lport = htons(port);
  }
  inp->ulLAddr = laddr;
  inp->usLPort = lport;
  INPCB_ReSort(inp);
  return 0;
}

// Chooses a local address if none is bound, refuses a connection that already exists, and only
// then writes to the block.
int32_t INPCB_Connect(INPCB_S* inp, const WYX_SOCKADDR_IN_S* nam) {
  if (nam->ucFamily != WYX_AF_INET) return WYX_EAFNOSUPPORT;
  if (nam->usPort == 0) return WYX_EADDRNOTAVAIL;
  SOCKET_S* so = inp->pSocket;
  uint32_t laddr = inp->ulLAddr;
  if (laddr == 0) {
    if ((so->ulOptions & WYX_SO_DONTROUTE) != 0) return WYX_EADDRNOTAVAIL;
    IFNET_S* ifp = IP_GetDefaultIf();
    if (ifp == nullptr || ifp->ulLinkType == 6) return WYX_EADDRNOTAVAIL;
    laddr = IP_IF_MaxIpAddr(ifp, nam->ulAddr);
    // For a multicast destination the interface set in the multicast options, if it has an
    // address, overrides the default choice.
    if ((ntohl(nam->ulAddr) >> 28) == 14 && inp->pMOptions != nullptr) {
      IFNET_S* mif = IF_GetIfByIndex(IP_MOptionsIf(inp->pMOptions));
      if (mif != nullptr && IP_Get_MainIpAddr(mif->pIpIf) != 0) laddr = htonl(IP_Get_MainIpAddr(mif->pIpIf));
    }
    if (laddr == 0) return WYX_EADDRNOTAVAIL;
  }
  if (inp->pTable != nullptr &&
      INPCB_HashSearch(inp->pTable, nam->ulAddr, nam->usPort, laddr, inp->usLPort, false, so->ulInstance) !=
          nullptr &&
      inp->usLPort != 0)
    return WYX_EADDRINUSE;
  if (inp->ulLAddr == 0) {
    if (inp->usLPort == 0) {
      // Must run before the local address is stored, since INPCB_Bind refuses a block that already
      // has one.
      const int32_t err = INPCB_Bind(inp, nullptr);
      if (err != 0) return err;
    }
    inp->ulLAddr = laddr;
  }
  inp->ulFAddr = nam->ulAddr;
  inp->usFPort = nam->usPort;
  INPCB_ReSort(inp);
  return 0;
}

// Keeps the local endpoint. When no descriptor refers to the socket any more, the block is freed
// too, so the caller must not use inp afterwards.
void INPCB_Disconnect(INPCB_S* inp) {
  inp->ulFAddr = 0;
  inp->usFPort = 0;
  INPCB_ReSort(inp);
  if (inp->pSocket != nullptr && (inp->pSocket->ulState & SS_NOFDREF) != 0) INPCB_Detach(inp);
}

void INPCB_Detach(INPCB_S* inp) {
  SOCKET_S* so = inp->pSocket;
  if (so != nullptr) {
    // Cleared first because SO_Free does nothing while the socket still has a control block.
    so->pPcb = nullptr;
    SO_Free(so);
  }
  if (inp->pucOptions != nullptr) SIM_Free(inp->pucOptions);
  IP_FreeMOptions(inp->pMOptions);
  if (inp->pTable != nullptr) INPCB_HashRemove(inp);
  Unlink(inp);
  SIM_Free(inp);
}

// A result of 0 means no error, yet INPCB_Notify still passes it to the callback.
int32_t INPCB_NoticeError(int32_t notice) {
  switch (notice) {
    case 5: case 12: return WYX_EMSGSIZE;
    case 6: return WYX_EHOSTDOWN;
    case 7: case 8: case 9: case 13: return WYX_EHOSTUNREACH;
    case 10: case 11: return WYX_ECONNREFUSED;
    case 20: return WYX_ENOPROTOOPT;
    default: return 0;
  }
}

// Zero ports or a zero local address match any block; faddr must be given. The callback may free
// the block it gets but not the next one, which is already saved.
void INPCB_Notify(INPCB_S* head, uint32_t faddr, uint16_t fport, uint32_t laddr, uint16_t lport, int32_t notice,
                  void (*notify)(INPCB_S*, int32_t)) {
  if (notice < 0 || notice > 20 || faddr == 0) return;
  // Notices 14 to 17 are dropped. Notice 6 concerns the whole host, so ports and local address are
  // cleared to reach every block connected to faddr.
  if (notice == 6 || (notice >= 14 && notice <= 17)) {
    if (notice != 6) return;
    fport = lport = 0;
    laddr = 0;
  }
  const int32_t err = INPCB_NoticeError(notice);
  for (INPCB_S* p = head->pNext; p != head;) {
    INPCB_S* next = p->pNext;  // the callback may free p
    if (p->ulFAddr == faddr && (fport == 0 || p->usFPort == fport) && (lport == 0 || p->usLPort == lport) &&
        (laddr == 0 || p->ulLAddr == laddr))
      notify(p, err);
    p = next;
  }
}

// A null inp still yields a valid family and length with a zero endpoint. Values are copied in
// network order.
void IN_SetSockAddr(const INPCB_S* inp, WYX_SOCKADDR_IN_S* nam) {
  if (nam == nullptr) return;
  *nam = WYX_SOCKADDR_IN_S{};
  nam->ucLen = sizeof(*nam);
  nam->ucFamily = WYX_AF_INET;
  if (inp == nullptr) return;
  nam->usPort = inp->usLPort;
  nam->ulAddr = inp->ulLAddr;
}

void IN_SetPeerAddr(const INPCB_S* inp, WYX_SOCKADDR_IN_S* nam) {
  if (nam == nullptr) return;
  *nam = WYX_SOCKADDR_IN_S{};
  nam->ucLen = sizeof(*nam);
  nam->ucFamily = WYX_AF_INET;
  if (inp == nullptr) return;
  nam->usPort = inp->usFPort;
  nam->ulAddr = inp->ulFAddr;
}
