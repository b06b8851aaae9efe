// Back online after an offline login: the detector thread signs in again as
// soon as the device reaches a network, checks that the device is still
// bound to the user and tells the screens; the bind check; the old-gateway
// state of the gateway configuration.
//
// The detector, its flag and g_acCurrentNetState: at most one detector runs
// (g_ulIsOfflineDetectThreadExist taken by compare-and-swap before it
// starts). g_acCurrentNetState is written by the detector and read by anyone
// under g_mtCurrentNetState.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"
#include "security/doclist/doclist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/login/session_priv.h"
#include "workbench/public/public.h"
#include "workbench/wuikm/wuikm.h"

// Runs a background loop that polls every second until the app is in the workspace and a network
// is there, then repeats the login with the stored credentials. Mavlen_API_OfflineDetectTimerInit
// starts the loop, and Mavlen_API_Offline_ReLogin_Detect makes one attempt: look up the gateway,
// log in, then ask the gateway about the device binding through Mavlen_API_CheckLongTimeNotLogin.
// The outcome goes to the screens as JSON notices, and the attempt's return value tells the loop
// whether to end or try again. A mutex-guarded text holds the last network state and decides
// whether an attempt is recorded as connecting.
std::atomic<uint32_t> g_ulIsOfflineDetectThreadExist{0};

namespace {

namespace session = orv::mavlen::session;

constexpr uint32_t kRetrySeconds = 15;
// Put into *state when the bind request itself fails. The attempt then returns 1, and the detector
// repeats the whole login after 15 s.
constexpr uint32_t kNoAnswer = 65535;
constexpr uint32_t kBoundUserState = 9;

std::mutex g_mtCurrentNetState;
char g_acCurrentNetState[512];

void RecordNetState(const char* text) {
  std::lock_guard guard(g_mtCurrentNetState);
  (void)std::snprintf(g_acCurrentNetState, sizeof g_acCurrentNetState, "%s", text);
}

// Substring match on the last record. An empty text, as at start or after ForgetNetState, counts
// as not offline.
bool NetStateIsOffline() {
  std::lock_guard guard(g_mtCurrentNetState);
  return std::strstr(g_acCurrentNetState, MAVLEN_NET_OFFLINE) != nullptr;
}

json_object* Notice(const char* msgCode) {
  json_object* notice = JSON_API_CreateObject();
  if (notice != nullptr) (void)JSON_API_ObjectAddString(notice, "msgCode", msgCode);
  return notice;
}

// {"msgCode":..,"<key>":<number>}
json_object* NumberNotice(const char* msgCode, const char* key, int64_t value) {
  json_object* notice = Notice(msgCode);
  if (notice != nullptr) (void)JSON_API_ObjectAdd(notice, key, JSON_TYPE_INT64, &value);
  return notice;
}

// Consumes the notice. The text is copied out first because the JSON string belongs to the object
// and dies with it.
std::string TextOf(json_object* notice) {
  std::string text;
  if (notice == nullptr) return text;
  const char* json = JSON_API_ObjectToJsonString(notice);
  if (json != nullptr) text = json;
  (void)JSON_API_DestroyObject(notice);
  return text;
}

// Has to run before g_ulFastLoginState is cleared, since it reads it. The callers clear it
// afterwards, so one fast login does not announce this twice.
void SendRealOfflineIfFastLogin() {
  if (g_ulFastLoginState.load() == 1) session::SendNotice(Notice("mdm_realoffline"));
}

// The connected notice: msgCode, state, then every member of the login reply
// in its order.
void SendConnected(const char* loginReply) {
  json_object* notice = NumberNotice("mavlen_connected", "state", 1);
  if (notice == nullptr) return;
  json_object* reply = JSON_API_JsonStringToObject(loginReply, nullptr);
  if (reply != nullptr && JSON_API_ObjectGetType(reply) == JSON_TYPE_OBJECT) {
    // json_object_get takes a second reference, so the values outlive the reply destroyed below. A
    // reply member named "msgCode" or "state" replaces the one set above.
    json_object_object_foreach(reply, key, value) {
      (void)json_object_object_add(notice, key, json_object_get(value));
    }
  } else {
    MAVLEN_LOG(ORVANTA_LOG_WARN, "login reply is no JSON object, connected notice without it");
  }
  if (reply != nullptr) (void)JSON_API_DestroyObject(reply);
  session::SendNotice(notice);
}

// The element's value (cut to size - 1) into out; false when absent.
bool Element(const char* body, const char* tag, char* out, uint32_t size) {
  out[0] = '\0';
  const char* value = nullptr;
  uint32_t length = 0;
  if (body == nullptr || Mavlen_Main_GetElementValue(body, tag, &value, &length) != 0) return false;
  // Leaves room for the terminator: a 20-byte value in a 16-byte buffer keeps 15 bytes. The size
  // must be at least 1, as 0 would wrap around.
  const uint32_t kept = length < size - 1 ? length : size - 1;
  std::memcpy(out, value, kept);
  out[kept] = '\0';
  return true;
}

// The stored password decrypted (empty stays empty); wiped on destruction.
struct Password {
  char* plain = nullptr;
  uint32_t length = 0;
  bool ok = true;
  // Copies the encrypted text under the context lock and decrypts after releasing it. Check ok
  // before using plain, which may be null otherwise.
  Password() {
    std::string stored;
    {
      std::lock_guard guard(g_mtMavlenCTX);
      if (g_stMavlenCTX.pcPassword != nullptr) stored = g_stMavlenCTX.pcPassword;
    }
    if (stored.empty()) {
      plain = static_cast<char*>(std::calloc(1, 1));
      ok = plain != nullptr;
      return;
    }
    ok = KVY_API_DecodeAndDecrypt(stored.c_str(), &plain, &length) == 0 && plain != nullptr;
  }
  ~Password() {
    if (plain != nullptr) {
      // An empty password has length 0, so its terminated buffer is measured instead.
      explicit_bzero(plain, length > 0 ? length : std::strlen(plain));
      std::free(plain);
    }
  }
};

}  // namespace

