// The diagnostics task (DIAG) of the task tree: reads the client
// configuration file once, owns the log level and statistics switch, logs
// the traffic counters periodically on the stack task (SOCK), and serves
// requests sent to inter-task module 80. It lives with the task tree that
// starts it (telvo/), above the tunnel logger whose level it sets.
//
// Ping and traceroute run through the user-space stack, a higher layer: it
// installs them with Diagnose_SetProbeRunners. Until then a request of type 1
// or 2 is answered with an ERR line and a failure text.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr char DIAG_CFG_FILE_NAME[] = "KVY_Client_Cfg.ini";
inline constexpr uint32_t DIAG_CFG_READ_MAX = 1023;
inline constexpr uint32_t DIAG_PATH_MAX = 127;
inline constexpr uint32_t DIAG_QUE_LEN = 128;
inline constexpr uint32_t DIAG_STAT_PERIOD_MS = 20000;
inline constexpr uint32_t DIAG_STAT_PERIOD_SEC = 20;

// Period of the statistics timer (20,000 ms; settable for tests). The line
// always reports the documented 20-second period.
extern std::atomic<uint32_t> g_ulDiagStatPeriodMs;

// Request record sent to module 80. Type 0 only wakes the task (at exit).
enum : uint8_t { DIAG_MSG_WAKE = 0, DIAG_MSG_PING = 1, DIAG_MSG_TRACERT = 2 };
using DIAGNOSE_RESULT_CB = void (*)(const char* text);
struct DIAGNOSE_REQ_MSG_S {
  uint8_t ucType;
  uint8_t aucPad[3];
  uint32_t ulDstAddr;  // IPv4, network order
  uint32_t ulLength;   // ping payload bytes
  DIAGNOSE_RESULT_CB pfnCallback;
};

// Runners of ping and traceroute, called on the DIAG task with the fields of
// the request (they handle a null callback themselves). Null members keep
// the failure answer.
using DIAGNOSE_PING_FUNC = void (*)(uint32_t dstAddr, uint32_t length, DIAGNOSE_RESULT_CB callback);
using DIAGNOSE_TRACERT_FUNC = void (*)(uint32_t dstAddr, DIAGNOSE_RESULT_CB callback);
void Diagnose_SetProbeRunners(DIAGNOSE_PING_FUNC ping, DIAGNOSE_TRACERT_FUNC tracert);

// The DIAG task's body and exit routine (run by the task tree).
void Diagnose_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
void Diagnose_TaskEntryExit(void);

// Defaults, the configuration file, the statistics timer. 0, or 1 when the
// timer could not be created.
uint32_t Diagnose_Init(void);
// Reads "<Documents>/KVY_Client_Cfg.ini" (Documents: VOS_GetCfgFilePath)
// and applies what it holds. Part of Diagnose_Init.
void Diagnose_ReadClientCfg(void);
// Cap switch (0 or 1; 0 until configured) and folder read from the file.
uint32_t Diagnose_GetCapSwitch(void);
uint32_t Diagnose_GetCapFilePath(char* out, uint32_t size);  // 0, or 1 when it does not fit

// The statistics timer's routine (runs on SOCK).
void Diagnose_ShowStatistic(uintptr_t unused);
// Id of the statistics timer, 0xFFFFFFFF when none.
uint32_t Diagnose_GetStatTimerId(void);

// Wakes the DIAG task with a type-0 request so that it sees the exit (what
// the tunnel manager's stop-all does). 0, or 1 when it could not be sent.
uint32_t Diagnose_WakeForExit(void);

// Values of the statistics line that only the tunnel library knows. Null
// members read 0.
struct DIAGNOSE_TUNNEL_SOURCES_S {
  uint32_t (*pfnLoginState)(void);       // 0 offline, 1 online, 2 connecting
  uint32_t (*pfnRunThreadCounter)(void); // calls counted beside g_ulRunThreadState
  uint32_t (*pfnStackRecvDrops)(void);
  uint32_t (*pfnStackSendDrops)(void);
  uint32_t (*pfnStackCaptureDrops)(void);
  uint32_t (*pfnBypassEnabled)(void);
  int32_t (*pfnReconnectFlag)(void);
  uint32_t (*pfnSslConnected)(void);     // the connection manager's TLS flag
};
void Diagnose_SetTunnelSources(const DIAGNOSE_TUNNEL_SOURCES_S* sources);
