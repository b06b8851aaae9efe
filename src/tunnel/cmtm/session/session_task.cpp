// The CMTM task: its queue, the self messages (create, exit), the control
// frames from the connection manager and the hooks that wire both managers
// and the task tree together.
#include <cstring>
#include <memory>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_owner.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/datapath/data_priv.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"
#include "tunnel/stack/stack.h"

using namespace orv::cmtm;

namespace {

constexpr uint32_t kQueueLength = 128;
constexpr uint32_t kQueueMode = 10;
// Upper bound on one blocking queue read. It also sets how late the task may notice that the
// register wait has run out, since that check runs once per loop turn.
constexpr uint32_t kPollMs = 500;
// Holds the queue's id from its creation until the exit routine swaps it for 0. Zero means there
// is no queue to drain or delete.
std::atomic<uint32_t> g_queue{0};
std::atomic<CMTM_PUSH_RECEIVER> g_pushReceiver{nullptr};

// Returns 0 once the register request is sent, not when the tunnel is up: the answer arrives later
// in CMTM_ProcMmtpCtrlMsg on the connection manager's task. The failure paths only store an error
// and return 1, because ProcessSelfMsg then runs CMTM_RestoreEnv, which undoes what was started.
int CreateTunnel() {
  char address[128] = {};
  uint16_t port = 0;
  {
    // The address is copied out so that the lock is not held during the connect. At most 127 bytes
    // are copied into a zeroed array of 128, which leaves a terminator in place.
    std::lock_guard lk(RegMutex());
    std::memcpy(address, S().reg.acServerAddr, sizeof address - 1);
    port = S().reg.usServerPort;
  }
  g_ulTunnelResumeReqInterval.store(8);
  g_ulTunnelResumeReqStartTime.store(0);
  int error = 0;
  if (CSWM_API_CreateSSLConnect(address, port, &error) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Create ssl connect error:ip is [%s];Port is [%d];error code is [%d]!",
         address, port, error);
    // A connect can fail and still leave error at 0, which elsewhere means "no error" and would
    // later be replaced by -9. Storing -1 keeps it visible as a connect failure.
    S().error.store(error != 0 ? error : -1);
    return 1;
  }
  CSWM_API_Set_IdleState(0);
  CSWM_API_NotifyLocalServerSocket();
  if (CMTM_SendIpcMsg(nullptr, 0, CSWM_IPC_OPEN_TLS_RECV, IPC_MID_CMTM, IPC_MID_CSWM,
                      CMTM_IPC_FLAGS) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send Open the TLS recv ipc msg error!");
    S().error.store(-100);
    return 1;
  }
  S().state.store(CMTM_STATE_CONNECTING);
  S().error.store(0);
  TLOG(DIAG_LEVEL_NOTICE, "Send Register Tunnel Request MSG !");
  g_registerSentAt.store(Now());
  // Marked before the send, since the response is handled on another task and may be there before
  // SendRegisterRequest returns. Without the mark it would be dropped as unexpected.
  MarkLogin(kRegisterAwaited);
  if (SendRegisterRequest() != 0) {
    ClearLogin(kRegisterAwaited);
    TLOG(DIAG_LEVEL_ERR, "Send regist tunnel request msg error!");
    S().error.store(-100);
    return 1;
  }
  return 0;
}

// Expects the layout CMTM_SendIpcMsg builds: type in byte 0, then a zero byte and a two-byte
// length, hence the minimum of 4. An exit message does nothing here; its arrival ends the queue
// read, and the loop then sees that the process is exiting.
int ProcessSelfMsg(const uint8_t* payload, uint32_t length) {
  if (length < 4) return 1;
  switch (payload[0]) {
    case CMTM_IPC_CREATE:
      TLOG(DIAG_LEVEL_NOTICE, "Process self login msg!");
      // A destroy that finds the session connecting sets this flag, so a create message handled
      // while it stands opens no connection.
      if (g_exitLogin.load() != 0) {
        TLOG(DIAG_LEVEL_ERR, "Disable to create tunnel!");
        MarkLogin(kCreateRuns);
        return 1;
      }
      MarkLogin(kCreateRuns);
      if (CreateTunnel() != 0) {
        TLOG(DIAG_LEVEL_ERR, "Self MSG create tunnel error!");
        // The reset clears the create's marks and ends the session with the error CreateTunnel
        // stored. If another thread is already resetting, this call only logs a warning.
        CMTM_RestoreEnv();
        return 1;
      }
      TLOG(DIAG_LEVEL_NOTICE, "Waiting for tunnel register response msg!");
      return 0;
    default:
      return 0;
  }
}

