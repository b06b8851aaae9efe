// Owner: main.
#include "platform/ui/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <typeinfo>

#include <cairo.h>

#include "platform/text.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/draw/text_engine.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/popover.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// The fallbacks for bars that set neither an image nor a tint. The hairline grey is shared with
// the alert, the action sheet and the keyboard, so changing it changes them all.
const Color kBarColor = Color::white(0.97);
const Color kHairline = Color::white(0.7);
// Multiplies the fill's own alpha rather than replacing it: an opaque tint comes out at 0.92, one
// at 0.5 at 0.46. The tab bar alone uses it.
constexpr double kTranslucentBarAlpha = 0.92;
const Color kGreyText = Color::white(0.56);

// The background fill, the clip and the border all take their outline from here, so they agree on
// the corners. A radius of zero or less gives a plain rectangle.
Path roundedBounds(const Rect& r, double radius) {
  return radius > 0 ? Path::roundedRect(r, kAllCorners, {radius, radius}) : Path::rect(r);
}

// Where an image of `size` lies in `bounds` for a content mode.
Rect imageRect(ContentMode mode, Size size, const Rect& b) {
  // An image without an area takes the whole box, which also keeps the divisions below from
  // dividing by zero.
  if (size.width <= 0 || size.height <= 0) return b;
  const double sx = b.width() / size.width, sy = b.height() / size.height;
  switch (mode) {
    case ContentMode::kScaleToFill:
    case ContentMode::kRedraw: return b;
    case ContentMode::kScaleAspectFit:
    case ContentMode::kScaleAspectFill: {
      // Fit takes the smaller ratio and fill the larger. A 100 by 50 image in a 60 by 60 box has
      // ratios 0.6 and 1.2: fit gives 60 by 30, placed 15 below the top, and fill gives 120 by 60,
      // starting 30 left of the box. Nothing here clips that overhang; it is cut only when the
      // caller's context has a clip.
      const double s = mode == ContentMode::kScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      const Size d{size.width * s, size.height * s};
      return {b.midX() - d.width / 2, b.midY() - d.height / 2, d.width, d.height};
    }
    default: break;
  }
  // The remaining modes keep the image's own size. The position starts out centred and each case
  // overrides only the axis it names, so kTop stays centred across and kCenter needs no case of
  // its own.
  double x = b.midX() - size.width / 2, y = b.midY() - size.height / 2;
  switch (mode) {
    case ContentMode::kTop: y = b.minY(); break;
    case ContentMode::kBottom: y = b.maxY() - size.height; break;
    case ContentMode::kLeft: x = b.minX(); break;
    case ContentMode::kRight: x = b.maxX() - size.width; break;
    case ContentMode::kTopLeft: x = b.minX(); y = b.minY(); break;
    case ContentMode::kTopRight: x = b.maxX() - size.width; y = b.minY(); break;
    case ContentMode::kBottomLeft: x = b.minX(); y = b.maxY() - size.height; break;
    case ContentMode::kBottomRight: x = b.maxX() - size.width; y = b.maxY() - size.height; break;
    default: break;
  }
  return {x, y, size.width, size.height};
}

// Paints one shape layer with its path taken relative to the frame's origin. The fill goes first
// so that the stroke lies whole on top of it. The stroke range limits only the stroke; the fill
// always covers the full path.
void drawShape(GraphicsContext& ctx, const ShapeLayer& shape) {
  ctx.save();
  ctx.translate(shape.frame.origin.x, shape.frame.origin.y);
  if (shape.fillColor && shape.fillColor->alpha > 0) {
    ctx.setFillColor(*shape.fillColor);
    ctx.fillPath(shape.path);
  }
  // An empty or reversed range, such as start 0.5 and end 0.5, draws no stroke at all.
  if (shape.strokeColor && shape.lineWidth > 0 && shape.strokeEnd > shape.strokeStart) {
    ctx.setStrokeColor(*shape.strokeColor);
    ctx.setLineWidth(shape.lineWidth);
    ctx.setLineCap(shape.lineCap);
    ctx.setLineJoin(shape.lineJoin);
    // A range that covers 0 to 1 strokes the path as it is; only a narrower one has to be cut out
    // with subPath.
    const bool whole = shape.strokeStart <= 0 && shape.strokeEnd >= 1;
    ctx.strokePath(whole ? shape.path : subPath(shape.path, shape.strokeStart, shape.strokeEnd));
  }
  ctx.restore();
}

// Walks the sublayers in order, so later ones cover earlier ones, and paints a layer's contents
// before going down into its own sublayers. A shape layer is painted as its path alone and the
// walk does not go below it. A null entry fails the cast and then the second test, and is skipped.
void drawLayerTree(GraphicsContext& ctx, const Layer& layer) {
  for (const auto& sub : layer.sublayers()) {
    if (auto* shape = dynamic_cast<const ShapeLayer*>(sub.get())) {
      drawShape(ctx, *shape);
    } else if (sub) {
      ctx.save();
      ctx.translate(sub->frame.origin.x, sub->frame.origin.y);
      const Rect b{0, 0, sub->frame.size.width, sub->frame.size.height};
      if (sub->contents) ctx.drawImage(*sub->contents, b);
      drawLayerTree(ctx, *sub);
      ctx.restore();
    }
  }
}

// The log lives in an extension slot of the current context, so each context has its own and it is
// made on first use. The cast back from the slot holds only while nothing else stores another type
// under this key. noteIfCut appends to it and takeTruncations empties it.
std::vector<render::Truncation>& truncationLog() {
  auto& slot = UiContext::current().extension("render.truncations");
  if (!slot) slot = std::make_shared<std::vector<render::Truncation>>();
  return *std::static_pointer_cast<std::vector<render::Truncation>>(slot);
}

// The identifier of the view or of its nearest identified ancestor: a
// button's title label is named by its button.
std::string namedBy(const View& view) {
  // The walk starts at the view itself, so its own identifier wins over an ancestor's. With none
  // on the whole chain the name is empty.
  for (const View* v = &view; v; v = v->superview()) {
    if (!v->identifier().empty()) return v->identifier();
  }
  return {};
}

// Records a cut and draws nothing; callers pass the same runs and style they are about to draw, or
// the entry would not match the picture. The logged text is the whole text before cutting, with
// the runs joined. Entries are not merged, so a view painted twice while cut is logged twice.
void noteIfCut(const View& view, const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style) {
  if (truncatesTextRuns(runs, r, style)) {
    std::string text;
    for (const auto& run : runs) text += run.text;
    // typeid of a reference to a polymorphic object gives its dynamic type, so a subclass is
    // logged under its own name.
    truncationLog().push_back({namedBy(view), shortTypeName(typeid(view)), text});
  }
}

void drawLabel(GraphicsContext& ctx, const Label& label, const Rect& b) {
  if (label.text().empty()) return;
  TextStyle style;
  style.font = label.font();
  style.color = label.isHighlighted() && label.highlightedTextColor() ? *label.highlightedTextColor() : label.textColor();
  // Disabled text keeps its colour and loses alpha: an alpha of 0.5 becomes 0.22. The attributed
  // runs below are scaled by the same factor, so both kinds of label dim alike.
  if (!label.isEnabled()) style.color = style.color.withAlpha(style.color.alpha * 0.44);
  style.alignment = label.textAlignment();
  style.lineBreak = label.lineBreakMode();
  style.numberOfLines = label.numberOfLines();
  style.clip = false;
  std::vector<TextRun> runs;
  // Attributed runs take the place of the plain text. A run without a font falls back to the
  // label's, but its colour is its own, so the highlighted colour picked above has no effect on
  // it.
  if (label.attributedText().empty()) {
    runs.push_back({label.text(), style.font, style.color});
  } else {
    const double alpha = label.isEnabled() ? 1.0 : 0.44;
    for (const auto& r : label.attributedText()) {
      runs.push_back({r.text, r.font ? *r.font : style.font, r.color.withAlpha(r.color.alpha * alpha)});
    }
  }
  // A label centres its lines vertically in its bounds.
  const Size text = measureTextRuns(runs, b, style);
  // Text 16 tall in a label 40 tall starts 12 down. Text taller than the label would give a
  // negative offset; the maximum with zero pins it to the top so that its first line stays in
  // view.
  const double y = b.minY() + std::max(0.0, (b.height() - text.height) / 2);
  // The height left shrinks by the offset, so the rectangle still ends at the label's bottom edge
  // and the cut test sees the room there really is.
  const Rect at{b.minX(), y, b.width(), b.height() - (y - b.minY())};
  noteIfCut(label, runs, at, style);
  ctx.drawRuns(runs, at, style);
}

