// Peer bypass: two clients of one gateway that exchange UDP traffic learn
// each other's addresses through get-destination packets the gateway
// relays (UDP 55301), prove the direct path with encrypted detect packets
// (UDP 55302), and then send the pair's UDP packets to each other directly.
//
// State per session: 1 new -> 4 request sent -> 5 addresses known -> 6 path
// proven; 7 failed. A changed address in a peer's request or a reply from
// the wrong peer starts the session over in 1.
//
// Lock. g_table.lock guards every slot, the count and the mask. Packets
// are built under it and sent after it is released: the outbound path
// looks the table up again for detect packets.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/diagnose/log.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"
#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"
#include "tunnel/stack/stack.h"

using namespace orv::cmtm;
using orv::mmtp::Load16;
using orv::mmtp::Load32;
using orv::mmtp::Store32;

namespace {

// Keeps a fixed table of address pairs, each with its own small state machine, and decides for an
// outgoing UDP packet whether it may go straight to the peer. CMTM_BypassRoute opens a session on
// the first eligible packet; CMTM_API_ScanBypassSession then sends the requests, probes and
// keep-alives that fall due, and the two inbound handlers turn the peer's answers into the next
// state. The expiry tick runs beside them, failing sessions that get nowhere and freeing spent
// ones. Routing, scanning and expiry do nothing until CMTM_BypassRegister has switched bypass on.
constexpr uint64_t kRequestRetryMs = 3000;
constexpr uint64_t kDetectRetryMs = 3000;
constexpr uint64_t kKeepAliveMs = 10000;
// Each tick takes 2 from a lifetime and ticks come 2000 ms apart, so lifetimes read as seconds.
// The floor lies above the step, so the unsigned subtraction cannot wrap below zero.
constexpr uint32_t kExpireStep = 2;
constexpr uint32_t kExpireFloor = 6;
constexpr uint32_t kExpireTimerMs = 2000;

// A slot's contents count only while its mask bit is set, and count equals the number of bits set;
// InitLocked, FreeLocked and the clear function keep the two in step. The 32-bit mask limits the
// table to 32 slots.
struct BypassTable {
  std::mutex lock;
  CMTM_BYPASS_SESSION_S slots[CMTM_BYPASS_SLOTS]{};
  uint32_t count = 0;
  uint32_t mask = 0;
};

BypassTable& T() {
  static BypassTable t;
  return t;
}

std::atomic<uint32_t> g_enabled{0};
std::atomic<uint32_t> g_privateAddr{0};
std::atomic<uint16_t> g_privatePort{0};
std::atomic<uint16_t> g_packetCounter{0};
std::atomic<uint32_t> g_expireTimer{0};
std::atomic<uint64_t (*)(void)> g_bypassClock{nullptr};

uint64_t BypassNowMs() { return SteadyMs(g_bypassClock.load()); }

// Slot 0 is the highest bit: slot 0 gives 0x80000000 and slot 3 gives 0x10000000, so the logged
// mask reads from left to right in slot order.
constexpr uint32_t Bit(uint32_t slot) { return 0x80000000u >> slot; }
bool Used(const BypassTable& t, uint32_t slot) { return (t.mask & Bit(slot)) != 0; }
// A failed session stays twice as long as the others. While it holds its slot, lookups keep
// finding it and no new attempt starts for the pair.
uint32_t LifetimeOf(uint32_t state) { return state == CMTM_BYPASS_FAILED ? 60 : 30; }

// Dotted quad arguments of a host-order address.
#define IP4(a) static_cast<int>((a) >> 24), static_cast<int>(((a) >> 16) & 255), \
               static_cast<int>(((a) >> 8) & 255), static_cast<int>((a) & 255)
#define SECS(ms) static_cast<unsigned long>((ms) / 1000), static_cast<unsigned long>((ms) % 1000 * 1000)

// The functions named Locked take no lock themselves; the caller must hold t.lock. The pair is
// ordered, this side's address first, so inbound handlers must pass a packet's receiver as local
// and its sender as peer.
int FindLocked(const BypassTable& t, uint32_t local, uint32_t peer) {
  for (uint32_t i = 0; i < CMTM_BYPASS_SLOTS; ++i) {
    if (Used(t, i) && t.slots[i].localAddr == local && t.slots[i].peerAddr == peer) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int FreeSlotLocked(const BypassTable& t) {
  for (uint32_t i = 0; i < CMTM_BYPASS_SLOTS; ++i) {
    if (!Used(t, i)) return static_cast<int>(i);
  }
  return -1;
}

// Serves both a free slot and the restart of a used one. Only a free slot raises the count, so a
// restart in place leaves count and mask as they were, while all learned addresses are wiped.
void InitLocked(BypassTable& t, uint32_t slot, uint32_t local, uint32_t peer, uint32_t state) {
  if (!Used(t, slot)) {
    ++t.count;
    t.mask |= Bit(slot);
  }
  CMTM_BYPASS_SESSION_S& s = t.slots[slot];
  s = CMTM_BYPASS_SESSION_S{};
  s.localAddr = local;
  s.peerAddr = peer;
  s.state = state;
  s.lifetime = LifetimeOf(state);
  // Due at once: the next scan sends the first request without waiting for a retry interval.
  s.nextActionMs = BypassNowMs();
  TLOG(DIAG_LEVEL_NOTICE, "New a session[%lu], [0x%08x], st: [%lu], [%d.%d.%d.%d]->[%d.%d.%d.%d] , exp:[%d]!",
       static_cast<unsigned long>(t.count), t.mask, static_cast<unsigned long>(state), IP4(local),
       IP4(peer), static_cast<int>(s.lifetime));
}

// The slot must be in use. The count is lowered without a check, so freeing an empty slot would
// wrap it or put it out of step with the mask.
void FreeLocked(BypassTable& t, uint32_t slot) {
  t.slots[slot] = CMTM_BYPASS_SESSION_S{};
  t.mask &= ~Bit(slot);
  --t.count;
}

// Picks which of the peer's known addresses to use. An address not learned yet comes back as 0,
// which CMTM_BypassRoute takes as no direct way.
void PeerByKind(const CMTM_BYPASS_SESSION_S& s, uint32_t kind, uint32_t* address,
                uint16_t* port) {
  // Without a kind from the caller, the one that the detect reply proved is used. A session proven
  // with kind 1 thus sends ordinary packets to the peer's private address; one with nothing proven
  // falls to the public address.
  if (kind == CMTM_BYPASS_ADDR_NONE) kind = s.addrKind;
  switch (kind) {
    case CMTM_BYPASS_ADDR_NONE:
    case CMTM_BYPASS_ADDR_PUBLIC:
    case CMTM_BYPASS_ADDR_UNKNOWN:
      *address = s.peerPublicAddr;
      *port = s.peerPublicPort;
      return;
    case CMTM_BYPASS_ADDR_PRIVATE:
      *address = s.peerPrivateAddr;
      *port = s.peerPrivatePort;
      return;
    case CMTM_BYPASS_ADDR_THIRD:
      *address = s.peerObservedAddr;
      *port = s.peerObservedPort;
      return;
    default:
      *address = 0;
      *port = 0;
      return;
  }
}

// A packet to send once the lock is released, and what its outcome does.
struct Pending {
  // The slot number alone does not identify the session after the lock was released, because the
  // slot may have been reused. The address pair and the state before sending are kept so that the
  // outcome is applied only to the same session in the same state.
  uint32_t slot;
  uint32_t local;
  uint32_t peer;
  uint32_t stateBefore;
  bool detect;  // else a get-destination request
  uint8_t packet[CMTM_BYPASS_PACKET_LEN];
};

void BypassExpireTick(uintptr_t) { CMTM_API_ProcBypassSessionExpireCheck(); }

}  // namespace

void CMTM_SetBypassClock(uint64_t (*nowMillis)(void)) { g_bypassClock.store(nowMillis); }
void CMTM_API_SetLocalPrivateIP(uint32_t address) { g_privateAddr.store(address); }
void CMTM_API_SetLocalPrivatePort(uint16_t port) { g_privatePort.store(port); }
uint16_t CMTM_API_GetLocalPrivatePort(void) { return g_privatePort.load(); }
uint32_t CMTM_API_GetBypassEnable(void) { return g_enabled.load(); }
void CMTM_BypassDisable(void) { g_enabled.store(0); }

int CMTM_BypassRegister(uint32_t enabled) {
  g_enabled.store(enabled != 0 ? 1 : 0);
  uint8_t key[128];
  uint8_t iv[128];
  std::memset(key, CMTM_BYPASS_KEY_BYTE, sizeof key);
  std::memset(iv, CMTM_BYPASS_IV_BYTE, sizeof iv);
  CMTM_CryptoCtx pair{nullptr, nullptr};
  if (CMTM_API_InitBypassCtx(ORVANTA_CIPHER_AES_256_CBC, key, sizeof key, iv, sizeof iv, &pair) !=
          0 ||
      CMTM_InstallBypassCtx(&pair) != 0) {
    // Reached when making or installing the pair failed. A pair that was made is still owned here
    // and must be freed; after a successful install this function leaves it alone.
    if (pair.encCtx != nullptr) CMTM_CryptoCtxFree(&pair);
    return 1;
  }
  return 0;
}

void CMTM_StartBypassExpiry(void) {
  // The expiry timer lives as long as the process once made.
  if (g_expireTimer.load() != 0) return;
  uint32_t id = 0;
  if (VOS_Timer_Create(ulWYXTID_SOCK.load(), ulSOCKTmrQueID.load(), kExpireTimerMs, BypassExpireTick, 0, &id,
                       VOS_TIMER_LOOP) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Create bypass-session-expire timer failed!");
    return;
  }
  uint32_t none = 0;
  // Two threads may both have seen 0 above and each made a timer. The exchange lets one id in, and
  // the loser deletes its own timer; otherwise two timers would tick and lifetimes would run down
  // twice as fast.
  if (!g_expireTimer.compare_exchange_strong(none, id)) VOS_Timer_Delete(id);
}

void CMTM_BuildBypassPacket(uint8_t* out, uint16_t port, uint32_t source, uint32_t destination,
                            const uint32_t payload[9]) {
  std::memset(out, 0, CMTM_BYPASS_PACKET_LEN);
  // The nine words follow the 20-byte IP and 8-byte UDP headers, so they fill bytes 28 to 63.
  // Intake reads them back from the same offsets, and both places must change together.
  for (int i = 0; i < 9; ++i) Store32(out + 28 + 4 * i, payload[i]);
  CMTM_FillUdpHeaders(out, CMTM_BYPASS_PACKET_LEN, g_packetCounter.fetch_add(1), source,
                      destination, port);
}

void CMTM_InitBypassSession(uint32_t slot, uint32_t local, uint32_t peer, uint32_t state) {
  if (slot >= CMTM_BYPASS_SLOTS) return;
  BypassTable& t = T();
  std::lock_guard lk(t.lock);
  InitLocked(t, slot, local, peer, state);
}

// More than a lookup: an unknown pair gets a new session, which is how bypass starts for a pair.
// Returns 1 with zeroed results for a get-destination packet or a full table, and 0 with the state
// and chosen address otherwise.
int CMTM_FindBypassSessionByAddrInfo(uint32_t local, uint32_t peer, uint16_t sourcePort,
                                     uint16_t destinationPort, uint32_t kind, uint32_t* state,
                                     uint32_t* address, uint16_t* port) {
  if (state == nullptr || address == nullptr || port == nullptr) return 1;
  *state = CMTM_BYPASS_FREE;
  *address = 0;
  *port = 0;
  // Get-destination packets must go through the gateway, so they are turned away before the table
  // is touched and neither open a session nor get a direct address.
  if (sourcePort == CMTM_BYPASS_GETDST_PORT && destinationPort == CMTM_BYPASS_GETDST_PORT) return 1;
  BypassTable& t = T();
  std::lock_guard lk(t.lock);
  int slot = FindLocked(t, local, peer);
  if (slot < 0) {
    slot = FreeSlotLocked(t);
    if (slot < 0) return 1;
    InitLocked(t, static_cast<uint32_t>(slot), local, peer, CMTM_BYPASS_NEW);
    TLOG(DIAG_LEVEL_NOTICE,
         "New bypass session init:now num [%lu], bit mask[0x%08x], st[%lu], [%d.%d.%d.%d]->[%d.%d.%d.%d], ExpireTime[%d]!",
         static_cast<unsigned long>(t.count), t.mask, static_cast<unsigned long>(CMTM_BYPASS_NEW),
         IP4(local), IP4(peer), 30);
  }
  const CMTM_BYPASS_SESSION_S& s = t.slots[slot];
  *state = s.state;
  PeerByKind(s, kind, address, port);
  return 0;
}

bool CMTM_BypassRoute(const uint8_t* packet, uint32_t length, uint32_t addressKind,
                      uint32_t* address, uint16_t* port) {
  if (packet == nullptr || address == nullptr || port == nullptr || g_enabled.load() == 0) {
    return false;
  }
  const uint32_t ihl = (packet[0] & 0x0Fu) * 4;
  // The header length comes from the packet: 0x45 gives 5 * 4 = 20. Options shift the ports, so
  // the 8 bytes of UDP header are required after the real header length, not after a fixed 20.
  if (ihl < 20 || length < ihl + 8 || packet[9] != WYX_IPPROTO_UDP) return false;
  if (CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(packet), length) == 0) return false;
  const bool udps = S().tunnelMode.load() == kTunnelModeUdps;
  // In UDPS mode these two switches do not matter; in any other mode both must be on.
  if (!udps && (CMTM_GetUdpSwitchDetectFlag() == 0 || CMTM_GetTunnelSwitchCtl() == 0)) return false;
  const uint32_t dst = Load32(packet + 16);
  // Preset to a value that fails the test below, so a type lookup that leaves it untouched ends in
  // no bypass.
  uint32_t kind = 2;
  CMTM_API_GetIpType(dst, &kind);
  if (kind != 1) return false;
  const uint16_t sp = Load16(packet + ihl);
  const uint16_t dp = Load16(packet + ihl + 2);
  uint32_t state = 0;
  if (CMTM_FindBypassSessionByAddrInfo(Load32(packet + 12), dst, sp, dp, addressKind, &state, address,
                                       port) != 0) {
    return false;
  }
  const bool detect = sp == CMTM_BYPASS_DETECT_PORT && dp == CMTM_BYPASS_DETECT_PORT;
  // Detect packets may go direct one step early, because they are what proves the path; holding
  // them back until the session is done would mean it never gets there. Other packets wait for the
  // proof.
  const bool direct = state == CMTM_BYPASS_DONE || (state == CMTM_BYPASS_ADDR_KNOWN && detect);
  // A direct packet needs somewhere to go.
  return direct && *address != 0 && *port != 0;
}

// Works in two passes: the first collects what is due under the lock, the second sends each packet
// and then takes the lock again to record its outcome. Needs the tunnel online, and a session
// whose time has not come is passed over.
void CMTM_API_ScanBypassSession(void) {
  if (g_enabled.load() == 0 || S().state.load() != CMTM_STATE_ONLINE) return;
  BypassTable& t = T();
  std::vector<Pending> out;
  const uint64_t now = BypassNowMs();
  {
    std::lock_guard lk(t.lock);
    if (t.count == 0) return;
    for (uint32_t i = 0; i < CMTM_BYPASS_SLOTS; ++i) {
      if (!Used(t, i)) continue;
      CMTM_BYPASS_SESSION_S& s = t.slots[i];
      if (now < s.nextActionMs) continue;
      Pending p{i, s.localAddr, s.peerAddr, s.state, false, {}};
      if (s.state == CMTM_BYPASS_NEW || s.state == CMTM_BYPASS_REQ_SENT2) {
        // Word 0 is 1 for a request. Port words hold the sender's port in the high half and leave
        // the low half 0 for the answering side to fill in, as are words 4 and 7 for its
        // addresses.
        const uint32_t words[9] = {1, s.localAddr, s.peerAddr, s.ownPublicAddr, 0,
                                   uint32_t{s.ownPublicPort} << 16, g_privateAddr.load(), 0,
                                   uint32_t{g_privatePort.load()} << 16};
        CMTM_BuildBypassPacket(p.packet, CMTM_BYPASS_GETDST_PORT, s.localAddr, s.peerAddr, words);
        out.push_back(p);
      } else if (s.state == CMTM_BYPASS_ADDR_KNOWN || s.state == CMTM_BYPASS_DONE) {
        const uint32_t ownAddr = g_privateAddr.load();
        const uint16_t ownPort = g_privatePort.load();
        // A probe needs both ends of the private path. If any of the four values is 0, no packet
        // is built and the state stays.
        if (ownAddr != 0 && ownPort != 0 && s.peerPrivateAddr != 0 && s.peerPrivatePort != 0) {
          const uint32_t words[9] = {1, CMTM_BYPASS_ADDR_PRIVATE, s.localAddr, s.peerAddr, 0, 0,
                                     ownAddr, s.peerPrivateAddr,
                                     uint32_t{ownPort} << 16 | s.peerPrivatePort};
          CMTM_BuildBypassPacket(p.packet, CMTM_BYPASS_DETECT_PORT, s.localAddr, s.peerAddr, words);
          p.detect = true;
          out.push_back(p);
        } else {
          // Moves the due time on even though nothing was sent; otherwise the session would be due
          // again on every scan. The lifetime still runs down, so a pair that never gets its
          // addresses expires.
          s.nextActionMs += s.state == CMTM_BYPASS_ADDR_KNOWN ? kDetectRetryMs : kKeepAliveMs;
        }
      }
    }
  }
  for (Pending& p : out) {
    // Probes name the private address kind outright, since the session has no proven kind before
    // the first reply. Requests pass 0 and travel as ordinary data.
    const int rc = p.detect ? CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(p.packet),
                                                           CMTM_BYPASS_PACKET_LEN,
                                                           CMTM_BYPASS_ADDR_PRIVATE,
                                                           CMTM_UDP_OUT_BYPASS_PROBE)
                            : CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(p.packet),
                                                           CMTM_BYPASS_PACKET_LEN, 0,
                                                           CMTM_UDP_OUT_DATA);
    std::lock_guard lk(t.lock);
    CMTM_BYPASS_SESSION_S& s = t.slots[p.slot];
    // The session may have moved on (or gone) while the packet was sent.
    if (!Used(t, p.slot) || s.localAddr != p.local || s.peerAddr != p.peer ||
        s.state != p.stateBefore) {
      // Example: a retry goes out in state 4 and the reply is handled before the lock is taken
      // again, so the session is in state 5. Recording the send now would put it back to 4 and ask
      // again for addresses it already has.
      continue;
    }
    if (!p.detect) {
      if (rc == 0) {
        // The lifetime is left alone on purpose of the expiry rule: retries do not extend it, so a
        // peer that never answers ends in the failed state.
        s.state = CMTM_BYPASS_REQ_SENT2;
        // Counted from the old due time, not from now, which keeps the pace even when scans come
        // late: due at 10000 and sent at 10400, the next request is due at 13000.
        s.nextActionMs += kRequestRetryMs;
        TLOG(DIAG_LEVEL_NOTICE, "Send bypass get  dst ip request packet, now %lu:%lu,  %lu:%lu",
             SECS(now), SECS(s.nextActionMs));
      } else {
        s.state = CMTM_BYPASS_FAILED;
        s.lifetime = LifetimeOf(CMTM_BYPASS_FAILED);
        TLOG(DIAG_LEVEL_ERR, "Failed to send bypass get dst ip request packet, now %lu:%lu,  %lu:%lu",
             SECS(now), SECS(s.nextActionMs));
      }
    } else if (rc == 0) {
      s.nextActionMs += s.state == CMTM_BYPASS_ADDR_KNOWN ? kDetectRetryMs : kKeepAliveMs;
      TLOG(DIAG_LEVEL_NOTICE, "[%d]Send bypass detect request(private), now[%lu:%lu], next time[%lu:%lu]!",
           static_cast<int>(p.slot), SECS(now), SECS(s.nextActionMs));
    } else {
      // Must come before the state is overwritten. A path that was never proven gets the long
      // failed lifetime; a proven one keeps what is left of its 30, so its slot is freed sooner
      // and the pair can start again.
      if (s.state == CMTM_BYPASS_ADDR_KNOWN) s.lifetime = LifetimeOf(CMTM_BYPASS_FAILED);
      s.state = CMTM_BYPASS_FAILED;
      TLOG(DIAG_LEVEL_ERR,
           "[%d]Failed to send bypass detect request(keep alive), now %lu:%lu, next time[%lu:%lu]!",
           static_cast<int>(p.slot), SECS(now), SECS(s.nextActionMs));
    }
  }
}

