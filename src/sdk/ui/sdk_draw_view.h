// A view that paints itself through a callback (the alert panel's body).
//
// Owner: main.
#pragma once

#include <functional>

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/view.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaDrawView : public ui::View {
 public:
  using DrawBlock = std::function<void(const ui::Rect& rect, ui::GraphicsContext& context)>;
  using ui::View::View;
  // Stores the callback and asks for a redraw.
  void beginToDraw(DrawBlock block);
  void draw(const ui::Rect& rect) override;

 private:
  DrawBlock block_;
};

}  // namespace orv::sdk
