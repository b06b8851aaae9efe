// One conversation of the message centre: an application that has messages,
// its last message's summary and date, its unread count and its pin flag.
// A plain record shared by reference: the list, a row and the message page
// hold the same object and see every change.
//
// Owner: main (the message centre's screens and manager).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"

namespace orv::platform::ui {
class Image;
}

namespace orv::app {

class MsgLast {
 public:
  // The message key whose text the system conversation shows as its name.
  static constexpr const char* kSystemMessageKey = "MSG_SYSTEM_MESSAGE";
  // The stored name that reads as that text (letter case counts).
  static constexpr const char* kSystemStoredName = "System";

  // Id of the app's row in the message store.
  std::int64_t appID = 0;
  // Bundle identifier in the message store ("appBundleId").
  std::optional<std::string> corvixID;
  std::optional<std::string> content;
  std::optional<platform::Value::Date> chatTime;
  std::optional<std::string> appUrl;
  std::shared_ptr<platform::ui::Image> headImage;
  std::optional<std::string> appIcon;
  // A type and a target joined by ";".
  std::optional<std::string> appAction;
  std::optional<std::string> appType;
  std::int32_t msgNum = 0;
  std::int32_t isRead = 0;
  std::uint32_t isTop = 0;

  // The name as read: a stored "System" reads as the localized system
  // message text, any other name as stored.
  std::optional<std::string> appName() const;
  void setAppName(std::optional<std::string> name) { appName_ = std::move(name); }

  // The icon: the system picture for the system conversation, else the
  // picture in `iconFile`; the default picture when that leaves none.
  static constexpr const char* kSystemIconName = "msg_system.png";
  static constexpr const char* kDefaultIconName = "appIcon.png";
  void loadHeadImage(const std::string& iconFile);

  // Whether the read name is the localized system message text.
  bool isSystemConversation() const;

  // The log form: every field but appID, two blanks between items, the read
  // name; absent values print as "(null)".
  std::string description() const;

  // One item of the store's last-message list: pin normalised to 0 or 1,
  // the date as seconds since 1970 UTC, missing texts empty and missing
  // numbers 0.
  static std::shared_ptr<MsgLast> fromAppLastMsgItem(const platform::Value& item);
  // Only the application's own fields of such an item (id, name, bundle
  // identifier, type, action, URL, icon path): unread count, pin, date and
  // summary are left for the reader to take as it needs.
  static std::shared_ptr<MsgLast> fromAppItem(const platform::Value& item);

 private:
  std::optional<std::string> appName_;
};

// The localized system message text of the main bundle.
std::string systemMessageName();

// Reads a core's value as a number: integers, doubles (truncated), booleans
// and decimal texts (leading digits); anything else 0.
std::int64_t integerOf(const platform::Value& value);
// Reads a core's value as a flag: numbers non-zero, texts as their leading
// decimal or "Y"/"y"/"T"/"t"; anything else false.
bool boolOf(const platform::Value& value);

}  // namespace orv::app
