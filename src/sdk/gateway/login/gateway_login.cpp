// The login query, its sending with a retry window, the login and the
// unified-account logout.
#include "sdk/gateway/login/gateway_login.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/tools/crypto.h"
#include "base/tools/string_tools.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/osal/osal.h"
#include "security/crypt/app_crypt.h"
#include "tunnel/api/kvy_api.h"

namespace {

constexpr int kErrParam = -4;
constexpr int kErrUninit = -1001;
constexpr int kErrMemory = -101;
// Seconds to keep trying, picked by LoginWindow. OrvantaMavlen_Main_ConnectGWBest uses the value
// twice: as the deadline of the whole window and as the time-out of one attempt.
constexpr uint32_t kWindowWithRuntime = 15;
constexpr uint32_t kWindowWithoutRuntime = 60;
// libcurl result codes. 7 and 28 are the two that OrvantaMavlen_Main_ConnectGWBest retries. 60
// ends the attempts at once and reaches the caller of the login or logout unchanged, while other
// transport failures become -4.
constexpr int kCurlCouldntConnect = 7;
constexpr int kCurlTimedOut = 28;
constexpr int kCurlCertRefused = 60;

// A malloc'ed text freed (and optionally wiped) when it goes out of scope.
struct CText {
  // Public so that C functions can store a result through &p. Such a store does not free the old
  // text, so p must still be null at that moment.
  char* p = nullptr;
  bool secret = false;
  CText() = default;
  explicit CText(char* text, bool wipe = false) : p(text), secret(wipe) {}
  // Two copies would free the same pointer twice.
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
  ~CText() { reset(); }
  // Frees the held text, then takes ownership of the new one. The `secret` flag stays as the
  // constructor set it, so a text taken over later is released in the same way.
  void reset(char* text = nullptr) {
    if (p != nullptr && secret) orv::login::FreeWiped(p);
    else std::free(p);
    p = text;
  }
  // Lets the query builders print a missing item as an empty value, as in "ticket=&".
  const char* c_str() const { return p != nullptr ? p : ""; }
  bool empty() const { return p == nullptr || *p == '\0'; }
};

void WipeString(std::string& text) {
  // The volatile pointer keeps the compiler from dropping writes to a string that is not read
  // again. clear() has to come after the loop, because it sets the size the loop runs to.
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = '\0';
  text.clear();
}

// Percent-encoding of the bytes; none on failure.
std::optional<std::string> UrlEncode(const std::string& text) {
  // Empty text is a success with an empty result, distinct from the nullopt of a failed encoding.
  // The login relies on this for an absent name part.
  if (text.empty()) return std::string();
  unsigned int length = 0;
  char* encoded = Orvanta_String_URLEncode(text.c_str(), static_cast<unsigned int>(text.size()), &length);
  if (encoded == nullptr) return std::nullopt;
  // Built from the reported length, so the result does not depend on a terminator in `encoded`.
  std::string out(encoded, length);
  std::memset(encoded, 0, length);
  std::free(encoded);
  return out;
}

// "¥" (U+00A5) becomes the fullwidth "￥" (U+FFE5), both in UTF-8.
std::string ReplaceYen(const std::string& name) {
  static constexpr char kYen[] = "\xC2\xA5";
  static constexpr char kFullwidthYen[] = "\xEF\xBF\xA5";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    // At the last byte compare() sees one byte against two and reports a difference, so nothing is
    // read past the end. Stepping by bytes cannot match inside another character, since 0xC2 is a
    // lead byte in UTF-8. Example: 61 C2 A5 becomes 61 EF BF A5.
    if (name.compare(i, 2, kYen) == 0) {
      out += kFullwidthYen;
      i += 2;
    } else {
      out += name[i++];
    }
  }
  return out;
}

// Exact and case-sensitive, unlike the app name test in Orvanta_FilterOrvantaAppName; null counts
// as not "home".
bool IsHome(const char* serviceType) { return serviceType != nullptr && std::strcmp(serviceType, "home") == 0; }

