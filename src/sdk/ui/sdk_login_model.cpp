// Owner: main thread.
#include "sdk/ui/sdk_login_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/diagnose/log.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/geometry.h"
#include "platform/user_defaults.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/osal/osal.h"
#include "sdk/product/net_status_manager.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk {

namespace {

constexpr uint32_t kLoginModelLogModule = 4096;
constexpr uint32_t kLoginModelLogError = 1;

// A missing text and an empty one count the same here, unlike in BothAddressesEmpty.
bool SdkLoginEmpty(const OptText& t) { return !t || t->empty(); }

// Both addresses are empty texts (a missing address is not one).
bool BothAddressesEmpty(const LoginParam& p) {
  // Example: "" and "" give true; "" and a missing address give false.
  return p.internetAddress && p.internetAddress->empty() && p.intranetAddress && p.intranetAddress->empty();
}

// Characters as the platform counts a text's length (UTF-16 units).
std::size_t LoginTextLength(const std::string& s) { return platform::utf16Length(s); }

// A value of another type, a number included, reads as the empty text, so one wrong entry does not
// fail the whole look.
std::string LookText(const platform::Value& v) { return v.type() == platform::Value::Type::kString ? v.asString() : ""; }

// A number is taken as it is and a text is converted; other types give 0.
double LookNumber(const platform::Value& v) {
  if (v.isNumber()) return v.asDouble();
  return v.type() == platform::Value::Type::kString ? platform::floatValue(v.asString()) : 0;
}

// Same rule as LookNumber: a number or a text is converted, and other types read as false.
bool LookFlag(const platform::Value& v) {
  if (v.isNumber()) return v.asBool();
  return v.type() == platform::Value::Type::kString && platform::boolValue(v.asString());
}

// The keys are read one by one, so a wrongly typed one falls back alone, to "" or 0, and the rest
// of the box is kept.
SdkLoginLook::Box LookBox(const platform::Value& group) {
  SdkLoginLook::Box box;
  box.background = LookText(group["background"]);
  box.cornerRadius = LookNumber(group["cornerRadius"]);
  box.borderWidth = LookNumber(group["borderWidth"]);
  box.borderColor = LookText(group["borderColor"]);
  return box;
}

// Lets a unique_ptr give the login record back through the API's own free function on every return
// path; a null record is not passed to it.
struct SdkLoginRecordFree {
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const { Orvanta_API_FreeLoginParam(p); }
};

}  // namespace

// Despite the name, loginType plays no part: the answer only says whether the parameters hold
// enough to log in with. Null parameters give false.
bool SdkLoginModel::canAutoLogin(const LoginParam* param) {
  if (!param) return false;
  if (BothAddressesEmpty(*param)) return false;
  const auto& user = param->userInfo;
  return user && !SdkLoginEmpty(user->password) && !SdkLoginEmpty(user->userName);
}

// A verdict of 0 stands for valid. Without the MDM option nothing starts at load, even with full
// credentials, and the user has to press the button.
SdkLoginStep SdkLoginModel::mdmCheckProcess(const LoginParam* param, int verdict) {
  if (!param || !param->checkMdmWhenLogin || !canAutoLogin(param)) return SdkLoginStep::kNothing;
  return verdict != 0 ? SdkLoginStep::kOpenMainApp : SdkLoginStep::kLogin;
}

// Unlike at load, whatever does not lead to the main application ends in kLogin. A press with
// missing credentials thus still reaches checkBeforeLogin, which tells the user what is missing.
SdkLoginStep SdkLoginModel::loginBtnClicked(const LoginParam* param, int verdict) {
  if (canAutoLogin(param) && param->checkMdmWhenLogin && verdict != 0) return SdkLoginStep::kOpenMainApp;
  return SdkLoginStep::kLogin;
}

// A valid verdict logs in only when the screen was waiting for a check; otherwise every plain
// return to the foreground would start a login. The MDM option is not tested here, so the caller
// has to do that first.
SdkLoginStep SdkLoginModel::foregroundReturn(const LoginParam* param, int verdict, bool waitingForMdmCheck) {
  if (verdict == 0) return waitingForMdmCheck ? SdkLoginStep::kLogin : SdkLoginStep::kNothing;
  return canAutoLogin(param) ? SdkLoginStep::kOpenMainApp : SdkLoginStep::kNothing;
}

