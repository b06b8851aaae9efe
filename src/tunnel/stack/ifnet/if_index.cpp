// Interface index tables and the one virtual interface of the stack.
#include <cstring>
#include <memory>
#include <vector>

#include "base/diagnose/log.h"
#include "tunnel/stack/stack_priv.h"

namespace {

// Maps interface indexes to interfaces and owns the records behind them. An index is slot << 7 |
// tag, where the tag's low three bits are a type code that also picks one of the two tables.
// SockInitIf creates the stack's own interface on first use: it registers the interface, makes it
// the answer for index 0, attaches the IP record and only then publishes it as default. Pointers
// handed out are borrowed and stay valid until IF_ResetAll.
struct IndexEntry {
  uint16_t usTag;
  IFNET_S* pIf;
  uint8_t aucReserved[8];
};
// Used tags fit in seven bits, so values from 0xFF00 up can mark a free slot and never match a
// lookup.
constexpr uint16_t kFreeTag = 0xFF07;
constexpr uint32_t kInitialEntries = 128;
constexpr uint32_t kVirtualAccessCode = 4;

struct IndexTables {
  std::vector<IndexEntry> ordinary;
  std::vector<IndexEntry> access;
  // Slot 0 is skipped because index 0 is looked up there. Both tables share this cursor.
  uint32_t cursor = 1;
  uint32_t highest = 0;
};
IndexTables& Tables() {
  static IndexTables t;
  return t;
}

// Owners of the interface records and the stack's own interface.
std::vector<std::unique_ptr<IFNET_S>>& Interfaces() {
  static std::vector<std::unique_ptr<IFNET_S>> v;
  return v;
}
// An IP record releases its address list with it.
struct IpRecordDeleter {
  void operator()(IP_IFNET_S* rec) const {
    IP_IFADDR_S* head = &rec->stAddrHead;
    // The null test covers a record whose ring was never set up.
    for (IP_IFADDR_S* a = head->pNext; a != nullptr && a != head;) {
      IP_IFADDR_S* next = a->pNext;
      SIM_Free(a);
      a = next;
    }
    std::default_delete<IP_IFNET_S>()(rec);
  }
};
using IpRecordPtr = std::unique_ptr<IP_IFNET_S, IpRecordDeleter>;
std::vector<IpRecordPtr>& IpRecords() {
  static std::vector<IpRecordPtr> v;
  return v;
}
IFNET_S* g_pDefaultIf = nullptr;

constexpr uint32_t TypeCode(uint32_t ifType) {
  switch (ifType) {
    case 20: return 1;
    case 1: return 2;
    case 9: return 3;
    case 13: return 5;
    case 8: return 0;
    case 10: return kVirtualAccessCode;
    default: return 6;
  }
}

void FillFree(std::vector<IndexEntry>& t, size_t from) {
  for (size_t i = from; i < t.size(); ++i) t[i] = IndexEntry{kFreeTag, nullptr, {}};
}

}  // namespace

uint32_t IF_InitIfIndex(void) {
  IndexTables& t = Tables();
  t.ordinary.assign(kInitialEntries, IndexEntry{kFreeTag, nullptr, {}});
  t.access.assign(kInitialEntries, IndexEntry{kFreeTag, nullptr, {}});
  t.cursor = 1;
  t.highest = 0;
  return 0;
}

IFNET_S* IF_GetIfByIndex(uint32_t index) {
  IndexTables& t = Tables();
  if (index == 0) return t.ordinary.empty() ? nullptr : t.ordinary[0].pIf;
  if (index > 0x3FFFFFFu) return nullptr;
  const std::vector<IndexEntry>& table = (index & 7u) == kVirtualAccessCode ? t.access : t.ordinary;
  const uint32_t slot = index >> 7;
  // The tag must match too: index 129 is slot 1 with tag 1, so 130 finds nothing while slot 1
  // holds tag 1.
  if (slot >= table.size() || table[slot].usTag != (index & 0x7Fu)) return nullptr;
  return table[slot].pIf;
}

uint32_t IF_AddToIndex(IFNET_S* ifp) {
  IndexTables& t = Tables();
  if (t.ordinary.empty()) IF_InitIfIndex();
  const uint32_t code = TypeCode(ifp->ulIfType);
  std::vector<IndexEntry>& table = code == kVirtualAccessCode ? t.access : t.ordinary;
  uint32_t slot = t.cursor;
  while (slot < table.size() && table[slot].usTag < 0xFF00) ++slot;
  if (slot >= table.size()) {
    const size_t old = table.size();
    table.resize(old * 2);
    // New entries come zeroed, and tag 0 would count as used.
    FillFree(table, old);
    slot = static_cast<uint32_t>(old);
  }
  const uint16_t tag = static_cast<uint16_t>(code | (table[slot].usTag & 0x78u));
  table[slot].usTag = tag;
  table[slot].pIf = ifp;
  ifp->ulIfIndex = slot << 7 | tag;
  ifp->ulCfgIfIndex = ifp->ulIfIndex;
  t.cursor = slot + 1;
  if (slot > t.highest) t.highest = slot;
  return 0;
}

IFNET_S* IF_InitialGEIf(const char* name, uint32_t) {
  auto ifp = std::make_unique<IFNET_S>();
  std::memset(ifp.get(), 0, sizeof(IFNET_S));
  // The zeroed record keeps the name terminated even when it is cut.
  if (name != nullptr) std::strncpy(ifp->szName, name, sizeof(ifp->szName) - 1);
  ifp->ulLinkType = 22;
  ifp->ulIfType = 20;
  ifp->ulBandwidth = 1000000000;
  ifp->ulMtu = 1400;
  ifp->ulCfgMtu = 1400;
  ifp->ulFlags = 0x8002;
  ifp->pfOutput = IF_BlackHoleOutput;
  if (IF_AddToIndex(ifp.get()) != 0) return nullptr;
  Interfaces().push_back(std::move(ifp));
  return Interfaces().back().get();
}

uint32_t IP_IF_Attach(IFNET_S* ifp) {
  IpRecordPtr rec(new IP_IFNET_S());
  rec->ulIfIndex = ifp->ulIfIndex;
  // An empty ring points at itself; walks compare against the head to stop.
  rec->stAddrHead.pNext = rec->stAddrHead.pPrev = &rec->stAddrHead;
  ifp->pIpIf = rec.get();
  IpRecords().push_back(std::move(rec));
  if (ifp->ulLinkType == 6) return IP_Add_Addr(0x7F000001u, 0xFF000000u, nullptr, ifp, 0x4);
  return 0;
}

IFNET_S* IP_GetDefaultIf(void) { return g_pDefaultIf; }

IFNET_S* SockInitIf(void) {
  orv::stack::SplGuard lock;
  if (g_pDefaultIf != nullptr) return g_pDefaultIf;
  IFNET_S* ifp = IF_InitialGEIf(nullptr, 0);
  if (ifp == nullptr) return nullptr;
  // IF_AddToIndex has filled the tables by now, so slot 0 exists.
  Tables().ordinary[0].pIf = ifp;
  if (IP_IF_Attach(ifp) != 0) return nullptr;
  g_pDefaultIf = ifp;
  return ifp;
}

void IF_ResetAll(void) {
  orv::stack::SplGuard lock;
  IpRecords().clear();
  Interfaces().clear();
  Tables() = IndexTables{};
  g_pDefaultIf = nullptr;
}