void CMTM_API_ProcBypassSessionExpireCheck(void) {
  if (g_enabled.load() == 0) return;
  BypassTable& t = T();
  std::lock_guard lk(t.lock);
  for (uint32_t i = 0; i < CMTM_BYPASS_SLOTS; ++i) {
    if (!Used(t, i)) continue;
    CMTM_BYPASS_SESSION_S& s = t.slots[i];
    // Example: 30 falls to 4 in 13 ticks and the 14th tick takes the branches below, about 28
    // seconds in all. A failed session with 60 is freed on the 29th tick, after about 58 seconds.
    if (s.lifetime >= kExpireFloor) {
      s.lifetime -= kExpireStep;
    } else if (s.state >= CMTM_BYPASS_NEW && s.state <= CMTM_BYPASS_ADDR_KNOWN) {
      // An unfinished session is not freed but parked as failed. Freed at once, it would be opened
      // anew by the pair's next packet and the requests would start over without a pause.
      s.state = CMTM_BYPASS_FAILED;
      s.lifetime = LifetimeOf(CMTM_BYPASS_FAILED);
    } else {
      TLOG(DIAG_LEVEL_NOTICE,
           "Expire NO.%d -- [%d.%d.%d.%d]->[%d.%d.%d.%d] [%d.%d.%d.%d:%d]->[%d.%d.%d.%d:%d], same:%d, st:%d, next:%lu:%lu, exp:%lu",
           static_cast<int>(i), IP4(s.localAddr), IP4(s.peerAddr), IP4(g_privateAddr.load()),
           static_cast<int>(g_privatePort.load()), IP4(s.peerObservedAddr),
           static_cast<int>(s.peerObservedPort), static_cast<int>(s.addrKind),
           static_cast<int>(s.state), SECS(s.nextActionMs), static_cast<unsigned long>(s.lifetime));
      // Only done and failed sessions normally get here. The next eligible packet of the pair, or
      // a request from the peer, opens a fresh session.
      FreeLocked(t, i);
    }
  }
}

