// The workspace home's own-version check: a forced update is shown as an
// alert whose one button starts the upgrade and leaves for the login screen
// at once; a failed upgrade is reported there afterwards.
#include <chrono>
#include <cstdio>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/tracker_manager.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "app/store/app_center_model.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/store_priv.h"
#include "platform/bundle.h"
#include "platform/runtime.h"

namespace orv::app {
namespace {

// The alert withdraws itself after this long in the background.
constexpr std::int32_t kUpdateAlertBackgroundSeconds = 900;

void startUpgrade(const platform::Value& upgradeInfo) {
  auto& clock = platform::Runtime::current().clock();
  const auto pressed = clock.wallNow();
  shell::ports::loginFlow()->updateWithInfo(upgradeInfo, [pressed](std::int64_t result) {
    if (result != 0) return;
    const std::chrono::duration<double> elapsed = platform::Runtime::current().clock().wallNow() - pressed;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", elapsed.count());
    const platform::Value::Dict operation{{"updateFailTime", platform::Value(seconds)}};
    TrackerManager::shareManager().trackerEventWithCategory("Orvanta:UI_UPDATE", "click_update", "update_failed",
                                                            &operation);
    HintView::showUnLockViewWithTitle(storeText("APPSTORE_FAIL_INSTALL_LINK"), 2.0);
  });
  // The workspace is left without waiting for the upgrade's reply.
  shell::ports::notices()->quitToLogin();
}

}  // namespace

void AppCenterViewController::checkVersion() {
  const Value info =
      Value::dict({{"appVersion", platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion")}});
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  shell::ports::loginFlow()->checkSelfVersionWithInfo(info, [weak](std::int64_t result, const Value& data) {
    if (auto self = weak.lock()) self->updateHintMessage(result, data);
  });
}

void AppCenterViewController::updateHintMessage(std::int64_t result, const Value& data) {
  ORV_NATIVE_LOG(4, "updateHintMessage %lld %s", static_cast<long long>(result), data.description().c_str());
  const auto alert = appcenter::updateAlertOf(result, data, shell::ports::loginFlow()->isRunByThirdAppUpdate(),
                                              storeText("COMMON_NEW_VERSION_UPDATE_SOON"),
                                              storeText("COMMON_NEW_VERSION_UPDATE_SOON_G"));
  if (!alert) return;
  auto view = BaseAlertView::initWithTitleLeftMessage(alert->title, alert->message, std::nullopt,
                                                      {storeText("COMMON_UPDATE_SOON")});
  view->setBackgroundTimeout(kUpdateAlertBackgroundSeconds);
  view->didWhenSelectButtonClicked([upgradeInfo = alert->upgradeInfo](long) { startUpgrade(upgradeInfo); });
  view->show();
}

}  // namespace orv::app
