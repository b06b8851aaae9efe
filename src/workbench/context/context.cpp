// The login context, its accessors, and the callbacks the core gives the SDK
// and the tunnel library.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/tools/string_tools.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "workbench/context/context.h"
#include "workbench/context/context_priv.h"
#include "workbench/context/log.h"
#include "workbench/context/pasteboard.h"
#include "workbench/wuikm/wuikm.h"

// Holds the login context with its accessors and feeds SDK events into it. The context's texts are
// written under g_mtMavlenCTX, its state words are atomics, and the two app lists have mutexes of
// their own. The Get functions for texts return the live arrays, while the Copy functions take a
// snapshot under the lock. Late answers are kept out by a counter: a caller notes
// Mavlen_Cleanup_Generation before its work and later writes through Mavlen_Cleanup_Fenced, which
// drops the write if a clean-up has begun since.
MAVLEN_CTX_S g_stMavlenCTX{};
std::mutex g_mtMavlenCTX;
std::mutex g_mutexDetectAppRunnable;
std::condition_variable g_conDetectAppRunnable;
std::atomic<uint32_t> g_ulDetectAppRunnable{0};
std::atomic<uint32_t> g_ulMavlenPolicyHoldFlag{0};
std::atomic<uint32_t> g_ulMailPolicyConfigInitFlag{1};
std::atomic<uint32_t> g_eOrvanta_Status{0};

namespace {

std::mutex g_cleanupFence;
uint64_t g_cleanupGeneration = 0;  // under g_cleanupFence

// The SDK's log lines and session updates, in the forms its callbacks take.
int SdkLogLine(const char* text, uint32_t length, uint32_t level) {
  return static_cast<int>(Orvanta_WriteLogCallback(text, length, level));
}
void SdkSessionUpdate(const char* userId, const char* sessionId) { Mavlen_Main_UpdateSessionInfo(userId, sessionId); }

// Pairs an array with its size while the type still tells it, so arrays of different lengths can
// stand in one list in ResetContext.
template <size_t N>
std::pair<char*, size_t> Zero(char (&field)[N]) {
  return {field, N};
}

template <size_t N>
void CutCopy(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  // strncpy writes no terminator when the text fills the space: with N = 4, "abcd" is stored as
  // "abc".
  field[N - 1] = '\0';
}

// Stores `text` whole, or leaves the field empty when it does not fit.
template <size_t N>
bool WholeCopy(char (&field)[N], const char* text) {
  // The terminator needs a byte too: with N = 4, "abc" fits and "abcd" does not.
  if (std::strlen(text) >= N) {
    field[0] = '\0';
    return false;
  }
  std::memcpy(field, text, std::strlen(text) + 1);
  return true;
}

// Copies a context text into the caller's buffer under the lock. A buffer that is too small gets a
// cut text and the result is still 0. Size 0 is refused because size - 1 would wrap to a huge
// count.
template <size_t N>
uint32_t CopyOut(const char (&field)[N], char* out, uint32_t size) {
  if (out == nullptr || size == 0) return 1;
  std::lock_guard lk(g_mtMavlenCTX);
  std::strncpy(out, field, size - 1);
  out[size - 1] = '\0';
  return 0;
}

// Empties an app list of an earlier start (a never-used head is only made
// empty): each node opens its app record, allocated whole.
void FreeAppNodes(KVY_DLIST_S* head) {
  // A zeroed head has a null next and no nodes to remove; it just needs the initialisation below.
  if (head->next != nullptr) {
    while (KVY_DLIST_S* node = KVY_DList_Remove(head)) std::free(node);
  }
  KVY_DList_HeadInit(head);
}

}  // namespace