void CMTM_API_ClearBypassSession(void) {
  BypassTable& t = T();
  std::lock_guard lk(t.lock);
  TLOG(DIAG_LEVEL_NOTICE, "Clear bypass session table: [%d], bitsmask [0x%08x]",
       static_cast<int>(t.count), t.mask);
  for (CMTM_BYPASS_SESSION_S& s : t.slots) s = CMTM_BYPASS_SESSION_S{};
  t.count = 0;
  t.mask = 0;
}

int CMTM_GetBypassSession(uint32_t local, uint32_t peer, CMTM_BYPASS_SESSION_S* out) {
  BypassTable& t = T();
  std::lock_guard lk(t.lock);
  const int slot = FindLocked(t, local, peer);
  if (slot < 0) return 1;
  // Copied under the lock, so the caller gets a consistent snapshot that later changes do not
  // reach. A null out only asks whether the session exists.
  if (out != nullptr) *out = t.slots[slot];
  return 0;
}

uint32_t CMTM_GetBypassSessionCount(void) {
  BypassTable& t = T();
  std::lock_guard lk(t.lock);
  return t.count;
}

// ---- inbound -----------------------------------------------------------------------

namespace {

const char* KindName(uint32_t kind) {
  switch (kind) {
    case 0: return "none";
    case 1: return "private";
    case 2: return "public";
    case 3: return "third";
    case 4: return "unknown";
    default: return "unknown2";
  }
}

// The ports are read at bytes 20 to 23, which holds for packets with a 20-byte IP header such as
// CMTM_BuildBypassPacket makes. Both ports must match, and the length test comes before the reads.
bool Ours(const uint8_t* packet, uint32_t length, uint16_t port) {
  return packet != nullptr && length >= 28 && Load16(packet + 20) == port &&
         Load16(packet + 22) == port;
}

// The intake of both inbound handlers: 1 when the packet is not theirs, 0
// when it is but too short (logged), -1 when w holds its 9 payload words.
int Intake(const uint8_t* packet, uint32_t length, uint16_t port, const char* what,
           uint32_t w[9]) {
  if (!Ours(packet, length, port)) return 1;
  if (length < CMTM_BYPASS_PACKET_LEN) {
    TLOG(DIAG_LEVEL_ERR, "Receive a short bypass %s packet, len is [%lu]!", what,
         static_cast<unsigned long>(length));
    return 0;
  }
  for (int i = 0; i < 9; ++i) w[i] = Load32(packet + 28 + 4 * i);
  return -1;
}

}  // namespace

