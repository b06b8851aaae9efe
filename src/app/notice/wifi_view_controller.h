// The enterprise Wi-Fi deployment screen: laid over the top screen by the
// notice manager, it offers the first deployment ("1") or a repair ("4"),
// shows the engine's steps with a turning spinner and ends on a success or
// failure page whose button closes it. Built in code per idiom.
//
// Owner: main. The manager holds the screen while it shows; the screen's
// observations and its timers end in removeSelf (and with the screen).
#pragma once

#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "platform/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace orv::app {

class wifiViewController : public BaseViewController {
 public:
  wifiViewController() = default;
  ~wifiViewController() override;

  // Set by the creator before the view loads.
  std::string action;
  std::string ssid;

  // The outlets, each with an identifier of its own name.
  std::shared_ptr<platform::ui::ImageView> backgroundView;
  std::shared_ptr<platform::ui::Label> titleLabel;
  std::shared_ptr<platform::ui::ImageView> wifiImage;
  std::shared_ptr<platform::ui::ImageView> wifiOn1, wifiOn2, wifiOn3, wifiOn4;
  std::shared_ptr<platform::ui::Label> contentLabel;
  std::shared_ptr<platform::ui::Label> checkLabel;
  std::shared_ptr<platform::ui::ImageView> checkImage1, checkImage2, checkImage3;
  std::shared_ptr<platform::ui::Button> startButton;
  std::shared_ptr<platform::ui::Button> noSettingButton;
  std::shared_ptr<platform::ui::Button> leftStartButton;

  // The spinner over the Wi-Fi picture (null once removed) and its angle in
  // degrees.
  const std::shared_ptr<platform::ui::ImageView>& spinImageView() const { return spinImageView_; }
  long runCount() const { return runCount_; }

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The closing button of the result pages.
  void wifiConfigOk();
  // The start button: the steps shown, then "start" or "start-repair".
  void startWifiSetting();
  void executeWifiActionCallBack(const platform::Notification& reply);
  // One spinner step of 0.03 s, and the next one when it ends.
  void beginAnimation();
  void endAnimation();
  // The later (first deployment) or not-now (repair) button.
  void noWifiSetting();
  void excuteWifiActionCallBack(const platform::Notification& reply);
  // The screen taken down: the engine's queue acknowledged, the manager
  // told.
  void removeSelf();
  // Progress from the notice manager ("updateState": result, state).
  void updateState(const platform::Notification& notice);
  void wifiSettingSuccess();
  void wifiSettingFailed(const std::string& state);
  void updateApplycert();
  void updateInstall();

 private:
  std::weak_ptr<wifiViewController> weakSelf();
  // Sends the Wi-Fi action `name` in the observer form, `fn` taking the reply.
  void observe(const std::string& name, void (wifiViewController::*fn)(const platform::Notification&));
  // Runs `fn` on this screen after `seconds` on the main queue's clock.
  void later(double seconds, void (wifiViewController::*fn)());
  void trackSince(const char* label, const char* key);
  void showResult(bool success, const std::string& state);

  std::shared_ptr<platform::ui::ImageView> spinImageView_;
  long runCount_ = 1;
  platform::Registration updateReg_;
  bool removed_ = false;
};

}  // namespace orv::app
