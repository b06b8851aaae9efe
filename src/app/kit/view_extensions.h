// The kit's additions to the platform's view classes: button factories and
// the flat-colour buttons, the bar-item image and the blur, the bar title
// label, and the frame accessors and border of any view. Each group is the
// extension of one class; an operation on an instance takes it first.
//
// Owner: main.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace orv::app {

namespace ui = platform::ui;

struct ButtonAddition {
  // 54 × 44, clear, system 16; blue 24/128/251 normal, 66/152/253 pressed.
  static std::shared_ptr<ui::Button> buttonForiOS7StyleWithTitle(const std::string& title);
  // 44 × 44 with the two images for normal and pressed.
  static std::shared_ptr<ui::Button> buttonForBarButtonWithImage(std::shared_ptr<ui::Image> image,
                                                                 std::shared_ptr<ui::Image> highlightImage);
  static void changeBgImageWithImage(ui::Button& button, std::shared_ptr<ui::Image> image,
                                     std::shared_ptr<ui::Image> highlightImg);
  // 44 × 44 at the origin: "back_highlight" normal, "back_normal" pressed
  // (that pairing), image insets 8.
  static std::shared_ptr<ui::Button> backButtonWithiOS7Style();
};

struct ButtonFlatColor {
  // 54 × 44, title blue 21/126/251, system 16, corner radius 4; touch-down
  // runs btnTouchDown, drag-exit and touch-up-inside btnTouchUp.
  static std::shared_ptr<ui::Button> buttonWithFlatColor();
  // The same on grey 210; touch-down then also cancelBtnTouchDown and
  // touch-up-inside cancelBtnTouchUp (registered after the plain ones, so
  // they decide the colour).
  static std::shared_ptr<ui::Button> cancelButtonWithFlatColor();
  static void btnTouchDown(ui::Button& button);        // grey 217
  static void btnTouchUp(ui::Button& button);          // clear
  static void cancelBtnTouchDown(ui::Button& button);  // grey 224
  static void cancelBtnTouchUp(ui::Button& button);    // grey 210
};

struct ImageAddition {
  // The named image redrawn into 28 × 28 points at the device's scale, not
  // opaque; null when the name finds no image.
  static std::shared_ptr<ui::Image> imageForBarItemWithName(const std::string& name);
  // A blurred, re-saturated and tinted copy at the main screen's scale: a
  // three-pass box blur of radius × scale (box size made odd), the
  // saturation matrix in integers over 256, the effect clipped to the
  // mask's alpha, then the tint over everything. Null when the image is
  // smaller than a point, or it or the given mask has no pixels.
  static std::shared_ptr<ui::Image> applyBlurWithRadius(const ui::Image& image, double blurRadius,
                                                        std::optional<ui::Color> tintColor,
                                                        double saturationDeltaFactor, const ui::Image* maskImage);
  // The box size for a radius in pixels, and the saturation matrix as the
  // blur uses them (rows r, g, b, a over r, g, b, a; divisor 256).
  static int boxSizeForRadius(double inputRadius);
  static std::array<std::int16_t, 16> saturationMatrix(double s);
};

struct LabelAddition {
  // 120 × 44, centred black system 18 on clear, flexible width, then sized
  // to fit (a long text grows past 120 points).
  static std::shared_ptr<ui::Label> barTitleWithText(const std::string& text);
};

// The key window's root followed through its presentations, stopping at one
// still being presented (presenting on that would be refused); null without
// a key window.
std::shared_ptr<ui::ViewController> topMostController();

struct ViewAddition {
  static double height(const ui::View& v) { return v.frame().height(); }
  static double width(const ui::View& v) { return v.frame().width(); }
  static double top(const ui::View& v) { return v.frame().origin.y; }
  static double bottom(const ui::View& v) { return v.frame().origin.y + v.frame().height(); }
  static double left(const ui::View& v) { return v.frame().origin.x; }
  static double right(const ui::View& v) { return v.frame().origin.x + v.frame().width(); }
  static void setX(ui::View& v, double x);
  static void setY(ui::View& v, double y);
  static void setHeight(ui::View& v, double height);
  static void setWidth(ui::View& v, double width);
  static void addBorderWithWidth(ui::View& v, double width, ui::Color color);
};

}  // namespace orv::app
