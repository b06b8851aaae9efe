/*
 * Paints a button's background as a filled path whose shape comes from the corner type and whose
 * colour comes from the pressed state. Touch handlers let the base button update its highlight
 * first, then copy it into the button's own flag and ask for a repaint if it changed. Drawing
 * reads that flag, not the base's, so the two must be kept in step through followHighlight.
 */
#include "app/kit/corner_radius_button.h"

#include <numbers>

#include "platform/ui/draw/graphics_context.h"

namespace orv::app {

namespace {
constexpr double kPi = std::numbers::pi;
}  // namespace

CornerRadiusButton::CornerRadiusButton(const ui::Rect& frame) : ui::Button(ui::ButtonType::kCustom, frame) {
  setNeedsDisplay();
}

void CornerRadiusButton::setCornerRadiusType(std::int32_t type) {
  cornerRadiusType_ = type;
  setNeedsDisplay();
}

std::optional<ui::BezierPath> CornerRadiusButton::outline(std::int32_t type, ui::Size size) {
  const double w = size.width, h = size.height, r = kRadius;
  ui::BezierPath p;
  switch (type) {
    case kCornerNone:
      return ui::BezierPath::rect({0, 0, w, h});
    case kCornerAllFour:
      return ui::BezierPath::roundedRect({0, 0, w, h}, r);
    case kCornerTopBoth:
      p.moveTo({0, r});
      // Angles run from the positive x axis towards positive y, which points down, so pi is the
      // left and 1.5 pi the top. At width 100 this arc goes from (0, 6) to (6, 0) and the next
      // from (94, 0) to (100, 6).
      p.addArc({r, r}, r, kPi, 1.5 * kPi, true);
      p.lineTo({w - r, 0});
      p.addArc({w - r, r}, r, 1.5 * kPi, 2 * kPi, true);
      p.lineTo({w, h});
      p.lineTo({0, h});
      p.close();
      return p;
    case kCornerBottomBoth:
      p.moveTo({0, 0});
      p.lineTo({w, 0});
      p.lineTo({w, h - r});
      p.addArc({w - r, h - r}, r, 0, 0.5 * kPi, true);
      p.lineTo({r, h});
      p.addArc({r, h - r}, r, 0.5 * kPi, kPi, true);
      p.close();
      return p;
    case kCornerBottomLeftOnly:
      p.moveTo({0, 0});
      p.lineTo({w, 0});
      p.lineTo({w, h});
      p.lineTo({r, h});
      p.addArc({r, h - r}, r, 0.5 * kPi, kPi, true);
      p.close();
      return p;
    case kCornerBottomRightOnly:
      p.moveTo({0, 0});
      p.lineTo({w, 0});
      p.lineTo({w, h - r});
      p.addArc({w - r, h - r}, r, 0, 0.5 * kPi, true);
      p.lineTo({0, h});
      p.close();
      return p;
    default:
      return std::nullopt;
  }
}

ui::Color CornerRadiusButton::fillColor() const {
  if (highlight_) return btnBackgroundColor_ ? btnBackgroundColor_->withAlpha(0.7) : ui::Color::white(0.92, 0.92);
  return btnBackgroundColor_ ? *btnBackgroundColor_ : ui::Color::white(1, 0.92);
}

// With highlighting barred, the flag keeps its last value and the fill does not follow presses.
void CornerRadiusButton::followHighlight() {
  if (cannotHighlighted_) return;
  if (isHighlighted() != highlight_) {
    highlight_ = isHighlighted();
    setNeedsDisplay();
  }
}

void CornerRadiusButton::touchesBegan(const Touches& t, const ui::Event& e) {
  // Holds the button through the base's handling, which may run code that drops the last other
  // reference, since followHighlight still uses its members afterwards.
  auto keep = self();
  ui::Button::touchesBegan(t, e);
  followHighlight();
}

void CornerRadiusButton::touchesMoved(const Touches& t, const ui::Event& e) {
  auto keep = self();
  ui::Button::touchesMoved(t, e);
  followHighlight();
}

void CornerRadiusButton::touchesEnded(const Touches& t, const ui::Event& e) {
  auto keep = self();
  ui::Button::touchesEnded(t, e);
  followHighlight();
}

void CornerRadiusButton::touchesCancelled(const Touches& t, const ui::Event& e) {
  auto keep = self();
  ui::Button::touchesCancelled(t, e);
  followHighlight();
}

void CornerRadiusButton::draw(const ui::Rect& rect) {
  ui::Button::draw(rect);
  auto* context = ui::currentContext();
  if (!context) return;
  // Built from the full bounds, not the rectangle passed in, so a partial repaint still gets the
  // same corners.
  const auto path = outline(cornerRadiusType_, bounds().size);
  if (!path) return;
  context->setFillColor(fillColor());
  context->fillPath(*path);
}

}  // namespace orv::app
