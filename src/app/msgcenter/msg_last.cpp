/*
 * Turns items of the message store into MsgLast records and works out what is read from them. The
 * fuller factory builds on the plainer one, and both read numbers through integerOf, so a number
 * may arrive as a number, a flag or a text. The name is kept as stored and translated on each
 * read, and the icon choice and the log form both use the translated name. Neither factory loads a
 * picture, so loadHeadImage has to be called separately, after the name is set, because the name
 * decides which picture is taken.
 */
#include "app/msgcenter/msg_last.h"

#include <chrono>
#include <cstdio>

#include "platform/bundle.h"
#include "platform/text.h"
#include "platform/ui/image.h"

namespace orv::app {

namespace {

std::string printed(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

std::string systemMessageName() { return platform::Bundle::main().localizedString(MsgLast::kSystemMessageKey); }

std::int64_t integerOf(const platform::Value& value) {
  switch (value.type()) {
    case platform::Value::Type::kInt:
    case platform::Value::Type::kDouble:
      return value.asInt();
    case platform::Value::Type::kBool:
      return value.asBool() ? 1 : 0;
    case platform::Value::Type::kString:
      return platform::integerValue(value.asString());
    default:
      return 0;
  }
}

bool boolOf(const platform::Value& value) {
  switch (value.type()) {
    case platform::Value::Type::kBool:
    case platform::Value::Type::kInt:
    case platform::Value::Type::kDouble:
      return value.asBool();
    case platform::Value::Type::kString:
      return platform::boolValue(value.asString());
    default:
      return false;
  }
}

std::optional<std::string> MsgLast::appName() const {
  if (appName_ && *appName_ == kSystemStoredName) return systemMessageName();
  return appName_;
}

// Compares the name as read, so a record stored under the localized text itself counts as well as
// one stored as "System". A record without a name is never the system conversation.
bool MsgLast::isSystemConversation() const {
  const auto name = appName();
  return name && *name == systemMessageName();
}

void MsgLast::loadHeadImage(const std::string& iconFile) {
  // Dropped first, so a failed load ends in the default picture and not in the one from an earlier
  // call.
  headImage.reset();
  if (isSystemConversation()) {
    headImage = platform::ui::Image::named(kSystemIconName);
  } else if (!iconFile.empty()) {
    headImage = platform::ui::Image::fromFile(iconFile);
  }
  if (!headImage) headImage = platform::ui::Image::named(kDefaultIconName);
}

std::string MsgLast::description() const {
  const std::string date = chatTime ? platform::Value::date(*chatTime).description() : "(null)";
  std::string image = "(null)";
  if (headImage) {
    const auto size = headImage->size();
    char text[64];
    // A 60 by 60 picture prints as "<Image 60x60>".
    std::snprintf(text, sizeof text, "<Image %gx%g>", size.width, size.height);
    image = text;
  }
  return "appName:" + printed(appName()) + "  corvixID:" + printed(corvixID) + "  content:" + printed(content) +
         "  chatTime:" + date + "  appUrl:" + printed(appUrl) + "  headImage:" + image +
         "  appIcon:" + printed(appIcon) + "  appAction:" + printed(appAction) + "  appType:" + printed(appType) +
         "  msgNum:" + std::to_string(msgNum) + "  isRead:" + std::to_string(isRead) +
         "  isTop:" + std::to_string(isTop);
}

std::shared_ptr<MsgLast> MsgLast::fromAppItem(const platform::Value& item) {
  auto m = std::make_shared<MsgLast>();
  m->appID = integerOf(item["appId"]);
  m->setAppName(item["appName"].asString());
  m->corvixID = item["appBundleId"].asString();
  m->appType = item["appType"].asString();
  m->appAction = item["appAction"].asString();
  m->appUrl = item["appUrl"].asString();
  m->appIcon = item["appIconPath"].asString();
  return m;
}

std::shared_ptr<MsgLast> MsgLast::fromAppLastMsgItem(const platform::Value& item) {
  auto m = fromAppItem(item);
  // Only exactly 1 pins: a stored 2 gives 0.
  m->isTop = integerOf(item["isTop"]) == 1 ? 1u : 0u;
  m->msgNum = static_cast<std::int32_t>(integerOf(item["unreadMsgCount"]));
  m->chatTime = platform::Value::Date(std::chrono::seconds(integerOf(item["appMsgDate"])));
  m->content = item["summary"].asString();
  return m;
}

}  // namespace orv::app
