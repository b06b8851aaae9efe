// The on/off switch of the SDK's settings cells: a pill whose white thumb
// slides in a paging scroll view and follows the finger. It sends the
// value-changed event only for a user's tap or drag, never for a value set
// from code.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/scroll_view.h"

namespace orv::sdk {

namespace ui = platform::ui;

// The background colour when on (75, 147, 254) and when off (grey 0.8).
inline const ui::Color kBaseSwitchOnColor = ui::Color::rgba(75 / 255.0, 147 / 255.0, 254 / 255.0, 1);
inline const ui::Color kBaseSwitchOffColor = ui::Color::white(0.8);

class OrvantaBaseSwitch : public ui::Control {
 public:
  static std::shared_ptr<OrvantaBaseSwitch> initWithFrame(const ui::Rect& frame);
  // Use initWithFrame: the recognisers are added after construction.
  explicit OrvantaBaseSwitch(const ui::Rect& frame);

  void layoutSubviews() override;
  void draw(const ui::Rect& rect) override;

  bool isOn() const { return on_; }
  void setOn(bool on) { setOn(on, false); }
  void setOn(bool on, bool animated) { setOn(on, animated, false); }
  // Stores a changed value (sending the event first when asked), then
  // animates the colour over 0.2 s and moves the thumb, changed or not.
  void setOn(bool on, bool animated, bool sendEvent);
  float percentOn() const { return percentOn_; }
  void setPercentOn(float percent) { setPercentOn(percent, false); }
  void setPercentOn(float percent, bool animated);

  void panned(ui::PanGestureRecognizer& pan);
  void tapped();

  const std::shared_ptr<ui::View>& thumbView() const { return thumb_; }
  const std::shared_ptr<ui::ScrollView>& internalContainer() const { return container_; }

 private:
  void sharedInit();
  // The thumb's travel: content width minus the switch's width.
  double travel() const;

  bool on_ = true;
  float percentOn_ = 1.0f;
  std::shared_ptr<ui::View> thumb_;
  std::shared_ptr<ui::ScrollView> container_;
};

}  // namespace orv::sdk
