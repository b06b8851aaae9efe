// The platform's alert that, while the gateway policy switches the
// workspace auto-lock on, enters itself in the application delegate's
// registry (g_createdAlertView under g_alertViewkey), so that dismissAlert
// can close every such alert still on screen at once. An alert leaves the
// registry when it is dismissed, by the user or by dismissAlert; keys are
// not reused until dismissAlert sets the counter back to 0.
//
// Owner: main. The policy switch is read under the core's parse mutex.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alert_view.h"

namespace orv::app {

namespace ui = platform::ui;

class OrvantaAlertView : public ui::AlertView {
 public:
  // Keeps the title, message, delegate, cancel title and the first further
  // title only; registers the alert when the auto-lock switch is on.
  static std::shared_ptr<OrvantaAlertView> initWithTitle(std::string title, std::string message,
                                                         std::weak_ptr<ui::AlertViewDelegate> delegate,
                                                         std::optional<std::string> cancelButtonTitle,
                                                         std::vector<std::string> otherButtonTitles = {});
  OrvantaAlertView(std::string title, std::string message, std::weak_ptr<ui::AlertViewDelegate> delegate,
                   std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles);

  void didPresentAlertView(ui::AlertView&) {}
  const std::string& infoStr() const { return infoStr_; }
  void setInfoStr(std::string text) { infoStr_ = std::move(text); }

  // Takes the registry's keys once, dismisses each alert still there with
  // button index 0, animated, then empties the registry and sets the key
  // back to 0.
  static void dismissAlert();
  // The registry key of this alert while it is registered.
  std::optional<std::int32_t> registryKey() const { return key_; }

 protected:
  void willDismiss(long index) override;

 private:
  std::string infoStr_;
  std::optional<std::int32_t> key_;
};

// Whether the live gateway policy switches the workspace auto-lock on.
bool autoLockSwitchOn();

}  // namespace orv::app
