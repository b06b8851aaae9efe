// The manager's shared part: making it, the side-menu badges, the login
// state's reaction and mark-read.
#include "app/msgcenter/message_manager.h"

#include <cstdlib>

#include "app/msgcenter/msg_names.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

namespace ports = shell::ports;

MessageManager& MessageManager::sharedManager() {
  return *platform::Runtime::current().attached<MessageManager>([] {
    auto made = std::make_shared<MessageManager>();
    made->resignNotification();
    return made;
  });
}

MessageManager::MessageManager() = default;

MessageManager::~MessageManager() {
  // The login-state observers first: none may post after the queue is
  // emptied of this manager's work.
  registrations_.clear();
  platform::MainQueue::shared().cancelAll(this);
}

void MessageManager::resignNotification() {
  auto& centre = platform::NotificationCenter::defaultCenter();
  registrations_.push_back(centre.addObserver(
      kMMReceiveTabMenuHiddenNotificaton, nullptr, [this](const platform::Notification& n) { receiveTabMenuHidden(n); },
      this));
  registrations_.push_back(centre.addObserver(
      kMMReceiveTabMenuNumNotificaton, nullptr, [this](const platform::Notification& n) { receiveTabMenuNum(n); },
      this));

  hiddenNotification_ = false;
  const platform::Value& apps = shell::IOSSupport::config().defaultApps();
  for (const auto& entry : apps.asArray()) {
    if (entry["path"].asString() != kPathNotification || boolOf(entry["show"])) continue;
    if (!msgArray_) {
      msgArray_ = std::make_unique<std::vector<std::shared_ptr<MsgLast>>>();
      msgArray_->reserve(20);
    }
    hiddenNotification_ = true;
    addNotificationForHiddenNotification();
  }

  messageNum_ = appShopNum_ = terminalNum_ = sumNum_ = msgNumSum_ = 0;

  uploadMsgQueues_.clear();
  const platform::Value stored = platform::UserDefaults::standard().arrayForKey(kMsgUploadQueuesKey);
  for (const auto& element : stored.asArray()) {
    auto task = std::make_shared<MsgToUpload>();
    task->appID = element["appid"].asString();
    task->unReadMsgNum = static_cast<std::int32_t>(integerOf(element["unreadmsgnum"]));
    task->readMsgNum = static_cast<std::int32_t>(integerOf(element["readmsgnum"]));
    // A name that would add keys to the upload request is never sent.
    if (task->appID.find(shell::kPairSeparator) != std::string::npos) {
      ORV_NATIVE_LOG(1, "msgUpload queue entry dropped: its name holds the pair separator");
      continue;
    }
    uploadMsgQueues_[task->appID] = task;
  }

  addObserverForSelf();
}

// ---- Side-menu badges ----

void MessageManager::receiveTabMenuHidden(const platform::Notification& notification) {
  tabMenus_ = notification.userInfo[kMsgObjectKey];
  ORV_NATIVE_LOG(4, "MM_receiveTabMenuHidden=%s", tabMenus_.description().c_str());
  postNotificationToRootVC();
}

bool MessageManager::isHidden(const std::string& path) const {
  for (const auto& entry : tabMenus_.asArray()) {
    const platform::Value& p = entry["path"];
    if (p.type() == platform::Value::Type::kString && p.asString() == path) return false;
  }
  return true;
}

void MessageManager::receiveTabMenuNum(const platform::Notification& notification) {
  const platform::Value datas = notification.userInfo[kMsgObjectKey];
  ORV_NATIVE_LOG(4, "MM_receiveTabMenuNum,datas=%s", datas.description().c_str());
  auto& centre = platform::NotificationCenter::defaultCenter();
  for (const auto& entry : datas.asArray()) {
    const std::string path = entry["path"].asString();
    if (isHidden(path)) continue;
    centre.post(kTabMenuUpdateBadgeNumNotificaton, nullptr, platform::Value::dict({{kMsgObjectKey, datas}}));
    const auto num = static_cast<std::int32_t>(integerOf(entry["num"]));
    if (path == kPathNotification) {
      messageNum_ = num;
    } else if (path == kPathAppShop) {
      appShopNum_ = num;
    } else if (path == kPathTerminal) {
      terminalNum_ = num;
    } else {
      ORV_NATIVE_LOG(4, "msg_err_notification");
    }
    postNotificationToRootVC();
  }
}

