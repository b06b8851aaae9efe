// IP-level socket options (level 0) shared by UDP, TCP and raw sockets,
// with multicast membership.
#include <vector>

#include "tunnel/stack/stack_priv.h"

// Reads and writes the per-socket IP options kept in the control block, with op 0 as the read and
// other values as the write. Multicast settings live in a separate record that the first multicast
// write allocates and that is freed again once it holds only defaults, so a null pMOptions is
// normal and option reads then report the defaults. Each membership entry is backed by a group
// reference taken on the interface, which DropMembership gives back if the interface still exists.
// IP_CtlOutput holds the stack lock for both directions.
struct IP_MOPTIONS_S {
  uint32_t ulIfIndex = WYX_MULTICAST_NOIF;
  uint8_t ucTtl = 1;
  uint8_t ucLoop = 1;
  struct Membership {
    uint32_t ulGroup;
    uint32_t ulIfIndex;
  };
  std::vector<Membership> vMembers;  // capacity starts at 8, doubles, at most 4096
};

namespace {

constexpr size_t kMaxMemberships = 4096;

void PutU32(std::vector<uint8_t>* v, uint32_t x) {
  v->assign(reinterpret_cast<const uint8_t*>(&x), reinterpret_cast<const uint8_t*>(&x) + 4);
}
// Copies four bytes unchecked, so callers test the size first.
uint32_t GetU32(const std::vector<uint8_t>* v) {
  uint32_t x = 0;
  std::memcpy(&x, v->data(), 4);
  return x;
}

// Must list the same values as the initialisers of IP_MOPTIONS_S, or settings would be lost or an
// unneeded record kept.
bool AllDefaults(const IP_MOPTIONS_S* mo) {
  return mo->ulIfIndex == WYX_MULTICAST_NOIF && mo->ucTtl == 1 && mo->ucLoop == 1 && mo->vMembers.empty();
}

void DropMembership(IP_MOPTIONS_S* mo, size_t i) {
  // An interface that no longer exists has no reference to give back, but the entry still goes.
  IFNET_S* ifp = IF_GetIfByIndex(mo->vMembers[i].ulIfIndex);
  if (ifp != nullptr) IP_IF_LeaveGroup(ifp, mo->vMembers[i].ulGroup);
  mo->vMembers.erase(mo->vMembers.begin() + static_cast<std::ptrdiff_t>(i));
}

int32_t SetMOption(INPCB_S* inp, int32_t name, const std::vector<uint8_t>* value) {
  if (inp->pMOptions == nullptr) {
    // Owned by the control block; released by IP_FreeMOptions.
    inp->pMOptions = new (std::nothrow) IP_MOPTIONS_S();
    if (inp->pMOptions == nullptr) return WYX_ENOBUFS;
    inp->pMOptions->vMembers.reserve(8);
  }
  IP_MOPTIONS_S* mo = inp->pMOptions;
  int32_t err = 0;
  switch (name) {
    case WYX_IP_MULTICAST_IF:
      if (value->size() != 4) err = WYX_EINVAL;
      else mo->ulIfIndex = GetU32(value);
      break;
    case WYX_IP_MULTICAST_TTL:
      if (value->size() != 1) err = WYX_EINVAL;
      else mo->ucTtl = (*value)[0];
      break;
    case WYX_IP_MULTICAST_LOOP:
      if (value->size() != 1 || (*value)[0] > 1) err = WYX_EINVAL;
      else mo->ucLoop = (*value)[0];
      break;
    case WYX_IP_ADD_MEMBERSHIP:
    case WYX_IP_DROP_MEMBERSHIP: {
      if (value->size() != 8) {
        err = WYX_EINVAL;
        break;
      }
      uint32_t group = 0;
      uint32_t ifIndex = 0;
      std::memcpy(&group, value->data(), 4);
      std::memcpy(&ifIndex, value->data() + 4, 4);
      // size() stands for not found.
      size_t found = mo->vMembers.size();
      for (size_t i = 0; i < mo->vMembers.size(); ++i) {
        if (mo->vMembers[i].ulGroup == group && mo->vMembers[i].ulIfIndex == ifIndex) found = i;
      }
      if (name == WYX_IP_DROP_MEMBERSHIP) {
        if (found == mo->vMembers.size()) err = WYX_EADDRNOTAVAIL;
        else DropMembership(mo, found);
        break;
      }
      const uint8_t first = reinterpret_cast<const uint8_t*>(&group)[0];
      if ((first >> 4) != 14 || ifIndex == WYX_MULTICAST_NOIF) {
        err = WYX_EINVAL;
        break;
      }
      if (found != mo->vMembers.size()) {
        err = WYX_EADDRINUSE;
        break;
      }
      if (mo->vMembers.size() >= kMaxMemberships) {
        err = WYX_ETOOMANYREFS;
        break;
      }
      IFNET_S* ifp = IF_GetIfByIndex(ifIndex);
      if (ifp == nullptr) {
        err = WYX_EADDRNOTAVAIL;
        break;
      }
      // Joining comes before the entry is stored, so a failed join leaves nothing to undo.
      if (IP_IF_JoinGroup(ifp, group) != 0) {
        err = WYX_ENOBUFS;
        break;
      }
      mo->vMembers.push_back({group, ifIndex});
      break;
    }
    default:
      err = WYX_ENOPROTOOPT;
  }
  // Runs after errors too, so a record allocated for a first write that failed does not stay
  // behind. mo is invalid after the free.
  if (AllDefaults(mo)) {
    IP_FreeMOptions(mo);
    inp->pMOptions = nullptr;
  }
  return err;
}

}  // namespace

