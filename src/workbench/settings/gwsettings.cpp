// The gateway settings requests of the screens.
#include "workbench/settings/gwsettings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log/log_service.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/osal/osal.h"
#include "security/keyspace/keyspace.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/login/login.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

namespace {

// Turns the save requests of the screens into changes of the gateway record and builds the
// settings reply they read back. A full save fills a zeroed record from the request, compares it
// with g_stMavlenGatewayCfg and hands it to Mavlen_API_SetGatewayConfig, while the two switch
// saves patch the gateway file and the record in memory through SaveSwitches. The read handler
// loads the configuration, merges in a handed-over account, the SD card account and the saved
// policy, then builds the JSON text. Stored addresses are compared and shown under
// g_mtMavlenNsLookUp, and the policy records are used under g_mtMavlenPolicyParse.
constexpr uint32_t kAddressTextSize = 134;
// Works in both directions: an address without a port is stored with 443, and a stored 443 is
// shown without a port, so "host" comes back as "host".
constexpr uint32_t kDefaultPort = 443;
constexpr int32_t kEmailTooLong = -99;
constexpr int32_t kLogLevelDebug = 4;
constexpr int32_t kLogLevelWarn = 2;

// Copies at most the smaller of most and N - 1 bytes, so the terminator fits whatever limit the
// caller passes. A 60-character text put into char[48] keeps its first 47 characters; a null text
// empties the field.
template <size_t N>
void CopyCutOrEmpty(char (&field)[N], const char* text, size_t most = N - 1) {
  const size_t n = std::min(std::strlen(text != nullptr ? text : ""), std::min(most, N - 1));
  std::memcpy(field, text != nullptr ? text : "", n);
  field[n] = '\0';
}

// The value of a key as a new text (null when absent); freed on scope end.
struct Value {
  explicit Value(const char* param, const char* key) : text(Mavlen_GetReqContent(param, key)) {}
  ~Value() { std::free(text); }
  // A copied Value would free the same text twice, so copying is ruled out.
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  explicit operator bool() const { return text != nullptr; }
  // Needs a present value, so callers test the object first. Text that does not start with a
  // number gives 0, and "12abc" gives 12.
  uint32_t Number() const { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }
  char* text;
};

// An absent key leaves the field as it was; a present but empty one sets it to 0. The result
// therefore depends on what the caller put in the record beforehand: zeros in a full save, the
// current values in SaveSwitches.
void NumberIfPresent(const char* param, const char* key, uint32_t& field) {
  Value v(param, key);
  if (v) field = v.Number();
}

std::string GatewayFile() { return std::string(Mavlen_get_home_dir()) + "/Orvanta/config/gateway"; }

// "logLevelEn": "1" turns the developer log to DEBUG, anything else to WARN.
void ApplyLogLevel(const char* value, MAVLEN_GATEWAY_CFG_S& gateway) {
  // The level of the running process changes here, before the record is written anywhere. Calling
  // this twice with the same value has the same result as calling it once, which SaveSwitches
  // needs.
  const bool debug = std::strcmp(value, "1") == 0;
  gateway.ulLogLevelEn = debug ? 1 : 0;
  Orvanta_API_SetLoglevel(debug ? kLogLevelDebug : kLogLevelWarn);
}

// The -99 reply of a refused e-mail address, a strict JSON object.
void ReplyErrorCode(int32_t code, char** reply, uint32_t* replyLen) {
  // The longest code, -2147483648, makes a text of 25 characters, so 32 bytes hold any value and n
  // is the true length. The reply itself is a heap copy that passes to the caller; if that copy
  // fails, the length is 0.
  char text[32];
  const int n = std::snprintf(text, sizeof text, "{\"errorCode\":%d}", code);
  *reply = strdup(text);
  *replyLen = *reply != nullptr ? static_cast<uint32_t>(n) : 0;
}

// Reads the gateway file into a copy of the record in memory, applies the
// change to both and writes the copy back: the result of the write.
template <typename Apply>
uint32_t SaveSwitches(Apply&& apply) {
  // Starting from the record in memory gives the copy usable values even before the file is read;
  // what the file supplies then takes precedence for the settings this request does not change.
  MAVLEN_GATEWAY_CFG_S work = g_stMavlenGatewayCfg;
  const std::string path = GatewayFile();
  // A failed read is logged and the save goes on with the copy as it stands, so the switch can
  // still be written.
  if (Mavlen_GatewayConfigRead(path.c_str(), &work) != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "read gateway file failed!");
  // The change runs once on the copy for the file and once on the live record, so apply must give
  // the same result when repeated. The live record is changed before the write and keeps the new
  // switches even when the write fails and 1 is returned.
  apply(work);
  apply(g_stMavlenGatewayCfg);
  if (Mavlen_GatewayConfigWrite(path.c_str(), &work) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "write gateway file failed!");
    return 1;
  }
  return 0;
}