// A register response that never comes ends the create instead of leaving
// the tunnel "connecting" for ever.
void CheckRegisterWait() {
  if (!RegisterAwaited()) return;
  // The wait ends when the full time has passed: with a wait of 30 s and a request sent at second
  // 100, second 129 still waits and second 130 gives up.
  if (Now() - g_registerSentAt.load() < CMTM_REGISTER_WAIT_SECONDS) return;
  if (!TakeRegisterAwaited()) return;  // the answer came meanwhile
  TLOG(DIAG_LEVEL_ERR, "No tunnel register response in time!");
  S().error.store(-99);
  CMTM_RestoreEnv();
}

}  // namespace

void CMTM_SetPushReceiver(CMTM_PUSH_RECEIVER receiver) { g_pushReceiver.store(receiver); }

// Sends one message made of a 4-byte head and the data. With length 5 the allocation is 9 bytes:
// type, 0, the length 5 in the machine's byte order, then the data. Null data is accepted only
// with length 0.
int CMTM_SendIpcMsg(const void* data, uint16_t length, uint8_t type, uint32_t srcModule,
                    uint32_t dstModule, uint32_t flags) {
  if (data == nullptr && length != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send ipc msg parameter error!");
    return 1;
  }
  auto* payload = static_cast<uint8_t*>(IPC_AllocMsg(length + 4u));
  if (payload == nullptr) {
    TLOG(DIAG_LEVEL_ERR,
         "Send ipc msg,memory allocation failure: src task is [%lu],dst task is [%lu], msg type is [%d]!",
         static_cast<unsigned long>(srcModule), static_cast<unsigned long>(dstModule), type);
    return 1;
  }
  payload[0] = type;
  payload[1] = 0;
  std::memcpy(payload + 2, &length, 2);
  if (length != 0) std::memcpy(payload + 4, data, length);
  const uint32_t rc = IPC_Send(srcModule, 0, dstModule, flags, payload, length + 4u);
  IPC_FreeMsg(payload);
  if (rc != 0) {
    // During exit a failed send counts as success, so that callers do not start their failure
    // handling in the middle of the shutdown.
    if (VOS_TelvoIsExiting() != 0) return 0;
    // A message the connection manager never gets would leave the create
    // waiting for a receive that was never opened: a failure like any other.
    TLOG(DIAG_LEVEL_ERR,
         "Failed to send ipc msg err[%lu]: src task is [%lu], dst task is [%lu], msg type is [%d]!",
         static_cast<unsigned long>(rc), static_cast<unsigned long>(srcModule),
         static_cast<unsigned long>(dstModule), type);
    return 1;
  }
  TLOG(DIAG_LEVEL_DEBUG, "Send ipc msg ok: src task is [%lu], dst task is [%lu], msg type is [%d]!",
       static_cast<unsigned long>(srcModule), static_cast<unsigned long>(dstModule), type);
  return 0;
}

