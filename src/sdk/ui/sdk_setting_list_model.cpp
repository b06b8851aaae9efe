// Owner: main thread.
#include "sdk/ui/sdk_setting_list_model.h"

#include "platform/regex.h"
#include "platform/text.h"

namespace orv::sdk {

namespace {

// Folds nil into the empty text so the comparisons and the emptiness test treat both alike.
std::string SettingTextOrEmpty(const std::optional<std::string>& t) { return t.value_or(""); }

}  // namespace

// Keeps the opened addresses untouched as the baseline for isConfigChanged; rows_ is the working
// copy that edits change.
SdkSettingListModel::SdkSettingListModel(std::optional<std::string> internetAddress,
                                         std::optional<std::string> intranetAddress)
    : internetAddress_(std::move(internetAddress)), intranetAddress_(std::move(intranetAddress)) {
  // A cell shows an address unless it is the empty text; its field then
  // reads nil.
  if (internetAddress_ && !internetAddress_->empty()) rows_[0] = internetAddress_;
  if (intranetAddress_ && !intranetAddress_->empty()) rows_[1] = intranetAddress_;
}

std::optional<std::string> SdkSettingListModel::getSettingValueforIndex(std::size_t row) const {
  if (row > 1) return std::nullopt;
  return rows_[row];
}

void SdkSettingListModel::setSettingValue(std::size_t row, std::optional<std::string> text) {
  if (row <= 1) rows_[row] = std::move(text);
}

// A screen opened with "" has a nil row, so without the folding it would count as changed before
// any edit.
bool SdkSettingListModel::isConfigChanged() const {
  return !(SettingTextOrEmpty(rows_[0]) == SettingTextOrEmpty(internetAddress_) &&
           SettingTextOrEmpty(rows_[1]) == SettingTextOrEmpty(intranetAddress_));
}

bool SdkSettingListModel::checkIP(const std::string& text) {
  static const auto re = platform::Regex::make(
      "^((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}\\.((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}\\."
      "((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}\\.((\\d{1,2}|1\\d\\d|2[0-4]\\d|25[0-5])|(\\*)){1}$");
  return re && re->matchesEntirely(text);
}

// Text of only digits and dots must be a full IP, so "10.0.0" is refused. Text with any other
// character, such as "gw.local", passes as a domain with no further check.
bool SdkSettingListModel::checkIPOrDomain(const std::string& text) {
  if (checkIP(text)) return true;
  static const auto digitsAndDots = platform::Regex::make("^[0-9.]+$");
  return !(digitsAndDots && digitsAndDots->matchesEntirely(text));
}

std::optional<bool> SdkSettingListModel::addressFault(const std::string& text) {
  const auto colon = text.find(':');
  const std::string host = text.substr(0, colon);
  if (!checkIPOrDomain(host)) return true;
  if (colon != std::string::npos) {
    const long long port = platform::integerValue(text.substr(colon + 1));
    if (!((port >= 1 && port <= 65534) || port == -1)) return false;
  }
  return std::nullopt;
}

SdkSettingListModel::Save SdkSettingListModel::saveTheSettings() const {
  Save out;
  const auto& inter = rows_[0];
  const auto& intra = rows_[1];
  // Comes before the unchanged test, so a screen opened without addresses and left untouched is
  // refused, not closed.
  if (SettingTextOrEmpty(inter).empty() && SettingTextOrEmpty(intra).empty()) {
    out.kind = Save::Kind::kRefused;
    out.messageKey = "SETTING_SYS_EMPTY_ERROR";
    return out;
  }
  // The default kind is kPopOnly. Unchanged addresses are not checked again, even if they would
  // fail.
  if (!isConfigChanged()) return out;
  const struct {
    const std::optional<std::string>& text;
    const char* addressKey;
    const char* portKey;
  } checks[] = {{inter, "SETTING_INTERNETADDR_ERROR", "SETTING_INTERNETADDR_PORT_ERROR"},
                {intra, "SETTING_INTRANETADDR_ERROR", "SETTING_INTRANETADDR_PORT_ERROR"}};
  // One filled address is enough, as an empty row is skipped. The internet row goes first and the
  // first fault ends the check, so one message is shown at a time.
  for (const auto& c : checks) {
    if (!c.text || c.text->empty()) continue;
    // Tests whether a fault exists, not its value: a port fault holds false and still enters the
    // branch.
    if (const auto fault = addressFault(*c.text)) {
      out.kind = Save::Kind::kRefused;
      out.messageKey = *fault ? c.addressKey : c.portKey;
      return out;
    }
  }
  out.kind = Save::Kind::kSaveAndPop;
  out.internet = inter;
  out.intranet = intra;
  return out;
}

std::string SdkSettingListModel::shortVersion(const std::string& bundleVersion) {
  const auto dot = bundleVersion.rfind('.');
  return dot == std::string::npos ? bundleVersion : bundleVersion.substr(0, dot);
}

std::string SdkSettingListModel::versionLine(const std::string& bundleVersion, const std::string& firstLanguage,
                                             const std::string& versionText) {
  const std::string version = shortVersion(bundleVersion);
  // Looks for "en" anywhere in the tag. "en-US" puts the label text first; "zh-Hans" or an empty
  // language puts the version first.
  if (firstLanguage.find("en") == std::string::npos) return version + " " + versionText;
  return versionText + " " + version;
}

std::size_t SdkSettingListModel::numberOfRows(std::size_t section, std::size_t customScreens) {
  if (section == 0) return 2;
  if (section == 1) return customScreens;
  return 0;
}

}  // namespace orv::sdk
