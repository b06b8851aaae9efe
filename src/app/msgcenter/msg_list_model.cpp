#include "app/msgcenter/msg_list_model.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_names.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "platform/application.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "platform/text.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

namespace {

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* cTextOf(const std::optional<std::string>& t) { return t ? t->c_str() : "(null)"; }

void postObject(const char* name, platform::Value object) {
  platform::NotificationCenter::defaultCenter().post(name, nullptr,
                                                     platform::Value::dict({{kMsgObjectKey, std::move(object)}}));
}

platform::Value badgeRecord(const MsgLast& m) {
  return platform::Value::dict({{"appName", m.appName().value_or("")},
                                {"num", std::to_string(m.msgNum)},
                                {"appBundleID", m.corvixID.value_or("")},
                                {"appID", static_cast<long long>(m.appID)}});
}

}  // namespace

bool MsgListModel::compare(const MsgLast& a, const MsgLast& b) {
  if (a.isTop != b.isTop) return a.isTop > b.isTop;
  if (!a.chatTime || !b.chatTime) return false;
  return *a.chatTime > *b.chatTime;
}

bool MsgListModel::getAppLastMsgList() {
  ORV_NATIVE_LOG(4, "msgRootView_getAppLastMsgList");
  char* out = nullptr;
  Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
  const std::optional<std::string> reply = out != nullptr ? std::optional<std::string>(out) : std::nullopt;
  std::free(out);
  return rebuild(reply);
}

bool MsgListModel::rebuild(const std::optional<std::string>& reply) {
  if (!takeListText(reply)) return false;
  if (!msgArray.empty()) {
    getTheUnreadCountOfMsgList();
  } else {
    platform::Application::sharedApplication().setApplicationIconBadgeNumber(0);
    msgNumSum = 0;
    sendNumOfUnReadMessageToTabMenu();
  }
  return true;
}

bool MsgListModel::takeListText(const std::optional<std::string>& reply) {
  if (!reply || !platform::isValidUtf8(*reply)) {
    ORV_NATIVE_LOG(4, "dictionaryByHandleJsonString error jsonOfData is nil");
    return false;
  }
  const auto list = platform::readJson(*reply, {.allowFragments = true});
  if (!list) {
    ORV_NATIVE_LOG(1, "json error.");
    return false;
  }
  msgArray.clear();
  for (const auto& item : (*list)["items"].asArray()) {
    auto m = MsgLast::fromAppLastMsgItem(item);
    const bool open = currentVC && item["appBundleId"].type() == platform::Value::Type::kString &&
                      strLastSelectApp == item["appBundleId"].asString();
    if (open) {
      // Being read: the store's count goes to 0 with an upload that reads
      // nothing more.
      m->msgNum = 0;
      MessageManager::sharedManager().markRead(*m, 0, true);
    }
    ORV_NATIVE_LOG(4, "msgRootView_currentVC=%d,appId=%lld,unreadMsgCount=%lld,msgNum=%d,bundleID=%s",
                   currentVC ? 1 : 0, static_cast<long long>(integerOf(item["appId"])),
                   static_cast<long long>(integerOf(item["unreadMsgCount"])), m->msgNum, cTextOf(m->corvixID));
    m->loadHeadImage(item["appIconPath"].asString());
    msgArray.push_back(std::move(m));
  }
  ORV_NATIVE_LOG(1, "getAppLastMsgListWithMsgArray:%d", static_cast<int>(msgArray.size()));
  std::stable_sort(msgArray.begin(), msgArray.end(), [](const auto& a, const auto& b) { return compare(*a, *b); });
  return true;
}

void MsgListModel::getTheUnreadCountOfMsgList() {
  shell::AdptBridge::calltag(kUnreadCountListTag, {}, [weak = weak_from_this()](const platform::Value& reply) {
    if (auto self = weak.lock()) self->mergeUnreadCounts(reply);
  });
}

void MsgListModel::mergeUnreadCounts(const platform::Value& reply) {
  if (!boolOf(reply["ret"])) {
    ORV_NATIVE_LOG(4, "getTheUnreadCountOfMsgListFailed");
    return;
  }
  ORV_NATIVE_LOG(4, "getTheUnreadCountOfMsgListSuccess");
  const platform::Value items = reply["outputdata"]["items"];
  ORV_NATIVE_LOG(4, "getTheUnreadCountOfMsgListWithData:%d,msgArray:%d", static_cast<int>(items.count()),
                 static_cast<int>(msgArray.size()));
  const bool hadItems = items.count() > 0;
  for (const auto& item : items.asArray()) {
    const std::string name = lowerCased(item["appName"].asString());
    const auto count = static_cast<std::int32_t>(integerOf(item["unreadCount"]));
    const bool system = name == MessageManager::kGatewaySystemName;
    const std::string target = system ? std::string(MAVLEN_MSG_SYSTEM_BUNDLE) : name;
    // The conversation open in front keeps the count the rebuild gave it.
    const std::string open = system ? strLastSelectApp : lowerCased(strLastSelectApp);
    for (const auto& m : msgArray) {
      ORV_NATIVE_LOG(1, "bundleID:%s,corvixID:%s,unreadCount:%d,msgNum:%d", name.c_str(), cTextOf(m->corvixID), count,
                     m->msgNum);
      if (currentVC && open == target) break;
      if (lowerCased(m->corvixID.value_or("")) != target) continue;
      m->isRead = m->msgNum <= 0 ? 1 : 0;
      MessageManager::sharedManager().markRead(*m, count, false);
      break;
    }
  }
  const auto records = badgeRecords();
  if (!records.empty()) {
    platform::Value array(records);
    ORV_NATIVE_LOG(1, "getUnreadMsgListMsgRootView_sendDatas:%s", array.description().c_str());
    postObject(kAppCenterShouldUpdateAppOrWebBadgeNum, std::move(array));
  }
  redraw();
  getNumOfUnReadMessage();
  sendNumOfUnReadMessageToTabMenu();
  if (hadItems) setApplicationIconBadgeNumber(msgNumSum);
}

