// One circle of the gesture grid (type 2) or of the preview (type 1),
// drawn in its state's colours, turned by its angle so that its direction
// triangle points at the next joined circle.
//
// Owner: main.
#pragma once

#include "platform/ui/view.h"
#include "sdk/ui/pc_gesture.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaPCCircle : public ui::View {
 public:
  OrvantaPCCircle();

  bool arrow() const { return arrow_; }
  void setArrow(bool on) { arrow_ = on; }
  int state() const { return state_; }
  void setState(int state);
  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  double angle() const { return angle_; }
  void setAngle(double angle);
  // The current state's colours (the table's; stored values are not used).
  ui::Color outCircleColor() const;
  ui::Color inCircleColor() const;
  ui::Color trangleColor() const;

  void draw(const ui::Rect& rect) override;
  std::string kindName() const override { return "OrvantaPCCircle"; }

 private:
  bool arrow_ = true;
  int state_ = gesture::kNormal;
  int type_ = 2;
  double angle_ = 0;
};

// The colour of a gesture RGB triple, opaque.
ui::Color GestureColour(gesture::Rgb rgb);

}  // namespace orv::sdk
