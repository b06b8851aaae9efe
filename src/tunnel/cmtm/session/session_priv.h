// Module values of the tunnel manager shared by its source files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/control.h"

namespace orv::cmtm {

// Values of Session::tunnelMode: control and data over TLS, or data over
// the encrypted UDP channel.
inline constexpr uint32_t kTunnelModeTls = 1;
inline constexpr uint32_t kTunnelModeUdps = 3;

// Guards: reg, the encrypted texts, platform and token under RegMutex; the
// atomics need none; the other plain fields are records no other thread
// reads, written by the register info (platformKind), the register answer
// (connection manager) and the reset.
struct Session {
  KVY_REGISTER_INFO_S reg{};      // copy; passwords wiped
  char* encPassword = nullptr;    // app-encrypted, owned (malloc)
  char* encProxyPassword = nullptr;
  char platform[128] = {};        // "iPhone"
  uint32_t platformKind = 0;      // 9
  uint8_t mmtpVersion = 0;
  std::atomic<uint32_t> tunnelMode{kTunnelModeUdps};
  uint16_t udpServerPort = 0;
  std::atomic<uint16_t> sipPort{0};  // read by other threads
  std::atomic<uint32_t> virtualIp{0xFFFFFFFFu};
  std::atomic<uint32_t> netmask{0};
  std::atomic<uint32_t> keepAlive{0};
  std::atomic<int32_t> state{CMTM_STATE_OFFLINE};
  std::atomic<int32_t> error{-9};
  uint32_t bypass = 0;
  uint32_t tcpOverUdp = 0;
  uint32_t udpKeepAlive = 0;
  char token[KVY_TOKEN_TEXT_SIZE] = {};  // app-encrypted token from the gateway
};

Session& S();
std::mutex& RegMutex();
// The gateway's stream failed before the register answer (CSWM_SIGNUP_*):
// kept for CMTM_API_GetSignUpFault, the sign-up ends at once with -100.
void EndSignUpWithFault(int fault);  // guards reg, the encrypted texts, platform and token

// The words beside the state; session_state.cpp says which combinations
// are legal and which function moves each of them.
// All are atomics written without a lock, from the threads named there.
extern std::atomic<uint32_t> g_seq;             // sequence of the last control message sent
extern std::atomic<uint32_t> g_exitLogin;       // a create is cancelled (until the reset)
extern std::atomic<uint32_t> g_quickDestroy;    // the address change's destroy was made
extern std::atomic<uint32_t> g_detectExit;      // the login UDP detection may run
extern std::atomic<uint8_t> g_attemptsLeft;     // the gateway's count, until reported
extern std::atomic<uint32_t> g_createType;      // 1 notify form of the callback, 0 plain
extern std::atomic<uint32_t> g_registerSentAt;  // seconds (Now) of the register request
extern std::atomic<int> g_signUpFault;          // CSWM_SIGNUP_* of the last sign-up, until a create

// How far a create has gone inside CONNECTING: one word, so the pair is
// read and changed together. Every change is one atomic operation.
enum : uint32_t {
  kCreateRuns = 1u,        // the manager task took the create message
  kRegisterAwaited = 2u,   // the register request is out, its answer not in
};
extern std::atomic<uint32_t> g_login;
inline bool CreateRuns() { return (g_login.load() & kCreateRuns) != 0; }
inline bool RegisterAwaited() { return (g_login.load() & kRegisterAwaited) != 0; }
inline void MarkLogin(uint32_t bits) { g_login.fetch_or(bits); }
inline void ClearLogin(uint32_t bits) { g_login.fetch_and(~bits); }
// Takes the awaited register answer: clears kRegisterAwaited and, with it,
// `also`. False, changing nothing, when no answer was awaited (a late or
// repeated response, or the wait already timed out).
inline bool TakeRegisterAwaited(uint32_t also = 0) {
  uint32_t cur = g_login.load();
  do {
    if ((cur & kRegisterAwaited) == 0) return false;
  } while (!g_login.compare_exchange_weak(cur, cur & ~(kRegisterAwaited | also)));
  return true;
}

// Ending a session. Status reports and the state they carry change under
// ReportMutex (recursive: a status callback may call back into the API). While
// a destroy runs (g_destroying) or a reset is under way (g_resetting), and once
// the session is offline, the connection manager's status changes and late
// resume answers are dropped: they belong to the connection being torn down
// and would otherwise revive the session or report its end a second time.
std::recursive_mutex& ReportMutex();
extern std::atomic<uint32_t> g_destroying;
extern std::atomic<uint32_t> g_resetting;
// True when the session is offline or being ended (call under ReportMutex).
bool SessionEnding();
// True while the application's destroy ends a session that had no error of
// its own (-9 being the code of that destroy): its end is no fault, and is
// logged as a notice.
bool EndedByTheApplication();
// The reset's last step: its claim released and OFFLINE stored and reported
// under one hold of ReportMutex, so a create let in by the report finds the
// reset complete.
void NotifyResetDone();
// The reset of CMTM_RestoreEnv when the session is not offline yet and no
// other reset runs; false when there was nothing to reset.
bool RestoreUnlessOffline();

uint32_t Now();
void SleepMs(uint32_t ms);
// Sleeps until done() holds, ms at most (an injected sleep takes the whole ms).
void SleepUntil(uint32_t ms, int (*done)(void));
// The online destroy's wait: the gateway's answer to the close request, or
// the loss of the connection it would come on, each announced by
// CloseEvent(). Take CloseEvents() before the request is queued, then wait
// at most ms for a later event (an injected sleep takes the whole ms).
uint64_t CloseEvents();
void CloseEvent();
void AwaitCloseEvent(uint64_t seen, uint32_t ms);
// Monotonic milliseconds, or the injected clock's reading when one is set.
uint64_t SteadyMs(uint64_t (*injected)(void));

// A header-only control message (types 3, 5, 6, 7) to the TLS output queue.
// `last`: the tunnel's last frame (CSWM_API_AddLastOutputIOBufToSSLConn).
int SendHeaderOnly(uint8_t type, bool last = false);
// Frame to the connection manager's TLS output list; frees nothing of `frame`.
int SendFrame(const uint8_t* frame, uint32_t length, bool last = false);
int SendRegisterRequest(void);
int ProcRegisterResponse(const uint8_t* frame, uint32_t length, uint16_t tlvCount);
int ProcResumeResponse(const uint8_t* frame, uint32_t length, uint16_t tlvCount);
void KeepAliveAnswered(uint8_t result);
void StopKeepAliveTimer(void);
int StartKeepAliveTimer(uint32_t seconds);
void ResetKeepAlive(void);

void Wipe(void* p, size_t n);

}  // namespace orv::cmtm