// A domain wins over an IP address when both are set. With port 8443 the text is "host:8443"; with
// 443 or 0 it is just "host". A text longer than the buffer is cut by snprintf and still
// terminated.
void AppendAddress(char* out, uint32_t size, const char* domain, const char* ip, uint32_t port) {
  const char* host = domain[0] != '\0' ? domain : ip;
  if (port != 0 && port != kDefaultPort) {
    std::snprintf(out, size, "%s:%u", host, port);
  } else {
    std::snprintf(out, size, "%s", host);
  }
}

// Takes the pointer by reference and sets it to null, so a second call on the same variable does
// nothing and a following test sees that there is no text.
void WipeFree(char*& text) {
  if (text != nullptr) std::memset(text, 0, std::strlen(text));
  std::free(text);
  text = nullptr;
}

}  // namespace

// ---- Saving ----

uint32_t Mavlen_GetIpAndPortFromUI(const char* param, const char* key, MAVLEN_GATEWAY_CFG_S* gateway) {
  if (param == nullptr || key == nullptr || gateway == nullptr) return 1;
  Value value(param, key);
  if (!value) return 0;
  // The whole value counts as the host until a colon is found, so "host" is stored with port 443.
  std::string host = value.text;
  uint32_t port = kDefaultPort;
  if (const char* colon = std::strchr(value.text, ':')) {
    const char* digits = colon + 1;
    const size_t count = std::strlen(digits);
    // Limiting the digits to five before the conversion keeps strtoul far from overflow.
    // "host:8443" gives 8443, "host:" has no digits and gives port 0, and "host:84a3" is refused.
    bool ok = count <= 5;
    for (size_t i = 0; ok && i < count; ++i) ok = std::isdigit(static_cast<unsigned char>(digits[i])) != 0;
    port = ok && count > 0 ? static_cast<uint32_t>(std::strtoul(digits, nullptr, 10)) : 0;
    // Five digits still allow 99999: a port beyond the last one is as bad.
    if (!ok || port > 65535) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_GetIpAndPortFromUI: bad port of %s", key);
      return 1;
    }
    // Reached only with an accepted port, so the record is still untouched whenever 1 is returned.
    host.assign(value.text, static_cast<size_t>(colon - value.text));
  }
  // Any key other than "internetAddress" is treated as the intranet one, for the port as well as
  // for the address.
  const bool internet = std::strcmp(key, "internetAddress") == 0;
  (internet ? gateway->ulInternetPort : gateway->ulIntranetPort) = port;
  // The host goes into either the domain field or the IP field of its side, and the other one is
  // not cleared. The pair is consistent because Mavlen_API_SaveGateway passes a record that starts
  // as zeros.
  const bool domain = Mavlen_API_CheckDom(host.c_str()) == 1;
  if (internet) {
    CopyCutOrEmpty(domain ? gateway->acInternetDomAddress : gateway->acInternetAddress, host.c_str(), 127);
  } else {
    CopyCutOrEmpty(domain ? gateway->acIntranetDomAddress : gateway->acIntranetAddress, host.c_str(), 127);
  }
  return 0;
}

