/*
 * Keeps one paint callback, replaced by beginToDraw, and runs it in draw when a graphics context
 * exists.
 */
#include "sdk/ui/sdk_draw_view.h"

namespace orv::sdk {

void OrvantaDrawView::beginToDraw(DrawBlock block) {
  block_ = std::move(block);
  setNeedsDisplay();
}

void OrvantaDrawView::draw(const ui::Rect& rect) {
  ui::View::draw(rect);
  ui::GraphicsContext* context = ui::currentContext();
  if (block_ && context != nullptr) block_(rect, *context);
}

}  // namespace orv::sdk
