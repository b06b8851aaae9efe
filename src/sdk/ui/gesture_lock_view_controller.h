// The screen on which a gesture is drawn: type 1 sets a new gesture (drawn
// twice, with a preview of the first), type 2 verifies the stored one (at
// most 5 failed attempts, then only the forgot button leads on). It shows
// itself in a window of its own above the status bar and puts the key
// window back when it closes. The guard makes it, sets its type and
// delegate and shows it; the grid reports the drawn gestures; results go
// to the store. Where things go is gesture_lock_layout's.
//
// Owner: main. The delegate (the guard) is held weakly; the 1 s close and
// the snapshot's hand-back hold the screen weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/product/sdk_message.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/pc_circle_info_view.h"
#include "sdk/ui/pc_circle_view.h"
#include "sdk/ui/pc_lock_label.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaForgetGestureLockViewController;

inline constexpr int kGestureLockTypeSet = 1;
inline constexpr int kGestureLockTypeVerify = 2;
// Tags of the screen's buttons.
inline constexpr int kGestureLockResetTag = 1;
inline constexpr int kGestureLockForgetTag = 3;

class OrvantaGestureLockViewController : public ui::ViewController, public OrvantaPCCircleViewDelegate {
 public:
  // A screen with the store set (its view loads on first use).
  static std::shared_ptr<OrvantaGestureLockViewController> init();
  OrvantaGestureLockViewController();
  ~OrvantaGestureLockViewController() override;

  void setGestureLockViewDelegate(std::weak_ptr<SDKObject> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<SDKObject> delegate() const { return delegate_.lock(); }
  void setType(int type) { type_ = type; }
  int type() const { return type_; }

  void showGestureLockWindow();
  void dismissGestureLockWindow();
  // The runtime ends: the window lets go of the screen, nothing follows.
  void closeForTeardown();
  // Background snapshots not yet handed back to main (tests wait for 0).
  static int snapshotsInFlight();
  // The verify screen's messages from the error counter.
  void refreshMsgLable();
  void enableLockView();
  void disableLockView();
  // Lays out for the status bar's orientation.
  void adjustView();

  // The grid's reports.
  void circleViewConnectCirclesLessThanNeedWithGesture(OrvantaPCCircleView& view, int type,
                                                       const std::string& gesture) override;
  void circleViewDidCompleteSetFirstGesture(OrvantaPCCircleView& view, int type, const std::string& gesture) override;
  void circleViewDidCompleteSetSecondGesture(OrvantaPCCircleView& view, int type, const std::string& gesture,
                                             bool result) override;
  void circleViewDidCompleteLoginGesture(OrvantaPCCircleView& view, int type, const std::string& gesture,
                                         bool result) override;

  // Buttons: tag 1 reset, tag 3 forgot.
  void didClickBtn(int tag);
  void cancelButtonClick();
  void forgetGestureButtonClick();
  void handleEventWhenErrorCodeTimesReachLimit();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotate() const override { return true; }
  void willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double duration) override;
  std::string kindName() const override { return "OrvantaGestureLockViewController"; }

  // The parts (null until the view loads, or when the type has none).
  const std::shared_ptr<ui::Button>& resetBtn() const { return resetBtn_; }
  const std::shared_ptr<OrvantaPCLockLabel>& msgLabel() const { return msgLabel_; }
  const std::shared_ptr<OrvantaPCLockLabel>& msgLabelExtra() const { return msgLabelExtra_; }
  const std::shared_ptr<OrvantaPCCircleView>& lockView() const { return lockView_; }
  const std::shared_ptr<OrvantaPCCircleInfoView>& infoView() const { return infoView_; }
  const std::shared_ptr<ui::NavigationBar>& navigationBar() const { return navigationBar_; }
  const std::shared_ptr<ui::NavigationItem>& myNavigationItem() const { return myNavigationItem_; }
  const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<ui::Image>& imageOfUnderlyingView() const { return imageOfUnderlyingView_; }
  const std::shared_ptr<ui::ImageView>& backgroundView() const { return backgroundView_; }
  const std::shared_ptr<ui::Button>& forgetGestureLockButton() const { return forgetGestureLockButton_; }
  const std::shared_ptr<OrvantaForgetGestureLockViewController>& forgetGestureLockVC() const {
    return forgetGestureLockVC_;
  }
  const std::shared_ptr<ui::Window>& gestureLockWindow() const { return GestureLockWindow_; }
  std::shared_ptr<ui::Window> oldKeyWindow() const { return oldKeyWindow_.lock(); }
  const std::shared_ptr<OrvantaGestureLockConfigurationAgent>& agent() const { return agent_; }

 private:
  void setupSameUI();
  void setupDifferentUI();
  void setupSubViewsSettingVc();
  void setupSubViewsLoginVc();
  std::shared_ptr<ui::Button> creatButton(const ui::Rect& frame, const std::string& title, int alignment, int tag);
  void infoViewSelectedSubviewsSameAsCircleView(OrvantaPCCircleView& view);
  void infoViewDeselectedSubviews();
  void layoutFor(ui::InterfaceOrientation orientation);
  std::shared_ptr<OrvantaGestureLockViewController> selfScreen();

  int type_ = 0;
  std::weak_ptr<SDKObject> delegate_;
  std::shared_ptr<OrvantaGestureLockConfigurationAgent> agent_;
  std::shared_ptr<ui::Button> resetBtn_;
  std::shared_ptr<OrvantaPCLockLabel> msgLabel_;
  std::shared_ptr<OrvantaPCLockLabel> msgLabelExtra_;
  std::shared_ptr<OrvantaPCCircleView> lockView_;
  std::shared_ptr<OrvantaPCCircleInfoView> infoView_;
  std::shared_ptr<ui::NavigationBar> navigationBar_;
  std::shared_ptr<ui::NavigationItem> myNavigationItem_;
  std::shared_ptr<ui::Label> titleLabel_;
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::Image> imageOfUnderlyingView_;
  std::shared_ptr<ui::ImageView> backgroundView_;
  std::shared_ptr<ui::Button> forgetGestureLockButton_;
  std::shared_ptr<OrvantaForgetGestureLockViewController> forgetGestureLockVC_;
  std::shared_ptr<ui::Window> GestureLockWindow_;
  std::weak_ptr<ui::Window> oldKeyWindow_;
};

}  // namespace orv::sdk
