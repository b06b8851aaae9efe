/*
 * Paints a button body whose rounded corners depend on a type number and whose fill depends on a
 * remembered pressed state. Each touch handler lets the platform's button act first and then calls
 * followHighlight, which asks for a redraw only when the state has changed.
 */
#include "sdk/ui/sdk_corner_radius_button.h"

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/layer.h"

namespace orv::sdk {

std::optional<unsigned> cornerRadiusCorners(int type) {
  switch (type) {
    case 0:
      return ui::kCornerTopLeft | ui::kCornerTopRight;
    case 1:
      return ui::kCornerBottomLeft | ui::kCornerBottomRight;
    case 2:
      return ui::kAllCorners;
    case 3:
      // Zero is a valid answer meaning a body with square corners, unlike nullopt, for which draw
      // paints nothing.
      return 0u;
    case 4:
      return ui::kCornerBottomLeft;
    case 5:
      return ui::kCornerBottomRight;
    default:
      return std::nullopt;
  }
}

OrvantaCornerRadiusButton::OrvantaCornerRadiusButton(const ui::Rect& frame)
    : ui::Button(ui::ButtonType::kCustom, frame) {}

void OrvantaCornerRadiusButton::setCornerRadiusType(int type) {
  type_ = type;
  setNeedsDisplay();
}

void OrvantaCornerRadiusButton::followHighlight() {
  // Leaves the remembered state as it is, so the body keeps its current colour while touches are
  // still handled.
  if (cannotHighlighted_) return;
  if (isHighlighted() == currentIsHighlighted_) return;
  currentIsHighlighted_ = isHighlighted();
  setNeedsDisplay();
}

void OrvantaCornerRadiusButton::touchesBegan(const Touches& t, const ui::Event& e) {
  ui::Button::touchesBegan(t, e);
  // Called after the base handler so that it reads the highlight as that handler left it.
  followHighlight();
}

void OrvantaCornerRadiusButton::touchesMoved(const Touches& t, const ui::Event& e) {
  ui::Button::touchesMoved(t, e);
  followHighlight();
}

void OrvantaCornerRadiusButton::touchesEnded(const Touches& t, const ui::Event& e) {
  ui::Button::touchesEnded(t, e);
  followHighlight();
}

void OrvantaCornerRadiusButton::touchesCancelled(const Touches& t, const ui::Event& e) {
  ui::Button::touchesCancelled(t, e);
  followHighlight();
}

void OrvantaCornerRadiusButton::draw(const ui::Rect& rect) {
  const std::optional<unsigned> corners = cornerRadiusCorners(type_);
  ui::GraphicsContext* context = ui::currentContext();
  if (!corners || context == nullptr) return;
  // Uses the remembered state, not isHighlighted(), so a button barred from highlighting does not
  // turn grey under a finger.
  context->setFillColor(currentIsHighlighted_ ? ui::Color::rgba(0.92, 0.92, 0.92, 0.92) : ui::Color::white(1, 0.92));
  context->fillPath(ui::BezierPath::roundedRect(rect, *corners, {6, 6}));
}

}  // namespace orv::sdk