void CMTM_ProcMmtpCtrlMsg(const uint8_t* frame, uint32_t length) {
  ORV_ASSERT_ON_TASK(g_ulWYXTID_CSWM.load());
  MMTP_HDR_INFO_S hdr{};
  if (MMTP_API_DecoderMsgHdr(frame, length, &hdr) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decode MMTP control msg header Error!");
    // A broken header ends the session only while the sign-up waits for its answer. Later on, such
    // a frame is just logged and dropped.
    if (RegisterAwaited()) EndSignUpWithFault(CSWM_SIGNUP_UNDECODABLE);
    return;
  }
  Session& s = S();
  switch (hdr.msgType) {
    case orv::mmtp::kMsgRegisterResponse: {
      // Only the awaited response counts; a late or repeated one is dropped.
      // Taking it also ends the create's mark, in the same step.
      if (!TakeRegisterAwaited(kCreateRuns)) {
        TLOG(DIAG_LEVEL_WARN, "Unexpected tunnel register response msg!");
        return;
      }
      TLOG(DIAG_LEVEL_NOTICE, "Process tunnel register response msg!");
      MMTP_SessionSetWords(hdr.sessionWord1, hdr.sessionWord2);
      s.mmtpVersion = hdr.flags;
      // An empty id leaves the stored one as it is.
      if (hdr.globalId[0] != '\0') {
        MMTP_SessionSetGlobalId(hdr.globalId, static_cast<uint32_t>(std::strlen(hdr.globalId)));
      }
      // Segments and lifetimes are in place before the first packet can go out.
      TakeRegisterValues(frame, length, hdr.tlvCount);
      // The create's mark was taken above, so CreateRuns() is false and the destroy ends the
      // session itself. With the mark still set and no answer awaited, a destroy while connecting
      // would leave the ending to a create that has already returned.
      if (ProcRegisterResponse(frame, length, hdr.tlvCount) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Process tunnel register response msg unsuccessful!");
        TLOG(DIAG_LEVEL_ERR, "Send the destroy tunnel msg when register!");
        CMTM_DestroyTunnel();
      }
      return;
    }
    case orv::mmtp::kMsgResumeResponse:
      TLOG(DIAG_LEVEL_NOTICE, "Process tunnel resume response MSG!");
      // Zero says that no resume request is outstanding, and 8 is the interval's starting value,
      // the same pair that CreateTunnel and the reset store.
      g_ulTunnelResumeReqStartTime.store(0);
      g_ulTunnelResumeReqInterval.store(8);
      MMTP_SessionSetWords(hdr.sessionWord1, hdr.sessionWord2);
      if (ProcResumeResponse(frame, length, hdr.tlvCount) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Send the destroy tunnel msg when resume!");
        CMTM_DestroyTunnel();
        return;
      }
      // A failed resend is only logged; the resumed tunnel stays up.
      if (s.state.load() == CMTM_STATE_ONLINE && CMTM_ReSendRegisterRequest() != 0) {
        TLOG(DIAG_LEVEL_ERR, "Failure to resend port register request after tunnel resumed!");
      }
      return;
    case orv::mmtp::kMsgCloseRequest:
      // A close request for a session that has already ended gets neither an answer nor a second
      // reset.
      if (s.state.load() == CMTM_STATE_OFFLINE) return;
      // Answered first, because the reset below destroys the connection the answer travels on.
      SendHeaderOnly(orv::mmtp::kMsgCloseResponse);
      TLOG(DIAG_LEVEL_NOTICE, "Process close request msg ok!");
      s.error.store(-11);
      // A set flag is used up here: this close request is answered and its error stored, but it
      // does not start the reset.
      if (g_detectExit.load() != 0) {
        g_detectExit.store(0);
      } else {
        CMTM_RestoreEnv();
      }
      return;
    case orv::mmtp::kMsgCloseResponse:
      TLOG(DIAG_LEVEL_NOTICE, "Process close response msg ok!");
      // Wakes a destroy waiting in AwaitCloseEvent. It read the event count before sending its
      // request, so an answer that comes at once is not missed.
      CloseEvent();
      return;
    case orv::mmtp::kMsgKeepAliveResponse: {
      uint8_t result = 0;
      if (MMTP_API_DecoderMmtpKeepaliveResponse(frame, length, hdr.tlvCount, &result) != 0) return;
      KeepAliveAnswered(result);
      return;
    }
    case orv::mmtp::kMsgClientPush: {
      TLOG(DIAG_LEVEL_NOTICE, "Process Orvanta Message!");
      // Loaded once, so that a receiver cleared by another thread cannot turn null between the
      // test and the call.
      const CMTM_PUSH_RECEIVER receiver = g_pushReceiver.load();
      if (receiver == nullptr) return;
      // The decoded TLV is freed when this case returns, so the receiver must not keep the
      // pointer.
      auto tlv = std::make_unique<MMTP_TLV_S>();
      if (MMTP_API_DecoderFirstTLV(frame, length, hdr.tlvCount, tlv.get()) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Failed to decoder the Orvanta Message");
        return;
      }
      receiver(tlv.get(), hdr.tlvCount);
      return;
    }
    default:
      // ProcSideMsg gets every type not listed above, and only what it declines is logged as
      // unknown.
      if (ProcSideMsg(hdr, frame, length)) return;
      TLOG(DIAG_LEVEL_WARN, "Unknown MMTP msg type[%d]!", hdr.msgType);
      return;
  }
}

