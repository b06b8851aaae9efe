#include "app/msgcenter/message_port.h"

#include <memory>

#include "app/msgcenter/message_manager.h"

namespace orv::app {

void MessageManagerPort::createMessageManager() {
  Messages::createMessageManager();
  MessageManager::sharedManager();
}

std::optional<std::string> MessageManagerPort::parseUrlScheme(const std::string& openUrl) {
  Messages::parseUrlScheme(openUrl);
  return MessageManager::parseUrlScheme(openUrl);
}

std::optional<std::string> MessageManagerPort::parseUrlOptions(const std::string& openUrl) {
  Messages::parseUrlOptions(openUrl);
  return MessageManager::parseUrlOptions(openUrl);
}

bool MessageManagerPort::hiddenNotification() {
  Messages::hiddenNotification();
  return MessageManager::sharedManager().hiddenNotification();
}

void MessageManagerPort::markRead(const std::string& corvixID, std::int64_t appID, std::int32_t msgNum,
                                  std::int32_t newCount, bool upload) {
  Messages::markRead(corvixID, appID, msgNum, newCount, upload);
  MsgLast conversation;
  conversation.corvixID = corvixID;
  conversation.appID = appID;
  conversation.msgNum = msgNum;
  MessageManager::sharedManager().markRead(conversation, newCount, upload);
}

void bindMessageManagerPort() { shell::ports::bindMessages(std::make_shared<MessageManagerPort>()); }

}  // namespace orv::app