// A text view's text, top-aligned inside its container inset and moved
// with the scroll offset (the text is its content; the view clips it).
void drawTextView(GraphicsContext& ctx, const TextView& view, const Rect& b) {
  const std::string text = view.text();
  if (text.empty()) return;
  // The bounds passed in start at zero, so the scroll offset has to be read from the view. With a
  // text rectangle 8 from the top and a scroll of 100, the text starts at 8 - 100 = -92.
  const Point offset = view.bounds().origin;
  TextStyle style;
  style.font = view.font();
  style.color = view.textColor();
  style.alignment = view.textAlignment();
  style.lineBreak = LineBreakMode::kWordWrap;
  style.numberOfLines = 0;
  style.clip = false;
  const Rect at = view.textRect();
  ctx.drawText(text, Rect{b.minX() + at.minX() - offset.x, b.minY() + at.minY() - offset.y, at.width(), at.height()}, style);
}

void drawActivityIndicator(GraphicsContext& ctx, const ActivityIndicatorView& v, const Rect& b) {
  // Twelve spokes fading round, drawn at the spinner's start.
  const bool large = v.style() == ActivityIndicatorStyle::kWhiteLarge;
  const Color base = v.style() == ActivityIndicatorStyle::kGray ? Color::white(0.4) : Color::white(1);
  // The inner radius is 0.45 of the outer, so a large spinner's spokes run from 8.1 to 18 and a
  // small one's from 4.5 to 10.
  const double r = large ? 18 : 10, inner = r * 0.45, width = large ? 3 : 2;
  ctx.save();
  ctx.setLineWidth(width);
  ctx.setLineCap(LineCap::kRound);
  for (int i = 0; i < 12; ++i) {
    // Angles start straight up and go clockwise, since y grows downwards: spoke 0 points to the
    // top and spoke 3, at angle zero, to the right.
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 6;
    Path spoke;
    spoke.moveTo({b.midX() + std::cos(a) * inner, b.midY() + std::sin(a) * inner});
    // The round cap adds half the line width beyond the end point, so the line stops that much
    // short: at 16.5 for a large spinner, whose cap then reaches 18.
    spoke.lineTo({b.midX() + std::cos(a) * (r - width / 2), b.midY() + std::sin(a) * (r - width / 2)});
    // The fade runs from 1.0 at the first spoke to 0.23 at the twelfth, so every spoke stays
    // visible.
    ctx.setStrokeColor(base.withAlpha(1.0 - i * 0.07));
    ctx.strokePath(spoke);
  }
  ctx.restore();
}

// Paints the background and the line under it. The bar's titles and buttons are not drawn here;
// whatever subviews it has are painted after it by paintContent.
void drawNavigationBar(GraphicsContext& ctx, const NavigationBar& bar, const Rect& b) {
  if (auto image = bar.backgroundImage(BarMetrics::kDefault)) {
    ctx.drawImage(*image, b);
  } else {
    ctx.setFillColor(bar.barTintColor.value_or(kBarColor));
    ctx.fillRect(b);
  }
  // The line lies inside the bar's bottom edge, so clipping to the bounds does not remove it.
  const Rect line{b.minX(), b.maxY() - 0.5, b.width(), 0.5};
  if (bar.shadowImage) {
    // The shadow image starts where the hairline would but keeps its own height: 4 tall under a
    // bar of 44, it runs from 43.5 to 47.5. The part below the bar shows only when the view does
    // not clip.
    ctx.drawImage(*bar.shadowImage, {line.minX(), line.minY(), line.width(), bar.shadowImage->size().height});
  } else {
    ctx.setFillColor(kHairline);
    ctx.fillRect(line);
  }
}

// Paints back to front: background, top line, then for each item the selection image, icon, title
// and badge. The items are plain objects and not views, so their whole look is made here.
void drawTabBar(GraphicsContext& ctx, const TabBar& bar, const Rect& b) {
  if (bar.backgroundImage) {
    ctx.drawImage(*bar.backgroundImage, b);
  } else {
    // A translucent bar lets what lies behind it show a little.
    const Color fill = bar.barTintColor.value_or(kBarColor);
    ctx.setFillColor(bar.translucent ? fill.withAlpha(fill.alpha * kTranslucentBarAlpha) : fill);
    ctx.fillRect(b);
  }
  // The shadow image replaces the hairline along the top edge.
  if (bar.shadowImage) {
    ctx.drawImage(*bar.shadowImage, {b.minX(), b.minY(), b.width(), bar.shadowImage->size().height});
  } else {
    ctx.setFillColor(kHairline);
    ctx.fillRect({b.minX(), b.minY(), b.width(), 0.5});
  }
  const auto& items = bar.items();
  if (items.empty()) return;
  // Items share the width evenly: four across 320 get 80 each. The empty test above guards this
  // division.
  const double w = b.width() / static_cast<double>(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TabBarItem* item = items[i];
    // A null item leaves its slot blank; the others do not move up, because the position follows
    // the index.
    if (!item) continue;
    const bool selected = static_cast<int>(i) == bar.selectedIndex();
    const Rect cell{b.minX() + w * static_cast<double>(i), b.minY(), w, b.height()};
    if (selected && bar.selectionIndicatorImage) ctx.drawImage(*bar.selectionIndicatorImage, cell);
    const Color tint = selected ? bar.tintColor() : kGreyText;
    // A selected image is drawn in its own colours, while the ordinary image is always recoloured:
    // in the tint when selected, in grey otherwise. An item without a selected image therefore
    // still shows its selection through the tint.
    auto image = selected && item->selectedImage ? item->selectedImage : item->image;
    const Rect imageBox{cell.midX() - 15, cell.minY() + 5, 30, 30};
    if (image) {
      const Rect at = imageRect(ContentMode::kCenter, image->size(), imageBox);
      if (selected && item->selectedImage) ctx.drawImage(*image, at);
      else if (auto tinted = image->tinted(tint)) ctx.drawImage(*tinted, at);
    }
    if (!item->title.empty()) {
      const auto attrs = item->titleTextAttributes(selected ? kStateSelected : kStateNormal);
      TextStyle style;
      // Font and colour fall back separately, so attributes that set only a font keep the tint or
      // the grey of the icon.
      style.font = attrs && attrs->font ? *attrs->font : Font::systemFont(10);
      style.color = attrs && attrs->color ? *attrs->color : tint;
      style.alignment = TextAlignment::kCenter;
      style.lineBreak = LineBreakMode::kTruncateTail;
      style.numberOfLines = 1;
      ctx.drawText(item->title, Rect{cell.minX(), cell.maxY() - 14, cell.width(), 14}, style);
    }
    if (item->badgeValue && !item->badgeValue->empty()) {
      TextStyle style;
      style.font = Font::systemFont(13);
      style.color = Color::white();
      style.alignment = TextAlignment::kCenter;
      style.numberOfLines = 1;
      // Measured without a width limit, because the badge is sized to its text and not the other
      // way round.
      const Size text = measureTextRuns({{*item->badgeValue, style.font, style.color}}, Rect{0, 0, kUnbounded, kUnbounded}, style);
      // Five points of room on each side and never narrower than tall. A width of 6 gives 16,
      // raised to 18, which is a circle with the radius of 9; a width of 15.2 gives 16 + 10 = 26,
      // a pill.
      const double bw = std::max(18.0, std::ceil(text.width) + 10);
      const Rect badge{imageBox.maxX() - 6, cell.minY() + 2, bw, 18};
      ctx.setFillColor(Color::rgba(1, 0.23, 0.19, 1));
      ctx.fillPath(Path::roundedRect(badge, kAllCorners, {9, 9}));
      ctx.drawText(*item->badgeValue, Rect{badge.minX(), badge.minY() + (18 - text.height) / 2, badge.width(), text.height}, style);
    }
  }
}