void CMTM_ProcPacketFromCswm(const char* frame, uint32_t length, uint32_t srcAddr,
                             uint16_t srcPort) {
  CMTM_API_ProcPacketFromCswm(frame, length, srcAddr, srcPort);
}

namespace {
// The chain's event calls on the task itself fail only for a task the
// kernel lost, which the tree cannot go on from; while the environment is
// being cleaned such a step ends the task like an exit does.
bool ChainStepFailed(uint32_t rc) {
  if (rc == 0) return false;
  if (VOS_TelvoIsExiting() == 0) VOS_FatalError();
  return true;
}
}  // namespace

// Start-up runs in the chain's order: wait for the start, build the queue, channel and local
// connection, pass the token on, then wait for the release. Messages are read only after that, and
// any step that fails returns without entering the loop.
void CMTM_TaskEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  if (ChainStepFailed(WYX_ChainWaitStart())) return;
  // What the environment refuses fails the start; the exit routine gives
  // back what was made.
  uint32_t queue = 0;
  if (VOS_Que_Create("CMTMQ", kQueueLength, kQueueMode, &queue) != 0) {
    WYX_ChainInitFailed("the tunnel manager's queue");
    return;
  }
  // Published before the next steps, so that the exit routine finds the queue even if one of them
  // fails.
  g_queue.store(queue);
  if (IPC_Create(IPC_MID_CMTM, IPC_MODE_QUEUE, queue, nullptr) != 0) {
    WYX_ChainInitFailed("the tunnel manager's message channel");
    return;
  }
  CMTM_SetState(CMTM_STATE_OFFLINE, -9);
  MMTP_SessionClearGlobalId();
  g_exitLogin.store(0);
  // The connection manager before us in the chain listens already; the
  // connection waits in its backlog until it accepts after the release, and
  // a refused one is still the start's failure.
  if (CSWM_API_Connect2LocalSeverSocket() != 0) {
    WYX_ChainInitFailed("the tunnel manager's connection to the local socket");
    return;
  }
  if (ChainStepFailed(WYX_ChainPassToken())) return;
  if (ChainStepFailed(WYX_ChainWaitRelease())) return;
  while (VOS_TelvoIsExiting() == 0) {
    uintptr_t msg[4] = {};
    const uint32_t rc = VOS_Que_Read(queue, msg, VOS_QUE_WAIT, kPollMs);
    if (VOS_TelvoIsExiting() != 0) {
      // A message already read is no longer in the queue, so the exit routine's drain would miss
      // it; it has to be freed here.
      if (rc == 0 && msg[0] == IPC_QUE_NOTICE) IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
      break;
    }
    if (rc == 0 && msg[0] == IPC_QUE_NOTICE) {
      auto* payload = reinterpret_cast<uint8_t*>(msg[1]);
      const IPC_MSG_HDR_S* h = IPC_GetMsgHeader(payload);
      const uint32_t len = static_cast<uint32_t>(msg[2]);
      // Only messages the task sent to itself are acted on. Those from other modules are logged
      // and freed.
      if (h != nullptr && h->usSrcModule == IPC_MID_CMTM) {
        TLOG(DIAG_LEVEL_DEBUG, "Process ipc result is [%d]", ProcessSelfMsg(payload, len));
      } else {
        TLOG(DIAG_LEVEL_DEBUG, "Default: process ipc msg id [%d] ", payload != nullptr ? payload[0] : -1);
      }
      IPC_FreeMsg(payload);
    }
    // Runs after a message as well as after an empty poll, so steady traffic cannot put off the
    // register timeout.
    CheckRegisterWait();
  }
}

void CMTM_TaskEntryExit(void) {
  // The channel goes first, so that nothing new is queued while the drain below frees what is
  // left.
  IPC_Delete(IPC_MID_CMTM);
  const uint32_t queue = g_queue.exchange(0);
  if (queue != 0) {
    uintptr_t msg[4] = {};
    while (VOS_Que_Read(queue, msg, 0, 0) == 0) {
      if (msg[0] == IPC_QUE_NOTICE) IPC_FreeMsg(reinterpret_cast<void*>(msg[1]));
    }
    VOS_Que_Delete(queue);
  }
  StopKeepAliveTimer();
  CMTM_ClearDNSRequest();
}