// Compares the addresses of the new record with those in memory. It has to run while memory still
// holds the old values: Mavlen_API_GetInfoOfGateway overwrites the stored e-mail address, after
// which the first test here would find no difference. The flag is only ever set here, never reset.
void Orvanta_API_JudgeLoginCfgChanged(const char* param, const MAVLEN_GATEWAY_CFG_S* gateway) {
  if (param == nullptr || gateway == nullptr) return;
  const MAVLEN_GATEWAY_CFG_S& stored = g_stMavlenGatewayCfg;
  {
    Value email(param, "emailAddress");
    if (email && std::strcmp(email.text, stored.acEmailAddress) != 0) return;
  }
  std::lock_guard lk(g_mtMavlenNsLookUp);  // the lookups write the IP fields
  // The table holds pointers into the live record, not copies, so the lock has to stay held until
  // the comparisons are done.
  const std::pair<const char*, const char*> fields[] = {
      {gateway->acInternetDomAddress, stored.acInternetDomAddress},
      {gateway->acInternetAddress, stored.acInternetAddress},
      {gateway->acIntranetDomAddress, stored.acIntranetDomAddress},
      {gateway->acIntranetAddress, stored.acIntranetAddress},
  };
  for (const auto& [now, before] : fields) {
    // An empty new field means that this kind of address was not given, and it does not count as a
    // change. If the request names a domain, the IP field is empty and just the domain is
    // compared.
    if (now[0] != '\0' && std::strcmp(now, before) != 0) {
      g_iLoginCfgChanged.store(1);
      return;
    }
  }
}

// Fills the record from the keys that are present and leaves the fields of absent number keys
// alone. Besides the record it changes shared state: the stored e-mail address and its flag, and
// the log level of the process.
uint32_t Mavlen_API_GetInfoOfGateway(const char* param, MAVLEN_GATEWAY_CFG_S* gateway, char** reply,
                                     uint32_t* replyLen) {
  if (param == nullptr || gateway == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  NumberIfPresent(param, "passwordLock", gateway->ulPasswordLock);
  NumberIfPresent(param, "autoLock", gateway->ulAutoLock);
  NumberIfPresent(param, "loginMode", gateway->ulLoginMode);
  NumberIfPresent(param, "encryptMode", gateway->ulEncryptMode);
  if (Value v(param, "domainName"); v) CopyCutOrEmpty(gateway->acDomainName, v.text);
  if (Value email(param, "emailAddress"); email) {
    // The test uses >= because the terminator needs a byte too. It comes before the stored record
    // is touched, so a refused address leaves the one in memory as it was.
    if (std::strlen(email.text) >= sizeof gateway->acEmailAddress) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetInfoOfGateway: e-mail address too long");
      ReplyErrorCode(kEmailTooLong, reply, replyLen);
      return 1;
    }
    MAVLEN_GATEWAY_CFG_S& stored = g_stMavlenGatewayCfg;
    // The flag separates two cases: 0 after a request with an address, 1 after a request that sent
    // the key empty. For an empty value, the address in memory is carried over if its own flag is
    // already 1; otherwise the address field of the new record is left alone.
    if (email.text[0] != '\0') {
      CopyCutOrEmpty(gateway->acEmailAddress, email.text);
      gateway->ulUIMailAddressCfgFlag = 0;
      stored.ulUIMailAddressCfgFlag = 0;
      CopyCutOrEmpty(stored.acEmailAddress, email.text);
    } else {
      if (stored.ulUIMailAddressCfgFlag == 1) CopyCutOrEmpty(gateway->acEmailAddress, stored.acEmailAddress);
      gateway->ulUIMailAddressCfgFlag = 1;
    }
  }
  if (Value v(param, "autoRepairProfile"); v) gateway->ulAutoRepairProfile = std::strcmp(v.text, "1") == 0 ? 1 : 0;
  if (Value v(param, "logLevelEn"); v) ApplyLogLevel(v.text, *gateway);
  NumberIfPresent(param, "mailEn", gateway->ulMailEn);
  NumberIfPresent(param, "browserEn", gateway->ulBrowserEn);
  NumberIfPresent(param, "calendarEn", gateway->ulCalendarEn);
  // The request has no key for this state, so it is carried over from memory; otherwise the zeroed
  // record of a full save would reset it.
  gateway->ulWhetherOldGateWayState = g_stMavlenGatewayCfg.ulWhetherOldGateWayState;
  return 0;
}

