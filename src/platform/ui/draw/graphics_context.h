// Drawing: a graphics context over a cairo image surface (ARGB32,
// premultiplied) with the origin at the top left and y down, in view and
// image contexts alike; image contexts and the stack of current contexts
// that draw(rect) and image drawing nest on.
//
// Owner: the thread that made the context (main for the renderer).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/draw/bitmap.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/text_measurer.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace orv::platform::ui {

class Image;
using Path = BezierPath;

enum class FillRule { kNonZero, kEvenOdd };
enum class BlendMode { kNormal, kClear, kCopy };

struct Gradient {
  struct Stop {
    double location;
    Color color;
  };
  std::vector<Stop> stops;
};

// Whether a linear gradient paints beyond its start and its end points.
enum GradientExtend : unsigned { kExtendNone = 0, kExtendBeforeStart = 1, kExtendAfterEnd = 2 };

// A run of attributed text: its own font and colour.
struct TextRun {
  std::string text;
  Font font;
  Color color = Color::black();
};

struct TextStyle {
  Font font;
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::kNatural;
  LineBreakMode lineBreak = LineBreakMode::kWordWrap;
  int numberOfLines = 0;  // 0: as many as fit
  bool clip = true;       // cut at the rect
};

class GraphicsContext {
 public:
  // A new surface of ceil(size × scale) pixels, cleared (opaque: black),
  // with user space in points (scaled by `scale`).
  GraphicsContext(Size size, double scale, bool opaque = false);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // False when the surface could not be made (zero or oversize sides).
  bool valid() const { return cr_ != nullptr; }
  Size size() const { return size_; }
  double scale() const { return scale_; }
  int pixelWidth() const;
  int pixelHeight() const;

  void save();
  void restore();
  void translate(double x, double y);
  void scaleBy(double sx, double sy);
  void rotate(double radians);
  void concat(const Affine& t);
  // User space to the surface's pixels.
  Affine ctm() const;

  void setFillColor(Color c);
  void setStrokeColor(Color c);
  void setLineWidth(double w);
  void setLineCap(LineCap cap);
  void setLineJoin(LineJoin join);
  void setMiterLimit(double limit);
  void setLineDash(double phase, std::vector<double> lengths);
  void setAlpha(double alpha);
  void setBlendMode(BlendMode mode);
  // Drawn under every later fill, stroke and image until cleared or
  // restored; offset and blur in points (y down).
  void setShadow(Size offset, double blur, Color color);
  void clearShadow();

  void fillPath(const Path& path, FillRule rule = FillRule::kNonZero);
  // Only the shadow an opaque fill of the path casts (a layer's shadow).
  void fillShadow(const Path& path);
  // What is painted between the two calls casts the shadow its painted
  // alpha casts (blurred, offset, in `color`), laid under it.
  void beginAlphaShadow();
  void endAlphaShadow(Size offset, double blur, Color color);
  void strokePath(const Path& path);
  void fillRect(const Rect& r);
  void strokeRect(const Rect& r);
  // Makes the rect transparent (whatever the blend mode).
  void clearRect(const Rect& r);
  void clip(const Path& path, FillRule rule = FillRule::kNonZero);
  void clipToRect(const Rect& r);

  void drawLinearGradient(const Gradient& g, Point start, Point end, unsigned extend);
  // The image (oriented) scaled into `r`; with cap insets the corners keep
  // their size, the edges stretch along one side and the centre both.
  void drawImage(const Image& image, const Rect& r);
  // Plain text starting at a point (one line), or within a rect.
  void drawText(const std::string& text, Point at, const Font& font, Color color);
  void drawText(const std::string& text, const Rect& r, const TextStyle& style);
  void drawRuns(const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style);

  // The pixels so far, as an image at the context's scale (null when
  // invalid).
  std::shared_ptr<Image> image() const;
  // The pixels so far as a bitmap (RGBA8, premultiplied).
  std::optional<Bitmap> bitmap() const;

  cairo_t* cairo() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  struct State {
    Color fill = Color::black();
    Color stroke = Color::black();
    double alpha = 1;
    BlendMode blend = BlendMode::kNormal;
    bool shadow = false;
    Size shadowOffset;
    double shadowBlur = 0;
    Color shadowColor;
  };
  void setPath(const Path& path);
  void applyOperator();
  // Runs `paint` (which draws with the current source) under the shadow
  // when one is set, then as itself.
  template <class Paint>
  void withShadow(const Paint& paint, const Color& color, bool shape = true);

  Size size_;
  double scale_ = 1;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::vector<State> states_;
};

// The cairo path of a Path (replacing the current one).
void appendPath(cairo_t* cr, const Path& path);
// The part of the path between fractions of its length (0..1).
Path subPath(const Path& path, double start, double end);

// The platform's stack of current contexts.
GraphicsContext* currentContext();
void pushContext(GraphicsContext* context);
void popContext();
// scale 0: the main screen's. The new context becomes current.
void beginImageContext(Size size, bool opaque, double scale);
std::shared_ptr<Image> imageFromCurrentImageContext();
void endImageContext();
// An image of `size` filled with `color` inside a rounded rectangle, the
// radius held to half the shorter side (a larger one would fold the outline
// over itself); null for an empty size.
std::shared_ptr<Image> roundedColorImage(Size size, Color color, double cornerRadius);

// Pixels between a bitmap and a cairo ARGB32 surface (same size).
void bitmapToSurface(const Bitmap& bitmap, cairo_surface_t* surface);
Bitmap surfaceToBitmap(cairo_surface_t* surface);
// A new ARGB32 surface with the bitmap's pixels (the caller destroys it).
cairo_surface_t* surfaceFromBitmap(const Bitmap& bitmap);

}  // namespace orv::platform::ui
