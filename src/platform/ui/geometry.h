// Geometry and colour values of the view layer: points, sizes, rectangles,
// edge insets, affine transforms (all doubles, in points) and RGBA colours,
// with the platform's rectangle rules.
//
// Owner: none (plain values, any thread).
#pragma once

#include <cmath>
#include <limits>
#include <string>

namespace orv::platform::ui {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  // The null rectangle (an empty intersection): infinite origin.
  static Rect null();
  bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
  // Zero or negative area, or null.
  bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

  // Bounds of the standardised rectangle (non-negative size).
  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  double midX() const { return (minX() + maxX()) / 2; }
  double midY() const { return (minY() + maxY()) / 2; }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }
  Point center() const { return {midX(), midY()}; }

  Rect standardized() const;
  // Smallest rectangle with integral coordinates holding this one.
  Rect integral() const;
  Rect intersection(const Rect& other) const;  // null when they do not meet
  Rect unionWith(const Rect& other) const;
  bool intersects(const Rect& other) const { return !intersection(other).isNull(); }
  // Shrinks by dx on both sides horizontally and dy vertically; a result of
  // negative size is null.
  Rect insetBy(double dx, double dy) const;
  Rect insetBy(const EdgeInsets& insets) const;
  Rect offsetBy(double dx, double dy) const;
  // Half open: the minimum edges belong to the rectangle, the maximum do not.
  bool contains(Point p) const;
  bool contains(const Rect& other) const;
};

// x' = a x + c y + tx; y' = b x + d y + ty.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Affine&) const = default;

  static Affine identity() { return {}; }
  static Affine translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine rotation(double radians);
  bool isIdentity() const { return *this == Affine{}; }
  // This transform followed by `next`.
  Affine concat(const Affine& next) const;
  Affine translated(double x, double y) const { return translation(x, y).concat(*this); }
  Affine scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
  Affine rotated(double radians) const { return rotation(radians).concat(*this); }
  // Identity when not invertible, as the platform answers.
  Affine inverted() const;
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
  // Bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
};

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;

  static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  static Color white(double w = 1, double a = 1) { return {w, w, w, a}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
  Color withAlpha(double a) const { return {red, green, blue, a}; }
  // "#RRGGBBAA" (each channel rounded to 0..255).
  std::string hex() const;
};

// Seconds as the clock's nanoseconds, rounded to the nearest.
inline long long secondsToNanos(double seconds) { return std::llround(seconds * 1e9); }

// Numbers in texts: at most two decimals, no trailing zeros ("12.5", "3").
std::string formatNumber(double v);
std::string describe(const Rect& r);

}  // namespace orv::platform::ui

namespace orv::platform {

// A size text "{w, h}" (blanks allowed around the parts) as a size; any
// other text, a missing part or a missing closing brace, the zero size.
ui::Size sizeFromString(const std::string& text);

}  // namespace orv::platform
