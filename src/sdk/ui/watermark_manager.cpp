/*
 * Turns requests and window notices into overlay work on the main queue, steered by an on flag and
 * a taken-away flag. A show request stores its settings under the lock, then posts a task that
 * drops the old overlay and asks for a new one; placeOverlay, posted in turn, builds and attaches
 * it. Window notices pass through windowChange, which records the window and then re-places or
 * hides the overlay. Posted tasks run after the call that queued them, so the flags are tested
 * both on queueing and on placing.
 */
#include "sdk/ui/watermark_manager.h"

#include <algorithm>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/ui_context.h"
#include "sdk/mdm/sdk_mdm.h"

namespace orv::sdk {

OrvantaWaterMarkManager& OrvantaWaterMarkManager::getInstance() {
  return *platform::Runtime::current().attached<OrvantaWaterMarkManager>([] {
    auto made = std::make_shared<OrvantaWaterMarkManager>();
    // Cannot move into the constructor: weak_from_this is empty until make_shared has finished,
    // and the observers would then never lock.
    made->observe();
    return made;
  });
}

OrvantaWaterMarkManager::OrvantaWaterMarkManager() {
  const OrvantaWaterMarkOption defaults;
  // Dereferencing textColor is sound here because a default option always carries a colour.
  settings_ = {defaults.text.value_or(std::string()), defaults.textAlpha, *defaults.textColor, defaults.style,
               defaults.canAnimation};
  currentVisibleWindow_ = ui::UiContext::current().keyWindow();
  SDKMdm::getInstance();
}

// The same pointer is passed to post in onMain as the tag of its tasks.
OrvantaWaterMarkManager::~OrvantaWaterMarkManager() { platform::MainQueue::shared().cancelAll(this); }

void OrvantaWaterMarkManager::observe() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The callbacks hold the manager weakly, since a strong capture would let its own observers keep
  // it alive.
  std::weak_ptr<OrvantaWaterMarkManager> weak = weak_from_this();
  visible_ = center.addObserver(
      ui::kWindowDidBecomeVisibleNotification, nullptr,
      [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->windowChange(note, true);
      },
      this);
  hidden_ = center.addObserver(
      ui::kWindowDidBecomeHiddenNotification, nullptr,
      [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->windowChange(note, false);
      },
      this);
  statusBar_ = center.addObserver(
      ui::kDidChangeStatusBarFrameNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->bringWaterMarkToCenter();
      },
      this);
}

void OrvantaWaterMarkManager::onMain(std::function<void(OrvantaWaterMarkManager&)> work) {
  std::weak_ptr<OrvantaWaterMarkManager> weak = weak_from_this();
  platform::MainQueue::shared().post(
      [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
      },
      this);
}

void OrvantaWaterMarkManager::makeViewIfNone() {
  if (view_) return;
  Settings s;
  {
    // The settings are copied out so that the lock isn't held while the view is built, and callers
    // on other threads don't wait for it.
    std::lock_guard lk(mutexShouldShow_);
    s = settings_;
  }
  view_ = OrvantaWaterMarkView::initWithText(s.text, s.textAlpha, s.textColor, s.style, s.canAnimation);
  view_->setFrame(ui::Screen::main().bounds());
}

// Merges the option into the current settings. An absent text or colour, a style above 3 and an
// alpha of 0 or less keep the earlier value, while canAnimation is taken as given. For example,
// style 7 with alpha 0 and text "A" changes the text and the animation flag only. A default-made
// option carries a fresh text, so a caller must reset that field to keep the old one.
void OrvantaWaterMarkManager::showWaterMarkWithOption(const std::optional<OrvantaWaterMarkOption>& option) {
  {
    std::lock_guard lk(mutexShouldShow_);
    if (option) {
      if (option->text) settings_.text = *option->text;
      if (option->style <= 3) settings_.style = option->style;
      if (option->textAlpha > 0) settings_.textAlpha = option->textAlpha;
      settings_.canAnimation = option->canAnimation;
      if (option->textColor) settings_.textColor = *option->textColor;
    }
    shouldShow_ = true;
  }
  onMain([](OrvantaWaterMarkManager& self) {
    // An overlay takes its settings only when made, so the old one has to go before new ones can
    // show.
    if (self.view_) self.view_->removeFromSuperview();
    self.view_.reset();
    self.showWaterMarkInnerIsWindowChange(false);
  });
}

void OrvantaWaterMarkManager::showWaterMarkInnerIsWindowChange(bool windowChange) {
  if (shouldHideWaterMarkForTheMoment() || !shouldShowWaterMarks()) return;
  onMain([windowChange](OrvantaWaterMarkManager& self) { self.placeOverlay(windowChange); });
}

