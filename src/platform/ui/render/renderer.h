// The renderer: the view and layer tree painted with the drawing layer.
// Views are painted at their model values (an animated view at its final
// state; a repeating animation at its start), in tree order: transform and
// alpha, layer shadow, background clipped to the corners, layer contents,
// the platform view's own look, draw(rect), shape sublayers, subviews
// (clipped when asked), border, mask.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/draw/codec.h"
#include "platform/ui/draw/graphics_context.h"

namespace orv::platform::ui {

class View;
class Image;

// Paints a view and its subviews into the context in the view's own
// coordinates (its bounds' top left at the context's origin), under the
// context's transform: its position and transform are not applied.
void renderInContext(View& view, GraphicsContext& ctx);
// The view at its bounds' size as an image (scale 0: the screen's).
std::shared_ptr<Image> snapshotView(View& view, double scale = 0);

namespace render {

// A label (a button's title among them) or a segment title the renderer
// had to cut to fit: an ellipsis, lines left out, or a clipped line.
struct Truncation {
  std::string view;  // the identifier of the view or its nearest identified ancestor
  std::string kind;  // the view's class ("Label")
  std::string text;
};
// The cuts painted in this view context since the last call, in paint
// order; the list starts empty again.
std::vector<Truncation> takeTruncations();

// Installs the pango measurer in the current view context (what the app,
// the viewer and render tests use) unless one is there already; returns it.
void usePangoMeasurer();

class Renderer {
 public:
  // The visible windows of the screen, lowest level first, over black, at
  // `scale` (0: the screen's), with the status bar as a plain strip.
  static std::unique_ptr<GraphicsContext> renderScreen(double scale = 0);
  static std::optional<Bytes> screenPng(double scale = 0);
  // False when it could not be written.
  static bool writeScreenPng(const std::string& path, double scale = 0);
};

// The fixed time the status bar shows.
inline constexpr const char* kStatusBarTime = "9:41";

}  // namespace render
}  // namespace orv::platform::ui
