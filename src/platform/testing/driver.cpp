// Owner: the test thread (main). Finding and touches (through the drive
// core), time and the life cycle.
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

// Rounds through whole nanoseconds to the clock's own unit.
Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(ui::secondsToNanos(s)));
}

}  // namespace

// Recording needs both ORV_SCREENS and a running test to name the folder after; otherwise
// screensDir_ stays empty, which is what switches recordStep off.
Driver::Driver() : context_(ui::UiContext::currentShared()), drive_(context_) {
  const char* dir = std::getenv("ORV_SCREENS");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (dir && *dir && test) {
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (auto& c : name) {
      // Parameterised tests have slashes in their names, which would nest folders:
      // "Sizes/Table.Scrolls/0" becomes "Sizes_Table.Scrolls_0".
      if (c == '/') c = '_';
    }
    screensDir_ = (std::filesystem::path(dir) / name).string();
    std::error_code ec;
    // Clears the pictures of an earlier run, whose steps could otherwise mix with these. The next
    // call overwrites ec, so only a failure to create the folder turns recording off.
    std::filesystem::remove_all(screensDir_, ec);
    std::filesystem::create_directories(screensDir_, ec);
    if (ec) screensDir_.clear();
    // The pictures are painted with pango: lay the views out with it too.
    if (!screensDir_.empty()) {
      ui::render::usePangoMeasurer();
      drive_.setStepObserver([this](const std::string& action) { recordStep(action); });
    }
  }
}

void Driver::recordStep(const std::string& action) {
  if (screensDir_.empty()) return;
  auto top = topViewController();
  char file[160];
  // Step 7 under a controller of kind Foo gives 007-Foo.png. The number goes up before use, so the
  // first picture is 001, and snprintf cuts a name too long for the buffer.
  std::snprintf(file, sizeof file, "%03d-%s.png", ++step_, top ? top->kindName().c_str() : "none");
  ui::render::Renderer::writeScreenPng((std::filesystem::path(screensDir_) / file).string());
  auto escape = [](const std::string& t) {
    std::string out;
    for (char c : t) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
  };
  index_ += "<figure><img src=\"" + std::string(file) + "\" width=\"375\"><figcaption>" + std::to_string(step_) + ". " +
            escape(action) + "</figcaption></figure>\n";
  // The whole index is rewritten from index_ at each step, so it is complete up to the last action
  // even when the test stops early.
  std::ofstream((std::filesystem::path(screensDir_) / "index.html").string(), std::ios::trunc)
      << "<!doctype html><meta charset=\"utf-8\"><title>" << escape(std::filesystem::path(screensDir_).filename().string())
      << "</title><style>figure{display:inline-block;margin:8px}</style>\n" << index_;
}

Driver::~Driver() {
  // The hook set by respondToAlerts captures this driver, so it goes first, before the teardown
  // and the last drain can run anything that might call it.
  context_->main().setNestedIdleHook(nullptr);
  context_->tearDown();
  context_->main().runUntilIdle();
}

std::vector<std::shared_ptr<ui::View>> Driver::findAll(const Query& q) const { return drive_.findAll(q); }

std::shared_ptr<ui::View> Driver::find(const Query& q) const { return drive_.find(q); }

std::shared_ptr<ui::ViewController> Driver::topViewController() const { return drive_.topViewController(); }

std::shared_ptr<ui::View> Driver::hitTestScreen(ui::Point p) const { return drive_.hitTestScreen(p); }

::testing::AssertionResult Driver::asserted(const ui::DriveResult& r, bool withDump) const {
  if (r) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << r.failure();
  if (withDump) {
    // Shared by all drivers of the process, so one failure's dump does not take the name of
    // another's.
    static std::atomic<int> count{0};
    failure << " (dump: " << writeDump("orv-tap-" + std::to_string(++count)) << ")";
  }
  return failure;
}

::testing::AssertionResult Driver::startPoint(const Query& q, ui::Point& out) {
  return asserted(drive_.visibleCentre(q, out));
}

