/*
 * Builds the wait card in viewDidLoad, makes it the controller's view, and lays a turning image
 * and a measured label at fixed places in it. showLockView stores the text viewDidLoad reads, so
 * it has to come before the view loads; a later text is kept but not drawn.
 */
#include "app/kit/lock_view_controller.h"

#include <numbers>

#include "app/kit/idiom.h"
#include "platform/device.h"
#include "platform/ui/image.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

LockViewController::Metrics LockViewController::metrics() {
  // The values follow the field order: margin, spinner, textTop, widestText, fontSize.
  if (isPad()) return {10, 20, 8, 528, 20};
  return {8, 16, 6, 264, 16};
}

void LockViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  const Metrics m = metrics();

  // A view already given through setLockView is kept and restyled rather than replaced.
  if (!lockView_) lockView_ = ui::make<ui::View>();
  lockView_->setIdentifier("LockViewController.lockView");
  // As the card clips to its bounds, this empty frame keeps its contents out of sight until the
  // owner gives it a size.
  lockView_->setFrame({});
  lockView_->setBackgroundColor(ui::Color::rgba(37 / 255.0, 49 / 255.0, 59 / 255.0, 0.8));
  lockView_->layer().cornerRadius = 6;
  lockView_->layer().masksToBounds = true;
  lockView_->setClipsToBounds(true);
  lockView_->layer().shadowOffset = {2, 1};
  lockView_->layer().shadowRadius = 5;
  lockView_->layer().shadowOpacity = 0.8;
  lockView_->setAutoresizingMask(ui::kFlexibleMargins);
  setView(lockView_);

  spinner_ = ui::make<ui::ImageView>(ui::Rect{m.margin, m.margin, m.spinner, m.spinner});
  spinner_->setImage(ui::Image::named("loading_big0.png"));
  // Turns once a second for as long as the view exists.
  auto turn = ui::AnimationRecord::property("transform.rotation", {}, 2 * std::numbers::pi, 1);
  turn.repeatCount = ui::kRepeatForever;
  spinner_->layer().addAnimation(std::move(turn), "rotation");
  lockView_->addSubview(spinner_);

  const ui::Font font = ui::Font::systemFont(m.fontSize);
  const ui::Size textSize = ui::UiContext::current().textMeasurer().size(
      displayText_, font, {m.widestText, ui::kUnbounded}, ui::LineBreakMode::kWordWrap);
  // Leaves one margin on each side of the spinner: the text starts at 16 + 2 × 8 = 32 on a phone
  // and at 20 + 2 × 10 = 40 on a pad.
  label_ = ui::make<ui::Label>(ui::Rect{m.spinner + 2 * m.margin, m.textTop, textSize.width, textSize.height});
  label_->setFont(font);
  label_->setBackgroundColor(ui::Color::clear());
  label_->setTextColor(ui::Color::white());
  // Zero lifts the line limit, matching the unbounded height the text was measured with.
  label_->setNumberOfLines(0);
  label_->setTextAlignment(ui::TextAlignment::kCenter);
  label_->setText(displayText_);
  lockView_->addSubview(label_);
}

void LockViewController::showLockView(std::shared_ptr<ui::View> superView, std::string text, bool keyboardShow) {
  superView_ = std::move(superView);
  displayText_ = std::move(text);
  keyboardShow_ = keyboardShow;
}

void LockViewController::dismissLockView() {
  // Null until viewDidLoad or setLockView has supplied a card, so an early dismissal does nothing.
  if (lockView_) lockView_->removeFromSuperview();
}

bool LockViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return isPad() || orientation == ui::InterfaceOrientation::kPortrait;
}

bool LockViewController::shouldAutorotate() const { return isPad(); }

}  // namespace orv::app