void MessageManager::postNotificationToRootVC() {
  sumNum_ = 0;
  if (!isHidden(kPathTerminal)) sumNum_ += terminalNum_;
  if (!isHidden(kPathNotification)) sumNum_ += messageNum_;
  if (!isHidden(kPathAppShop)) sumNum_ += appShopNum_;
  platform::NotificationCenter::defaultCenter().post(kRootViewControllerUpdateBackButton, nullptr,
                                                     platform::Value::dict({{kMsgObjectKey, std::to_string(sumNum_)}}));
}

// ---- Login and network changes ----

void MessageManager::addObserverForSelf() {
  state_ = ports::loginFlow()->observedState();
  // Set on an SDK thread: the reaction is posted to main and never holds
  // the setting thread.
  auto onChange = [this, weak = weak_from_this()](const char* keyPath) {
    return [this, weak, keyPath](const auto&) {
      platform::MainQueue::shared().post(
          [weak, keyPath] {
            if (auto self = weak.lock()) self->observeValueForKeyPath(keyPath);
          },
          this);
    };
  };
  registrations_.push_back(state_->isLogin().observe(onChange(shell::LoginObservedState::kIsLogin)));
  registrations_.push_back(state_->curNetStatus().observe(onChange(shell::LoginObservedState::kCurNetStatus)));
}

void MessageManager::observeValueForKeyPath(const std::string& keyPath) {
  if (keyPath != shell::LoginObservedState::kIsLogin && keyPath != shell::LoginObservedState::kCurNetStatus) return;
  checkAndUploadMsgNum();
  reloadMessageUnreadCount();
}

bool MessageManager::isLogin() const { return state_ && state_->isLogin().get(); }

bool MessageManager::loggedInAndOnline() const { return isLogin() && state_->curNetStatus().get() == 1; }

void MessageManager::reloadMessageUnreadCount() {
  if (!loggedInAndOnline()) return;
  if (hiddenNotification_) {
    reloadMsgCenterForHiddenNotification();
    return;
  }
  platform::MainQueue::shared().postAfter(
      std::chrono::seconds(kReloadDelaySeconds),
      [] { platform::NotificationCenter::defaultCenter().post(kMsgReloadMsgCenterNotification); }, this,
      "reloadMsgCenter");
}

// ---- Mark read ----

void MessageManager::markRead(MsgLast& conversation, std::int32_t readFlag, bool needUpload) {
  ORV_NATIVE_LOG(5, "markRead appid:%lld readFlag:%d needUpload:%d", static_cast<long long>(conversation.appID),
                 readFlag, needUpload ? 1 : 0);
  const platform::Value request = platform::Value::dict(
      {{"appId", static_cast<long long>(conversation.appID)}, {"unreadMsgCount", static_cast<long long>(readFlag)}});
  const auto text = platform::writeJson(request, {.pretty = true});
  char* result = nullptr;
  Mavlen_API_TAG_Msg_MarkReadByAppID(text ? text->c_str() : "", &result);
  ORV_NATIVE_LOG(5, "markRead pcResult:%s", result != nullptr ? result : "(null)");
  std::free(result);
  if (needUpload) {
    const std::string name =
        conversation.isSystemConversation() ? kSystemUploadName : conversation.corvixID.value_or("");
    addUploadTask(name, readFlag, conversation.msgNum);
  }
  conversation.msgNum = readFlag;
}

}  // namespace orv::app
