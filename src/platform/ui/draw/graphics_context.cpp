// Owner: the thread that made the context.
#include "platform/ui/draw/graphics_context.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <cairo.h>

#include "platform/process_hooks.h"
#include "platform/ui/draw/text_engine.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// Draws paths, gradients, images, text and shadows into a cairo image surface, and keeps a stack
// of current contexts for each thread. A context scales cairo once, so callers work in points
// while shadows are worked out in pixels. Colours, alpha, blend mode and shadow live in states_,
// whereas transform, clip and line settings live in cairo; save and restore move both stacks
// together. Fills and strokes load their path and pass through withShadow, which blurs and lays
// down the shadow before the shape. A context whose surface was refused has a null cr_, and its
// drawing calls do nothing.
int pixelsFor(double points, double scale) { return static_cast<int>(std::ceil(points * scale - 1e-9)); }

}  // namespace

// --- Pixels between bitmaps and surfaces ------------------------------------

void bitmapToSurface(const Bitmap& bitmap, cairo_surface_t* surface) {
  // The flush before and the dirty mark after bracket direct access to the pixels; without them
  // cairo may work with stale contents.
  cairo_surface_flush(surface);
  auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // The common area is copied, so sizes that differ don't run past either buffer.
  const int w = std::min(bitmap.width, cairo_image_surface_get_width(surface));
  const int h = std::min(bitmap.height, cairo_image_surface_get_height(surface));
  for (int y = 0; y < h; ++y) {
    const auto* in = bitmap.row(y);
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x, in += 4) {
      // Cairo's ARGB32 is one native-endian 32-bit word with alpha on top, while the bitmap holds
      // r, g, b, a bytes. Both are premultiplied, so the channels just move: r 1, g 2, b 3, a 255
      // becomes 0xFF010203.
      out[x] = (std::uint32_t{in[3]} << 24) | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    }
  }
  cairo_surface_mark_dirty(surface);
}

Bitmap surfaceToBitmap(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  auto made = Bitmap::make(w, h);
  // A surface with a side of zero or above kMaxImageSide gives an empty bitmap, which callers can
  // tell by its width of 0.
  if (!made) return {};
  Bitmap b = std::move(*made);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    auto* out = b.row(y);
    for (int x = 0; x < w; ++x, out += 4) {
      const std::uint32_t p = in[x];
      out[0] = static_cast<std::uint8_t>(p >> 16);
      out[1] = static_cast<std::uint8_t>(p >> 8);
      out[2] = static_cast<std::uint8_t>(p);
      out[3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  return b;
}

// The caller owns the surface, which holds a copy of the pixels. Null means that cairo couldn't
// create it.
cairo_surface_t* surfaceFromBitmap(const Bitmap& bitmap) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo returns an object even on failure, and that has to be released as well.
    cairo_surface_destroy(s);
    return nullptr;
  }
  bitmapToSurface(bitmap, s);
  return s;
}

// --- Paths -------------------------------------------------------------------

void appendPath(cairo_t* cr, const Path& path) {
  // Replaces the path cairo holds. The coordinates go through the transform in force now, so the
  // transform has to be set before the path is loaded.
  cairo_new_path(cr);
  for (const auto& seg : path.segments) {
    const auto& v = seg.values;
    switch (seg.op) {
      case Path::Op::kMove: cairo_move_to(cr, v[0], v[1]); break;
      case Path::Op::kLine: cairo_line_to(cr, v[0], v[1]); break;
      case Path::Op::kQuad: {
        double x0 = v[2], y0 = v[3];
        if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &x0, &y0);
        // The quadratic as the cubic with the same curve.
        cairo_curve_to(cr, x0 + 2.0 / 3 * (v[0] - x0), y0 + 2.0 / 3 * (v[1] - y0), v[2] + 2.0 / 3 * (v[0] - v[2]),
                       v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
        break;
      }
      case Path::Op::kCubic: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
      case Path::Op::kArc: {
        // A seventh value gives the arc its own vertical radius; without it the arc is circular.
        const double rx = v[2], ry = v.size() > 6 ? v[6] : v[2];
        // An arc without a radius is its centre point: a square corner of a
        // rounded rect of radius 0 still joins its sides.
        if (rx <= 0 || ry <= 0) {
          cairo_line_to(cr, v[0], v[1]);
          break;
        }
        cairo_save(cr);
        cairo_translate(cr, v[0], v[1]);
        // An ellipse is a circle of radius rx drawn under a vertical scale: rx 10 and ry 5 scale y
        // by 0.5. The restore below removes that scale before any stroke, so line width isn't
        // squashed, and the path itself survives it.
        cairo_scale(cr, 1, ry / rx);
        // Clockwise on a y-down screen is the way of growing angles.
        if (v[5] != 0) cairo_arc(cr, 0, 0, rx, v[3], v[4]);
        else cairo_arc_negative(cr, 0, 0, rx, v[3], v[4]);
        cairo_restore(cr);
        break;
      }
      case Path::Op::kClose: cairo_close_path(cr); break;
    }
  }
}

