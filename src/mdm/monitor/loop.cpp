// The monitor loop: one round a second of the command session, the
// background safe-check step, the policy hand-over and round, and the
// location and GPS timers.
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mdm/cmdassemble/cmdassemble.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/interact/interact.h"
#include "mdm/location/location.h"
#include "mdm/monitor/monitor.h"
#include "workbench/public/public.h"

std::atomic<uint32_t> g_ulPushCommandNumber{0};

namespace {

std::atomic<bool> g_manualRounds{false};
constexpr uint32_t kSafeCheckStopState = 6;
constexpr uint32_t kLocationTimerFirstRound = 16;

// The buffers of the loop, made once.
struct RoundBuffers {
  std::unique_ptr<char, MdmFreeDeleter> request{static_cast<char*>(std::calloc(1, MDM_MONITOR_REQ_LEN))};
  std::unique_ptr<char, MdmFreeDeleter> reply{static_cast<char*>(std::calloc(1, MDM_MONITOR_REPLY_LEN))};
  std::unique_ptr<MDM_CMD_S, MdmFreeDeleter> cmd{static_cast<MDM_CMD_S*>(std::calloc(1, sizeof(MDM_CMD_S)))};
  bool ok() const { return request && reply && cmd; }
};

void Round(uint32_t n, RoundBuffers& b) {
  const uint32_t done = MDM_Monitor_ExeMdmCmd(b.request.get(), b.reply.get(), MDM_MONITOR_REPLY_LEN, b.cmd.get());
  if (done != 0) MDM_LOG(ORVANTA_LOG_NOTICE, "MDM monitor executed %u command(s)", done);
  MDM_Ctx_SafeCheckDispatch(kSafeCheckStopState);
  // A policy received in this round is taken into use before the next.
  if (g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE || n % 3 == 0) {
    if (MDM_Monitor_IsPolicyReady(nullptr)) MDM_Monitor_ExeCheckPolicy();
  }
  if (n >= kLocationTimerFirstRound) MDM_Locataion_Timer();
  MDM_Check_GPS_Timer();
}

}  // namespace

void MDM_Monitor_SetManualRounds(bool manual) { g_manualRounds.store(manual); }

uint32_t MDM_Monitor_Init(void) {
  MDM_Execute_Init();
  if (!g_manualRounds.load() && !MDM_Thread_Start("mdm monitor", MDM_Monitor_Thread)) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to initialize MDM monitor thread.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "MDM monitor thread is initialized successfully.");
  return 0;
}

void MDM_Monitor_Thread(void) {
  RoundBuffers buffers;
  if (!buffers.ok()) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Monitor_Thread, no memory");
    return;
  }
  MDM_Change_Monitor_Flag(1);
  for (uint32_t n = 1; !MDM_Thread_Stopping(); ++n) {
    Round(n, buffers);
    if (!MDM_Clock_SleepMs(1000)) break;
  }
}

uint32_t MDM_Monitor_RunRound(uint32_t round) {
  RoundBuffers buffers;
  if (!buffers.ok()) return 1;
  Round(round, buffers);
  return 0;
}

void MDM_Monitor_NotifyPolicyUpdated(void) { g_stMDMCtx.ulPolicyStatus.store(MDM_POLICY_STATUS_UPDATE); }

bool MDM_Monitor_IsPrepPolicyReady(void) {
  return g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE;
}

bool MDM_Monitor_IsPolicyReady(bool* swapped) {
  bool did = false;
  MDM_POLICY_S* prep = g_pstSCMDMPolicyPrep.load();
  MDM_POLICY_S* cur = g_pstSCMDMPolicyCur.load();
  if (prep != nullptr && cur != nullptr) {
    // Prepared first, then current. The records trade roles at every swap,
    // so the current one is only tried while the prepared one is held: a
    // thread holding the current record and waiting for the other (none
    // does today) could not deadlock with the hand-over.
    for (;;) {
      MDM_Mutex_Lock(&prep->stLock);
      const int rc = pthread_mutex_trylock(&cur->stLock);
      if (rc == 0) break;
      MDM_Mutex_Unlock(&prep->stLock);
      if (rc != EBUSY) {
        MDM_LOG(ORVANTA_LOG_ERR, "lock error(%d:%s) !", rc, MDM_Mutex_ErrorText(rc));
        if (swapped != nullptr) *swapped = false;
        return false;
      }
      sched_yield();
    }
    if (g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE) {
      g_pstSCMDMPolicyCur.store(prep);
      g_pstSCMDMPolicyPrep.store(cur);
      g_stMDMCtx.ulPolicyStatus.store(MDM_POLICY_STATUS_NORMAL);
      did = true;
    }
    MDM_Mutex_Unlock(&cur->stLock);
    MDM_Mutex_Unlock(&prep->stLock);
    if (did) {
      // The old policy, now the prepared record.
      MdmLock lock(&cur->stLock);
      MDM_Parse_ResetMdmPolicy(cur);
    }
  }
  if (swapped != nullptr) *swapped = did;
  return g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_NORMAL;
}

uint32_t MDM_Monitor_ReqMdmCmd(char* request, char* reply) {
  (void)request;
  if (reply == nullptr) return 1;
  char* text = nullptr;
  uint32_t length = 0;
  if (Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_GET_CMD, nullptr, &text, &length) != 0 || text == nullptr ||
      text[0] == '\0') {
    std::free(text);
    return 1;
  }
  size_t n = std::strlen(text);
  if (n > MDM_MONITOR_REPLY_LEN - 1) n = MDM_MONITOR_REPLY_LEN - 1;
  std::memcpy(reply, text, n);
  reply[n] = '\0';
  std::free(text);
  return 0;
}

uint32_t MDM_Monitor_ExeMdmCmd(char* request, char* reply, uint32_t replyCapacity, MDM_CMD_S* cmd) {
  if (request == nullptr || reply == nullptr || cmd == nullptr) return 0;
  // Take one unit of the count, unless another thread emptied it meanwhile.
  uint32_t pending = g_ulPushCommandNumber.load();
  do {
    if (pending == 0) return 0;
  } while (!g_ulPushCommandNumber.compare_exchange_weak(pending, pending - 1));
  std::memset(reply, 0, replyCapacity);
  if (MDM_Monitor_ReqMdmCmd(request, reply) != 0) return 0;
  uint32_t count = 0;
  for (;;) {
    std::memset(static_cast<void*>(cmd), 0, sizeof *cmd);
    if (MDM_Parse_Cmd(reply, cmd) != 0) break;
    std::memset(request, 0, MDM_MONITOR_REQ_LEN);
    const uint32_t rc = MDM_Execute_Func(cmd, request, MDM_MONITOR_REQ_LEN);
    if (rc == 0) ++count;
    // The function's own response only when it succeeded (or answered
    // neither 0 nor 1) with a text; else the default acknowledgement.
    if (!((rc == 0 || rc > 1) && request[0] != '\0')) {
      std::memset(request, 0, MDM_MONITOR_REQ_LEN);
      if (MDM_CmdAssemble_CreateSimpleResponse(cmd, nullptr, request, MDM_MONITOR_REQ_LEN) != 0) {
        MDM_LOG(ORVANTA_LOG_ERR, "Fail to create default response.");
        break;
      }
    }
    std::memset(reply, 0, replyCapacity);
    int32_t error = 0;
    if (Orvanta_IOS_InteractWithGateWay(4, request, reply, replyCapacity, &error) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "Failed to post the command's response (%d)", error);
      break;
    }
    if (!MDM_Parse_PeekValidCmd(reply)) break;
  }
  return count;
}
