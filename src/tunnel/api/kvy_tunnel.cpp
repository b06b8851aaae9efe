// Environment start and clean-up, tunnel life and session information.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/diagnose/log.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/cipher/cipher.h"
#include "tunnel/api/builtin_ca.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/probe/probe.h"
#include "tunnel/proxy/proxy.h"
#include "tunnel/vsock/vsock.h"

namespace {
// Lets an application start the tunnel environment, create and destroy one tunnel, and query or
// configure it. KVY_API_InitEnv moves a process-wide state to ready, and the calls that change the
// tunnel, CA checks or certificates mostly refuse to run in other states. Creating a tunnel only
// checks and stores the request and queues a message; the manager task connects later, so callers
// learn the outcome from the status call. Certificates and the CA check flag can change only while
// the tunnel is offline.
std::atomic<uint32_t> g_loginSeq{0};
std::atomic<uint32_t> g_startTime{0};
constexpr uint32_t kCaTextLimit = 3072;
}  // namespace

// The swap succeeds only from KVY_INIT_NONE, and nothing here goes back to that state. After a
// failed start or a clean-up, a further call therefore returns 1 instead of starting the tasks
// again.
int KVY_API_InitEnv(void) {
  // Claimed in one step: two first calls at once must not both start the tree.
  if (!KVY_ExchangeInitState(KVY_INIT_NONE, KVY_INIT_RUNNING)) {
    if (KVY_GetInitState() == KVY_INIT_READY) {
      TLOG(DIAG_LEVEL_NOTICE, "Environment has been initialized.");
      return 0;
    }
    TLOG(DIAG_LEVEL_ERR, "Environment is beening initializing.");
    return 1;
  }
  CSWM_API_SSL_Init();
  Probe_API_Install();
  if (VSOCK_API_InstallTask() != 0) {
    KVY_SetInitState(KVY_INIT_FAILED);
    return 1;
  }
  if (CMTM_API_InstallTask() != 0) {
    KVY_SetInitState(KVY_INIT_FAILED);
    return 1;
  }
  // The proxies add to the connection manager's hooks the session just
  // registered.
  CSWM_API_InstallProxies();
  if (VOS_TelvoInit() != 0) {
    KVY_SetInitState(KVY_INIT_FAILED);
    return 1;
  }
  g_startTime.store(static_cast<uint32_t>(std::time(nullptr)));
  // Must come before the certificate loop below, because KVY_API_LoadCACertFile returns 1 in any
  // state but ready.
  KVY_SetInitState(KVY_INIT_READY);
  g_bCACheckFlag.store(1);
  // Only the first start gets here, so the built-in certificates are loaded
  // once. The PEM text stands in for the unused pass phrase. A refused one
  // costs the gateways it signs, not the start: the rest still load.
  const auto builtin = KVY_BuiltinCACerts();
  for (size_t i = 0; i < builtin.size(); ++i) {
    if (KVY_API_LoadCACertFile(builtin[i], builtin[i]) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Built-in CA[%lu] was not loaded!", static_cast<unsigned long>(i));
    }
  }
  return 0;
}

int KVY_API_CleanEnv(void) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 0;
  TLOG(DIAG_LEVEL_NOTICE, "API clean environment !");
  // Leaving the ready state first makes the calls that test it refuse new work while the tasks are
  // being stopped.
  KVY_SetInitState(KVY_INIT_CLEANED);
  // The login UDP detection is no task of the tree: it ends and is joined
  // here, while the stack it sends through still runs.
  CMTM_StopUdpDetectThread();
  // The tasks end before the CA table and the SSL library state are released, since they may still
  // use both. A failure here does not stop the clean-up; its code is returned at the end.
  const int rc = VOS_TelvoExit();
  CSWM_API_ClearCATable();
  CSWM_API_SSL_Free();
  return rc;
}