// The token of the query and, by its rules, the ticket.
std::string ChooseToken(const ORVANTA_LOGIN_PARAM_S* param, const char* ticketUser, bool passwordEntered,
                        const std::string& encryptedPassword, CText& ticket) {
  // Held until the function returns, because `stored` points into this record.
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  const std::optional<std::string>* stored = base ? &base->password.Get() : nullptr;
  const bool haveStored = stored != nullptr && stored->has_value() && !(*stored)->empty();
  // With an entered password and nothing stored there is nothing to compare it with. This exit
  // leaves the ticket as it is. It must stay ahead of the next test, which dereferences `stored`
  // whenever a password was entered.
  if (!haveStored && passwordEntered) {
    TLOG(DIAG_LEVEL_NOTICE, "SetMavlenLogin : first login and with password input, login without token");
    return {};
  }
  // Passwords are compared in encrypted form, so a different encrypted text counts as a changed
  // password. A changed password, or a token switch other than 1, drops the ticket from both the
  // key space and the query being built.
  if ((passwordEntered && encryptedPassword != **stored) || param->ulTokenEnable != 1) {
    TLOG(DIAG_LEVEL_NOTICE, "SetMavlenLogin : login without token");
    TLOG(DIAG_LEVEL_NOTICE, "SetMavlenLogin : delete ticket info");
    KeySpace_API_DeleteTicketInfo(ticketUser);
    ticket.reset();
    return {};
  }
  TLOG(DIAG_LEVEL_NOTICE, "SetMavlenLogin : login with token, try to get token");
  // A token set in the parameters wins over the one kept from an earlier login.
  const char* own = orv::login::Token(param);
  if (!orv::login::IsEmpty(own)) return own;
  ORVANTA_SSO_INFO_S* sso = nullptr;
  std::string token;
  // Orvanta_API_GetSSOInfo can return 0 and still leave the record null when no token is kept, so
  // the code alone is not enough. Without a token the result is empty and the login goes on with
  // "token=".
  if (Orvanta_API_GetSSOInfo(&sso) == 0 && sso != nullptr && sso->pcToken != nullptr) token = sso->pcToken;
  Orvanta_Login_FreeSSOInfo(sso);
  return token;
}

// The whole URL converted UTF-8 -> UCS-2 -> GBK into `out` (size bytes,
// terminated); false when a character has no GBK form or it does not fit.
bool UrlToGbk(const char* url, char* out, uint32_t size) {
  // Zero-filled and one unit longer than the limit given to the converter, so a terminator follows
  // even when the limit is reached.
  std::vector<uint16_t> units(size + 1, 0);
  if (Orvanta_StrConv_Utf82Unicode(url, units.data(), size, 0) < 0) return false;
  // Zeroing the buffer and then passing size - 1 keeps the last byte as terminator.
  std::memset(out, 0, size);
  return Orvanta_StrConv_Unicode2Gbk(units.data(), out, size - 1, 0) >= 0;
}

int64_t WallSeconds() {
  // Read through the platform runtime, as the wait in OrvantaMavlen_Main_ConnectGWBest is, so
  // deadline and sleeping follow the same platform layer. Fractions of a second are cut off.
  const auto since = orv::platform::Runtime::current().clock().wallNow().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace

void Orvanta_FilterOrvantaAppName(char* query, const char* appName) {
  // Comparing five characters takes in the terminator of "home", so "Home" passes and "homepage"
  // does not.
  if (query == nullptr || appName == nullptr || Tools_String_Strnicmp(appName, "home", 5) != 0) return;
  // The query ends with this item, so "...&SDKVersion=5&ModuleApp=home&" becomes
  // "...&SDKVersion=5&".
  char* cut = std::strstr(query, "ModuleApp=home");
  if (cut != nullptr) *cut = '\0';
}

int Orvanta_GenerateAuthId(const char* deviceId, const char* userName, unsigned char digest[20]) {
  if (deviceId == nullptr || userName == nullptr || digest == nullptr) return 1;
  const std::string joined = std::string(deviceId) + userName;
  return Orvanta_SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest) != nullptr ? 0
                                                                                                                : 1;
}