// Gives the part of a path between two fractions of its total length. The result is made of moves
// and lines, and curves come back as short straight pieces. An end at or before the start gives an
// empty path that keeps the line width.
Path subPath(const Path& path, double start, double end) {
  start = std::clamp(start, 0.0, 1.0);
  end = std::clamp(end, 0.0, 1.0);
  Path out;
  out.lineWidth = path.lineWidth;
  if (end <= start) return out;
  // Flattened on a scratch surface, then walked by length.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  // The 1 × 1 surface exists because cairo needs a target before it can hold a path; nothing is
  // painted on it.
  cairo_t* cr = cairo_create(s);
  cairo_set_tolerance(cr, 0.01);
  appendPath(cr, path);
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  struct Seg {
    Point a, b;
    bool move;
  };
  std::vector<Seg> segs;
  Point cur{}, subStart{};
  double total = 0;
  // The header's length counts the header itself, so it leads to the next element, and the points
  // start one entry after the header.
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    const auto& h = flat->data[i].header;
    const auto* pts = &flat->data[i + 1];
    switch (h.type) {
      case CAIRO_PATH_MOVE_TO:
        cur = subStart = {pts[0].point.x, pts[0].point.y};
        segs.push_back({cur, cur, true});
        break;
      case CAIRO_PATH_LINE_TO: {
        Point p{pts[0].point.x, pts[0].point.y};
        segs.push_back({cur, p, false});
        total += std::hypot(p.x - cur.x, p.y - cur.y);
        cur = p;
        break;
      }
      case CAIRO_PATH_CLOSE_PATH:
        // Closing adds the side back to the start of the subpath, so that side counts towards the
        // length like the others.
        segs.push_back({cur, subStart, false});
        total += std::hypot(subStart.x - cur.x, subStart.y - cur.y);
        cur = subStart;
        break;
      default: break;
    }
  }
  cairo_path_destroy(flat);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  // For two sides of 10 each, start 0.25 and end 0.75 give the range 5 to 15: the second half of
  // the first side and the first half of the second.
  const double from = start * total, to = end * total;
  double at = 0;
  bool open = false;
  for (const auto& seg : segs) {
    if (seg.move) {
      // A jump between subpaths adds no length, but the next piece kept has to begin with a move
      // of its own.
      open = false;
      continue;
    }
    const double len = std::hypot(seg.b.x - seg.a.x, seg.b.y - seg.a.y);
    // The part of this side that lies in the range, measured along the whole path; s1 <= s0 means
    // that they don't overlap.
    const double s0 = std::max(from, at), s1 = std::min(to, at + len);
    if (len > 0 && s1 > s0) {
      // Turns a distance along the whole path into a point on this side. The len > 0 test above
      // keeps the division valid.
      auto lerp = [&](double d) {
        const double t = (d - at) / len;
        return Point{seg.a.x + (seg.b.x - seg.a.x) * t, seg.a.y + (seg.b.y - seg.a.y) * t};
      };
      if (!open) out.moveTo(lerp(s0));
      out.lineTo(lerp(s1));
      open = true;
    } else if (at + len > to) {
      open = false;
    }
    at += len;
  }
  return out;
}

// --- The context -------------------------------------------------------------

