// Controls and buttons. Controls: enabled, selected and highlighted states,
// targets and named actions for control events, and touch tracking with the
// platform's 70-point slop around the bounds for "inside".
//
// Buttons: custom and system types, per-state title, title colour, shadow
// colour, image and background image (a state without its own value shows
// the normal state's), content, title and image edge insets.
//
// Owner: main. Targets are held weakly: an action whose owner has gone is
// skipped. A named action without a target goes along the responder chain
// from the control to the first responder that knows it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/label.h"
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
// The red of destructive choices: a table row's Delete button, an action
// sheet's destructive button.
inline const Color kDestructiveColor = Color::rgba(1, 59.0 / 255, 48.0 / 255);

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

enum class ButtonType { kCustom = 0, kSystem = 1 };

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::kCustom, const Rect& frame = {});

  ButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, unsigned state);
  void setTitleColor(std::optional<Color> color, unsigned state);
  void setTitleShadowColor(std::optional<Color> color, unsigned state);
  void setImage(std::shared_ptr<Image> image, unsigned state);
  void setBackgroundImage(std::shared_ptr<Image> image, unsigned state);

  std::optional<std::string> titleForState(unsigned state) const;
  std::optional<Color> titleColorForState(unsigned state) const;
  std::optional<Color> titleShadowColorForState(unsigned state) const;
  std::shared_ptr<Image> imageForState(unsigned state) const;
  std::shared_ptr<Image> backgroundImageForState(unsigned state) const;

  std::string currentTitle() const { return titleForState(state()).value_or(""); }
  std::shared_ptr<Image> currentImage() const { return imageForState(state()); }
  std::shared_ptr<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

  EdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;

  std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
  std::shared_ptr<ImageView> imageView() const { return imageView_; }

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;
  std::string accessibleText() const override { return currentTitle(); }

 protected:
  void stateChanged() override;

 private:
  template <class T>
  static std::optional<T> lookup(const std::map<unsigned, T>& values, unsigned state);
  void refresh();
  // A shown title label of 0 or several lines.
  bool titleWraps() const;

  ButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, Color> shadowColors_;
  std::map<unsigned, std::shared_ptr<Image>> images_;
  std::map<unsigned, std::shared_ptr<Image>> backgrounds_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
};

}  // namespace orv::platform::ui
