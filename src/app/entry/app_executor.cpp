// Owner: main (app_executor.h).
#include "app/entry/app_executor.h"

#include <utility>

namespace orv::app {

using platform::ApplicationState;
using platform::ui::DriveResult;

AppExecutor::AppExecutor(platform::Application& application, std::shared_ptr<platform::ScriptedReachability> network,
                         std::function<void()> endRun)
    : application_(application), network_(std::move(network)), endRun_(std::move(endRun)) {}

DriveResult AppExecutor::usable() const {
  if (application_.terminated()) return DriveResult::failed("the app has terminated");
  if (!application_.launched()) return DriveResult::failed("the app has not launched");
  return DriveResult::done();
}

DriveResult AppExecutor::background() {
  if (auto ok = usable(); !ok) return ok;
  if (application_.applicationState() == ApplicationState::kBackground)
    return DriveResult::failed("the app is in the background already");
  application_.testing().resignActive();
  application_.testing().enterBackground();
  return DriveResult::done();
}

DriveResult AppExecutor::foreground() {
  if (auto ok = usable(); !ok) return ok;
  if (application_.applicationState() != ApplicationState::kBackground)
    return DriveResult::failed("the app is not in the background");
  application_.testing().enterForeground();
  application_.testing().becomeActive();
  return DriveResult::done();
}

DriveResult AppExecutor::openUrl(const std::string& url) {
  if (auto ok = usable(); !ok) return ok;
  if (!application_.testing().openURL(url)) return DriveResult::failed("the app did not open " + url);
  return DriveResult::done();
}

DriveResult AppExecutor::push(const platform::Value& payload) {
  if (auto ok = usable(); !ok) return ok;
  application_.testing().receiveRemoteNotification(payload);
  return DriveResult::done();
}

DriveResult AppExecutor::setNetwork(platform::NetworkStatus status, const std::string& ssid) {
  if (status == platform::ReachableViaWiFi) {
    network_->set(status, platform::WifiNetwork{ssid, kBssid});
  } else {
    network_->set(status);
  }
  return DriveResult::done();
}

DriveResult AppExecutor::quit() {
  if (!quitting_) {
    quitting_ = true;
    if (endRun_) endRun_();
  }
  return DriveResult::done();
}

}  // namespace orv::app
