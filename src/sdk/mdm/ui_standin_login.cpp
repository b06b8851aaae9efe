/*
 * Records hints, presented controllers and alerts in one shared store, numbered from a single
 * counter so that their relative order can be compared. Alerts and controllers are recorded as
 * soon as they are shown, while hints pass through a queue that lets one show at a time. Showing a
 * hint posts a timer on the main queue, and that timer clears the hint and starts the next one.
 * One mutex covers the whole store, so code that may call back in here has to run outside it.
 */
#include "sdk/mdm/ui_standin_login.h"

#include <chrono>
#include <deque>
#include <mutex>

#include "platform/main_queue.h"

namespace orv::sdk::standin {
namespace {

struct Records {
  // None of the resets sets this back, so numbers keep rising across them; compare them with each
  // other, not with fixed values.
  uint64_t seq = 0;
  std::vector<OrvantaHintView::Shown> hints;
  std::deque<std::pair<std::string, double>> queuedHints;
  std::optional<std::string> showingHint;
  platform::TimerId dismissTimer = 0;
  std::vector<RootViewController::Presented> presented;
  std::vector<AlertView::Shown> alerts;
};

std::mutex g_mu;  // guards records()

Records& records() {
  static Records r;
  return r;
}

bool onMain() { return platform::MainQueue::shared().isMainThread(); }

// Shows the next queued hint when none shows; g_mu held.
void showNextHintLocked() {
  Records& r = records();
  // With a hint still showing, the new one just waits in the queue; the dismissal timer calls this
  // function again. Hints of 2 s and 3 s queued together show at 0 s and 2 s, and the second goes
  // at 5 s.
  if (r.showingHint || r.queuedHints.empty()) return;
  auto [text, delay] = r.queuedHints.front();
  r.queuedHints.pop_front();
  r.showingHint = text;
  // The thread recorded is the one that makes the hint show, which for a hint that had to wait is
  // the dismissal's, not the caller's.
  r.hints.push_back({text, delay, ++r.seq, onMain()});
  const auto after = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay));
  r.dismissTimer = platform::MainQueue::shared().postAfter(
      after,
      [] {
        // The timer is posted with g_mu held and takes it again here, so this body must run later
        // and not inside postAfter.
        std::lock_guard lk(g_mu);
        // Must be cleared before the next call, which returns early while a hint is showing and
        // would leave the queue stuck.
        records().showingHint.reset();
        records().dismissTimer = 0;
        showNextHintLocked();
      },
      &records(), "hint dismissal");
}

}  // namespace

void OrvantaHintView::showUnLockViewWithTitle(const std::optional<std::string>& text, double delay) {
  if (!text) return;
  std::lock_guard lk(g_mu);
  records().queuedHints.emplace_back(*text, delay);
  showNextHintLocked();
}

std::vector<OrvantaHintView::Shown> OrvantaHintView::shown() {
  std::lock_guard lk(g_mu);
  return records().hints;
}

std::optional<std::string> OrvantaHintView::showing() {
  std::lock_guard lk(g_mu);
  return records().showingHint;
}

void OrvantaHintView::reset() {
  std::lock_guard lk(g_mu);
  Records& r = records();
  // Without the cancel, an old timer could fire after the reset and dismiss a newer hint too
  // early. Zero means no timer is pending.
  if (r.dismissTimer != 0) platform::MainQueue::shared().cancel(r.dismissTimer);
  r.dismissTimer = 0;
  r.hints.clear();
  r.queuedHints.clear();
  r.showingHint.reset();
}

std::shared_ptr<OrvantaLoginViewController> OrvantaLoginViewController::initWithNibName(const std::string& nibName,
                                                                                        const std::string& bundlePath) {
  auto vc = std::make_shared<OrvantaLoginViewController>();
  vc->nibName_ = nibName;
  vc->bundlePath_ = bundlePath;
  return vc;
}

std::shared_ptr<OrvantaBaseNavigationController> OrvantaBaseNavigationController::initWithRootViewController(
    std::shared_ptr<SDKObject> root) {
  auto nav = std::make_shared<OrvantaBaseNavigationController>();
  nav->root_ = std::move(root);
  return nav;
}

RootViewController& RootViewController::keyWindowRoot() {
  static RootViewController root;
  return root;
}

void RootViewController::presentViewController(std::shared_ptr<SDKObject> controller, bool animated,
                                               const std::function<void()>& completion) {
  {
    std::lock_guard lk(g_mu);
    Records& r = records();
    r.presented.push_back({std::move(controller), animated, ++r.seq, onMain()});
  }
  // Runs after the lock is released, so the completion may show an alert or read the records
  // without deadlocking.
  if (completion) completion();
}

std::vector<RootViewController::Presented> RootViewController::presented() const {
  std::lock_guard lk(g_mu);
  return records().presented;
}

void RootViewController::reset() {
  std::lock_guard lk(g_mu);
  records().presented.clear();
}

std::shared_ptr<AlertView> AlertView::initWithTitle(std::string title, std::string message,
                                                    std::weak_ptr<SDKObject> delegate,
                                                    std::optional<std::string> cancelButtonTitle,
                                                    std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<AlertView>();
  alert->record_.title = std::move(title);
  alert->record_.message = std::move(message);
  alert->record_.cancelButtonTitle = std::move(cancelButtonTitle);
  alert->record_.otherButtonTitles = std::move(otherButtonTitles);
  // Read before the move below empties the pointer. It tells whether the delegate was alive at
  // creation, and stays true if the delegate goes away before the alert is shown.
  alert->record_.hasDelegate = !delegate.expired();
  alert->delegate_ = std::move(delegate);
  return alert;
}

void AlertView::show() {
  std::lock_guard lk(g_mu);
  Records& r = records();
  // Works on a copy, so showing the same alert twice leaves two records, each with its own number
  // and thread.
  Shown s = record_;
  s.seq = ++r.seq;
  s.onMain = onMain();
  r.alerts.push_back(std::move(s));
}

std::vector<AlertView::Shown> AlertView::shown() {
  std::lock_guard lk(g_mu);
  return records().alerts;
}

void AlertView::reset() {
  std::lock_guard lk(g_mu);
  records().alerts.clear();
}

}  // namespace orv::sdk::standin
