// Owner: the test thread (main). Touches, time and the life cycle.
#include "platform/testing/driver.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/main_queue.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::testing {

namespace {

Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(ui::secondsToNanos(s)));
}

// The part of `v` left visible by its clipping ancestors and its window, in
// the window's coordinates.
ui::Rect visibleRect(const ui::View& v) {
  ui::Rect r = v.convertRectTo(v.bounds(), nullptr);
  for (const ui::View* a = v.superview(); a; a = a->superview()) {
    if (a->clipsToBounds() || !a->superview()) r = r.intersection(a->convertRectTo(a->bounds(), nullptr));
  }
  return r;
}

// Whether a touch that reached `receiver` is a touch of `target`: the
// target itself, a part of it, or the interactive view around a target that
// takes no touches of its own (a button's title label).
bool reaches(const ui::View& receiver, const ui::View& target) {
  if (receiver.isDescendantOfView(&target)) return true;
  if (!target.isDescendantOfView(&receiver)) return false;
  for (const ui::View* v = &target; v != &receiver; v = v->superview()) {
    if (v->isUserInteractionEnabled()) return false;
  }
  return true;
}

ui::Point toWindow(const ui::Window& w, ui::Point screen) {
  return {screen.x - w.frame().origin.x, screen.y - w.frame().origin.y};
}

// The event of the driver's own hit tests: no touch is delivered by them.
ui::Event probeEvent() {
  ui::Event e;
  e.type = ui::Event::Type::kNone;
  return e;
}

}  // namespace

Driver::Driver() : context_(ui::UiContext::currentShared()) {
  const char* dir = std::getenv("ORV_SCREENS");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (dir && *dir && test) {
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (auto& c : name) {
      if (c == '/') c = '_';
    }
    screensDir_ = (std::filesystem::path(dir) / name).string();
    std::error_code ec;
    std::filesystem::remove_all(screensDir_, ec);
    std::filesystem::create_directories(screensDir_, ec);
    if (ec) screensDir_.clear();
    // The pictures are painted with pango: lay the views out with it too.
    if (!screensDir_.empty()) ui::render::usePangoMeasurer();
  }
}

void Driver::recordStep(const std::string& action) {
  if (screensDir_.empty()) return;
  auto top = topViewController();
  char file[160];
  std::snprintf(file, sizeof file, "%03d-%s.png", ++step_, top ? top->kindName().c_str() : "none");
  ui::render::Renderer::writeScreenPng((std::filesystem::path(screensDir_) / file).string());
  auto escape = [](const std::string& t) {
    std::string out;
    for (char c : t) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
  };
  index_ += "<figure><img src=\"" + std::string(file) + "\" width=\"375\"><figcaption>" + std::to_string(step_) + ". " +
            escape(action) + "</figcaption></figure>\n";
  std::ofstream((std::filesystem::path(screensDir_) / "index.html").string(), std::ios::trunc)
      << "<!doctype html><meta charset=\"utf-8\"><title>" << escape(std::filesystem::path(screensDir_).filename().string())
      << "</title><style>figure{display:inline-block;margin:8px}</style>\n" << index_;
}

Driver::~Driver() {
  context_->main().setNestedIdleHook(nullptr);
  context_->tearDown();
  context_->main().runUntilIdle();
}

std::shared_ptr<ui::View> Driver::hitTestScreen(ui::Point p) const {
  const ui::Event probe = probeEvent();
  for (const auto& w : context_->windowsFrontToBack()) {
    if (auto hit = w->hitTest(toWindow(*w, p), &probe)) return hit;
  }
  return nullptr;
}

::testing::AssertionResult Driver::startPoint(const Query& q, ui::Point& out) {
  auto target = find(q);
  if (!target) return ::testing::AssertionFailure() << "no view matches " << q.description();
  const ui::Rect visible = visibleRect(*target);
  if (visible.isNull() || visible.isEmpty() || !target->window()) {
    return ::testing::AssertionFailure() << describe(*target) << " is not visible";
  }
  out = {visible.center().x + target->window()->frame().origin.x,
         visible.center().y + target->window()->frame().origin.y};
  return ::testing::AssertionSuccess();
}

void Driver::panAt(ui::Point p, ui::Point translation, double velocity, int steps) {
  auto touch = press(p);
  const double stepLength = std::hypot(translation.x, translation.y) / steps;
  const double dt = velocity > 0 && stepLength > 0 ? stepLength / velocity : 1.0 / 60;
  for (int i = 1; i <= steps; ++i) {
    advance(dt);
    move(touch, {p.x + translation.x * i / steps, p.y + translation.y * i / steps});
  }
  if (velocity <= 0) {
    advance(0.1);
    move(touch, {p.x + translation.x, p.y + translation.y});
  }
  release(touch);
}

