// The interface's address record (one virtual address at a time), the
// broadcast tests and source-address choice, and joined multicast groups.
#include <arpa/inet.h>

#include "base/diagnose/log.h"
#include "tunnel/stack/stack_priv.h"

namespace {

uint32_t ClassfulMask(uint32_t addr) {
  const uint32_t first = addr >> 24;
  if (first < 128) return 0xFF000000u;
  if (first < 192) return 0xFFFF0000u;
  return 0xFFFFFF00u;
}

bool ContiguousMask(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

bool IsUsableAddress(uint32_t addr, uint32_t mask, const IFNET_S* ifp) {
  if (!ContiguousMask(mask)) return false;
  if ((addr >> 24) == 0) return false;
  if ((addr >> 24) == 127 && ifp->ulLinkType != 6) return false;
  if ((addr >> 28) >= 14) return false;
  return true;
}

template <class F>
void ForEachAddr(IP_IFNET_S* ipif, F f) {
  if (ipif == nullptr) return;
  for (IP_IFADDR_S* a = ipif->stAddrHead.pNext; a != &ipif->stAddrHead; a = a->pNext) {
    // A callback returning true ends the walk.
    if (f(a)) return;
  }
}

// True when a (host order) is a broadcast or network address of one of the
// interface's addresses; an all-ones mask has none.
bool IsBroadcastOf(IP_IFNET_S* ipif, uint32_t a) {
  bool hit = false;
  ForEachAddr(ipif, [&](IP_IFADDR_S* r) {
    if (r->ulSubnetMask == 0xFFFFFFFFu) return false;
    hit = a == r->ulBcast || a == r->ulNetBcast || a == r->ulSubnet || a == r->ulNet;
    return hit;
  });
  return hit;
}

}  // namespace

uint32_t IP_Add_Addr(uint32_t address, uint32_t mask, void* owner, IFNET_S* ifp, uint32_t flags) {
  if (ifp == nullptr || ifp->pIpIf == nullptr) return 1;
  IP_IFNET_S* ipif = ifp->pIpIf;
  if ((flags & 0x4) != 0 && !IsUsableAddress(address, mask, ifp)) return 1;
  uint32_t count = 0;
  ForEachAddr(ipif, [&](IP_IFADDR_S*) { ++count; return false; });
  if (count > 2) return 4;
  auto* rec = static_cast<IP_IFADDR_S*>(SIM_Malloc(sizeof(IP_IFADDR_S)));
  if (rec == nullptr) return 3;
  *rec = IP_IFADDR_S{};
  const uint32_t classful = ClassfulMask(address);
  rec->pOwner = ipif;
  rec->ulAddr = address;
  rec->ulSubnetMask = mask != 0 ? mask : classful;
  rec->ulNetMask = mask != 0 ? (mask & classful) : classful;
  rec->ulNet = address & rec->ulNetMask;
  rec->ulNetBcast = address | ~rec->ulNetMask;
  rec->ulSubnet = address & rec->ulSubnetMask;
  rec->ulBcast = address | ~rec->ulSubnetMask;
  rec->pOwnerTag = owner;
  IP_IFADDR_S* head = &ipif->stAddrHead;
  // Noted before linking, because afterwards the ring also holds the new record.
  IP_IFADDR_S* older = count == 1 ? head->pNext : nullptr;
  if ((flags & 0x1) != 0) {
    rec->pPrev = head->pPrev;
    rec->pNext = head;
  } else {
    rec->pPrev = head;
    rec->pNext = head->pNext;
  }
  rec->pPrev->pNext = rec;
  rec->pNext->pPrev = rec;
  // The interface keeps one address: a new virtual address replaces the old.
  if (older != nullptr) {
    older->pPrev->pNext = older->pNext;
    older->pNext->pPrev = older->pPrev;
    SIM_Free(older);
  }
  return 0;
}

uint32_t IP_API_SetVaddr(uint32_t address, uint32_t mask) {
  orv::stack::SplGuard lock;
  IFNET_S* ifp = IP_GetDefaultIf();
  if (ifp == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Virtual tcp/ip stack IfNet is NULL");
    return 1;
  }
  if (ifp->pIpIf == nullptr) return 1;
  ifp->pIpIf->ulMainAddr = address;
  ifp->pIpIf->ulFlags |= 1;
  return IP_Add_Addr(address, mask, nullptr, ifp, 0);
}

// Both the flag and a record are required, so 0 is returned if the first record could not be
// added.
uint32_t IP_Get_MainIpAddr(IP_IFNET_S* ipif) {
  if (ipif == nullptr || (ipif->ulFlags & 1) == 0) return 0;
  if (ipif->stAddrHead.pNext == &ipif->stAddrHead) return 0;
  return ipif->ulMainAddr;
}

bool IP_IF_IsBroadcast(uint32_t addrNet, IFNET_S* ifp) {
  if (ifp == nullptr || (ifp->ulFlags & IFF_BROADCAST) == 0) return false;
  return IsBroadcastOf(ifp->pIpIf, ntohl(addrNet));
}

// Unlike IP_IF_IsBroadcast, this accepts 0 and all ones without an interface and ignores
// IFF_BROADCAST.
bool IP_IsBroadcast(IFNET_S* ifp, uint32_t addrNet) {
  if (addrNet == 0 || addrNet == 0xFFFFFFFFu) return true;
  if (ifp == nullptr) return false;
  return IsBroadcastOf(ifp->pIpIf, ntohl(addrNet));
}

uint32_t IP_IF_MaxIpAddr(IFNET_S* ifp, uint32_t dstNet) {
  if (ifp == nullptr) return 0;
  const uint32_t d = ntohl(dstNet);
  IP_IFADDR_S* best = nullptr;
  IP_IFADDR_S* first = nullptr;
  ForEachAddr(ifp->pIpIf, [&](IP_IFADDR_S* r) {
    if (first == nullptr) first = r;
    // The longest matching mask wins; in host order a longer contiguous mask is also the larger
    // number. Without a match the first record serves.
    if ((d & r->ulSubnetMask) == r->ulSubnet && (best == nullptr || r->ulSubnetMask > best->ulSubnetMask)) best = r;
    return false;
  });
  if (best == nullptr) best = first;
  return best != nullptr ? htonl(best->ulAddr) : 0;
}

// The pointer leads into vMulti, so a later join or leave may invalidate it.
IP_MULTI_S* IP_FindMultiOnIpIf(uint32_t group, IP_IFNET_S* ipif) {
  if (ipif == nullptr) return nullptr;
  for (IP_MULTI_S& m : ipif->vMulti) {
    if (m.ulGroup == group) return &m;
  }
  return nullptr;
}

uint32_t IP_IF_JoinGroup(IFNET_S* ifp, uint32_t group) {
  if (ifp == nullptr || ifp->pIpIf == nullptr) return 1;
  if (IP_MULTI_S* m = IP_FindMultiOnIpIf(group, ifp->pIpIf)) {
    ++m->usRef;
    return 0;
  }
  ifp->pIpIf->vMulti.push_back(IP_MULTI_S{group, ifp->ulIfIndex, 1});
  return 0;
}

void IP_IF_LeaveGroup(IFNET_S* ifp, uint32_t group) {
  if (ifp == nullptr || ifp->pIpIf == nullptr || ifp->bTemp != 0) return;
  auto& v = ifp->pIpIf->vMulti;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->ulGroup == group) {
      // erase invalidates the iterator, so the loop must end here.
      if (--it->usRef == 0) v.erase(it);
      return;
    }
  }
}