void Driver::panAt(ui::Point p, ui::Point translation, double velocity, int steps) {
  auto touch = press(p);
  // The speed is kept by choosing the time between moves: 90 points in 3 steps are 30 points each,
  // which at 1500 points per second means 0.02 s a step. Steps must be above zero, as it is the
  // divisor here.
  const double stepLength = std::hypot(translation.x, translation.y) / steps;
  const double dt = velocity > 0 && stepLength > 0 ? stepLength / velocity : 1.0 / 60;
  for (int i = 1; i <= steps; ++i) {
    advance(dt);
    // Each point is worked out from the start, not from the previous point, so rounding does not
    // add up and the last move lands on the full translation.
    move(touch, {p.x + translation.x * i / steps, p.y + translation.y * i / steps});
  }
  // Without a velocity the finger rests, then repeats its last point: the final move covers no
  // distance in 0.1 s, so the lift does not follow straight after motion.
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
  // The finger stays down while the clock moves, so timers that fall due in this span run before
  // the release.
  advance(seconds);
  release(touch);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::swipe(const Query& q, unsigned direction) {
  ui::Point p;
  if (auto r = startPoint(q, p); !r) return r;
  // Bit 1 is right, 2 left, 4 up and 8 down. Right wins over left and down over up when both are
  // set; one bit from each axis gives a diagonal.
  const double dx = (direction & 1) ? 90 : (direction & 2) ? -90 : 0;
  const double dy = (direction & 8) ? 90 : (direction & 4) ? -90 : 0;
  panAt(p, {dx, dy}, 1500, 3);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::swipeBack() {
  auto key = context_->keyWindow();
  if (!key) return ::testing::AssertionFailure() << "no key window";
  const ui::Rect f = key->frame();
  // Starts 5 points inside the left edge. In a window 320 wide the finger travels 192 points and
  // ends at 197, past the middle at 160.
  panAt({f.minX() + 5, f.midY()}, {f.width() * 0.6, 0}, 1500, 10);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::tap(const Query& q) { return asserted(drive_.tap(q), true); }

::testing::AssertionResult Driver::tapAt(ui::Point p) { return asserted(drive_.tapAt(p)); }

std::shared_ptr<ui::Touch> Driver::press(ui::Point p) { return drive_.press(p); }

HeldTouch Driver::press(const Query& q) {
  ui::Point p;
  // A failure is recorded here because the return type has no room for it; the caller gets an
  // empty HeldTouch.
  if (auto r = drive_.landing(q, p); !r) {
    ADD_FAILURE() << r.failure();
    return {};
  }
  // The held touch keeps a plain pointer to this driver and must not be used after it is gone.
  return HeldTouch(this, press(p));
}

void HeldTouch::moveTo(ui::Point p) {
  // An empty touch ignores every phase, so a test can carry on after a failed press.
  if (touch_) driver_->move(touch_, p);
}

void HeldTouch::release() {
  if (touch_) driver_->release(touch_);
}

void HeldTouch::cancel() {
  if (touch_) driver_->cancel(touch_);
}

void Driver::move(const std::shared_ptr<ui::Touch>& touch, ui::Point p) { drive_.move(touch, p); }

void Driver::release(const std::shared_ptr<ui::Touch>& touch) { drive_.release(touch); }

void Driver::cancel(const std::shared_ptr<ui::Touch>& touch) { drive_.cancel(touch); }

void Driver::advance(double s) {
  // Work already queued runs at the present time, before the clock moves.
  context_->main().runUntilIdle();
  context_->main().advance(seconds(s));
  recordStep("advance " + ui::formatNumber(s) + " s");
}

bool Driver::settle() {
  auto& main = context_->main();
  // The limit is on the virtual clock, so the loop takes at most about 500 steps of 10 ms, however
  // long they really last.
  const auto deadline = main.clock().now() + std::chrono::seconds(5);
  main.runUntilIdle();
  while (context_->pending() > 0 && main.clock().now() < deadline) main.advance(std::chrono::milliseconds(10));
  main.runUntilIdle();
  recordStep("settle");
  // Asked again after the last drain, which may itself have finished or started something.
  return context_->pending() == 0;
}

// The predicate is tested before each 10 ms step and once more for the result, so it runs at least
// twice and must bear repeated calls. A condition that holds only between two steps is missed.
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
  // The posted item writes to a local by reference, so the queue must be drained before this
  // method returns.
  context_->main().post([&] { turned = ui::rotateInterface(to, animated); });
  context_->main().runUntilIdle();
  recordStep("rotate");
  return turned;
}

}  // namespace orv::platform::testing
