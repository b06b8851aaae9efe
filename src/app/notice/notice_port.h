// The shell's Notices port on the notice manager. The process entry binds
// it beside the kit's port. Each member records through the default, then
// forwards to the manager.
#pragma once

#include "app/shell/ports.h"

namespace orv::app {

class NoticeManagerPort : public shell::ports::Notices {
 public:
  void setRootViewController(shell::ports::View::Handle container) override;
  void quitToLogin() override;
  void returnLoginViewController() override;
  void checkNeedSendLogToGateway() override;
  void enterTheWorkSpaceToFlipFrame() override;
  // Installs the crash capture where the process entry allows it.
  void installUncaughtExceptionHandler() override;
  void uploadDeviceInfomation() override;
  void showWebAppByUrl(const std::string& url, const std::string& title, bool sso) override;
  void sendLogByAddressInfo(const platform::Value& info) override;
  void sendFeedbackByAddressInfo(const platform::Value& info) override;
};

// Binds the Notices port to NoticeManager sharedManager.
void bindNoticeManagerPort();

}  // namespace orv::app
