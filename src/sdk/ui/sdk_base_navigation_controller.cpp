/*
 * Dresses the navigation bar by system version and lets a right swipe pop the top screen. Loading
 * the view sets up both the look and the gesture, while the connection observer lives only between
 * appearing and disappearing. The flag canDragBack_ gates the swipe: it is lowered by a pop,
 * raised again by a timer, and can also be set from outside by a setter or a notification.
 * Callbacks hold the controller weakly and do nothing once it is gone.
 */
#include "sdk/ui/sdk_base_navigation_controller.h"

#include <chrono>

#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_bar.h"
#include "sdk/ui/image_login_bundle.h"
#include "sdk/ui/sdk_base_view_controller.h"

namespace orv::sdk {

namespace {

// The result places the running system relative to the argument: ascending means the system is
// older, descending that it is newer. On 7.1 a comparison with "7.0" gives descending.
platform::Ordering systemVersionAgainst(const char* version) {
  return platform::compareVersions(platform::Device::current().systemVersion(), version);
}

}  // namespace

OrvantaBaseNavigationController::OrvantaBaseNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root)) {}

OrvantaBaseNavigationController::~OrvantaBaseNavigationController() {
  // Drops a pending swipe timer, which backToLastViewController posts with this same pointer as
  // its owner.
  platform::MainQueue::shared().cancelAll(this);
}

void OrvantaBaseNavigationController::viewDidLoad() {
  ui::NavigationController::viewDidLoad();
  navigationBar().translucent = false;
  defaultUIChanged();
  addSwipeGestureForNavigationController();
}

void OrvantaBaseNavigationController::viewWillAppear(bool animated) {
  ui::NavigationController::viewWillAppear(animated);
  std::weak_ptr<ui::ViewController> weak = selfVc();
  // Assigning the registration replaces an earlier one, so the controller keeps a single observer
  // however often it appears.
  connectionChanged_ = platform::NotificationCenter::defaultCenter().addObserver(
      kUpdateNavigationBarTitleWhenConnectChanged, nullptr,
      [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) static_cast<OrvantaBaseNavigationController&>(*self).updateNavigationBarTitle(note);
      },
      this);
}

void OrvantaBaseNavigationController::viewWillDisappear(bool animated) {
  ui::NavigationController::viewWillDisappear(animated);
  connectionChanged_.reset();
}

void OrvantaBaseNavigationController::pushViewController(std::shared_ptr<ui::ViewController> vc, bool animated) {
  ui::NavigationController::pushViewController(vc, animated);
  // Runs after the platform's push, so the hook can count on the push having been made.
  changeLeftBarButtonItem(vc);
}

void OrvantaBaseNavigationController::defaultUIChanged() {
  view()->setBackgroundColor(ui::Color::white());
  ui::NavigationBar& bar = navigationBar();
  // Anything but ascending means 6.0 or newer; older systems keep the shadow image they had.
  if (systemVersionAgainst("6.0") != platform::Ordering::kAscending) bar.shadowImage = imageLoginBundleNamed("clear.png");
  // 7.0 itself still takes the short bar.
  const char* background = systemVersionAgainst("7.0") == platform::Ordering::kDescending ? "navBar_64" : "navBar";
  // When the bundle has no such image the bar keeps its present background.
  if (auto image = imageLoginBundleNamed(std::string(background) + ".png")) {
    bar.setBackgroundImage(image->resizableWithCapInsets(ui::EdgeInsets{0, 0, 2, 0}), ui::BarMetrics::kDefault);
  }
  bar.titleTextAttributes.font = ui::Font::systemFont(16);
  bar.titleTextAttributes.color = ui::Color::black();
  bar.titleTextAttributes.shadowColor = ui::Color::clear();
}

void OrvantaBaseNavigationController::changeLeftBarButtonItem(const std::shared_ptr<ui::ViewController>&) {}

void OrvantaBaseNavigationController::addSwipeGestureForNavigationController() {
  // Setting up the gesture also enables it, whatever the flag held before the view loaded.
  canDragBack_ = true;
  swipe_ = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe_->direction = ui::kSwipeRight;
  // The controller holds the recogniser, so its action must not hold the controller strongly in
  // return.
  std::weak_ptr<ui::ViewController> weak = selfVc();
  swipe_->addTarget(weak, [weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) static_cast<OrvantaBaseNavigationController&>(*self).backToLastViewController();
  });
  view()->addGestureRecognizer(swipe_);
}

void OrvantaBaseNavigationController::setCanDragBackNotification(const platform::Notification& note) {
  const platform::Value& object = note.userInfo["object"];
  // The type check keeps a missing or unrelated value from being read as false and turning the
  // swipe off.
  if (object.isNumber()) canDragBack_ = object.asBool();
}

void OrvantaBaseNavigationController::backToLastViewController() {
  if (!canDragBack_) return;
  // Lowered before the pop, so a second swipe during the animation finds the gate closed. With
  // swipes at 0, 400 and 1100 ms, the first and third pop a screen and the second is ignored.
  canDragBack_ = false;
  popViewControllerAnimated(true);
  std::weak_ptr<ui::ViewController> weak = selfVc();
  // Passing this as the owner lets the destructor cancel the timer; the weak pointer covers a
  // callback that finds the controller already gone.
  platform::MainQueue::shared().postAfter(
      std::chrono::milliseconds(1000),
      [weak] {
        if (auto self = weak.lock()) static_cast<OrvantaBaseNavigationController&>(*self).setCanDragBackValueForYes();
      },
      this);
}

void OrvantaBaseNavigationController::updateNavigationBarTitle(const platform::Notification&) {}

// The rotation answers come from the functions the base screens use, so a stack and the screens
// inside it agree.
bool OrvantaBaseNavigationController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation orientation) const {
  return sdkShouldAutorotateToInterfaceOrientation(orientation);
}

bool OrvantaBaseNavigationController::shouldAutorotate() const { return sdkShouldAutorotate(); }

unsigned OrvantaBaseNavigationController::supportedInterfaceOrientations() const {
  return sdkSupportedInterfaceOrientations();
}

}  // namespace orv::sdk
