// A view whose drawing is a block: the alert view draws part of its
// background through one; the action sheet uses one without a block as the
// container of its content.
//
// Owner: main.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

// Blocks are shared handles: the same handle is the same block.
using DrawFunction = std::function<void(const ui::Rect& rect, ui::GraphicsContext* context)>;
using DrawBlock = std::shared_ptr<const DrawFunction>;

inline DrawBlock makeDrawBlock(DrawFunction fn) { return std::make_shared<const DrawFunction>(std::move(fn)); }

class DrawView : public ui::View {
 public:
  using ui::View::View;

  // A different handle is kept and asks for a repaint; the held one again
  // changes nothing.
  void beginToDraw(DrawBlock block);
  const DrawBlock& block() const { return block_; }
  // After the base's drawing, the block with the rectangle and the current
  // context; without a block nothing more.
  void draw(const ui::Rect& rect) override;

 private:
  DrawBlock block_;
};

}  // namespace orv::app
