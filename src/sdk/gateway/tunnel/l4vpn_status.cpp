// The tunnel library's status callback and what it starts: re-creation with
// back-off, probe and re-create, the session refresh, the session-update
// signal and the tunnel tracker state.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnose/log.h"
#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/gateway/tunnel/l4vpn_priv.h"
#include "sdk/watchlog/watchlog.h"

namespace orv::sdk::l4vpn {
namespace {

namespace pf = orv::platform;

// Seconds of back-off the next re-creation will wait. It moves through 0, 2, 4, 8 up to 128 and
// then back to 0; an online report or Orvanta_L4VPN_ResetResendInterval also sets it to 0.
std::atomic<uint32_t> g_resendInterval{0};
// Held for one whole run of Orvanta_L4VPN_RecreateL4VPN, waits included. Each exit after taking it
// has to clear it, otherwise later re-creations would return 1 for good.
std::atomic_flag g_isCreating = ATOMIC_FLAG_INIT;
std::atomic<bool> g_seedFixed{false};
std::atomic<uint32_t> g_seed{0};

// Tracker state: begin time of a creation, last status and its time.
std::mutex g_trackerMu;
pf::TimePoint g_tunnelBegin{};
int g_lastStatus = 0;
pf::TimePoint g_lastStatusTime{};

// Session-update signal: both flags are sticky.
std::mutex g_sessionMu;
// Set by the first wait and cleared only by ResetForTesting. From then on a signal no longer sets
// g_signalledWithoutWaiter, and waits depend on g_sessionGen alone.
bool g_hasWaiter = false;
bool g_signalledWithoutWaiter = false;
// Counts signals. A waiter compares it with the value it read on entry, so waking up without a new
// signal does not end the wait.
uint64_t g_sessionGen = 0;
std::vector<pf::ClockCondition*> g_sessionWaits;  // under g_sessionMu

// Every status report, for waits on the tunnel's state (the forced reconnect).
std::mutex g_reportMu;
uint64_t g_reportCount = 0;                          // under g_reportMu
// Points to conditions on the waiters' stacks. They are added and removed under the mutex that
// CountReport holds while notifying, so a condition that has gone out of scope is never notified.
std::vector<pf::ClockCondition*> g_reportWaits;  // under g_reportMu

void CountReport() {
  std::lock_guard lk(g_reportMu);
  ++g_reportCount;
  for (auto* cond : g_reportWaits) cond->notifyAll();
}

// Workers the status callback started and callbacks running, so the
// clean-up can close the door and wait for them before the context goes.
std::mutex g_workersMu;
std::condition_variable g_workersCv;
int g_workers = 0;
int g_callbacks = 0;
bool g_closed = false;                       // clean-up: reports dropped, waits cut short
std::vector<pf::ClockCondition*> g_stopWaits;  // back-off and probe waits, under g_workersMu

// A status callback in progress; not entered once the clean-up closed.
class CallbackScope {
 public:
  // Testing the door and counting happen under one lock hold: either StopStatusReports sees this
  // callback in g_callbacks and waits for it, or the callback sees g_closed and stays out.
  CallbackScope() {
    std::lock_guard lk(g_workersMu);
    entered_ = !g_closed;
    if (entered_) ++g_callbacks;
  }
  ~CallbackScope() {
    if (!entered_) return;
    std::lock_guard lk(g_workersMu);
    --g_callbacks;
    g_workersCv.notify_all();
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

bool Closed() {
  std::lock_guard lk(g_workersMu);
  return g_closed;
}

// Waits `seconds` on the platform clock; false (at once) when the clean-up
// closes meanwhile.
bool WaitUnlessClosed(std::chrono::seconds seconds) {
  auto& clock = pf::Runtime::current().clock();
  pf::ClockCondition cond(clock);
  std::unique_lock lk(g_workersMu);
  // Needed because StopStatusReports notifies only the conditions registered at that moment.
  if (g_closed) return false;
  g_stopWaits.push_back(&cond);
  cond.waitUntil(lk, clock.now() + seconds, [] { return g_closed; });
  g_stopWaits.erase(std::find(g_stopWaits.begin(), g_stopWaits.end(), &cond));
  // Judged by the flag and not by how the wait ended, so a close that coincides with the deadline
  // still counts as closed.
  return !g_closed;
}

std::mutex g_entriesMu;
std::function<int()> g_probeEntry;
std::function<int()> g_recreateEntry;
std::function<void(uint32_t, int)> g_statusPass;

void PassStatus(uint32_t status, int error) {
  std::function<void(uint32_t, int)> pass;
  {
    std::lock_guard lk(g_entriesMu);
    // Copied under the lock and called after it is released, so the replacement may itself call
    // the setters that take g_entriesMu.
    pass = g_statusPass;
  }
  if (pass) {
    pass(status, error);
  } else {
    Orvanta_ProcTunnelStatusChangeAsync(status, error);
  }
}

pf::Clock& Clock() { return pf::Runtime::current().clock(); }

// The worker is counted before its thread exists, so a clean-up that starts in between still waits
// for it. A closed door returns true, since dropping the work is then no error for the status
// callback.
bool StartWorker(const char* name, std::function<int()> entry) {
  {
    std::lock_guard lk(g_workersMu);
    if (g_closed) return true;  // the clean-up runs: nothing more to start
    ++g_workers;
  }
  if (!orv::sdk::StartThread(name, [entry = std::move(entry)] {
        // Runs without g_workersMu, because the entries take that mutex themselves in Closed and
        // WaitUnlessClosed.
        entry();
        std::lock_guard lk(g_workersMu);
        --g_workers;
        g_workersCv.notify_all();
      })) {
    std::lock_guard lk(g_workersMu);
    // No thread will lower the count after a failed start; without this StopStatusReports would
    // wait forever.
    --g_workers;
    g_workersCv.notify_all();
    return false;
  }
  return true;
}

std::function<int()> Entry(bool probe) {
  std::lock_guard lk(g_entriesMu);
  const auto& chosen = probe ? g_probeEntry : g_recreateEntry;
  if (chosen) return chosen;
  if (probe) return [] { return Orvanta_L4VPN_ForceInnerOuterProbeAndRcreate(); };
  return [] { return Orvanta_L4VPN_RecreateL4VPN(); };
}

void TellUser(bool suppressed, int error) {
  if (suppressed) {
    TLOG(DIAG_LEVEL_NOTICE, "StatusNotifyCallback: do not notify user");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "StatusNotifyCallback: notify user");
  PassStatus(2, error);
}

uint32_t DeviceNetStatus() {
  ORVANTA_DEVICE_NET_STATUS_S device{};
  // Preset so that a query which leaves the structure untouched reads as unreachable.
  device.ulStatus = ORVANTA_DEVICE_NET_UNREACHABLE;
  Orvanta_API_GetDeviceNetStatus(&device);
  return device.ulStatus;
}

uint32_t SecondsSince(pf::TimePoint since) {
  const auto d = Clock().now() - since;
  // Clamped at 0 because a begin time later than now would otherwise wrap to a huge unsigned
  // number. Fractions are dropped: 2.9 seconds give 2.
  return static_cast<uint32_t>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

}  // namespace

uint64_t StatusReportCount() {
  std::lock_guard lk(g_reportMu);
  return g_reportCount;
}

// The caller reads StatusReportCount before it acts and passes that value as `seen`. If it read 5
// and a report made it 6 before this call, the condition already holds and the report is not
// missed.
uint64_t WaitStatusReport(uint64_t seen, pf::TimePoint deadline) {
  pf::ClockCondition cond(Clock());
  std::unique_lock lk(g_reportMu);
  g_reportWaits.push_back(&cond);
  cond.waitUntil(lk, deadline, [&] { return g_reportCount != seen; });
  g_reportWaits.erase(std::find(g_reportWaits.begin(), g_reportWaits.end(), &cond));
  return g_reportCount;
}

void MarkTunnelBegin() {
  std::lock_guard lk(g_trackerMu);
  g_tunnelBegin = Clock().now();
}

void SetBackoffSeedForTesting(uint32_t seed) {
  g_seed.store(seed);
  g_seedFixed.store(true);
}

bool WaitWorkersForTesting(double seconds) {
  std::unique_lock lk(g_workersMu);
  return g_workersCv.wait_for(lk, std::chrono::duration<double>(seconds), [] { return g_workers == 0; });
}

void SetWorkerEntriesForTesting(std::function<int()> probe, std::function<int()> recreate) {
  std::lock_guard lk(g_entriesMu);
  g_probeEntry = std::move(probe);
  g_recreateEntry = std::move(recreate);
}

void SetStatusPassForTesting(std::function<void(uint32_t, int)> pass) {
  std::lock_guard lk(g_entriesMu);
  g_statusPass = std::move(pass);
}

uint32_t ResendIntervalForTesting() { return g_resendInterval.load(); }
void SetResendIntervalForTesting(uint32_t seconds) { g_resendInterval.store(seconds); }

// Closes the door, wakes the back-off and probe waits, then waits for both counts to reach zero.
// It must not be called from a status callback or a worker: the caller's own count could not drop
// while it waits here.
void StopStatusReports() {
  std::unique_lock lk(g_workersMu);
  g_closed = true;
  for (auto* cond : g_stopWaits) cond->notifyAll();
  g_workersCv.wait(lk, [] { return g_callbacks == 0 && g_workers == 0; });
}

// The report count and g_sessionGen keep their values, which does no harm since waits only look
// for a difference from the value they started with.
void ResetForTesting() {
  {
    std::lock_guard lk(g_workersMu);
    g_closed = false;
  }
  ForgetKept();
  g_resendInterval.store(0);
  g_isCreating.clear();
  g_seedFixed.store(false);
  {
    std::lock_guard lk(g_trackerMu);
    g_lastStatus = 0;
    g_tunnelBegin = {};
    g_lastStatusTime = {};
  }
  {
    std::lock_guard lk(g_sessionMu);
    g_hasWaiter = false;
    g_signalledWithoutWaiter = false;
  }
  SetWorkerEntriesForTesting(nullptr, nullptr);
  SetStatusPassForTesting(nullptr);
}

}  // namespace orv::sdk::l4vpn

using namespace orv::sdk::l4vpn;

// Codes outside the list, 0 included, give 1. The codes -7 and -99 are not in it, so the status
// callback goes on to re-creation after switching the connect type.
int Orvanta_L4VPN_JudgeReload(int error) {
  for (const int code : ORVANTA_L4VPN_NO_RECREATE_CODES) {
    if (code == error) return 0;
  }
  return 1;
}

void Orvanta_L4VPN_ResetResendInterval(void) { g_resendInterval.store(0); }

// Online refreshes the session and clears the back-off, offline chooses between no re-creation,
// probe first and plain re-creation, and other values are only passed on. The slow work goes to
// StartWorker, so the library's thread does not sit through a back-off.
int Orvanta_L4VPN_StatusNotifyCallback(int kind, KVY_STATUS_NOTIFY_S* record, void* userLock) {
  // First, so that a wait on the tunnel's state looks again at once.
  CountReport();
  const CallbackScope scope;
  if (!scope.entered()) {
    TLOG(DIAG_LEVEL_NOTICE, "L4VPN notify callback : SDK cleaned up, report dropped");
    return 0;
  }
  // Read before PassStatus hands on a new status, so the offline branch decides on the network
  // status as it stood when the report arrived.
  const uint32_t sdkNet = Orvanta_API_GetNetStatus();
  if (record == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "L4VPN notify callback : no status record");
    return 1;
  }
  const int status = record->iStatus;
  const int error = record->iErrorCode;
  const bool noRecreate = Orvanta_L4VPN_JudgeReload(error) == 0;
  if (noRecreate) Orvanta_Login_CleanLoginFlag();
  Orvanta_Tracker_TunnelLog(status, error);
  TLOG(DIAG_LEVEL_NOTICE, "L4VPN notify callback :Status[%d], ErrorCode[%d]!", status, error);
  if (kind == 1 && userLock == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "L4VPN notify callback : user lock info missing");
    return 1;
  }
  int rc = 0;
  if (status == 1) {
    if (auto hook = g_fNotifyTunnelStatusChanged.load(); hook != nullptr) hook(1);
    Orvanta_Login_Update();
    Orvanta_SDK_RefreshLoginTime();
    // The tunnel is up, so the next loss starts its first re-creation without a wait.
    g_resendInterval.store(0);
    PassStatus(1, error);
  } else if (status != 0) {
    PassStatus(DeviceNetStatus() == ORVANTA_DEVICE_NET_UNREACHABLE ? 0 : 2, error);
  } else {
    bool tell = true;
    // A switch between 0 and 2 sets `tell` to false and the loss is not shown to the user. With
    // type 1 or no kept record it stays true.
    if (error == -99 || error == -7) ToggleKeptConnectType(&tell);
    const uint32_t device = DeviceNetStatus();
    if (noRecreate) {
      PassStatus(0, error);
      TLOG(DIAG_LEVEL_NOTICE, "L4VPN notify not call reload!, errorCode=%d", error);
    } else if (sdkNet == 0 && device == ORVANTA_DEVICE_NET_WIFI) {
      TellUser(!tell, error);
      if (!StartWorker("L4VPN_ProbeAndRecreate", Entry(true))) rc = 1;
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "L4VPN notify call reload!");
      TellUser(!tell || device == ORVANTA_DEVICE_NET_UNREACHABLE, error);
      if (!StartWorker("L4VPN_Recreate", Entry(false))) rc = 1;
    }
  }
  // Reached for online and offline reports alike, so a session waiter also wakes when the tunnel
  // failed. The two bad-input exits above return before it.
  Orvanta_L4VPN_Notify_Session_Update();
  return rc;
}

