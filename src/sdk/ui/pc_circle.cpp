/*
 * Draws one circle of a gesture pattern: an outline, an inner disc and, with the arrow on, a small
 * triangle. The colours are looked up from the state on each drawing, so a change of state or
 * angle has only to be stored and a redraw asked for.
 */
#include "sdk/ui/pc_circle.h"

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/layer.h"

namespace orv::sdk {

ui::Color GestureColour(gesture::Rgb rgb) { return ui::Color::rgba(rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0); }

OrvantaPCCircle::OrvantaPCCircle() { setBackgroundColor(ui::Color::clear()); }

void OrvantaPCCircle::setState(int state) {
  state_ = state;
  setNeedsDisplay();
}

void OrvantaPCCircle::setAngle(double angle) {
  angle_ = angle;
  setNeedsDisplay();
}

ui::Color OrvantaPCCircle::outCircleColor() const { return GestureColour(gesture::circleLook(state_).outline); }

ui::Color OrvantaPCCircle::inCircleColor() const {
  const auto inner = gesture::circleLook(state_).inner;
  return inner ? GestureColour(*inner) : ui::Color::clear();
}

ui::Color OrvantaPCCircle::trangleColor() const {
  const auto triangle = gesture::circleLook(state_).triangle;
  return triangle ? GestureColour(*triangle) : ui::Color::clear();
}

void OrvantaPCCircle::draw(const ui::Rect& rect) {
  ui::View::draw(rect);
  ui::GraphicsContext* ctx = ui::currentContext();
  if (ctx == nullptr) return;
  const double w = bounds().size.width;
  ctx->save();
  // Turned about the centre, so the triangle points along the angle.
  ctx->translate(w / 2, w / 2);
  // At angle 0 the triangle sits at the top; a quarter turn brings it to the right side.
  ctx->rotate(angle_);
  ctx->translate(-w / 2, -w / 2);
  ctx->setStrokeColor(outCircleColor());
  ctx->setLineWidth(1);
  ctx->strokePath(ui::BezierPath::oval({1, 1, w - 2, w - 2}));
  const double ratio = type_ == 2 ? 0.4 : 1.0;
  // Type 2 at width 60 gives 0.4 × 60 − 2 = 22, a small disc inset by 19. Type 1 at width 10 gives
  // 8, inset by 1, which fills the outline.
  const double inner = ratio * w - 2;
  ctx->setFillColor(inCircleColor());
  ctx->fillPath(ui::BezierPath::oval({(w - inner) / 2, (w - inner) / 2, inner, inner}));
  if (arrow_) {
    ui::BezierPath triangle;
    triangle.moveTo({w / 2, 10});
    triangle.lineTo({w / 2 - 5, 15});
    triangle.lineTo({w / 2 + 5, 15});
    triangle.close();
    ctx->setFillColor(trangleColor());
    ctx->fillPath(triangle);
  }
  ctx->restore();
}

}  // namespace orv::sdk