// Leaves the groups before deleting. The caller must clear its own pointer, as SetMOption does.
void IP_FreeMOptions(IP_MOPTIONS_S* mo) {
  if (mo == nullptr) return;
  while (!mo->vMembers.empty()) DropMembership(mo, mo->vMembers.size() - 1);
  delete mo;
}
uint32_t IP_MOptionsIf(const IP_MOPTIONS_S* mo) { return mo != nullptr ? mo->ulIfIndex : WYX_MULTICAST_NOIF; }
uint8_t IP_MOptionsTtl(const IP_MOPTIONS_S* mo) { return mo != nullptr ? mo->ucTtl : 1; }
bool IP_MOptionsLoop(const IP_MOPTIONS_S* mo) { return mo != nullptr && mo->ucLoop != 0; }

int32_t IP_CtlOutput(int32_t op, SOCKET_S* so, int32_t level, int32_t name, std::vector<uint8_t>* value) {
  orv::stack::SplGuard lock;
  if (level != WYX_SOL_IP) return WYX_EINVAL;
  INPCB_S* inp = so->pPcb;
  if (inp == nullptr || value == nullptr) return WYX_EINVAL;
  const auto flagBit = [](int32_t n) -> uint8_t {
    switch (n) {
      case WYX_IP_RECVOPTS: return INP_RECVOPTS;
      case WYX_IP_RECVRETOPTS: return INP_RECVRETOPTS;
      case WYX_IP_RECVDSTADDR: return INP_RECVDSTADDR;
      // Raw sockets read INP_RECVANY in Matches as well, where it switches off the address tests.
      case WYX_IP_RECVIF: return INP_RECVANY;
      default: return 0;
    }
  };
  if (op == 0) {
    if (name > 17) return WYX_ENOPROTOOPT;
    switch (name) {
      case WYX_IP_OPTIONS:
      case WYX_IP_RETOPTS:
        // The options start 4 bytes into the buffer. The length returned is the padded one, so 5
        // bytes written read back as 8.
        if (inp->pucOptions != nullptr) value->assign(inp->pucOptions + 4, inp->pucOptions + 4 + inp->ulOptLen);
        else value->clear();
        return 0;
      case WYX_IP_TOS: PutU32(value, inp->ucTos); return 0;
      case WYX_IP_TTL: PutU32(value, inp->ucTtl); return 0;
      case WYX_IP_RECVOPTS:
      case WYX_IP_RECVRETOPTS:
      case WYX_IP_RECVDSTADDR:
      case WYX_IP_RECVIF: PutU32(value, (inp->ucFlags & flagBit(name)) != 0 ? 1 : 0); return 0;
      case WYX_IP_MULTICAST_IF: PutU32(value, IP_MOptionsIf(inp->pMOptions)); return 0;
      case WYX_IP_MULTICAST_TTL: value->assign(1, IP_MOptionsTtl(inp->pMOptions)); return 0;
      case WYX_IP_MULTICAST_LOOP:
        value->assign(1, inp->pMOptions != nullptr ? inp->pMOptions->ucLoop : 1);
        return 0;
      case WYX_IP_ADD_MEMBERSHIP:
      case WYX_IP_DROP_MEMBERSHIP: return WYX_EOPNOTSUPP;
      default: return WYX_ENOPROTOOPT;
    }
  }
  if (name > 18) return WYX_ENOPROTOOPT;
  switch (name) {
    case WYX_IP_OPTIONS: {
      if (value->size() > 40) return WYX_EINVAL;
      // The old options go first: an empty value clears them, and a failed allocation leaves the
      // socket without options.
      if (inp->pucOptions != nullptr) SIM_Free(inp->pucOptions);
      inp->pucOptions = nullptr;
      inp->ulOptLen = 0;
      if (value->empty()) return 0;
      // Rounds up to whole 4-byte words, the unit of the IP header length: 5 becomes (5 + 3) & ~3
      // = 8. The zeroed buffer supplies the padding.
      const uint32_t padded = (static_cast<uint32_t>(value->size()) + 3) & ~3u;
      inp->pucOptions = static_cast<uint8_t*>(SIM_Malloc(4 + 40));
      if (inp->pucOptions == nullptr) return WYX_ENOBUFS;
      std::memset(inp->pucOptions, 0, 4 + 40);
      std::memcpy(inp->pucOptions + 4, value->data(), value->size());
      inp->ulOptLen = padded;
      return 0;
    }
    case WYX_IP_TOS:
    case WYX_IP_TTL:
    case WYX_IP_TOSBYTE:
    case WYX_IP_RECVOPTS:
    case WYX_IP_RECVRETOPTS:
    case WYX_IP_RECVDSTADDR:
    case WYX_IP_RECVIF: {
      if (value->size() != 4) return WYX_EINVAL;
      const uint32_t v = GetU32(value);
      // The value lands in the upper three bits, so 5 is stored as 160; WYX_IP_TOSBYTE takes the
      // whole byte.
      if (name == WYX_IP_TOS) inp->ucTos = static_cast<uint8_t>(v * 32);
      else if (name == WYX_IP_TOSBYTE) inp->ucTos = static_cast<uint8_t>(v);
      else if (name == WYX_IP_TTL) inp->ucTtl = static_cast<uint8_t>(v);
      else if (v != 0) inp->ucFlags |= flagBit(name);
      else inp->ucFlags &= static_cast<uint8_t>(~flagBit(name));
      return 0;
    }
    case WYX_IP_MULTICAST_IF:
    case WYX_IP_MULTICAST_TTL:
    case WYX_IP_MULTICAST_LOOP:
    case WYX_IP_ADD_MEMBERSHIP:
    case WYX_IP_DROP_MEMBERSHIP: return SetMOption(inp, name, value);
    default: return WYX_ENOPROTOOPT;
  }
}
