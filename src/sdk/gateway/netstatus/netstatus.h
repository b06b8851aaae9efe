// Network status of the SDK: the device's reachability, the tunnel's status
// and the keep-alive of the tunnel library; host-name resolution with
// retries and the private-address test.
#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/context/device_net.h"

struct ORVANTA_GATEWAY_INFO_S;
struct ORVANTA_POLICY_CFG_S;

// Old and new SDK network status and an error code (-1000: the device lost
// its network).
using OrvantaNetChangeCallback = int (*)(uint32_t oldStatus, uint32_t newStatus, int32_t error);

// Reads the device network into the current record and sets the SDK network
// status: 1 when a gateway policy with a tunnel mode other than 2 is held
// and the device is reachable, else 0. 0; 1 when the device status cannot be
// read.
int Orvanta_API_InitNetStatus(void);
// The SDK network status.
uint32_t Orvanta_API_GetNetStatus(void);
// Back to 0 before a tunnel is created, so its first online report counts
// as a change.
void Orvanta_SDK_ResetNetStatus(void);
// Copy of the current device record; 1 on a missing record.
int Orvanta_API_GetDeviceNetStatus(ORVANTA_DEVICE_NET_STATUS_S* out);
// Fresh reading of the platform's reachability (and the SSID on Wi-Fi);
// 1 on a missing record.
int Orvanta_SDK_GetCurDeviceNetStatus(ORVANTA_DEVICE_NET_STATUS_S* out);
// 0 when the record equals the current one (same status and, on Wi-Fi, the
// same SSID), else 1.
int Orvanta_IsDeviceNetSameWithLast(const ORVANTA_DEVICE_NET_STATUS_S* status);

// 1 when the text is made only of digits and dots.
int Orvanta_IsIPAddress(const char* text);
// 1 for 10.0.0.0/8, 172.0.0.0/10 and 192.168.0.0/16 (address in network
// order), else 0.
int Orvanta_CheckIntranet(uint32_t address);
// 0 with the dotted address in `text` (at most size - 1 characters) and the
// address in network order; 1 after three failed lookups (waits of 1 s and
// 3 s between them, on the platform clock). Digits and dots are taken as
// they are.
int Orvanta_GetHostByName(const char* name, char* text, uint32_t size, uint32_t* address);

int Orvanta_API_SetNetStatusManagerChangeCallback(OrvantaNetChangeCallback callback);

// A device network change reported by the watcher: 0 handled or unchanged;
// 1 not initialised or no worker thread. The intranet judgement, the
// tunnel's move and the delegates' call run on a worker, one at a time.
int Orvanta_ProcDeviceNetChangeAsync(const ORVANTA_DEVICE_NET_STATUS_S* status);
// After a device change: gateway address detection over `info`, the inner
// SSID set on Wi-Fi, and with the tunnel in use a resume and creation on a
// changed address. 0; 1 on a missing argument or runtime record.
int Orvanta_ProcInnerOuterNetwork(const ORVANTA_GATEWAY_INFO_S* info, const ORVANTA_DEVICE_NET_STATUS_S* device);
// A tunnel status from the tunnel control (0 offline, 1 online, 2
// connecting) and its error: 0; 1 not initialised or no worker thread.
int Orvanta_ProcTunnelStatusChangeAsync(uint32_t status, int32_t error);
// On Wi-Fi, probes intranet or internet with force and moves the tunnel
// when the gateway has addresses. 0; 1 when the configuration is not ready.
int Orvanta_ForceInnerOuterProbe(void);
// Makes the tunnel library reconnect: network down until the tunnel leaves
// online (polled 20 times, 50 ms apart), else destroy and re-create from the
// kept registration record; network up at the end.
void Orvanta_ForceTunnelReconnect(void);

// Intranet (1) or internet (2) by the policy's probe type (0 TCP, 1 SSID,
// 2 both); an SSID of the inner set answers 1 unless `force`. 0, or 1 on a
// missing argument (result then 2).
int Orvanta_ProbeInnerOuterNetwork(const ORVANTA_POLICY_CFG_S* policy, const char* ssid, uint32_t force,
                                   uint32_t* result);
// The SSIDs found inside the intranet (in memory only).
int Orvanta_IsInnerSSID(const char* ssid);
void Orvanta_AddInnerSSID(const char* ssid);
void Orvanta_RemoveInnerSSID(const char* ssid);
// TCP connect through the tunnel library's sockets (address and port in
// network order): 0 connected within the time-out (up to 2 x seconds
// selects of 0.5 s), 1 not. The sockets refuse while the tunnel is offline.
int Orvanta_ProbeServerWithTCPConnect(uint32_t address, uint16_t port, uint32_t seconds);
int Orvanta_ProbeServerWithTCPConnectuseL4VPN(uint32_t address, uint16_t port, uint32_t seconds);

// Keep-alive callback of the tunnel library: the plain keep-alive for a
// gateway entry version below "2.6.0001.0111" (compared as text), then
// detect and reconnect with a 20-second window.
void Orvanta_KeepAlive(void);
// With the tunnel in use and online, forces a reconnect when the tunnel
// does not carry traffic within the window; one at a time.
void Orvanta_DetectAndReconnectTunnel(void);  // window 3 s
void Orvanta_DetectAndReconnectTunnelWithTimeOut(uint32_t seconds);
// Starts Orvanta_DetectAndReconnectTunnel on a thread and returns.
void Orvanta_ReconnectTunnelUnsync(void);
// 1 when the tunnel answers within the window (keep-alive with answer, a
// lookup through the gateway's DNS, or a probe of the last server), else 0.
int Orvanta_IsTunnelAvailable(uint32_t seconds);
// 1 when the last server an application used through the tunnel accepts a
// TCP connection (also when none was used yet), 0 when not or offline.
int Orvanta_DetectTunnelWithTime(uint32_t seconds);

// Tunnel-status hook: the tunnel control calls it with 1 when the tunnel
// comes online. The SDK context installs sdkEventNotifyTunnelStatus.
using OrvantaTunnelStatusHook = void (*)(int status);
extern std::atomic<OrvantaTunnelStatusHook> g_fNotifyTunnelStatusChanged;

// Usage record "network"/"change" with the old and new state names when the
// device status differs from the one last recorded (at start: the status
// read then).
void Orvanta_Tracker_NetstatusLog(void);

namespace orv::sdk::netstatus {
// The clean-up calls it before the SDK context goes: the tunnel control
// takes no more status reports and its callbacks and workers under way end;
// then the reports not yet handled are dropped and the one being handled
// ends.
void StopTunnelReports();
// Tests: forget the current record (999, empty SSID), the SDK status, the
// inner SSID set and the flags; waits (bounded) for running workers.
void ResetForTesting();
// Tests: selects of 0.5 s the last TCP probe made.
int LastProbeSelectsForTesting();
}  // namespace orv::sdk::netstatus
