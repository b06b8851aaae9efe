// The login service's observed state: the four flags the kit, the shell and
// the screens read and observe (whether the login screens are up, whether
// the user is logged in, whether the launch splash shows, the tunnel
// state), and the hooks that follow the login stack's navigation
// notifications.
//
// Owner: any thread sets and reads. Each flag is a platform::Observable:
// its observers run on the setting thread, told on every set (equal values
// included). The main-thread post of a changed tunnel state is the one
// effect of a setter.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/observable.h"

namespace orv::app::shell {

// Posted (no object) on main when curNetStatus really changed.
inline constexpr const char* kUpdateNavigationBarTitleNotification = "updateNavigationBarTitleWhenConnectChanged";
// Posted by the kit's navigation controller when it is about to appear and
// when it is destroyed; object: a BaseNavigationPost.
inline constexpr const char* kBaseNavigationPresentNotification = "BaseNavigationControllerPresentNotification";
inline constexpr const char* kBaseNavigationDismissNotification = "BaseNavigationControllerDismissNotification";
// The flow name of the login stack (every login navigation).
inline constexpr int kLoginFlowName = 99;

// The object of the two navigation notifications, passed by address during
// the synchronous post (observers copy what they keep). The dismiss comes
// from the controller's destructor, where no owning reference can be made:
// `controller` is its identity only, and `live` is empty then.
struct BaseNavigationPost {
  const void* controller = nullptr;
  std::int64_t flowName = 0;
  std::weak_ptr<void> live;
};

class LoginObservedState {
 public:
  // Key paths of the four flags.
  static constexpr const char* kIsLoginFlow = "isLoginFlow";
  static constexpr const char* kIsLogin = "isLogin";
  static constexpr const char* kIsInBeginAnimation = "isInBeginAnimation";
  static constexpr const char* kCurNetStatus = "curNetStatus";

  platform::Observable<bool>& isLoginFlow() { return isLoginFlow_; }
  platform::Observable<bool>& isLogin() { return isLogin_; }
  platform::Observable<bool>& isInBeginAnimation() { return isInBeginAnimation_; }
  // 0 offline, 1 online, 2 connecting.
  platform::Observable<std::int64_t>& curNetStatus() { return curNetStatus_; }

  void setIsLoginFlow(bool on) { isLoginFlow_.set(on); }
  void setIsLogin(bool on) { isLogin_.set(on); }
  // No effect beyond the flag.
  void setIsInBeginAnimation(bool on) { isInBeginAnimation_.set(on); }
  // Stores `status`; only when it changed, posts
  // "updateNavigationBarTitleWhenConnectChanged" on main: at once when
  // called there, else on the main queue.
  void setCurNetStatus(std::int64_t status);

 private:
  platform::Observable<bool> isLoginFlow_{false};
  platform::Observable<bool> isLogin_{false};
  platform::Observable<bool> isInBeginAnimation_{false};
  platform::Observable<std::int64_t> curNetStatus_{0};
};

// The login service's hooks on the navigation notifications, once per
// runtime (they go with it): any sender's present and dismiss are logged
// with their flow name; for the login stack the present stops the
// workspace lock (show type 4) and sets isLoginFlow, the dismiss asks the
// lock for show types 6 then 3 and clears it. The flags are those of the
// LoginFlow port bound when the notification comes.
void installLoginNavigationHooks();

}  // namespace orv::app::shell
