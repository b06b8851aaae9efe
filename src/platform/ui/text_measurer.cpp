// Owner: main.
#include "platform/ui/text_measurer.h"

#include <algorithm>
#include <cmath>

namespace orv::platform::ui {

// Breaks text into lines and sizes it, with the code point as the smallest unit. size calls lines,
// which splits at '\n' and hands each paragraph to breakParagraph; widths and line heights come
// from the concrete measurer's virtuals, so one breaking algorithm serves different fonts. The
// pieces returned here are views into the caller's text, which must outlive them.
std::vector<std::string_view> splitCodePoints(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 14, so 3 bytes. A stray continuation byte such
    // as 0x80 matches no pattern and counts as 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte.
    if (i + n > text.size()) n = 1;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// At 17 points, 1.2 × 17 = 20.4 gives 21.
double FixedTextMeasurer::lineHeight(const Font& font) const { return std::ceil(1.2 * font.pointSize); }

double FixedTextMeasurer::width(std::string_view text, const Font& font) const {
  double w = 0;
  for (auto cp : splitCodePoints(text)) w += (static_cast<unsigned char>(cp[0]) < 0x80 ? 0.5 : 1.0) * font.pointSize;
  return w;
}

namespace {

// Breaks one paragraph (no '\n') into lines.
void breakParagraph(const TextMeasurer& m, std::string_view para, const Font& font, double maxWidth,
                    LineBreakMode mode, std::vector<std::string>& out) {
  // These modes keep the paragraph whole even when it is wider than maxWidth; size clamps the
  // width it reports.
  if (mode != LineBreakMode::kWordWrap && mode != LineBreakMode::kCharWrap) {
    out.emplace_back(para);
    return;
  }
  const auto points = splitCodePoints(para);
  std::string line;
  double lineWidth = 0;
  std::size_t i = 0;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();  // trailing spaces take no room
    out.push_back(line);
    line.clear();
    lineWidth = 0;
  };
  // Marks where this paragraph's lines begin, so leading spaces survive on its first line only.
  const std::size_t first = out.size();
  while (i < points.size()) {
    if (mode == LineBreakMode::kCharWrap) {
      const double w = m.width(points[i], font);
      // The check for an empty line puts at least one code point on each line, even when maxWidth
      // is narrower than that point.
      if (!line.empty() && lineWidth + w > maxWidth) flush();
      line += points[i];
      lineWidth += w;
      ++i;
      continue;
    }
    // The next word with the spaces before it.
    std::size_t j = i;
    while (j < points.size() && points[j] == " ") ++j;
    std::size_t k = j;
    while (k < points.size() && points[k] != " ") ++k;
    std::string prefix, word;
    // A wrapped line starts at its word: the spaces at a break are dropped.
    if (!line.empty() || out.size() == first) {
      for (std::size_t p = i; p < j; ++p) prefix += points[p];
    }
    for (std::size_t p = j; p < k; ++p) word += points[p];
    const double prefixW = m.width(prefix, font), wordW = m.width(word, font);
    // With FixedTextMeasurer at 10 points and maxWidth 20, "aa" takes 10; " bb" would make 25, so
    // "aa" is flushed and "bb" starts the next line.
    if (lineWidth + prefixW + wordW <= maxWidth) {
      line += prefix + word;
      lineWidth += prefixW + wordW;
      i = k;
      continue;
    }
    if (!line.empty()) {
      flush();
      // Resumes at the word itself. The line is now empty, so the next pass either fits the word
      // or breaks it up, and the loop cannot stall.
      i = j;
      continue;
    }
    // A word longer than a whole line breaks anywhere.
    line += prefix;
    lineWidth += prefixW;
    for (std::size_t p = j; p < k; ++p) {
      const double w = m.width(points[p], font);
      if (!line.empty() && lineWidth + w > maxWidth) flush();
      line += points[p];
      lineWidth += w;
    }
    i = k;
  }
  // Runs for an empty paragraph too, so a blank line between two '\n' keeps its height.
  flush();
}

}  // namespace

std::vector<std::string> TextMeasurer::lines(std::string_view text, const Font& font, double maxWidth,
                                             LineBreakMode mode) const {
  std::vector<std::string> out;
  // Empty text has no lines at all, while "a\n" has two, the second empty.
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    const auto para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::vector<std::string> part;
    breakParagraph(*this, para, font, maxWidth, mode, part);
    out.insert(out.end(), part.begin(), part.end());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

Size TextMeasurer::size(std::string_view text, const Font& font, Size maxSize, LineBreakMode mode) const {
  // A zero or negative limit means no limit.
  const double maxW = maxSize.width > 0 ? maxSize.width : kUnbounded;
  const double maxH = maxSize.height > 0 ? maxSize.height : kUnbounded;
  auto all = lines(text, font, maxW, mode);
  const double lh = lineHeight(font);
  std::size_t fit = all.size();
  if (maxH < kUnbounded) fit = std::min(fit, static_cast<std::size_t>(std::floor(maxH / lh)));
  double w = 0;
  for (std::size_t i = 0; i < fit; ++i) w = std::max(w, width(all[i], font));
  return {std::min(w, maxW), lh * static_cast<double>(fit)};
}

}  // namespace orv::platform::ui
