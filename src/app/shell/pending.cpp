// Members of the delegate that later work writes: the launch options and the
// managed device id, the life cycle, network changes, launch URLs and push
// messages. Until then each keeps the platform's default, does nothing else
// and records its call in `pending`.
#include "app/shell/app_delegate.h"

namespace orv::app::shell {

std::optional<platform::Value> AppDelegate::setOrvantaBylaunchOptions(const platform::Value& options) {
  pending.record("setOrvantaBylaunchOptions " + options.description());
  if (launchDictionaryForTesting) return launchDictionaryForTesting(options);
  return std::nullopt;
}

void AppDelegate::CheckAndSaveDeviceID(const platform::Notification* notification) {
  pending.record(std::string("CheckAndSaveDeviceID ") + (notification ? notification->name : "nil"));
}

void AppDelegate::applicationWillResignActive(platform::Application&) {}
void AppDelegate::applicationDidEnterBackground(platform::Application&) {}
void AppDelegate::applicationWillEnterForeground(platform::Application&) {}
void AppDelegate::applicationDidBecomeActive(platform::Application&) {}
void AppDelegate::showGestureLockWhenRecivedCmd() {}
void AppDelegate::reachabilityChangedApp(const platform::Notification&) {}
void AppDelegate::onNetChangedWithOldStatus(uint32_t, uint32_t, int32_t) {}

bool AppDelegate::openURL(platform::Application&, const std::string&, const std::string&, const platform::Value&) {
  return false;
}
void AppDelegate::handleMessage(sdk::SDKMessage*) {}
void AppDelegate::pushMessageOpenUrl(const platform::Value& openUrl) {
  pending.record("pushMessageOpenUrl " + openUrl.description());
}
void AppDelegate::didReceiveRemoteNotification(platform::Application&, const platform::Value&) {}

}  // namespace orv::app::shell
