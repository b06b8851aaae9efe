// Controls: enabled, selected and highlighted states, targets and named
// actions for control events, and touch tracking with the platform's
// 70-point slop around the bounds for "inside".
//
// Owner: main. Targets are held weakly: an action whose owner has gone is
// skipped. A named action without a target goes along the responder chain
// from the control to the first responder that knows it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace orv::platform::ui {

enum ControlEvents : unsigned {
  kTouchDown = 1u << 0,
  kTouchDownRepeat = 1u << 1,
  kTouchDragInside = 1u << 2,
  kTouchDragOutside = 1u << 3,
  kTouchDragEnter = 1u << 4,
  kTouchDragExit = 1u << 5,
  kTouchUpInside = 1u << 6,
  kTouchUpOutside = 1u << 7,
  kTouchCancel = 1u << 8,
  kValueChanged = 1u << 12,
  kEditingDidBegin = 1u << 16,
  kEditingChanged = 1u << 17,
  kEditingDidEnd = 1u << 18,
  kEditingDidEndOnExit = 1u << 19,
  kAllTouchEvents = 0x0FFFu,
  kAllEditingEvents = 0x000F0000u,
  kAllEvents = 0xFFFFFFFFu,
};

enum ControlState : unsigned { kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4 };

inline constexpr double kControlTouchSlop = 70;

class Control : public View {
 public:
  using View::View;

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h);
  unsigned state() const;
  bool isTracking() const { return tracking_; }
  bool isTouchInside() const { return touchInside_; }

  using Handler = std::function<void(Control& sender, const Event* event)>;
  // `owner` is held weakly; the handler runs while it lives.
  void addTarget(std::weak_ptr<void> owner, Handler fn, unsigned events);
  // A named action with no target: the responder chain from the control.
  void addAction(std::string name, unsigned events);
  void removeTargets(const void* owner, unsigned events = kAllEvents);
  void removeActions(const std::string& name, unsigned events = kAllEvents);
  unsigned allControlEvents() const;

  void sendActionsForControlEvents(unsigned events, const Event* event = nullptr);

  // A disabled control is passed over, as the platform does: the touch
  // reaches what lies below it.
  std::shared_ptr<View> hitTest(Point p, const Event* event) override;

  void touchesBegan(const Touches& t, const Event& e) override;
  void touchesMoved(const Touches& t, const Event& e) override;
  void touchesEnded(const Touches& t, const Event& e) override;
  void touchesCancelled(const Touches& t, const Event& e) override;

 protected:
  // The state changed: subclasses refresh what they show.
  virtual void stateChanged() {}

 private:
  struct Entry {
    std::weak_ptr<void> owner;
    bool hasOwner = false;
    Handler fn;
    std::string action;
    unsigned events = 0;
  };
  bool insideWithSlop(const Touch& t) const;

  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  bool touchInside_ = false;
  std::vector<Entry> entries_;
};

}  // namespace orv::platform::ui
