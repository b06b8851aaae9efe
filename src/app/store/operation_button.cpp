/*
 * Turns an operation code into a button's title, colours, enabled flag and animation.
 * setOperationState() stores the code, and updateOperationState() looks it up in a table and
 * applies the row. The two shape layers exist only once the button has been placed into a
 * superview; until then the animation step does nothing, while title and enabled flag still apply.
 * The waiting code runs in two stages: the ring is drawn, then animationDidStop() starts the spin.
 * Layer colours follow the code in layoutSubviews(), and the pressed fill is painted in draw().
 */
#include "app/store/operation_button.h"

#include <algorithm>
#include <numbers>
#include <optional>
#include <string>

#include "platform/bundle.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/label.h"
#include "platform/ui/text_measurer.h"

namespace orv::app {
namespace {

// One code's look.
struct OperationLook {
  std::int32_t code;
  const char* titleKey;  // "" for the empty title
  bool enabled;
  // The index for begingAnimationByIndex(); 2 lands in its last branch, which shows neither
  // outline nor ring.
  std::int32_t animation;
  // Without a value the colour set by an earlier code stays, so going from installing to ready
  // keeps the blue disabled title.
  std::optional<ui::Color> disabledTitle;
  std::optional<ui::Color> normalTitle;
};

// The result points into a static table and stays valid for the whole run. Null means no row has
// the code, as for the initial 0.
const OperationLook* lookOf(std::int32_t code) {
  static const OperationLook kLooks[] = {
      {kOperationButtonStateInstall, "APPSTORE_INSTALL", true, 0, ui::Color::white(), std::nullopt},
      {kOperationButtonStateReady, "", false, 1, std::nullopt, std::nullopt},
      {kOperationButtonStateInstalling, "APPSTORE_INSTALLING", false, 2, kOperationBlue, std::nullopt},
      {kOperationButtonStateOpen, "APPSTORE_OPEN", true, 0, ui::Color::white(), kOperationBlue},
      {kOperationButtonStateInstalled, "APPSTORE_INSTALLED", false, 2, ui::Color::white(), kOperationBlue},
      {kOperationButtonStateUpdate, "APPSTORE_UPDATE", true, 0, ui::Color::white(), std::nullopt},
      {kOperationButtonStateUninstall, "COMMON_UNINSTALL", true, 0, ui::Color::white(), std::nullopt},
      {kOperationButtonStateUninstallDisabled, "COMMON_UNINSTALL", false, 2, ui::Color::white(), std::nullopt},
  };
  for (const OperationLook& look : kLooks) {
    if (look.code == code) return &look;
  }
  return nullptr;
}

constexpr double kOutlineCorner = 4;
constexpr double kOutlineLineWidth = 0.8;

}  // namespace

std::shared_ptr<OperationButton> OperationButton::buttonWithType(ui::ButtonType type) {
  return ui::make<OperationButton>(type);
}

OperationButton::OperationButton(ui::ButtonType type, const ui::Rect& frame) : ui::Button(type, frame) {}

// Give the button its size before adding it: both paths are built here from the bounds, while
// layoutSubviews() adjusts only the layers' frames and colours.
void OperationButton::willMoveToSuperview(ui::View* newSuperview) {
  ui::Button::willMoveToSuperview(newSuperview);
  // Moving out builds nothing; moving in again replaces the two layers, so
  // they never stack.
  if (newSuperview == nullptr) return;
  if (squareLayer_) layer().removeSublayer(squareLayer_.get());
  if (arcLayer_) layer().removeSublayer(arcLayer_.get());
  setBackgroundColor(ui::Color::clear());

  const ui::Rect box{0, 0, bounds().size.width, bounds().size.height};
  squareLayer_ = std::make_shared<ui::ShapeLayer>();
  squareLayer_->frame = box;
  squareLayer_->lineCap = ui::LineCap::kSquare;
  squareLayer_->lineJoin = ui::LineJoin::kMiter;
  squareLayer_->lineWidth = kOutlineLineWidth;
  squareLayer_->strokeColor = kOperationBlue;
  squareLayer_->fillColor = ui::Color::clear();
  squareLayer_->path = theSquarePath();
  // New layers start as animation 0 leaves them: the whole outline and, with both ring ends at 0,
  // no ring.
  squareLayer_->strokeStart = 0;
  squareLayer_->strokeEnd = 1;
  layer().insertSublayer(squareLayer_, 0);

  arcLayer_ = std::make_shared<ui::ShapeLayer>();
  arcLayer_->frame = box;
  arcLayer_->lineCap = ui::LineCap::kRound;
  arcLayer_->lineJoin = ui::LineJoin::kMiter;
  arcLayer_->lineWidth = kOutlineLineWidth;
  arcLayer_->strokeColor = kOperationBlue;
  arcLayer_->fillColor = ui::Color::clear();
  arcLayer_->path = theArcPath();
  arcLayer_->strokeStart = 0;
  arcLayer_->strokeEnd = 0;
  layer().insertSublayer(arcLayer_, 1);

  setTitleColor(kOperationBlue, ui::kStateNormal);
  setTitleColor(ui::Color::white(), ui::kStateHighlighted);
  titleLabel()->setFont(ui::Font::systemFont(14));
}

// Starting at the top middle makes the stroke, and so the erasing, begin there. For 60 × 26 the
// top edge runs from x 30 to 56, the first corner turns around (56, 4) and ends at (60, 4), and
// the right side goes down to y 22. Angles grow clockwise because y points down.
ui::BezierPath OperationButton::theSquarePath() const {
  const double w = bounds().size.width;
  const double h = bounds().size.height;
  constexpr double pi = std::numbers::pi;
  ui::BezierPath path;
  path.moveTo({w / 2, 0});
  path.lineTo({w - kOutlineCorner, 0});
  path.addArc({w - kOutlineCorner, kOutlineCorner}, kOutlineCorner, -pi / 2, 0, true);
  path.lineTo({w, h - kOutlineCorner});
  path.addArc({w - kOutlineCorner, h - kOutlineCorner}, kOutlineCorner, 0, pi / 2, true);
  path.lineTo({kOutlineCorner, h});
  path.addArc({kOutlineCorner, h - kOutlineCorner}, kOutlineCorner, pi / 2, pi, true);
  path.lineTo({0, kOutlineCorner});
  path.addArc({kOutlineCorner, kOutlineCorner}, kOutlineCorner, pi, 3 * pi / 2, true);
  path.close();
  return path;
}

// One full turn from -pi/2 to 3pi/2. For 60 × 26 the centre is (30, 13) and the radius 13, so the
// arc starts at (30, 0), where moveTo() already stands.
ui::BezierPath OperationButton::theArcPath() const {
  const double w = bounds().size.width;
  const double h = bounds().size.height;
  constexpr double pi = std::numbers::pi;
  ui::BezierPath path;
  path.moveTo({w / 2, 0});
  path.addArc({w / 2, h / 2}, std::min(w, h) / 2, -pi / 2, 3 * pi / 2, true);
  return path;
}

void OperationButton::begingAnimationByIndex(std::int32_t index) {
  if (!squareLayer_ || !arcLayer_) return;
  if (index == 0) {
    squareLayer_->strokeStart = 0;
    squareLayer_->strokeEnd = 1;
    squareLayer_->removeAllAnimations();
    arcLayer_->strokeStart = 0;
    arcLayer_->strokeEnd = 0;
    arcLayer_->removeAllAnimations();
  } else if (index == 1) {
    // The layer gets the final value first and the animation plays from 0 to 1 over it, so the
    // outline stays erased when the animation is removed.
    squareLayer_->strokeStart = 1;
    auto erase = ui::AnimationRecord::property("strokeStart", platform::Value(0.0), platform::Value(1.0), 0.6);
    erase.timingFunction = "easeOut";
    erase.repeatCount = 0;
    erase.fillMode = "forwards";
    erase.removedOnCompletion = true;
    squareLayer_->addAnimation(erase, "aaaaa");

    // Stops at 0.9 to leave a gap in the ring; the turning of a closed circle could not be seen.
    arcLayer_->strokeEnd = 0.9;
    auto draw = ui::AnimationRecord::property("strokeEnd", platform::Value(0.0), platform::Value(0.9), 0.6);
    draw.timingFunction = "linear";
    draw.repeatCount = 0;
    draw.removedOnCompletion = false;
    // Only the ring's drawing reports to the button, so the end of the outline's erasing does not
    // start a spin.
    draw.delegate = std::static_pointer_cast<OperationButton>(self());
    arcLayer_->addAnimation(draw, "bbbbbbbb");
  } else {
    // Equal start and end draw nothing. The animations must be removed as well, since the spin
    // repeats for ever and would not end by itself.
    squareLayer_->strokeStart = 0;
    squareLayer_->strokeEnd = 0;
    squareLayer_->removeAllAnimations();
    arcLayer_->strokeStart = 0;
    arcLayer_->strokeEnd = 0;
    arcLayer_->removeAllAnimations();
  }
}

void OperationButton::animationDidStop(const ui::AnimationRecord&, bool) {
  // Removing the drawing for another code also ends it (unfinished, a turn
  // later): a spin then would run for ever on a ring nobody sees.
  if (!arcLayer_ || operationState_ != kOperationButtonStateReady) return;
  // One turn a second. 0 and 2pi look the same, so the repeats join without a jump.
  auto spin = ui::AnimationRecord::property("transform.rotation.z", platform::Value(0.0),
                                            platform::Value(2 * std::numbers::pi), 1.0);
  spin.repeatCount = ui::kRepeatForever;
  spin.removedOnCompletion = false;
  arcLayer_->addAnimation(spin, "cccccc");
}

// The comparison comes before the mapping: with 100 stored, 108 still passes it, stores 100 and
// applies the look again. A code below 100 is stored too, but the button keeps its previous look.
void OperationButton::setOperationState(std::int32_t state) {
  if (state == operationState_) return;
  operationState_ = state >= 108 ? kOperationButtonStateInstall : state;
  updateOperationState();
}

void OperationButton::updateOperationState() {
  const OperationLook* look = lookOf(operationState_);
  if (look == nullptr) return;
  begingAnimationByIndex(look->animation);
  setEnabled(look->enabled);
  if (look->disabledTitle) setTitleColor(look->disabledTitle, ui::kStateDisabled);
  if (look->normalTitle) setTitleColor(look->normalTitle, ui::kStateNormal);
  // An empty key gives an empty title without asking the bundle.
  setTitle(*look->titleKey ? platform::Bundle::main().localizedString(look->titleKey) : std::string(),
           ui::kStateNormal);
}

void OperationButton::layoutSubviews() {
  ui::Button::layoutSubviews();
  const ui::Rect box{0, 0, bounds().size.width, bounds().size.height};
  // These two disabled codes turn outline and ring grey, filled as well as stroked; other codes
  // get a blue stroke over a clear fill.
  const bool grey =
      operationState_ == kOperationButtonStateInstalled || operationState_ == kOperationButtonStateUninstallDisabled;
  for (const auto& shape : {squareLayer_, arcLayer_}) {
    if (!shape) continue;
    shape->frame = box;
    shape->strokeColor = grey ? ui::Color::lightGray() : kOperationBlue;
    shape->fillColor = grey ? ui::Color::lightGray() : ui::Color::clear();
  }
  setNeedsDisplay();
}

void OperationButton::draw(const ui::Rect& rect) {
  ui::Button::draw(rect);
  // The two waiting codes get no pressed fill.
  if (operationState_ == kOperationButtonStateReady || operationState_ == kOperationButtonStateInstalling) return;
  if (!isHighlighted()) return;
  auto* context = ui::currentContext();
  if (context == nullptr) return;
  context->setFillColor(kOperationBlue);
  // Uses the outline's own path, so the fill ends exactly at the rounded border.
  context->fillPath(theSquarePath());
}

void OperationButton::setHighlighted(bool highlighted) {
  // Has to be read before the base call, which stores the new value; afterwards the two would be
  // equal and no redraw would be requested.
  const bool changed = highlighted != isHighlighted();
  ui::Button::setHighlighted(highlighted);
  if (changed) setNeedsDisplay();
}

}  // namespace orv::app