// One line of text centred vertically in `r`, cut with an ellipsis.
void drawLine(GraphicsContext& ctx, const std::string& text, const Rect& r, const Font& font, Color color,
              TextAlignment alignment = TextAlignment::kNatural) {
  // The text is measured first and then drawn in a rectangle of just its height around the middle
  // of `r`: 16 tall in a row of 44, it starts 14 down. Text taller than `r` overhangs equally
  // above and below. Cuts are not logged here; a caller that wants them in the log calls noteIfCut
  // itself.
  if (text.empty() || r.width() <= 0) return;
  TextStyle style;
  style.font = font;
  style.color = color;
  style.alignment = alignment;
  style.lineBreak = LineBreakMode::kTruncateTail;
  style.numberOfLines = 1;
  style.clip = false;
  const Size size = measureTextRuns({{text, font, color}}, Rect{0, 0, r.width(), kUnbounded}, style);
  ctx.drawText(text, Rect{r.minX(), r.midY() - size.height / 2, r.width(), size.height}, style);
}

// Scales the alpha, so nested uses multiply: a disabled segment in a disabled segmented control
// ends at 0.44 * 0.44, about 0.19 of the tint's alpha.
Color dimmedIf(bool enabled, Color c) { return enabled ? c : c.withAlpha(c.alpha * 0.44); }

// Border by style; the text or, when empty, the placeholder in grey; a
// secure field shows a bullet per character. No caret.
void drawTextField(GraphicsContext& ctx, const TextField& field, const Rect& b) {
  switch (field.borderStyle()) {
    case BorderStyle::kNone: break;
    case BorderStyle::kLine:
      ctx.setStrokeColor(Color::black());
      ctx.setLineWidth(1);
      // Half the line width of inset keeps the whole one-point stroke inside the bounds, where
      // clipping cannot halve it.
      ctx.strokePath(Path::rect(b.insetBy(0.5, 0.5)));
      break;
    case BorderStyle::kBezel:
      ctx.setStrokeColor(Color::white(0.45));
      ctx.setLineWidth(1);
      ctx.strokePath(Path::rect(b.insetBy(0.5, 0.5)));
      ctx.setFillColor(Color::white(0.75));
      ctx.fillRect({b.minX() + 1, b.minY() + 1, b.width() - 2, 1});
      break;
    case BorderStyle::kRoundedRect:
      // A field with its own background colour has had it painted by paintContent already, and a
      // white fill here would cover it.
      if (!field.backgroundColor()) {
        ctx.setFillColor(Color::white());
        ctx.fillPath(Path::roundedRect(b.insetBy(0.5, 0.5), kAllCorners, {5, 5}));
      }
      ctx.setStrokeColor(Color::white(0.8));
      ctx.setLineWidth(0.5);
      ctx.strokePath(Path::roundedRect(b.insetBy(0.25, 0.25), kAllCorners, {5.25, 5.25}));
      break;
  }
  double left = b.minX(), right = b.maxX();
  // Side views and the clear button take room only while they are subviews of the field, so one
  // that is set but not on show leaves the text its full width.
  if (auto v = field.leftView(); v && v->superview() == &field && !v->isHidden()) left = v->frame().maxX();
  if (auto v = field.rightView(); v && v->superview() == &field && !v->isHidden()) right = v->frame().minX();
  if (auto c = field.clearButton(); c && c->superview() == &field) right = std::min(right, c->frame().minX());
  const double pad = field.borderStyle() == BorderStyle::kNone ? 0 : 7;
  // A rounded field 200 wide with a left view ending at 30 and a clear button starting at 175 gets
  // its text from 37, 175 - 30 - 14 = 131 wide. If the side views leave no room the width is zero
  // or less and drawLine draws nothing.
  const Rect text{left + pad, b.minY(), right - left - 2 * pad, b.height()};
  const bool empty = field.text16().empty();
  std::string shown = empty ? field.placeholder() : field.text();
  // Only entered text is masked; an empty secure field still shows its placeholder readable.
  if (!empty && field.isSecureTextEntry()) shown = field.accessibleText();
  const Color color = empty ? Color::white(0.7) : field.textColor();
  drawLine(ctx, shown, text, field.font(), dimmedIf(field.isEnabled(), color), field.textAlignment());
  if (auto c = field.clearButton(); c && c->superview() == &field) {
    // The clear button: a grey disc with a white cross.
    const Rect f = c->frame().insetBy(2.5, 2.5);
    ctx.setFillColor(Color::white(0.7));
    ctx.fillPath(Path::oval(f));
    Path cross;
    // The cross keeps 30 per cent of the disc clear on every side: in a disc 14 wide it spans 5.6.
    const Rect x = f.insetBy(f.width() * 0.3, f.height() * 0.3);
    cross.moveTo({x.minX(), x.minY()});
    cross.lineTo({x.maxX(), x.maxY()});
    cross.moveTo({x.maxX(), x.minY()});
    cross.lineTo({x.minX(), x.maxY()});
    ctx.setStrokeColor(Color::white());
    ctx.setLineWidth(1.5);
    ctx.setLineCap(LineCap::kRound);
    ctx.strokePath(cross);
  }
}

// A rounded track, green (or the on tint) when on, with a white knob at
// the on or off end.
void drawSwitch(GraphicsContext& ctx, const Switch& sw, const Rect& b) {
  // The size is the control's constant and not that of the bounds; a switch given larger bounds is
  // still drawn at its normal size in their top left corner.
  const Rect track{b.minX(), b.minY(), Switch::kWidth, Switch::kHeight};
  const double r = track.height() / 2;
  const bool on = sw.isOn();
  ctx.save();
  if (!sw.isEnabled()) ctx.setAlpha(0.5);
  if (on) {
    ctx.setFillColor(sw.onTintColor.value_or(Color::rgba(0.3, 0.85, 0.39, 1)));
    ctx.fillPath(Path::roundedRect(track, kAllCorners, {r, r}));
  } else {
    ctx.setFillColor(Color::white(0.9));
    ctx.fillPath(Path::roundedRect(track, kAllCorners, {r, r}));
    ctx.setFillColor(Color::white());
    // The white pill leaves a grey rim 1.5 wide showing, which is all that outlines a switch that
    // is off.
    const Rect inner = track.insetBy(1.5, 1.5);
    ctx.fillPath(Path::roundedRect(inner, kAllCorners, {inner.height() / 2, inner.height() / 2}));
  }
  const double d = track.height() - 4;
  // The knob is 4 less than the track's height, so it keeps 2 points clear above, below and at the
  // end it rests on.
  const Rect knob{on ? track.maxX() - 2 - d : track.minX() + 2, track.minY() + 2, d, d};
  ctx.setFillColor(Color::white(0, 0.25));
  // A faint black disc one point lower, drawn first so that only its lower rim shows beneath the
  // knob as a shadow.
  ctx.fillPath(Path::oval(knob.offsetBy(0, 1)));
  ctx.setFillColor(sw.thumbTintColor.value_or(Color::white()));
  ctx.fillPath(Path::oval(knob));
  ctx.restore();
}

