/*
 * Builds a hint's box and moves the hint on and off the screen. The factories set the fields first
 * and then build the box, because the label's text and its measured size are taken once, at build
 * time. A queued hint goes through the centre, which frames it, adds it to the screen's view and
 * starts its timer. The timer ends in the same dismissal a caller can ask for by hand. The wait
 * variant frames and adds itself.
 */
#include "sdk/ui/sdk_hint_view.h"

#include <chrono>
#include <cmath>

#include "platform/main_queue.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk/ui/sdk_hint_center.h"
#include "sdk/ui/sdk_hint_queue.h"

namespace orv::sdk {

void OrvantaHintView::showUnLockViewWithTitle(const std::optional<std::string>& text, double delay) {
  if (!text) return;
  auto hint = ui::make<OrvantaHintView>();
  hint->locked_ = false;
  hint->showText_ = *text;
  hint->delayTime_ = delay;
  // After the fields: the build reads locked_ for touch handling and showText_ for the label.
  hint->updateContent();
  hint->show();
}

std::shared_ptr<OrvantaHintView> OrvantaHintView::initLockViewWithTitle(const std::string& text, bool lock) {
  auto hint = ui::make<OrvantaHintView>();
  hint->locked_ = lock;
  hint->showText_ = text;
  hint->updateContent();
  return hint;
}

std::shared_ptr<OrvantaHintView> OrvantaHintView::initWithWaitView(const std::string& text) {
  auto hint = ui::make<OrvantaHintView>();
  hint->showText_ = text;
  hint->initWaitView();
  return hint;
}

OrvantaHintView::OrvantaHintView(const ui::Rect&) : ui::View(ui::Screen::main().bounds()) {}

// The timer's task is posted with this hint as its owner, so a pending one is cancelled here by
// the same pointer.
OrvantaHintView::~OrvantaHintView() { platform::MainQueue::shared().cancelAll(this); }

std::shared_ptr<ui::Label> OrvantaHintView::makeContent(ui::Size* textSize) {
  const HintMetrics m = hintMetrics(sdkOnPad());
  const ui::Font font = ui::Font::systemFont(m.fontSize);
  // A provisional frame; both callers replace it once the text has been measured.
  contentView_ = ui::make<ui::View>(ui::Rect{10, 10, 300, 300});
  contentView_->setIdentifier("OrvantaHintView.contentView");
  contentView_->setBackgroundColor(ui::Color::black().withAlpha(0.7));
  contentView_->layer().cornerRadius = 6;
  // The box keeps its size while the margins around it stretch; the hint itself stretches with the
  // view it is put in.
  contentView_->setAutoresizingMask(ui::kFlexibleMargins);
  addSubview(contentView_);
  setAutoresizingMask(ui::kFlexibleSize);
  auto label = ui::make<ui::Label>();
  label->setIdentifier("OrvantaHintView.label");
  label->setFont(font);
  label->setBackgroundColor(ui::Color::clear());
  label->setTextColor(ui::Color::white());
  // 0 means no limit on lines, which matches the unbounded height the text is measured with; a
  // limit would cut off wrapped text.
  label->setNumberOfLines(0);
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setText(showText_);
  *textSize = ui::UiContext::current().textMeasurer().size(showText_, font, {m.widestText, ui::kUnbounded},
                                                             ui::LineBreakMode::kWordWrap);
  contentView_->addSubview(label);
  return label;
}

void OrvantaHintView::updateContent() {
  // A toast covers the whole screen too, so it has to refuse touches for the controls under it to
  // stay usable.
  setUserInteractionEnabled(locked_);
  ui::Size text;
  auto label = makeContent(&text);
  // Example on a phone: a text of 100.4 by 19.5 gives a label at (6, 6) and a box of 112 by 31,
  // cut down from 112.4 by 31.5.
  const HintContentFrames frames = hintContentFrames(hintMetrics(sdkOnPad()), text);
  label->setFrame(frames.label);
  contentView_->setFrame(frames.content);
}

void OrvantaHintView::initWaitView() {
  ui::Size text;
  auto label = makeContent(&text);
  // Example on a phone: a text of 100 by 20 gives a label of 120 by 20 at (6, 55) and a box of 132
  // by 82; the spinner is then centred at (66, 30), above the label.
  const HintContentFrames frames = waitContentFrames(hintMetrics(sdkOnPad()), text);
  label->setFrame(frames.label);
  contentView_->setFrame(frames.content);
  auto spinner = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::kWhiteLarge);
  spinner->setIdentifier("OrvantaHintView.indicator");
  contentView_->addSubview(spinner);
  spinner->setCenter({frames.content.size.width / 2, 30});
  spinner->startAnimating();
}

void OrvantaHintView::show() {
  OrvantaHintViewCenter::defaultCenter().addHintView(std::static_pointer_cast<OrvantaHintView>(self()));
}

void OrvantaHintView::showWait() {
  auto top = sdkTopMostController();
  if (!top) return;
  const ui::Rect bounds = top->view()->bounds();
  setFrame({bounds.origin.x, bounds.origin.y + 45, bounds.size.width, bounds.size.height - 45});
  // In the hint's own coordinates, so it needs the frame set just above. Example: a 320 by 480
  // screen gives a hint of 320 by 435 and a box centred at (160, 237.5).
  contentView_->setCenter({frame().size.width / 2, frame().size.height / 2 + 20});
  top->view()->addSubview(self());
}

void OrvantaHintView::dissmissLockView() {
  OrvantaHintViewCenter::defaultCenter().removeHintView(std::static_pointer_cast<OrvantaHintView>(self()));
}

void OrvantaHintView::timeStart() {
  // delayTime_ starts at 0, so a hint made by initLockViewWithTitle has no timer unless
  // setDelayTime is called before it is shown.
  if (delayTime_ <= 0) return;
  std::weak_ptr<ui::View> weak = self();
  // Seconds become whole milliseconds, rounded to the nearest: 1.5 gives 1500.
  platform::MainQueue::shared().postAfter(
      std::chrono::milliseconds(std::llround(delayTime_ * 1000)),
      [weak] {
        // The locked pointer also keeps the hint alive through its own dismissal, in which the
        // superview and the queue let go of it.
        if (auto hint = weak.lock()) static_cast<OrvantaHintView&>(*hint).dissmissLockView();
      },
      this);
}

}  // namespace orv::sdk