// Wakes the tasks so that they see the exit flag. That flag must be set beforehand: the loop in
// CMTM_TaskEntry would otherwise ignore the exit message and go back to reading.
void CMTM_StopAllThread(void) {
  CMTM_SendIpcMsg(nullptr, 0, CMTM_IPC_EXIT, IPC_MID_CMTM, IPC_MID_CMTM, CMTM_IPC_FLAGS);
  CSWM_API_WakeForExit();
  CSWM_API_NotifyLocalServerSocket();
  CMTM_SendIpcMsg(nullptr, 0, CMTM_IPC_EXIT, IPC_MID_CMTM, IPC_MID_DIAG, CMTM_IPC_FLAGS);
}

namespace {
int IsWaitingRegister() { return RegisterAwaited() ? 1 : 0; }
void DestroyWithError(int error) {
  // Stored before the destroy, which fills in -9 only where the error is still 0.
  S().error.store(error);
  CMTM_DestroyTunnel();
}
void SignUpFault(int fault) { EndSignUpWithFault(fault); }
int SendResume() {
  // Set before the send: the response handler puts it back to 0, and a later write here could
  // overwrite that and leave a finished resume looking outstanding.
  g_ulTunnelResumeReqStartTime.store(CSWM_NowSeconds());
  return SendHeaderOnly(orv::mmtp::kMsgResumeRequest);
}
int GetTcpExit() { return static_cast<int>(g_exitLogin.load()); }
uint32_t LinkOutput(const uint8_t* data, uint32_t length) {
  return static_cast<uint32_t>(
      CMTM_API_ProcPacketFromVsock(reinterpret_cast<const char*>(data), length, 0, 0));
}
// A copy per calling thread: the session copy is wiped when the session ends.
const char* GatewayAddress() {
  // The returned pointer stays valid for the calling thread, but its next call overwrites the
  // text.
  thread_local char copy[sizeof(KVY_REGISTER_INFO_S::acServerAddr)];
  std::lock_guard lk(RegMutex());
  std::memcpy(copy, S().reg.acServerAddr, sizeof copy);
  copy[sizeof copy - 1] = '\0';
  return copy;
}
}  // namespace

uint32_t CMTM_API_InstallTask(void) {
  // Static, so the routines outlive this call.
  static const WYX_CHAIN_TASK_S routines{CMTM_TaskEntry, CMTM_TaskEntryExit, nullptr};
  if (WYX_SetChainTask(WYX_SLOT_CMTM, &routines) != 0) return 1;
  CSWM_TUNNEL_HOOKS_S hooks{};
  hooks.pfnProcPacketFromCswm = CMTM_ProcPacketFromCswm;
  hooks.pfnChangeStatus = CMTM_API_ChangeStatus;
  hooks.pfnSendResumeTunnelRequestMsg = SendResume;
  hooks.pfnStatusCallbackEx = CMTM_StatusCallbackEx;
  hooks.pfnStatusCallbackNotifyUIOnline = CMTM_StatusCallbackNotifyUIOnline;
  hooks.pfnGetTcpExitFlag = GetTcpExit;
  hooks.pfnIsWaitingRegisterResponse = IsWaitingRegister;
  hooks.pfnDestroyTunnelWithError = DestroyWithError;
  hooks.pfnSignUpFault = SignUpFault;
  hooks.pfnGetGatewayAddress = GatewayAddress;
  hooks.pfnSetUdpDetectStatus = CMTM_API_SetUdpDetectStatus;
  hooks.pfnBeginPacketBatch = Que_API_BeginInputBatch;
  hooks.pfnEndPacketBatch = Que_API_EndInputBatch;
  CMTM_UdpFillHooks(&hooks);
  // The hooks are handed over before the connection manager's task is installed at the end, so
  // that task does not start without them.
  CSWM_SetTunnelManagerHooks(&hooks);
  IF_SetLinkOutput(LinkOutput);
  // The stack's routines with the manager's stop-all beside them.
  Stack_RegisterTunnelHooks(CMTM_StopAllThread);
  return CSWM_API_InstallTask();
}
