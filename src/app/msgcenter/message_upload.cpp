// The read-count upload queue: one entry per upload name, persisted in the
// user defaults after every change, sent while the user is logged in and
// the tunnel is online, retried after failures and dropped after the third.
#include <chrono>
#include <cstdlib>

#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_names.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "app/shell/login_state.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"

namespace orv::app {

namespace {

platform::Value::Date now() { return platform::Runtime::current().clock().wallNow(); }

}  // namespace

std::string MsgToUpload::description() const {
  const std::string date = lastUploadDate ? platform::Value::date(*lastUploadDate).description() : "(null)";
  return "appid:" + appID + " unread:" + std::to_string(unReadMsgNum) + " read:" + std::to_string(readMsgNum) +
         " isuploading:" + std::to_string(isUploading ? 1 : 0) + " uploadtimes:" + std::to_string(uploadTimes) +
         " lastuploaddate:" + date;
}

namespace {

std::string queueDescription(const std::map<std::string, std::shared_ptr<MsgToUpload>>& queue) {
  std::string text = "{";
  for (const auto& [name, task] : queue) text += "\n    " + name + " = \"" + task->description() + "\";";
  return text + (queue.empty() ? "}" : "\n}");
}

}  // namespace

void MessageManager::addUploadTask(const std::string& name, std::int32_t unreadCount, std::int32_t readCount) {
  ORV_NATIVE_LOG(5, "addUploadTask _uploadMsgQueues:%s", queueDescription(uploadMsgQueues_).c_str());
  // The bridge sends pairs unescaped: such a name would add or override keys
  // of the upload request.
  if (name.find(shell::kPairSeparator) != std::string::npos) {
    ORV_NATIVE_LOG(1, "addUploadTask refused: the upload name of mdm/mdm_updateUnreadCount holds the pair separator");
    return;
  }
  const auto found = uploadMsgQueues_.find(name);
  if (found != uploadMsgQueues_.end()) {
    MsgToUpload& task = *found->second;
    if (task.unReadMsgNum == unreadCount && task.readMsgNum == readCount) return;
    task.unReadMsgNum = unreadCount;
    task.readMsgNum = readCount;
  } else {
    auto task = std::make_shared<MsgToUpload>();
    task->appID = name;
    task->unReadMsgNum = unreadCount;
    task->readMsgNum = readCount;
    uploadMsgQueues_.emplace(name, std::move(task));
  }
  synUploadMsgQueues();
  checkAndUploadMsgNum();
}

void MessageManager::synUploadMsgQueues() {
  platform::Value::Array stored;
  stored.reserve(uploadMsgQueues_.size());
  for (const auto& [name, task] : uploadMsgQueues_) {
    stored.push_back(platform::Value::dict({{"appid", task->appID},
                                            {"unreadmsgnum", static_cast<long long>(task->unReadMsgNum)},
                                            {"readmsgnum", static_cast<long long>(task->readMsgNum)}}));
  }
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kMsgUploadQueuesKey, platform::Value(std::move(stored)));
  defaults.synchronize();
}

void MessageManager::removeTask(const std::string& name) {
  uploadMsgQueues_.erase(name);
  synUploadMsgQueues();
}

void MessageManager::checkAndUploadMsgNum() {
  const bool login = isLogin();
  const std::int64_t net = state_ ? state_->curNetStatus().get() : 0;
  ORV_NATIVE_LOG(5, "checkAndUploadMsgNum begin with isLogin:%d curnetstate:%lld", login ? 1 : 0,
                 static_cast<long long>(net));
  if (!login || net != 1) return;
  std::vector<std::shared_ptr<MsgToUpload>> snapshot;
  snapshot.reserve(uploadMsgQueues_.size());
  for (const auto& entry : uploadMsgQueues_) snapshot.push_back(entry.second);
  std::vector<std::string> drop;
  const auto current = now();
  for (const auto& task : snapshot) {
    ORV_NATIVE_LOG(5, "checkAndUploadMsgNum task:%s", task->description().c_str());
    if (task->isUploading) continue;
    if (task->uploadTimes >= kMaxUploadTimes) {
      drop.push_back(task->appID);
      continue;
    }
    if (task->lastUploadDate) {
      const auto since = current - *task->lastUploadDate;
      const double seconds = std::abs(std::chrono::duration<double>(since).count());
      if (seconds < 3.0 * task->uploadTimes) continue;
    }
    beginUploadTask(task);
  }
  if (drop.empty()) return;
  std::string names;
  for (const auto& name : drop) names += (names.empty() ? "" : ", ") + name;
  ORV_NATIVE_LOG(5, "checkAndUploadMsgNum remove tasks:(%s)", names.c_str());
  for (const auto& name : drop) uploadMsgQueues_.erase(name);
  synUploadMsgQueues();
}

void MessageManager::beginUploadTask(const std::shared_ptr<MsgToUpload>& task) {
  if (!task) return;
  task->isUploading = true;
  sent_[task->appID] = {task->unReadMsgNum, task->readMsgNum};
  shell::AdptBridge::calltag(
      "mdm/mdm_updateUnreadCount",
      {{"appName", task->appID},
       {"unreadCount", std::to_string(task->unReadMsgNum)},
       {"readCount", std::to_string(task->readMsgNum)}},
      [weak = weak_from_this(), task](const platform::Value& reply) {
        auto self = weak.lock();
        if (!self) return;
        const auto sentIt = self->sent_.find(task->appID);
        const auto sent =
            sentIt != self->sent_.end() ? sentIt->second : std::pair{task->unReadMsgNum, task->readMsgNum};
        if (sentIt != self->sent_.end()) self->sent_.erase(sentIt);
        if (boolOf(reply["ret"])) {
          ORV_NATIVE_LOG(4, "beginUploadTask updateUnreadCount:success");
          // Counts changed while the request was under way still have to
          // reach the gateway: the entry goes back to queued.
          const auto stored = self->uploadMsgQueues_.find(task->appID);
          if (stored != self->uploadMsgQueues_.end() &&
              (stored->second->unReadMsgNum != sent.first || stored->second->readMsgNum != sent.second)) {
            stored->second->isUploading = false;
            ORV_NATIVE_LOG(4, "beginUploadTask counts changed meanwhile: %s", stored->second->description().c_str());
            self->checkAndUploadMsgNum();
            return;
          }
          self->removeTask(task->appID);
          return;
        }
        ORV_NATIVE_LOG(1, "beginUploadTask updateUnreadCount:Failed");
        task->uploadTimes += 1;
        task->lastUploadDate = now();
        task->isUploading = false;
        platform::MainQueue::shared().postAfter(
            std::chrono::seconds(4 * task->uploadTimes + 1),
            [weak] {
              if (auto again = weak.lock()) again->checkAndUploadMsgNum();
            },
            self.get(), "checkAndUploadMsgNum");
      });
}

}  // namespace orv::app
