// The shared style object: the thinnest line the screen draws (hairlines
// and gaps all over the kit) and the rounded mask of application icons.
//
// Owner: main, except USSharedStyle (a runtime attachment, made once under
// the runtime's lock).
#pragma once

#include <memory>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

namespace orv::app {

namespace ui = platform::ui;

class UnificationOfStyle {
 public:
  static UnificationOfStyle& USSharedStyle();

  // 0.5 on a screen of scale 2 or more, else 1.0: fixed at the first read.
  double theMinLineWidth();

  // The icon shape of `frame`'s size, in the layer's own coordinates (the
  // frame's origin does not enter it): straight middles of one thirteenth
  // of each side, corners bulging towards points `radius` outside the
  // frame's corners.
  static ui::BezierPath iconMaskPath(ui::Size size, double radius);
  // A black-filled shape layer with that path and the frame.
  static std::shared_ptr<ui::ShapeLayer> USGetMaskLayerByFrame(const ui::Rect& frame, double radius);
  // An image of that size in points, scale 1, filled with the colour.
  static std::shared_ptr<ui::Image> USGetImageWithSize(ui::Size size, ui::Color color);

 private:
  double minLineWidth_ = 0;
};

}  // namespace orv::app
