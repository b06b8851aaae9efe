/*
 * Passes calls made on the shell's notices port on to the user interface's notice code. Each
 * method runs the Notices version first and then hands the same arguments on, in most cases to
 * NoticeManager::sharedManager(). The manager is looked up on each call, so the first one may make
 * and start it. bindNoticeManagerPort() puts an instance behind the port.
 */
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
// If this call is the one that makes the manager, start() has already run the same check, and it
// runs a second time here.
void NoticeManagerPort::checkNeedSendLogToGateway() {
  Notices::checkNeedSendLogToGateway();
  NoticeManager::sharedManager().checkNeedSendLogToGateway();
}

void NoticeManagerPort::enterTheWorkSpaceToFlipFrame() {
  Notices::enterTheWorkSpaceToFlipFrame();
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
}

// Goes to a free function, so this method does not itself make the manager.
void NoticeManagerPort::installUncaughtExceptionHandler() {
  Notices::installUncaughtExceptionHandler();
  InstallUncaughtExceptionHandler();
}

void NoticeManagerPort::uploadDeviceInfomation() {
  Notices::uploadDeviceInfomation();
  NoticeManager::sharedManager().uploadDeviceInfomation();
}

void NoticeManagerPort::showWebAppByUrl(const std::string& url, const std::string& title, bool sso) {
  Notices::showWebAppByUrl(url, title, sso);
  NoticeManager::sharedManager().showWebAppByUrl(url, title, sso);
}

void NoticeManagerPort::sendLogByAddressInfo(const platform::Value& info) {
  Notices::sendLogByAddressInfo(info);
  NoticeManager::sharedManager().sendLogByAddressInfo(info);
}

void NoticeManagerPort::sendFeedbackByAddressInfo(const platform::Value& info) {
  Notices::sendFeedbackByAddressInfo(info);
  NoticeManager::sharedManager().sendFeedbackByAddressInfo(info);
}

void bindNoticeManagerPort() { shell::ports::bindNotices(std::make_shared<NoticeManagerPort>()); }

}  // namespace orv::app