// Segments outlined in the tint with dividers; the selected one filled in
// the tint with its title in white. With background images (a state
// without its own reads the normal one) each segment paints its state's
// image stretched over it instead, and divider images of the two states
// beside a boundary stand centred on it, the control's height. Titles
// take the font and colour of their state's text attributes (and a shadow
// when it has a colour); segment images are tinted in the title colour.
void drawSegmentedControl(GraphicsContext& ctx, const SegmentedControl& seg, const Rect& b) {
  const long n = seg.numberOfSegments();
  if (n <= 0) return;
  const Color tint = dimmedIf(seg.isEnabled(), seg.tintColor());
  const Rect box = b.insetBy(0.5, 0.5);
  const Path outline = Path::roundedRect(box, kAllCorners, {4, 4});
  // The normal state's image alone decides between the two looks. With images on there is no clip,
  // tint fill or outline.
  const bool images = seg.backgroundImage(kStateNormal) != nullptr;
  double fixed = 0;
  long automatic = 0;
  for (long i = 0; i < n; ++i) {
    if (seg.widthForSegmentAtIndex(i) > 0) fixed += seg.widthForSegmentAtIndex(i);
    else ++automatic;
  }
  // Segments without a width share what the fixed ones leave: 300 wide with three segments, one
  // fixed at 60, gives the others 120 each. Fixed widths beyond the control leave a share of zero,
  // and with every width fixed the division is skipped.
  const double share = automatic > 0 ? std::max(0.0, b.width() - fixed) / static_cast<double>(automatic) : 0;
  std::vector<Rect> cells;
  double x = b.minX();
  for (long i = 0; i < n; ++i) {
    const double w = seg.widthForSegmentAtIndex(i) > 0 ? seg.widthForSegmentAtIndex(i) : share;
    cells.push_back({x, b.minY(), w, b.height()});
    x += w;
  }
  ctx.save();
  // The clip rounds the outer corners of a selected first or last segment, whose fill is a plain
  // rectangle.
  if (!images) ctx.clip(outline);
  for (long i = 0; i < n; ++i) {
    const Rect& cell = cells[static_cast<std::size_t>(i)];
    const bool selected = i == seg.selectedSegmentIndex();
    if (images) {
      if (auto bg = seg.backgroundImage(seg.segmentState(i))) ctx.drawImage(*bg, cell);
      if (i > 0) {
        if (auto divider = seg.dividerImage(seg.segmentState(i - 1), seg.segmentState(i))) {
          const double dw = divider->size().width;
          // Drawn after this segment's background and the previous one's, so the divider lies over
          // both halves of the boundary. It has to stay inside this loop step: painted before the
          // backgrounds it would be half covered.
          ctx.drawImage(*divider, {cell.minX() - dw / 2, b.minY(), dw, b.height()});
        }
      }
    } else {
      if (selected) {
        ctx.setFillColor(tint);
        ctx.fillRect(cell);
      }
      // No divider on either side of the selected segment, where its filled edge already marks the
      // boundary. With segment 1 of four selected, only the line before segment 3 is drawn.
      if (i > 0 && !selected && i - 1 != seg.selectedSegmentIndex()) {
        ctx.setFillColor(tint);
        ctx.fillRect({cell.minX() - 0.5, b.minY(), 1, b.height()});
      }
    }
    const auto attrs = seg.titleTextAttributes(seg.segmentState(i));
    // The title's default colour: white on the tinted fill, else the tint, dimmed again for a
    // segment that is disabled by itself. A colour in the state's attributes replaces it undimmed.
    const Color plain = selected ? Color::white() : dimmedIf(seg.isEnabledForSegmentAtIndex(i), tint);
    const Color text = attrs && attrs->color ? *attrs->color : plain;
    if (auto image = seg.imageForSegmentAtIndex(i)) {
      if (auto tinted = image->tinted(text)) ctx.drawImage(*tinted, imageRect(ContentMode::kCenter, image->size(), cell));
    } else {
      const Font font = attrs && attrs->font ? *attrs->font : Font::systemFont(13);
      // The shadow is the same line drawn first at its offset, so the title covers it.
      if (attrs && attrs->shadowColor && attrs->shadowColor->alpha > 0) {
        drawLine(ctx, seg.titleForSegmentAtIndex(i),
                 cell.insetBy(4, 0).offsetBy(attrs->shadowOffset.width, attrs->shadowOffset.height), font,
                 *attrs->shadowColor, TextAlignment::kCenter);
      }
      const std::string& title = seg.titleForSegmentAtIndex(i);
      TextStyle line;
      line.font = font;
      line.numberOfLines = 1;
      line.lineBreak = LineBreakMode::kTruncateTail;
      // drawLine does not log, so the cut is tested here with the same font, line limit and width
      // it will use: a segment 80 wide leaves 72. The height is unbounded, so only the width can
      // make it count as cut.
      noteIfCut(seg, {{title, line.font, line.color}}, Rect{0, 0, cell.insetBy(4, 0).width(), kUnbounded}, line);
      drawLine(ctx, title, cell.insetBy(4, 0), font, text, TextAlignment::kCenter);
    }
  }
  // The clip must be gone before the outline is stroked, since it runs along the middle of that
  // line and would cut away its outer half.
  ctx.restore();
  if (images) return;
  ctx.setStrokeColor(tint);
  ctx.setLineWidth(1);
  ctx.strokePath(outline);
}

// A thin track, filled in the tint up to the value, and a white thumb.
void drawSlider(GraphicsContext& ctx, const Slider& slider, const Rect& b) {
  const double thumb = 28;
  const double span = slider.maximumValue - slider.minimumValue;
  // A range that is empty or reversed puts the thumb at the start instead of dividing by zero, and
  // a value outside the range stops at the nearer end.
  const double t = span > 0 ? std::clamp((slider.value() - slider.minimumValue) / span, 0.0, 1.0) : 0;
  // The thumb's centre travels the width less one thumb, so the knob never leaves the bounds. In
  // 228 points the travel is 200 from 14; a value of 2.5 in 0 to 10 puts the centre at 14 + 50 =
  // 64.
  const double left = b.minX() + thumb / 2, width = std::max(0.0, b.width() - thumb);
  const double cx = left + width * t;
  const Rect track{b.minX() + 2, b.midY() - 1, b.width() - 4, 2};
  ctx.save();
  if (!slider.isEnabled()) ctx.setAlpha(0.5);
  ctx.setFillColor(slider.maximumTrackTintColor.value_or(Color::white(0.72)));
  ctx.fillPath(Path::roundedRect(track, kAllCorners, {1, 1}));
  ctx.setFillColor(slider.minimumTrackTintColor.value_or(slider.tintColor()));
  // The filled part ends at the thumb's centre, where the knob drawn later hides its end.
  ctx.fillPath(Path::roundedRect({track.minX(), track.minY(), std::max(0.0, cx - track.minX()), 2}, kAllCorners, {1, 1}));
  const Rect knob{cx - thumb / 2, b.midY() - thumb / 2, thumb, thumb};
  ctx.setFillColor(Color::white(0, 0.2));
  ctx.fillPath(Path::oval(knob.offsetBy(0, 1.5)));
  ctx.setFillColor(Color::white());
  ctx.fillPath(Path::oval(knob));
  ctx.setStrokeColor(Color::white(0, 0.1));
  ctx.setLineWidth(0.5);
  ctx.strokePath(Path::oval(knob.insetBy(0.25, 0.25)));
  ctx.restore();
}