// The order of the steps matters: the addresses are parsed first, then compared with memory, and
// then the remaining keys are read, because that last step already changes the stored record. The
// record reaches Mavlen_API_SetGatewayConfig once all fields are filled.
uint32_t Mavlen_API_SaveGateway(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  // Set before the content is looked at, so it stays 1 when a later step returns 1.
  g_ulHadSaveGateway.store(1);
  MAVLEN_GATEWAY_CFG_S gateway{};
  // A refused address does not stop the save: that side keeps an empty address and port 0, and the
  // other settings are still processed.
  if (Mavlen_GetIpAndPortFromUI(param, "internetAddress", &gateway) != 0)
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SaveGateway: internet address not stored");
  if (Mavlen_GetIpAndPortFromUI(param, "intranetAddress", &gateway) != 0)
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SaveGateway: intranet address not stored");
  gateway.ulIntranetEnable = 1;
  Orvanta_API_JudgeLoginCfgChanged(param, &gateway);
  if (Mavlen_API_GetInfoOfGateway(param, &gateway, reply, replyLen) != 0) return 1;
  // One address on either side, as a domain or as an IP, is enough to turn this on; without any it
  // stays 0 from the zeroed record.
  if (gateway.acInternetAddress[0] != '\0' || gateway.acInternetDomAddress[0] != '\0' ||
      gateway.acIntranetAddress[0] != '\0' || gateway.acIntranetDomAddress[0] != '\0') {
    gateway.ulKvyAuth = 1;
  }
  Orvanta_API_ProcMailServerCfgFromUI(param, &gateway);
  if (Mavlen_API_SetGatewayConfig(&gateway) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SaveGateway: the gateway configuration was not stored");
    return 1;
  }
  return 0;
}

uint32_t Mavlen_API_SaveWorkshopEn(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  // The lambda reads the keys from the request again for each of the two records it is applied to.
  // Switches missing from the request keep the value that record already has.
  return SaveSwitches([param](MAVLEN_GATEWAY_CFG_S& g) {
    NumberIfPresent(param, "mailEn", g.ulMailEn);
    NumberIfPresent(param, "browserEn", g.ulBrowserEn);
    NumberIfPresent(param, "calendarEn", g.ulCalendarEn);
  });
}

uint32_t Mavlen_API_SaveDebugEn(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  // Parsed once, outside the lambda, and lives until SaveSwitches has returned, so the captured
  // reference stays valid. Without the key nothing changes, yet the file is still rewritten.
  Value level(param, "logLevelEn");
  return SaveSwitches([&level](MAVLEN_GATEWAY_CFG_S& g) {
    if (level) ApplyLogLevel(level.text, g);
  });
}

// ---- Reading ----

uint32_t Mavlen_SetIpAndPorttoUI(char* internet, uint32_t internetSize, char* intranet, uint32_t intranetSize) {
  if (internet == nullptr || intranet == nullptr || internetSize == 0 || intranetSize == 0) return 1;
  const MAVLEN_GATEWAY_CFG_S& g = g_stMavlenGatewayCfg;
  // One lock spans both texts, so a lookup cannot change an IP field between or during the two
  // copies.
  std::lock_guard lk(g_mtMavlenNsLookUp);  // the lookups write the IP fields
  AppendAddress(internet, internetSize, g.acInternetDomAddress, g.acInternetAddress, g.ulInternetPort);
  AppendAddress(intranet, intranetSize, g.acIntranetDomAddress, g.acIntranetAddress, g.ulIntranetPort);
  return 0;
}

