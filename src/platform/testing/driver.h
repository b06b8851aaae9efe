// The test driver of the view layer: finds views (by identifier, text, tag
// or kind), taps them as a finger would (hit-tested, so a covered view
// fails the tap and the failure names the view that got it), moves time on
// the virtual clock, drives the application's life cycle and dumps the
// visible windows as an indented text tree. Finding, touches, typing and the
// dump are the drive core's (platform/ui/drive.h), which a program without
// GoogleTest uses too; the driver adds assertions, gestures, time, alerts
// and the screens of ORV_SCREENS.
//
// Owner: the test thread, which is main (ScopedRuntime binds it). Declare
// the driver after the ScopedRuntime: its destructor ends the UI (hides the
// windows, drops the marks and the memory-warning observer) before the
// runtime's audit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/application.h"
#include "platform/ui/responder.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/drive.h"
#include "platform/ui/text_input.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::testing {

// Queries and dump options are the drive core's (platform/ui/drive.h).
using Query = ui::ViewQuery;
using DumpOptions = ui::DumpOptions;

class Driver;

// A finger held on a view (Driver::press(query)): each phase goes through
// the window to the view hit-tested when it began, one main-queue turn each.
class HeldTouch {
 public:
  HeldTouch() = default;
  HeldTouch(Driver* driver, std::shared_ptr<ui::Touch> touch) : driver_(driver), touch_(std::move(touch)) {}
  explicit operator bool() const { return touch_ != nullptr; }
  // To a point of the screen: the control's drag enter and exit follow.
  void moveTo(ui::Point screenPoint);
  void release();
  void cancel();
  const std::shared_ptr<ui::Touch>& touch() const { return touch_; }

 private:
  Driver* driver_ = nullptr;
  std::shared_ptr<ui::Touch> touch_;
};

class Driver {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The first match, top window first, front to back; null when none.
  std::shared_ptr<ui::View> find(const Query& q) const;
  std::vector<std::shared_ptr<ui::View>> findAll(const Query& q) const;
  // The key window's root, followed through presentations, navigation tops
  // and selected tabs.
  std::shared_ptr<ui::ViewController> topViewController() const;

  // A touch at the view's visible centre, began and ended one turn apart.
  ::testing::AssertionResult tap(const Query& q);
  // A touch at a point of the screen (the windows' common coordinates).
  ::testing::AssertionResult tapAt(ui::Point screenPoint);
  // The view a touch at this screen point would reach.
  std::shared_ptr<ui::View> hitTestScreen(ui::Point screenPoint) const;

  // A finger for control sequences: each step is one main-queue turn.
  std::shared_ptr<ui::Touch> press(ui::Point screenPoint);
  // A finger put down at the view's visible centre and held (pressed
  // looks, touch-down actions); empty, with a test failure, when no view
  // matches or another view would get the touch.
  HeldTouch press(const Query& q);
  void move(const std::shared_ptr<ui::Touch>& touch, ui::Point screenPoint);
  void release(const std::shared_ptr<ui::Touch>& touch);
  void cancel(const std::shared_ptr<ui::Touch>& touch);

  // Time on the virtual clock.
  void advance(double seconds);
  // Advances until no transition or finite animation is pending (at most
  // 5 s); false when something was still pending then.
  bool settle();
  bool runUntil(const std::function<bool()>& pred, double maxSeconds = 5);
  // The application's life cycle (Application::Testing).
  Application::Testing& app();
  bool rotate(ui::InterfaceOrientation to, bool animated = true);

  // Gestures from the view's visible centre (screen points, seconds on the
  // clock). `pan` moves the finger by `translation` in `steps` moves; with
  // `velocity` (points per second) above zero the moves come that fast and
  // the finger lifts at once (a fling), else 1/60 s apart and the finger
  // rests 0.1 s before it lifts.
  ::testing::AssertionResult pan(const Query& q, ui::Point translation, double velocity = 0, int steps = 10);
  // A drag of a scroll view: the finger moves by `fingerDelta`.
  ::testing::AssertionResult drag(const Query& q, ui::Point fingerDelta, bool fling = false);
  ::testing::AssertionResult longPress(const Query& q, double seconds = 0.6);
  ::testing::AssertionResult swipe(const Query& q, unsigned direction);
  // From the key window's left edge to past its middle, flung.
  ::testing::AssertionResult swipeBack();
  // Pan from a screen point.
  void panAt(ui::Point screenPoint, ui::Point translation, double velocity = 0, int steps = 10);

