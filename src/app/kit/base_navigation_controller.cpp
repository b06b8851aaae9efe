/*
 * Runs a screen stack whose bar is painted from configured colours and whose life is announced by
 * notifications. Loading the view sets the flags and paints the bar; each appearance posts the
 * present notification, and the destructor posts the dismiss one. When the connection state is
 * shown, an observer lives from appearance to disappearance and rewrites the top screen's title.
 * Going back is limited in two separate ways: backToLastViewController uses this controller's own
 * flag and a timer, while the swipe gesture asks the top screen.
 */
#include "app/kit/base_navigation_controller.h"

#include <string>

#include "app/kit/base_screens.h"
#include "app/kit/style.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/regex.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/image.h"

namespace orv::app {

namespace {

// One instance is attached to each runtime and made on first use by either enable or enabled. It
// starts off, and only controllers whose view loads after enable are affected.
struct SwipeBackState {
  bool enabled = false;
};

// "Not ascending" includes equality: system 7 passes for "7", while 6.1 passes for "6" but not for
// "7".
bool systemAtLeast(const char* version) {
  return platform::compareVersions(platform::Device::current().systemVersion(), version) !=
         platform::Ordering::kAscending;
}

// A literal text as a replacement template.
std::string literalTemplate(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // In a replacement template "$" and "\" have a special meaning, so each gets a backslash:
    // "a$1" becomes "a\$1" and is inserted as the plain text "a$1".
    if (c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::int64_t currentNetStatus() { return shell::ports::loginFlow()->observedState()->curNetStatus().get(); }

}  // namespace

void SwipeBackTransition::enable() {
  platform::Runtime::current().attached<SwipeBackState>([] { return std::make_shared<SwipeBackState>(); })->enabled =
      true;
}

bool SwipeBackTransition::enabled() {
  return platform::Runtime::current().attached<SwipeBackState>([] { return std::make_shared<SwipeBackState>(); })
      ->enabled;
}

BaseNavigationController::~BaseNavigationController() {
  // First, while observers can still read the flow name.
  const shell::BaseNavigationPost post{this, flowName_, {}};
  // The post is a local object, so an observer must copy what it needs during the call. Its last
  // field is empty because a shared reference can't be made to an object already being destroyed.
  platform::NotificationCenter::defaultCenter().post(shell::kBaseNavigationDismissNotification, &post);
  // Drops the delayed task that backToLastViewController queued under this address as its owner.
  platform::MainQueue::shared().cancelAll(this);
}

std::shared_ptr<BaseNavigationController> BaseNavigationController::self() {
  return std::static_pointer_cast<BaseNavigationController>(selfVc());
}

void BaseNavigationController::viewDidLoad() {
  ui::NavigationController::viewDidLoad();
  // Both flags are set before defaultUIChanged, which reads showHeadLine_ when it makes the line.
  // Values given before the view loads are replaced here.
  canDragBack_ = true;
  showHeadLine_ = true;
  navigationBar().translucent = false;
  if (SwipeBackTransition::enabled()) {
    interactivePopGestureRecognizer()->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(self()));
  }
  defaultUIChanged();
}

void BaseNavigationController::viewWillAppear(bool animated) {
  ui::NavigationController::viewWillAppear(animated);
  if (showNetWorkState_) {
    std::weak_ptr<BaseNavigationController> weak = self();
    connectionChanged_ = platform::NotificationCenter::defaultCenter().addObserver(
        shell::kUpdateNavigationBarTitleNotification, nullptr,
        [weak](const platform::Notification&) {
          if (auto nav = weak.lock()) nav->updateNavigationBarTitle();
        },
        this);
  }
  const shell::BaseNavigationPost post{this, flowName_, self()};
  platform::NotificationCenter::defaultCenter().post(shell::kBaseNavigationPresentNotification, &post);
}

void BaseNavigationController::viewDidAppear(bool animated) {
  ui::NavigationController::viewDidAppear(animated);
  // Shows the present state at once; the observer only reports later changes.
  if (showNetWorkState_) changeNavigationItemTitleByState(currentNetStatus());
}

void BaseNavigationController::viewWillDisappear(bool animated) {
  ui::NavigationController::viewWillDisappear(animated);
  if (showNetWorkState_) connectionChanged_.reset();
}

void BaseNavigationController::updateNavigationBarTitle() { changeNavigationItemTitleByState(currentNetStatus()); }

// Any state other than 0 and 2 has an empty text, which strips a bracketed part: "Inbox (x)"
// becomes "Inbox " with its space kept. The match is greedy, so "A (b) c (d)" loses everything
// from the first "(" to the last ")". The localized texts need brackets of their own, or the next
// update appends to them instead of replacing them.
void BaseNavigationController::changeNavigationItemTitleByState(std::int64_t state) {
  const auto top = topViewController();
  if (!top) return;
  ui::NavigationItem& item = top->navigationItem();
  const std::string title = item.title();
  if (title.empty()) return;
  std::string text;
  if (state == 0) text = platform::Bundle::main().localizedString("ORVANTA_OFFLINE");
  if (state == 2) text = platform::Bundle::main().localizedString("ORVANTA_CONNECTING");
  std::string result;
  if (title.find('(') != std::string::npos && title.find(')') != std::string::npos) {
    static const auto bracketed = platform::Regex::make("\\(.*\\)");
    result = bracketed->replacingMatches(title, literalTemplate(text));
  } else {
    result = title + text;
  }
  item.setTitle(result);
  ORV_NATIVE_LOG(5, "changeNavigationItemTitleByState:%d %s", static_cast<int>(state), result.c_str());
}

void BaseNavigationController::defaultUIChanged() {
  view()->setBackgroundColor(ui::Color::white());
  if (systemAtLeast("6")) navigationBar().shadowImage = ui::Image::named("clear");
  resetNavigationBarByBackgoundColor(std::nullopt, std::nullopt, std::nullopt);
}

void BaseNavigationController::resetNavigationBarByBackgoundColor(std::optional<ui::Color> background,
                                                                  std::optional<ui::Color> line,
                                                                  std::optional<ui::Color> title) {
  if (!background) background = shell::Config::getColorByFirstKey("baseNavigationBar", "background");
  if (!line) line = shell::Config::getColorByFirstKey("baseNavigationBar", "bottomLine");
  if (!title) title = shell::Config::getColorByFirstKey("baseNavigationBar", "title");
  // Keeps the resolved colours, so the getters report the configured colour when the caller passed
  // none.
  backgroundColor_ = background;
  headLineColor_ = line;

  ui::NavigationBar& bar = navigationBar();
  const double lineWidth = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  const ui::Rect barBounds = bar.bounds();
  // Sits on the bottom edge inside the bar: for a bar 44 high and a line of 0.5, y is 43.5.
  auto headLine = ui::make<ui::ImageView>(
      ui::Rect(0, barBounds.height() - lineWidth, barBounds.width(), lineWidth));
  headLine->setAutoresizingMask(ui::kFlexibleWidth);
  headLine->setImage(ui::Image::withColor(ui::Size{2, 2}, line.value_or(ui::Color::clear())));
  headLine->setIdentifier("BaseNavigationController._headLineImageV");
  // A line hidden by setShowHeadLine: stays hidden in its new colour.
  headLine->setHidden(isViewLoaded() && !showHeadLine_);
  // Each reset makes a new line, so the old one must go or the lines would pile up in the bar.
  if (_headLineImageV) _headLineImageV->removeFromSuperview();
  _headLineImageV = headLine;
  bar.addSubview(headLine);

  const double height = systemAtLeast("7") ? 128 : 44;
  configNavigationBarByImage(getNavBgImageBySize(ui::Size{4, height}, background.value_or(ui::Color::clear())));

  ui::TextAttributes attributes;
  attributes.font = ui::Font::systemFont(18);
  attributes.color = title;
  attributes.shadowColor = ui::Color::clear();
  bar.titleTextAttributes = attributes;
  // The bar's items (the back chevron among them) share the title's colour.
  bar.setTintColor(title);
  bar.itemsChanged();
}

void BaseNavigationController::configNavigationBarByImage(std::shared_ptr<ui::Image> image) {
  navigationBar().setBackgroundImage(std::move(image), ui::BarMetrics::kDefault);
}

std::shared_ptr<ui::Image> BaseNavigationController::getNavBgImageBySize(ui::Size size, ui::Color color) {
  return ui::Image::withColor(size, color, 1);
}

void BaseNavigationController::setCanDragBackNotification(const platform::Notification& notification) {
  const platform::Value& object = notification.userInfo["object"];
  if (!object.isNumber()) return;
  canDragBack_ = object.asBool();
}

void BaseNavigationController::backToLastViewController() {
  if (!canDragBack_) return;
  // Cleared before the pop, so a second call is ignored: after a call at 0 ms, one at 400 ms does
  // nothing. The timer sets the flag back to true at 1000 ms, whatever setCanDragBack stored in
  // between.
  canDragBack_ = false;
  popViewControllerAnimated(true);
  std::weak_ptr<BaseNavigationController> weak = self();
  platform::MainQueue::shared().postAfter(
      1000,
      [weak] {
        if (auto nav = weak.lock()) nav->setCanDragBackValueForYes();
      },
      this);
}

bool BaseNavigationController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return answersOrientation(orientation);
}

void BaseNavigationController::setShowHeadLine(bool on) {
  // The flag is stored even when no line exists yet.
  if (on == showHeadLine_) return;
  showHeadLine_ = on;
  if (_headLineImageV) _headLineImageV->setHidden(!on);
}

bool BaseNavigationController::gestureRecognizerShouldBegin(ui::GestureRecognizer&) {
  // The root screen has nothing below it to go back to.
  if (viewControllers().size() <= 1) return false;
  const auto* top = dynamic_cast<const BaseViewController*>(topViewController().get());
  // A top screen that is not a BaseViewController may be swiped away. The canDragBack asked here
  // is the screen's, not this controller's canDragBack_, so the one-second guard does not hold
  // back the gesture.
  return top == nullptr || top->canDragBack();
}

}  // namespace orv::app