// The track across the bounds with the progress filled from the left.
void drawProgress(GraphicsContext& ctx, const ProgressView& p, const Rect& b) {
  // At most 2 points high and set at the top of the bounds, however tall the view is.
  const Rect track{b.minX(), b.minY(), b.width(), std::min(b.height(), 2.0)};
  ctx.setFillColor(p.trackTintColor.value_or(Color::white(0.72)));
  ctx.fillRect(track);
  ctx.setFillColor(p.progressTintColor.value_or(p.tintColor()));
  ctx.fillRect({track.minX(), track.minY(), track.width() * std::clamp(p.progress(), 0.0, 1.0), track.height()});
}

// A row of dots (7 points, 9 apart unless the control sets them), centred;
// the current one opaque. A control's pictures take the dots' places.
void drawPageControl(GraphicsContext& ctx, const PageControl& pc, const Rect& b) {
  const long n = pc.numberOfPages();
  if (n <= 0) return;
  const double dot = pc.indicatorDiameter.value_or(7), gap = pc.indicatorMargin.value_or(9);
  // There is one gap fewer than there are dots: five at the default sizes take 35 + 36 = 71
  // points.
  const double total = static_cast<double>(n) * dot + static_cast<double>(n - 1) * gap;
  double x = b.midX() - total / 2;
  for (long i = 0; i < n; ++i) {
    const bool current = i == pc.currentPage();
    const Rect square{x, b.midY() - dot / 2, dot, dot};
    // The two pictures are looked up separately, so a control with only a current page picture
    // still draws dots for the other pages. A picture is stretched to the dot's square.
    if (const auto& picture = current ? pc.currentPageImage : pc.pageImage) {
      ctx.drawImage(*picture, square);
    } else {
      ctx.setFillColor(current ? pc.currentPageIndicatorTintColor.value_or(Color::white())
                               : pc.pageIndicatorTintColor.value_or(Color::white(1, 0.35)));
      ctx.fillPath(Path::oval(square));
    }
    x += dot + gap;
  }
}

// A chevron or a checkmark stroked at the right of a cell.
void drawAccessory(GraphicsContext& ctx, TableViewCellAccessory type, Color tint, const Rect& b) {
  ctx.save();
  ctx.setLineWidth(2);
  ctx.setLineCap(LineCap::kRound);
  ctx.setLineJoin(LineJoin::kRound);
  const double y = b.midY();
  // Everything is placed back from this edge, 15 in from the right. The caller has already
  // narrowed the rectangle by the cell's trailing inset. A type that no branch names draws
  // nothing.
  double right = b.maxX() - 15;
  if (type == TableViewCellAccessory::kCheckmark) {
    Path tick;
    tick.moveTo({right - 13, y});
    tick.lineTo({right - 8, y + 5});
    tick.lineTo({right, y - 6});
    ctx.setStrokeColor(tint);
    ctx.strokePath(tick);
  } else if (type == TableViewCellAccessory::kDisclosureIndicator ||
             type == TableViewCellAccessory::kDetailDisclosureButton) {
    Path chevron;
    chevron.moveTo({right - 5, y - 6});
    chevron.lineTo({right, y});
    chevron.lineTo({right - 5, y + 6});
    ctx.setStrokeColor(Color::white(0.78));
    ctx.strokePath(chevron);
    if (type == TableViewCellAccessory::kDetailDisclosureButton) {
      // The detail button: an outlined "i" in the tint before the chevron.
      const Rect disc{right - 37, y - 11, 22, 22};
      ctx.setStrokeColor(tint);
      ctx.setLineWidth(1);
      ctx.strokePath(Path::oval(disc.insetBy(0.5, 0.5)));
      drawLine(ctx, "i", disc, Font::boldSystemFont(14), tint, TextAlignment::kCenter);
    }
  }
  ctx.restore();
}

// A cell: white unless it has its own background; grey while selected or
// highlighted without a selected background view; its accessory; and the
// separator under it (inset from the left, full width under a grouped
// section's last row, which also gets one over its first row).
void drawTableViewCell(GraphicsContext& ctx, const TableViewCell& cell, const Rect& b) {
  // A background colour was painted before this runs and must not be covered.
  if (!cell.backgroundColor() && !cell.backgroundView()) {
    ctx.setFillColor(Color::white());
    ctx.fillRect(b);
  }
  const bool selected = (cell.isSelected() || cell.isHighlighted()) &&
                        cell.selectionStyle != TableViewCellSelectionStyle::kNone && !cell.selectedBackgroundView();
  if (selected) {
    ctx.setFillColor(Color::white(0.85));
    ctx.fillRect(b);
  }
  // An accessory view of the cell's own or the Delete button occupies this place, so the stock
  // sign steps aside.
  if (!cell.accessoryView() && !cell.showingDeleteConfirmation()) {
    drawAccessory(ctx, cell.accessoryType, cell.tintColor(),
                  {b.minX(), b.minY(), std::max(0.0, b.width() - cell.trailingInset()), b.height()});
  }
  // Separators need the table's style and row counts, so only a cell directly inside a table that
  // still knows its index path gets them. Fixtures with a bare cell show none.
  auto* table = dynamic_cast<TableView*>(cell.superview());
  if (!table || table->separatorStyle == TableViewCellSeparatorStyle::kNone) return;
  auto ip = table->indexPathForCell(&cell);
  if (!ip) return;
  const bool grouped = table->style() == TableViewStyle::kGrouped;
  // Rows count from zero: in a section of four, row 3 is the last, as 3 + 1 >= 4.
  const bool last = ip->row + 1 >= table->numberOfRowsInSection(ip->section);
  const double hair = 0.5;
  ctx.setFillColor(table->separatorColor.value_or(Color::white(0.78)));
  const double inset = grouped && last ? 0 : table->separatorInset.left;
  ctx.fillRect({b.minX() + inset, b.maxY() - hair, b.width() - inset, hair});
  if (grouped && ip->row == 0) ctx.fillRect({b.minX(), b.minY(), b.width(), hair});
}

// An editing cell's circle: red with a white bar (upright while the Delete
// button shows) to delete, green with a white cross to insert.
void drawEditingControl(GraphicsContext& ctx, const TableViewCellEditingControl& control, const Rect& b) {
  const double d = 22;
  const Point c{b.midX(), b.midY()};
  const bool insert = control.editingStyle() == TableViewCellEditingStyle::kInsert;
  ctx.setFillColor(insert ? Color::rgba(0.3, 0.85, 0.39) : kDestructiveColor);
  ctx.fillPath(Path::oval({c.x - d / 2, c.y - d / 2, d, d}));
  ctx.setFillColor(Color::white());
  const Rect across{c.x - 6, c.y - 1, 12, 2}, upright{c.x - 1, c.y - 6, 2, 12};
  // Insert draws both bars, which make the cross. Delete draws exactly one of them, chosen by
  // `rotated`.
  if (insert || !control.rotated) ctx.fillRect(across);
  if (insert || control.rotated) ctx.fillRect(upright);
}

// The section index: its titles in the index colour (else the tint), one
// per slot, on the strip's background when it has one.
void drawSectionIndex(GraphicsContext& ctx, const TableViewIndex& index, const Rect& b) {
  // The colours belong to the table and the strip only holds titles and their slots, so an index
  // outside a table paints nothing.
  auto* table = dynamic_cast<TableView*>(index.superview());
  if (!table) return;
  if (table->sectionIndexBackgroundColor) {
    ctx.setFillColor(*table->sectionIndexBackgroundColor);
    ctx.fillRect(b);
  }
  const Color color = table->sectionIndexColor.value_or(table->tintColor());
  for (long i = 0; i < static_cast<long>(index.titles().size()); ++i) {
    drawLine(ctx, index.titles()[i], index.rectForTitleAtIndex(i), Font::boldSystemFont(11), color,
             TextAlignment::kCenter);
  }
}