::testing::AssertionResult Driver::pan(const Query& q, ui::Point translation, double velocity, int steps) {
  ui::Point p;
  if (auto r = startPoint(q, p); !r) return r;
  panAt(p, translation, velocity, steps);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::drag(const Query& q, ui::Point fingerDelta, bool fling) {
  return pan(q, fingerDelta, fling ? 3000 : 0, 10);
}

::testing::AssertionResult Driver::longPress(const Query& q, double seconds) {
  ui::Point p;
  if (auto r = startPoint(q, p); !r) return r;
  auto touch = press(p);
  advance(seconds);
  release(touch);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::swipe(const Query& q, unsigned direction) {
  ui::Point p;
  if (auto r = startPoint(q, p); !r) return r;
  const double dx = (direction & 1) ? 90 : (direction & 2) ? -90 : 0;
  const double dy = (direction & 8) ? 90 : (direction & 4) ? -90 : 0;
  panAt(p, {dx, dy}, 1500, 3);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::swipeBack() {
  auto key = context_->keyWindow();
  if (!key) return ::testing::AssertionFailure() << "no key window";
  const ui::Rect f = key->frame();
  panAt({f.minX() + 5, f.midY()}, {f.width() * 0.6, 0}, 1500, 10);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::tap(const Query& q) {
  auto target = find(q);
  if (!target) {
    return ::testing::AssertionFailure() << "no view matches " << q.description() << " (dump: " << writeDump("orv-tap")
                                         << ")";
  }
  const ui::Rect visible = visibleRect(*target);
  if (visible.isNull() || visible.isEmpty() || !target->window()) {
    return ::testing::AssertionFailure() << describe(*target) << " is not visible";
  }
  const ui::Point inWindow = visible.center();
  const ui::Point onScreen{inWindow.x + target->window()->frame().origin.x,
                           inWindow.y + target->window()->frame().origin.y};
  auto receiver = hitTestScreen(onScreen);
  if (!receiver || !reaches(*receiver, *target)) {
    static std::atomic<int> count{0};
    const auto path = writeDump("orv-tap-" + std::to_string(++count));
    return ::testing::AssertionFailure() << "tap on " << describe(*target) << " at (" << ui::formatNumber(onScreen.x)
                                         << ", " << ui::formatNumber(onScreen.y) << ") reached "
                                         << (receiver ? describe(*receiver) : std::string("no view"))
                                         << " (dump: " << path << ")";
  }
  auto touch = press(onScreen);
  release(touch);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::tapAt(ui::Point p) {
  if (!hitTestScreen(p)) return ::testing::AssertionFailure() << "no view at that point";
  auto touch = press(p);
  release(touch);
  return ::testing::AssertionSuccess();
}

void Driver::sendPhase(const std::shared_ptr<ui::Touch>& touch, ui::TouchPhase phase) {
  context_->main().post([touch, phase] {
    touch->previousWindowLocation = touch->windowLocation;
    touch->phase = phase;
    ui::Event event;
    event.type = ui::Event::Type::kTouches;
    event.touches = {touch};
    if (auto w = touch->window.lock()) w->sendEvent(event);
  });
  context_->main().runUntilIdle();
}

std::shared_ptr<ui::Touch> Driver::press(ui::Point p) {
  auto touch = std::make_shared<ui::Touch>();
  const ui::Event probe = probeEvent();
  for (const auto& w : context_->windowsFrontToBack()) {
    const ui::Point local = toWindow(*w, p);
    if (w->hitTest(local, &probe)) {
      touch->window = w;
      touch->windowLocation = local;
      break;
    }
  }
  sendPhase(touch, ui::TouchPhase::kBegan);
  recordStep("press at (" + ui::formatNumber(p.x) + ", " + ui::formatNumber(p.y) + ")");
  return touch;
}

HeldTouch Driver::press(const Query& q) {
  ui::Point p;
  if (auto r = startPoint(q, p); !r) {
    ADD_FAILURE() << r.message();
    return {};
  }
  auto target = find(q);
  auto receiver = hitTestScreen(p);
  if (!receiver || !reaches(*receiver, *target)) {
    ADD_FAILURE() << "press on " << describe(*target) << " reached "
                  << (receiver ? describe(*receiver) : std::string("no view"));
    return {};
  }
  return HeldTouch(this, press(p));
}

void HeldTouch::moveTo(ui::Point p) {
  if (touch_) driver_->move(touch_, p);
}

void HeldTouch::release() {
  if (touch_) driver_->release(touch_);
}

void HeldTouch::cancel() {
  if (touch_) driver_->cancel(touch_);
}

void Driver::move(const std::shared_ptr<ui::Touch>& touch, ui::Point p) {
  if (auto w = touch->window.lock()) touch->windowLocation = toWindow(*w, p);
  sendPhase(touch, ui::TouchPhase::kMoved);
  recordStep("move to (" + ui::formatNumber(p.x) + ", " + ui::formatNumber(p.y) + ")");
}

void Driver::release(const std::shared_ptr<ui::Touch>& touch) {
  sendPhase(touch, ui::TouchPhase::kEnded);
  recordStep("release");
}

void Driver::cancel(const std::shared_ptr<ui::Touch>& touch) {
  sendPhase(touch, ui::TouchPhase::kCancelled);
  recordStep("cancel");
}

void Driver::advance(double s) {
  context_->main().runUntilIdle();
  context_->main().advance(seconds(s));
  recordStep("advance " + ui::formatNumber(s) + " s");
}

bool Driver::settle() {
  auto& main = context_->main();
  const auto deadline = main.clock().now() + std::chrono::seconds(5);
  main.runUntilIdle();
  while (context_->pending() > 0 && main.clock().now() < deadline) main.advance(std::chrono::milliseconds(10));
  main.runUntilIdle();
  recordStep("settle");
  return context_->pending() == 0;
}

bool Driver::runUntil(const std::function<bool()>& pred, double maxSeconds) {
  auto& main = context_->main();
  const auto deadline = main.clock().now() + seconds(maxSeconds);
  main.runUntilIdle();
  while (!pred() && main.clock().now() < deadline) main.advance(std::chrono::milliseconds(10));
  return pred();
}

Application::Testing& Driver::app() { return Application::sharedApplication().testing(); }

bool Driver::rotate(ui::InterfaceOrientation to, bool animated) {
  bool turned = false;
  context_->main().post([&] { turned = ui::rotateInterface(to, animated); });
  context_->main().runUntilIdle();
  recordStep("rotate");
  return turned;
}

}  // namespace orv::platform::testing