void OrvantaWaterMarkManager::placeOverlay(bool windowChange) {
  makeViewIfNone();
  // Tested again because either flag may have changed since the task was queued.
  if (!shouldShowWaterMarks() || shouldHideWaterMarkForTheMoment()) {
    hideWaterMark();
    return;
  }
  auto window = currentVisibleWindow();
  // A window change keeps the window that windowChange recorded, unless it has since been
  // destroyed; other calls go to the key window.
  if (!windowChange || !window) currentVisibleWindow_ = window = ui::UiContext::current().keyWindow();
  // The overlay stays made but unattached, ready for the next placement.
  if (!window) return;
  window->addSubview(view_);
  window->bringSubviewToFront(view_);
  bringWaterMarkToCenter();
  view_->setHidden(false);
}

// Unlike showWaterMarkWithOption, reuses an existing overlay and its settings. While the mark is
// taken away it returns before raising the on flag.
void OrvantaWaterMarkManager::showWaterMark() {
  if (shouldHideWaterMarkForTheMoment()) return;
  {
    std::lock_guard lk(mutexShouldShow_);
    shouldShow_ = true;
  }
  onMain([](OrvantaWaterMarkManager& self) {
    self.makeViewIfNone();
    self.view_->setHidden(false);
    auto window = ui::UiContext::current().keyWindow();
    self.currentVisibleWindow_ = window;
    if (!window) return;
    window->addSubview(self.view_);
    window->bringSubviewToFront(self.view_);
    self.bringWaterMarkToCenter();
  });
}

void OrvantaWaterMarkManager::hideWaterMark() {
  // Runs where it is called: from main (a window change) in this system.
  if (view_) view_->setHidden(true);
  std::lock_guard lk(mutexShouldShow_);
  shouldShow_ = false;
}

bool OrvantaWaterMarkManager::shouldShowWaterMarks() {
  std::lock_guard lk(mutexShouldShow_);
  return shouldShow_;
}

// Leaves the on flag and the settings alone, so that resumeWaterMark can rebuild the overlay from
// them.
void OrvantaWaterMarkManager::hideWaterMarkForTheMoment() {
  onMain([](OrvantaWaterMarkManager& self) {
    if (self.view_) self.view_->removeFromSuperview();
    self.view_.reset();
  });
  hideForTheMoment_.store(true);
}

void OrvantaWaterMarkManager::resumeWaterMark() {
  onMain([](OrvantaWaterMarkManager& self) {
    // Must be cleared first, as showWaterMarkInnerIsWindowChange returns early while it is set.
    self.hideForTheMoment_.store(false);
    if (self.shouldShowWaterMarks()) self.showWaterMarkInnerIsWindowChange(false);
  });
}

// A notice without an object leaves the recorded window as it was.
void OrvantaWaterMarkManager::windowChange(const platform::Notification& note, bool visible) {
  if (note.object != nullptr) {
    if (visible) {
      // The window notices carry the window as their object.
      auto* window = static_cast<ui::Window*>(const_cast<void*>(note.object));
      currentVisibleWindow_ = std::static_pointer_cast<ui::Window>(window->self());
    } else {
      // The window just hidden can't carry the overlay, so the key window takes its place.
      currentVisibleWindow_ = ui::UiContext::current().keyWindow();
    }
  }
  if (shouldShowWaterMarks()) {
    showWaterMarkInnerIsWindowChange(true);
  } else {
    hideWaterMark();
  }
}

void OrvantaWaterMarkManager::bringWaterMarkToCenter() {
  if (!view_) return;
  // The screen's bounds follow the orientation here: the portrait size is
  // taken from them first, so that the swap gives the landscape screen and
  // not the portrait one again.
  const ui::Size bounds = ui::Screen::main().bounds().size;
  // A landscape screen of 844 by 390 first becomes 390 by 844, and the swap then restores 844 by
  // 390.
  ui::Size size{std::min(bounds.width, bounds.height), std::max(bounds.width, bounds.height)};
  if (ui::isLandscape(ui::UiContext::current().orientation())) size = {size.height, size.width};
  view_->setFrame({view_->frame().origin, size});
  ui::Point origin;
  if (auto window = currentVisibleWindow()) origin = window->frame().origin;
  // A window at (0, 20) shifts the overlay by (0, -20), so it lines up with the screen and not the
  // window. Without a window the shift is zero.
  view_->setTransform(ui::Affine::translation(-origin.x, -origin.y));
}

}  // namespace orv::sdk
