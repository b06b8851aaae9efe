#include "app/notice/notice_port.h"

#include <memory>

#include "app/notice/crash_capture.h"
#include "app/notice/notice_manager.h"

namespace orv::app {

void NoticeManagerPort::setRootViewController(shell::ports::View::Handle container) {
  Notices::setRootViewController(container);
  NoticeManager::sharedManager().setRootViewController(container);
}
void NoticeManagerPort::quitToLogin() {
  Notices::quitToLogin();
  NoticeManager::sharedManager().quitToLogin();
}
void NoticeManagerPort::returnLoginViewController() {
  Notices::returnLoginViewController();
  NoticeManager::sharedManager().returnLoginViewController();
}
void NoticeManagerPort::checkNeedSendLogToGateway() {
  Notices::checkNeedSendLogToGateway();
  NoticeManager::sharedManager().checkNeedSendLogToGateway();
}

void NoticeManagerPort::enterTheWorkSpaceToFlipFrame() {
  Notices::enterTheWorkSpaceToFlipFrame();
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
}

void NoticeManagerPort::installUncaughtExceptionHandler() {
  Notices::installUncaughtExceptionHandler();
  InstallUncaughtExceptionHandler();
}

void NoticeManagerPort::uploadDeviceInfomation() {
  Notices::uploadDeviceInfomation();
  NoticeManager::sharedManager().uploadDeviceInfomation();
}

void bindNoticeManagerPort() { shell::ports::bindNotices(std::make_shared<NoticeManagerPort>()); }

}  // namespace orv::app