int KVY_API_CreateTunnel(KVY_REGISTER_INFO_S* info) {
  // Counted before any check, so refused attempts use up a number too: if the first call is
  // refused, the next one logs LoginSeq 2.
  const uint32_t seq = ++g_loginSeq;
  if (KVY_GetInitState() != KVY_INIT_READY) {
    TLOG(DIAG_LEVEL_ERR, "Creat tunnel failed due to component hasn't been initialized.");
    return 1;
  }
  if (info == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "API create tunnel parameter error!");
    return 1;
  }
  // Only connect type 0 needs both texts, and one empty text is enough to refuse the call. Other
  // types pass without them.
  if (info->ulConnectType == 0 && (info->acDeviceId[0] == '\0' || info->acAppName[0] == '\0')) {
    TLOG(DIAG_LEVEL_ERR, "error :In SDK mode deviceid and app name is needed!");
    return 1;
  }
  // A null callback leaves the one set earlier in place. The new one stays installed even if a
  // later check refuses this call.
  if (info->pfnLogCallBack != nullptr) Diagnose_API_SetLogCallBackPtr(info->pfnLogCallBack);
  TLOG(DIAG_LEVEL_NOTICE,
       "KVY version:%s, Compile at:%s %s, SSL version:%s, platform:[%s], LoginSeq:[%lu] ",
       KVY_VERSION_TEXT, __DATE__, __TIME__, CSWM_API_Get_SSLeay_version(),
       CSWM_API_Get_PlatformInfo(), static_cast<unsigned long>(seq));
  if (g_bTunnelSuspend.load() != 0) {
    TLOG(DIAG_LEVEL_ERR, "Abort create tunnel request because it is already in suspend state!");
    return 1;
  }
  // Claims the single tunnel slot. A refusal returns without touching the state, which belongs to
  // the tunnel already there; from here on, each failure must set the state back to offline or no
  // later create could succeed.
  if (CMTM_BeginCreate() != 0) {
    TLOG(DIAG_LEVEL_ERR,
         "Tunnel is already created or connecting, please destroy the tunnel and try again!");
    return 1;
  }
  // Rearms KVY_API_Resume, which destroys the tunnel only while this flag is 0.
  CMTM_SetQuickDestroy(0);
  if (CMTM_SetRegisterInfo(info) != 0) {
    // The current error is read back and handed to CMTM_SetState, so that going offline does not
    // wipe the code already recorded.
    int state = 0;
    int error = 0;
    CMTM_API_GetLoginstate(&state, &error);
    CMTM_SetState(CMTM_STATE_OFFLINE, error);
    TLOG(DIAG_LEVEL_ERR, "Set register info error!");
    return 1;
  }
  CMTM_API_GetUserType();
  // Cleared before the message is queued: the manager task may take it and
  // fail it (a refused connect) before this thread goes on, and its error
  // must not be overwritten.
  CMTM_API_SetErrCode(0);
  if (CMTM_SendIpcMsg(nullptr, 0, CMTM_IPC_CREATE, IPC_MID_CMTM, IPC_MID_CMTM,
                      CMTM_IPC_FLAGS) != 0) {
    // With the state offline, KVY_API_GetTunnelStatus reports this -100 to the caller.
    CMTM_SetState(CMTM_STATE_OFFLINE, -100);
    TLOG(DIAG_LEVEL_ERR, "Send create tunnel ipc message error!");
    return 1;
  }
  // Means the request was queued, not that the tunnel is up.
  return 0;
}

int KVY_API_CreateTunnelEx(KVY_REGISTER_INFO_S* info) {
  // Set before the shared create path runs, so that the type is in place when the manager task
  // takes the message.
  CMTM_SetCreateType(1);
  TLOG(DIAG_LEVEL_NOTICE, "API create tunnel Ex!");
  return KVY_API_CreateTunnel(info);
}

int KVY_API_DestroyTunnel(void) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  int state = 0;
  int error = 0;
  CMTM_API_GetLoginstate(&state, &error);
  if (state == CMTM_STATE_OFFLINE) {
    TLOG(DIAG_LEVEL_WARN, "API destroy tunnel,tunnel is not created yet!");
    return 1;
  }
  CMTM_SetExitLogin(1);
  TLOG(DIAG_LEVEL_NOTICE, "API destroy tunnel !");
  CMTM_DestroyTunnel();
  return 0;
}

