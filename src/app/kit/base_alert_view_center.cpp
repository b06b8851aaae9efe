/*
 * Keeps the alert queue, the owning references and the one alert window in step. The queue knows
 * an alert by its raw address, and held_ maps that address to the shared reference that keeps the
 * alert alive. An accepted alert, a removal, or a key-window change the queue answers with kCheck
 * leads to checkAlertQueus, which presents the alert the queue names or hides the window when it
 * names none.
 */
#include "app/kit/base_alert_view.h"

#include "app/shell/hook_log.h"
#include "platform/runtime.h"

namespace orv::app {

BaseAlertViewCenter& BaseAlertViewCenter::defaultCenter() {
  return *platform::Runtime::current().attached<BaseAlertViewCenter>(
      [] { return std::make_shared<BaseAlertViewCenter>(); });
}

BaseAlertViewCenter::BaseAlertViewCenter() {
  keyObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
      ui::kWindowDidBecomeKeyNotification, nullptr,
      [this](const platform::Notification& n) { UIWindowDidBecomeKeyNotification(n); }, this);
}

BaseAlertViewCenter::~BaseAlertViewCenter() = default;

void BaseAlertViewCenter::addAlertView(const std::shared_ptr<BaseAlertView>& alert) {
  if (!alert) return;
  switch (queue_.add({alert.get(), alert->windowLevel(), alert->compareString()})) {
    case AlertQueue::Added::kAlreadyQueued:
      ORV_NATIVE_LOG(4, "addAlertView had containsObject");
      return;
    case AlertQueue::Added::kDuplicate:
      return;
    case AlertQueue::Added::kAppended:
      // Stored before the check: checkAlertQueus looks the top address up with at(), which throws
      // when held_ has no entry for it.
      held_[alert.get()] = alert;
      checkAlertQueus();
      return;
  }
}

void BaseAlertViewCenter::removeAlertView(const BaseAlertView* alert) {
  // Held until the check is done: the alert may be the caller.
  std::shared_ptr<BaseAlertView> keep;
  if (queue_.remove(alert)) {
    // Not tested against end(), because held_ gains and loses entries together with the queue.
    auto it = held_.find(alert);
    keep = std::move(it->second);
    held_.erase(it);
  }
  // Runs for an alert that was not queued too; the check below then presents the top alert again.
  if (window_) window_->setRootViewController(nullptr);
  current_.reset();
  checkAlertQueus();
}

void BaseAlertViewCenter::checkAlertQueus() {
  ORV_NATIVE_LOG(5, "checkAlertQueus current alertViews num %d", static_cast<int>(queue_.count()));
  const void* top = queue_.check();
  if (top == nullptr) {
    if (window_) window_->setHidden(true);
    return;
  }
  current_ = held_.at(top);
  showWithAlertView(current_);
}

void BaseAlertViewCenter::showWithAlertView(const std::shared_ptr<BaseAlertView>& alert) {
  if (!alert) return;
  alert->UIInit();
  if (!window_) {
    window_ = ui::make<ui::Window>(ui::Screen::main().bounds());
    window_->setAutoresizingMask(ui::kFlexibleSize);
    window_->setOpaque(false);
  }
  window_->setRootViewController(alert);
  // Level 0, the default of an alert, selects the normal window level; any other value is used as
  // it stands.
  window_->setWindowLevel(alert->windowLevel() != 0 ? alert->windowLevel() : ui::kWindowLevelNormal);
  window_->makeKeyAndVisible();
  alert->alertAnimationWhenShow();
}

void BaseAlertViewCenter::UIWindowDidBecomeKeyNotification(const platform::Notification& n) {
  const bool isAlertWindow = window_ && n.object == static_cast<const void*>(window_.get());
  switch (queue_.windowBecameKey(window_ != nullptr, isAlertWindow)) {
    case AlertQueue::KeyAnswer::kCheck:
      checkAlertQueus();
      break;
    case AlertQueue::KeyAnswer::kHide:
      window_->setHidden(true);
      break;
    case AlertQueue::KeyAnswer::kNothing:
      break;
  }
}

std::vector<std::shared_ptr<BaseAlertView>> BaseAlertViewCenter::queuedAlerts() const {
  std::vector<std::shared_ptr<BaseAlertView>> out;
  for (const void* id : queue_.ids()) out.push_back(held_.at(id));
  return out;
}

}  // namespace orv::app