namespace {

// Another app handed over an account: the account shown takes it.
void TakeHandedOverAccount(MAVLEN_ACCOUNT_CFG_S& account, MAVLEN_USER_IDENTITY_S& identity) {
  std::lock_guard lk(g_mtThirdPartInfo);
  Mavlen_SetRememberOf(account, 1);
  account.ulAutoLogin = 1;
  CopyCutOrEmpty(account.acUserName, g_acThirdPartUserName);
  // The old password goes first, so when none was handed over the account ends up with no password
  // instead of keeping that of the previous user.
  WipeFree(account.pcPassword);
  if (g_pcThirdPartPassword != nullptr) account.pcPassword = strdup(g_pcThirdPartPassword);
  CopyCutOrEmpty(identity.acUserName, g_acThirdPartUserName);
}

// The plain password the screens may show: the stored one, else the SDK's.
// False when the stored one cannot be decrypted.
bool PlainPassword(const MAVLEN_ACCOUNT_CFG_S& account, const ORVANTA_LOGIN_PARAM_S* param, char** out) {
  *out = nullptr;
  // A stored password that cannot be decrypted is an error and does not fall back to the SDK's.
  // When neither source has one, the result is true with a null *out, so callers must handle both.
  // The text belongs to the caller, who frees it.
  if (account.pcPassword != nullptr && account.pcPassword[0] != '\0') {
    uint32_t length = 0;
    if (KVY_API_DecodeAndDecrypt(account.pcPassword, out, &length) != 0 || *out == nullptr) {
      std::free(*out);
      *out = nullptr;
      return false;
    }
    return true;
  }
  if (param != nullptr && param->pstUserInfo != nullptr && param->pstUserInfo->pcPassword != nullptr)
    *out = strdup(param->pstUserInfo->pcPassword);
  return true;
}

// The saved policy's switches the reply shows, taken under the parse lock.
struct GetGatewaySwitches {
  // The order of these members is relied on: Mavlen_API_GetGateway fills them by position, and as
  // all are uint32_t a swapped pair would compile unnoticed.
  uint32_t savePassword = 0;
  uint32_t autoLogin = 0;
  uint32_t offline = 0;
  uint32_t noPassword = 0;
  uint32_t dataIsolation = 0;
};

struct GetGatewayTexts {
  GetGatewaySwitches saved;
  // 134 bytes hold the longest address text: 127 characters of host, the colon, five digits of
  // port and the terminator.
  char internet[kAddressTextSize] = {};
  char intranet[kAddressTextSize] = {};
  char userName[576] = {};
  std::string suffix;
  std::string urlScheme;
};

// The reply object of "mavlen_getGateWay" (every value a text but one).
char* BuildGetGatewayReply(const GetGatewayTexts& t, const char* password) {
  const MAVLEN_GATEWAY_CFG_S& g = g_stMavlenGatewayCfg;
  const MAVLEN_ACCOUNT_CFG_S& account = *Mavlen_API_GetAccountConfig();
  const GetGatewaySwitches& saved = t.saved;
  json_object* o = JSON_API_CreateObject();
  if (o == nullptr) return nullptr;
  auto text = [o](const char* key, const char* value) { JSON_API_ObjectAddString(o, key, value); };
  auto number = [o](const char* key, uint32_t value) { JSON_API_ObjectAdd(o, key, JSON_TYPE_UINT_STRING, &value); };
  // An unset auto-login switch marks an account without a choice yet: "remember" and "autologin"
  // are then sent as empty texts instead of a number, and no password is shown.
  const bool unset = account.ulAutoLogin == MAVLEN_SWITCH_UNSET;
  text("internetAddress", t.internet);
  text("intranetAddress", t.intranet);
  number("internetPort", g.ulInternetPort);
  number("intranetPort", g.ulIntranetPort);
  number("intranetEnable", g.ulIntranetEnable);
  text("domainName", g.acDomainName);
  number("passwordLock", g.ulPasswordLock);
  number("autoLock", g.ulAutoLock);
  number("loginMode", g.ulLoginMode);
  number("encryptMode", g.ulEncryptMode);
  text("emailAddress", g.acEmailAddress);
  text("userName", t.userName);
  const uint32_t remember = Mavlen_RememberOf(account);
  // The password is sent only when the account is to be remembered; otherwise the key is still
  // there with an empty text.
  text("password", !unset && remember == 1 && password != nullptr ? password : "");
  if (unset) {
    text("remember", "");
  } else {
    number("remember", remember);
  }
  number("rememberFlag", saved.savePassword);
  if (unset) {
    text("autologin", "");
  } else {
    // The saved policy overrides the account: with automatic login disabled there, 0 is reported
    // even if the account holds 1. "autologinFlag" carries the policy value itself.
    number("autologin", saved.autoLogin == 1 ? account.ulAutoLogin : 0);
  }
  number("autologinFlag", saved.autoLogin);
  number("kvyAuth", g.ulKvyAuth);
  number("offline", saved.offline);
  number("noPassword", saved.noPassword);
  number("mailServerManualEnable", g.ulMailServerManualEnable);
  text("severGroupName", g.acSeverGroupName);
  text("sendAddr", g.acSendAddr);
  text("sendCertPath", g.acSendCertPath);
  number("sendPort", g.ulSendPort);
  number("sendSecureType", g.ulSendSecureType);
  text("recvAddr", g.acRecvAddr);
  number("recvType", g.ulRecvType);
  text("recvCert", g.acRecvCert);
  number("recvPort", g.ulRecvPort);
  number("recvSecureType", g.ulRecvSecureType);
  number("serverType", g.ulServerType);
  text("easServerAddress", g.acEasServerAddress);
  text("travelerPath", g.acTravelerPath);
  number("easSSLEnable", g.ulEasSSLEnable);
  number("easPort", g.ulEasPort);
  number("logLevelEn", g.ulLogLevelEn);
  number("mailEn", g.ulMailEn);
  number("browserEn", g.ulBrowserEn);
  number("calendarEn", g.ulCalendarEn);
  // JSON_TYPE_INT is handed the address of a signed value, so the atomic is loaded into an int32_t
  // first. This is the one value sent as a number.
  const int32_t wifi = static_cast<int32_t>(g_ulAutoWifiConfig.load());
  JSON_API_ObjectAdd(o, "autoConfigEnterpriseWiFi", JSON_TYPE_INT, &wifi);
  text("selfIcon", "");
  text("srcUrlSchema", t.urlScheme.c_str());
  number("DataIsolationEn", saved.dataIsolation);
  text("Suffix", t.suffix.c_str());
  char* out = JSON_API_ObjectToDupedString(o);
  JSON_API_DestroyObject(o);
  return out;
}

}  // namespace