namespace orv::mavlen {

// Brings the context back to its empty state and frees what it owns. The three mutexes are taken
// one after the other and not nested, so the caller must not hold g_mtMavlenCTX or
// g_mutexDetectAppRunnable, which would lock up here.
void ResetContext() {
  MAVLEN_CTX_S& c = g_stMavlenCTX;
  {
    std::lock_guard lk(g_mtMavlenCTX);
    for (auto zero : {Zero(c.acVtName), Zero(c.acUserID), Zero(c.acSessionID), Zero(c.acUserName),
                      Zero(c.acEmailAddr), Zero(c.acDeviceID), Zero(c.acUgDeviceID), Zero(c.acAuthID),
                      Zero(c.acPushToken), Zero(c.acUUID), Zero(c.acDomain), Zero(c.acUserType), Zero(c.acSuffix),
                      Zero(c.acFullName), Zero(c.acOrgName), Zero(c.acCertName), Zero(c.acClientVersion),
                      Zero(c.acOwnAppIdentifier), Zero(c.acDownloadDir), Zero(c.acAccountDir)}) {
      std::memset(zero.first, 0, zero.second);
    }
    std::free(c.pcPassword);
    // Cleared so a second reset frees null, which does nothing, instead of the same block again.
    c.pcPassword = nullptr;
    std::free(c.pstGatewayRules);
    c.pstGatewayRules = nullptr;
  }
  // A braced list takes a single pointer type, so a new word belongs in the loop whose atomic type
  // matches its own.
  for (auto* word : {&c.ulKeepAliveTimer, &c.stUserInfo.ulMavlenOfflineLogin, &c.ulUncheckCertEnable,
                     &c.ulGatewayRuleNum, &c.ulLoginState, &c.ulIsWifiInitDeployFinish, &c.ulWifiDeployResult,
                     &c.ulNewGatewayVersion}) {
    word->store(0);
  }
  for (auto* word : {&c.lLanguageType, &c.lTokenEnable, &c.lGroupWare, &c.ulAuthGateway, &c.lClientCertType,
                     &c.lFactorExtendValue}) {
    word->store(0);
  }
  {
    std::lock_guard lk(g_mutexDetectAppRunnable);
    FreeAppNodes(&c.stAppInfo.stAppListHead);
    c.stAppInfo.ulNum = 0;
  }
  std::lock_guard lk(c.stAppListMutex);
  FreeAppNodes(&c.stGateAppInfo.stAppListHead);
  c.stGateAppInfo.ulNum = 0;
}

void InstallSdkCallbacks() {
  Orvanta_API_SetLogCallBack(SdkLogLine);
  Orvanta_API_SetSessionUpdate_Callback(SdkSessionUpdate);
  Tracker_API_SetSdkVersionSource(SdkView_API_GetVersion);
}

}  // namespace orv::mavlen

uint32_t Mavlen_API_GetCurrentUrlAndPort(char* host, uint32_t hostSize, char* domain, uint32_t domainSize,
                                         uint32_t* port) {
  // Folds each non-zero code of the SDK into 1.
  return Orvanta_API_GetCurrentUrlAndPort(host, hostSize, domain, domainSize, port) == 0 ? 0 : 1;
}

// ---- Accessors ----

char* Mavlen_Main_GetUUID(void) { return g_stMavlenCTX.acUUID; }

uint32_t Mavlen_Main_SetUUID(const char* uuid) {
  if (uuid == nullptr) return 1;
  std::lock_guard lk(g_mtMavlenCTX);
  CutCopy(g_stMavlenCTX.acUUID, uuid);
  return 0;
}

char* Mavlen_Main_GetDeviceID(void) { return g_stMavlenCTX.acDeviceID; }

uint32_t Mavlen_Main_SetDeviceID(const char* deviceId) {
  if (deviceId == nullptr) return 1;
  std::lock_guard lk(g_mtMavlenCTX);
  // A device ID is stored whole or not at all: one that is too long empties the field and returns
  // 1.
  return WholeCopy(g_stMavlenCTX.acDeviceID, deviceId) ? 0 : 1;
}

char* Mavlen_Main_GetUgDeviceID(void) { return g_stMavlenCTX.acUgDeviceID; }

uint32_t Mavlen_Main_SetUgDeviceID(const char* deviceId) {
  if (deviceId == nullptr) return 1;
  std::lock_guard lk(g_mtMavlenCTX);
  // Here, unlike in Mavlen_Main_SetDeviceID, a text that is too long is cut and the call still
  // succeeds.
  CutCopy(g_stMavlenCTX.acUgDeviceID, deviceId);
  return 0;
}

void Orvanta_API_SetClientVersion(const char* version) {
  if (version == nullptr) return;
  std::lock_guard lk(g_mtMavlenCTX);
  CutCopy(g_stMavlenCTX.acClientVersion, version);
}

char* Orvanta_API_GetClientVersion(void) { return g_stMavlenCTX.acClientVersion; }

void Orvanta_API_SetLanguageType(int32_t type) { g_stMavlenCTX.lLanguageType.store(type); }
int32_t Orvanta_API_GetLanguageType(void) { return g_stMavlenCTX.lLanguageType.load(); }
uint32_t Orvanta_IsNewGatewayVersion(void) { return g_stMavlenCTX.ulNewGatewayVersion.load(); }

