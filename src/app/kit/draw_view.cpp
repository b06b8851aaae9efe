/*
 * Runs a replaceable drawing block, checking both handle and function first, since calling an
 * empty std::function throws.
 */
#include "app/kit/draw_view.h"

namespace orv::app {

void DrawView::beginToDraw(DrawBlock block) {
  if (block == block_) return;
  block_ = std::move(block);
  setNeedsDisplay();
}

void DrawView::draw(const ui::Rect& rect) {
  ui::View::draw(rect);
  if (block_ && *block_) (*block_)(rect, ui::currentContext());
}

}  // namespace orv::app
