/*
 * Turns tunnel-state changes and login-stack navigation into notifications, flag changes and
 * gesture-lock requests. A changed tunnel state leads to one title-update post, delivered on the
 * main thread whichever thread set it. The navigation observers read a BaseNavigationPost from the
 * notification, drop flows other than the login stack's, then drive the gestureLock and loginFlow
 * ports, looked up at that moment. The observers work only after installLoginNavigationHooks has
 * run.
 */
#include "app/shell/login_state.h"

#include <memory>

#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"

namespace orv::app::shell {

void LoginObservedState::setCurNetStatus(std::int64_t status) {
  // exchange hands back the previous value, so storing and comparing are one step: 1 over 1 ends
  // here, 2 over 1 goes on to post.
  if (curNetStatus_.exchange(status) == status) return;
  auto& main = platform::MainQueue::shared();
  const bool onMain = main.isMainThread();
  ORV_NATIVE_LOG(5, "CurNetStatus:%d mainThread:%d", static_cast<int>(status), onMain ? 1 : 0);
  // Captures nothing, so it can wait in the main queue after this object is gone.
  auto post = [] { platform::NotificationCenter::defaultCenter().post(kUpdateNavigationBarTitleNotification); };
  if (onMain) {
    post();
  } else {
    ORV_NATIVE_LOG(5, "CurNetStatus change to main thread post msg");
    main.post(post);
  }
}

namespace {

// The two registrations, gone with the runtime.
struct LoginNavigationHooks {
  platform::Registration present;
  platform::Registration dismiss;
};

// The cast is unchecked: a sender of these two names must pass a BaseNavigationPost or null, and
// the observers test for null.
const BaseNavigationPost* postOf(const platform::Notification& n) {
  return static_cast<const BaseNavigationPost*>(n.object);
}

void baseNavigationShouldShow(const platform::Notification& n) {
  const auto* post = postOf(n);
  if (post == nullptr) return;
  ORV_NATIVE_LOG(5, "baseNavigationShouldShow:%d", static_cast<int>(post->flowName));
  if (post->flowName != kLoginFlowName) return;
  ports::gestureLock()->showAlertWithShowType(4);
  ports::loginFlow()->observedState()->setIsLoginFlow(true);
}

void baseNavigationShowDismiss(const platform::Notification& n) {
  const auto* post = postOf(n);
  if (post == nullptr) return;
  ORV_NATIVE_LOG(5, "baseNavigationShowDismiss:%d", static_cast<int>(post->flowName));
  if (post->flowName != kLoginFlowName) return;
  // Held in a local so that both show types reach the same lock object, even if the port is
  // rebound in between.
  auto lock = ports::gestureLock();
  lock->showAlertWithShowType(6);
  lock->showAlertWithShowType(3);
  ports::loginFlow()->observedState()->setIsLoginFlow(false);
}

}  // namespace

void installLoginNavigationHooks() {
  platform::Runtime::current().attached<LoginNavigationHooks>([] {
    auto hooks = std::make_shared<LoginNavigationHooks>();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The hooks object's address serves as the observer identity for both registrations.
    hooks->present = center.addObserver(kBaseNavigationPresentNotification, nullptr, baseNavigationShouldShow,
                                        hooks.get());
    hooks->dismiss = center.addObserver(kBaseNavigationDismissNotification, nullptr, baseNavigationShowDismiss,
                                        hooks.get());
    return hooks;
  });
}

}  // namespace orv::app::shell
