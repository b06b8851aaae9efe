// Text over pango, pangocairo, harfbuzz and fontconfig, with fonts pinned
// by the project's fontconfig file (resources/fonts/fonts.conf, built in):
// the measurer the renderer, the app and render tests install, and the
// drawing of text into a cairo context.
//
// Owner: main (pango objects are not shared across threads).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/text_measurer.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace orv::platform::ui {

class FontEngine;

// Measures as drawn: the same layouts, font map and options.
class PangoTextMeasurer final : public TextMeasurer {
 public:
  PangoTextMeasurer();
  ~PangoTextMeasurer() override;
  double lineHeight(const Font& font) const override;
  double width(std::string_view text, const Font& font) const override;
  std::vector<std::string> lines(std::string_view text, const Font& font, double maxWidth,
                                 LineBreakMode mode) const override;
  Size size(std::string_view text, const Font& font, Size maxSize, LineBreakMode mode) const override;

 private:
  std::shared_ptr<FontEngine> engine_;
};

// A new description of the face a Font names (the caller frees it with
// pango_font_description_free): the system font is DejaVu Sans, its bold
// DejaVu Sans Bold; other names map through the alias table, unknown ones
// to the system font with a log line.
PangoFontDescription* fontDescription(const Font& font);

// Draws runs of text in `r` (its size kUnbounded: no bound) as `style`
// lays them out, at global alpha `alpha`: top-aligned.
void drawTextRuns(cairo_t* cr, const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style, double alpha);
// The size those runs take (whole lines within the rect's height).
Size measureTextRuns(const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style);

// Whether drawing those runs cuts them: an ellipsis, lines left out, or a
// clipped line wider than the rect.
bool truncatesTextRuns(const std::vector<TextRun>& runs, const Rect& r, const TextStyle& style);

// The built-in fontconfig file's text.
const char* projectFontsConf();

}  // namespace orv::platform::ui