// After this the next attempt records connecting again, even if the last one ended offline.
void orv::mavlen::session::ForgetNetState() {
  std::lock_guard guard(g_mtCurrentNetState);
  g_acCurrentNetState[0] = '\0';
}

void Mavlen_API_GetCurrentNetState(char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  std::lock_guard guard(g_mtCurrentNetState);
  (void)std::snprintf(out, size, "%s", g_acCurrentNetState);
}

// Returns 0 when the detector was started, -1 when one is already running and EAGAIN when no
// thread could be created. In the last case the flag is given back, or no later call could start a
// detector.
int32_t Mavlen_API_OfflineDetectTimerInit(void) {
  uint32_t expected = 0;
  if (!g_ulIsOfflineDetectThreadExist.compare_exchange_strong(expected, 1)) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "offline detect thread exists already");
    return -1;
  }
  if (!session::StartThread(Mavlen_API_Offline_Detect_thread)) {
    g_ulIsOfflineDetectThreadExist.store(0);
    MAVLEN_LOG(ORVANTA_LOG_ERR, "failed to create offline detect thread");
    return EAGAIN;
  }
  return 0;
}

void Mavlen_API_Offline_Detect_thread(void) {
  for (;;) {
    if (g_eOrvanta_Status.load() == ORVANTA_STATUS_IN_WORKSPACE) {
      ORVANTA_DEVICE_NET_STATUS_S status{};
      (void)Orvanta_API_GetDeviceNetStatus(&status);
      if (status.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) {
        SendRealOfflineIfFastLogin();
        g_ulFastLoginState.store(0);
      } else {
        const int32_t rc = Mavlen_API_Offline_ReLogin_Detect();
        // Only 0 and -5 (credentials refused) end the detector. Any other code, such as -4 or
        // -110, is tried again after 15 s.
        if (rc != 0 && rc != MAVLEN_LOGIN_BAD_CREDENTIALS) {
          if (!session::Sleep(kRetrySeconds)) break;
          continue;
        }
        g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
        break;
      }
    }
    if (!session::Sleep(1)) break;
  }
  // Reached by each way out of the loop, including a Sleep that returns false, so that a new
  // detector can be started later.
  g_ulIsOfflineDetectThreadExist.store(0);
}

