// Owner: none (plain values).
#include "platform/ui/geometry.h"

#include <algorithm>
#include <cstdio>

namespace orv::platform::ui {

// Does the rectangle, transform and colour arithmetic on plain values, and converts some of them
// to and from text. Operations that build or test rectangles deal with the null rectangle first,
// since its infinite origin would turn differences of edges into NaN. They then mostly work from
// minX() to maxY(), so a negative size acts like its standardised form; offsetBy() keeps the sign.
Rect Rect::null() {
  const double inf = std::numeric_limits<double>::infinity();
  return Rect(inf, inf, 0, 0);
}

// A negative width extends left of the origin: origin.x 10 with width -4 gives minX 6 and maxX 10.
double Rect::minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
double Rect::minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
double Rect::maxX() const { return minX() + width(); }
double Rect::maxY() const { return minY() + height(); }

Rect Rect::standardized() const {
  if (isNull()) return *this;
  return Rect(minX(), minY(), width(), height());
}

Rect Rect::integral() const {
  if (isNull()) return *this;
  const double x0 = std::floor(minX()), y0 = std::floor(minY());
  // The size comes from the rounded edges, not from rounding the size: x 0.6 with width 1 spans 0
  // to 2, so the width is 2.
  return Rect(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
}

Rect Rect::intersection(const Rect& o) const {
  if (isNull() || o.isNull()) return null();
  const double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
  const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  // The test is strict, so rectangles that only share an edge give a zero-width result, not null,
  // and intersects() is true for them.
  if (x1 < x0 || y1 < y0) return null();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::unionWith(const Rect& o) const {
  // Only null is left out. An empty rectangle still counts by its position: (0, 0, 0, 0) with (10,
  // 10, 5, 5) gives (0, 0, 15, 15).
  if (isNull()) return o.standardized();
  if (o.isNull()) return standardized();
  const double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
  return Rect(x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0);
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isNull()) return *this;
  const Rect r(minX() + dx, minY() + dy, width() - 2 * dx, height() - 2 * dy);
  // Reads the raw size, as width() would hide the sign. Width 10 inset by 5 stays as a zero-width
  // rectangle; inset by 6 it is -2, hence null.
  if (r.size.width < 0 || r.size.height < 0) return null();
  return r;
}

Rect Rect::insetBy(const EdgeInsets& in) const {
  if (isNull()) return *this;
  return Rect(minX() + in.left, minY() + in.top, width() - in.left - in.right, height() - in.top - in.bottom);
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (isNull()) return *this;
  return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

bool Rect::contains(Point p) const {
  if (isNull()) return false;
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& o) const {
  if (isNull() || o.isNull()) return false;
  return o.minX() >= minX() && o.maxX() <= maxX() && o.minY() >= minY() && o.maxY() <= maxY();
}

Affine Affine::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

// Order matters: translation(10, 0) followed by scale(2, 2) gives tx = 10 * 2 = 20.
Affine Affine::concat(const Affine& n) const {
  return {a * n.a + b * n.c,         a * n.b + b * n.d,         c * n.a + d * n.c,
          c * n.b + d * n.d,         tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

Affine Affine::inverted() const {
  const double det = a * d - b * c;
  if (det == 0) return {};
  return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect Affine::apply(const Rect& r) const {
  if (r.isNull()) return r;
  // All four corners are needed, because a rotation can make any of them the extreme one.
  const Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                      apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const auto& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

std::string Color::hex() const {
  // Clamping first keeps each channel to two hex digits; 2/3 becomes 170, "AA".
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", channel(red), channel(green), channel(blue), channel(alpha));
  return buf;
}

std::string formatNumber(double v) {
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;  // no "-0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", r);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The zero stripping stops at the point, so 100 goes from "100.00" to "100." to "100".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string describe(const Rect& r) {
  return "(" + formatNumber(r.origin.x) + ", " + formatNumber(r.origin.y) + ", " + formatNumber(r.size.width) + ", " +
         formatNumber(r.size.height) + ")";
}

}  // namespace orv::platform::ui

namespace orv::platform {

ui::Size sizeFromString(const std::string& text) {
  double w = 0;
  double h = 0;
  int end = -1;
  // %n is not counted in the result and is stored only once the closing brace has matched, so
  // "{320, 480" returns 2 but leaves end at -1.
  if (std::sscanf(text.c_str(), " { %lf , %lf }%n", &w, &h, &end) != 2 || end < 0) return {};
  return {w, h};
}

}  // namespace orv::platform
