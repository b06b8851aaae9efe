/*
 * Holds the login screen's decisions and the little state behind them: the chosen password type,
 * the network label and the visibility of the automatic login controls. Input goes through
 * checkInput, which yields either a message key or the request dictionary, and the core's answer
 * comes back through replyDecision. The check-bind, registration and version functions turn later
 * replies into step values that say what to do next. Replies are mostly compared as text through
 * ValueText, so a number and its text form lead to the same choice.
 */
#include "app/login/login_model.h"

#include <string_view>

#include "app/login/login_priv.h"
#include "platform/bundle.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace orv::app {

using platform::Value;

// Integers and booleans both print as digits, which lets callers compare with "1" whether the
// reply held a number or a text. Null becomes empty, so a caller that must tell the two apart
// tests isNull first.
std::string ValueText(const Value& v) {
  if (v.type() == Value::Type::kString) return v.asString();
  if (v.type() == Value::Type::kInt || v.type() == Value::Type::kBool) return std::to_string(v.asInt());
  if (v.isNull()) return {};
  return v.description();
}

namespace {

bool AbsentOrEmpty(const Value& v) { return v.isNull() || ValueText(v).empty(); }

// substr shortens its count to what is there, so a text shorter than the prefix simply compares
// unequal. An empty prefix matches everything.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A reply value read as an integer: numbers as they are, texts by their
// leading digits, anything else 0.
std::int64_t IntOf(const Value& v) {
  if (v.type() == Value::Type::kString) return platform::integerValue(v.asString());
  return v.asInt();
}

bool IsDict(const Value& v) { return v.type() == Value::Type::kDict; }

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not expanded again. The pattern must not be empty, or the loop would find a match at each
// step and not end.
void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

CornerMetrics LoginModel::cornerMetrics(bool tablet) { return tablet ? CornerMetrics{30, 24} : CornerMetrics{16, 23}; }

// A saved choice decides alone. Without one, flag "0" switches off and otherwise the default is
// used, but only 1 counts as on: a default of 2 gives false.
bool LoginModel::autoLoginCheckState(const Value& autologin, const std::string& autologinFlag,
                                     std::int64_t defaultAutoLogin) {
  std::string a;
  if (autologin.isNull()) {
    a = autologinFlag == "0" ? "0" : std::to_string(defaultAutoLogin);
  } else {
    a = ValueText(autologin);
  }
  return a == "1";
}

bool LoginModel::autoLoginMustHide(const std::string& autologinFlag, std::int64_t defaultAutoLoginFlag,
                                   bool intranetNames) {
  return autologinFlag == "0" || defaultAutoLoginFlag == 0 || intranetNames;
}

// Collects the launch addresses to apply and decides whether the address settings must be opened
// first.
AddressDecision LoginModel::addressDecision(const AddressInput& in) {
  AddressDecision out;
  bool launchPresent = false;
  if (in.needGetTheUnifiedAccount) {
    if (!in.launchingInternet.isNull()) out.applyInternet = in.launchingInternet;
    if (!in.launchingIntranet.isNull()) out.applyIntranet = in.launchingIntranet;
    // Set in unified mode even when the launch brought no address.
    out.saveSettings = true;
    // Only null counts as missing here, so an empty launch address still keeps the settings screen
    // away, while the stored and default addresses below must have text to do so.
    launchPresent = !in.launchingInternet.isNull() || !in.launchingIntranet.isNull();
  }
  out.gotoLoginSetting = AbsentOrEmpty(in.internetAddress) && AbsentOrEmpty(in.intranetAddress) &&
                         AbsentOrEmpty(in.defaultInternetAddress) && AbsentOrEmpty(in.defaultIntranetAddress) &&
                         !launchPresent;
  return out;
}

// None means no alert and stays none; an empty message is still an alert and gets the substitute
// text.
std::optional<std::string> LoginModel::alertText(const std::optional<std::string>& message,
                                                 const std::string& emptyText) {
  if (!message) return std::nullopt;
  if (message->empty()) return emptyText;
  return message;
}

// Positive when the keyboard covers the button. A button ending at 500 in a view 667 high with a
// keyboard of 258 gives 500 - 409 = 91; a negative result means there is room left.
double LoginModel::keyboardOverlap(double loginButtonBottom, double viewHeight, double keyboardHeight) {
  return loginButtonBottom - (viewHeight - keyboardHeight);
}

// Sets one tag and clears the other, as typePinClick does in reverse, so a click never leaves both
// types chosen. The placeholder is a message key.
void LoginModel::typeMessageClick() {
  typePinTag = 0;
  typeMessageTag = 1;
  passwordPlaceholder = "LOGIN_EMAIL_PASSWORD_IN";
}

void LoginModel::typePinClick() {
  typePinTag = 1;
  typeMessageTag = 0;
  passwordPlaceholder = "LOGIN_EMAIL_PASSWORD_OUT";
}

// Returns true only on the call that actually hides the controls; later calls return false but
// still show the type buttons. With no type chosen yet, the message type becomes the choice.
bool LoginModel::hideAutoLoginButton() {
  if (typePinTag == 0 && typeMessageTag == 0) typeMessageClick();
  typeButtonsShown = true;
  if (autoLoginControlsHidden) return false;
  autoLoginControlsHidden = true;
  autoLoginButtonHidden = true;
  return true;
}

void LoginModel::intarnetSSIDChanged(bool intranet) {
  // Runs first because it guarantees that one type is chosen, so one of the placeholder branches
  // below applies.
  hideAutoLoginButton();
  autoLabTag = intranet ? 0 : 1;
  if (typePinTag != 0) {
    passwordPlaceholder = "LOGIN_EMAIL_PASSWORD_OUT";
  } else if (typeMessageTag != 0) {
    passwordPlaceholder = "LOGIN_EMAIL_PASSWORD_IN";
  }
}

void LoginModel::autoLoginSelected() {
  // While the button is hidden a press is ignored and the last choice is kept.
  if (!autoLoginButtonHidden) autoLoginOn = !autoLoginOn;
}

// A name that already starts with the prefix is left alone, so repeated calls do not stack it:
// with prefix "corp_", both "bob" and "corp_bob" give "corp_bob".
std::optional<std::string> LoginModel::userNameByAddUserPrefix(const std::optional<std::string>& name) const {
  if (!name || !customUserPrefix || StartsWith(*name, *customUserPrefix)) return name;
  return *customUserPrefix + *name;
}

std::optional<std::string> LoginModel::userNameByDelUserPrefix(const std::optional<std::string>& name) const {
  if (name && customUserPrefix && StartsWith(*name, *customUserPrefix)) {
    // Removes the prefix once; a name that held it twice keeps the second.
    return name->substr(customUserPrefix->size());
  }
  return name;
}

std::string LoginModel::trimSpaceCharacterInText(const std::string& text) {
  // Compiled once, on first use. The pattern matches the run of white space at either end, so
  // spaces inside the text stay; if it fails to compile, the text comes back untouched.
  static const std::optional<platform::Regex> trim =
      platform::Regex::make("^\\s*|\\s*$", platform::Regex::kAllowCommentsAndWhitespace);
  return trim ? trim->replacingMatches(text, "") : text;
}

// The label tag matters only for the message type: 1 gives "messageUid" and 0 gives "staticUid",
// while the pin type is "dynamicUid" under both. Any other combination gives none, and checkInput
// then leaves userType out.
std::optional<std::string> LoginModel::userType() const {
  if (autoLabTag == 1) {
    if (typeMessageTag != 0) return "messageUid";
    if (typePinTag != 0) return "dynamicUid";
  } else if (autoLabTag == 0) {
    if (typeMessageTag != 0) return "staticUid";
    if (typePinTag != 0) return "dynamicUid";
  }
  return std::nullopt;
}

// Returns a message key for the first rule that fails, or the request dictionary. The order of the
// tests decides which message appears when several fail.
LoginCheck LoginModel::checkInput(const LoginInput& in) const {
  if (AbsentOrEmpty(in.internetAddress) && AbsentOrEmpty(in.intranetAddress)) return std::string("SETTING_FILL_EMAILADDR");
  // The empty-field check reads the texts as typed.
  if (in.noPassword == "0" && (in.account.empty() || in.password.empty())) {
    return std::string("LOGIN_FAILLOG_ERRORPROOF");
  }
  const std::string name = trimSpaceCharacterInText(in.account);
  const std::string password = trimSpaceCharacterInText(in.password);
  // Lengths are taken after trimming and before the prefix is added, in UTF-16 units, so a
  // character outside the basic plane counts as two. The longest accepted name has 63 units and
  // the longest password 64.
  if (platform::utf16Length(name) >= 64) return std::string("LOGIN_FAILLOG_ORVANTA_USERNAME_MAXLENGTH");
  if (platform::utf16Length(password) >= 65) return std::string("LOGIN_FAILLOG_ORVANTA_PASSWORD_MAXLENGTH");
  if (in.intranetNames && in.netStatusType == 0) return std::string("LOGIN_FAILLOG_ORVANTA_OFFLINE");
  // The prefix is added before the separator test, so the test covers the name exactly as it will
  // be sent.
  const std::string sentName = userNameByAddUserPrefix(name).value_or(std::string());
  // The bridge joins its pairs with this text unescaped: inside a value it
  // would add or override keys of the core's login request.
  if (platform::contains(sentName, kBridgePairSeparator) || platform::contains(password, kBridgePairSeparator)) {
    return std::string("LOGIN_FAILLOG_ERRORPROOF");
  }
  const char* remember = in.autoLoginOn ? "1" : "0";
  // Two of the keys carry their "=" in the name, and LoginManager::saveITSSOInfoByUserInfo looks
  // them up in that form. remember and autologin both follow the one switch.
  Value::Dict dict{
      {"userName=", Value(sentName)}, {"password=", Value(password)},    {"remember", Value(remember)},
      {"offline", Value("0")},        {"noPassword", Value(in.noPassword)}, {"autologin", Value(remember)},
  };
  if (in.intranetNames) {
    if (auto type = userType()) dict["userType"] = Value(*type);
    dict["tokenEnable"] = Value(std::to_string(in.tokenEnable));
  }
  return Value(std::move(dict));
}

// Only ret 1 is a success. A failure chooses no next page; it says whether to track the event and
// whether to empty the password field.
ReplyDecision LoginModel::replyDecision(std::int64_t ret, const Value& data, bool offline, bool intranetNames) const {
  ReplyDecision out;
  if (ret == 1) {
    out.success = true;
    const LoginNext next = nextAfterSuccess(offline);
    // With intranet names and the message type, label tag 1 leads to the further factor and tag 0
    // to the usual page. Any other tag leaves next at its default.
    if (intranetNames && typeMessageTag != 0) {
      if (autoLabTag == 1) {
        out.next = LoginNext::kFactor;
      } else if (autoLabTag == 0) {
        out.next = next;
      }
    } else {
      out.next = next;
    }
    return out;
  }
  out.trackFailure = !data.isNull();
  const Value& code = data["errorCode"];
  // Compared as text, so a number -5 and the text "-5" both clear the field.
  out.clearPassword = ValueText(code) == "-5";
  return out;
}

// Credentials from another application are taken only while the screen is shown and when both
// texts are filled in.
bool LoginModel::acceptsThirdApp(const Value& object) const {
  if (!isShow || object.type() != Value::Type::kDict) return false;
  return NonEmptyText(object["username"]) && NonEmptyText(object["password"]);
}

// Renames identifier to packageName for the upgrade request. The fallbacks replace only null
// values; an empty text in the reply is passed on empty.
Value LoginModel::upgradeInfo(const Value& data) {
  auto text = [&](const char* key, const char* fallback) {
    const Value& v = data[key];
    return v.isNull() ? std::string(fallback) : ValueText(v);
  };
  return Value::dict({{"packageURL", text("packageURL", "")},
                      {"appName", text("appName", "")},
                      {"packageName", text("identifier", "")},
                      {"appVersion", text("appVersion", ";")},
                      {"appSize", text("appSize", "")},
                      {"plist", text("plist", "")}});
}

// Returns the untouched default decision when no prompt is due: during an update started by
// another application, after an unsuccessful check, without a dictionary, or with netstate 999.
VersionDecision LoginModel::versionDecision(bool runByThirdAppUpdate, std::int64_t success, const Value& data) {
  VersionDecision d;
  if (runByThirdAppUpdate || success != 1 || !IsDict(data)) return d;
  if (ValueText(data["netstate"]) == "999") return d;
  // Without a version the title is the new-version text alone.
  d.title = L("COMMON_NEW_VERSION_UPDATE_SOON") + ValueText(data["appVersion"]);
  d.message = ValueText(data["description"]);
  if (ValueText(data["netstate"]) == "1") d.message += L("COMMON_NEW_VERSION_UPDATE_SOON_G");
  d.upgrade = upgradeInfo(data);
  // Only a value that reads "1" forces the upgrade; a missing or different one leaves it optional.
  d.next = ValueText(data["forseUpdate"]) == "1" ? VersionNext::kForcedPrompt : VersionNext::kOptionalPrompt;
  return d;
}

// Understands the page names produced by login_rules::firstPageOf. This FirstPage is an
// enumeration, not the struct of the same name in that namespace.
FirstPage LoginModel::firstPage(const std::optional<std::string>& pageName) {
  if (pageName == "safetyCheck") return FirstPage::kSafetyCheck;
  if (pageName == "workspace") return FirstPage::kWorkspace;
  return FirstPage::kNone;
}

// After a successful check state 13, the rejected registration, goes straight to the bind state,
// and all others pass through the factor step. A failed check always ends in an alert.
CheckBindDecision LoginModel::checkBindDecision(std::int64_t ret, const Value& data) {
  const std::int64_t state = IsDict(data) ? IntOf(data["state"]) : 0;
  if (ret == 1) return {state == 13 ? CheckBindNext::kBindState : CheckBindNext::kFactor, {}};
  // Must stay ahead of the state tests: without a dictionary state is 0, which would otherwise be
  // reported as a broken network.
  if (!IsDict(data)) return {CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND"};
  if (state == 1) return {CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND_USER_OFFLINE"};
  if (state == 0) return {CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND_NET_BROKEN"};
  return {CheckBindNext::kAlert, "MDM_FAIL_CHECKBIND"};
}

// No list gives 0 and a single entry gives its own number, so {"3"} gives 3. Several entries, or
// an empty list, give 1.
std::int64_t LoginModel::factorCode(const std::optional<std::vector<std::string>>& types) {
  if (!types) return 0;
  if (types->size() == 1) return platform::integerValue(types->front());
  return 1;
}

// Empty parts are kept: "a,,b" gives three parts, "a," gives two, and an empty text gives one
// empty part.
std::vector<std::string> LoginModel::splitAtComma(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  while (true) {
    const auto at = text.find(',', from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

std::string LoginModel::agreementContent(const Value& data) {
  const std::string content = IsDict(data) ? ValueText(data["content"]) : std::string();
  return content.empty() ? L("MDM_REGISTRATION_AGREEMENT") : content;
}

// Empty when the reply has no checkresult dictionary; otherwise the reason takes the place of "$1"
// in the localised sentence.
std::string LoginModel::rejectText(const Value& data) {
  if (!IsDict(data) || !IsDict(data["checkresult"])) return {};
  std::string text = L("MDM_FAILBIND_REJECT");
  ReplaceAll(text, "$1", ValueText(data["checkresult"]["rejectReason"]));
  return text;
}

std::int64_t LoginModel::bindState(const Value& data) { return IsDict(data) ? IntOf(data["state"]) : 0; }

// Compares with the localised text, not the key, so callers must pass the result of L. The
// not-bound message gets the continue button without the group choice; every other message gets
// the next button with it.
RegistrationPrompt LoginModel::registrationPrompt(const std::string& message) {
  const bool noBinding = message == L("MDM_NOBING");
  return {noBinding ? "COMMON_CONTINUE" : "COMMON_NEXT", !noBinding};
}

std::string LoginModel::othersBindMessage(const std::string& user) {
  return L("MDM_BIND_OTHERS_LOGOUT") + user + L("MDM_BIND_OTHERS_LOGOUT2");
}

// Works from the same state numbers as login_rules::bindStateActionOf, but fills in finished texts
// instead of keys. A reply that is no dictionary counts as state 0 and ends in the default alert.
BindStep LoginModel::bindStep(const Value& data, const BindConfiguration& config) {
  const bool present = IsDict(data);
  const std::int64_t state = bindState(data);
  const std::string user = present ? ValueText(data["bindeduser"]) : std::string();
  std::optional<std::string> content;
  // Three cases: no reply or an empty content gives the standard agreement, a missing content
  // leaves none, and anything else is used as sent.
  if (!present || (!data["content"].isNull() && ValueText(data["content"]).empty())) {
    content = L("MDM_REGISTRATION_AGREEMENT");
  } else if (!data["content"].isNull()) {
    content = ValueText(data["content"]);
  }
  BindStep step;
  auto alert = [&](std::string text) {
    step.action = BindAction::kAlert;
    step.alertText = std::move(text);
  };
  auto prompt = [&](std::string message) {
    step.action = BindAction::kRegistrationPrompt;
    step.content = content;
    step.flag = false;
    // Read before the message is moved into the step below, since the button and the group choice
    // depend on its text.
    const RegistrationPrompt shown = registrationPrompt(message);
    step.promptButtonKey = shown.buttonKey;
    step.showGroup = shown.showGroup;
    step.message = std::move(message);
  };
  switch (state) {
    case 1:
    case 10:
      step.action = BindAction::kPolicy;
      step.setIsBind = true;
      break;
    case 2:
      alert(L("MDM_FAILBIND_EXAMINATION"));
      break;
    case 3:
      alert(L("MDM_FAILBIND_MORETHANALLOW"));
      break;
    case 4:
      // A reply without logout reads as empty and so offers to log the other user out; only "0"
      // turns that into an alert.
      if (ValueText(data["logout"]) == "0") {
        alert(L("MDM_FAILBIND_OTHERUSERS") + user + L("MDM_FAILBIND_OTHERUSERS2"));
      } else {
        step.action = BindAction::kOthersBind;
        step.user = user;
      }
      break;
    case 5:
      alert(L("MDM_FAILBIND_BEENREGISTRATION") + user + L("MDM_FAILBIND_BEENREGISTRATION2"));
      break;
    case 6:
      step.keychainRegisterType = config.keychainCertAuth == 2;
      prompt(L("MDM_NOBING"));
      step.turnOnAutoRegister = ValueText(data["freeregister"]) == "true";
      break;
    case 7:
      alert(L("MDM_FAILBIND_ASSETE"));
      break;
    case 8:
      step.action = BindAction::kTreaty;
      step.content = content;
      // Tells this already registered device apart from the prompts, which set the flag to false.
      step.flag = true;
      break;
    case 9:
      alert(L("MDM_FAILURE_ASSET_NOT_REGISTER") + user + L("MDM_FAILURE_ASSET_NOT_REGISTER2"));
      break;
    case 12:
      step.action = BindAction::kLongTimeNoLog;
      break;
    case 13:
      step.saveRegisterInfo = true;
      prompt(rejectText(data));
      break;
    case 15:
      step.action = BindAction::kAutoRegister;
      break;
    // Keeps the default step, so this state does not raise the alert that unknown states get.
    case 100:
      break;
    default:
      alert(L("MDM_FAIL_CHECKBIND"));
      break;
  }
  return step;
}

// A failed registration raises an alert only for state 1; any other failure returns an empty step.
// The same state 1 after success means the manual login takes over.
RegistrationStep LoginModel::registrationStep(bool ok, const Value& data, bool setsIsBind) {
  const std::int64_t s = IsDict(data) ? IntOf(data["state"]) : 0;
  RegistrationStep step;
  if (!ok) {
    if (s == 1) step.alertKey = "MDM_FAIL_REGISTER_USER_OFFLINE";
    return step;
  }
  switch (s) {
    case 1:
      step.manualLoginOff = true;
      break;
    case 2:
    case 16:
      // The caller decides whether the binding is recorded here; the policy step follows in either
      // case.
      step.setIsBind = setsIsBind;
      step.policy = true;
      break;
    case 11:
      step.alertKey = "MDM_BEING_SYN_DATA";
      break;
    case 14:
      step.alertKey = "MDM_FAILBIND_NOFUNCTION";
      break;
    default:
      break;
  }
  return step;
}

// Visible terms always come first. With them hidden, a registered device accepts and goes on to
// the policy, and a new one registers, loading the groups beforehand if a real organisation was
// chosen.
AgreementStep LoginModel::agreementStep(bool hideRegisterProtocol, bool registered, const Value& orgGroup) {
  if (!hideRegisterProtocol) return {AgreementNext::kScreen, Value()};
  if (registered) return {AgreementNext::kAcceptAndPolicy, Value()};
  const Value& value = orgGroup["value"];
  const bool named = IsDict(orgGroup) && orgGroup.count() > 0 && !orgGroup["text"].isNull() &&
                     !ValueText(orgGroup["text"]).empty();
  // The values "0" and "1" do not count as an organisation. Text "Sales" with value "42" loads the
  // groups for 42, while the same text with value "1" registers directly.
  const bool realOrganisation = !value.isNull() && ValueText(value) != "0" && ValueText(value) != "1";
  if (named && realOrganisation) return {AgreementNext::kLoadGroupsThenRegister, value};
  return {AgreementNext::kRegister, Value()};
}

}  // namespace orv::app
