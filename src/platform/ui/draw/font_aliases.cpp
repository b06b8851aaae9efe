// Named faces of the platform mapped onto the project's fonts.
//
// Owner: any thread (the table is constant; the set of names already
// logged is locked).
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <pango/pango.h>

#include "platform/process_hooks.h"
#include "platform/ui/draw/text_engine.h"

namespace orv::platform::ui {

namespace {

// Turns the font names used by the program into Pango font descriptions. fontDescription looks a
// name up in a constant table, takes family, weight and style from its row, and lays the font's
// own bold flag and size over them. A name without a row gets the first row and is logged once.
// The set of logged names is shared between threads under a mutex.
struct Alias {
  std::string_view name;
  const char* family;
  PangoWeight weight;
  PangoStyle style;
};

// CJK text falls back to WenQuanYi Micro Hei through the family list (its
// bold is synthesised by the fontconfig file).
constexpr const char* kSans = "DejaVu Sans, WenQuanYi Micro Hei";
constexpr const char* kMono = "DejaVu Sans Mono, WenQuanYi Micro Hei Mono";
constexpr const char* kSerif = "DejaVu Serif, WenQuanYi Micro Hei";

// The first row stands in for unknown names, so it must stay the system font. Light and thin faces
// ask for ULTRALIGHT, and the medium one for NORMAL.
constexpr Alias kAliases[] = {
    {".SystemFont", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {".SystemFont-Bold", kSans, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
    {"HelveticaNeue-Light", kSans, PANGO_WEIGHT_ULTRALIGHT, PANGO_STYLE_NORMAL},
    {"HelveticaNeue-UltraLight", kSans, PANGO_WEIGHT_ULTRALIGHT, PANGO_STYLE_NORMAL},
    {"HelveticaNeue-Thin", kSans, PANGO_WEIGHT_ULTRALIGHT, PANGO_STYLE_NORMAL},
    {"HelveticaNeue", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"HelveticaNeue-Medium", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"HelveticaNeue-Bold", kSans, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
    {"HelveticaNeue-Italic", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_OBLIQUE},
    {"Helvetica", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"Helvetica-Bold", kSans, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
    {"Helvetica-Light", kSans, PANGO_WEIGHT_ULTRALIGHT, PANGO_STYLE_NORMAL},
    {"Arial", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"ArialMT", kSans, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"Arial-BoldMT", kSans, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
    {"Courier", kMono, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"Courier-Bold", kMono, PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
    {"CourierNewPSMT", kMono, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"Menlo-Regular", kMono, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"TimesNewRomanPSMT", kSerif, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
    {"Georgia", kSerif, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
};

}  // namespace

// The caller owns the result and releases it with pango_font_description_free.
PangoFontDescription* fontDescription(const Font& font) {
  const Alias* found = nullptr;
  for (const auto& a : kAliases) {
    if (a.name == font.name) found = &a;
  }
  if (!found) {
    found = &kAliases[0];
    static std::mutex mu;
    static std::set<std::string> logged;
    std::lock_guard lk(mu);
    // insert reports whether the name is new, so a name used on each redraw logs a single line.
    if (logged.insert(font.name).second) logLine("text: no face named \"" + font.name + "\"; the system font stands in");
  }
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, found->family);
  // The flag can add weight but not remove it: a face whose row is bold stays bold when the flag
  // is off.
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : found->weight);
  pango_font_description_set_style(d, found->style);
  // An absolute size is in device units, so the font map's resolution doesn't scale it. Pango
  // counts in 1/1024 units: 17 becomes 17408.
  pango_font_description_set_absolute_size(d, font.pointSize * PANGO_SCALE);
  return d;
}

}  // namespace orv::platform::ui