// The default fill of alerts, action sheets on a phone and popovers; a background colour of the
// view's own replaces it.
const Color kSheetColor = Color::white(0.97);

// Text from the top of `r`, centred, wrapped.
double drawCentred(GraphicsContext& ctx, const std::string& text, const Rect& r, const Font& font, Color color) {
  // Returns the height used so that the caller can stack the next text below; an empty text takes
  // none.
  if (text.empty()) return 0;
  TextStyle style;
  style.font = font;
  style.color = color;
  style.alignment = TextAlignment::kCenter;
  style.clip = false;
  const Size size = measureTextRuns({{text, font, color}}, Rect{0, 0, r.width(), kUnbounded}, style);
  ctx.drawText(text, Rect{r.minX(), r.minY(), r.width(), size.height}, style);
  return size.height;
}

// The alert: a rounded box, the bold title and the message centred at the
// top, and hairlines over the buttons and between two side by side.
void drawAlert(GraphicsContext& ctx, AlertView& alert, const Rect& b) {
  if (!alert.backgroundColor()) {
    ctx.setFillColor(kSheetColor);
    ctx.fillPath(Path::roundedRect(b, kAllCorners, {12, 12}));
  }
  const Rect text{b.minX() + 16, b.minY() + 20, b.width() - 32, kUnbounded};
  const double title = drawCentred(ctx, alert.title(), text, Font::boldSystemFont(17), Color::black());
  // The message follows the measured title: a title 20 tall that starts at 20 puts the message at
  // 44. With no title it starts at 24.
  drawCentred(ctx, alert.message(), text.offsetBy(0, title + 4), Font::systemFont(13), Color::black());
  ctx.setFillColor(kHairline);
  for (long i = 0; i < alert.numberOfButtons(); ++i) {
    auto button = alert.buttonAtIndex(i);
    // A button counts only while it is a direct subview of the alert; its frame means nothing in
    // these coordinates otherwise.
    if (!button || button->superview() != &alert) continue;
    const Rect f = button->frame();
    ctx.fillRect({f.minX(), f.minY(), f.width(), 0.5});
    // Only a button that starts away from the left edge has a neighbour before it, so stacked
    // buttons get no upright line.
    if (f.minX() > b.minX()) ctx.fillRect({f.minX(), f.minY(), 0.5, f.height()});
  }
}

// The action sheet: on a phone, rounded boxes (the title and the buttons,
// then the cancel button on its own) with hairlines between the rows; in a
// pad's popover only the title and the hairlines.
void drawActionSheet(GraphicsContext& ctx, ActionSheet& sheet, const Rect& b) {
  // Being inside a popover is read from the superview; the popover then supplies the box, so no
  // boxes are filled here.
  const bool inPopover = dynamic_cast<PopoverBackgroundView*>(sheet.superview()) != nullptr;
  Rect group, cancel;
  // Tells an unset group from a real one. Without it the first union would take in the default
  // rectangle and could stretch the box towards the origin.
  bool hasGroup = false;
  const double titleHeight = sheet.title().empty() ? 0 : 44;
  for (long i = 0; i < sheet.numberOfButtons(); ++i) {
    auto button = sheet.buttonAtIndex(i);
    if (!button || button->superview() != &sheet) continue;
    // The cancel button's frame stays out of the union, or the two boxes would merge into one.
    if (i == sheet.cancelButtonIndex()) {
      cancel = button->frame();
      continue;
    }
    group = hasGroup ? group.unionWith(button->frame()) : button->frame();
    hasGroup = true;
  }
  if (titleHeight > 0) {
    // The title strip takes the width of the buttons below it. A sheet without any falls back to
    // the bounds, 8 points in on each side on a phone and the full width in a popover.
    const Rect t{hasGroup ? group.minX() : b.minX() + (inPopover ? 0 : 8), b.minY(),
                 hasGroup ? group.width() : b.width() - (inPopover ? 0 : 16), titleHeight};
    group = hasGroup ? group.unionWith(t) : t;
    hasGroup = true;
  }
  if (!inPopover && !sheet.backgroundColor()) {
    ctx.setFillColor(kSheetColor);
    if (hasGroup) ctx.fillPath(Path::roundedRect(group, kAllCorners, {12, 12}));
    if (!cancel.isEmpty()) ctx.fillPath(Path::roundedRect(cancel, kAllCorners, {12, 12}));
  }
  if (titleHeight > 0) {
    drawLine(ctx, sheet.title(), {group.minX() + 16, b.minY(), group.width() - 32, titleHeight}, Font::systemFont(13),
             kGreyText, TextAlignment::kCenter);
  }
  ctx.setFillColor(kHairline);
  for (long i = 0; i < sheet.numberOfButtons(); ++i) {
    auto button = sheet.buttonAtIndex(i);
    if (!button || button->superview() != &sheet || i == sheet.cancelButtonIndex()) continue;
    const Rect f = button->frame();
    // The top row of the group gets no line. With a title the group begins at the title, so the
    // first button, lower down, does get one and is parted from it.
    if (f.minY() > group.minY()) ctx.fillRect({f.minX(), f.minY(), f.width(), 0.5});
  }
}

// The popover's frame: a rounded box with its arrow towards the source, on
// a soft shadow.
void drawPopoverBackground(GraphicsContext& ctx, const PopoverBackgroundView& bg, const Rect& b) {
  const double h = bg.arrowHeight(), base = bg.arrowBase();
  Rect box = b;
  Path arrow;
  const double off = bg.arrowOffset;
  // The arrow's height is taken off the side it points to and the box keeps the rest: 13 off a
  // view 200 tall with an upward arrow leaves a box of 187. `arrowOffset` shifts the arrow along
  // that side from the middle. With any other direction the box fills the bounds and the arrow
  // path stays empty.
  switch (bg.arrowDirection) {
    case kPopoverArrowUp:
      box = {b.minX(), b.minY() + h, b.width(), b.height() - h};
      // The arrow's base reaches one point into the box, so that no seam shows where the two fills
      // meet.
      arrow.moveTo({b.midX() + off - base / 2, box.minY() + 1});
      arrow.lineTo({b.midX() + off, b.minY()});
      arrow.lineTo({b.midX() + off + base / 2, box.minY() + 1});
      break;
    case kPopoverArrowDown:
      box = {b.minX(), b.minY(), b.width(), b.height() - h};
      arrow.moveTo({b.midX() + off - base / 2, box.maxY() - 1});
      arrow.lineTo({b.midX() + off, b.maxY()});
      arrow.lineTo({b.midX() + off + base / 2, box.maxY() - 1});
      break;
    case kPopoverArrowLeft:
      box = {b.minX() + h, b.minY(), b.width() - h, b.height()};
      arrow.moveTo({box.minX() + 1, b.midY() + off - base / 2});
      arrow.lineTo({b.minX(), b.midY() + off});
      arrow.lineTo({box.minX() + 1, b.midY() + off + base / 2});
      break;
    case kPopoverArrowRight:
      box = {b.minX(), b.minY(), b.width() - h, b.height()};
      arrow.moveTo({box.maxX() - 1, b.midY() + off - base / 2});
      arrow.lineTo({b.maxX(), b.midY() + off});
      arrow.lineTo({box.maxX() - 1, b.midY() + off + base / 2});
      break;
    default: break;
  }
  arrow.close();
  ctx.save();
  ctx.setShadow({0, 2}, 12, Color::white(0, 0.3));
  ctx.setFillColor(bg.backgroundColor().value_or(kSheetColor));
  ctx.fillPath(Path::roundedRect(box, kAllCorners, {13, 13}));
  // Ends the shadow before the arrow is filled; otherwise the arrow would cast its shadow onto the
  // box already painted.
  ctx.restore();
  ctx.setFillColor(bg.backgroundColor().value_or(kSheetColor));
  ctx.fillPath(arrow);
}

