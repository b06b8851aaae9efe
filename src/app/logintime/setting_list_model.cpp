#include "app/logintime/setting_list_model.h"

#include <optional>

#include "app/shell/bridge.h"
#include "platform/notification_center.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace orv::app {
namespace {

using platform::Value;

const platform::Regex& IpExpression() {
  static const auto re = platform::Regex::make(
      "^((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}\\.((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}\\."
      "((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}\\.((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}$");
  return *re;
}

const platform::Regex& DigitsAndDots() {
  static const auto re = platform::Regex::make("^[0-9.]+$");
  return *re;
}

const std::string kEmpty;

}  // namespace

SettingListModel::SettingListModel(LoginSetting& setting)
    : setting_(setting), internet_(stored("internetAddress")), intranet_(stored("intranetAddress")) {}

std::string SettingListModel::stored(const char* key) const { return setting_.settingText(key, ""); }

const std::string& SettingListModel::rowText(long row) const {
  if (row == kInternetRow) return internet_;
  if (row == kIntranetRow) return intranet_;
  return kEmpty;
}

void SettingListModel::setRowText(long row, std::string text) {
  if (row == kInternetRow) internet_ = std::move(text);
  if (row == kIntranetRow) intranet_ = std::move(text);
}

void SettingListModel::clear() {
  internet_.clear();
  intranet_.clear();
}

bool SettingListModel::checkIP(const std::string& text) { return IpExpression().matchesEntirely(text); }

bool SettingListModel::checkIPOrDomain(const std::string& text) {
  // The bridge would read the separator as the start of another pair.
  if (platform::contains(text, shell::kPairSeparator)) return false;
  if (checkIP(text)) return true;
  return !DigitsAndDots().matchesEntirely(text);
}

bool SettingListModel::checkPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

SettingListModel::EntryFault SettingListModel::checkEntry(const std::string& entry) {
  const auto colon = entry.find(':');
  if (!checkIPOrDomain(entry.substr(0, colon))) return EntryFault::kAddress;
  if (colon != std::string::npos && !checkPort(entry.substr(colon + 1))) return EntryFault::kPort;
  return EntryFault::kNone;
}

bool SettingListModel::isConfigChanged() const {
  if (internet_ != stored("internetAddress") || intranet_ != stored("intranetAddress")) {
    platform::NotificationCenter::defaultCenter().post(kResetBadgeNotification, nullptr);
    return true;
  }
  return !setting_.diagnoseData().isNull();
}

SettingSave SettingListModel::save() {
  auto alert = [](const char* key) { return SettingSave{SettingSave::Kind::kAlert, key, {}}; };
  if (internet_.empty() && intranet_.empty()) return alert("SETTING_SYS_EMPTY_ERROR");
  if (!isConfigChanged()) return {};
  Value::Dict settings = setting_.getSetting();
  if (!internet_.empty()) {
    switch (checkEntry(internet_)) {
      case EntryFault::kAddress: return alert("SETTING_INTERNETADDR_ERROR");
      case EntryFault::kPort: return alert("SETTING_PORT_ERROR");
      case EntryFault::kNone: break;
    }
  }
  if (!intranet_.empty()) {
    switch (checkEntry(intranet_)) {
      // The intranet address shares the port's message.
      case EntryFault::kAddress: return alert("SETTING_PORT_ERROR");
      case EntryFault::kPort: return alert("SETTING_INTRANETADDR_PORT_ERROR");
      case EntryFault::kNone: break;
    }
  }
  settings["internetAddress"] = Value(internet_);
  settings["intranetAddress"] = Value(intranet_);
  if (setting_.diagnoseData().isNull()) {
    setting_.setDiagnoseData(Value::dict({{"logLevelEn", Value(setting_.settingText("logLevelEn", "0"))},
                                          {"autoRepairProfile", Value(setting_.settingText("autoRepairProfile", "0"))}}));
  }
  const Value& pending = setting_.diagnoseData();
  settings["logLevelEn"] = pending["logLevelEn"];
  settings["autoRepairProfile"] = pending["autoRepairProfile"];
  setting_.setDiagnoseData(Value());
  return {SettingSave::Kind::kSend, {}, Value(std::move(settings))};
}

std::u16string SettingListModel::cutToLimit(const std::u16string& text) {
  if (text.size() <= kSettingTextLimit) return text;
  std::size_t end = kSettingTextLimit;
  const char16_t last = text[end - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --end;  // a pair stays whole
  return text.substr(0, end);
}

bool SettingListModel::limitApplies(const std::string& primaryLanguage, bool hasMarkedText) {
  return !(primaryLanguage.rfind("zh-Hans", 0) == 0 && hasMarkedText);
}

}  // namespace orv::app
