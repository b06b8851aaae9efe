/*
 * Creates alerts and, while the auto-lock policy is on, tracks them through two linked tables: the
 * delegate's registry maps a key to a handle, and the table here maps that handle to the alert.
 * Creation fills both, and dismissal clears both for that key. dismissAlert walks the registry,
 * closes the visible alerts, then empties what is left. The shared pointers in the table keep a
 * registered alert alive until its entry is erased.
 */
#include "app/kit/orvanta_alert_view.h"

#include <map>
#include <mutex>

#include "app/shell/app_delegate.h"
#include "platform/application.h"
#include "platform/runtime.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace {

// The alerts behind the delegate's handles: the registry holds opaque
// handles (the shell knows no views); this table, one per runtime, turns
// them back into alerts. Main only.
struct AlertHandles {
  // Incremented before use, so the first handle is 1. Unlike the keys, handles do not restart when
  // dismissAlert resets the key counter.
  shell::AppDelegate::Handle next = 0;
  std::map<shell::AppDelegate::Handle, std::shared_ptr<OrvantaAlertView>> alerts;
};

AlertHandles& handles() {
  return *platform::Runtime::current().attached<AlertHandles>([] { return std::make_shared<AlertHandles>(); });
}

shell::AppDelegate* appDelegate() {
  return dynamic_cast<shell::AppDelegate*>(platform::Application::sharedApplication().delegate());
}

}  // namespace

bool autoLockSwitchOn() {
  std::lock_guard lk(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfg.ulAutoLockOrvantaEn != 0;
}

OrvantaAlertView::OrvantaAlertView(std::string title, std::string message,
                                   std::weak_ptr<ui::AlertViewDelegate> delegate,
                                   std::optional<std::string> cancelButtonTitle,
                                   std::vector<std::string> otherButtonTitles)
    : ui::AlertView(std::move(title), std::move(message), std::move(delegate), std::move(cancelButtonTitle),
                    otherButtonTitles.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{otherButtonTitles.front()}) {}

std::shared_ptr<OrvantaAlertView> OrvantaAlertView::initWithTitle(std::string title, std::string message,
                                                                  std::weak_ptr<ui::AlertViewDelegate> delegate,
                                                                  std::optional<std::string> cancelButtonTitle,
                                                                  std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<OrvantaAlertView>(std::move(title), std::move(message), std::move(delegate),
                                                  std::move(cancelButtonTitle), std::move(otherButtonTitles));
  // The switch is read at creation only: turning it on later does not register alerts that already
  // exist.
  if (autoLockSwitchOn()) {
    if (auto* app = appDelegate()) {
      auto& table = handles();
      const auto handle = ++table.next;
      table.alerts[handle] = alert;
      // The key is taken before the counter moves: with the counter at 0 the alert gets key 0 and
      // the next one key 1.
      alert->key_ = app->g_alertViewkey;
      app->g_createdAlertView[app->g_alertViewkey] = handle;
      app->g_alertViewkey += 1;
    }
  }
  alert->infoStr_.clear();
  return alert;
}

void OrvantaAlertView::willDismiss(long index) {
  ui::AlertView::willDismiss(index);
  // Empty for an alert that was not registered or that dismissAlert has already dropped.
  if (!key_) return;
  if (auto* app = appDelegate()) {
    auto it = app->g_createdAlertView.find(*key_);
    if (it != app->g_createdAlertView.end()) {
      handles().alerts.erase(it->second);
      app->g_createdAlertView.erase(it);
    }
  }
  key_.reset();
}

void OrvantaAlertView::dismissAlert() {
  auto* app = appDelegate();
  if (app == nullptr) return;
  // The keys are copied because a dismissal erases from the registry, which would invalidate an
  // iterator walking it.
  std::vector<std::int32_t> keys;
  for (const auto& [key, handle] : app->g_createdAlertView) keys.push_back(key);
  for (auto key : keys) {
    auto it = app->g_createdAlertView.find(key);
    if (it == app->g_createdAlertView.end()) continue;  // left while another went
    auto found = handles().alerts.find(it->second);
    if (found == handles().alerts.end()) continue;
    // This copy keeps the alert alive while its own dismissal erases the table's reference.
    std::shared_ptr<OrvantaAlertView> alert = found->second;
    if (alert->isVisible()) alert->dismissWithClickedButtonIndex(0, true);
  }
  // Those never shown (or shown elsewhere) leave with the rest: their keys
  // are handed out again from 0.
  for (const auto& [key, handle] : app->g_createdAlertView) {
    if (auto found = handles().alerts.find(handle); found != handles().alerts.end()) {
      // Without this, an alert still holding key 0 would, when dismissed later, erase the entry of
      // a newer alert given key 0.
      found->second->key_.reset();
      handles().alerts.erase(found);
    }
  }
  app->g_createdAlertView.clear();
  app->g_alertViewkey = 0;
}

}  // namespace orv::app
