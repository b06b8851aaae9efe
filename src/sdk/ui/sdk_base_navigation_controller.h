// The navigation controller in which the SDK presents its login page: an
// opaque bar dressed with the SDK bundle's images, a right swipe that goes
// back at most once a second, and the base screens' rotation rule.
//
// Owner: main. The one-second guard's timer holds the controller weakly.
#pragma once

#include <memory>

#include "platform/notification_center.h"
#include "platform/ui/gesture.h"
#include "platform/ui/navigation_controller.h"

namespace orv::sdk {

namespace ui = platform::ui;

inline constexpr const char* kUpdateNavigationBarTitleWhenConnectChanged =
    "updateNavigationBarTitleWhenConnectChanged";

class OrvantaBaseNavigationController : public ui::NavigationController {
 public:
  OrvantaBaseNavigationController() = default;
  explicit OrvantaBaseNavigationController(std::shared_ptr<ui::ViewController> root);
  ~OrvantaBaseNavigationController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The platform's push, then the hook below.
  void pushViewController(std::shared_ptr<ui::ViewController> vc, bool animated);

  // White view, the clear shadow from system 6.0, "navBar_64" above 7.0
  // (else "navBar") stretched above its bottom two points, a black title of
  // the system font 16 without shadow.
  void defaultUIChanged();
  // Called after every push; nothing here.
  virtual void changeLeftBarButtonItem(const std::shared_ptr<ui::ViewController>& pushed);
  void addSwipeGestureForNavigationController();
  // A number in the notification's "object" sets canDragBack; anything
  // else is ignored.
  void setCanDragBackNotification(const platform::Notification& note);
  // Pops the top screen, animated, unless a swipe did so less than a
  // second ago.
  void backToLastViewController();
  void setCanDragBackValueForYes() { canDragBack_ = true; }
  // Left open: a change of the connection changes nothing here.
  void updateNavigationBarTitle(const platform::Notification& note);

  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;

  bool canDragBack() const { return canDragBack_; }
  void setCanDragBack(bool on) { canDragBack_ = on; }
  // Whether the connection notice is observed (from will-appear to
  // will-disappear).
  bool observesConnectionChanges() const { return connectionChanged_.active(); }

 private:
  bool canDragBack_ = true;
  std::shared_ptr<ui::SwipeGestureRecognizer> swipe_;
  platform::Registration connectionChanged_;
};

}  // namespace orv::sdk
