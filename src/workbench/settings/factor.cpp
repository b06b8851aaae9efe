// The second factor of the login (asking the gateway for a factor value and
// checking the one the user typed), the peer-verification switch, the
// network state readers and the web-app token.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/tools/string_tools.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/session.h"
#include "workbench/login/session_priv.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/settings/settings.h"
#include "workbench/shell/shell.h"

namespace {

// State texts of the replies the core makes itself.
constexpr const char* kStateNoConnection = "4";
// Used by Orvanta_Check_FactorValue when the gateway was reached but its body gives no errorcode.
// Orvanta_Request_FactorValue reports kStateNoConnection in that case instead.
constexpr const char* kStateNoErrorCode = "3";

// Owns a malloc'ed text.
struct Text {
  // Also passed by address as an output parameter, which is only right while it is still null;
  // otherwise the old text would leak.
  char* p = nullptr;
  Text() = default;
  explicit Text(char* text) : p(text) {}
  // A copy would free the same text twice.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { std::free(p); }
  // The result may point into the owned text, so it must not be used after this object is gone.
  const char* Or(const char* fallback) const { return p != nullptr ? p : fallback; }
};


// Turns a missing body into an empty text, so that the parser and the %s log formats get a valid
// string. The buffer itself must not be null.
const char* BodyOf(const MAVLEN_CONN_BUF_S* buffer) { return buffer->pcBody != nullptr ? buffer->pcBody : ""; }

// True with *value when the whole text is a decimal integer.
bool AsInteger(const char* text, long long* value) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // Rejects overflow, texts without digits and trailing characters such as "12a". The
  // first-character test is needed because strtoll itself accepts leading blanks and a plus sign,
  // so " 5" and "+5" are refused here while "-5" passes.
  if (errno != 0 || end == text || *end != '\0' || (*text != '-' && (*text < '0' || *text > '9'))) return false;
  *value = v;
  return true;
}

// {"state":…,"responseCode":…} built with the JSON functions, so a gateway's
// text can never break the document: a number when the state is an integer,
// else a JSON string. A new text, or null.
char* FactorReply(const char* state, uint32_t status) {
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return nullptr;
  long long number = 0;
  // With status 200, the state "0" gives {"state":0,"responseCode":200}, while "E12" is added as a
  // JSON string. An integer is written by value, so "007" becomes 7.
  if (AsInteger(state, &number)) {
    const int64_t value = number;
    JSON_API_ObjectAdd(object, "state", JSON_TYPE_INT64, &value);
  } else {
    JSON_API_ObjectAddString(object, "state", state);
  }
  const int64_t code = status;
  JSON_API_ObjectAdd(object, "responseCode", JSON_TYPE_INT64, &code);
  // The text is a separate copy, so it stays valid after the object is destroyed. The caller must
  // free it.
  char* text = JSON_API_ObjectToDupedString(object);
  JSON_API_DestroyObject(object);
  return text;
}

// Hands the reply over: true, or false when it could not be made.
bool Reply(const char* state, uint32_t status, char** reply, uint32_t* replyLen) {
  // On success the caller of the request owns the text in *reply. On failure *reply and *replyLen
  // keep their old values. The length leaves out the terminator and is skipped when replyLen is
  // null.
  char* text = FactorReply(state, status);
  if (text == nullptr) return false;
  *reply = text;
  if (replyLen != nullptr) *replyLen = static_cast<uint32_t>(std::strlen(text));
  return true;
}

std::string UgDeviceId() {
  // Zero-filled, so the result is an empty string if no id is copied in.
  char id[64] = {};
  Mavlen_Main_CopyUgDeviceID(id, sizeof id);
  return id;
}

}  // namespace

// ---- Network state, peer verification, web-app token ----

int32_t Mavlen_API_GetNetState(void) { return static_cast<int32_t>(Orvanta_API_GetNetStatus()); }

uint32_t Mavlen_API_GetNetAdapterState(void) {
  ORVANTA_DEVICE_NET_STATUS_S status{};
  // A failed query is reported as unreachable, so callers cannot tell it from a device that really
  // has no network.
  if (Orvanta_API_GetDeviceNetStatus(&status) != 0) return ORVANTA_DEVICE_NET_UNREACHABLE;
  return status.ulStatus;
}

uint32_t Mavlen_API_SetSSLVerifyPeer(uint32_t value) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_api SSLVerify -> sslVerifyPeer = [%lu]", static_cast<unsigned long>(value));
  g_ulSSLVerifyPeer.store(value);
  return 0;
}

