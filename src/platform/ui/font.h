// Fonts as values: the system font, its bold form, or a named font, at a
// size in points.
//
// Owner: none (plain values).
#pragma once

#include <string>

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

enum class LineBreakMode { kWordWrap, kCharWrap, kClip, kTruncateHead, kTruncateTail, kTruncateMiddle };
enum class TextAlignment { kLeft, kCenter, kRight, kJustified, kNatural };

}  // namespace orv::platform::ui
