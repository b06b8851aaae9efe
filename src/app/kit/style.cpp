/*
 * Holds the hairline width, worked out once per shared object, next to stateless helpers for icon
 * masks and flat colour images.
 */
#include "app/kit/style.h"

#include "platform/runtime.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {

UnificationOfStyle& UnificationOfStyle::USSharedStyle() {
  return *platform::Runtime::current().attached<UnificationOfStyle>(
      [] { return std::make_shared<UnificationOfStyle>(); });
}

double UnificationOfStyle::theMinLineWidth() {
  ORV_UI_ASSERT_MAIN("UnificationOfStyle::theMinLineWidth");
  // Zero marks a width not yet read; both possible results are non-zero, so a later change of
  // screen scale has no effect.
  if (minLineWidth_ == 0) minLineWidth_ = ui::Screen::main().scale() >= 2 ? 0.5 : 1.0;
  return minLineWidth_;
}

// With 130 × 130 and r = 10 the top edge is straight from x = 60 to 70, then curves to (130, 60)
// with its control point at (140, -10). The curve only leans towards that point, passing through
// (120, 10) midway; a larger r pushes the corners further out.
ui::BezierPath UnificationOfStyle::iconMaskPath(ui::Size size, double r) {
  const double w = size.width, h = size.height;
  ui::BezierPath path;
  path.moveTo({7 * w / 13, 0});
  path.quadTo({w + r, -r}, {w, 6 * h / 13});
  path.lineTo({w, 7 * h / 13});
  path.quadTo({w + r, h + r}, {7 * w / 13, h});
  path.lineTo({6 * w / 13, h});
  path.quadTo({-r, h + r}, {0, 7 * h / 13});
  path.lineTo({0, 6 * h / 13});
  path.quadTo({-r, -r}, {6 * w / 13, 0});
  path.close();
  return path;
}

std::shared_ptr<ui::ShapeLayer> UnificationOfStyle::USGetMaskLayerByFrame(const ui::Rect& frame, double radius) {
  auto layer = std::make_shared<ui::ShapeLayer>();
  layer->frame = frame;
  layer->fillColor = ui::Color::black();
  // Only the size goes in, because the layer's frame already carries the origin.
  layer->path = iconMaskPath(frame.size, radius);
  return layer;
}

std::shared_ptr<ui::Image> UnificationOfStyle::USGetImageWithSize(ui::Size size, ui::Color color) {
  if (!(size.width > 0 && size.height > 0)) return nullptr;
  ui::beginImageContext(size, false, 1);
  ui::currentContext()->setFillColor(color);
  ui::currentContext()->fillRect({0, 0, size.width, size.height});
  auto image = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  return image;
}

}  // namespace orv::app