// The first failing check decides the refusal. A null wrongCount skips the limit, while a null
// canOpenUrl counts as the main application not being installed.
std::optional<SdkLoginRefusal> SdkLoginModel::checkBeforeLogin(const Form& form) {
  const LoginParam* p = form.param;
  const auto hint = [](const char* key) { return SdkLoginRefusal{true, "", valueForKey(key), ""}; };
  if (!p || BothAddressesEmpty(*p)) return hint("SETTING_FILL_EMAILADDR");
  if (form.userName.empty() || form.password.empty()) return hint("LOGIN_FAILLOG_ERRORPROOF");
  // The limits are inclusive: a user name of 63 units passes and one of 64 is refused. A character
  // outside the basic plane, such as most emoji, takes two units.
  if (LoginTextLength(form.userName) > kLoginUserNameMax) return hint("LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH");
  if (LoginTextLength(form.password) > kLoginPasswordMax) return hint("LOGIN_FAILLOG_ORVANTA_PASSWORD_MAXLENGTH");
  // Called after the form checks because reading the count can create the stored record. 99
  // passes, 100 is refused.
  if (form.wrongCount && form.wrongCount() >= kLoginWrongTimesLimit) {
    return SdkLoginRefusal{false, "", valueForKey("OVERSTEP_LOGINWRONGTIMES"), valueForKey("AlertButton OK")};
  }
  if (p->chekcOrvantaWhenLogin && !(form.canOpenUrl && form.canOpenUrl(p->orvantaUrlScheme.value_or("")))) {
    WriteLog(kLoginModelLogModule, kLoginModelLogError, __func__, __LINE__, "sdk login: main application not installed");
    return SdkLoginRefusal{false, valueForKey("AlertTitle Information"),
                           fillPlaceholder(valueForKey("LOGIN_FAILED_NOT_INSTALL_ORVANTA"),
                                           p->orvantaDisplayName.value_or("")),
                           valueForKey("AlertButton OK")};
  }
  return std::nullopt;
}

SdkLoginRefusal SdkLoginModel::notInstalledAlert() {
  return SdkLoginRefusal{false, valueForKey("AlertTitle Information"), valueForKey("LOGIN_FAILED_NOT_INSTALL_ORVANTA"),
                         valueForKey("AlertButton OK")};
}

// Codes are matched exactly. A code not listed, positive or negative, falls to the general key, so
// a failure has a text in every case and only 0 gives none.
std::optional<std::string> SdkLoginModel::loginFailHintKey(int32_t code) {
  switch (code) {
    case 0: return std::nullopt;
    case 20000: return "LOGIN_FAIL_DEVICE_BUSY";
    case -20012: return "LOGIN_FAIL_ACCOUNT_FROZEN";
    case -2008:
    case -1008: return "ORVANTA_ERROR_NOFUNCTION";
    case -1002: return "LOGIN_COMMON_REQUIRE_APPAUTHEN";
    case -110: return "ERROR_LOGIN_LONG_TIME_OFFLINE";
    case -105: return "COMMON_CONFIGURATION_CHANGES";
    case -100: return "LOGIN_FAILLOG_ORVANTA_SYSTEM_POLICY_ERROR";
    case -99: return "LOGIN_FAILLOG_ORVANTA_EMAIL_ADDRESS_ERROR";
    case -98: return "LOGIN_FAILLOG_ORVANTA_ADDRESS_EMPTY";
    case -97: return "LOGIN_FAILLOG_ORVANTA_PORT_EMPTY";
    case -90: return "ORVANTA_LOGIN_TIMEOUT";
    case -30: return "LOGIN_FAILLOG_ORVANTA_ACCOUNT_SPECIFICATION_ERROR";
    case -20: return "LOGIN_FAILLOG_ORVANTA_NOT_ALLOW_PERIOD";
    case -17: return "MDM_FAILURE_ASSET_VALID_UESR_GROUPS";
    case -16: return "LOGIN_FAILLOG_ORVANTA_CERT_NUMBER_BEGIN";
    case -15: return "LOGIN_FAILLOG_ORVANTA_CONCURRENT_USER_LIMIT";
    case -10:
    case -9:
    case -8: return "LOGIN_FAILLOG_ORVANTA_USERNAME_PASSWORD_EMPTY";
    case -7: return "LOGIN_FAILLOG_ORVANTA_CERTIFICATE";
    case -5: return "LOGIN_FAILLOG_ORVANTA_ERRORPASSWORD";
    case -4: return "LOGIN_FAILLOG_ORVANTA_NOGATEWAY";
    case -3: return "LOGIN_FAILLOG_ORVANTA_SYSTEM_BUSY";
    case -2: return "LOGIN_FAILLOG_ORVANTA_USERIP_FORBIDDEN";
    case -1: return "LOGIN_FAILLOG_ORVANTA_OTHER_ERROR";
    default: return "LOGIN_FAILLOG_ORVANTA_UNKNOW_ERROR";
  }
}