int CMTM_ProcGetDstRealIpPackage(const uint8_t* packet, uint32_t length) {
  uint32_t w[9];
  if (const int rc = Intake(packet, length, CMTM_BYPASS_GETDST_PORT, "get dst ip", w); rc >= 0) {
    return rc;
  }
  const bool request = w[0] == 1;
  const uint32_t sender = w[1];
  const uint32_t receiver = w[2];
  TLOG(DIAG_LEVEL_NOTICE,
       "Receive a bypass get dst ip packet : it is a [%s] type , %d.%d.%d.%d -> %d.%d.%d.%d %d.%d.%d.%d:%d -> %d.%d.%d.%d:%d,private: %d.%d.%d.%d:%d -> %d.%d.%d.%d:%d",
       request ? "request" : "reply", IP4(sender), IP4(receiver), IP4(w[3]),
       static_cast<int>(w[5] >> 16), IP4(w[4]), static_cast<int>(w[5] & 0xFFFF), IP4(w[6]),
       static_cast<int>(w[8] >> 16), IP4(w[7]), static_cast<int>(w[8] & 0xFFFF));
  BypassTable& t = T();
  bool answer = false;
  uint8_t response[CMTM_BYPASS_PACKET_LEN];
  {
    std::lock_guard lk(t.lock);
    // The packet is seen from the other side: its receiver is this client and its sender the peer,
    // hence the swapped order.
    const int slot = FindLocked(t, receiver, sender);
    if (request) {
      if (slot < 0) {
        const int free = FreeSlotLocked(t);
        if (free < 0) {
          TLOG(DIAG_LEVEL_ERR, "Receive a get dest ip info request packet, but session table is full");
        } else {
          TLOG(DIAG_LEVEL_NOTICE, "Create a new bypass session");
          // The request gets no answer yet. The new session makes this side send its own request
          // on the next scan, and the peer's retry is answered once that has gone out.
          InitLocked(t, static_cast<uint32_t>(free), receiver, sender, CMTM_BYPASS_NEW);
        }
      } else {
        CMTM_BYPASS_SESSION_S& s = t.slots[slot];
        const uint16_t pubPort = static_cast<uint16_t>(w[5] >> 16);
        const uint16_t privPort = static_cast<uint16_t>(w[8] >> 16);
        if (s.state == CMTM_BYPASS_ADDR_KNOWN || s.state == CMTM_BYPASS_DONE) {
          const bool pubKnown = s.peerPublicAddr != 0 || s.peerPublicPort != 0;
          const bool privKnown = s.peerPrivateAddr != 0 || s.peerPrivatePort != 0;
          // Compares only what is already known, so an address still 0 does not count as a change.
          // If the known private port is 5000 and the request now says 5001, the stored path is
          // out of date and the session starts over, without an answer to this request.
          const bool changed =
              (pubKnown && (w[3] != s.peerPublicAddr || pubPort != s.peerPublicPort)) ||
              (privKnown && (w[6] != s.peerPrivateAddr || privPort != s.peerPrivatePort));
          if (changed) {
            TLOG(DIAG_LEVEL_NOTICE,
                 "I'am in done status, change to init status for receiving a changed get dst ip packet");
            InitLocked(t, static_cast<uint32_t>(slot), receiver, sender, CMTM_BYPASS_NEW);
          } else {
            TLOG(DIAG_LEVEL_NOTICE, "I know my real ip(done), send a get dst ip response");
            answer = true;
          }
        } else if (s.state == CMTM_BYPASS_REQ_SENT || s.state == CMTM_BYPASS_REQ_SENT2) {
          TLOG(DIAG_LEVEL_NOTICE, "I know my real ip, send a get dst ip response");
          answer = true;
        }
        if (answer) {
          // Echoes the requester's half and adds this side's own: with a port word of 0x1F900000
          // and a local private port of 0x1F91, the reply carries 0x1F901F91.
          const uint32_t words[9] = {0, receiver, sender, w[3], s.ownPublicAddr,
                                     (w[5] & 0xFFFF0000u) | s.ownPublicPort, w[6],
                                     g_privateAddr.load(),
                                     (w[8] & 0xFFFF0000u) | g_privatePort.load()};
          CMTM_BuildBypassPacket(response, CMTM_BYPASS_GETDST_PORT, receiver, sender, words);
        }
      }
    } else if (slot < 0) {
      TLOG(DIAG_LEVEL_ERR,
           "Receive a wrong get dst ip response , because no local session for %d.%d.%d.%d -> %d.%d.%d.%d",
           IP4(receiver), IP4(sender));
    } else if (t.slots[slot].state != CMTM_BYPASS_REQ_SENT2) {
      // A reply counts only while a request is outstanding, so a late or repeated one cannot
      // overwrite addresses already in use.
      TLOG(DIAG_LEVEL_ERR,
           "Receive a wrong get dst ip response , because local session for %d.%d.%d.%d -> %d.%d.%d.%d, status is %d",
           IP4(receiver), IP4(sender), static_cast<int>(t.slots[slot].state));
    } else {
      CMTM_BYPASS_SESSION_S& s = t.slots[slot];
      // Takes the answering side's half of the reply: words 4 and 7 for the addresses and the low
      // 16 bits of words 5 and 8 for the ports.
      s.peerPublicAddr = w[4];
      s.peerPublicPort = static_cast<uint16_t>(w[5] & 0xFFFF);
      s.peerPrivateAddr = w[7];
      s.peerPrivatePort = static_cast<uint16_t>(w[8] & 0xFFFF);
      // Replaces the pending request retry, so the first probe goes out on the next scan.
      s.nextActionMs = BypassNowMs();
      s.state = CMTM_BYPASS_ADDR_KNOWN;
      s.lifetime = LifetimeOf(CMTM_BYPASS_ADDR_KNOWN);
    }
  }
  if (answer) {
    CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(response), sizeof response, 0,
                                 CMTM_UDP_OUT_DATA);
  }
  return 0;
}