// One run makes at most one creation attempt; the repetition comes from the next offline report
// starting another run. The interval for that next run is stored before the attempt is made.
int Orvanta_L4VPN_RecreateL4VPN(void) {
  if (g_isCreating.test_and_set()) {
    TLOG(DIAG_LEVEL_NOTICE, "RecreateL4VPN : a re-creation is already running");
    return 1;
  }
  const uint32_t interval = g_resendInterval.load();
  // Successive runs from 0 wait 0, then 2, 4, 8, 16, 32 and 64 seconds plus the random part. The
  // next run finds 128, skips the wait and stores 0, so the series begins again.
  if (interval <= 119) {
    const uint32_t seed =
        g_seedFixed.load()
            ? g_seed.load()
            : static_cast<uint32_t>(
                  std::chrono::duration_cast<std::chrono::seconds>(Clock().wallNow().time_since_epoch()).count());
    std::minstd_rand random(seed);
    // Adds 0 to 7 seconds, so an interval of 8 becomes a wait of 8 to 15.
    const uint32_t r = static_cast<uint32_t>(random() % 8);
    if (interval == 0) {
      g_resendInterval.store(2);
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "RecreateL4VPN : wait %u seconds", interval + r);
      const bool waited = WaitUnlessClosed(std::chrono::seconds(interval + r));
      g_resendInterval.store(interval * 2);
      if (!waited) {
        g_isCreating.clear();
        return 1;
      }
    }
  } else {
    g_resendInterval.store(0);
  }
  // Also covers the runs that did not wait, so no creation begins once the clean-up has closed.
  if (Closed()) {
    g_isCreating.clear();
    return 1;
  }
  const int rc = Orvanta_API_CreateTunnel();
  g_isCreating.clear();
  return rc;
}