// The system keyboard: a plain grey panel of its frame with a grid of
// white keys and their labels, letters or a number pad by the keyboard
// type of the text field it serves, the return key titled by its return
// key type; an input view of the responder's own covers it.
void drawKeyboard(GraphicsContext& ctx, const Rect& b) {
  ctx.setFillColor(Color::white(0.82));
  ctx.fillRect(b);
  ctx.setFillColor(kHairline);
  ctx.fillRect({b.minX(), b.minY(), b.width(), 0.5});
  int type = kKeyboardDefault, ret = kReturnKeyDefault;
  // A client that is not a text field, or no client, fails the cast and gets the default keyboard
  // and return key.
  if (auto* field = dynamic_cast<TextField*>(UiContext::current().keyboard().client().get())) {
    type = field->keyboardType();
    ret = field->returnKeyType();
  }
  for (const auto& key : systemKeyboardKeys(b.size, type, ret)) {
    // The keys are laid out for the panel's size from a zero origin and are moved into place here.
    const Rect r = key.frame.offsetBy(b.minX(), b.minY());
    ctx.setFillColor(Color::white(0.55));
    // A darker copy one point lower leaves an edge showing under each key.
    ctx.fillPath(Path::roundedRect(r.offsetBy(0, 1), kAllCorners, {5, 5}));
    ctx.setFillColor(Color::white());
    ctx.fillPath(Path::roundedRect(r, kAllCorners, {5, 5}));
    // Single characters such as "A" are set at 20 and longer labels such as "Return" at 15.
    const Font font = Font::systemFont(utf16Length(key.label) == 1 ? 20 : 15);
    drawLine(ctx, key.label, r.insetBy(2, 0), font, Color::black(), TextAlignment::kCenter);
  }
}

// The platform's own looks of its views.
void drawBuiltIn(GraphicsContext& ctx, View& view, const Rect& b) {
  // The first matching type wins and the rest are not tried, so a class that derives from another
  // one listed must be tested before it. A view that matches nothing gets no built-in look and
  // shows only its background, layers, own drawing and subviews.
  if (auto* label = dynamic_cast<Label*>(&view)) {
    drawLabel(ctx, *label, b);
  } else if (auto* imageView = dynamic_cast<ImageView*>(&view)) {
    if (auto image = imageView->currentImage()) ctx.drawImage(*image, imageRect(view.contentMode(), image->size(), b));
  } else if (auto* button = dynamic_cast<Button*>(&view)) {
    // Only the background image is the button's own; its title is a label among its subviews and
    // is painted when the walk reaches it.
    if (auto bg = button->currentBackgroundImage()) ctx.drawImage(*bg, b);
  } else if (auto* bar = dynamic_cast<NavigationBar*>(&view)) {
    drawNavigationBar(ctx, *bar, b);
  } else if (auto* tabs = dynamic_cast<TabBar*>(&view)) {
    drawTabBar(ctx, *tabs, b);
  } else if (auto* spinner = dynamic_cast<ActivityIndicatorView*>(&view)) {
    drawActivityIndicator(ctx, *spinner, b);
  } else if (auto* field = dynamic_cast<TextField*>(&view)) {
    drawTextField(ctx, *field, b);
  } else if (auto* textView = dynamic_cast<TextView*>(&view)) {
    drawTextView(ctx, *textView, b);
  } else if (auto* sw = dynamic_cast<Switch*>(&view)) {
    drawSwitch(ctx, *sw, b);
  } else if (auto* seg = dynamic_cast<SegmentedControl*>(&view)) {
    drawSegmentedControl(ctx, *seg, b);
  } else if (auto* slider = dynamic_cast<Slider*>(&view)) {
    drawSlider(ctx, *slider, b);
  } else if (auto* progress = dynamic_cast<ProgressView*>(&view)) {
    drawProgress(ctx, *progress, b);
  } else if (auto* pages = dynamic_cast<PageControl*>(&view)) {
    drawPageControl(ctx, *pages, b);
  } else if (auto* cell = dynamic_cast<TableViewCell*>(&view)) {
    drawTableViewCell(ctx, *cell, b);
  } else if (auto* control = dynamic_cast<TableViewCellEditingControl*>(&view)) {
    drawEditingControl(ctx, *control, b);
  } else if (auto* index = dynamic_cast<TableViewIndex*>(&view)) {
    drawSectionIndex(ctx, *index, b);
  } else if (auto* table = dynamic_cast<TableView*>(&view)) {
    // A grouped table's page behind its sections.
    if (table->style() == TableViewStyle::kGrouped && !table->backgroundColor()) {
      ctx.setFillColor(Color::white(0.94));
      ctx.fillRect(b);
    }
  } else if (auto* alert = dynamic_cast<AlertView*>(&view)) {
    drawAlert(ctx, *alert, b);
  } else if (auto* sheet = dynamic_cast<ActionSheet*>(&view)) {
    drawActionSheet(ctx, *sheet, b);
  } else if (auto* popover = dynamic_cast<PopoverBackgroundView*>(&view);
             popover && popover->wantsDefaultContentAppearance()) {
    drawPopoverBackground(ctx, *popover, b);
  } else if (view.identifier() == "Keyboard.host") {
    drawKeyboard(ctx, b);
  } else if (view.identifier() == "TableView.sectionTitle" && !view.backgroundColor()) {
    // A plain table's section title sits on a grey strip.
    auto* table = dynamic_cast<TableView*>(view.superview());
    if (table && table->style() == TableViewStyle::kPlain) {
      ctx.setFillColor(Color::white(0.97));
      ctx.fillRect(b);
    }
  }
}

// Declared ahead because paintContent and paintTree call each other, once per level of the view
// tree.
void paintTree(GraphicsContext& ctx, View& view, bool placed);

// Paints the view's content and subviews in its local space (bounds size
// at the origin).
void paintContent(GraphicsContext& ctx, View& view) {
  // The order here fixes what covers what: shadow, background, layer contents, built-in look, the
  // view's own draw, sublayers, subviews, and the border on top of them all.
  const Layer& layer = view.layer();
  // The origin is zero even when the view is scrolled, so the background, built-in look and border
  // stay put. Only the subviews are moved by the scroll, further down.
  const Rect local{0, 0, view.bounds().size.width, view.bounds().size.height};
  const Path shape = roundedBounds(local, layer.cornerRadius);
  const bool shadow = layer.shadowOpacity > 0 && layer.shadowColor.alpha > 0;
  const Color shadowColor =
      layer.shadowColor.withAlpha(layer.shadowColor.alpha * std::clamp(layer.shadowOpacity, 0.0, 1.0));
  // A shadow with a path is painted on its own before the content, so it does not depend on what
  // the view draws.
  if (shadow && layer.shadowPath) {
    ctx.save();
    ctx.setShadow(layer.shadowOffset, layer.shadowRadius, shadowColor);
    ctx.fillShadow(*layer.shadowPath);
    ctx.restore();
  }
  // Without a path the shadow follows what the layer paints.
  const bool alphaShadow = shadow && !layer.shadowPath;
  // Must be paired with endAlphaShadow at the end, with no return in between. Everything painted
  // between the two counts towards the shadow, the border included.
  if (alphaShadow) ctx.beginAlphaShadow();
  if (view.backgroundColor() && view.backgroundColor()->alpha > 0) {
    ctx.setFillColor(*view.backgroundColor());
    ctx.fillPath(shape);
  }
  ctx.save();
  // Set after the background, which has the rounded shape already, and undone before the border.
  // It covers the subviews too.
  if (layer.masksToBounds || view.clipsToBounds()) ctx.clip(shape);
  if (layer.contents) ctx.drawImage(*layer.contents, local);
  drawBuiltIn(ctx, view, local);
  // view.draw takes no context, so this one is made the current one for as long as it runs. The
  // save and restore around the call undo any colour, clip or transform it leaves behind.
  pushContext(&ctx);
  ctx.save();
  view.draw(local);
  ctx.restore();
  popContext();
  drawLayerTree(ctx, layer);
  ctx.save();
  // Moves the subviews against the scroll: with a bounds origin of 100, one placed at 120 appears
  // at 20.
  ctx.translate(-view.bounds().origin.x, -view.bounds().origin.y);
  for (const auto& sub : view.subviews()) paintTree(ctx, *sub, true);
  ctx.restore();
  ctx.restore();
  if (layer.borderWidth > 0 && layer.borderColor.alpha > 0) {
    const double w = layer.borderWidth;
    // Half the width of inset keeps the border inside the bounds. A border of 2 on a radius of 8
    // is stroked at radius 7, so its outer edge meets the corner at 8. An inset that leaves a null
    // rectangle draws no border.
    const Rect inner = local.insetBy(w / 2, w / 2);
    if (!inner.isNull()) {
      ctx.setStrokeColor(layer.borderColor);
      ctx.setLineWidth(w);
      ctx.strokePath(roundedBounds(inner, std::max(0.0, layer.cornerRadius - w / 2)));
    }
  }
  if (alphaShadow) ctx.endAlphaShadow(layer.shadowOffset, layer.shadowRadius, shadowColor);
}