int OrvantaMavlen_Main_SetLoginUrl(const ORVANTA_LOGIN_PARAM_S* param, char* buffer, uint32_t size) {
  if (param == nullptr || param->pstUserInfo == nullptr || param->pstUserInfo->pcUserName == nullptr ||
      param->pcServiceType == nullptr || buffer == nullptr || size == 0) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen_Main_SetLoginUrl input parameter invalide !");
    return kErrParam;
  }
  // A copy, so device id and UUID stay the same while the query is built, without holding a lock.
  const std::optional<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  if (Orvanta_API_GetCtx() == nullptr || !runtime) {
    TLOG(DIAG_LEVEL_ERR, "sdk uninitialized");
    return kErrUninit;
  }
  // The full stored name is the key for the ticket in the key space. The query and the
  // authentication id use the parts split from it below.
  const char* storedName = param->pstUserInfo->pcUserName;
  CText name;
  CText suffix;
  if (Orvanta_Login_GetUserNameAndSuffix(storedName, &name.p, &suffix.p) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen login. failed to split user name");
    return kErrUninit;
  }
  const std::optional<std::string> encodedName = UrlEncode(ReplaceYen(name.c_str()));
  if (!encodedName) return kErrMemory;

  const char* password = param->pstUserInfo->pcPassword;
  const bool passwordEntered = !orv::login::IsEmpty(password);
  std::string encodedPassword;
  std::string encryptedPassword;
  if (passwordEntered) {
    // The password is needed in two forms: percent-encoded for the query, and encrypted for
    // ChooseToken to compare with the stored one. Failure of either gives the same result code.
    std::optional<std::string> encoded = UrlEncode(password);
    char* encrypted = nullptr;
    if (!encoded || Orvanta_EncryptAndEncode(password, static_cast<uint32_t>(std::strlen(password)), &encrypted) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Mavlen login. failed to encode password");
      return kErrMemory;
    }
    encodedPassword = std::move(*encoded);
    encryptedPassword = encrypted;
    orv::login::FreeWiped(encrypted);
  }

  CText os(Orvanta_OS_API_GetSystemVersion());
  if (os.p == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen login. failed to get OS type!");
    WipeString(encodedPassword);
    WipeString(encryptedPassword);
    return kErrMemory;
  }

  CText ticket(nullptr, true);
  // For the service type "home" no ticket is looked up, and the query carries an empty one.
  if (!IsHome(param->pcServiceType)) KeySpace_API_GetTicketInfo(storedName, &ticket.p);
  std::string token = ChooseToken(param, storedName, passwordEntered, encryptedPassword, ticket);
  WipeString(encryptedPassword);

  const std::string orgDevice = runtime->mainAppDeviceId.value_or("");
  const std::string uuid = runtime->uuid.value_or("");
  // The main app's device id is preferred and the UUID is the fallback. In the fallback
  // OrgDeviceID is sent empty, although the authentication id is then derived from the UUID. With
  // neither there is nothing to derive it from, and the login stops.
  const std::string& device = orgDevice.empty() ? uuid : orgDevice;
  if (device.empty()) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen login. no device id");
    WipeString(encodedPassword);
    WipeString(token);
    return kErrUninit;
  }
  unsigned char digest[20] = {};
  // Base64 turns the 20 digest bytes into 28 characters, so 29 bytes with the terminator fit into
  // 32. The digest takes the split name as stored, before the yen replacement and the
  // percent-encoding. The result is sent as both DeviceID and AuthID.
  char authId[32] = {};
  if (Orvanta_GenerateAuthId(device.c_str(), name.c_str(), digest) != 0 ||
      Tools_String_Base64EncodeTo(digest, sizeof(digest), authId) == 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to general auth id");
    WipeString(encodedPassword);
    WipeString(token);
    return 1;
  }
  const char* userType = param->pcUserType != nullptr ? param->pcUserType : "";
  const char* version = KVY_API_GetVersion();
  const char* appName = param->pcAppName != nullptr ? param->pcAppName : "";
  // Limits the write by the caller's buffer and by the common query size, whichever is smaller.
  const size_t bound = std::min<size_t>(size, ORVANTA_LOGIN_URL_SIZE);
  // The two formats differ just in the "@suffix" part: name "li" with suffix "corp" gives
  // "UserName=li@corp", without a suffix "UserName=li". A new item has to go into both, and ahead
  // of ModuleApp, which the filter below cuts off together with what follows it.
  if (!suffix.empty()) {
    std::snprintf(buffer, bound,
                  "mavlenlogin.html?UserName=%s@%s&UserType=%s&Password=%s&DeviceID=%s&AuthID=%s&OrgDeviceID=%s"
                  "&DeviceOS=%s&UUID=%s&token=%s&ticket=%s&SDKVersion=%s&ModuleApp=%s&",
                  encodedName->c_str(), suffix.c_str(), userType, encodedPassword.c_str(), authId, authId,
                  orgDevice.c_str(), os.c_str(), uuid.c_str(), token.c_str(), ticket.c_str(),
                  version != nullptr ? version : "", appName);
  } else {
    std::snprintf(buffer, bound,
                  "mavlenlogin.html?UserName=%s&UserType=%s&Password=%s&DeviceID=%s&AuthID=%s&OrgDeviceID=%s"
                  "&DeviceOS=%s&UUID=%s&token=%s&ticket=%s&SDKVersion=%s&ModuleApp=%s&",
                  encodedName->c_str(), userType, encodedPassword.c_str(), authId, authId, orgDevice.c_str(),
                  os.c_str(), uuid.c_str(), token.c_str(), ticket.c_str(), version != nullptr ? version : "",
                  appName);
  }
  Orvanta_FilterOrvantaAppName(buffer, appName);
  WipeString(encodedPassword);
  WipeString(token);
  return 0;
}