int CMTM_ProcBypassUdpDetectPackage(const uint8_t* packet, uint32_t length,
                                    uint32_t datagramAddress, uint16_t datagramPort) {
  uint32_t w[9];
  if (const int rc = Intake(packet, length, CMTM_BYPASS_DETECT_PORT, "detect", w); rc >= 0) {
    return rc;
  }
  const bool request = w[0] == 1;
  const uint32_t kind = w[1];
  const uint32_t sender = w[2];
  const uint32_t receiver = w[3];
  TLOG(DIAG_LEVEL_NOTICE,
       "Receive a bypass detect [%s] packet, [%s], %d.%d.%d.%d -> %d.%d.%d.%d, %d.%d.%d.%d -> %d.%d.%d.%d, real: %d.%d.%d.%d:%d -> %d.%d.%d.%d:%d",
       request ? "request" : "reply", KindName(kind), IP4(sender), IP4(receiver), IP4(w[4]),
       IP4(w[5]), IP4(w[6]), static_cast<int>(w[8] >> 16), IP4(w[7]),
       static_cast<int>(w[8] & 0xFFFF));
  BypassTable& t = T();
  bool answer = false;
  uint8_t reply[CMTM_BYPASS_PACKET_LEN];
  {
    std::lock_guard lk(t.lock);
    const int slot = FindLocked(t, receiver, sender);
    if (slot < 0) {
      TLOG(DIAG_LEVEL_ERR,
           "Receive a wrong udp bypass detect %s, because no local session for %d.%d.%d.%d -> %d.%d.%d.%d",
           request ? "request" : "reply", IP4(receiver), IP4(sender));
      return 0;
    }
    CMTM_BYPASS_SESSION_S& s = t.slots[slot];
    if (request) {
      // Answering changes neither state nor lifetime here: each side proves the path with its own
      // request and the reply to it.
      if (s.state != CMTM_BYPASS_ADDR_KNOWN && s.state != CMTM_BYPASS_DONE) {
        TLOG(DIAG_LEVEL_ERR, "Receive a wrong udp bypass detect request , my status is %d, not %d or %d",
             static_cast<int>(s.state), 5, 6);
      } else if (kind != CMTM_BYPASS_ADDR_PRIVATE) {
        TLOG(DIAG_LEVEL_ERR, "Proc bypass udp detect type[%d] is not private ", static_cast<int>(kind));
      } else {
        // Word 5 repeats this side's tunnel address for the requester to check. Word 7 and the low
        // half of word 8 tell it the address and port from which its probe arrived.
        const uint32_t words[9] = {0, CMTM_BYPASS_ADDR_PRIVATE, receiver, sender, sender, receiver,
                                   g_privateAddr.load(), datagramAddress,
                                   uint32_t{g_privatePort.load()} << 16 | datagramPort};
        CMTM_BuildBypassPacket(reply, CMTM_BYPASS_DETECT_PORT, receiver, sender, words);
        answer = true;
        TLOG(DIAG_LEVEL_NOTICE, "Send a udp bypass detect reply(private), status is [%d]! ",
             static_cast<int>(s.state));
      }
    } else if (s.state == CMTM_BYPASS_DONE) {
      // Replies to keep-alives are what keeps a proven session in the table. Requests go out every
      // 10 seconds against about 28 of lifetime, so one lost reply is made good by the next.
      s.lifetime = LifetimeOf(CMTM_BYPASS_DONE);
    } else if (s.state == CMTM_BYPASS_ADDR_KNOWN) {
      // The slot was found by the packet's own sender field; this checks the address the answering
      // client gave for itself. A mismatch means the probe reached some other client at that
      // private address.
      if (w[5] == s.peerAddr) {
        s.state = CMTM_BYPASS_DONE;
        // From here on, lookups without a kind resolve through this value, so it decides where the
        // pair's ordinary packets go.
        s.addrKind = kind;
        s.peerObservedAddr = datagramAddress;
        s.peerObservedPort = datagramPort;
        s.peerReplyValue = w[7];
        s.peerReplyPort = static_cast<uint16_t>(w[8] & 0xFFFF);
        s.lifetime = LifetimeOf(CMTM_BYPASS_DONE);
        TLOG(DIAG_LEVEL_NOTICE, "change session status to detect done");
      } else {
        TLOG(DIAG_LEVEL_ERR,
             "Receive a wrong udp bypass detect reply from mistaken client! VDstIP should be:%d.%d.%d.%d, but peer told it is %d.%d.%d.%d",
             IP4(s.peerAddr), IP4(w[5]));
        InitLocked(t, static_cast<uint32_t>(slot), receiver, sender, CMTM_BYPASS_NEW);
      }
    } else {
      TLOG(DIAG_LEVEL_ERR, "Receive a wrong udp bypass detect reply , my status is %d",
           static_cast<int>(s.state));
    }
  }
  // Sent outside the block above, because the outbound path takes the table lock for detect
  // packets and std::mutex cannot be locked twice by one thread.
  if (answer) {
    CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(reply), sizeof reply,
                                 CMTM_BYPASS_ADDR_PRIVATE, CMTM_UDP_OUT_BYPASS_PROBE);
  }
  return 0;
}

#undef IP4
#undef SECS