GraphicsContext::GraphicsContext(Size size, double scale, bool opaque) : size_(size), scale_(scale > 0 ? scale : 1) {
  // The base state is made before anything can fail, so setters that use states_.back() work on a
  // refused context too.
  states_.emplace_back();
  const int w = pixelsFor(size.width, scale_), h = pixelsFor(size.height, scale_);
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
    logLine("graphics: context of " + std::to_string(w) + "x" + std::to_string(h) + " pixels refused");
    return;
  }
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return;
  }
  cr_ = cairo_create(surface_);
  if (opaque) {
    // Black is painted before the scale is set; cairo_paint covers the whole surface whatever the
    // transform.
    cairo_set_source_rgb(cr_, 0, 0, 0);
    cairo_paint(cr_);
  }
  // From here on one user unit is one point.
  cairo_scale(cr_, scale_, scale_);
}

GraphicsContext::~GraphicsContext() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

int GraphicsContext::pixelWidth() const { return surface_ ? cairo_image_surface_get_width(surface_) : 0; }
int GraphicsContext::pixelHeight() const { return surface_ ? cairo_image_surface_get_height(surface_) : 0; }

void GraphicsContext::save() {
  if (!cr_) return;
  cairo_save(cr_);
  // The copy lets changes made after the save be dropped by restore, in step with cairo's own
  // stack.
  states_.push_back(states_.back());
}

void GraphicsContext::restore() {
  // The base state is kept: a restore without a save is ignored, as it would put cairo into an
  // error state and empty states_.
  if (!cr_ || states_.size() <= 1) return;
  cairo_restore(cr_);
  states_.pop_back();
}

void GraphicsContext::translate(double x, double y) {
  if (cr_) cairo_translate(cr_, x, y);
}
void GraphicsContext::scaleBy(double sx, double sy) {
  // A factor of zero makes the matrix impossible to invert, and cairo would then stay in an error
  // state and refuse later drawing.
  if (cr_ && sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);
}
void GraphicsContext::rotate(double radians) {
  if (cr_) cairo_rotate(cr_, radians);
}
void GraphicsContext::concat(const Affine& t) {
  if (!cr_) return;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return;  // a singular transform draws nothing useful
  // The test above inverted m in place, so the matrix is built again before it is applied.
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr_, &m);
}

// Includes the points-to-pixels scale set by the constructor, so a fresh context at scale 2
// reports 2 and not the identity.
Affine GraphicsContext::ctm() const {
  if (!cr_) return {};
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void GraphicsContext::setFillColor(Color c) { states_.back().fill = c; }
void GraphicsContext::setStrokeColor(Color c) { states_.back().stroke = c; }
void GraphicsContext::setLineWidth(double w) {
  if (cr_) cairo_set_line_width(cr_, std::max(w, 0.0));
}
void GraphicsContext::setLineCap(LineCap cap) {
  if (!cr_) return;
  cairo_set_line_cap(cr_, cap == LineCap::kRound ? CAIRO_LINE_CAP_ROUND
                          : cap == LineCap::kSquare ? CAIRO_LINE_CAP_SQUARE
                                                    : CAIRO_LINE_CAP_BUTT);
}
void GraphicsContext::setLineJoin(LineJoin join) {
  if (!cr_) return;
  cairo_set_line_join(cr_, join == LineJoin::kRound ? CAIRO_LINE_JOIN_ROUND
                           : join == LineJoin::kBevel ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
}
void GraphicsContext::setMiterLimit(double limit) {
  if (cr_) cairo_set_miter_limit(cr_, limit);
}
void GraphicsContext::setLineDash(double phase, std::vector<double> lengths) {
  if (!cr_) return;
  // All-zero dashes are solid, as an empty list.
  if (std::all_of(lengths.begin(), lengths.end(), [](double v) { return v <= 0; })) lengths.clear();
  cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
}
void GraphicsContext::setAlpha(double alpha) { states_.back().alpha = std::clamp(alpha, 0.0, 1.0); }
void GraphicsContext::setBlendMode(BlendMode mode) { states_.back().blend = mode; }
void GraphicsContext::setShadow(Size offset, double blur, Color color) {
  auto& s = states_.back();
  s.shadow = true;
  s.shadowOffset = offset;
  s.shadowBlur = std::max(blur, 0.0);
  s.shadowColor = color;
}
void GraphicsContext::clearShadow() { states_.back().shadow = false; }

// The setters change just states_, so the drawing methods call this to carry the blend mode over
// to cairo before they paint.
void GraphicsContext::applyOperator() {
  switch (states_.back().blend) {
    case BlendMode::kNormal: cairo_set_operator(cr_, CAIRO_OPERATOR_OVER); break;
    case BlendMode::kClear: cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR); break;
    case BlendMode::kCopy: cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE); break;
  }
}

