// The registration agreement after a binding check found the device not
// bound: the agreement text over the Disagree / Agree bar. Agreeing leads
// to the binding acceptance, the registration form or an automatic
// registration, then to the policy and the page after login; disagreeing,
// once confirmed, goes back to the login screen. The decisions are
// DeviceRegisterModel's.
//
// Owner: main. Wait views, alert blocks and every callback of the login
// service hold the screen weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_screens.h"
#include "app/kit/hint_view.h"
#include "app/logintime/bottom_view.h"
#include "app/logintime/device_register_model.h"
#include "platform/ui/text_view.h"

namespace orv::app {

class DeviceRegisterViewController : public BaseViewController {
 public:
  DeviceRegisterViewController() = default;

  // Set before the view loads.
  void setContent(std::optional<std::string> content) { model_.content = std::move(content); }
  const std::optional<std::string>& content() const { return model_.content; }
  void setIsRegistered(bool registered) { model_.isRegistered = registered; }
  bool isRegistered() const { return model_.isRegistered; }

  void viewDidLoad() override;
  bool canDragBack() const override { return false; }

  // Tag 0 Disagree, tag 1 Agree.
  void bottomBtnClicked(ui::Button& sender);
  void agreePolicyWithFlag();
  void disagreePolicyWithFlag();
  void gotoRegister();
  void loginGenPolicy();
  void onGetPolicy();
  void gotoPage(const std::optional<std::string>& page);
  void showAlertWithTitle(const std::optional<std::string>& text);
  void gotoLogin();

  const DeviceRegisterModel& model() const { return model_; }
  const std::shared_ptr<ui::TextView>& textView() const { return textView_; }
  const std::shared_ptr<BottomView>& bottomView() const { return bottomView_; }
  const std::shared_ptr<HintView>& lockView() const { return lockView_; }

 private:
  std::shared_ptr<DeviceRegisterViewController> selfScreen();
  void onAutoRegister(std::int64_t code, const platform::Value& data);
  // The wait view on screen replaced by a new locked one.
  void replaceLockView(const std::string& text, std::optional<double> timeOut);

  DeviceRegisterModel model_;
  std::shared_ptr<ui::TextView> textView_;
  std::shared_ptr<BottomView> bottomView_;
  std::shared_ptr<HintView> lockView_;
};

}  // namespace orv::app
