// Touches and events as the window delivers them, and the responder chain:
// touches a responder does not handle go to its next responder, and actions
// sent with no target go to the first responder along the chain that knows
// them by name.
//
// Owner: main.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::platform::ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { kBegan, kMoved, kStationary, kEnded, kCancelled };

struct Touch {
  TouchPhase phase = TouchPhase::kBegan;
  Point windowLocation;            // in the window's coordinates
  Point previousWindowLocation;
  int tapCount = 1;
  std::weak_ptr<Window> window;
  std::weak_ptr<View> view;        // the hit-tested view, fixed at began
  bool cancelled = false;          // its view left the window: no later phase
  double timestamp = 0;            // seconds on the clock of the last phase
  // Recognisers on the hit path when it began, nearest the view first.
  std::vector<std::weak_ptr<GestureRecognizer>> gestureRecognizers;
  bool viewCancelled = false;      // a recogniser took it: the view heard cancel
  bool beganDelayed = false;       // the view's began waits for recognisers to fail

  // Location in `view`'s coordinates (the window's when null).
  Point locationInView(const View* view) const;
};

struct Event {
  // kNone marks the platform's own hit tests outside touch delivery (the
  // driver's probes), so a view that acts on touches can tell them apart.
  enum class Type { kTouches, kMotion, kRemoteControl, kNone };
  Type type = Type::kTouches;
  std::vector<std::shared_ptr<Touch>> touches;
  double timestamp = 0;  // seconds on the clock
};

class Control;

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  virtual ~Responder() = default;

  virtual Responder* nextResponder() const { return nullptr; }

  using Touches = std::vector<std::shared_ptr<Touch>>;
  virtual void touchesBegan(const Touches& t, const Event& e);
  virtual void touchesMoved(const Touches& t, const Event& e);
  virtual void touchesEnded(const Touches& t, const Event& e);
  virtual void touchesCancelled(const Touches& t, const Event& e);

  // Actions by name ("popTheViewController:"): a control's action with no
  // target is delivered to the first responder of its chain that has one.
  using Action = std::function<void(Control* sender, const Event* event)>;
  void setAction(const std::string& name, Action fn) { actions_[name] = std::move(fn); }
  // Runs the named action when this responder has it (a named entry, or a
  // standard action it knows).
  bool performAction(const std::string& name, Control* sender, const Event* event);
  bool hasAction(const std::string& name) const { return actions_.count(name) != 0; }

  // Whether this responder, or the first one along its chain that knows
  // the action, would perform it ("paste:"). Overrides refuse what a screen
  // forbids (the copy guard, the web view's edit menu).
  virtual bool canPerformAction(const std::string& action, Responder* sender) const;

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  // Asks the current first responder to resign first; false when it refuses
  // or this responder cannot become first.
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;

  // What the keyboard host shows while this responder is first: its own
  // input view (null: the system keyboard when it takes text input, else
  // none) and the accessory bar above it.
  virtual std::shared_ptr<View> inputView() const { return nullptr; }
  virtual std::shared_ptr<View> inputAccessoryView() const { return nullptr; }

 protected:
  // The actions every responder knows without a named entry
  // ("resignFirstResponder"); text inputs add the edit actions.
  virtual bool performStandardAction(const std::string& name, Responder* sender);

 private:
  std::map<std::string, Action> actions_;
};

}  // namespace orv::platform::ui
