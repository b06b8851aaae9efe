/*
 * Builds message panels, shows them through a queue or straight in a view, and takes them down by
 * timer or by call. A queued hint goes from show to addHintView on the main queue;
 * showWithHintView places it once it is the head and starts its timer, and removeHintView brings
 * on the next. The centre's queue knows hints only by address while held_ owns them, so the two
 * must change together. Changes to a hint's text, lock or spinner setting reach the panel only
 * through updateContent.
 */
#include "app/kit/hint_view.h"

#include <cstdio>

#include "app/kit/idiom.h"
#include "app/shell/hook_log.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"

namespace orv::app {
namespace {

// HintViewCenterKeyWinodw: the app's window, one per runtime, kept for
// the runtime's life.
struct HintKeyWindow {
  std::shared_ptr<ui::Window> window;
};

HintKeyWindow& keyWindowSlot() {
  return *platform::Runtime::current().attached<HintKeyWindow>([] { return std::make_shared<HintKeyWindow>(); });
}

}  // namespace

HintView::HintView() : ui::View(ui::Screen::main().bounds()) { setBackgroundColor(ui::Color::clear()); }

HintView::~HintView() {
  // The timer is filed under this object's address, so it has to go before another object can be
  // given the same address.
  platform::MainQueue::shared().cancelAll(this);
  if (acitveView_) acitveView_->stopAnimating();
}

std::shared_ptr<HintView> HintView::init() { return ui::make<HintView>(); }

std::shared_ptr<HintView> HintView::initWithFrame(const ui::Rect&) { return ui::make<HintView>(); }

std::shared_ptr<HintView> HintView::make(std::optional<std::string> title, bool lock, double timeOut,
                                         bool indicator) {
  auto hint = ui::make<HintView>();
  hint->locked_ = lock;
  hint->showText_ = std::move(title);
  hint->timeOut_ = timeOut;
  hint->isWithIndicator_ = indicator;
  // Comes last because it reads the fields set above.
  hint->updateContent();
  return hint;
}

std::shared_ptr<HintView> HintView::initLockViewWithTitle(std::optional<std::string> title, bool lock,
                                                          double timeOut) {
  return make(std::move(title), lock, timeOut, false);
}

std::shared_ptr<HintView> HintView::initLockViewWithIndicatorAndTitle(std::optional<std::string> title, bool lock,
                                                                      double timeOut) {
  return make(std::move(title), lock, timeOut, true);
}

std::shared_ptr<HintView> HintView::initLockViewWithTitle(std::optional<std::string> title, bool lock) {
  // With a time-out of 0, and unless a delayTime is set, no timer is started and the hint stays
  // until dissmissLockView.
  return make(std::move(title), lock, 0, false);
}

double HintView::contentHeight() const { return contentView_ ? contentView_->frame().height() : 0; }

std::string HintView::description() const {
  char text[48];
  std::snprintf(text, sizeof text, "<HintView: %p>", static_cast<const void*>(this));
  return text;
}

void HintView::updateContent() {
  setUserInteractionEnabled(locked_);
  const bool pad = isPad();
  const HintMetrics m = hintMetrics(pad);
  // Taking the old panel out first lets this be called again without stacking a second panel on
  // the first.
  if (contentView_) contentView_->removeFromSuperview();
  // A provisional frame, replaced at the end once the text has been measured.
  contentView_ = ui::make<ui::View>(ui::Rect{10, 10, 300, 300});
  contentView_->setIdentifier("HintView.contentView");
  contentView_->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.7));
  contentView_->setAutoresizingMask(ui::kFlexibleMargins);
  contentView_->layer().cornerRadius = 6;
  addSubview(contentView_);
  setAutoresizingMask(ui::kFlexibleSize);

  // A locked hint gets a spinner even when isWithIndicator_ is false.
  const bool spinner = locked_ || isWithIndicator_;
  if (acitveView_) acitveView_->stopAnimating();
  acitveView_.reset();
  if (spinner) {
    acitveView_ = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::kWhite);
    acitveView_->setIdentifier("HintView.acitveView");
    // Ends at x = 25, the width layoutHintPanel sets aside for it, so the text starts one margin
    // further right.
    acitveView_->setFrame({5, m.spinnerY, 20, 20});
    acitveView_->startAnimating();
    contentView_->addSubview(acitveView_);
  }

  label_ = ui::make<ui::Label>();
  label_->setIdentifier("HintView.label");
  label_->setTextColor(ui::Color::white());
  label_->setBackgroundColor(ui::Color::clear());
  label_->setTextAlignment(ui::TextAlignment::kCenter);
  label_->setNumberOfLines(0);
  label_->setFont(ui::Font::systemFont(m.fontSize));
  // A missing title is drawn as an empty text, but showText_ stays unset, so the queue's duplicate
  // test still sees no text.
  const std::string text = showText_.value_or("");
  const ui::Size size = ui::UiContext::current().textMeasurer().size(
      text, label_->font(), {m.maxWidth, ui::kUnbounded}, ui::LineBreakMode::kWordWrap);
  const HintPanel panel = layoutHintPanel({size.width, size.height}, pad, spinner);
  label_->setFrame({panel.label.x, panel.label.y, panel.label.width, panel.label.height});
  label_->setText(text);
  contentView_->addSubview(label_);
  // Sets the size only and leaves the panel at the hint's top left; showWithHintView or placeIn
  // centres it. A hint rebuilt while on screen therefore has to be placed again.
  contentView_->setFrame({0, 0, panel.panel.width, panel.panel.height});
}