int Orvanta_L4VPN_ForceInnerOuterProbeAndRcreate(void) {
  if (Closed()) return 1;
  Orvanta_ForceInnerOuterProbe();
  if (!WaitUnlessClosed(std::chrono::seconds(3))) return 1;
  const int status = Orvanta_L4VPN_GetTunnelStatus();
  // Any status but offline counts as recovered: a tunnel still connecting after the 3 seconds
  // returns 2 and is left to finish.
  if (status != 0) return status;
  TLOG(DIAG_LEVEL_NOTICE, "Failure to resume after forcing to probe network, try to recreate tunnel!");
  return Orvanta_L4VPN_RecreateL4VPN();
}

int Orvanta_L4VPN_Wait_Session_Update(uint32_t seconds) { return Orvanta_L4VPN_Wait_Session_Update(seconds, nullptr); }

// The result is 0 after a signal, a timeout or a given-up wait alike, so the caller has to look at
// the state itself.
int Orvanta_L4VPN_Wait_Session_Update(uint32_t seconds, bool (*stillAwaited)(void)) {
  auto& clock = Clock();
  orv::platform::ClockCondition cond(clock);
  std::unique_lock lk(g_sessionMu);
  g_hasWaiter = true;
  if (g_signalledWithoutWaiter) return 0;
  // Called with g_sessionMu held, so `stillAwaited` must not call the wait or notify functions,
  // which lock the same mutex.
  const auto givenUp = [&] { return stillAwaited != nullptr && !stillAwaited(); };
  if (givenUp()) return 0;
  // Read under the same lock hold that registers the condition, so a signal cannot slip in between
  // unnoticed.
  const uint64_t gen = g_sessionGen;
  g_sessionWaits.push_back(&cond);
  cond.waitUntil(lk, clock.now() + std::chrono::seconds(seconds), [&] { return g_sessionGen != gen || givenUp(); });
  g_sessionWaits.erase(std::find(g_sessionWaits.begin(), g_sessionWaits.end(), &cond));
  return 0;
}