uint32_t TAG_SetSSLVerifyPeer(char* param, uint32_t, char**, uint32_t*) {
  Text text(param != nullptr ? Mavlen_GetReqContent(param, "sslVerifyPeer") : nullptr);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "TAG_SetSSLVerifyPeer SSLVerify -> sslVerifyPeer = [%s]", text.Or("(null)"));
  const uint32_t value = text.p != nullptr ? static_cast<uint32_t>(std::strtoul(text.p, nullptr, 10)) : 0;
  return Mavlen_API_SetSSLVerifyPeer(value);
}

// Returns the decrypted token as a new text that the caller frees, or null when no token is stored
// or it cannot be decrypted.
char* Orvanta_API_GetWebAppToken(void) {
  std::string encrypted;
  {
    // The login stores the token under the parse lock.
    std::lock_guard lock(g_mtMavlenPolicyParse);
    if (g_stMavlenPolicyCfg.pcWebAppToken == nullptr) return nullptr;
    // The copy is needed because the login may replace the stored text once the lock is released.
    // It also keeps the decryption below outside the lock.
    encrypted = g_stMavlenPolicyCfg.pcWebAppToken;
  }
  char* plain = nullptr;
  uint32_t length = 0;
  // Success without a text is treated as a failure too, so a non-null result is the only sign of a
  // token.
  if (KVY_API_DecodeAndDecrypt(encrypted.c_str(), &plain, &length) != 0 || plain == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_GetWebAppToken: the token cannot be decrypted.");
    std::free(plain);
    return nullptr;
  }
  return plain;
}

// ---- Second factor ----

char* Mavlen_API_GetJsonValue(const char* json, const char* key) {
  if (json == nullptr || key == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetJsonValue Input is null.");
    return nullptr;
  }
  int32_t error = 0;
  json_object* object = JSON_API_JsonStringToObject(json, &error);
  if (object == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetJsonValue Parse json failed.<%d>", error);
    return nullptr;
  }
  char* value = nullptr;
  // Valid JSON may also be an array or a plain number, which has no keys; value then stays null.
  // The value found is a duplicate and outlives the object.
  if (JSON_API_ObjectGetType(object) == JSON_TYPE_OBJECT) JSON_API_ObjectDupkeyStringValue(object, key, &value);
  JSON_API_DestroyObject(object);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_API_GetJsonValue end");
  return value;
}

// Returns 0 only when the gateway answers errorcode "0", and then leaves *reply untouched. Once
// the gateway has been tried, a failure returns 1 together with a JSON reply, if memory allows.
// Earlier failures, such as a missing factorType, return 1 without a reply.
uint32_t Orvanta_Request_FactorValue(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue start");
  if (param == nullptr || reply == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue parameter is invalid");
    return 1;
  }
  Text type(Mavlen_GetReqContent(param, "factorType"));
  if (type.p == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue factorType is NULL");
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue factorType[%s]", type.p);
  const std::string ugDeviceId = UgDeviceId();
  if (ugDeviceId.empty()) MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue ugDeviceID is NULL");

  std::string page;
  // Only this type sends a phone number and message UUID. If either is missing, the request still
  // goes out with an empty value; only the log mentions it.
  if (std::strcmp(type.p, "1") == 0) {
    Text phone(Mavlen_GetReqContent(param, "phoneNumber"));
    if (phone.p == nullptr) MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue factorPhoneNumber is NULL");
    Text uuid(Mavlen_GetReqContent(param, "messageUUID"));
    if (uuid.p == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue pcFactorMsgUUID is NULL");
    } else {
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue pcFactorMsgUUID is %s.", uuid.p);
    }
    page = Mavlen_FormatText("mdm_getFactorValue.html?factorType=%s&phoneNumber=%s&messageUUID=%s&ugDeviceID=%s",
                             type.p, phone.Or(""), uuid.Or(""), ugDeviceId.c_str());
  } else {
    page = Mavlen_FormatText("mdm_getFactorValue.html?factorType=%s&ugDeviceID=%s", type.p, ugDeviceId.c_str());
  }

  // Tries to refresh the session before the request. The outcome affects only the log, so the
  // factor request is sent even if the keep-alive fails.
  if (VOS_GetCurrentNetState() != 3) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "The current net is reachable.");
    uint32_t outcome = MAVLEN_KEEPALIVE_REQUEST_FAILED;
    if (Mavlen_KeepAlive(&outcome) == 0 &&
        (outcome == MAVLEN_KEEPALIVE_NO_BODY || outcome == MAVLEN_KEEPALIVE_RELOGGED_IN)) {
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Login success when net resumed.");
    }
  }

  // The response object owns the buffer for the rest of the function, so the early returns below
  // need no cleanup. The raw pointer must not outlive it.
  const MavlenConnBuf response(Mavlen_Conn_CreateBuf());
  MAVLEN_CONN_BUF_S* buffer = response.get();
  if (buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue Failed to create HTTP response buffer");
    return 1;
  }
  // The log gets a masked copy of the page text, while the request below uses the unmasked one.
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue acFactorValueReq[%s]",
             Tools_String_MaskUrlSecrets(page).c_str());
  if (Mavlen_Main_ConnectGW(page.c_str(), buffer) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue Failed to conn gw");
    // The status is taken from the buffer even though the connection failed, so the caller sees
    // whatever status was recorded there beside state 4.
    if (!Reply(kStateNoConnection, buffer->ulStatus, reply, replyLen)) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue Failed to malloc memory");
    }
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_Request_FactorValue responseBuf[%s]", BodyOf(buffer));
  Text code(Mavlen_API_GetJsonValue(BodyOf(buffer), "errorcode"));
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue errorCode[%s]", code.Or("(null)"));
  // Compared as text, so only exactly "0" is success; a missing code goes the failure way.
  if (code.p != nullptr && std::strcmp(code.p, "0") == 0) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Request_FactorValue success");
    return 0;
  }
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue get factor value err");
  if (!Reply(code.Or(kStateNoConnection), buffer->ulStatus, reply, replyLen)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Request_FactorValue Failed to malloc memory");
  }
  return 1;
}