ORVANTA_HTTP_RESPONSE_S* OrvantaMavlen_Conn_CreateBuf(void) {
  // Zeroed memory, so the status and the body pointer can be read before any transfer has filled
  // them.
  return static_cast<ORVANTA_HTTP_RESPONSE_S*>(std::calloc(1, sizeof(ORVANTA_HTTP_RESPONSE_S)));
}

int OrvantaMavlen_Conn_HttpGet(const char* url, ORVANTA_HTTP_RESPONSE_S* response, uint32_t timeoutSeconds,
                               const char* certHostName, bool callerReports) {
  if (url == nullptr || response == nullptr) return 1;
  ORVANTA_HTTP_REQLINE_S line{};
  line.ulMethod = ORVANTA_HTTP_METHOD_GET;
  line.pcUrl = url;
  ORVANTA_HTTP_REQUEST_S request{};
  request.pstReqLine = &line;
  ORVANTA_HTTP_OPTION_S options{};
  options.ulTimeout = timeoutSeconds;
  options.ulNoProgress = 1;
  options.ulFreshHandle = 1;
  options.ulCallerReportsFailure = callerReports ? 1 : 0;
  // With a name, the peer's certificate is verified and must carry that name; 2 is libcurl's value
  // for the full host check. Without one the three fields stay zero and the choice is left to the
  // HTTP client.
  if (certHostName != nullptr) {
    options.ulVerifyPeer = 1;
    options.ulVerifyHost = 2;
    options.pcCertHostName = certHostName;
  }
  return Orvanta_HttpClient_API_Connect(&options, &request, response);
}

