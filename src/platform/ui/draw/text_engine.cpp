// Owner: main.
#include "platform/ui/draw/text_engine.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "platform/process_hooks.h"

namespace orv::platform::ui {

// One font map over the project's fontconfig file for the process, made on
// first use and kept (reachable) to the end: pango's font map does not let
// go of the fontconfig configuration it was given, so one made and dropped
// per runtime would lose it each time, and building it scans the fonts.
class FontEngine {
 public:
  // Order matters here: the map needs the configuration, and newContext() at the end reads both
  // map_ and options_.
  FontEngine() {
    // FcConfigCreate gives an empty configuration, so only what the project's text names is
    // loaded, not the machine's own font setup.
    config_ = FcConfigCreate();
    // A failed parse skips the font build. Either failure is only logged, and construction goes on
    // with whatever the configuration holds.
    if (!FcConfigParseAndLoadFromMemory(config_, reinterpret_cast<const FcChar8*>(projectFontsConf()), FcTrue) ||
        !FcConfigBuildFonts(config_)) {
      logLine("text: the project's fontconfig file did not load");
    }
    // The FreeType kind is asked for by name because the cast below needs a fontconfig-backed map,
    // which is not the default backend on every platform.
    map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config_);
    // At 72 dots per inch one point is one cairo unit, so a 12 point font is laid out 12 units
    // high whatever the screen.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map_), 72);
    options_ = cairo_font_options_create();
    cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    // Outlines unhinted; metrics in whole points, glyphs at whole points, as
    // pango-view lays text out: one layout in points whatever the scale it
    // is painted at, so what is measured is what is drawn.
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_ON);
    measure_ = newContext();
  }
  // The engine that shared() keeps never gets here, because its pointer is never deleted. This
  // runs only for an engine constructed some other way.
  ~FontEngine() {
    g_object_unref(measure_);
    g_object_unref(map_);
    cairo_font_options_destroy(options_);
    FcConfigDestroy(config_);
  }
  // The members are raw handles released in the destructor, so a copy would release them twice.
  FontEngine(const FontEngine&) = delete;
  FontEngine& operator=(const FontEngine&) = delete;

  static std::shared_ptr<FontEngine> shared() {
    static std::mutex mu;
    // The pointer itself lives on the heap and is never deleted, so no static destructor takes the
    // engine apart at exit while others may still use it.
    static auto* kept = new std::shared_ptr<FontEngine>();
    std::lock_guard lk(mu);
    // Checked and filled under the lock, so two first callers cannot each build an engine.
    if (!*kept) *kept = std::make_shared<FontEngine>();
    return *kept;
  }

  // The caller owns the returned context and releases it with g_object_unref.
  PangoContext* newContext() const {
    PangoContext* ctx = pango_font_map_create_context(map_);
    // Options set on the context take precedence over those of a cairo surface, so a layout does
    // not vary with the surface it is painted on.
    pango_cairo_context_set_font_options(ctx, options_);
    pango_cairo_context_set_resolution(ctx, 72);
    pango_context_set_round_glyph_positions(ctx, TRUE);
    return ctx;
  }
  // Borrowed: the engine keeps ownership, so callers hold the engine for as long as they use the
  // context.
  PangoContext* measureContext() const { return measure_; }

 private:
  FcConfig* config_ = nullptr;
  PangoFontMap* map_ = nullptr;
  cairo_font_options_t* options_ = nullptr;
  PangoContext* measure_ = nullptr;
};