void GraphicsContext::setPath(const Path& path) { appendPath(cr_, path); }

namespace {

// The colour's alpha times the state's: 0.5 at a state alpha of 0.5 paints at 0.25.
void setSource(cairo_t* cr, const Color& c, double alpha) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, std::clamp(c.alpha * alpha, 0.0, 1.0));
}

// Box size of three passes that approximate a Gaussian of deviation sigma.
int boxFor(double sigma) {
  // The size is rounded and then made odd, since boxConvolve refuses an even one: sigma 2 gives
  // floor(4.26) = 4, raised to 5. A tiny sigma ends at 1, which leaves the pixels alone.
  int n = static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
  if (n % 2 == 0) ++n;
  return std::max(n, 1);
}

// Blurs a shadow group popped in device space under the caller's clip,
// ends the caller's save (the clip), then lays the group down moved by
// `offset` points at `alpha` and releases it.
void layDownShadow(cairo_t* cr, cairo_pattern_t* group, double blurPx, Size offset, double scale, double alpha) {
  cairo_surface_t* gs = nullptr;
  if (cairo_pattern_get_surface(group, &gs) == CAIRO_STATUS_SUCCESS && blurPx > 0) {
    Bitmap a = surfaceToBitmap(gs);
    if (a.width > 0) {
      // boxConvolve can't work in place, so the three passes swap between two bitmaps and the last
      // result lies in b.
      Bitmap b = a;
      const int n = boxFor(blurPx / 2);
      boxConvolve(a, b, n);
      boxConvolve(b, a, n);
      boxConvolve(a, b, n);
      bitmapToSurface(b, gs);
    }
  }
  // The clip fits the shape where it was drawn, so it must be gone before the shadow is painted at
  // its moved place.
  cairo_restore(cr);
  cairo_save(cr);
  cairo_matrix_t m;
  // A pattern's matrix leads from the drawing to the pattern, hence the minus signs: an offset of
  // 3 points at scale 2 writes -6 and moves the shadow 6 pixels forward. The caller's transform
  // doesn't turn or scale the offset.
  cairo_matrix_init_translate(&m, -offset.width * scale, -offset.height * scale);
  cairo_pattern_set_matrix(group, &m);
  cairo_identity_matrix(cr);
  cairo_set_source(cr, group);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_pattern_destroy(group);
}

}  // namespace