platform::Value::Array MsgListModel::badgeRecords() const {
  platform::Value::Array records;
  for (const auto& m : msgArray) records.push_back(badgeRecord(*m));
  return records;
}

void MsgListModel::getNumOfUnReadMessage() {
  msgNumSum = 0;
  for (const auto& m : msgArray) msgNumSum += m->msgNum;
  ORV_NATIVE_LOG(4, "msgRootView_msgNumSum=%d", msgNumSum);
}

void MsgListModel::sendNumOfUnReadMessageToTabMenu() const {
  postObject(kMMReceiveTabMenuNumNotificaton, platform::Value(platform::Value::Array{platform::Value::dict(
                                                  {{"path", kPathNotification}, {"num", std::to_string(msgNumSum)}})}));
}

void MsgListModel::setApplicationIconBadgeNumber(std::int32_t number) {
  ORV_NATIVE_LOG(4, "msgRootview_setApplicationIconBadgeNumber:%d", number);
  platform::Application::sharedApplication().setApplicationIconBadgeNumber(number);
}

void MsgListModel::conversationRead(const MsgLast& conversation, std::int32_t oldCount) {
  if (oldCount == 0) return;
  badgeUpdate(conversation);
}

void MsgListModel::badgeUpdate(const MsgLast& conversation) {
  platform::Value array(platform::Value::Array{badgeRecord(conversation)});
  ORV_NATIVE_LOG(1, "msgRootView_sendDatas:%s", array.description().c_str());
  postObject(kAppCenterShouldUpdateAppOrWebBadgeNum, std::move(array));
  getNumOfUnReadMessage();
  sendNumOfUnReadMessageToTabMenu();
  setApplicationIconBadgeNumber(msgNumSum);
}

std::vector<std::string> MsgListModel::moreMenuEntries(std::int64_t isRead, std::int64_t isTop) {
  struct Row {
    std::int64_t isRead, isTop;
    const char* read;
    const char* pin;
  };
  static constexpr Row kRows[] = {{0, 0, "Mark as Read", "Sticky to Top"},
                                  {1, 0, "Mark as Unread", "Sticky to Top"},
                                  {1, 1, "Mark as Unread", "Remove Sticky"},
                                  {0, 1, "Mark as Read", "Remove Sticky"}};
  for (const Row& r : kRows) {
    if (r.isRead == isRead && r.isTop == isTop) return {"Cancel", r.read, r.pin};
  }
  return {};
}

MsgListModel::MenuAnchor MsgListModel::menuAnchor(double rowTop, double rowHeight, double tableWidth,
                                                  double screenHeight) {
  MenuAnchor a{tableWidth / 2, rowTop + rowHeight, false};
  if (a.y - screenHeight / 2 > 0.001) {
    a.arrowDown = true;
    a.y -= rowHeight;
  }
  return a;
}

std::shared_ptr<MsgLast> MsgListModel::find(const std::string& bundle) const {
  for (const auto& m : msgArray) {
    if (m->corvixID == bundle) return m;
  }
  return nullptr;
}

MsgListModel::ListUpdate MsgListModel::msgListUpdate(const platform::Value& object) {
  const std::string bundle = object["corvixID"].asString();
  const auto it = std::find_if(msgArray.begin(), msgArray.end(), [&](const auto& m) { return m->corvixID == bundle; });
  if (it == msgArray.end()) return ListUpdate::kNone;
  if (object.contains("content")) {
    ORV_NATIVE_LOG(4, "msgListUpdate_deleteMsg_last");
    (*it)->content = object["content"].asString();
    const platform::Value& when = object["chatTime"];
    if (when.type() == platform::Value::Type::kDate) {
      (*it)->chatTime = when.asDate();
    } else if (when.type() != platform::Value::Type::kNull) {
      (*it)->chatTime = platform::Value::Date(std::chrono::seconds(integerOf(when)));
    } else {
      (*it)->chatTime.reset();
    }
    return ListUpdate::kLastChanged;
  }
  ORV_NATIVE_LOG(4, "msgListUpdate_deleteMsg_all");
  msgArray.erase(it);
  return ListUpdate::kRemoved;
}

}  // namespace orv::app