namespace {

// The engine a drawing without a measurer of its own uses; a measurer keeps
// it alive between drawings.
std::shared_ptr<FontEngine> engine() { return FontEngine::shared(); }

// Layouts are reference-counted GObjects, so the smart pointer drops a reference rather than
// calling delete.
struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// WORD_CHAR breaks between words and falls back to breaking inside a word that is wider than a
// whole line. Truncating modes get it too, for text cut after several lines.
PangoWrapMode wrapFor(LineBreakMode mode) {
  return mode == LineBreakMode::kCharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR;
}

// The truncating modes count as not wrapping, so measureLayout gives them no width and they
// measure at their natural length.
bool wraps(LineBreakMode mode) { return mode == LineBreakMode::kWordWrap || mode == LineBreakMode::kCharWrap; }

// Joins the runs into one string and marks each run's font by its byte range. Runs "Hi " and "Bob"
// become "Hi Bob" with ranges 0 to 3 and 3 to 6. drawTextRuns walks the runs in the same order to
// rebuild these offsets for colours.
void setText(PangoLayout* layout, const std::vector<TextRun>& runs, const Font& base) {
  std::string all;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const auto& run : runs) {
    const auto start = static_cast<guint>(all.size());
    all += run.text;
    const auto end = static_cast<guint>(all.size());
    // The layout's own description, set below, already covers a single run in the base font.
    if (runs.size() == 1 && run.font == base) continue;
    PangoFontDescription* d = fontDescription(run.font);
    PangoAttribute* a = pango_attr_font_desc_new(d);
    // The attribute holds its own copy of the description, so this one is freed at once.
    pango_font_description_free(d);
    a->start_index = start;
    a->end_index = end;
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attrs, a);
  }
  PangoFontDescription* d = fontDescription(base);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, all.data(), static_cast<int>(all.size()));
  pango_layout_set_attributes(layout, attrs);
  // The layout keeps its own reference to the list.
  pango_attr_list_unref(attrs);
}

LayoutPtr measureLayout(PangoContext* ctx, std::string_view text, const Font& font, double maxWidth,
                        LineBreakMode mode) {
  LayoutPtr layout(pango_layout_new(ctx));
  setText(layout.get(), {{std::string(text), font, Color::black()}}, font);
  if (wraps(mode) && maxWidth < kUnbounded) {
    // Rounded down so that the layout is never wider than asked: 10.3 points is 10547.2 pango
    // units and becomes 10547.
    pango_layout_set_width(layout.get(), static_cast<int>(std::floor(maxWidth * PANGO_SCALE)));
    pango_layout_set_wrap(layout.get(), wrapFor(mode));
  }
  return layout;
}

// Pango counts 1024 units to the point, so 1536 is 1.5 points.
double toPoints(int pango) { return static_cast<double>(pango) / PANGO_SCALE; }

}  // namespace

// --- The measurer ----------------------------------------------------------

PangoTextMeasurer::PangoTextMeasurer() : engine_(FontEngine::shared()) {}
PangoTextMeasurer::~PangoTextMeasurer() = default;

// Logical extents come from the font's ascent and descent rather than the ink, so the shape of the
// sample letter does not matter.
double PangoTextMeasurer::lineHeight(const Font& font) const {
  LayoutPtr layout(pango_layout_new(engine_->measureContext()));
  setText(layout.get(), {{"X", font, Color::black()}}, font);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return toPoints(logical.height);
}

// Without a width nothing wraps, so text with line breaks gives the width of its widest paragraph.
double PangoTextMeasurer::width(std::string_view text, const Font& font) const {
  if (text.empty()) return 0;
  auto layout = measureLayout(engine_->measureContext(), text, font, kUnbounded, LineBreakMode::kClip);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return toPoints(logical.width);
}

std::vector<std::string> PangoTextMeasurer::lines(std::string_view text, const Font& font, double maxWidth,
                                                  LineBreakMode mode) const {
  std::vector<std::string> out;
  if (text.empty()) return out;
  auto layout = measureLayout(engine_->measureContext(), text, font, maxWidth, mode);
  const char* base = pango_layout_get_text(layout.get());
  // The list and its lines belong to the layout and are not freed here. The strings are copied out
  // before the layout goes.
  for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l; l = l->next) {
    const auto* line = static_cast<PangoLayoutLine*>(l->data);
    // Start and length are bytes into the layout's text. A space at a break stays with the line
    // before it, so "ab cd" broken in two gives "ab " and the loop below trims it to "ab".
    std::string s(base + line->start_index, static_cast<std::size_t>(line->length));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    out.push_back(std::move(s));
  }
  return out;
}

