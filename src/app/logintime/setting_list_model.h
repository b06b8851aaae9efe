// The gateway settings screen's state and decisions: the texts of the two
// address rows (the stored values first, then every edit, kept whether or
// not the row is on screen), the address and port checks, the change test
// and the steps of a save up to the dictionary sent to the core.
//
// Owner: main.
#pragma once

#include <cstddef>
#include <string>

#include "app/login/login_setting.h"
#include "platform/value.h"

namespace orv::app {

inline constexpr const char* kResetBadgeNotification = "resetTheBadgeNumberInAppCenterVC";
// Longest text of a settings row, in UTF-16 units.
inline constexpr std::size_t kSettingTextLimit = 40;

// What a save comes to: an alert, leaving the screen with nothing sent, or
// the settings to send.
struct SettingSave {
  enum class Kind { kAlert, kLeave, kSend };
  Kind kind = Kind::kLeave;
  std::string alert;          // kAlert: the message key
  platform::Value settings;   // kSend: every key to send
};

class SettingListModel {
 public:
  // Rows of the list.
  static constexpr long kInternetRow = 1;
  static constexpr long kIntranetRow = 2;
  static constexpr long kDiagnoseRow = 4;
  static constexpr long kRowCount = 5;

  // The stored addresses (the empty text for none).
  explicit SettingListModel(LoginSetting& setting);

  // The text of row 1 or 2 (the empty text for any other row).
  const std::string& rowText(long row) const;
  void setRowText(long row, std::string text);
  void clear();

  // Four dot-separated parts, each 0..255 or "*", over the whole text.
  static bool checkIP(const std::string& text);
  // A numeric address checkIP accepts, or a host name: any text holding
  // something besides digits and dots (the empty text too). A text holding
  // the bridge's pair separator fails.
  static bool checkIPOrDomain(const std::string& text);
  // 1 to 5 ASCII digits of value 1 to 65535, as the core files it.
  static bool checkPort(const std::string& text);
  // Which part of an entry (address, then ":port") fails, if any.
  enum class EntryFault { kNone, kAddress, kPort };
  static EntryFault checkEntry(const std::string& entry);

  // Either row differs from its stored value (then the badge reset is
  // posted), or diagnosis choices are pending.
  bool isConfigChanged() const;
  // Save steps up to the dictionary to send; merges and clears the pending
  // diagnosis choices when it gets that far.
  SettingSave save();

  // The text cut to the row limit, never inside a surrogate pair (one unit
  // earlier then); a text within the limit is kept.
  static std::u16string cutToLimit(const std::u16string& text);
  // The limit waits while a Simplified Chinese composition is marked.
  static bool limitApplies(const std::string& primaryLanguage, bool hasMarkedText);

 private:
  std::string stored(const char* key) const;

  LoginSetting& setting_;
  std::string internet_;
  std::string intranet_;
};

}  // namespace orv::app
