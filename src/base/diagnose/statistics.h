// Traffic counters of the tunnel library, the statistics switch, the RTP
// timing hooks and the seams through which the tunnel library answers the
// questions these counters ask of it.
//
// Every counter is a relaxed atomic: the tasks that own the traffic bump
// them without locks, and readers take a snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// 1 on, 0 off. Read by the tunnel modules before they count.
extern std::atomic<uint32_t> g_ulStatisticSwitch;

inline constexpr uint32_t DIAG_STAT_ITEM_COUNT = 16;
inline constexpr uint32_t DIAG_STAT_INFO_EX_COUNT = 31;

// Indexes of g_stStatisticItem kept by this module.
enum : uint32_t {
  DIAG_STAT_VSOCK_TCP_RECV_BYTES = 0,
  DIAG_STAT_VSOCK_TCP_SEND_BYTES = 1,
  DIAG_STAT_SYS_UDP_RECV_PKTS = 4,
  DIAG_STAT_SYS_UDP_SEND_PKTS = 5,
  DIAG_STAT_TLS_CONNECT = 8,
  DIAG_STAT_TLS_CONNECT_FAILED = 9,
  DIAG_STAT_TLS_RECONNECT = 10,
  DIAG_STAT_TLS_RECONNECT_FAILED = 11,
  DIAG_STAT_RTP_SEND_DELAY_MS = 13,
  DIAG_STAT_MEM_USED_KB = 14,
  DIAG_STAT_MEM_FREE_KB = 15,
};

// Configured memory size in KB; counter 15 is this minus counter 14.
inline constexpr uint32_t DIAG_STAT_MEM_CONFIGURED_KB = 6144;

// Kinds passed to the counter functions.
enum : uint32_t {
  DIAG_STA_TCP_SEND = 3,
  DIAG_STA_TCP_RECV = 4,
  DIAG_STA_UDP_SEND = 5,
  DIAG_STA_UDP_RECV = 6,
};

// Snapshots of the two records.
struct KVY_STATISTIC_ITEM_S {
  uint32_t aulItem[DIAG_STAT_ITEM_COUNT];
};
struct DIAGNOSE_STATISTIC_INFO_EX_S {
  uint32_t aulInfo[DIAG_STAT_INFO_EX_COUNT];
};

// g_stStatisticItem and g_stStatisticInfoEx. An index out of range reads 0
// and changes nothing.
uint32_t Diagnose_GetStatisticItem(uint32_t index);
void Diagnose_SetStatisticItem(uint32_t index, uint32_t value);
void Diagnose_AddStatisticItem(uint32_t index, uint32_t delta);
uint32_t Diagnose_GetStatisticInfoEx(uint32_t index);
void Diagnose_SetStatisticInfoEx(uint32_t index, uint32_t value);
void Diagnose_AddStatisticInfoEx(uint32_t index, uint32_t delta);
void Diagnose_CopyStatisticInfoEx(DIAGNOSE_STATISTIC_INFO_EX_S* out);
// Zeroes both records.
void Diagnose_ResetStatistics();

// Counters: 1 and nothing changed while statistics are off, else 0.
uint32_t Diagnose_API_StaUDPPktNumInSysInterface(long count, uint32_t kind);
uint32_t Diagnose_API_StaTCPFlowInSecInterface(long bytes, uint32_t kind);
uint32_t Diagnose_API_StaTLSConnectTimes();
uint32_t Diagnose_API_StaTLSConFailedTimes();
uint32_t Diagnose_API_StaTLSReConTimes();
uint32_t Diagnose_API_StaTLSReConFailedTimes();

// When the tunnel library is ready: sets counter 15, copies the record to
// out and returns 0. Returns 1 (out untouched) before that or for a null out.
uint32_t KVY_API_GetStatisticResult(KVY_STATISTIC_ITEM_S* out);

// RTP timing hooks, called on the tunnel's UDP paths; idle while statistics
// are off. Packets are IPv4 with a 20-byte header.
void Diagnose_API_RecordInitRecvTimeOfPacket();
void Diagnose_API_ResumeInitStateForRecvRtp();
void Diagnose_API_RecognizeAndRecordRecvRTPPkt(const void* ipPacket, uint32_t length);
void Diagnose_API_ResumeInitStateForSendRtp();
void Diagnose_API_FindCertainRTPPkt(const void* ipPacket, uint32_t length);
void Diagnose_API_RecordEndSendTimeofRTP();

// States of both machines: 1, 2 or 3.
enum : uint32_t { DIAG_RTP_STATE_ONE = 1, DIAG_RTP_STATE_TWO = 2, DIAG_RTP_STATE_THREE = 3 };
// Puts both machines in the given states (the diagnostics task resets both
// to state one at start); the kept sequence number stays.
void Diagnose_SetRtpStates(uint32_t recvState, uint32_t sendState);
uint32_t Diagnose_GetRtpRecvState();
uint32_t Diagnose_GetRtpSendState();
// The RTP sequence number kept by the receive side (host order).
uint16_t Diagnose_GetRtpKeptSequence();

// Seams filled by the tunnel library. A null hook restores the default.
// Same convention as the tunnel manager's check: 0 when the packet is a
// UDP-detection probe, 1 otherwise. Default: 1 (no packet is a probe).
using DiagnoseUdpDetectJudge = int (*)(const void* ipPacket, uint32_t length);
// The gateway's SIP port (host order). Default: 0 (none assigned).
using DiagnoseSipPortSource = uint16_t (*)();
// Non-zero once the tunnel library is initialised. Default: 0.
using DiagnoseTunnelReadySource = int (*)();
void Diagnose_SetUdpDetectJudge(DiagnoseUdpDetectJudge judge);
void Diagnose_SetSipPortSource(DiagnoseSipPortSource source);
void Diagnose_SetTunnelReadySource(DiagnoseTunnelReadySource source);