// One attempt to get back online, blocking for the lookup and the login. Returns 0 when the login
// succeeded and the bind check needs no retry, 1 for a local failure, a failed lookup or an
// unanswered bind request, else the login's code.
int32_t Mavlen_API_Offline_ReLogin_Detect(void) {
  Password password;
  if (!password.ok) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "offline relogin: failed to decrypt the password");
    return 1;
  }
  std::string pending;
  // Once offline is on record, repeated attempts leave it there instead of switching to connecting
  // and back; pending then stays empty.
  if (!NetStateIsOffline()) {
    pending = MAVLEN_NET_CONNECTING;
    RecordNetState(MAVLEN_NET_CONNECTING);
  }
  int32_t code = 0;
  // Comes before the login so that a gateway address is known. It can wait up to 50 s for the
  // lookup threads.
  if (Mavlen_API_NsLookUpInLogin(&code) != 0) {
    RecordNetState(MAVLEN_NET_OFFLINE);
    session::SendNotice(NumberNotice("mdm_netstatu", "state", 0));
    SendRealOfflineIfFastLogin();
    g_ulFastLoginState.store(0);
    return 1;
  }
  char userName[288] = {};
  (void)Mavlen_Main_CopyUserName(userName, sizeof userName);
  char reply[MAVLEN_LOGIN_REPLY_SIZE] = {};
  const int32_t rc = Mavlen_Main_Login(userName, password.plain, reply, sizeof reply);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_WARN, "offline relogin failed with %d", rc);
    // These two codes are reported as a lost network (state 0), not as a failed login.
    if (rc == -1 || rc == MAVLEN_LOGIN_UNREACHABLE) {
      RecordNetState(MAVLEN_NET_OFFLINE);
      pending = TextOf(NumberNotice("mdm_netstatu", "state", 0));
      SendRealOfflineIfFastLogin();
    } else if (rc == MAVLEN_LOGIN_BAD_CREDENTIALS) {
      // Only refused credentials delete the stored account file; the other codes leave it in
      // place.
      const std::string account = std::string(Mavlen_get_home_dir()) + "/Orvanta/encodeconfig/account";
      (void)FSM_API_RemoveEx(account.c_str());
      pending = TextOf(NumberNotice("login_failed", "errorCode", rc));
    } else if (rc == MAVLEN_LOGIN_OFFLINE_EXPIRED) {
      pending = TextOf(NumberNotice("long_time_offline", "errorCode", rc));
    } else {
      pending = TextOf(NumberNotice("login_failed", "errorCode", rc));
    }
    g_ulFastLoginState.store(0);
    WUIKM_API_SendMessageToUI(pending.c_str());
    return rc;
  }
  uint32_t state = 0;
  // Signed in at the gateway, but the login state is set and the connected notice sent only if the
  // bind check passes too.
  if (Mavlen_API_CheckLongTimeNotLogin(&state) == 0) {
    g_stMavlenCTX.ulLoginState.store(1);
    SendConnected(reply);
    RecordNetState(MAVLEN_NET_ONLINE);
    session::SendNotice(NumberNotice("mdm_netstatu", "state", 1));
    return 0;
  }
  if (state == kNoAnswer) return 1;
  if (state == kBoundUserState) {
    // Passed on as it stands: empty when the last record was offline.
    WUIKM_API_SendMessageToUI(pending.c_str());
    return 0;
  }
  // For example, 3 is sent as the number 3, whereas the bind check's own notices carry state as
  // text ("1", "9").
  session::SendNotice(NumberNotice("mavlen_check_bind", "state", state));
  return 0;
}

