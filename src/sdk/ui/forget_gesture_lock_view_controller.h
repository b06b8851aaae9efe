// The forgot-gesture dialogue: one password field on the secure keyboard,
// checked by a new gateway login of the base configuration's user; on
// success the lock's counters are reset and a new gesture is set, wrong
// passwords are counted in the store across screens, apps and runs, and at
// the limit the saved login is disabled and the host told (without a host
// delegate on the guard the process ends). Opened over the verify screen
// (its view added on top) or presented by the guard's modifyGestureLock.
//
// Owner: main. The gateway login and the policy fetch run on the global
// background queue and hold the screen weakly; the 1.5 s exit holds
// nothing of it. The delegate (the guard) is held weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "sdk/product/sdk_message.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/pc_lock_label.h"
#include "sdk/ui/sec_text_field.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaForgetGestureLockViewController : public ui::ViewController, public SecTextFieldDelegate {
 public:
  static std::shared_ptr<OrvantaForgetGestureLockViewController> init();
  OrvantaForgetGestureLockViewController();
  ~OrvantaForgetGestureLockViewController() override;

  void setModifyFromLockViewStatus(bool fromLockView) { showFromLockView_ = fromLockView; }
  bool getModifyFromLockViewStatus() const { return showFromLockView_; }
  void setForgetGestureLockViewDelegate(std::weak_ptr<SDKObject> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<SDKObject> delegate() const { return delegate_.lock(); }

  void cancelButtonClick();
  // The OK button and the secure keyboard's done key.
  void SecTextFieldDoneButtonClick(SecTextField& field) override;
  void SecTextFieldDoneButtonClick();
  void onlineCompareLoginCodeWithUserInputCode(const std::string& text);
  void offlineCompareLoginCodeWithUserInputCode(const std::string& text);
  void receiveGatewayAuthenticationResult(int32_t code);
  void handleEventWhenLoginErrorCodeTimesReachLimit();
  void refreshInfoLabel();
  void adjustView(ui::InterfaceOrientation orientation);

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotate() const override { return true; }
  void willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double duration) override;
  std::string kindName() const override { return "OrvantaForgetGestureLockViewController"; }

  // The parts (null until the view loads).
  const std::shared_ptr<ui::View>& dialogueView() const { return dialogueView_; }
  const std::shared_ptr<ui::Label>& infoLabel() const { return infoLabel_; }
  const std::shared_ptr<OrvantaPCLockLabel>& resultLabel() const { return resultLabel_; }
  const std::shared_ptr<SecTextField>& userPwdField() const { return userPwdField_; }
  const std::shared_ptr<ui::Button>& canceButtonOnDialogueView() const { return cancelButton_; }
  const std::shared_ptr<ui::Button>& okButtonOnDialogueView() const { return okButton_; }
  const std::shared_ptr<ui::View>& line() const { return line_; }
  const std::shared_ptr<ui::View>& lineVertical() const { return lineVertical_; }
  const std::shared_ptr<ui::ActivityIndicatorView>& indicator() const { return indicator_; }
  const std::shared_ptr<ui::View>& veil() const { return veil_; }

 private:
  void setButtonsEnabled(bool on);
  // A failure under the limit: the warning, the keyboard back, the field
  // emptied, the buttons enabled.
  void backToInput(const std::string& warning);
  std::shared_ptr<OrvantaForgetGestureLockViewController> selfScreen();

  bool showFromLockView_ = false;
  std::weak_ptr<SDKObject> delegate_;
  std::shared_ptr<OrvantaGestureLockConfigurationAgent> agent_;
  std::shared_ptr<ui::View> veil_;
  std::shared_ptr<ui::View> dialogueView_;
  std::shared_ptr<ui::Label> infoLabel_;
  std::shared_ptr<OrvantaPCLockLabel> resultLabel_;
  std::shared_ptr<SecTextField> userPwdField_;
  std::shared_ptr<ui::Button> cancelButton_;
  std::shared_ptr<ui::Button> okButton_;
  std::shared_ptr<ui::View> line_;
  std::shared_ptr<ui::View> lineVertical_;
  std::shared_ptr<ui::ActivityIndicatorView> indicator_;
};

}  // namespace orv::sdk