// Paints the current path, with its shadow beneath when the state has a visible one and the blend
// mode is normal. The shadow is drawn into a group of its own, blurred and laid down, then the
// shape goes on top unless `shape` is false. Paint supplies extents and draw, and both must leave
// the path in place.
template <class Paint>
void GraphicsContext::withShadow(const Paint& paint, const Color& color, bool shape) {
  const State& st = states_.back();
  applyOperator();
  if (st.shadow && st.shadowColor.alpha > 0 && st.blend == BlendMode::kNormal) {
    // Making the clip below consumes cairo's path, so a copy is kept to draw the shadow and then
    // the shape.
    cairo_path_t* path = cairo_copy_path(cr_);
    double x0, y0, x1, y1;
    paint.extents(cr_, &x0, &y0, &x1, &y1);
    // The shape's box in pixels, grown by the blur's reach.
    double px[4] = {x0, x1, x1, x0}, py[4] = {y0, y0, y1, y1};
    double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
    for (int i = 0; i < 4; ++i) {
      // The extents are in user space. Under a rotation the opposite corners alone wouldn't bound
      // the shape, so all four are converted.
      cairo_user_to_device(cr_, &px[i], &py[i]);
      bx0 = std::min(bx0, px[i]);
      by0 = std::min(by0, py[i]);
      bx1 = std::max(bx1, px[i]);
      by1 = std::max(by1, py[i]);
    }
    const double blurPx = st.shadowBlur * scale_;
    // Three box passes spread by three half-widths: a blur of 10 pixels has sigma 5 and box 9, so
    // it reaches 3 * 4 = 12, within the margin of 17.
    const double margin = std::ceil(blurPx * 1.5) + 2;
    cairo_matrix_t saved;
    cairo_get_matrix(cr_, &saved);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    const double gx = std::floor(bx0 - margin), gy = std::floor(by0 - margin);
    cairo_rectangle(cr_, gx, gy, std::ceil(bx1 + margin) - gx, std::ceil(by1 + margin) - gy);
    // The group is allocated to fit the clip, so a tight clip keeps the blur from running over the
    // whole surface.
    cairo_clip(cr_);
    // The path copy is in user coordinates and a stroke's width depends on the transform, so the
    // caller's matrix comes back before drawing.
    cairo_set_matrix(cr_, &saved);
    cairo_push_group(cr_);
    cairo_new_path(cr_);
    cairo_append_path(cr_, path);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    // The shadow's own alpha is left out here and applied once, when the blurred group is laid
    // down.
    setSource(cr_, st.shadowColor.withAlpha(1), color.alpha * st.alpha);
    paint.draw(cr_);
    layDownShadow(cr_, cairo_pop_group(cr_), blurPx, st.shadowOffset, scale_, st.shadowColor.alpha);
    cairo_new_path(cr_);
    cairo_append_path(cr_, path);
    cairo_path_destroy(path);
    applyOperator();
  }
  if (shape) {
    setSource(cr_, color, st.alpha);
    paint.draw(cr_);
  }
  // The draw calls keep the path, so it is dropped here and doesn't leak into the next operation.
  cairo_new_path(cr_);
}

namespace {

// Sets the rule in both methods because it is cairo state: measuring and filling have to agree on
// what lies inside.
struct FillPaint {
  cairo_fill_rule_t rule;
  void extents(cairo_t* cr, double* x0, double* y0, double* x1, double* y1) const {
    cairo_set_fill_rule(cr, rule);
    cairo_fill_extents(cr, x0, y0, x1, y1);
  }
  void draw(cairo_t* cr) const {
    cairo_set_fill_rule(cr, rule);
    cairo_fill_preserve(cr);
  }
};

// Width, caps, joins and dashes come from cairo's state, so the extents cover the stroke and not
// just the bare path.
struct StrokePaint {
  void extents(cairo_t* cr, double* x0, double* y0, double* x1, double* y1) const {
    cairo_stroke_extents(cr, x0, y0, x1, y1);
  }
  void draw(cairo_t* cr) const { cairo_stroke_preserve(cr); }
};

}  // namespace

void GraphicsContext::fillPath(const Path& path, FillRule rule) {
  if (!cr_) return;
  setPath(path);
  withShadow(FillPaint{rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING},
             states_.back().fill);
}

void GraphicsContext::fillShadow(const Path& path) {
  if (!cr_) return;
  setPath(path);
  // Black stands for the solid shape that casts the shadow. The false keeps the shape itself from
  // being painted, so nothing appears unless a shadow is set.
  withShadow(FillPaint{CAIRO_FILL_RULE_WINDING}, Color::black(), false);
}

// Sends drawing into a group until endAlphaShadow. Each call needs its matching end, with every
// save in between restored, or cairo can't pop the group.
void GraphicsContext::beginAlphaShadow() {
  if (cr_) cairo_push_group(cr_);
}

namespace {

// Device-space box of the pixels with any alpha; false when none has.
bool paintedBox(cairo_surface_t* s, double* x0, double* y0, double* x1, double* y1) {
  cairo_surface_flush(s);
  const auto* data = cairo_image_surface_get_data(s);
  if (!data) return false;
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      if ((row[x] >> 24) == 0) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (maxX < 0) return false;
  double dx = 0, dy = 0;
  // The group may start away from the device origin: for one that begins at x 40 the offset is
  // -40, so its pixel 5 is device pixel 45. The far edges add 1 to take in the last painted pixel.
  cairo_surface_get_device_offset(s, &dx, &dy);
  *x0 = minX - dx;
  *y0 = minY - dy;
  *x1 = maxX + 1 - dx;
  *y1 = maxY + 1 - dy;
  return true;
}

}  // namespace

