/*
 * Shows an on/off value as the scroll position of a container holding the thumb: offset 0 is on,
 * the full travel is off. Layout sizes the content and restores the position, while taps and drags
 * end in the same setOn that code calls, differing only in asking for the event. on_ is the
 * settled value; percentOn_ follows the thumb and may lie between 0 and 1 during a drag.
 */
#include "sdk/ui/sdk_base_switch.h"

#include <algorithm>

#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/layer.h"

namespace orv::sdk {

std::shared_ptr<OrvantaBaseSwitch> OrvantaBaseSwitch::initWithFrame(const ui::Rect& frame) {
  auto made = ui::make<OrvantaBaseSwitch>(frame);
  // Done after construction because self() needs an object already owned by a shared pointer.
  made->sharedInit();
  return made;
}

OrvantaBaseSwitch::OrvantaBaseSwitch(const ui::Rect& frame) : ui::Control(frame) {}

void OrvantaBaseSwitch::sharedInit() {
  setClipsToBounds(true);
  container_ = ui::make<ui::ScrollView>(bounds());
  container_->setIdentifier("OrvantaBaseSwitch.internalContainer");
  container_->pagingEnabled = true;
  container_->showsHorizontalScrollIndicator = false;
  container_->showsVerticalScrollIndicator = false;
  container_->bounces = false;
  // The container takes no touches itself, so the switch's own recognisers decide how the thumb
  // moves.
  container_->setUserInteractionEnabled(false);
  container_->setBackgroundColor(ui::Color::clear());
  addSubview(container_);
  thumb_ = ui::make<ui::View>();
  thumb_->setIdentifier("OrvantaBaseSwitch.thumbView");
  thumb_->setBackgroundColor(ui::Color::white());
  container_->addSubview(thumb_);

  std::weak_ptr<ui::View> weak = self();
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  pan->setCancelsTouchesInView(false);
  pan->addTarget(weak, [weak](ui::GestureRecognizer& g) {
    if (auto me = weak.lock()) static_cast<OrvantaBaseSwitch&>(*me).panned(static_cast<ui::PanGestureRecognizer&>(g));
  });
  addGestureRecognizer(pan);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(weak, [weak](ui::GestureRecognizer&) {
    if (auto me = weak.lock()) static_cast<OrvantaBaseSwitch&>(*me).tapped();
  });
  addGestureRecognizer(tap);
  on_ = true;
  percentOn_ = 1.0f;
}

// With the content width set in layoutSubviews this is width minus height: a 51 by 31 switch has
// content 71 wide and a travel of 20.
double OrvantaBaseSwitch::travel() const { return container_->contentSize().width - bounds().size.width; }

void OrvantaBaseSwitch::layoutSubviews() {
  const double w = bounds().size.width, h = bounds().size.height;
  container_->setContentSize({2 * w - h, h});
  container_->setFrame(bounds());
  const double d = h - 4;
  // This is the thumb's place in the content, seen at the right end when the offset is 0. At 51 by
  // 31 it starts at x 22 and is 27 wide; scrolled by the travel of 20 it shows at x 2.
  thumb_->setFrame({w - h + 2, 2, d, d});
  thumb_->layer().cornerRadius = d / 2;
  layer().cornerRadius = h / 2;
  // Reapplies the same value to fit the new travel, so the content size must be set first. The
  // value does not change, so no event is sent.
  setOn(on_);
}

void OrvantaBaseSwitch::setOn(bool on, bool animated, bool sendEvent) {
  if (on != on_) {
    // Stored before the event, so a handler that asks isOn() gets the new value.
    on_ = on;
    if (sendEvent) sendActionsForControlEvents(ui::kValueChanged);
  }
  ui::View::animate(0.2, [this, on] { setBackgroundColor(on ? kBaseSwitchOnColor : kBaseSwitchOffColor); });
  setPercentOn(on ? 1.0f : 0.0f, animated);
}

void OrvantaBaseSwitch::setPercentOn(float percent, bool animated) {
  percentOn_ = percent;
  // Moves only the thumb and leaves on_ alone. With a travel of 20, 0.25 gives an offset of 15.
  container_->setContentOffset({travel() * (1.0 - percent), 0}, animated);
}

void OrvantaBaseSwitch::panned(ui::PanGestureRecognizer& pan) {
  const ui::Point moved = pan.translationInView(container_.get());
  // Resetting the translation makes each callback deliver just the movement since the last one,
  // which is then applied to the current offset.
  pan.setTranslation({0, 0}, container_.get());
  const double max = travel();
  // A finger moving right lowers the offset and so pushes the thumb right, towards on. The inner
  // max keeps the upper bound from falling below the lower one, which std::clamp does not allow.
  const double offset = std::clamp(container_->contentOffset().x - moved.x, 0.0, std::max(max, 0.0));
  switch (pan.state()) {
    case ui::GestureState::kBegan:
    case ui::GestureState::kChanged:
      // Without positive travel there is nothing to divide by, and the thumb counts as on.
      setPercentOn(max > 0 ? static_cast<float>(1.0 - offset / max) : 1.0f, false);
      break;
    case ui::GestureState::kEnded:
      // Settles to the nearer end, with the exact middle counting as on: for a travel of 20,
      // offset 10 is on and 11 is off. A drag that returns to its starting side sends no event.
      setOn(offset <= max / 2, true, true);
      break;
    default:
      break;
  }
}

// The value always differs from the stored one here, so each tap sends the event.
void OrvantaBaseSwitch::tapped() { setOn(!on_, true, true); }

void OrvantaBaseSwitch::draw(const ui::Rect& rect) {
  ui::GraphicsContext* context = ui::currentContext();
  if (context == nullptr) return;
  context->setStrokeColor(ui::Color::white(0.5));
  context->setLineWidth(4);
  context->setLineCap(ui::LineCap::kRound);
  context->setLineJoin(ui::LineJoin::kRound);
  // The stroke is centred on the pill's edge, so 2 of its 4 points fall inside, matching the gap
  // left around the thumb.
  context->strokePath(ui::BezierPath::roundedRect(rect, rect.size.height / 2));
}

}  // namespace orv::sdk