void HintView::timeStart() {
  auto& main = platform::MainQueue::shared();
  // Done before the early return, so a call with both times at zero also drops a pending
  // dismissal.
  main.cancelAll(this);
  // A delayTime of 2 with a timeOut of 30 dismisses after 2 seconds; a delayTime of 0 leaves the
  // 30 in force.
  const double after = delayTime_ > 0 ? delayTime_ : timeOut_;
  if (after <= 0) return;
  std::weak_ptr<HintView> weak = selfHint();
  main.postAfter(
      ui::uiSeconds(after),
      [weak] {
        if (auto hint = weak.lock()) hint->dissmissLockView();
      },
      this, "hint dismissal");
}

void HintView::show() {
  ORV_NATIVE_LOG(5, "show hintV:%s title:%s", description().c_str(), orNull(showText_));
  // The strong reference keeps the hint alive until the posted task has run, even if the caller
  // drops its own at once.
  auto hint = selfHint();
  platform::MainQueue::shared().post([hint] { HintViewCenter::defaultCenter().addHintView(hint); });
}

// The hint takes the view's bounds first, then the panel its place in
// them: resizing the hint afterwards would move the panel by its flexible
// margins, and the view's own centre is in its superview's coordinates.
void HintView::placeIn(const ui::View& view) {
  setFrame(view.bounds());
  const ui::Rect b = bounds();
  const PlainPoint c = directHintCenter(b.midX(), b.midY());
  if (contentView_) contentView_->setCenter({c.x, c.y});
}

void HintView::showInView(std::shared_ptr<ui::View> view) {
  ORV_NATIVE_LOG(5, "showInView hintV:%s title:%s", description().c_str(), orNull(showText_));
  auto hint = selfHint();
  platform::MainQueue::shared().post([hint, view] {
    // Without a view the hint is neither shown nor timed.
    if (!view) return;
    hint->placeIn(*view);
    view->addSubview(hint);
    view->bringSubviewToFront(hint);
    // Started only now that the hint is in its view, so time spent waiting in the main queue
    // doesn't shorten its time on screen.
    hint->timeStart();
  });
}

void HintView::reSetPositionInView(std::shared_ptr<ui::View> view) {
  auto hint = selfHint();
  platform::MainQueue::shared().post([hint, view] {
    if (view) hint->placeIn(*view);
  });
}

void HintView::dissmissLockView() {
  auto hint = selfHint();
  platform::MainQueue::shared().post([hint] { HintViewCenter::defaultCenter().removeHintView(hint); });
}

void HintView::showUnLockViewWithTitle(std::optional<std::string> title, double delay) {
  // The hint is created inside the task so that building its views happens on the main queue.
  // Since show posts once more, the hint joins the centre's queue in a later task.
  platform::MainQueue::shared().post([title = std::move(title), delay] {
    auto hint = init();
    hint->locked_ = false;
    hint->showText_ = title;
    hint->delayTime_ = delay;
    hint->updateContent();
    hint->show();
  });
}

void HintView::showUnLockViewWithTitle(std::optional<std::string> title, std::shared_ptr<ui::View> view,
                                       double delay) {
  // The captured reference keeps the host view alive until the hint has been put into it.
  platform::MainQueue::shared().post([title = std::move(title), view = std::move(view), delay] {
    auto hint = init();
    hint->locked_ = false;
    hint->showText_ = title;
    hint->delayTime_ = delay;
    hint->updateContent();
    hint->showInView(view);
  });
}

// The centre.

HintViewCenter& HintViewCenter::defaultCenter() {
  return *platform::Runtime::current().attached<HintViewCenter>([] { return std::make_shared<HintViewCenter>(); });
}

void HintViewCenter::resignKeyWindow(std::shared_ptr<ui::Window> window) {
  if (window) keyWindowSlot().window = std::move(window);
}

std::shared_ptr<ui::Window> HintViewCenter::keyWinodw() { return keyWindowSlot().window; }

bool HintViewCenter::isSameForLastObject(const HintView* hint) const {
  return hint != nullptr && queue_.isSameForLastObject(hint->showText());
}