// Ends the group, lays down a shadow cast by whatever was painted in it, then paints the content
// on top. With no painted pixels or a clear colour the shadow is skipped and the content is still
// painted.
void GraphicsContext::endAlphaShadow(Size offset, double blur, Color color) {
  if (!cr_) return;
  cairo_pattern_t* content = cairo_pop_group(cr_);
  cairo_surface_t* cs = nullptr;
  double x0, y0, x1, y1;
  if (color.alpha > 0 && cairo_pattern_get_surface(content, &cs) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_get_type(cs) == CAIRO_SURFACE_TYPE_IMAGE && paintedBox(cs, &x0, &y0, &x1, &y1)) {
    const double blurPx = std::max(blur, 0.0) * scale_;
    const double margin = std::ceil(blurPx * 1.5) + 2;
    cairo_matrix_t saved;
    cairo_get_matrix(cr_, &saved);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x0 - margin, y0 - margin, x1 - x0 + 2 * margin, y1 - y0 + 2 * margin);
    cairo_clip(cr_);
    // The content's alpha in the shadow's colour, then blurred.
    cairo_push_group(cr_);
    setSource(cr_, color.withAlpha(1), 1);
    // The content's pattern was made for this transform; under another one the mask would land in
    // the wrong place.
    cairo_set_matrix(cr_, &saved);
    cairo_mask(cr_, content);
    cairo_identity_matrix(cr_);
    layDownShadow(cr_, cairo_pop_group(cr_), blurPx, offset, scale_, std::clamp(color.alpha, 0.0, 1.0));
  }
  // Painted normally whatever the state's blend mode and alpha are.
  cairo_save(cr_);
  cairo_set_source(cr_, content);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_pattern_destroy(content);
}

void GraphicsContext::strokePath(const Path& path) {
  if (!cr_) return;
  setPath(path);
  withShadow(StrokePaint{}, states_.back().stroke);
}

void GraphicsContext::fillRect(const Rect& r) { fillPath(Path::rect(r)); }
void GraphicsContext::strokeRect(const Rect& r) { strokePath(Path::rect(r)); }

