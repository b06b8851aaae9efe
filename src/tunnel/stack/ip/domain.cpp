// The Internet domain: protocol switch, dispatch table, start-up of every
// protocol and the two periodic protocol timers.
#include "base/diagnose/log.h"
#include "base/vos/telvo/vos_telvo.h"
#include "base/vos/timer/vos_timer.h"
#include "tunnel/stack/tcp/tcp.h"
#include "tunnel/stack/stack_priv.h"

namespace {

// Holds the table through which the Internet protocols are reached, and starts them. DOM_Init
// first lets TCP fill its slot, then builds g_aucIpProtox from the table, so that IP_DeliverToUp
// gets from a protocol number to its entry with two array reads. IP_AllInit sits above it and
// opens the three packet queues last, once the protocols behind their handlers are set up.
// Stack_RegisterTunnelHooks passes these entry points on as hooks. The table is shared state, and
// the timer and start-up loops walk it under the global lock.
void IpInitEntry() { IP_Init(); }

// Placeholder without handlers: while it fills the slot, IP_DeliverToUp finds pfInput null and
// destroys the TCP packet.
constexpr PROTOSW_S kTcpSeam{WYX_SOCK_STREAM, WYX_IPPROTO_TCP, PR_CONNREQUIRED | PR_WANTRCVD,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Zero means that no timer exists; DOM_Init and IP_StopTimers both test for it.
uint32_t g_ulFastTimer = 0;
uint32_t g_ulSlowTimer = 0;

void FastTimerRoutine(uintptr_t) { PF_FastTimO(); }
void SlowTimerRoutine(uintptr_t) { PF_SlowTimO(); }

}  // namespace

// Order matters, because g_aucIpProtox stores indexes into this table and the lookups return the
// first match. Index 3 must stay the raw entry that DOM_Init uses as its default.
PROTOSW_S g_astInetSw[PF_SWITCH_SIZE] = {
    {0, WYX_IPPROTO_IP, 0, nullptr, nullptr, nullptr, nullptr, nullptr, IpInitEntry, nullptr, IP_SlowTimO, IP_Drain},
    {WYX_SOCK_DGRAM, WYX_IPPROTO_UDP, PR_ATOMIC | PR_ADDR, UDP_Input, nullptr, UDP_CtlInput, IP_CtlOutput,
     UDP_UsrReq, UDP_Init, nullptr, nullptr, nullptr},
    kTcpSeam,
    {WYX_SOCK_RAW, WYX_IPPROTO_RAW, PR_ATOMIC | PR_ADDR, RIP_Input, RIP_Output, nullptr, RIP_CtlOutput, RIP_UsrReq,
     nullptr, nullptr, nullptr, nullptr},
    {WYX_SOCK_RAW, WYX_IPPROTO_ICMP, PR_ATOMIC | PR_ADDR, ICMP_Input, RIP_Output, nullptr, RIP_CtlOutput, RIP_UsrReq,
     nullptr, nullptr, nullptr, nullptr},
    {WYX_SOCK_RAW, 0, PR_ATOMIC | PR_ADDR, RIP_Input, RIP_Output, nullptr, RIP_CtlOutput, RIP_UsrReq, RIP_Init,
     nullptr, nullptr, nullptr},
};
uint8_t g_aucIpProtox[256];

// The entry is copied, so the caller's structure need not outlive the call; null puts the
// placeholder back.
void PF_SetTcpEntry(const PROTOSW_S* tcp) {
  orv::stack::SplGuard lock;
  g_astInetSw[PF_TCP_SLOT] = tcp != nullptr ? *tcp : kTcpSeam;
}

// Type 0 is refused because IP's own entry carries it and is not meant for sockets. For a raw
// socket the first match is the entry at index 3.
const PROTOSW_S* PF_FindType(int32_t family, int32_t type) {
  if (family != WYX_AF_INET || type == 0) return nullptr;
  for (const PROTOSW_S& pr : g_astInetSw) {
    if (pr.sType == type) return &pr;
  }
  return nullptr;
}

// An exact pair wins. A raw socket whose protocol has no entry falls back to the one with protocol
// 0, while a datagram socket asking for TCP gets null.
const PROTOSW_S* PF_FindProto(int32_t family, int32_t protocol, int32_t type) {
  if (family != WYX_AF_INET) return nullptr;
  const PROTOSW_S* wildcard = nullptr;
  for (const PROTOSW_S& pr : g_astInetSw) {
    if (pr.usProtocol == protocol && pr.sType == type) return &pr;
    if (type == WYX_SOCK_RAW && pr.sType == WYX_SOCK_RAW && pr.usProtocol == 0 && wildcard == nullptr) wildcard = &pr;
  }
  return wildcard;
}

uint32_t DOM_Init(void) {
  TCP_Register();  // TCP's slot in the protocol switch
  {
    orv::stack::SplGuard lock;
    for (uint8_t& e : g_aucIpProtox) e = 3;  // raw IP
    for (uint32_t i = 0; i < PF_SWITCH_SIZE; ++i) {
      const uint16_t p = g_astInetSw[i].usProtocol;
      // UDP's number thus maps to 1 and ICMP's to 4, while a number without an entry keeps 3 and
      // reaches RIP_Input.
      if (p != 0 && p != WYX_IPPROTO_RAW) g_aucIpProtox[p] = static_cast<uint8_t>(i);
    }
    for (const PROTOSW_S& pr : g_astInetSw) {
      if (pr.pfInit != nullptr) pr.pfInit();
    }
  }
  // The periodic timers exist only inside the task tree (their expiries go
  // to SOCK's timer queue); outside it the routines are driven directly.
  const uint32_t queue = ulSOCKTmrQueID.load();
  const uint32_t sock = ulWYXTID_SOCK.load();
  // The test of g_ulFastTimer keeps a repeated call from creating the timers twice.
  if (queue != 0 && sock != 0 && g_ulFastTimer == 0) {
    if (VOS_Timer_Create(sock, queue, 200, FastTimerRoutine, 0, &g_ulFastTimer, VOS_TIMER_LOOP) != 0) return 1;
    if (VOS_Timer_Create(sock, queue, 500, SlowTimerRoutine, 0, &g_ulSlowTimer, VOS_TIMER_LOOP) != 0) return 1;
  }
  return 0;
}

void IP_StopTimers(void) {
  if (g_ulFastTimer != 0) VOS_Timer_Delete(g_ulFastTimer);
  if (g_ulSlowTimer != 0) VOS_Timer_Delete(g_ulSlowTimer);
  // Clearing the ids lets a later DOM_Init create the timers again.
  g_ulFastTimer = g_ulSlowTimer = 0;
  orv::stack::SplGuard lock;
  IP_Drain();
}

void PF_FastTimO(void) {
  orv::stack::SplGuard lock;
  for (const PROTOSW_S& pr : g_astInetSw) {
    if (pr.pfFastTimo != nullptr) pr.pfFastTimo();
  }
}

void PF_SlowTimO(void) {
  // IP_SlowTimO takes the same lock again, so SplGuard has to nest within one thread.
  orv::stack::SplGuard lock;
  for (const PROTOSW_S& pr : g_astInetSw) {
    if (pr.pfSlowTimo != nullptr) pr.pfSlowTimo();
  }
}

uint32_t IP_AllInit(void) {
  constexpr uint32_t kModule = 1;
  WriteLog(kModule, DIAG_LEVEL_NOTICE, __func__, __LINE__, "telvo IP all init start");
  if (DOM_Init() != 0) return 1;
  WriteLog(kModule, DIAG_LEVEL_NOTICE, __func__, __LINE__, "telvo IP all init dom init");
  IP_ICMPInit();
  WriteLog(kModule, DIAG_LEVEL_NOTICE, __func__, __LINE__, "telvo IP all init icmp init");
  // Registration comes first since Que_ActiveQue refuses an unregistered queue. With a budget of
  // 300, a work list of 700 packets is handled as 300, 300 and 100 if nothing new arrives.
  if (Que_RegisterQue(2, 300, IP_Input, 0, 1800) != 0 || Que_ActiveQue(2) != 0) return 1;
  WriteLog(kModule, DIAG_LEVEL_NOTICE, __func__, __LINE__, "telvo IP all init active que 1");
  // A maximum of 0 is outside the range Que_RegisterQue accepts, so the queue's limit stays as it
  // was, 1024 after Que_Init.
  if (Que_RegisterQue(3, 40, ICMP_DealReflectPkt, 0, 0) != 0 || Que_ActiveQue(3) != 0) return 1;
  WriteLog(kModule, DIAG_LEVEL_NOTICE, __func__, __LINE__, "telvo IP all init active que 2");
  if (Que_RegisterQue(4, 200, IP_Link_DropPacket, 0, 400) != 0 || Que_ActiveQue(4) != 0) return 1;
  WriteLog(kModule, DIAG_LEVEL_NOTICE, __func__, __LINE__, "telvo IP all init active que 3");
  return 0;
}

namespace {
uint32_t SockInitIfHook() { return SockInitIf() != nullptr ? 0 : 1; }
}  // namespace

void Stack_RegisterTunnelHooks(void (*stopAllThread)(void)) {
  // Static because its address is passed on. It is initialised once, so the stop function is
  // assigned separately and a later call can replace it.
  static WYX_TUNNEL_HOOKS_S hooks{SockInitIfHook, Que_Init, IP_AllInit, Que_Schedule, IP_StopTimers, nullptr};
  hooks.pfnStopAllThread = stopAllThread;
  WYX_SetTunnelHooks(&hooks);
}
