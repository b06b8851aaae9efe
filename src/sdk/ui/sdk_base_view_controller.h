// The base screen of the SDK's own screens (login, settings list, alert
// panel): white, an image back button when it is not the first of its
// stack, an optional hiding of the bottom bar, and the rotation rule the
// SDK's navigation controller shares.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/control.h"
#include "platform/ui/view_controller.h"

namespace orv::sdk {

namespace ui = platform::ui;

// The device is a tablet (the SDK's screens size and rotate by it).
bool sdkOnPad();
// A pad follows all four orientations and rotates by itself; anything else
// stays in portrait.
unsigned sdkSupportedInterfaceOrientations();
bool sdkShouldAutorotate();
bool sdkShouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation);

class OrvantaBaseViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Pops its navigation stack, animated; nothing without one.
  virtual void popTheViewController(const void* sender);
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override { return sdkShouldAutorotate(); }
  unsigned supportedInterfaceOrientations() const override { return sdkSupportedInterfaceOrientations(); }

  bool hideBottomBarForPushViewController() const { return hideBottomBar_; }
  void setHideBottomBarForPushViewController(bool hide) { hideBottomBar_ = hide; }
  // The back button ("OrvantaBaseViewController.backButton"), null when the
  // screen was first of its stack at load.
  const std::shared_ptr<ui::Button>& backButton() const { return backButton_; }

 private:
  bool hideBottomBar_ = false;
  std::shared_ptr<ui::Button> backButton_;
};

}  // namespace orv::sdk
