/*
 * Draws a tinted popover background with an arrow, offers a plain one without, and supplies a
 * controller that picks between them when it is built. The tint does not travel through the view's
 * constructor: the controller writes it to storage shared by the whole class just before
 * presenting, and the arrow background reads it while it is being built. Presenting must therefore
 * write first and call the base class second.
 */
#include "app/kit/popover_controller.h"

#include <numbers>

#include "platform/runtime.h"
#include "platform/ui/draw/graphics_context.h"

namespace orv::app {

namespace {

// The class-wide tints of the two backgrounds.
struct PopoverTints {
  // Guards both colours; read and write are the functions that take it.
  std::mutex mu;
  std::optional<ui::Color> withArrow;
  std::optional<ui::Color> withoutArrow;
};

PopoverTints& tints() {
  // Kept with the current Runtime and not in a static, so the colours belong to that Runtime.
  return *platform::Runtime::current().attached<PopoverTints>([] { return std::make_shared<PopoverTints>(); });
}

// The member pointer selects which of the two colours is meant. The result is a copy, so the lock
// is released before the caller uses it.
std::optional<ui::Color> read(std::optional<ui::Color> PopoverTints::*which) {
  auto& t = tints();
  std::lock_guard lk(t.mu);
  return t.*which;
}

void write(std::optional<ui::Color> PopoverTints::*which, std::optional<ui::Color> color) {
  auto& t = tints();
  std::lock_guard lk(t.mu);
  t.*which = color;
}

void castShadow(ui::Layer& layer, ui::Size offset) {
  layer.shadowColor = ui::Color::black();
  layer.shadowOpacity = 0.4;
  layer.shadowRadius = 2;
  layer.shadowOffset = offset;
}

}  // namespace

// ---- OvPopoverBackgroundView ----

OvPopoverBackgroundView::OvPopoverBackgroundView(const ui::Rect& frame) : ui::PopoverBackgroundView(frame) {
  // Without a tint the fill is the context's default, black.
  const ui::Color tint = currentTintColor().value_or(ui::Color::black());

  // The tint is painted into the two images here, so a later setCurrentTintColor does not recolour
  // a view that already exists.
  ui::beginImageContext({60, 60}, false, 1);
  ui::currentContext()->setFillColor(tint);
  ui::currentContext()->fillPath(ui::BezierPath::roundedRect({0, 0, 60, 60}, 8));
  auto frameImage = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  // Caps of 25 on a 60-point image leave a 10-point middle to stretch, and the corners of radius 8
  // stay inside the caps undistorted.
  borderImageView_ = ui::make<ui::ImageView>(frameImage ? frameImage->resizableWithCapInsets({25, 25, 25, 25}) : nullptr);
  borderImageView_->setIdentifier("OvPopoverBackgroundView.borderImageView");
  castShadow(borderImageView_->layer(), {0, 2});

  ui::beginImageContext({25, 25}, false, 1);
  ui::BezierPath triangle;
  // The tip is at the top, so the image points up as drawn; layoutSubviews turns it for the other
  // directions.
  triangle.moveTo({12.5, 0});
  triangle.lineTo({25, 25});
  triangle.lineTo({0, 25});
  triangle.close();
  ui::currentContext()->setFillColor(tint);
  ui::currentContext()->fillPath(triangle);
  auto arrowImage = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  arrowImageView_ = ui::make<ui::ImageView>(arrowImage);
  arrowImageView_->setIdentifier("OvPopoverBackgroundView.arrowImageView");
  castShadow(arrowImageView_->layer(), {0, 1});
  arrowImageView_->setClipsToBounds(true);
  arrowImageView_->layer().masksToBounds = true;

  addSubview(borderImageView_);
  addSubview(arrowImageView_);
}

std::optional<ui::Color> OvPopoverBackgroundView::currentTintColor() { return read(&PopoverTints::withArrow); }

void OvPopoverBackgroundView::setCurrentTintColor(std::optional<ui::Color> color) {
  write(&PopoverTints::withArrow, color);
}

// Splits the frame between the border image and the arrow. The arrow's side is taken out of the
// border's rectangle, and arrowOffset shifts the arrow from the middle of that side.
void OvPopoverBackgroundView::layoutSubviews() {
  ui::PopoverBackgroundView::layoutSubviews();
  const double w = frame().width(), h = frame().height(), off = arrowOffset;
  constexpr double kPi = std::numbers::pi;
  // The frame view's rectangle is decided first and set once: a size set
  // twice in one pass would ask this view for another layout.
  ui::Rect border{0, 0, w, h};
  std::optional<ui::Rect> arrow;
  double turn = 0;
  switch (arrowDirection) {
    case ui::kPopoverArrowUp:
      border = {0, 15, w, h - 15};
      // Half the arrow's width is taken off to centre it: with w 200 and an offset of 30, x is 118
      // and the tip is at 130.
      arrow = ui::Rect{w / 2 + off - 12, 0, 24, 15};
      break;
    case ui::kPopoverArrowDown:
      border = {0, 0, w, h - 15};
      arrow = ui::Rect{w / 2 + off - 12, h - 15, 24, 15};
      turn = kPi;
      break;
    case ui::kPopoverArrowLeft:
      border = {19, 0, w - 24, h};
      // The frame is given unturned, 24 × 15 with its centre at x 12. After the quarter turn the
      // arrow spans x 4.5 to 19.5, so it meets the border, which starts at 19, with half a point
      // of overlap.
      arrow = ui::Rect{0, h / 2 + off - 7.5, 24, 15};
      turn = -kPi / 2;
      break;
    case ui::kPopoverArrowRight:
      // Mirrors the left case: the border ends at w - 19 and the turned arrow spans w - 19.5 to w
      // - 4.5.
      border = {5, 0, w - 24, h};
      arrow = ui::Rect{w - 24, h / 2 + off - 7.5, 24, 15};
      turn = kPi / 2;
      break;
    default:
      break;
  }
  borderImageView_->setFrame(border);
  // The turn from an earlier layout has to go before the frame is set, because a frame assigned
  // under a rotation would not give the intended size. The new turn follows once the frame is in
  // place.
  arrowImageView_->setTransform(ui::Affine{});
  if (arrow) arrowImageView_->setFrame(*arrow);
  if (turn != 0) arrowImageView_->setTransform(ui::Affine::rotation(turn));
}

// ---- OvPopoverBackgroundViewWithoutArrow ----

OvPopoverBackgroundViewWithoutArrow::OvPopoverBackgroundViewWithoutArrow(const ui::Rect& frame)
    : ui::PopoverBackgroundView(frame) {
  setBackgroundColor(ui::Color::clear());
}

std::optional<ui::Color> OvPopoverBackgroundViewWithoutArrow::currentTintColor() {
  return read(&PopoverTints::withoutArrow);
}

void OvPopoverBackgroundViewWithoutArrow::setCurrentTintColor(std::optional<ui::Color> color) {
  write(&PopoverTints::withoutArrow, color);
}

// ---- OvPopoverController ----

OvPopoverController::OvPopoverController(std::shared_ptr<ui::ViewController> content, bool withArrow,
                                         std::optional<ui::Color> tint)
    : ui::PopoverController(std::move(content)), tintColor_(tint) {
  if (withArrow) {
    // A factory and not a view: the background reads the shared tint when it is constructed, so it
    // must not be built before the tint is written.
    popoverBackgroundViewClass = [] { return ui::make<OvPopoverBackgroundView>(); };
  } else {
    popoverBackgroundViewClass = [] { return ui::make<OvPopoverBackgroundViewWithoutArrow>(); };
  }
}

std::shared_ptr<OvPopoverController> OvPopoverController::initWithContentViewController(
    std::shared_ptr<ui::ViewController> content) {
  return initWithContentViewController(std::move(content), ui::Color::white());
}

std::shared_ptr<OvPopoverController> OvPopoverController::initWithContentViewController(
    std::shared_ptr<ui::ViewController> content, ui::Color tintColor) {
  return std::make_shared<OvPopoverController>(std::move(content), true, tintColor);
}

std::shared_ptr<OvPopoverController> OvPopoverController::initWithContentViewControllerWithoutArrow(
    std::shared_ptr<ui::ViewController> content) {
  // No tint is kept, so presenting this controller clears the shared colour of the arrow
  // background.
  return std::make_shared<OvPopoverController>(std::move(content), false, std::nullopt);
}

// Ignores its argument, so a call leaves the background chosen in the constructor.
void OvPopoverController::setPopoverBackgroundViewClass(
    std::function<std::shared_ptr<ui::PopoverBackgroundView>()> /*cls*/) {}

void OvPopoverController::presentPopoverFromRect(const ui::Rect& rect, ui::View* inView, unsigned arrows,
                                                 bool animated) {
  std::lock_guard lk(mu_);
  // Written at every presentation because controllers share the one colour, and another may have
  // changed it since. It has to come before the base call, so that a background built there finds
  // this controller's tint.
  OvPopoverBackgroundView::setCurrentTintColor(tintColor_);
  ui::PopoverController::presentPopoverFromRect(rect, inView, arrows, animated);
}

void OvPopoverController::presentPopoverFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item,
                                                          unsigned arrows, bool animated) {
  std::lock_guard lk(mu_);
  // The same order as for a rectangle: tint first, then the base class.
  OvPopoverBackgroundView::setCurrentTintColor(tintColor_);
  ui::PopoverController::presentPopoverFromBarButtonItem(item, arrows, animated);
}

}  // namespace orv::app
