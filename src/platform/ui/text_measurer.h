// Fonts as values (the system font, its bold form, a named font, at a size
// in points), and how big a text is: the seam between the views and a font
// engine. The runtime's view context holds one; layout tests run on
// FixedTextMeasurer, whose figures are simple enough to compute by hand;
// the renderer, the app and render tests install PangoTextMeasurer
// (draw/text_engine.h).
//
// Owner: main (a measurer holds no state of its own).
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/geometry.h"

namespace orv::platform::ui {

struct Font {
  std::string name = ".SystemFont";
  double pointSize = 17;
  bool bold = false;

  static Font systemFont(double size) { return {".SystemFont", size, false}; }
  static Font boldSystemFont(double size) { return {".SystemFont-Bold", size, true}; }
  static Font named(std::string name, double size) { return {std::move(name), size, false}; }
  Font withSize(double size) const { return {name, size, bold}; }
  bool operator==(const Font&) const = default;
};

// Title text attributes of bars and controls, per state: what is unset
// keeps the control's own look.
struct TextAttributes {
  std::optional<Font> font;
  std::optional<Color> color;
  std::optional<Color> shadowColor;
  Size shadowOffset;
  bool operator==(const TextAttributes&) const = default;
};

enum class LineBreakMode { kWordWrap, kCharWrap, kClip, kTruncateHead, kTruncateTail, kTruncateMiddle };
enum class TextAlignment { kLeft, kCenter, kRight, kJustified, kNatural };

inline constexpr double kUnbounded = std::numeric_limits<double>::max();

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Height of one line of `font`.
  virtual double lineHeight(const Font& font) const = 0;
  // Width of a single line of text.
  virtual double width(std::string_view text, const Font& font) const = 0;
  // The lines `text` breaks into within `maxWidth` (hard line breaks
  // always; word wrap breaks at spaces and inside a word longer than the
  // width; character wrap anywhere; the other modes keep one line per
  // paragraph).
  virtual std::vector<std::string> lines(std::string_view text, const Font& font, double maxWidth,
                                         LineBreakMode mode) const;
  // Size of the text's lines within `maxSize` (whole lines only: lines
  // past the height are left out; the width is the widest line, at most
  // maxSize.width).
  virtual Size size(std::string_view text, const Font& font, Size maxSize, LineBreakMode mode) const;
};

// ASCII advances 0.5 × size, any other code point 1.0 × size; a line is
// ceil(1.2 × size) high.
class FixedTextMeasurer final : public TextMeasurer {
 public:
  double lineHeight(const Font& font) const override;
  double width(std::string_view text, const Font& font) const override;
};

// The code points of UTF-8 text (an invalid byte counts as one point).
std::vector<std::string_view> splitCodePoints(std::string_view text);

}  // namespace orv::platform::ui
