// The one place the SDK's hints are shown from: one at a time, in arrival
// order, on the top-most screen of the key window. With no key window the
// head stays unshown, its timer not started, and is tried again at the next
// add or removal.
//
// Owner: main; one per runtime.
#pragma once

#include <memory>

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "sdk/ui/sdk_hint_queue.h"
#include "sdk/ui/sdk_hint_view.h"

namespace orv::sdk {

// The key window's root followed through its presented controllers, up to
// one still being presented; null without a key window.
std::shared_ptr<ui::ViewController> sdkTopMostController();

class OrvantaHintViewCenter {
 public:
  static OrvantaHintViewCenter& defaultCenter();

  void addHintView(const std::shared_ptr<OrvantaHintView>& hint);
  void checkHintQueus();
  void showWithHintView(const std::shared_ptr<OrvantaHintView>& hint);
  void removeHintView(const std::shared_ptr<OrvantaHintView>& hint);

  // The view a hint is shown in now (null: none).
  std::shared_ptr<ui::View> showView() const { return showView_.lock(); }
  const std::vector<std::shared_ptr<OrvantaHintView>>& hintViews() const { return queue_.items(); }

 private:
  OneAtATimeQueue<std::shared_ptr<OrvantaHintView>> queue_;
  std::weak_ptr<ui::View> showView_;
};

}  // namespace orv::sdk
