// Owner: main. The screen's figures, the status bar and rotation.
#include "platform/ui/window.h"

#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

// Answers questions about the screen and status bar from the device profile and the current
// UiContext, and turns the interface from one orientation to another. Screen bounds are computed
// on demand from the context's orientation, so a rotation must store the new orientation before it
// resizes windows. Changes to the status bar's hidden and in-call flags go through one helper that
// posts a notification on either side. A rotation runs in two parts: the change itself, and a
// posted callback that reports its end.
Screen& Screen::main() {
  static Screen screen;  // stateless: every figure comes from the runtime
  return screen;
}

// The profile holds the portrait size, so a 320 by 480 screen answers 480 by 320 in landscape.
Rect Screen::bounds() const {
  const auto& p = Device::current().profile();
  if (isLandscape(UiContext::current().orientation())) return Rect(0, 0, p.screenHeight, p.screenWidth);
  return Rect(0, 0, p.screenWidth, p.screenHeight);
}

double Screen::scale() const { return Device::current().profile().scale; }

Size Screen::currentModeSize() const {
  const Rect b = bounds();
  return {b.size.width * scale(), b.size.height * scale()};
}

double StatusBar::height() {
  const auto& s = UiContext::current().statusBar();
  if (s.hidden) return 0;
  return s.inCall ? 40 : 20;
}

Rect StatusBar::frame() { return Rect(0, 0, Screen::main().bounds().size.width, height()); }
bool StatusBar::hidden() { return UiContext::current().statusBar().hidden; }

namespace {

// Observers of the first notification still read the old height and those of the second the new
// one, so the change must stay between the two posts.
void changeFrame(const std::function<void(UiContext::StatusBar&)>& change) {
  auto& center = NotificationCenter::defaultCenter();
  center.post(kWillChangeStatusBarFrameNotification);
  change(UiContext::current().statusBar());
  center.post(kDidChangeStatusBarFrameNotification);
}

}  // namespace

void StatusBar::setHidden(bool hidden) {
  // Setting the present value again posts nothing.
  if (hidden == UiContext::current().statusBar().hidden) return;
  changeFrame([hidden](auto& s) { s.hidden = hidden; });
}

void StatusBar::setInCall(bool inCall) {
  if (inCall == UiContext::current().statusBar().inCall) return;
  changeFrame([inCall](auto& s) { s.inCall = inCall; });
}

int StatusBar::style() { return UiContext::current().statusBar().style; }
void StatusBar::setStyle(int style) { UiContext::current().statusBar().style = style; }
bool StatusBar::networkActivityIndicatorVisible() {
  return UiContext::current().statusBar().networkActivityIndicatorVisible;
}
void StatusBar::setNetworkActivityIndicatorVisible(bool v) {
  UiContext::current().statusBar().networkActivityIndicatorVisible = v;
}
int StatusBar::dataNetworkType() { return UiContext::current().statusBar().dataNetworkType(); }
InterfaceOrientation StatusBar::orientation() { return UiContext::current().orientation(); }

namespace {

// The controller that decides a window's rotation: the last one presented
// over its root.
std::shared_ptr<ViewController> topFullScreen(const std::shared_ptr<ViewController>& root) {
  // Follows presentations to the last one; a null root gives null, and rotateInterface then passes
  // over that window.
  auto top = root;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

Value orientationInfo(InterfaceOrientation o) {
  Value::Dict d;
  d.emplace("UIApplicationStatusBarOrientationUserInfoKey", Value(static_cast<long long>(o)));
  return Value(std::move(d));
}

}  // namespace

// First asks the windows, then changes them: nothing is altered until the list of turning windows
// is complete, so a refusal leaves the interface as it was.
bool rotateInterface(InterfaceOrientation to, bool animated) {
  ORV_UI_ASSERT_MAIN("rotateInterface");
  auto& ctx = UiContext::current();
  auto& center = NotificationCenter::defaultCenter();
  // Posted before the checks, so observers hear it even when the interface already has this
  // orientation or refuses to turn.
  center.post(kDeviceOrientationDidChangeNotification);
  const InterfaceOrientation from = ctx.orientation();
  if (to == from) return false;
  std::vector<std::pair<std::shared_ptr<Window>, std::shared_ptr<ViewController>>> turning;
  for (const auto& w : ctx.windows()) {
    if (w->isHidden() || !w->followsScreen()) continue;
    auto top = topFullScreen(w->rootViewController());
    if (!top) continue;
    // The mask has one bit per orientation, at the position of its enum value: value 3 is tested
    // against 1 << 3, which is 8.
    if (!top->shouldAutorotate() || !(top->supportedInterfaceOrientations() & (1u << static_cast<int>(to)))) {
      // The key window's controller decides for the interface.
      if (w == ctx.keyWindow() || !ctx.keyWindow()) return false;
      continue;
    }
    turning.emplace_back(w, top);
  }
  if (turning.empty()) return false;
  center.post(kWillChangeStatusBarOrientationNotification, nullptr, orientationInfo(to));
  for (const auto& [w, top] : turning) {
    // The root hears first; a presented controller is told separately, and the comparison below
    // keeps a root that is its own top from hearing twice.
    if (auto root = w->rootViewController()) root->forwardWillRotate(to, kRotationDuration);
    if (top != w->rootViewController()) top->forwardWillRotate(to, kRotationDuration);
  }
  // Must precede the loop below, because Screen::bounds reads this orientation to decide whether
  // to swap width and height.
  ctx.setOrientation(to);
  for (const auto& [w, top] : turning) w->setFrame(Screen::main().bounds());
  ctx.keyboard().noteOrientationChanged();
  // Balanced by endPending in the posted callback, so the context counts as busy until the
  // rotation has finished.
  ctx.beginPending();
  // Weak references let a window or controller go away during the delay; the callback skips those
  // that did.
  std::vector<std::pair<std::weak_ptr<Window>, std::weak_ptr<ViewController>>> weak(turning.begin(), turning.end());
  const auto delay = animated ? std::chrono::nanoseconds(secondsToNanos(kRotationDuration)) : std::chrono::nanoseconds(0);
  ctx.main().postAfter(
      std::chrono::duration_cast<Duration>(delay),
      [weak, from] {
        UiContext::current().endPending();
        for (const auto& [w, t] : weak) {
          auto window = w.lock();
          auto top = t.lock();
          if (!window) continue;
          auto root = window->rootViewController();
          if (root) root->forwardDidRotate(from);
          if (top && top != root) top->forwardDidRotate(from);
        }
        // Carries the orientation that was left, whereas the earlier will-change notification
        // carried the new one.
        NotificationCenter::defaultCenter().post(kDidChangeStatusBarOrientationNotification, nullptr,
                                                 orientationInfo(from));
      },
      nullptr, "rotation");
  return true;
}

}  // namespace orv::platform::ui