int OrvantaMavlen_Main_ConnectGWTime(const ORVANTA_LOGIN_PARAM_S* param, const char* query,
                                     ORVANTA_HTTP_RESPONSE_S* response, uint32_t timeoutSeconds,
                                     bool callerReports) {
  if (param == nullptr || query == nullptr || response == nullptr) return 1;
  ORVANTA_INET_ADDRESS_S* current = nullptr;
  if (Orvanta_GetCurrentHostAndPort(param->pstGatewayInfo, &current) != 0 || current == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Login : failed to get current u_r_l");
    return 1;
  }
  // The record and its two strings belong to this function. They are copied and freed right here,
  // so the later returns have nothing to release.
  const std::string domain = current->pcDomain != nullptr ? current->pcDomain : "";
  // The detected address goes into the URL; when there is none, the domain takes its place.
  const std::string address = !orv::login::IsEmpty(current->pcAddress) ? current->pcAddress : domain;
  const uint32_t port = current->ulPort;
  std::free(current->pcDomain);
  std::free(current->pcAddress);
  std::free(current);
  // The domain is required even when an address is known, because it is the name the certificate
  // is checked against.
  if (domain.empty()) {
    TLOG(DIAG_LEVEL_ERR, "Login : address is null");
    return 1;
  }
  char url[ORVANTA_LOGIN_URL_SIZE] = {};
  std::snprintf(url, sizeof(url), "https://%s:%u/%s", address.c_str(), port, query);
  char gbk[ORVANTA_LOGIN_URL_SIZE];
  const bool converted = UrlToGbk(url, gbk, sizeof(gbk));
  std::memset(url, 0, sizeof(url));
  if (!converted) {
    // Never a damaged URL: nothing is sent.
    TLOG(DIAG_LEVEL_ERR, "Login : the url cannot be sent in GBK");
    std::memset(gbk, 0, sizeof(gbk));
    return 1;
  }
  // The certificate must name the gateway's configured name (the URL holds
  // the address detected for it); only the opt-out leaves that to
  // authGateway.
  const bool nameCheck = param->ulAuthGateway == 1 || Orvanta_API_GetAllowUnverifiedGateway() == 0;
  const int rc =
      OrvantaMavlen_Conn_HttpGet(gbk, response, timeoutSeconds, nameCheck ? domain.c_str() : nullptr, callerReports);
  std::memset(gbk, 0, sizeof(gbk));
  if (rc == 0 && response->ulStatus == 200) {
    TLOG(DIAG_LEVEL_NOTICE, "Login : Succeed in connecting gateway end!");
    return 0;
  }
  // This also returns 0 when the transfer succeeded with a status other than 200. Callers
  // therefore have to look at ulStatus as well as at the result.
  return rc;
}