int KVY_API_Resume(const char* newAddress) {
  if (newAddress == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "API Set New Ip Address Error");
    return 1;
  }
  in_addr a{};
  const uint32_t host = inet_pton(AF_INET, newAddress, &a) == 1 ? ntohl(a.s_addr) : 0;
  TLOG(DIAG_LEVEL_NOTICE, " after ip address change [ip := %ul]", host);
  CSWM_API_Resume(host);
  // Several address changes in a row destroy the tunnel once: the first call finds 0, sets 1 and
  // destroys; the next ones find 1 and skip this, until KVY_API_CreateTunnel clears the flag.
  if (CMTM_GetQuickDestroy() == 0) {
    CMTM_SetQuickDestroy(1);
    CMTM_DestroyTunnel();
  }
  return 0;
}

int KVY_API_GetTunnelStatus(int* status, int* error) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  if (status == nullptr || error == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "API get tunnel status parameter error!");
    return 1;
  }
  *error = 0;
  if (CMTM_API_GetLoginstate(status, error) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Get tunnel status error!");
    return 1;
  }
  // An error code explains why the tunnel is offline; in any other state a leftover code is hidden
  // from the caller.
  if (*status != CMTM_STATE_OFFLINE) *error = 0;
  return 0;
}

int KVY_API_TunnelTCPKeepAlive(void) { return CMTM_SendKeepAliveMsg(); }

// On success the caller owns both strings and releases them with free(). On failure neither output
// pointer is written.
int KVY_API_GetSessionID(char** sessionNumber, char** globalId) {
  if (sessionNumber == nullptr || globalId == nullptr) return 1;
  uint32_t w1 = 0;
  uint32_t w2 = 0;
  CMTM_GetSessionWords(&w1, &w2);
  char id[MMTP_GLOBAL_ID_SIZE] = {};
  auto* number = static_cast<char*>(std::calloc(1, 32));
  auto* global = static_cast<char*>(std::calloc(1, 33));
  if (number == nullptr || global == nullptr) {
    std::free(number);
    std::free(global);
    return 1;
  }
  std::snprintf(number, 32, "%lu", static_cast<unsigned long>(w2));
  // Non-zero means the session has a global id, unlike the 0-for-success calls around it. Without
  // one, the first session word is given in decimal instead.
  if (MMTP_SessionGetGlobalId(id) != 0) {
    std::memcpy(global, id, sizeof id);
  } else {
    std::snprintf(global, 33, "%lu", static_cast<unsigned long>(w1));
  }
  *sessionNumber = number;
  *globalId = global;
  return 0;
}

const char* KVY_API_GetTunnelToken(void) { return CMTM_GetToken(); }
const char* KVY_API_GetVersion(void) { return KVY_VERSION_TEXT; }

int KVY_API_GetTunnelMode(void) {
  // Online over TLS until the UDP path has been detected.
  return CMTM_GetTunnelMode();
}

namespace {
// Gate for changes to the CA check flag, the CA table and the client certificate. Any state other
// than offline blocks them.
bool Offline() {
  int state = 0;
  int error = 0;
  CMTM_API_GetLoginstate(&state, &error);
  return state == CMTM_STATE_OFFLINE;
}
}  // namespace

int KVY_API_DoCAChecking(void) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  // Tested before the offline check, so asking for the setting already in force succeeds even with
  // a tunnel up.
  if (g_bCACheckFlag.load() == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "Already set to check CA!");
    return 0;
  }
  if (!Offline()) {
    TLOG(DIAG_LEVEL_ERR, "Can't set CA checking flag when tunnel is not offline!");
    return 1;
  }
  g_bCACheckFlag.store(1);
  return 0;
}

int KVY_API_UndoCAChecking(void) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  if (g_bCACheckFlag.load() == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Already set not to check CA!");
    return 0;
  }
  if (!Offline()) {
    TLOG(DIAG_LEVEL_ERR, "Can't set CA checking flag when tunnel is not offline!");
    return 1;
  }
  g_bCACheckFlag.store(0);
  return 0;
}