void HintViewCenter::addHintView(const std::shared_ptr<HintView>& hint) {
  // Repeats are turned away before held_ is touched, so the centre doesn't keep a hint it won't
  // show. With texts A, A, B, A the second A is dropped and the last one is queued, because only
  // the neighbour counts.
  if (!hint || isSameForLastObject(hint.get())) return;
  queue_.add({hint.get(), hint->showText()});
  // Must be stored before checkHintQueus, whose held_.at throws for a queued address that has no
  // entry here.
  held_[hint.get()] = hint;
  checkHintQueus();
}

void HintViewCenter::checkHintQueus() {
  if (const void* head = queue_.check()) showWithHintView(held_.at(head));
}

void HintViewCenter::showWithHintView(const std::shared_ptr<HintView>& hint) {
  // The remembered window comes first; the context's first window stands in while none has been
  // set.
  std::shared_ptr<ui::Window> window = keyWinodw();
  if (!window) {
    const auto windows = ui::UiContext::current().windows();
    if (!windows.empty()) window = windows.front();
  }
  // Climbs from the root to the controller presented last, so the hint isn't covered by a modal
  // screen. The climb goes no further than a controller whose own presentation is still under way.
  std::shared_ptr<ui::ViewController> top = window ? window->rootViewController() : nullptr;
  while (top && top->presentedViewController() && !top->isBeingPresented()) top = top->presentedViewController();
  // Returns before markShown, so the hint stays at the head and the next accepted hint or removal
  // tries to place it again.
  if (!top) {
    ORV_NATIVE_LOG(1, "showWithHintView,topViewController is nil");
    return;
  }
  showView_ = top->view();
  // From here check returns null until a removal, so hints added meanwhile wait their turn.
  queue_.markShown();
  // The frame comes first because the centre is worked out from the new bounds: in a phone host
  // 480 high, the panel's centre lies at 380.
  hint->setFrame(showView_->bounds());
  const PlainPoint c = queuedHintCenter(hint->bounds().midX(), hint->bounds().height(), isPad());
  if (hint->contentView()) hint->contentView()->setCenter({c.x, c.y});
  showView_->addSubview(hint);
  showView_->bringSubviewToFront(hint);
  hint->timeStart();
}

// Hints shown by showInView end here too. For them the queue and held_ have nothing to erase, but
// the shown mark is still cleared, so a queued hint on screen is placed again and its timer starts
// over.
void HintViewCenter::removeHintView(const std::shared_ptr<HintView>& hint) {
  if (!hint) return;
  hint->removeFromSuperview();
  queue_.remove(hint.get());
  held_.erase(hint.get());
  // Cleared before the check, so it stays null when no hint follows and otherwise takes the next
  // hint's host.
  showView_.reset();
  checkHintQueus();
}

// The panel controller.

void HintViewController::showHintView(std::string text, bool keyboardShow) {
  displayText_ = std::move(text);
  keyboardIsShow_ = keyboardShow;
}

void HintViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  const HintMetrics m = hintMetrics(isPad());
  auto panel = view();
  panel->setIdentifier("HintViewController.view");
  panel->setFrame({10, 10, 300, 300});
  panel->setAutoresizingMask(ui::kFlexibleMargins);
  panel->setBackgroundColor(ui::Color::rgba(37 / 255.0, 49 / 255.0, 59 / 255.0, 0.8));
  panel->layer().cornerRadius = 6;
  panel->layer().masksToBounds = true;
  panel->setClipsToBounds(true);
  panel->layer().shadowOffset = {2, 1};
  panel->layer().shadowRadius = 5;
  panel->layer().shadowOpacity = 0.8;

  // One font both measures and draws the text, so the label's frame fits its wrapped lines.
  const ui::Font font = ui::Font::systemFont(m.fontSize);
  const ui::Size size = ui::UiContext::current().textMeasurer().size(displayText_, font, {m.maxWidth, ui::kUnbounded},
                                                                     ui::LineBreakMode::kWordWrap);
  label_ = ui::make<ui::Label>(ui::Rect{m.margin, m.margin, size.width, size.height});
  label_->setIdentifier("HintViewController.label");
  label_->setFont(font);
  label_->setTextColor(ui::Color::white());
  label_->setBackgroundColor(ui::Color::clear());
  label_->setTextAlignment(ui::TextAlignment::kCenter);
  label_->setNumberOfLines(0);
  label_->setText(displayText_);
  panel->addSubview(label_);
}

bool HintViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return isPad() || orientation == ui::InterfaceOrientation::kPortrait;
}

bool HintViewController::shouldAutorotate() const { return isPad(); }

unsigned HintViewController::supportedInterfaceOrientations() const {
  return isPad() ? ui::kOrientationMaskAll : ui::kOrientationMaskPortrait;
}

}  // namespace orv::app