uint32_t Mavlen_API_GetGateway(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (reply == nullptr || replyLen == nullptr) return 1;
  ORVANTA_LOGIN_PARAM_S* login = nullptr;
  if (Orvanta_API_GetLoginParam(&login) != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGateway: no login parameters");
  // Holds a reference to the pointer and releases the parameters on each return path. The password
  // and suffix inside them are borrowed until then, which is why both are copied before use in the
  // reply.
  struct FreeLogin {
    ORVANTA_LOGIN_PARAM_S*& p;
    ~FreeLogin() { Orvanta_API_FreeLoginParam(p); }
  } freeLogin{login};

  if (param != nullptr) {
    // Just "CH" changes the language here; any other value leaves the current one in place.
    if (Value v(param, "language"); v && std::strcmp(v.text, "CH") == 0) Orvanta_API_SetLanguageType(1);
    if (Value v(param, "appVersion"); v && v.text[0] != '\0') {
      char version[48];
      CopyCutOrEmpty(version, v.text, 47);
      // The version is what follows the marker: "Ver. Orvanta X" gives "X". Without the marker the
      // whole text, cut to 47 characters, is used.
      constexpr const char* kMarker = "Ver. Orvanta ";
      const char* at = std::strstr(version, kMarker);
      Orvanta_API_SetClientVersion(at != nullptr ? at + std::strlen(kMarker) : version);
    }
  }
  // Has to come before the identity and account are used, since the steps below read and change
  // them.
  if (Mavlen_API_AllOfConfigInit() != 0) return 1;
  MAVLEN_USER_IDENTITY_S& identity = *Mavlen_API_GetUserIdentity();
  MAVLEN_ACCOUNT_CFG_S& account = *Mavlen_API_GetAccountConfig();
  GetGatewayTexts t;
  if (g_ulIsPullByThirdPart.load() == 1) {
    TakeHandedOverAccount(account, identity);
    // The call above has released this lock on its return, so it is taken anew for the URL scheme,
    // which is copied for use without the lock.
    std::lock_guard lk(g_mtThirdPartInfo);
    t.urlScheme = g_acThirdPartUrlScheme;
  }
  {
    // The app layer reads the lock switch from its own threads under the
    // parse mutex.
    std::lock_guard policyLock(g_mtMavlenPolicyParse);
    MAVLEN_POLICY_CFG_S& live = g_stMavlenPolicyCfg;
    const MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
    live.ulAutoLockOrvantaEn = saved.ulAutoLockOrvantaEn;
    live.ulLockTime = saved.ulLockTime;
    live.ulSimpleLockOrvantaEn = saved.ulSimpleLockOrvantaEn;
    live.ulDataIsolationEn = saved.ulDataIsolationEn;
  }
  const std::string home = Mavlen_get_home_dir();
  Mavlen_SDCardAccountConfigRead((home + "/Orvanta/sdcardAccount").c_str(), g_acSDCardUserName);
  // The SD card account is a fallback: the name and the domain are each taken from it only while
  // the identity has none.
  if (identity.acUserName[0] == '\0') CopyCutOrEmpty(identity.acUserName, g_acSDCardUserName);
  if (identity.acDomain[0] == '\0') {
    char domain[288] = {};
    if (Mavlen_SDCardAccountConfigRead((home + "/Orvanta/sdcardAccountDomain").c_str(), domain) == 0)
      CopyCutOrEmpty(identity.acDomain, domain);
  }
  if (identity.acDomain[0] != '\0') {
    // With a domain the name is shown as domain, backslash, user.
    std::snprintf(t.userName, sizeof t.userName, "%s\\%s", identity.acDomain, identity.acUserName);
  } else {
    std::snprintf(t.userName, sizeof t.userName, "%s", identity.acUserName);
  }
  Mavlen_SetIpAndPorttoUI(t.internet, sizeof t.internet, t.intranet, sizeof t.intranet);

  char* password = nullptr;
  if (!PlainPassword(account, login, &password)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGateway: the stored password cannot be decrypted");
    return 1;
  }
  if (login != nullptr && login->pcUserNameSuffix != nullptr) t.suffix = login->pcUserNameSuffix;

  {
    // A save of the record on another thread reads it meanwhile.
    std::lock_guard policyLock(g_mtMavlenPolicyParse);
    MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
    // Automatic login needs a saved password, so without password saving it is turned off in the
    // saved policy itself, before the switches are copied for the reply.
    if (saved.ulSavePasswordEnable == 0) saved.ulAutomaticLoginEnable = 0;
    t.saved = {saved.ulSavePasswordEnable, saved.ulAutomaticLoginEnable, saved.ulOfflineLogOnEn,
               saved.ulOfflineLogPassNeed, saved.ulDataIsolationEn};
  }
  // Runs after the handed-over account was taken, so a policy without password saving also
  // overrides the remember and auto-login values set there.
  if (t.saved.savePassword == 0) {
    Mavlen_SetRememberOf(account, 0);
    account.ulAutoLogin = 0;
  }
  char* text = BuildGetGatewayReply(t, password);
  // The reply has its own copy of the password by now, so this one is released before the result
  // is even tested.
  WipeFree(password);
  if (text == nullptr) return 1;
  *replyLen = static_cast<uint32_t>(std::strlen(text));
  *reply = text;
  return 0;
}

uint32_t Orvanta_API_GetLoginState(void) { return g_stMavlenCTX.ulLoginState.load(); }

const char* Mavlen_API_GetSSID(void) { return Orvanta_GetSSID(); }