uint32_t Mavlen_Main_CopyUserID(char* out, uint32_t size) { return CopyOut(g_stMavlenCTX.acUserID, out, size); }
uint32_t Mavlen_Main_CopySessionID(char* out, uint32_t size) {
  return CopyOut(g_stMavlenCTX.acSessionID, out, size);
}
uint32_t Mavlen_Main_CopyDeviceID(char* out, uint32_t size) { return CopyOut(g_stMavlenCTX.acDeviceID, out, size); }
uint32_t Mavlen_Main_CopyUgDeviceID(char* out, uint32_t size) {
  return CopyOut(g_stMavlenCTX.acUgDeviceID, out, size);
}
uint32_t Mavlen_Main_CopyUUID(char* out, uint32_t size) { return CopyOut(g_stMavlenCTX.acUUID, out, size); }
uint32_t Mavlen_Main_CopyUserName(char* out, uint32_t size) { return CopyOut(g_stMavlenCTX.acUserName, out, size); }
uint32_t Mavlen_Main_CopyEmailAddress(char* out, uint32_t size) {
  return CopyOut(g_stMavlenCTX.acEmailAddr, out, size);
}
uint32_t Mavlen_Main_CopyAuthID(char* out, uint32_t size) { return CopyOut(g_stMavlenCTX.acAuthID, out, size); }

// ---- Clean-up fence ----

uint64_t Mavlen_Cleanup_Generation(void) {
  std::lock_guard lk(g_cleanupFence);
  return g_cleanupGeneration;
}

// Call before the clean-up starts deleting: from here on, writes that carry an older generation
// are dropped.
void Mavlen_Cleanup_Begin(void) {
  std::lock_guard lk(g_cleanupFence);
  ++g_cleanupGeneration;
}

bool Mavlen_Cleanup_Fenced(uint64_t generation, const char* what, const std::function<void()>& write) {
  // Held while the write runs, so no clean-up can begin halfway through it. The write must
  // therefore not call a Mavlen_Cleanup function itself, as the mutex is not recursive.
  std::lock_guard lk(g_cleanupFence);
  // For example, a request notes 4 and a clean-up raises the counter to 5; the answer arrives with
  // 4 and is dropped.
  if (generation != g_cleanupGeneration) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "%s arrived after a clean-up, dropped.", what != nullptr ? what : "An answer");
    return false;
  }
  write();
  return true;
}

// Checks and raises the counter under one lock, so of two callers that both noted 4 the first gets
// true and sets 5, and the second gets false.
bool Mavlen_Cleanup_BeginIfCurrent(uint64_t generation, const char* what) {
  std::lock_guard lk(g_cleanupFence);
  if (generation != g_cleanupGeneration) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "%s came after a clean-up, not run.", what != nullptr ? what : "A clean-up");
    return false;
  }
  ++g_cleanupGeneration;
  return true;
}

// ---- Callbacks ----

uint32_t Mavlen_Main_UpdateSessionInfo(const char* userId, const char* sessionId) {
  // A missing ID becomes "0", so the masking and the copies below have a text to work on.
  const char* user = userId != nullptr ? userId : "0";
  const char* session = sessionId != nullptr ? sessionId : "0";
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_UpdateSessionInfo userid[%s] sessionid[%s]",
             Tools_String_MaskSecret(user).c_str(), Tools_String_MaskSecret(session).c_str());
  std::lock_guard lk(g_mtMavlenCTX);
  // Both IDs change under one lock, so a reader holding it does not see a new user with an old
  // session. An ID that does not fit leaves its field empty, and the function still returns 0.
  WholeCopy(g_stMavlenCTX.acUserID, user);
  WholeCopy(g_stMavlenCTX.acSessionID, session);
  return 0;
}

uint32_t Orvanta_WriteLogCallback(const char* text, uint32_t /*unused*/, uint32_t level) {
  // Levels other than error are logged as notice. The text goes in as an argument to "%s", so
  // percent signs in it are not read as a format; as the length is unused, it must end with a
  // terminator.
  Orvanta_API_Service_WriteLogWithOutTimeInfo(level == ORVANTA_LOG_ERR ? ORVANTA_LOG_ERR : ORVANTA_LOG_NOTICE, "%s",
                                              text != nullptr ? text : "");
  return 0;
}

int Orvanta_GWMessageCB(const MMTP_TLV_S* tlv, uint16_t /*tlvCount*/) {
  // A null message is just logged. The content is not read here, so the update goes ahead either
  // way.
  if (tlv == nullptr) MAVLEN_LOG(ORVANTA_LOG_ERR, "message from gw is null!");
  // Both flags are set before the screen is told, so whatever the message sets off finds them at
  // 1.
  g_ulMavlenPolicyHoldFlag.store(1);
  g_ulMailPolicyConfigInitFlag.store(1);
  WUIKM_API_SendMessageToUI("{\"msgCode\":\"updateGateWayPolicy\"}");
  return 0;
}
