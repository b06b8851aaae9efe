/*
 * Decides what the second-factor screen shows and sends, without touching a view. `dataInit` takes
 * the first kind from the opener's values, and later segment and phone choices move the current
 * kind and index, which the row, hint and parameter methods read. Requests leave as parameter
 * lists, and each reply is turned into an action that the view controller carries out. Kinds 1 and
 * 2 have their own titles and rows, and any other number is handled as the static code. The
 * failure count sits apart in `FactorErrorCounter`, tied to the runtime, so a new model does not
 * reset it.
 */
#include "app/login/multiple_factor_model.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/login/login_priv.h"
#include "app/shell/channel.h"
#include "platform/regex.h"
#include "platform/runtime.h"

namespace orv::app {
namespace {

using platform::Value;

// A reply value as text, however the bridge typed it; null reads empty.
std::string Text(const Value& v) {
  if (v.type() == Value::Type::kString) return v.asString();
  if (v.isNull()) return {};
  return v.description();
}

// The leading decimal integer of a text (0 when there is none), as the
// replies' numbers are read.
long long IntValue(const Value& v) {
  if (v.isNumber()) return v.asInt();
  const std::string t = Text(v);
  // Parsing stops at the first character that is not a digit, so "410 x" gives 410, and a null
  // value, read as empty text, gives 0.
  return std::strtoll(t.c_str(), nullptr, 10);
}

// Characters, not bytes: the codes and the phone digits may be typed in any
// script.
std::size_t CharacterCount(const std::string& text) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. A two-byte letter such
  // as C3 A9 counts once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

MultipleFactorModel::MultipleFactorModel() {
  random_ = [] {
    // Each thread seeds its own engine on first use, so calls need no lock. `setRandomSource`
    // replaces the whole function, which makes the drawn numbers predictable when needed.
    static thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint32_t>(engine());
  };
}

void MultipleFactorModel::dataInit() {
  currPhoneIndex_ = 0;
  // An empty list leaves the current kind as it was, which is 0 on a new model.
  if (!factorTypes.empty()) currFactorType_ = kindOf(factorTypes.front());
}

void MultipleFactorModel::selectSegment(long index) {
  // Negative values must be turned away before the cast below, where -1 would become a huge index.
  if (index < 0 || index >= static_cast<long>(factorTypes.size())) return;
  currFactorType_ = kindOf(factorTypes[static_cast<std::size_t>(index)]);
}

// Text without a leading number gives 0, which the tables below treat as the static code.
long MultipleFactorModel::kindOf(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

std::string MultipleFactorModel::segmentTitleKey(long kind) {
  if (kind == 1) return "sms_verification";
  if (kind == 2) return "email_verification";
  // `staticCodeSegmentIndex` searches for this exact key, so the two strings have to change
  // together.
  return "static_code_verification";
}

bool MultipleFactorModel::hasGetCodeButton(long kind) { return kind == 1 || kind == 2; }

long MultipleFactorModel::numberOfRows(long kind) const {
  if (kind == 1) return hasMessageNumberRow() ? 3 : 2;
  if (kind == 2) return 2;
  return 1;
}

std::string MultipleFactorModel::headerHintKey(long kind) const {
  if (kind == 1) return isPhoneNumberTextField ? "sms_factor_senttarget_hint_tuvo" : "sms_factor_senttarget_hint";
  if (kind == 2) return "email_factor_senttarget_hint";
  return "static_factor_senttarget_hint";
}

bool MultipleFactorModel::showsWarningLine() const {
  return !isPhoneNumberTextField && settings.hideMsgAuthHint == 0;
}

std::vector<std::string> MultipleFactorModel::segmentTitleKeys() const {
  std::vector<std::string> out;
  // One title per entry and in the same order, so a position in the result is also a valid index
  // for `selectSegment`.
  for (const auto& t : factorTypes) out.push_back(segmentTitleKey(kindOf(t)));
  return out;
}

long MultipleFactorModel::staticCodeSegmentIndex() const {
  const auto keys = segmentTitleKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "static_code_verification") return static_cast<long>(i);
  }
  return -1;
}

double MultipleFactorModel::staticCodeMinimumWidth() const {
  return settings.firstLanguage == "zh-Hans" || settings.firstLanguage == "zh-Hans-CN" ? 110 : 140;
}

std::optional<double> MultipleFactorModel::staticCodeSegmentWidth(double laidOutWidth) const {
  // This covers both -1, no static-code segment, and 0, where the segment comes first and keeps
  // its laid-out width.
  if (staticCodeSegmentIndex() <= 0) return std::nullopt;
  const double minimum = staticCodeMinimumWidth();
  // A laid-out width of 120 is kept for "zh-Hans", whose minimum is 110, but becomes 140 for other
  // languages.
  if (laidOutWidth >= minimum) return std::nullopt;
  return minimum;
}

bool MultipleFactorModel::rowHasSeparator(long row) const { return !(row == 2 && hasMessageNumberRow()); }

std::string MultipleFactorModel::securityPhoneNumberByOriginNum(const std::string& number) {
  // The lookahead needs exactly four digits between the match and the end of the text, so
  // "13812345678" becomes "138****5678". Numbers ending in fewer than eight digits have no match
  // and come back unchanged. The pattern is built once and reused.
  static const auto pattern = platform::Regex::make(R"(\d{4}(?=\d{4}$))");
  if (!pattern) return number;
  return pattern->replacingMatches(number, "****");
}

bool MultipleFactorModel::phoneNumIsError() const {
  if (isPhoneNumberTextField) {
    ORV_NATIVE_LOG(1, "phoneNumIsError isPhoneNumberTextField");
    return false;
  }
  std::string numbers = "(null)";
  if (phoneNumbers) {
    numbers = "(";
    // A size above 1 means something already follows the opening bracket, so the comma goes
    // between entries and not before the first.
    for (const auto& n : *phoneNumbers) numbers += (numbers.size() > 1 ? ", " : "") + n;
    numbers += ")";
  }
  ORV_NATIVE_LOG(1, "phoneNumIsError _currFactorType:%d _phoneNumbers:%s", static_cast<int>(currFactorType_),
                 numbers.c_str());
  return currFactorType_ == 1 && (!phoneNumbers || phoneNumbers->empty());
}

std::optional<std::string> MultipleFactorModel::currentMaskedPhone() const {
  // `setCurrPhoneIndex` stores whatever it is given, so the range is checked at each use.
  if (!phoneNumbers || currPhoneIndex_ < 0 || currPhoneIndex_ >= static_cast<long>(phoneNumbers->size())) {
    return std::nullopt;
  }
  return securityPhoneNumberByOriginNum((*phoneNumbers)[static_cast<std::size_t>(currPhoneIndex_)]);
}

std::vector<std::string> MultipleFactorModel::maskedPhoneNumbers() const {
  std::vector<std::string> out;
  if (phoneNumbers) {
    for (const auto& n : *phoneNumbers) out.push_back(securityPhoneNumberByOriginNum(n));
  }
  return out;
}

bool MultipleFactorModel::offersPhoneChoice(long row) const {
  return row == 0 && currFactorType_ == 1 && !isPhoneNumberTextField && phoneNumbers && phoneNumbers->size() > 1;
}

std::optional<shell::Params> MultipleFactorModel::factorRequestParams(const std::optional<std::string>& phoneEntry,
                                                                      std::string* refusal) {
  shell::Params params{{"factorType", std::to_string(currFactorType_)}};
  ORV_NATIVE_LOG(5, "getFactorBtnClicked _currFactorType:%d", static_cast<int>(currFactorType_));
  // Only kind 1 carries a phone number; the other kinds send just the type.
  if (currFactorType_ != 1) return params;
  if (isPhoneNumberTextField) {
    // The entry must be exactly four characters, counted as characters so that digits from other
    // scripts are not measured by their bytes.
    if (!phoneEntry || CharacterCount(*phoneEntry) != kPhoneEntryLength) {
      if (refusal) *refusal = "phonenumber_cannot_null";
      ORV_NATIVE_LOG(1, "Orvanta_Check_PhoneNumberValue text can't been null");
      return std::nullopt;
    }
    params.emplace_back("phoneNumber", *phoneEntry);
  } else if (phoneNumbers && currPhoneIndex_ >= 0 && currPhoneIndex_ < static_cast<long>(phoneNumbers->size())) {
    params.emplace_back("phoneNumber", (*phoneNumbers)[static_cast<std::size_t>(currPhoneIndex_)]);
  } else {
    ORV_NATIVE_LOG(1, "getFactorBtnClicked index byond count");
    params.emplace_back("phoneNumber", "");
  }
  if (hasMessageNumberRow()) {
    char digits[16];
    // The remainder lies between 0 and 999999 and is padded to six digits: 1000042 gives 42 and is
    // sent as "000042". The text is kept in `msgNumberStr_`, so the screen can show the same
    // number as the request carries.
    std::snprintf(digits, sizeof digits, "%.6d", static_cast<int>(random_() % 1000000u));
    msgNumberStr_ = digits;
    params.emplace_back("messageUUID", msgNumberStr_);
  }
  return params;
}

FactorRequestAction MultipleFactorModel::requestReplyAction(const Value& reply) {
  FactorRequestAction a;
  // Success returns with the message still kNone; the outputdata is read only for failures.
  if (IntValue(reply["ret"]) == 1) {
    a.startCountdown = true;
    return a;
  }
  const Value& out = reply["outputdata"];
  // The response code is tested before the state, so a timeout is reported as such whatever state
  // comes with it.
  if (IntValue(out["responseCode"]) == 410) {
    a.message = {FactorMessage::Kind::kAlert, "factor_request_falied_usertimeout", 0};
  } else if (IntValue(out["state"]) == 4) {
    a.message = {FactorMessage::Kind::kToast, "factor_request_falied_network", 3};
  } else {
    a.message = {FactorMessage::Kind::kToast, "factor_request_falied", 3};
  }
  return a;
}

bool MultipleFactorModel::factorValueIsRefused(const std::optional<std::string>& text) {
  return !text || text->empty() || CharacterCount(*text) > kFactorValueMaxLength;
}

shell::Params MultipleFactorModel::checkParams(const std::string& value) const {
  return {{"factorType", std::to_string(currFactorType_)}, {"factorValue", value}};
}

FactorCheckAction MultipleFactorModel::checkReplyAction(const Value& reply) const {
  using Kind = FactorCheckAction::Kind;
  FactorCheckAction a;
  if (IntValue(reply["ret"]) != 1) {
    a.kind = Kind::kFailureToast;
    a.message = {FactorMessage::Kind::kToast, "check_failure", 3};
    return a;
  }
  const Value& out = reply["outputdata"];
  if (IntValue(out["responseCode"]) == 410) {
    a.kind = Kind::kUserTimeout;
    a.message = {FactorMessage::Kind::kAlert, "factor_request_falied_usertimeout", 0};
    return a;
  }
  const Value& stateValue = out["state"];
  // The state is compared as text and not through `IntValue`, which would read a null state as 0
  // and so as success. Null gives empty text here, which matches none of the codes.
  const std::string state = Text(stateValue);
  // Shared by the failures that raise the count. The action only describes the outcome; the view
  // controller does the counting.
  const auto counted = [&a](const char* key, bool clear) {
    a.kind = Kind::kCountedFailure;
    a.counted = true;
    a.clearField = clear;
    a.message = {FactorMessage::Kind::kAlert, key, 0};
  };
  if (state == "0") {
    a.kind = Kind::kSuccess;
    a.message = {FactorMessage::Kind::kToast, "check_success", 1};
  } else if (state == "1") {
    counted("factor_code_expired", true);
  } else if (state == "2" || state == "3") {
    counted("check_failure", true);
  } else if (state == "4") {
    // A network error says nothing about the code itself, so the typed text stays for another try,
    // though the failure still counts.
    counted("check_failure_net_err", false);
  } else if (!stateValue.isNull() && settings.hasIntranetNames) {
    // A reply without any state holds no ticket: the screen stays.
    a.kind = Kind::kTicket;
    // Here the state is no status code but the ticket itself, passed on unchanged.
    a.ticket = state;
  }
  return a;
}

CountdownStep MultipleFactorModel::countdownStep(long elapsedSeconds) {
  const long remaining = kCountdownSeconds - elapsedSeconds;
  // At 0 seconds this gives 60 and goes on, at 58 it gives 2 and goes on, at 59 it gives 1 and
  // stops. The lower bound of 1 covers a late tick: at 63 the difference is -3 and the title still
  // shows 1.
  return {static_cast<int>(remaining < 1 ? 1 : remaining), elapsedSeconds < kCountdownSeconds - 1};
}

bool MultipleFactorModel::phoneFieldAcceptsChange(long location, long length, long replacementLength) {
  // Typing a fourth character gives 3 + 0 + 1 = 4 and is accepted, a fifth gives 4 + 0 + 1 = 5 and
  // is refused. Deleting the fourth gives 3 + 1 + 0 = 4 and passes.
  return location + length + replacementLength <= static_cast<long>(kPhoneEntryLength);
}

FactorErrorCounter& FactorErrorCounter::shared() {
  return *platform::Runtime::current().attached<FactorErrorCounter>([] { return std::make_shared<FactorErrorCounter>(); });
}

bool FactorErrorCounter::raise() {
  ++count_;
  // With a limit of 6 the first five failures return true and the sixth returns false. The count
  // is never reset, so later calls return false as well.
  if (count_ < kFactorErrorLimit) return true;
  ORV_NATIVE_LOG(1, "checkErrorNum:%d", count_);
  return false;
}

}  // namespace orv::app