int OrvantaMavlen_Main_ConnectGWBest(const ORVANTA_LOGIN_PARAM_S* param, const char* query,
                                     ORVANTA_HTTP_RESPONSE_S* response, uint32_t windowSeconds) {
  if (param == nullptr || query == nullptr || response == nullptr || windowSeconds == 0) return 1;
  // The window limits when attempts are started, not how long the last one runs. With 15 s and a
  // gateway that refuses at once, attempts start at about 0, 1, ... 15 s, which makes 16, and the
  // function returns at about 16 s. An attempt that times out after the full 15 s is the only one.
  const int64_t deadline = WallSeconds() + windowSeconds;
  uint32_t attempts = 0;
  for (;;) {
    // Asked again before each attempt, so losing the network in the middle of the window ends the
    // loop without another try.
    ORVANTA_DEVICE_NET_STATUS_S net{};
    Orvanta_API_GetDeviceNetStatus(&net);
    if (net.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) {
      Orvanta_HttpClient_API_FreeResponse(response);
      // Set after the release, so that the caller finds this status instead of that of an earlier
      // attempt.
      response->ulStatus = ORVANTA_DEVICE_NET_UNREACHABLE;
      TLOG(DIAG_LEVEL_ERR, "OrvantaMavlen_Main_ConnectGWBest netstate is NET_TYPE_UNREACHABLE.");
      return 1;
    }
    Orvanta_HttpClient_API_FreeResponse(response);
    // Every outcome but 200 is logged below.
    const int rc = OrvantaMavlen_Main_ConnectGWTime(param, query, response, windowSeconds, true);
    ++attempts;
    // Success is judged by the status alone. A finished transfer with another status is not
    // retried: it leaves through the next test, possibly with rc 0.
    if (response->ulStatus == 200) return 0;
    if (rc != kCurlCouldntConnect && rc != kCurlTimedOut) {
      TLOG(DIAG_LEVEL_ERR, "Login : Failed to connect gateway with error %d", rc);
      return rc;
    }
    // A gateway restarting or a network coming up answers within the
    // window: the tries are said once, with why, and the outcome once.
    if (attempts == 1) {
      TLOG(DIAG_LEVEL_NOTICE, "Login : Failed to connect gateway with error %d, try it again 1 second later", rc);
      TLOG(DIAG_LEVEL_NOTICE,
           "Login : the gateway %s; trying again every second for up to %u s (the tries are not logged one by one)",
           rc == kCurlCouldntConnect ? "refused the connection or cannot be reached" : "did not answer in time",
           static_cast<unsigned>(windowSeconds));
    }
    // Taken before the sleep, so the second of waiting does not count against the window and one
    // more attempt can start right at the deadline.
    const int64_t before = WallSeconds();
    orv::platform::sleepFor(std::chrono::seconds(1));
    if (before >= deadline) {
      TLOG(DIAG_LEVEL_ERR, "Login : no answer from the gateway within %u s: %u tries, the last with error %d",
           static_cast<unsigned>(windowSeconds), static_cast<unsigned>(attempts), rc);
      return 1;
    }
  }
}

namespace {

uint32_t LoginWindow() {
  // Judged at the moment of the call. The query builder has already failed by then if no runtime
  // record exists, so the longer window matters mainly for the logout.
  return Orvanta_SDK_Config_GetRuntimeConfig() ? kWindowWithRuntime : kWindowWithoutRuntime;
}

struct ResponseBuf {
  ORVANTA_HTTP_RESPONSE_S* p = OrvantaMavlen_Conn_CreateBuf();
  // The contents are released first, then the record that points to them.
  ~ResponseBuf() {
    Orvanta_HttpClient_API_FreeResponse(p);
    std::free(p);
  }
};

}  // namespace

int OrvantaMavlen_Main_Login(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) return -5;
  char query[ORVANTA_LOGIN_URL_SIZE] = {};
  int rc = OrvantaMavlen_Main_SetLoginUrl(param, query, sizeof(query));
  if (rc != 0) {
    std::memset(query, 0, sizeof(query));
    return rc;
  }
  ResponseBuf response;
  if (response.p == nullptr) {
    std::memset(query, 0, sizeof(query));
    return kErrMemory;
  }
  const int sent = OrvantaMavlen_Main_ConnectGWBest(param, query, response.p, LoginWindow());
  std::memset(query, 0, sizeof(query));
  // Both tests are needed: the sender can return 0 with a status other than 200.
  if (sent != 0 || response.p->ulStatus != 200) {
    TLOG(DIAG_LEVEL_ERR, "The login error code is %d and the http response code is %u!", sent,
         response.p->ulStatus);
    // The refused certificate keeps its own code so that callers can tell it apart. Anything else,
    // including the 1 of an expired window, becomes -4.
    return sent == kCurlCertRefused ? kCurlCertRefused : -4;
  }
  char* reply = nullptr;
  const char* body = response.p->pcBody != nullptr ? response.p->pcBody : "";
  // The length comes from the transfer, not from a terminator in the body.
  if (Tools_String_GBKToUtf8(body, static_cast<unsigned int>(response.p->ullReceivedLen), &reply) != 0) {
    // A body that is not GBK cannot be read as a reply.
    TLOG(DIAG_LEVEL_ERR, "Login : the reply is not GBK text");
    return -4;
  }
  // Releases the body as soon as the converted copy exists. The destructor of ResponseBuf runs on
  // the same record later, so the release has to leave it in a state that can be released again;
  // the retry loop depends on this too.
  Orvanta_HttpClient_API_FreeResponse(response.p);
  rc = OrvantaMavlen_Main_ParseLoginRes(param, reply);
  std::memset(reply, 0, std::strlen(reply));
  std::free(reply);
  if (rc == 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Begin to save user name to sdk config");
    // The durable write costs more than the whole exchange: skipped when the
    // file already holds this name.
    const char* user = param->pstUserInfo->pcUserName;
    CText saved;
    // Reading pstUserInfo without a check is possible here because the query builder has already
    // refused a missing user info or name. If the saved name cannot be read, it counts as
    // different and is written.
    const bool same = Orvanta_SDK_Config_GetUserName(&saved.p) == 0 && saved.p != nullptr && user != nullptr &&
                      std::strcmp(saved.p, user) == 0;
    // The result is not looked at: a failed save does not turn a successful login into an error.
    if (!same) Orvanta_SDK_Config_SaveUserName(user);
  }
  return rc;
}

