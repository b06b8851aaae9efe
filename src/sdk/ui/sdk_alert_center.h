// The one place the SDK's queued alerts are shown from: one at a time, in
// arrival order, as the root of the centre's own window; the key window
// remembered at the first show comes back after each.
//
// Owner: main; one per runtime.
#pragma once

#include <memory>

#include "platform/ui/window.h"
#include "sdk/ui/sdk_alert_view.h"
#include "sdk/ui/sdk_hint_queue.h"

namespace orv::sdk {

class OrvantaBaseAlertViewCenter {
 public:
  static OrvantaBaseAlertViewCenter& defaultCenter();

  void addAlertView(const std::shared_ptr<OrvantaBaseAlertView>& alert);
  void removeAlertView(const std::shared_ptr<OrvantaBaseAlertView>& alert);
  void checkAlertQueus();
  void showWithAlertView(const std::shared_ptr<OrvantaBaseAlertView>& alert);

  const std::shared_ptr<ui::Window>& alertWindow() const { return window_; }
  const std::vector<std::shared_ptr<OrvantaBaseAlertView>>& alertViews() const { return queue_.items(); }

 private:
  OneAtATimeQueue<std::shared_ptr<OrvantaBaseAlertView>> queue_;
  std::shared_ptr<ui::Window> window_;
  std::weak_ptr<ui::Window> oldKeyWindow_;
};

}  // namespace orv::sdk
