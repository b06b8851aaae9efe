/*
 * Turns colour texts into colours and makes one-colour images. The text is trimmed and upper-cased
 * before the digit helpers see it, and the image functions all end in the one that takes a corner
 * radius.
 */
#include "sdk/ui/color_hex.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/layer.h"

namespace orv::sdk {

namespace {

// Lower-case digits give -1, so the text must be upper-cased first.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair read as a number for as long as its characters are hexadecimal:
// "F" then a non-digit reads 15, a leading non-digit reads 0.
int pairValue(char first, char second) {
  const int hi = hexValue(first);
  if (hi < 0) return 0;
  const int lo = hexValue(second);
  return lo < 0 ? hi : hi * 16 + lo;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

ui::Color colorWithHexString(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  std::string s(text.substr(b, e - b));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Counted with the prefix still on: "0X123456" passes here, but its six remaining digits fail
  // the second check.
  if (s.size() < 8) return ui::Color::clear();
  if (s.rfind("0X", 0) == 0) s.erase(0, 2);
  if (s.rfind('#', 0) == 0) s.erase(0, 1);
  if (s.size() != 8) return ui::Color::clear();
  double channel[4];
  // The first pair is alpha, so it goes last into rgba: "80FF0000" gives red 1, green and blue 0,
  // alpha 128/255, about 0.5.
  for (int i = 0; i < 4; ++i) channel[i] = pairValue(s[2 * i], s[2 * i + 1]) / 255.0;
  return ui::Color::rgba(channel[1], channel[2], channel[3], channel[0]);
}

std::shared_ptr<ui::Image> getImageBySize(const ui::Color& color, ui::Size size, double cornerRadius) {
  return ui::roundedColorImage(size, color, cornerRadius);
}

std::shared_ptr<ui::Image> getImageBySize(const ui::Color& color, ui::Size size) {
  return getImageBySize(color, size, 0);
}

std::shared_ptr<ui::Image> getImageDefaultSize(const ui::Color& color) { return getImageBySize(color, {4, 4}); }

}  // namespace orv::sdk