int Orvanta_L4VPN_Notify_Session_Update(void) {
  std::lock_guard lk(g_sessionMu);
  if (!g_hasWaiter) g_signalledWithoutWaiter = true;
  ++g_sessionGen;
  for (auto* cond : g_sessionWaits) cond->notifyAll();
  return 0;
}

// The ids and the token are fetched independently: missing ids are only logged, and the result
// depends on the token.
int Orvanta_Login_Update(void) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (ctx == nullptr || !runtime) {
    TLOG(DIAG_LEVEL_ERR, "UpdateToken: RuntimeConfig is empty");
    return 1;
  }
  char* userId = nullptr;
  char* sessionId = nullptr;
  if (KVY_API_GetSessionID(&userId, &sessionId) == 0 && userId != nullptr && sessionId != nullptr) {
    {
      // Held just for the two copies and released before the callback, which can then take the
      // context lock itself.
      std::lock_guard lk(ctx->lock);
      runtime->userId = std::string(userId);
      runtime->sessionId = std::string(sessionId);
    }
    if (auto update = ctx->pfSessionUpdate.load(); update != nullptr) {
      TLOG(DIAG_LEVEL_NOTICE, "UpdateSession : update session info by call back");
      // The callback gets the library's buffers, which are freed below; it must copy what it wants
      // to keep.
      update(userId, sessionId);
    }
  } else {
    TLOG(DIAG_LEVEL_ERR, "UpdateSession :session id get failed");
  }
  // Done on the failure path too, where one of the two may have been set; freeing null does
  // nothing.
  std::free(userId);
  std::free(sessionId);
  const char* token = KVY_API_GetTunnelToken();
  if (token == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "UpdateToken: tunnel token is empty");
    return 1;
  }
  std::lock_guard lk(ctx->lock);
  runtime->ssoToken.Set(std::string(token));
  return 0;
}

void Orvanta_Tracker_TunnelLog(int status, int error) {
  const char* action = nullptr;
  uint32_t keep = 0;
  {
    std::lock_guard lk(g_trackerMu);
    // Only the two reporting branches leave the lock with `action` set; the log call then runs
    // without g_trackerMu.
    if (g_lastStatus == 0 && status == 1) {
      action = "create";
      keep = SecondsSince(g_tunnelBegin);
    } else if (g_lastStatus == 2 && status == 1) {
      action = "reconnect";
      keep = SecondsSince(g_lastStatusTime);
    } else {
      g_lastStatus = status;
      g_lastStatusTime = Clock().now();
      return;
    }
  }
  char fragment[128];
  // The longest fragment is 62 characters, a failure with an 11-character code and a 10-digit
  // time, so the buffer does not cut it.
  std::snprintf(fragment, sizeof fragment, "\"result\":\"%s\",\"ErrorCode\":%d,\"keep-time\":%u",
                error == 0 ? "success" : "fail", error, keep);
  Tracker_API_FormatLogDate("tunnel", action, fragment);
}