// Unlike Orvanta_Request_FactorValue, returns 0 whenever a reply was made, even if the gateway
// refused the value or was not reached. Callers must read state in the reply: errorcode "0" with
// status 200 gives state 0, errorcode "7" gives state 7, and both return 0.
uint32_t Orvanta_Check_FactorValue(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Check_FactorValue start");
  if (param == nullptr || reply == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue parameter is invalid");
    return 1;
  }
  Text type(Mavlen_GetReqContent(param, "factorType"));
  if (type.p == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue factorType is NULL");
    return 1;
  }
  Text value(Mavlen_GetReqContent(param, "factorValue"));
  if (value.p == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue factorValue is NULL");
    return 1;
  }
  Text encoded;
  // The value is typed by the user, so it is converted to GBK and URL-encoded before it enters the
  // query; a raw "&" would otherwise start a new parameter.
  if (Orvanta_API_Utf8ToGBKandUrlEncode(value.p, &encoded.p) != 0 || encoded.p == nullptr) {
    Orvanta_API_Service_WriteLog("MDM", ORVANTA_LOG_ERR,
                                 "[%lu,%d] =>Failed to encode Factor Value, the origin Factor Value is  %s.",
                                 static_cast<unsigned long>(pthread_self()), __LINE__, value.p);
    return 1;
  }
  // The temporary device id lives until the end of this statement, so its c_str stays valid while
  // the page is formatted.
  const std::string page = Mavlen_FormatText("mdm_checkFactorValue.html?factorType=%s&factorValue=%s&ugDeviceID=%s",
                                             type.p, encoded.p, UgDeviceId().c_str());
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Check_FactorValue factor type[%s].", type.p);
  const MavlenConnBuf response(Mavlen_Conn_CreateBuf());
  MAVLEN_CONN_BUF_S* buffer = response.get();
  if (buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue Failed to create HTTP response buffer");
    return 1;
  }
  if (Mavlen_Main_ConnectGW(page.c_str(), buffer) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue Failed to conn gw");
    // An unreachable gateway is still an answer for the caller: state 4 with result 0. Only
    // running out of memory for the reply gives 1 here.
    if (!Reply(kStateNoConnection, buffer->ulStatus, reply, replyLen)) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue Failed to malloc memory");
      return 1;
    }
    return 0;
  }
  Text code(Mavlen_API_GetJsonValue(BodyOf(buffer), "errorcode"));
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Check_FactorValue response code[%s]", code.Or("(null)"));
  if (!Reply(code.Or(kStateNoErrorCode), buffer->ulStatus, reply, replyLen)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Check_FactorValue Failed to malloc memory");
    return 1;
  }
  // *reply is readable here because Reply returned true; from now on the caller owns it.
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Check_FactorValue pcOutStr[%s]", *reply);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Check_FactorValue success");
  return 0;
}