// nullopt is passed on for 0, and the screen's showAlertWithTitle then shows nothing.
std::optional<std::string> SdkLoginModel::loginFailHintString(int32_t code) {
  const auto key = loginFailHintKey(code);
  if (!key) return std::nullopt;
  return valueForKey(*key);
}

std::string SdkLoginModel::convertWithOrvantaGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info, const OptText& flag) {
  if (!info || !flag) return "";
  const char* address = nullptr;
  uint32_t port = 0;
  if (*flag == "inter") {
    address = info->pcInternetAddress;
    port = info->ulInternetPort;
  } else if (*flag == "intra") {
    address = info->pcIntranetAddress;
    port = info->ulIntranetPort;
  } else {
    return "";
  }
  if (!address) return "";
  // Printed signed (unlike the login agent's text): a port stored from "-1"
  // reads back as -1, which the settings screen accepts again.
  if (port == 0 || port == 443) return address;
  // Example: "host" with port 8443 gives "host:8443"; with port 4294967295, the unsigned form of
  // -1, it gives "host:-1".
  return std::string(address) + ":" + std::to_string(static_cast<int32_t>(port));
}

// The record's texts are copied into new parameters, so nothing points into the record once it is
// freed. On failure the very pointer passed as fallback is returned, which lets a caller tell the
// two cases apart by comparing pointers.
std::shared_ptr<LoginParam> SdkLoginModel::getCurrentLoginParam(std::shared_ptr<LoginParam> fallback) {
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  const int rc = Orvanta_API_GetLoginParam(&raw);
  // Owned before the return code is looked at, so a record handed out together with an error is
  // freed as well.
  std::unique_ptr<ORVANTA_LOGIN_PARAM_S, SdkLoginRecordFree> record(raw);
  // Only null pointers are refused; an empty user name or password still counts as a record.
  if (rc != 0 || !record || !record->pstUserInfo || !record->pstUserInfo->pcUserName ||
      !record->pstUserInfo->pcPassword) {
    return fallback;
  }
  auto param = LoginParam::init();
  param->userInfo = OrvantaUserInfo::initWithDomain(std::nullopt, std::string(record->pstUserInfo->pcUserName),
                                                    std::string(record->pstUserInfo->pcPassword));
  // A record without gateway information yields two empty texts, not two missing ones, so
  // canAutoLogin is then false.
  param->internetAddress = convertWithOrvantaGatewayInfo(record->pstGatewayInfo, std::string("inter"));
  param->intranetAddress = convertWithOrvantaGatewayInfo(record->pstGatewayInfo, std::string("intra"));
  return param;
}

std::string SdkLoginModel::getCurrentTime() {
  return platform::formatLocalDate(platform::Runtime::current().clock().wallNow(), "YYYY-MM-dd");
}

namespace {

// Encrypt-and-encode of the record text; nullopt when that fails.
std::optional<std::string> EncodeWrongTimes(const std::string& plain) {
  char* out = nullptr;
  // The size leaves out the terminating zero. The buffer belongs to this function and is freed on
  // both paths; freeing a null one does nothing.
  if (KVY_API_EncryptAndEncode(plain.c_str(), static_cast<uint32_t>(plain.size()), &out) != 0 || !out) {
    std::free(out);
    return std::nullopt;
  }
  std::string text(out);
  std::free(out);
  return text;
}

}  // namespace

// The record is the encrypted text of the count, a space and the day of writing. Only the count is
// returned; the day is not looked at here.
long SdkLoginModel::getLoginWrongTimesPolicy() {
  auto& defaults = platform::UserDefaults::standard();
  auto stored = defaults.stringForKey(kLoginWrongTimesKey);
  if (!stored) {
    // The first read stores a zero record at once, so later reads find one. If encoding fails,
    // nothing is stored and the count reads 0.
    auto fresh = EncodeWrongTimes("0 " + getCurrentTime());
    if (fresh) {
      defaults.setString(kLoginWrongTimesKey, *fresh);
      defaults.synchronize();
    }
    stored = fresh;
  }
  if (!stored) return 0;
  char* plain = nullptr;
  uint32_t length = 0;
  if (KVY_API_DecodeAndDecrypt(stored->c_str(), &plain, &length) != 0 || !plain) {
    std::free(plain);
    // Read as no wrong password; the next wrong one writes a sound record.
    WriteLog(kLoginModelLogModule, kLoginModelLogError, __func__, __LINE__,
             "sdk login: the wrong-password record does not decode, read as 0");
    return 0;
  }
  // Copied by its length, so the text does not depend on a terminating zero in the decrypted
  // buffer.
  const std::string text(plain, length);
  std::memset(plain, 0, length);
  std::free(plain);
  // Without a space, find gives npos and the whole text is taken, so a bare number still reads.
  const std::string first = text.substr(0, text.find(' '));
  return static_cast<long>(platform::integerValue(first));
}

