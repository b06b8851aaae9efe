// Members of the delegate that later work writes: the life cycle and
// network changes. Until then each keeps the platform's default.
#include "app/shell/app_delegate.h"

namespace orv::app::shell {

void AppDelegate::applicationWillResignActive(platform::Application&) {}
void AppDelegate::applicationDidEnterBackground(platform::Application&) {}
void AppDelegate::applicationWillEnterForeground(platform::Application&) {}
void AppDelegate::applicationDidBecomeActive(platform::Application&) {}
void AppDelegate::showGestureLockWhenRecivedCmd() {}
void AppDelegate::reachabilityChangedApp(const platform::Notification&) {}
void AppDelegate::onNetChangedWithOldStatus(uint32_t, uint32_t, int32_t) {}

}  // namespace orv::app::shell