// With the view's alpha below 1 or a mask, its content is painted into a
// group first, then masked and laid down at its alpha.
void paintTree(GraphicsContext& ctx, View& view, bool placed) {
  // Skips the whole subtree, since subviews cannot show through a hidden or nearly clear parent.
  if (view.isHidden() || view.alpha() < 0.01) return;
  cairo_t* cr = ctx.cairo();
  if (!cr) return;
  ctx.save();
  if (placed) {
    const Rect b = view.bounds();
    // The transform is applied between the move to the centre and the half size back, so the view
    // turns and scales about its centre. Centred at (100, 50) and sized 40 by 20 without a
    // transform, its top left lands at (80, 40).
    ctx.translate(view.center().x, view.center().y);
    if (!view.transform().isIdentity()) ctx.concat(view.transform());
    ctx.translate(-b.size.width / 2, -b.size.height / 2);
  }
  const Layer& layer = view.layer();
  const bool masked = layer.maskShape || layer.maskView;
  // Without a group each overlapping piece would be blended by itself, and a parent at half alpha
  // would show through its own subviews. Opaque views without a mask skip this cost.
  const bool group = masked || view.alpha() < 1;
  if (group) cairo_push_group(cr);
  paintContent(ctx, view);
  if (group) {
    // The popped pattern belongs to this function and has to be destroyed on every way out. Each
    // push needs its pop before the final restore, or later drawing would land in the wrong group.
    cairo_pattern_t* content = cairo_pop_group(cr);
    if (masked) {
      // The mask's alpha: a shape layer's filled path, or a view painted.
      cairo_push_group(cr);
      // A shape wins when both kinds of mask are set. Its path is filled opaque black because only
      // the alpha matters; the shape's own colours and stroke play no part.
      if (layer.maskShape) {
        ctx.save();
        ctx.translate(layer.maskShape->frame.origin.x, layer.maskShape->frame.origin.y);
        ctx.setFillColor(Color::black());
        ctx.fillPath(layer.maskShape->path);
        ctx.restore();
      } else {
        // The mask view is placed in this view's coordinates like a subview, with its own
        // transform and alpha. A hidden one paints nothing and so masks everything away.
        paintTree(ctx, *layer.maskView, true);
      }
      cairo_pattern_t* mask = cairo_pop_group(cr);
      cairo_push_group(cr);
      cairo_set_source(cr, content);
      // Lays the content down through the mask in a fresh group, whose result replaces the
      // content. The view's alpha is still to come and is applied just once, below. cairo keeps
      // its own reference to the source, so both patterns can be released at once.
      cairo_mask(cr, mask);
      cairo_pattern_destroy(mask);
      cairo_pattern_destroy(content);
      content = cairo_pop_group(cr);
    }
    cairo_set_source(cr, content);
    cairo_paint_with_alpha(cr, std::clamp(view.alpha(), 0.0, 1.0));
    cairo_pattern_destroy(content);
  }
  ctx.restore();
}

}  // namespace

// The root is not placed: its centre and transform are ignored and its top left falls on the
// context's origin. Its hidden flag, alpha and mask still apply.
void renderInContext(View& view, GraphicsContext& ctx) { paintTree(ctx, view, false); }

std::shared_ptr<Image> snapshotView(View& view, double scale) {
  // A scale of zero or less stands for the main screen's.
  if (scale <= 0) scale = Screen::main().scale();
  GraphicsContext ctx(view.bounds().size, scale);
  // Null means the context could not be made, so callers have to test the result.
  if (!ctx.valid()) return nullptr;
  renderInContext(view, ctx);
  return ctx.image();
}

namespace render {

// Swapping with an empty vector hands over the entries in painting order and clears the log, so
// each call returns only the cuts since the last one.
std::vector<Truncation> takeTruncations() {
  std::vector<Truncation> out;
  out.swap(truncationLog());
  return out;
}

void usePangoMeasurer() {
  auto& ui = UiContext::current();
  // A Pango measurer already in place is kept, so repeated calls change nothing.
  if (dynamic_cast<PangoTextMeasurer*>(&ui.textMeasurer())) return;
  ui.setTextMeasurer(std::make_shared<PangoTextMeasurer>());
}

std::unique_ptr<GraphicsContext> Renderer::renderScreen(double scale) {
  if (scale <= 0) scale = Screen::main().scale();
  const Rect screen = Screen::main().bounds();
  auto ctx = std::make_unique<GraphicsContext>(screen.size, scale, true);
  // A context that failed is returned as it is. The pointer is never null, so callers check the
  // context and not the pointer.
  if (!ctx->valid()) return ctx;
  auto windows = UiContext::current().windowsFrontToBack();
  // Painting goes from back to front so that front windows cover the others, while the list comes
  // the other way round.
  std::reverse(windows.begin(), windows.end());
  for (const auto& w : windows) paintTree(*ctx, *w, true);
  const double h = StatusBar::height();
  // The status bar goes over all windows; a height of zero leaves it out.
  if (h > 0) {
    const bool light = StatusBar::style() != 0;
    ctx->setFillColor(light ? Color::black().withAlpha(0.9) : Color::white(1, 0.9));
    ctx->fillRect({0, 0, screen.width(), h});
    TextStyle style;
    style.font = Font::boldSystemFont(12);
    style.color = light ? Color::white() : Color::black();
    style.alignment = TextAlignment::kCenter;
    style.numberOfLines = 1;
    // The time is a constant and not the clock, so renders can be compared. The line of 15 is
    // centred in a strip of 20, starting 2.5 down, whatever the bar's height.
    ctx->drawText(kStatusBarTime, Rect{0, (20 - 15) / 2.0, screen.width(), 15}, style);
  }
  return ctx;
}

std::optional<Bytes> Renderer::screenPng(double scale) {
  auto ctx = renderScreen(scale);
  auto bitmap = ctx->bitmap();
  // renderScreen may hand back a context that is not valid, and a screen without a bitmap ends
  // here as nullopt.
  if (!bitmap) return std::nullopt;
  return encodePng(*bitmap);
}

// The PNG is made before the file is opened, so a failed render leaves a file already at that path
// untouched; otherwise it is replaced.
bool Renderer::writeScreenPng(const std::string& path, double scale) {
  auto png = screenPng(scale);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

}  // namespace render
}  // namespace orv::platform::ui