  // Scrolls the row of the table into view (not animated), lets the
  // layout pass give it a cell, then taps the cell.
  ::testing::AssertionResult selectRow(const Query& table, long section, long row);

  // The platform's alerts and sheets: presses a button of the newest one
  // on screen by index or title, after typing `fieldTexts` into its fields.
  ::testing::AssertionResult pressAlertButton(long index, const std::vector<std::string>& fieldTexts = {});
  ::testing::AssertionResult pressAlertButton(const std::string& title,
                                              const std::vector<std::string>& fieldTexts = {});
  // The scripted user: a nested run (runOnceBefore) that finds nothing to
  // run hands it each alert or sheet that came on screen, once; it answers
  // through this driver. An empty function ends it.
  using AlertResponder = std::function<void(Driver&, ui::ButtonSheet&)>;
  void respondToAlerts(AlertResponder fn);

  // The system sheets (platform/ui/system_sheets.h) answered as the user
  // would, each as one main-queue item, then the queue drained: the mail
  // composer on top of the key window's chain finished with `result`; an
  // app chosen in the visible Open-In menu, or (nullopt) the menu closed;
  // an activity picked in the last shown share sheet, or (nullopt) it
  // cancelled.
  ::testing::AssertionResult finishMailComposer(int result, const std::optional<std::string>& error = std::nullopt);
  ::testing::AssertionResult chooseOpenInApp(const std::optional<std::string>& bundleId);
  ::testing::AssertionResult pickActivity(const std::optional<std::string>& type);

  // Text input as a user gives it. `type` taps the view to focus it (when
  // it is not first already), then inserts one user-perceived character at
  // a time through the first responder's text input, a turn each, so a
  // delegate can refuse or rewrite each; "\n" is the return key.
  ::testing::AssertionResult type(const Query& q, const std::string& utf8);
  // Composition into the first responder: marked text, then committed.
  ::testing::AssertionResult typeMarked(const std::string& utf8, bool commit = true);
  // The edit menu's paste: refused unless the first responder's
  // canPerformAction("paste:") agrees.
  ::testing::AssertionResult paste();
  ::testing::AssertionResult deleteBackward(int times = 1);
  ::testing::AssertionResult pressReturn();
  // User-perceived characters of UTF-8 text (combining marks, joiners,
  // variation selectors and flag pairs stay with their base).
  static std::vector<std::string> characters(const std::string& utf8);

  std::string dump(const DumpOptions& options = {}) const;
  // Writes the dump to a file in the test's temporary folder; its path.
  std::string writeDump(const std::string& name) const;

  // A view as the dump names it: kind, [tag], id=, "text".
  static std::string describe(const ui::View& v);

 private:
  ::testing::AssertionResult startPoint(const Query& q, ui::Point& out);
  // A failure of the drive core as an assertion, with a dump of the screen
  // when `withDump`.
  ::testing::AssertionResult asserted(const ui::DriveResult& r, bool withDump = false) const;
  // With ORV_SCREENS=<folder>: the screen after an action, as
  // <folder>/<test>/<step>-<top controller>.png, listed in order by the
  // folder's index.html. Such a driver installs the pango measurer when it
  // is made, so make it before the test's views.
  void recordStep(const std::string& action);
  // Runs `fn` as one main-queue item, then drains the queue.
  void onMain(const std::function<void()>& fn) { drive_.onMain(fn); }
  ::testing::AssertionResult withInput(const char* what, const std::function<void(ui::TextInput&)>& fn);
  std::shared_ptr<ui::UiContext> context_;
  ui::Drive drive_;
  AlertResponder responder_;
  std::vector<std::weak_ptr<ui::View>> answered_;
  std::string screensDir_;
  int step_ = 0;
  std::string index_;
};

// Compares `text` with the golden file at `path`; with ORV_UPDATE_GOLDEN=1
// in the environment the file is rewritten instead.
::testing::AssertionResult matchesGolden(const std::string& text, const std::string& path);

}  // namespace orv::platform::testing
