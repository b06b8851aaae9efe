/*
 * Puts queued hints on the screen one after another. An added hint goes to the queue's tail, and
 * the queue is then asked for its head, which it hands out only while no host view is remembered.
 * Showing a hint remembers the view it was put in; removing one clears that mark and asks the
 * queue again.
 */
#include "sdk/ui/sdk_hint_center.h"

#include "platform/runtime.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/ui/sdk_base_view_controller.h"

namespace orv::sdk {

std::shared_ptr<ui::ViewController> sdkTopMostController() {
  auto window = ui::UiContext::current().keyWindow();
  if (!window) return nullptr;
  auto top = window->rootViewController();
  while (top && !top->isBeingPresented()) {
    auto next = top->presentedViewController();
    if (!next) break;
    top = next;
  }
  return top;
}

OrvantaHintViewCenter& OrvantaHintViewCenter::defaultCenter() {
  return *platform::Runtime::current().attached<OrvantaHintViewCenter>(
      [] { return std::make_shared<OrvantaHintViewCenter>(); });
}

void OrvantaHintViewCenter::addHintView(const std::shared_ptr<OrvantaHintView>& hint) {
  queue_.add(hint);
  checkHintQueus();
}

void OrvantaHintViewCenter::checkHintQueus() {
  if (auto head = queue_.next(showView() != nullptr)) showWithHintView(*head);
}

void OrvantaHintViewCenter::showWithHintView(const std::shared_ptr<OrvantaHintView>& hint) {
  auto top = sdkTopMostController();
  // No screen to show on: the hint waits at the head for the next add or
  // removal.
  if (!top) return;
  std::shared_ptr<ui::View> view = top->view();
  // Remembered weakly: when the screen's view is destroyed with the hint on it, showView() turns
  // null by itself and the next add can show the head.
  showView_ = view;
  hint->setFrame(view->bounds());
  // Example: bounds of 320 by 480 on a phone put the box's centre at (160, 380).
  if (hint->contentView()) hint->contentView()->setCenter(hintContentCenter(view->bounds(), sdkOnPad()));
  view->addSubview(hint);
  // Started here and not when the hint is queued, so time spent waiting is not taken from its
  // delay.
  hint->timeStart();
}

void OrvantaHintViewCenter::removeHintView(const std::shared_ptr<OrvantaHintView>& hint) {
  hint->removeFromSuperview();
  // Out of the queue before the check below, which would otherwise be handed the same hint again.
  queue_.remove(hint);
  showView_.reset();
  checkHintQueus();
}

}  // namespace orv::sdk