Size PangoTextMeasurer::size(std::string_view text, const Font& font, Size maxSize, LineBreakMode mode) const {
  if (text.empty()) return {};
  // A limit of zero or less means no limit in that direction.
  const double maxW = maxSize.width > 0 ? maxSize.width : kUnbounded;
  const double maxH = maxSize.height > 0 ? maxSize.height : kUnbounded;
  auto layout = measureLayout(engine_->measureContext(), text, font, maxW, mode);
  double w = 0, h = 0;
  PangoLayoutIter* it = pango_layout_get_iter(layout.get());
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    if (toPoints(y1) > maxH + 1e-9) break;  // whole lines only
    w = std::max(w, toPoints(logical.x + logical.width));
    h = toPoints(y1);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  // Modes that do not wrap can give a line wider than the limit, so the width is capped.
  return {std::min(w, maxW), h};
}

// --- Drawing ---------------------------------------------------------------

namespace {

// Drawing, measuring and the truncation test all build their layout here, which keeps their
// answers in agreement.
LayoutPtr styledLayout(PangoContext* ctx, const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style) {
  LayoutPtr layout(pango_layout_new(ctx));
  setText(layout.get(), runs, style.font);
  const double w = r.size.width;
  const bool bounded = w < kUnbounded;
  if (bounded) pango_layout_set_width(layout.get(), static_cast<int>(std::floor(w * PANGO_SCALE)));
  switch (style.alignment) {
    case TextAlignment::kCenter: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    case TextAlignment::kRight: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
    case TextAlignment::kJustified: pango_layout_set_justify(layout.get(), TRUE); break;
    default: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
  }
  const auto mode = style.lineBreak;
  PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
  if (mode == LineBreakMode::kTruncateHead) ellipsize = PANGO_ELLIPSIZE_START;
  if (mode == LineBreakMode::kTruncateMiddle) ellipsize = PANGO_ELLIPSIZE_MIDDLE;
  if (mode == LineBreakMode::kTruncateTail) ellipsize = PANGO_ELLIPSIZE_END;
  pango_layout_set_wrap(layout.get(), wrapFor(mode));
  if (bounded && ellipsize != PANGO_ELLIPSIZE_NONE) {
    // Pango ellipsizes only a layout that has a width, hence the check for a bounded rect.
    pango_layout_set_ellipsize(layout.get(), ellipsize);
    // Lines wrap by word and the last one that fits carries the ellipsis.
    if (style.numberOfLines > 0) pango_layout_set_height(layout.get(), -style.numberOfLines);
    else if (r.size.height < kUnbounded) pango_layout_set_height(layout.get(), static_cast<int>(r.size.height * PANGO_SCALE));
  } else if (!wraps(mode)) {
    // Takes back the width set above, which would otherwise wrap the text.
    pango_layout_set_width(layout.get(), -1);  // clip: one line per paragraph
  }
  return layout;
}

// The height of the lines drawn: at most numberOfLines, whole lines within
// the rect's height.
double shownHeight(PangoLayout* layout, const Rect& r, const TextStyle& style, double* width) {
  double h = 0, w = 0;
  int n = 0;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    // Zero or less for numberOfLines means no cap on the count.
    if (style.numberOfLines > 0 && n >= style.numberOfLines) break;
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    // The first line counts even when it is taller than the rect: a 14 point line in a rect 10
    // high still gives 14.
    if (n > 0 && toPoints(y1) > r.size.height + 1e-9) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    w = std::max(w, toPoints(logical.width));
    // The line's bottom edge measured from the top of the layout, so it already includes the lines
    // above.
    h = toPoints(y1);
    ++n;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  if (width) *width = w;
  return h;
}

}  // namespace