int KVY_API_LoadCACertFile(const char* pem, const char* passPhrase) {
  if (pem == nullptr || passPhrase == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "API load CA certfile parameter error!");
    return 1;
  }
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  if (!Offline()) {
    TLOG(DIAG_LEVEL_ERR, "Can't add CA file to table when tunnel is not offline!");
    return 1;
  }
  const size_t len = std::strlen(pem);
  // The terminating NUL is not counted in the length, so 3,071 characters pass and 3,072 are
  // refused.
  if (len >= kCaTextLimit) {
    TLOG(DIAG_LEVEL_ERR, "CA file[%lu] is too long", static_cast<unsigned long>(len));
    return 1;
  }
  // A path or any text without a certificate would be kept and fail every
  // later handshake with a verification error far from its cause.
  X509* first = nullptr;
  if (CSWM_SSL_GetX509FromBuf(pem, static_cast<int>(len), &first) != 0) {
    TLOG(DIAG_LEVEL_ERR, "CA text[%lu] holds no certificate", static_cast<unsigned long>(len));
    return KVY_API_ERR_NO_CERTIFICATE;
  }
  // The parsed certificate served only as a test; the table is given the PEM text.
  X509_free(first);
  if (CSWM_API_AddCAToTable(pem, static_cast<int>(len)) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Load CA file to table error!");
    return 1;
  }
  return 0;
}

int Orvanta_setKeySapceExtUserInfo(int (*save)(const char*, const char*, const char*)) {
  MMTP_SessionSetKeySpaceSave(save);
  return 0;
}

// The second argument is only tested for null and never used to decrypt anything.
int KVY_API_LoadCACertFromPem(const char* pem) { return KVY_API_LoadCACertFile(pem, "Bv5Hq9Lm3Wx7"); }

int KVY_API_GetCACerts(char*** out, int* count) { return CSWM_API_GetCACerts(out, count); }

int KVY_API_KeepaliveWithResponse(void* request) {
  return CMTM_KeepaliveWithResponse(static_cast<CMTM_KEEPALIVE_REQ_S*>(request));
}

int KVY_API_RegisterProcessFuctionOrvanta(int (*receiver)(const MMTP_TLV_S*, uint16_t)) {
  // A null is refused, so a receiver can be replaced through this call but not removed.
  if (receiver == nullptr) return 1;
  CMTM_SetPushReceiver(receiver);
  return 0;
}

int KVY_API_ImportCert(const KeySpace_CertInfo* record, int, const char* expectedSubject) {
  if (KVY_GetInitState() != KVY_INIT_READY) return 1;
  if (!Offline()) {
    TLOG(DIAG_LEVEL_ERR, "Can't add CA file to table when tunnel is not offline!");
    return 1;
  }
  // The old client certificate goes first. A null record thus means "remove it" and succeeds, and
  // a failed import leaves no earlier certificate to fall back on.
  CMTM_API_CleanClientCert();
  if (record == nullptr) return 0;
  int check = 0;
  if (CMTM_API_ImportClientCACertFromFile(record, expectedSubject, &check) != 0) {
    TLOG(DIAG_LEVEL_ERR, "KVY import client  cert error!");
    // A specific code from the import wins over the general 1, so callers should test for
    // non-zero.
    return check != 0 ? check : 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "KVY import client cert OK!");
  return 0;
}

int KVY_API_ParseCert(const KeySpace_CertInfo* record, X509** cert, EVP_PKEY** key) {
  return CMTM_ParseCert(record, cert, key);
}

// Either argument may be null. Freed pointers are set to null, which makes a second call with the
// same variables harmless.
int KVY_API_FreeCert(X509** cert, EVP_PKEY** key) {
  TLOG(DIAG_LEVEL_NOTICE, "KVY_API_FreeCert begin!");
  if (cert != nullptr && *cert != nullptr) {
    X509_free(*cert);
    *cert = nullptr;
  }
  if (key != nullptr && *key != nullptr) {
    EVP_PKEY_free(*key);
    *key = nullptr;
  }
  return 0;
}

KVY_APP_VERIFY_CB KVY_API_SetSSLAppVerifyCallback(KVY_APP_VERIFY_CB callback) {
  CSWM_SetSSLAppVerifyCallback(callback);
  // Hands back the callback just set, not the previous one, so it cannot be used to restore an
  // earlier callback.
  return callback;
}

int KVY_API_SetNetState(int state) {
  TLOG(DIAG_LEVEL_NOTICE, "API set netstate[%lu]!", static_cast<unsigned long>(state));
  VOS_SetNetState(static_cast<uint32_t>(state));
  return 0;
}