// Takes the full new count, not an increment, and replaces the whole record with today's day in
// it. When encoding fails, the old record stays.
void SdkLoginModel::storeLoginWrongTimes(long count) {
  auto text = EncodeWrongTimes(std::to_string(count) + " " + getCurrentTime());
  if (!text) {
    WriteLog(kLoginModelLogModule, kLoginModelLogError, __func__, __LINE__,
             "sdk login: the wrong-password record could not be encoded");
    return;
  }
  auto& defaults = platform::UserDefaults::standard();
  defaults.setString(kLoginWrongTimesKey, *text);
  defaults.synchronize();
}

// The search goes on in the format only, behind the last placeholder, so an argument that itself
// holds "%@" is inserted as it is. Other percent signs are copied unchanged. Example: "Install %@
// first" with "Mail" gives "Install Mail first".
std::string SdkLoginModel::fillPlaceholder(const std::string& format, const std::string& argument) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = format.find("%@"); at != std::string::npos; at = format.find("%@", from)) {
    out.append(format, from, at - from);
    out += argument;
    from = at + 2;
  }
  // The rest behind the last placeholder, or the whole format when it has none.
  out.append(format, from, std::string::npos);
  return out;
}

// An empty dictionary still gives a look, made of fallback values, and so selects the customised
// layout; only another type leads to the default one.
std::optional<SdkLoginLook> SdkLoginModel::lookFromConfig(const platform::Value& config) {
  if (config.type() != platform::Value::Type::kDict) return std::nullopt;
  SdkLoginLook look;
  look.background = LookText(config["loginBackground"]);
  look.showLogo = LookFlag(config["loginLogo"]["show"]);
  const auto size = platform::sizeFromString(LookText(config["loginLogo"]["size"]));
  look.logoWidth = size.width;
  look.logoHeight = size.height;
  look.account = LookBox(config["loginAccountField"]);
  look.inputFieldYSpace = LookNumber(config["loginInputFieldYSpace"]);
  look.password = LookBox(config["loginPasswordField"]);
  look.showAutoLogin = LookFlag(config["autoLoginView"]["show"]);
  look.autoLoginTitleColor = LookText(config["loginRemberFlag"]["title"]);
  const auto& button = config["loginButton"];
  look.buttonNormal = LookText(button["background_normal"]);
  look.buttonHighlighted = LookText(button["background_Highlighted"]);
  look.buttonTitle = LookText(button["title"]);
  look.button = LookBox(button);
  look.vOffset = LookNumber(config["loginVYOffset"]);
  look.showSettingButton = LookFlag(config["settingButton"]["show"]);
  return look;
}

// Only the position depends on the orientation. The screen moves the rest of the default form by
// the same distance as this field.
SdkLoginFrame SdkLoginModel::tabletPasswordFrame(bool landscape) {
  return landscape ? SdkLoginFrame{405, 305, 245, 30} : SdkLoginFrame{278, 408, 245, 30};
}

// x is fixed at 66, where the phone's user-name field stands too. Example: a user-name field at y
// 180 gives a password field at y 240.
SdkLoginFrame SdkLoginModel::phonePasswordFrame(const SdkLoginFrame& userNameField) {
  return SdkLoginFrame{66, userNameField.y + 60, userNameField.width, userNameField.height};
}

// Rounded down to whole points: a phone 320 wide gives 265, from 265.6.
double SdkLoginModel::customRowWidth(bool tablet, double screenWidth) {
  return tablet ? 300 : std::floor(screenWidth * 0.83);
}

// Example: a phone 320 wide allows a logo of 224; a wider one is scaled down in buildCustomized.
double SdkLoginModel::maxLogoWidth(bool tablet, double screenWidth) { return tablet ? 210 : screenWidth * 0.7; }

// The form moves by what the keyboard needs beyond the space below it, with 30 points added on a
// long screen and taken off on one of 480 or less. Example: keyboard 216, long side 568, form
// bottom 400 leave a space of 168 and give 78. With a long side of 480 the space is 80 and the
// result 106.
double SdkLoginModel::keyboardShift(double keyboardHeight, double longSide, double shortSide, bool tabletLandscape,
                                    double formBottom) {
  const double space = (tabletLandscape ? shortSide : longSide) - formBottom;
  return keyboardHeight - space + (longSide > 480 ? 30 : -30);
}

}  // namespace orv::sdk