void drawTextRuns(cairo_t* cr, const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style, double alpha) {
  if (runs.empty()) return;
  auto e = engine();
  // The measuring context itself, not one updated to the cairo transform:
  // the layout stays in points and cairo scales the glyphs.
  auto layout = styledLayout(e->measureContext(), runs, r, style);
  // Colours per run: a run whose colour differs from the first gets its own
  // foreground attributes.
  PangoAttrList* attrs = pango_attr_list_copy(pango_layout_get_attributes(layout.get()));
  // Covers a layout without attributes, for which the copy is null.
  if (!attrs) attrs = pango_attr_list_new();
  guint at = 0;
  for (const auto& run : runs) {
    const guint end = at + static_cast<guint>(run.text.size());
    // Maps 0 to 1 onto 0 to 65535, so 0.5 becomes 32768. Clamping first keeps out-of-range colours
    // from wrapping round in 16 bits.
    auto c16 = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    PangoAttribute* fg = pango_attr_foreground_new(c16(run.color.red), c16(run.color.green), c16(run.color.blue));
    fg->start_index = at;
    fg->end_index = end;
    pango_attr_list_insert(attrs, fg);
    // The run's own alpha is multiplied by the global one: 0.5 at a global 0.5 is painted at 0.25.
    PangoAttribute* fa = pango_attr_foreground_alpha_new(c16(run.color.alpha * alpha));
    fa->start_index = at;
    fa->end_index = end;
    pango_attr_list_insert(attrs, fa);
    at = end;
  }
  pango_layout_set_attributes(layout.get(), attrs);
  pango_attr_list_unref(attrs);
  const double h = shownHeight(layout.get(), r, style, nullptr);
  cairo_save(cr);
  // A path left by the caller would otherwise join the clip rectangle. Cairo does not save paths,
  // so the caller's path is gone after this call.
  cairo_new_path(cr);
  if (style.clip && r.size.width < kUnbounded && r.size.height < kUnbounded) {
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cr);
  } else if (h > 0 && r.size.width < kUnbounded) {
    // Lines past numberOfLines are never drawn.
    cairo_rectangle(cr, r.origin.x - 1e4, r.origin.y - 1e4, r.size.width + 2e4, h + 1e4);
    // This rectangle reaches 1e4 past the top and sides, so overhanging glyphs stay whole, while
    // its bottom edge falls exactly at origin.y + h.
    cairo_clip(cr);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, alpha);
  cairo_move_to(cr, r.origin.x, r.origin.y);
  pango_cairo_show_layout(cr, layout.get());
  // Also removes the clip, which cairo can otherwise only narrow.
  cairo_restore(cr);
}

bool truncatesTextRuns(const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style) {
  if (runs.empty()) return false;
  auto e = engine();
  auto layout = styledLayout(e->measureContext(), runs, r, style);
  if (pango_layout_is_ellipsized(layout.get())) return true;
  // Lines past numberOfLines or the rect's height are left out.
  double width = 0;
  const double shown = shownHeight(layout.get(), r, style, &width);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  // Five lines of 14 points make 70, and with numberOfLines at 2 only 28 are shown, so the text is
  // cut. Half a point of slack keeps rounding from counting as a cut.
  if (toPoints(logical.height) > shown + 0.5) return true;
  // A clipped line runs past the rect's width.
  return r.size.width < kUnbounded && width > r.size.width + 0.5;
}

Size measureTextRuns(const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style) {
  if (runs.empty()) return {};
  auto e = engine();
  auto layout = styledLayout(e->measureContext(), runs, r, style);
  double w = 0;
  // The same count of whole lines that drawTextRuns clips to.
  const double h = shownHeight(layout.get(), r, style, &w);
  return {w, h};
}

}  // namespace orv::platform::ui
