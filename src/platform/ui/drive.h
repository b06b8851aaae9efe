// Driving the views as a user would, for the test driver and for a program
// alike (the app's control channel): finding views by identifier, text, tag
// or kind; taps hit-tested where a finger lands, so a covered view fails and
// the failure names the view that got the touch; typing through the first
// responder one user-perceived character at a time; the visible windows as
// an indented text tree. Results are plain: done, or the failure's text.
//
// Owner: main, or the thread pumping it (a test). Each touch phase and each
// typed character is one main-queue item, drained before the next step; from
// inside a main-queue item the drain is a nested run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/responder.h"
#include "platform/ui/text_input.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class ViewQuery {
 public:
  // "<Class>.<field>".
  static ViewQuery id(std::string identifier);
  // The text a user reads: a label's text, a button's current title.
  static ViewQuery text(std::string text);
  static ViewQuery tag(std::int64_t tag);
  template <class T>
  static ViewQuery kind() {
    ViewQuery q;
    q.kind_ = [](const View& v) { return dynamic_cast<const T*>(&v) != nullptr; };
    q.what_ = "kind " + shortTypeName(typeid(T));
    return q;
  }
  // Only below `root`.
  ViewQuery within(std::shared_ptr<View> root) const;
  // Hidden views (and those below them) count too.
  ViewQuery includeHidden() const;

  bool matches(const View& v) const;
  const std::shared_ptr<View>& root() const { return root_; }
  bool hidden() const { return hidden_; }
  std::string description() const { return what_; }

 private:
  std::function<bool(const View&)> kind_;
  std::string what_;
  std::string id_;
  std::optional<std::string> text_;
  std::optional<std::int64_t> tag_;
  std::shared_ptr<View> root_;
  bool hidden_ = false;
};

// Done, or why not.
class DriveResult {
 public:
  static DriveResult done() { return DriveResult(); }
  static DriveResult failed(std::string why) { return DriveResult(std::move(why)); }
  explicit operator bool() const { return !failure_; }
  // Empty when done.
  const std::string& failure() const {
    static const std::string none;
    return failure_ ? *failure_ : none;
  }

 private:
  DriveResult() = default;
  explicit DriveResult(std::string why) : failure_(std::move(why)) {}
  std::optional<std::string> failure_;
};

struct DumpOptions {
  bool hiddenViews = true;  // list hidden views (flagged, without their subviews)
};

class Drive {
 public:
  explicit Drive(std::shared_ptr<UiContext> context = UiContext::currentShared());

  UiContext& context() const { return *context_; }

  // The first match, top window first, front to back; null when none.
  std::shared_ptr<View> find(const ViewQuery& q) const;
  std::vector<std::shared_ptr<View>> findAll(const ViewQuery& q) const;
  // The key window's root, followed through presentations, navigation tops
  // and selected tabs.
  std::shared_ptr<ViewController> topViewController() const;
  // The view a touch at this screen point (the windows' common coordinates)
  // would reach.
  std::shared_ptr<View> hitTestScreen(Point screenPoint) const;

  // The centre of the part of the view its clipping ancestors and window
  // leave visible, on the screen; a failure when no view matches or the
  // match is not visible.
  DriveResult visibleCentre(const ViewQuery& q, Point& out) const;
  // As visibleCentre, and a touch there must reach the view (the view, a
  // part of it, or the control around a part that takes no touches): else
  // the failure names the view that would get the touch.
  DriveResult landing(const ViewQuery& q, Point& out) const;

  // A touch at the view's visible centre, began and ended one turn apart.
  DriveResult tap(const ViewQuery& q);
  // A touch at a screen point; a failure when no view is there.
  DriveResult tapAt(Point screenPoint);
  // A finger for control sequences: each phase is one main-queue turn.
  std::shared_ptr<Touch> press(Point screenPoint);
  void move(const std::shared_ptr<Touch>& touch, Point screenPoint);
  void release(const std::shared_ptr<Touch>& touch);
  void cancel(const std::shared_ptr<Touch>& touch);

  // Taps the view to focus it (unless it is first already), then inserts
  // one user-perceived character at a time through the first responder's
  // text input, a turn each, so a delegate can refuse or rewrite each;
  // "\n" is the return key.
  DriveResult type(const ViewQuery& q, const std::string& utf8);
  // Runs `fn` on the first responder's text input as one main-queue item;
  // a failure when the first responder takes no text.
  DriveResult withInput(const char* what, const std::function<void(TextInput&)>& fn);
  // User-perceived characters of UTF-8 text (combining marks, joiners,
  // variation selectors and flag pairs stay with their base).
  static std::vector<std::string> characters(const std::string& utf8);

  // The visible windows, front to back, one line per view.
  std::string dump(const DumpOptions& options = {}) const;
  // A view as the dump names it: kind, [tag], id=, "text".
  static std::string describe(const View& v);

  // Runs `fn` as one main-queue item, then drains the queue.
  void onMain(const std::function<void()>& fn);
  // Told after each step (a touch phase, a whole typed text, a text-input
  // action) with its description.
  void setStepObserver(std::function<void(const std::string&)> fn) { stepObserver_ = std::move(fn); }

 private:
  void sendPhase(const std::shared_ptr<Touch>& touch, TouchPhase phase);
  void step(const std::string& action) const {
    if (stepObserver_) stepObserver_(action);
  }

  std::shared_ptr<UiContext> context_;
  std::function<void(const std::string&)> stepObserver_;
};

}  // namespace orv::platform::ui
