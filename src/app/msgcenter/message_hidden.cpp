// Hidden-notification mode: with the message centre's side-menu entry
// hidden, the manager keeps the unread counts itself from the message
// store's conversation list and the gateway's counts, and drives the
// workspace home's badges and the application icon badge.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_names.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "platform/application.h"
#include "platform/json.h"
#include "platform/text.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string describe(const std::vector<std::shared_ptr<MsgLast>>& list) {
  std::string text = "(";
  for (const auto& m : list) text += "\n    " + m->description() + ",";
  if (!list.empty()) text.pop_back();
  return text + (list.empty() ? ")" : "\n)");
}

}  // namespace

void MessageManager::addNotificationForHiddenNotification() {
  auto& centre = platform::NotificationCenter::defaultCenter();
  registrations_.push_back(centre.addObserver(
      kMoveUnReadMessageNumFromFile, nullptr, [this](const platform::Notification&) { moveUnReadMessageNumFromFile(); },
      this));
  registrations_.push_back(centre.addObserver(
      kGateWayMsgNotification, nullptr, [this](const platform::Notification& n) { messageManagerReceiveGateWayMsg(n); },
      this));
  registrations_.push_back(centre.addObserver(
      kMsgReloadMsgCenterNotification, nullptr,
      [this](const platform::Notification&) { reloadMsgCenterForHiddenNotification(); }, this));
  registrations_.push_back(centre.addObserver(
      kMsgRootViewWillAppear, nullptr, [this](const platform::Notification&) { deleteSystemNotificationForHidden(); },
      this));
}

void MessageManager::reloadMsgCenterForHiddenNotification() {
  ORV_NATIVE_LOG(4, "hiddenNotification_getAppLastMsgList");
  char* out = nullptr;
  Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
  const std::optional<std::string> text = out != nullptr ? std::optional<std::string>(out) : std::nullopt;
  std::free(out);
  if (!text || !platform::isValidUtf8(*text)) {
    ORV_NATIVE_LOG(4, "dictionaryByHandleJsonString error jsonOfData is nil");
    ORV_NATIVE_LOG(1, "dictionaryByHandleJsonString error");
    return;
  }
  const auto list = platform::readJson(*text, {.allowFragments = true});
  if (!list) {
    ORV_NATIVE_LOG(1, "json error.");
    return;
  }
  if (!msgArray_) msgArray_ = std::make_unique<std::vector<std::shared_ptr<MsgLast>>>();
  msgArray_->clear();
  for (const auto& item : (*list)["items"].asArray()) {
    // Hidden mode keeps no order, date or summary: the application's fields
    // and its count only.
    auto m = MsgLast::fromAppItem(item);
    m->msgNum = static_cast<std::int32_t>(integerOf(item["unreadMsgCount"]));
    ORV_NATIVE_LOG(1, "messageManager:appBundleID:%s,unreadMsgCount:%d", m->corvixID->c_str(), m->msgNum);
    msgArray_->push_back(std::move(m));
  }
  ORV_NATIVE_LOG(1, "messageManagerWithMsgArray:%d", static_cast<int>(msgArray_->size()));
  if (!msgArray_->empty()) {
    getUnreadMsgListForHiddenNotification();
  } else {
    platform::Application::sharedApplication().setApplicationIconBadgeNumber(0);
  }
}

void MessageManager::getUnreadMsgListForHiddenNotification() {
  shell::AdptBridge::calltag("mdm/mdm_getUnreadCountList", {}, [weak = weak_from_this()](const platform::Value& reply) {
    auto self = weak.lock();
    if (!self || !self->msgArray_) return;
    if (!boolOf(reply["ret"])) {
      ORV_NATIVE_LOG(1, "getUnreadMsgListFailed");
      return;
    }
    ORV_NATIVE_LOG(4, "getUnreadMsgListSuccess");
    const platform::Value items = reply["outputdata"]["items"];
    auto& list = *self->msgArray_;
    ORV_NATIVE_LOG(4, "getUnreadMsgListWithData:%d,msgArray:%d", static_cast<int>(items.count()),
                   static_cast<int>(list.size()));
    ORV_NATIVE_LOG(1, "getUnreadMsgListForHiddenNotification:%s,%s", items.description().c_str(),
                   describe(list).c_str());
    const bool hadItems = items.count() > 0;
    for (const auto& element : items.asArray()) {
      const std::string name = lowered(element["appName"].asString());
      const auto count = static_cast<std::int32_t>(integerOf(element["unreadCount"]));
      ORV_NATIVE_LOG(1, "getUnreadMsgList:%s,%d", name.c_str(), count);
      // The system conversation is marked read whatever the gateway counts.
      for (const auto& m : list) {
        if (name == kGatewaySystemName) {
          if (!m->isSystemConversation()) continue;
          self->markRead(*m, 0, true);
          break;
        }
        if (lowered(m->corvixID.value_or("")) != name) continue;
        self->markRead(*m, count, false);
        break;
      }
    }
    if (!list.empty()) {
      platform::Value::Array badges;
      for (const auto& m : list) {
        badges.push_back(platform::Value::dict({{"appName", m->appName().value_or("")},
                                                {"num", std::to_string(m->msgNum)},
                                                {"appBundleID", m->corvixID.value_or("")},
                                                {"appID", static_cast<long long>(m->appID)}}));
      }
      platform::Value array(std::move(badges));
      ORV_NATIVE_LOG(4, "getUnreadMsgList:%s", array.description().c_str());
      platform::NotificationCenter::defaultCenter().post(kAppCenterShouldUpdateAppOrWebBadgeNum, nullptr,
                                                         platform::Value::dict({{kMsgObjectKey, array}}));
    }
    if (hadItems) self->setAppIconBadgeNumForHiddenNotification();
  });
}

void MessageManager::setAppIconBadgeNumForHiddenNotification() {
  msgNumSum_ = 0;
  if (msgArray_) {
    for (const auto& m : *msgArray_) msgNumSum_ += m->msgNum;
  }
  ORV_NATIVE_LOG(4, "setAppIconBadgeNumForHiddenNotificationSum=%d", msgNumSum_);
  platform::Application::sharedApplication().setApplicationIconBadgeNumber(msgNumSum_);
}

void MessageManager::messageManagerReceiveGateWayMsg(const platform::Notification& notification) {
  ORV_NATIVE_LOG(4, "messageManager_receiveGateWayMsg");
  const platform::Value& count = notification.userInfo["count"];
  if (count.type() == platform::Value::Type::kString && count.asString() == "1" && isLogin()) {
    Mavlen_API_RequestMsg_Thread();
  }
}

void MessageManager::deleteSystemNotificationForHidden() {
  if (isLogin()) Mavlen_API_RequestMsg_Thread();
}

void MessageManager::moveUnReadMessageNumFromFile() { reloadMsgCenterForHiddenNotification(); }

}  // namespace orv::app