// Asks the gateway for the device's bind state. Returns 0 only for states 1 and 10; otherwise 1,
// with *state telling the caller how to go on.
uint32_t Mavlen_API_CheckLongTimeNotLogin(uint32_t* state) {
  if (state == nullptr) return 1;
  char page[1024];
  const char* language = g_stMavlenCTX.lLanguageType.load() == 1 ? "CH" : "EN";
  if (Mavlen_API_GetAssetBindPage(language, page, sizeof page) != 0) return 1;
  const MavlenConnBuf response(Mavlen_Conn_CreateBuf());
  if (response == nullptr) return 1;
  char result[16] = {};
  bool answered = false;
  if (Mavlen_Main_ConnectGWForOfflineDetect(page, response.get()) != 0) {
    *state = kNoAnswer;
  } else {
    answered = Element(response->pcBody, "requestcheckresult", result, sizeof result);
  }
  (void)Mavlen_API_BindFile_Delete();
  // The bind file has been deleted by now, answer or not. It is created again only for states 1
  // and 10, or for 9 with a bound user.
  if (!answered) return 1;
  *state = static_cast<uint32_t>(std::strtoul(result, nullptr, 10));
  const char* body = response->pcBody;
  if (*state == 1 || *state == 10) {
    char factorType[8];
    char phone[128];
    char mail[128];
    // The presence of "factortype" is what marks a new gateway, whatever its value.
    const bool newGateway = Element(body, "factortype", factorType, sizeof factorType);
    g_stMavlenCTX.ulNewGatewayVersion.store(newGateway ? 1 : 0);
    (void)Element(body, "phonenumber", phone, sizeof phone);
    (void)Element(body, "mailaddr", mail, sizeof mail);
    // Without the element factorType is empty, which would pass the test below and send a notice;
    // "0" prevents that.
    if (!newGateway) (void)std::snprintf(factorType, sizeof factorType, "0");
    if (std::strcmp(factorType, "0") != 0) {
      json_object* notice = Notice("mavlen_check_bind");
      if (notice != nullptr) {
        (void)JSON_API_ObjectAddString(notice, "state", "1");
        (void)JSON_API_ObjectAddString(notice, "factorType", factorType);
        (void)JSON_API_ObjectAddString(notice, "phoneNumber", phone);
        (void)JSON_API_ObjectAddString(notice, "mailAddr", mail);
      }
      session::SendNotice(notice);
    }
    (void)Mavlen_API_BindFile_Creat();
    return 0;
  }
  if (*state == kBoundUserState) {
    char boundUser[288];
    // Without a "binduser" element no notice is sent and no bind file is created.
    if (Element(body, "binduser", boundUser, sizeof boundUser)) {
      json_object* notice = Notice("mavlen_check_bind");
      if (notice != nullptr) {
        (void)JSON_API_ObjectAddString(notice, "state", "9");
        (void)JSON_API_ObjectAddString(notice, "bindeduser", boundUser);
      }
      session::SendNotice(notice);
      (void)Mavlen_API_BindFile_Creat();
    }
  }
  return 1;
}

// Nonzero while the session counts as an offline login; the detector resets it when an attempt
// ends with 0 or -5.
uint32_t Mavlen_Get_If_OfflineLogin(void) { return g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(); }

void Mavlen_API_SetWhetherOldGateWayState(uint32_t state) { g_stMavlenGatewayCfg.ulWhetherOldGateWayState = state; }

uint32_t Mavlen_API_GetWhetherOldGateWayState(void) { return g_stMavlenGatewayCfg.ulWhetherOldGateWayState; }