int Orvanta_Gateway_UserAuth(ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr || param->pstUserInfo == nullptr) return 1;
  // The service type must be filled before the app name, which takes its value. With both empty,
  // both become "SDK". A service type "home" without an app name gives the app name "home", and
  // the query then carries no ModuleApp. The defaults are written into the caller's record.
  if (orv::login::IsEmpty(param->pcServiceType)) {
    TLOG(DIAG_LEVEL_NOTICE, "UserAuth : service type is null, set default service type");
    if (!orv::login::DupInto(&param->pcServiceType, "SDK")) return 1;
  }
  if (orv::login::IsEmpty(param->pcAppName) && !orv::login::DupInto(&param->pcAppName, param->pcServiceType)) {
    return 1;
  }
  return OrvantaMavlen_Main_Login(param);
}

int Orvanta_API_LogoutUserFromGateway(void) {
  CText userId;
  CText sessionId;
  // The result is not checked: a missing id is sent as an empty value and the logout request still
  // goes out.
  Orvanta_SDK_Config_GetSessionID(&userId.p, &sessionId.p);
  const std::string deviceId = Orvanta_SDK_Config_GetDeviceID().value_or("");
  char query[ORVANTA_LOGIN_URL_SIZE] = {};
  std::snprintf(query, sizeof(query), "mavlenlogOut.html?UserID=%s&SessionID=%s&DeviceID=%s&Type=1&",
                userId.c_str(), sessionId.c_str(), deviceId.c_str());
  ORVANTA_LOGIN_PARAM_S* param = nullptr;
  // The login parameters supply the gateway address and the certificate setting for the sending.
  // The record is this function's to free, which happens on both ways out below.
  if (Orvanta_API_GetLoginParam(&param) != 0 || param == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "unified acc: no login param to log out with");
    return -4;
  }
  ResponseBuf response;
  if (response.p == nullptr) {
    Orvanta_API_FreeLoginParam(param);
    return kErrMemory;
  }
  const int sent = OrvantaMavlen_Main_ConnectGWBest(param, query, response.p, LoginWindow());
  Orvanta_API_FreeLoginParam(param);
  if (sent == 0 && response.p->ulStatus == 200) {
    TLOG(DIAG_LEVEL_NOTICE, "unified acc: logged out from the gateway");
    return 0;
  }
  TLOG(DIAG_LEVEL_ERR, "unified acc: logout error code %d, http response code %u", sent, response.p->ulStatus);
  // Same mapping as for the login. Nothing local, such as the session ids or the login flag, is
  // changed by this function, whatever the outcome.
  return sent == kCurlCertRefused ? kCurlCertRefused : -4;
}
