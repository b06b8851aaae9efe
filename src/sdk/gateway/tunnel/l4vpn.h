// Tunnel control of the SDK: the registration record handed to the tunnel
// library, the one kept copy of the last successful record (its password
// only app-wide encrypted and encoded, both under one mutex), the library's
// status callback, re-creation with back-off and the session-update signal.
//
// The status callback runs on the tunnel library's thread: it only decides
// and hands every wait (back-off, probes) to a tracked worker thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "tunnel/api/kvy_api.h"

// Error codes of the gateway after which the tunnel is not re-created.
inline constexpr int ORVANTA_L4VPN_NO_RECREATE_CODES[] = {-31, -30, -22, -21, -20, -19, -17,
                                                          -16, -15, -14, -13, -9,  -8,  -5};

// ---- creation and destruction ------------------------------------------------------
// Registers a template record (made by Orvanta_API_CreateTunnel): the new
// record gets the status and entry-version callbacks, the SDK's log callback
// while no record is kept, and its user name percent-encoded into the
// 288-byte field. 0 also when the tunnel is not offline (nothing done);
// 1 on a missing record, a user name whose encoding does not fit, or no
// memory; else the library's code. On success the record is kept.
int Orvanta_L4VPN_CreateTunnel(const KVY_REGISTER_INFO_S* info);
// Registers the kept record again (the forced reconnect), its password
// decrypted for the call only. 1 without a kept record or when the
// password cannot be decrypted; else as above.
int Orvanta_L4VPN_CreateTunnelFromKept(void);
// Wipes and forgets the kept record and password, destroys the library's
// tunnel. 0; 1 when the library fails.
int Orvanta_L4VPN_DestroyTunnel(void);
// The library's tunnel status (0 offline, 1 online, 2 connecting); 0 when it
// cannot be read.
int Orvanta_L4VPN_GetTunnelStatus(void);
// 0 network down, 1 up; the library's result.
int Orvanta_L4VPN_SetNetState(int state);
// Rewrites address (at most 127 characters) and port of the kept record.
void Orvanta_L4VPN_UpdateServerInfo(const char* address, uint16_t port);
// The kept record's connect type; 0 without one.
uint32_t Orvanta_L4VPN_GetCurrentConnectType(void);
// 1 while a record is kept.
int Orvanta_L4VPN_HasKeptRecord(void);

// ---- status and re-creation ----------------------------------------------------------
// The library's status callback (kind 1 also passes the user-lock record).
// 0; 1 on bad input or when a worker cannot start.
int Orvanta_L4VPN_StatusNotifyCallback(int kind, KVY_STATUS_NOTIFY_S* status, void* userLock);
// 0 for a code of ORVANTA_L4VPN_NO_RECREATE_CODES, else 1.
int Orvanta_L4VPN_JudgeReload(int error);
// Re-creation with back-off through Orvanta_API_CreateTunnel; 1 at once
// while another re-creation runs.
int Orvanta_L4VPN_RecreateL4VPN(void);
// Forces the intranet/internet judgement, waits 3 s; re-creates with
// back-off when the tunnel is still offline. The tunnel status when it came
// back, else the re-creation's result.
int Orvanta_L4VPN_ForceInnerOuterProbeAndRcreate(void);
// Back-off interval in seconds back to 0 (a device network change does this).
void Orvanta_L4VPN_ResetResendInterval(void);

// ---- session refresh ------------------------------------------------------------------
// Waits up to `seconds` for a status report; returns at once when a report
// came before any waiter registered. 0.
int Orvanta_L4VPN_Wait_Session_Update(uint32_t seconds);
// The same wait, ended as well (or not begun) once `stillAwaited` says the
// report will not come; it is asked under the signal's lock, so a change
// followed by Orvanta_L4VPN_Notify_Session_Update is never missed.
int Orvanta_L4VPN_Wait_Session_Update(uint32_t seconds, bool (*stillAwaited)(void));
int Orvanta_L4VPN_Notify_Session_Update(void);
// User id, session id and token from the library into the runtime record;
// the context's session-update callback gets the ids. 0; 1 without runtime
// record or token.
int Orvanta_Login_Update(void);
// Usage record of the tunnel: offline -> online gives "create" with the
// seconds since the creation began, connecting -> online "reconnect" with
// the seconds spent connecting; any other pair is only remembered.
void Orvanta_Tracker_TunnelLog(int status, int error);

// ---- creation from the configuration -------------------------------------------------
// Assembles the record from configuration, key space and the current tunnel
// address and creates the tunnel. 0 created, or nothing to do for the main
// app without device id; -1001 no runtime record or base configuration;
// 3 no memory; 1 no password available or the creation failed with 1;
// -100 no tunnel address; else the tunnel control's error.
int Orvanta_API_CreateTunnel(void);
// Starts the background creation when the tunnel applies (secure transfer
// and a tunnel-mode policy); the thread creates only while offline.
void Orvanta_API_CreateTunnelAsyn(void);
// 0 when an online tunnel was destroyed and created again; 1 otherwise.
int Orvanta_API_ReCreateTunnel(void);

namespace orv::sdk::l4vpn {
// Status reports the library has made to the SDK so far; a waiter reads the
// count before it acts and waits for a later one.
uint64_t StatusReportCount();
// Waits on the platform clock until a report after `seen` comes or the
// clock reaches `deadline`; the current count either way.
uint64_t WaitStatusReport(uint64_t seen, orv::platform::TimePoint deadline);
// Clean-up, before the SDK context goes: later status reports are dropped,
// workers start no more and cut their waits short; returns once the
// callbacks and workers under way have ended. For the rest of the process.
void StopStatusReports();
// Tests: the random source of the back-off (seeded with the clock's time by
// default) and a way to join the detached workers.
void SetBackoffSeedForTesting(uint32_t seed);
// Waits until every worker the status callback started has ended; false
// when they did not end within `seconds` of real time.
bool WaitWorkersForTesting(double seconds);
// Tests: forget the kept record, back-off, guard, tracker state and the
// session-update flags; status reports are taken again.
void ResetForTesting();
// Tests: replace the probe-and-re-create and back-off re-creation entries
// the status callback starts (null restores the real ones).
void SetWorkerEntriesForTesting(std::function<int()> probe, std::function<int()> recreate);
// Tests: receive what the status callback passes to the network status
// instead of it (null restores it).
void SetStatusPassForTesting(std::function<void(uint32_t status, int error)> pass);
uint32_t ResendIntervalForTesting();
void SetResendIntervalForTesting(uint32_t seconds);
// Tests: a copy of the kept record (false without one), and installing one.
bool CopyKeptForTesting(KVY_REGISTER_INFO_S* out);
void InstallKeptForTesting(const KVY_REGISTER_INFO_S& record);
}  // namespace orv::sdk::l4vpn