// Makes the rect transparent, within the current clip. The operator changes inside a save, so the
// state's blend mode isn't affected.
void GraphicsContext::clearRect(const Rect& r) {
  if (!cr_) return;
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

// Cairo intersects the new clip with the old one, so clips can only shrink; a restore to an
// earlier save brings the wider one back.
void GraphicsContext::clip(const Path& path, FillRule rule) {
  if (!cr_) return;
  setPath(path);
  cairo_set_fill_rule(cr_, rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
}

void GraphicsContext::clipToRect(const Rect& r) {
  if (!cr_) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  cairo_clip(cr_);
}

void GraphicsContext::drawLinearGradient(const Gradient& g, Point start, Point end, unsigned extend) {
  if (!cr_ || g.stops.empty()) return;
  cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
  for (const auto& stop : g.stops) {
    cairo_pattern_add_color_stop_rgba(pattern, std::clamp(stop.location, 0.0, 1.0), stop.color.red, stop.color.green,
                                      stop.color.blue, stop.color.alpha);
  }
  const bool before = extend & kExtendBeforeStart, after = extend & kExtendAfterEnd;
  // Cairo has one extend mode for both ends, so asking for either side turns on both, and the clip
  // below cuts off the one not wanted.
  cairo_pattern_set_extend(pattern, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  cairo_save(cr_);
  const double dx = end.x - start.x, dy = end.y - start.y, len = std::hypot(dx, dy);
  if (len > 0 && (before || after)) {
    // Paint only the sides asked for: a band from the start's line (or far
    // before it) to the end's line (or far beyond it).
    const double ux = dx / len, uy = dy / len, big = 1e6;
    // Distances along the axis from the start. For an axis from (0, 0) to (100, 0) extended after
    // the end, they run from 0 to 1000100, and the clip drops everything left of x = 0.
    const double t0 = before ? -big : 0, t1 = after ? len + big : len;
    cairo_new_path(cr_);
    cairo_move_to(cr_, start.x + ux * t0 - uy * big, start.y + uy * t0 + ux * big);
    cairo_line_to(cr_, start.x + ux * t1 - uy * big, start.y + uy * t1 + ux * big);
    cairo_line_to(cr_, start.x + ux * t1 + uy * big, start.y + uy * t1 - ux * big);
    cairo_line_to(cr_, start.x + ux * t0 + uy * big, start.y + uy * t0 - ux * big);
    cairo_close_path(cr_);
    cairo_clip(cr_);
  }
  applyOperator();
  cairo_set_source(cr_, pattern);
  cairo_paint_with_alpha(cr_, states_.back().alpha);
  cairo_restore(cr_);
  cairo_pattern_destroy(pattern);
}

// Stretches an image over the rect while its caps keep their size: up to three spans on each axis
// make up to nine cells, each painted with its own scale.
void GraphicsContext::drawImage(const Image& image, const Rect& r) {
  if (!cr_ || r.isEmpty()) return;
  auto bitmap = image.orientedBitmap();
  if (!bitmap) return;
  cairo_surface_t* src = surfaceFromBitmap(*bitmap);
  if (!src) return;
  const double sw = bitmap->width, sh = bitmap->height, scale = image.scale();
  const EdgeInsets caps = image.capInsets();
  // Cells: source pixel spans and destination point spans on each axis.
  struct Span {
    double s0, s1, d0, d1;
  };
  auto spans = [](double srcLen, double capA, double capB, double dstStart, double dstLen, double scale) {
    std::vector<Span> out;
    // Caps are in points and the source is in pixels. A 30-pixel image at scale 2 with caps of 5
    // splits at 10 and 20; in a rect 100 wide the cells run 0 to 5, 5 to 95 and 95 to 100.
    double a = capA * scale, b = capB * scale;
    // Without caps, or with caps that leave no middle, the axis is a single span that stretches as
    // a whole.
    if (a + b <= 0 || a + b >= srcLen) return std::vector<Span>{{0, srcLen, dstStart, dstStart + dstLen}};
    double da = capA, db = capB;
    if (da + db > dstLen) {  // caps larger than the room shrink alike
      const double f = dstLen / (da + db);
      da *= f;
      db *= f;
    }
    out.push_back({0, a, dstStart, dstStart + da});
    out.push_back({a, srcLen - b, dstStart + da, dstStart + dstLen - db});
    out.push_back({srcLen - b, srcLen, dstStart + dstLen - db, dstStart + dstLen});
    return out;
  };
  const auto xs = spans(sw, caps.left, caps.right, r.minX(), r.width(), scale);
  const auto ys = spans(sh, caps.top, caps.bottom, r.minY(), r.height(), scale);
  applyOperator();
  for (const auto& y : ys) {
    for (const auto& x : xs) {
      const double cw = x.s1 - x.s0, ch = y.s1 - y.s0, dw = x.d1 - x.d0, dh = y.d1 - y.d0;
      // Caps that were shrunk to fit leave a middle of no width, which is skipped because a zero
      // scale would put cairo into an error state.
      if (cw <= 0 || ch <= 0 || dw <= 0 || dh <= 0) continue;
      cairo_surface_t* cell = cairo_surface_create_for_rectangle(src, x.s0, y.s0, cw, ch);
      cairo_save(cr_);
      cairo_new_path(cr_);
      cairo_rectangle(cr_, x.d0, y.d0, dw, dh);
      cairo_clip(cr_);
      cairo_translate(cr_, x.d0, y.d0);
      // One unit is now one source pixel, so the cell is drawn at its own size from the origin.
      cairo_scale(cr_, dw / cw, dh / ch);
      cairo_set_source_surface(cr_, cell, 0, 0);
      // Padding repeats the cell's border pixels, so smoothing doesn't blend its edges with
      // transparency.
      cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
      cairo_paint_with_alpha(cr_, states_.back().alpha);
      cairo_restore(cr_);
      cairo_surface_destroy(cell);
    }
  }
  cairo_surface_destroy(src);
}

void GraphicsContext::drawText(const std::string& text, Point at, const Font& font, Color color) {
  if (!cr_) return;
  TextStyle style;
  style.font = font;
  style.color = color;
  style.lineBreak = LineBreakMode::kClip;
  style.numberOfLines = 1;
  style.clip = false;
  applyOperator();
  // An unbounded box keeps the text from wrapping or being cut at a width; `at` is the box's
  // origin.
  drawTextRuns(cr_, {{text, font, color}}, Rect(at, Size{kUnbounded, kUnbounded}), style, states_.back().alpha);
}

void GraphicsContext::drawText(const std::string& text, const Rect& r, const TextStyle& style) {
  drawRuns({{text, style.font, style.color}}, r, style);
}

void GraphicsContext::drawRuns(const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style) {
  if (!cr_) return;
  applyOperator();
  // Blend mode and alpha come from the current state and are handed on; colours and fonts come
  // from the runs.
  drawTextRuns(cr_, runs, r, style, states_.back().alpha);
}

std::optional<Bitmap> GraphicsContext::bitmap() const {
  if (!surface_) return std::nullopt;
  return surfaceToBitmap(surface_);
}

std::shared_ptr<Image> GraphicsContext::image() const {
  auto b = bitmap();
  if (!b) return nullptr;
  // The context's scale goes with the pixels, so 200 pixels from a context at scale 2 again stand
  // for 100 points.
  return Image::withBitmap(std::move(*b), scale_);
}

// --- The stack of current contexts ---------------------------------------

namespace {

// `owned` is set for image contexts and null for pushed ones, which is how the functions below
// tell them apart. Dropping an entry destroys a context it owns.
struct StackEntry {
  GraphicsContext* context;
  std::unique_ptr<GraphicsContext> owned;  // image contexts
};

// Each thread has its own stack, so a context pushed on one isn't current on another.
std::vector<StackEntry>& stack() {
  thread_local std::vector<StackEntry> s;
  return s;
}

}  // namespace

GraphicsContext* currentContext() { return stack().empty() ? nullptr : stack().back().context; }

// The stack doesn't own the context: the caller must keep it alive until it is popped.
void pushContext(GraphicsContext* context) { stack().push_back({context, nullptr}); }

void popContext() {
  if (stack().empty()) {
    reportMisuse("popping a graphics context when none is current");
    return;
  }
  stack().pop_back();
}

void beginImageContext(Size size, bool opaque, double scale) {
  if (scale <= 0) scale = Screen::main().scale();
  auto ctx = std::make_unique<GraphicsContext>(size, scale, opaque);
  GraphicsContext* raw = ctx.get();
  // A context whose surface was refused is pushed too, so the matching endImageContext stays
  // valid; its drawing does nothing and its image is null.
  stack().push_back({raw, std::move(ctx)});
}

// Copies the pixels and leaves the context current, so it can be called more than once. Null when
// the top entry isn't an image context.
std::shared_ptr<Image> imageFromCurrentImageContext() {
  if (stack().empty() || !stack().back().owned) return nullptr;
  return stack().back().owned->image();
}

void endImageContext() {
  if (stack().empty() || !stack().back().owned) {
    reportMisuse("ending an image context when the current one is not an image context");
    return;
  }
  stack().pop_back();
}

std::shared_ptr<Image> roundedColorImage(Size size, Color color, double cornerRadius) {
  // Written as a negated test so that NaN sides are refused as well.
  if (!(size.width > 0 && size.height > 0)) return nullptr;
  // Opposite corners can't overlap: for 100 × 40 a radius of 50 becomes 20.
  const double radius = std::clamp(cornerRadius, 0.0, std::min(size.width, size.height) / 2);
  beginImageContext(size, false, 1);
  GraphicsContext* context = currentContext();
  context->setFillColor(color);
  context->fillPath(BezierPath::roundedRect(Rect(0, 0, size.width, size.height), radius));
  // Must come before the end call, which destroys the context along with its surface.
  auto image = imageFromCurrentImageContext();
  endImageContext();
  return image;
}

}  // namespace orv::platform::ui
