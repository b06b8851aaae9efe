// The shell's Notices port on the notice manager. The process entry binds
// it beside the kit's port; members of the log sending, web apps and
// device information keep the port's recording defaults until those land.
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
};

// Binds the Notices port to NoticeManager sharedManager.
void bindNoticeManagerPort();

}  // namespace orv::app
