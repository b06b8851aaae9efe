// Tunnel manager: the one tunnel session of the library, its task, the
// registration with the gateway, status reports, keep-alive and teardown.
//
// Threads. Creation runs on the CMTM task; control frames arrive on the
// connection manager's task; the keep-alive tick on the stack task; destroy
// on the API caller. State, error and flags are atomics; the register copy
// is written under its lock by SetRegisterInfo (once a create has claimed
// the state) and by the reset. session/session_state.cpp holds the state
// diagram, its transitions and invariants.
#pragma once

#include <cstdint>

#include "tunnel/cmtm/tunnel_records.h"

// Tunnel states and the error codes the status callback can carry.
enum : int32_t { CMTM_STATE_OFFLINE = 0, CMTM_STATE_ONLINE = 1, CMTM_STATE_CONNECTING = 2 };

// Self messages to module 78 and the flags value of every tunnel IPC.
enum : uint8_t { CMTM_IPC_EXIT = 0, CMTM_IPC_CREATE = 1, CMTM_IPC_UDP_DETECT = 2 };
inline constexpr uint32_t CMTM_IPC_FLAGS = 0xDDC80000u;

// Longest wait for the register response before the create ends offline.
inline constexpr uint32_t CMTM_REGISTER_WAIT_SECONDS = 30;

// ---- Operations of the public API ---------------------------------------------
int CMTM_SetRegisterInfo(KVY_REGISTER_INFO_S* info);
int CMTM_API_GetUserType(void);
int CMTM_SendIpcMsg(const void* data, uint16_t length, uint8_t type, uint32_t srcModule,
                    uint32_t dstModule, uint32_t flags);
void CMTM_SetCreateType(uint32_t type);
uint32_t CMTM_GetCreateType(void);
// The state under its creation race: 0 -> 2 only when offline. 0 ok, 1 not offline.
int CMTM_BeginCreate(void);
void CMTM_SetState(int32_t state, int32_t error);
const char* CMTM_GetToken(void);
void CMTM_GetSessionWords(uint32_t* word1, uint32_t* word2);
void CMTM_SetQuickDestroy(uint32_t on);
uint32_t CMTM_GetQuickDestroy(void);
void CMTM_SetExitLogin(uint32_t on);

// ---- Proxy settings of the session (read by the connection manager) ---------------
struct CMTM_PROXY_INFO_S;
// Fresh copy of the proxy fields with the proxy password in plain; zeros
// without a proxy. 0 ok; 1 (block wiped) for a null block or a password that
// cannot be decrypted. The caller wipes the block after use.
int CMTM_API_GetProxyInfo(CMTM_PROXY_INFO_S* out);
// The kind that worked when the record asked for "automatic" (3): later
// connections use it directly.
void CMTM_API_SetProxyType(uint16_t type);

// ---- Status, keep-alive, teardown ---------------------------------------------------
int CMTM_API_GetLoginstate(int* state, int* error);
void CMTM_API_ChangeStatus(int state, int error);
void CMTM_API_SetErrCode(int error);
void CMTM_StatusCallbackEx(int status, int error);
void CMTM_StatusCallbackNotifyUIOnline(void);
int CMTM_AdaptErrCode(int gatewayResult);
int CMTM_AdaptCallbackErrCode(int error);
void CMTM_Notify(int offline);

using CMTM_KEEPALIVE_CB = void (*)(void);
void CMTM_API_SetKeepAliveCallback(CMTM_KEEPALIVE_CB callback);
int CMTM_SendKeepAliveMsg(void);
// Keep-alive with answer: the request is malloc'ed by the caller and freed here.
struct CMTM_KEEPALIVE_REQ_S {
  uint32_t ulTimeoutSeconds;
  void* pvUserData;
  void (*pfnResult)(void* userData, int status);  // 0 no answer, 1 other code, 2 alive
};
int CMTM_KeepaliveWithResponse(CMTM_KEEPALIVE_REQ_S* request);
int CMTM_DestroyTunnel(void);
void CMTM_RestoreEnv(void);
// Why the last sign-up ended at once with -100 because the gateway did not
// speak the protocol (a CSWM_SIGNUP_* fault of cswm.h), 0 when it did not;
// cleared by the next create. The text says it in a user's words (null for
// 0).
int CMTM_API_GetSignUpFault(void);
const char* CMTM_SignUpFaultText(int fault);

// ---- Task and control frames -------------------------------------------------------
void CMTM_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void CMTM_TaskEntryExit(void);
void CMTM_StopAllThread(void);
// Registers the task body in the tree's CMTM slot, the stop-all routine and
// the connection manager's callbacks (call before VOS_TelvoInit, and before
// the proxies' wiring, CSWM_API_InstallProxies, which adds to them).
uint32_t CMTM_API_InstallTask(void);
// One frame from the connection manager (control or data).
void CMTM_ProcPacketFromCswm(const char* frame, uint32_t length, uint32_t srcAddr,
                             uint16_t srcPort);
void CMTM_ProcMmtpCtrlMsg(const uint8_t* frame, uint32_t length);

// Seconds clock of the register wait and keep-alive bookkeeping; null
// restores the wall clock.
void CMTM_SetClock(uint32_t (*nowSeconds)(void));
// Sleeps of the destroy (2 s waits); null restores real sleeping.
void CMTM_SetSleep(void (*sleepMillis)(uint32_t ms));

// Assigned by the gateway (host order); 0xFFFFFFFF when none.
uint32_t CMTM_GetVirtualIp(void);
uint32_t CMTM_GetNetmask(void);
// The SIP port the gateway registered; 1 unless online.
int CMTM_API_GetSipPort(uint16_t* port);
uint32_t CMTM_GetKeepAliveInterval(void);
int CMTM_GetTunnelMode(void);

// Receiver of push message 218 (first TLV); null disables it.
struct MMTP_TLV_S;
using CMTM_PUSH_RECEIVER = int (*)(const MMTP_TLV_S* tlv, uint16_t tlvCount);
void CMTM_SetPushReceiver(CMTM_PUSH_RECEIVER receiver);
