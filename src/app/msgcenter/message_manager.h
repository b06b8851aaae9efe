// The message centre's process-wide service: the side-menu badge numbers
// and their total for the root screen, hidden-notification mode (the unread
// counts kept from the message store and the gateway when the side menu
// offers no message centre), marking a conversation read in the message
// store with the read-count upload queue, and the split of a message action
// into a URL scheme and its options.
//
// Owner: main. The manager is a runtime attachment, made once by the first
// sharedManager() even under concurrent first calls and destroyed with the
// runtime (each test starts fresh). The login state it observes changes on
// SDK threads: the reaction is posted to main. Bridge replies come on main.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/msgcenter/msg_last.h"
#include "platform/notification_center.h"
#include "platform/observer_list.h"
#include "platform/value.h"

namespace orv::app::shell {
class LoginObservedState;
}

namespace orv::app {

// One pending read-count upload.
class MsgToUpload {
 public:
  // Upload name: the conversation's corvixID, or "Orvanta" for the system
  // conversation; sent as "appName".
  std::string appID;
  // The unread count after the marking, and the messages it read.
  std::int32_t unReadMsgNum = 0;
  std::int32_t readMsgNum = 0;
  bool isUploading = false;
  // Failed attempts so far and the time of the last one.
  std::int32_t uploadTimes = 0;
  std::optional<platform::Value::Date> lastUploadDate;

  // "appid:%@ unread:%d read:%d isuploading:%d uploadtimes:%d
  // lastuploaddate:%@".
  std::string description() const;
};

class MessageManager : public std::enable_shared_from_this<MessageManager> {
 public:
  // Failed attempts after which an entry is dropped.
  static constexpr int kMaxUploadTimes = 3;
  // The system conversation's upload name, and the gateway's name of the
  // system messages (compared lower-cased).
  static constexpr const char* kSystemUploadName = "Orvanta";
  static constexpr const char* kGatewaySystemName = "orvanta";
  // Wait before normal mode's reload request.
  static constexpr int kReloadDelaySeconds = 3;

  // The manager of the installed runtime; the first call makes it.
  static MessageManager& sharedManager();

  MessageManager();
  ~MessageManager();
  MessageManager(const MessageManager&) = delete;
  MessageManager& operator=(const MessageManager&) = delete;

  // Making the manager: the side-menu observers, the mode and its observers,
  // the counters, the queue read back, the login-state observation.
  void resignNotification();

  bool hiddenNotification() const { return hiddenNotification_; }
  std::int32_t messageNum() const { return messageNum_; }
  std::int32_t appShopNum() const { return appShopNum_; }
  std::int32_t terminalNum() const { return terminalNum_; }
  std::int32_t sumNum() const { return sumNum_; }
  std::int32_t msgNumSum() const { return msgNumSum_; }
  const platform::Value& tabMenus() const { return tabMenus_; }
  // Hidden-notification mode only (null otherwise).
  const std::vector<std::shared_ptr<MsgLast>>* msgArray() const { return msgArray_.get(); }
  const std::map<std::string, std::shared_ptr<MsgToUpload>>& uploadMsgQueues() const { return uploadMsgQueues_; }

  // Side-menu badges.
  void receiveTabMenuHidden(const platform::Notification& notification);
  bool isHidden(const std::string& path) const;
  void receiveTabMenuNum(const platform::Notification& notification);
  void postNotificationToRootVC();

  // Hidden-notification mode.
  void addNotificationForHiddenNotification();
  void reloadMsgCenterForHiddenNotification();
  void getUnreadMsgListForHiddenNotification();
  void setAppIconBadgeNumForHiddenNotification();
  void messageManagerReceiveGateWayMsg(const platform::Notification& notification);
  void deleteSystemNotificationForHidden();
  void moveUnReadMessageNumFromFile();

  // Login and network changes: the handler of either key path (on main).
  void addObserverForSelf();
  void observeValueForKeyPath(const std::string& keyPath);
  void reloadMessageUnreadCount();

  // Writes `readFlag` as the conversation's unread count into the message
  // store, queues the read-count upload when `needUpload`, then sets its
  // msgNum.
  void markRead(MsgLast& conversation, std::int32_t readFlag, bool needUpload);

  // The read-count queue.
  void addUploadTask(const std::string& name, std::int32_t unreadCount, std::int32_t readCount);
  void synUploadMsgQueues();
  void removeTask(const std::string& name);
  void checkAndUploadMsgNum();
  void beginUploadTask(const std::shared_ptr<MsgToUpload>& task);

  // A message action "type;scheme[|key;value|...]": the scheme, and the
  // options as "key=value&..."; the empty text when there is none.
  static std::string parseUrlScheme(const std::string& text);
  static std::string parseUrlOptions(const std::string& text);

 private:
  bool loggedInAndOnline() const;
  bool isLogin() const;

  bool hiddenNotification_ = false;
  std::int32_t messageNum_ = 0;
  std::int32_t appShopNum_ = 0;
  std::int32_t terminalNum_ = 0;
  std::int32_t sumNum_ = 0;
  std::int32_t msgNumSum_ = 0;
  platform::Value tabMenus_;
  std::unique_ptr<std::vector<std::shared_ptr<MsgLast>>> msgArray_;
  std::map<std::string, std::shared_ptr<MsgToUpload>> uploadMsgQueues_;
  // The counts each request under way carries, by upload name: a success
  // removes the entry only when it still holds them.
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> sent_;

  std::shared_ptr<shell::LoginObservedState> state_;
  std::vector<platform::Registration> registrations_;
};

}  // namespace orv::app
