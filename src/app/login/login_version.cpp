// The login screen's steps between a successful login and the gateway
// policy: the own-version check with its forced and optional upgrade
// prompts, and the device-binding request with its reply. The decisions are
// LoginModel's; this file shows them and talks to the login service.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/kit/tracker_manager.h"
#include "app/login/login_priv.h"
#include "app/login/login_view_controller.h"
#include "app/shell/channel.h"
#include "app/shell/ports.h"
#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"

namespace orv::app {

using platform::Value;
namespace ports = shell::ports;

namespace {

// A prompt nobody answered is dropped after this long in the background.
constexpr std::int32_t kUpdatePromptTimeout = 900;
// How long the failed-upgrade hint stays.
constexpr double kUpgradeFailedHintSeconds = 2;
// The not-now button's title grey.
const ui::Color kNotNowGrey = ui::Color::rgba(120.0 / 255, 120.0 / 255, 120.0 / 255, 1);

constexpr const char* kUpdateCategory = "Orvanta:UI_UPDATE";
constexpr const char* kUpdateAction = "click_update";

void TrackUpdate(const char* label, const char* key, const std::string& value) {
  Value::Dict operation{{key, Value(value)}};
  TrackerManager::shareManager().trackerEventWithCategory(kUpdateCategory, kUpdateAction, label, &operation);
}

void ShowUpgradeFailedHint() { HintView::showUnLockViewWithTitle(L("APPSTORE_FAIL_INSTALL_LINK"), kUpgradeFailedHintSeconds); }

}  // namespace

// Sends the bundle's CFBundleVersion as text under "appVersion" and waits for the answer. The wait
// view goes up before the request and comes down in the reply, ahead of a prompt or of the binding
// step, which puts up its own.
void LoginViewController::checkVersion() {
  const Value version = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
  const Value info = Value::dict({{"appVersion", ValueText(version)}});
  showWaitView();
  auto self = weakSelf();
  ports::loginFlow()->checkSelfVersionWithInfo(info, [self](std::int64_t ret, const Value& data) {
    // The reply holds the screen weakly: if the screen has gone by then, the login sequence ends
    // here.
    auto s = self.lock();
    if (!s) return;
    s->dismissWaitView();
    s->updateHintMessage(ret, data);
  });
}

// Turns the version reply into one of three steps. kBind goes straight on to the device binding,
// while the two prompts put the user's answer in between.
void LoginViewController::updateHintMessage(std::int64_t success, const Value& data) {
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "updateHintMessage,success=%d,data=%s", static_cast<int>(success),
                 data.description().c_str());
  const VersionDecision decision =
      LoginModel::versionDecision(ports::loginFlow()->isRunByThirdAppUpdate(), success, data);
  switch (decision.next) {
    case VersionNext::kBind:
      equipmentBind();
      break;
    case VersionNext::kForcedPrompt:
      showForcedUpdatePrompt(decision);
      break;
    case VersionNext::kOptionalPrompt:
      showOptionalUpdatePrompt(decision);
      break;
  }
}

// The prompt has one button and no cancel title, so the handler ignores the index: a press starts
// the upgrade and then quits to login. Device binding is not reached from here.
void LoginViewController::showForcedUpdatePrompt(const VersionDecision& decision) {
  auto alert = BaseAlertView::initWithTitleLeftMessage(decision.title, decision.message, std::nullopt,
                                                       {L("COMMON_UPDATE_SOON")});
  alert->setBackgroundTimeout(kUpdatePromptTimeout);
  // Copied because the handler runs after the caller's decision has gone out of scope.
  const Value upgrade = decision.upgrade;
  alert->didWhenSelectButtonClicked([upgrade](long) {
    ports::loginFlow()->updateWithInfo(upgrade, [](std::int64_t ret) {
      if (ret == 0) ShowUpgradeFailedHint();
    });
    // The user is logged out while the upgrade runs.
    ports::notices()->quitToLogin();
  });
  alert->show();
}

// Offers update or not now. Not now continues the login with equipmentBind; update starts the
// upgrade and leaves the binding undone.
void LoginViewController::showOptionalUpdatePrompt(const VersionDecision& decision) {
  const std::string notNow = L("COMMON_NOT_HINT");
  auto alert = BaseAlertView::initWithTitleLeftMessage(decision.title, decision.message, notNow,
                                                       {L("COMMON_UPDATE_SOON")});
  // Colours are matched by button title, so this must be the same text that was given to the alert
  // as its cancel title.
  alert->setButtonColors({{notNow, kNotNowGrey}});
  alert->setBackgroundTimeout(kUpdatePromptTimeout);
  const Value upgrade = decision.upgrade;
  auto self = weakSelf();
  alert->didWhenSelectButtonClicked([self, upgrade](long index) {
    auto& clock = platform::Runtime::current().clock();
    // Index 1 is the update button; the not-now button takes the branch below.
    if (index == 1) {
      TrackUpdate("click_update：now", "click_update:now time", WallTimeText(clock.wallNow()));
      // Two clocks: wallNow gives the time of day for the tracker, now() measures the gap between
      // press and failure. A press at 100 s and a failure at 103.5 s give a difference of 3.5.
      const auto pressed = clock.now();
      ports::loginFlow()->updateWithInfo(upgrade, [pressed](std::int64_t ret) {
        // No weak screen here: a failure is tracked and hinted even when the login screen has
        // gone.
        if (ret != 0) return;
        const double since =
            std::chrono::duration<double>(platform::Runtime::current().clock().now() - pressed).count();
        TrackUpdate("update_failed", "updateFailTime", Seconds(since));
        ShowUpgradeFailedHint();
      });
      return;
    }
    TrackUpdate("click_update:later", "click_update:later time", WallTimeText(clock.wallNow()));
    pricacySetting::sharePricacySetting().setHasClickNext("1");
    if (auto s = self.lock()) s->equipmentBind();
  });
  alert->show();
}

// Sends the language and the device name to the binding check. The flag is shared by the queued
// block and the reply, since either may run first; the reply sets it before anything else, so a
// late block shows no wait view.
void LoginViewController::equipmentBind() {
  dismissWaitView();
  auto self = weakSelf();
  // Queued before the request, so the wait view is up before a reply (which
  // comes on main) is handled; a reply handled first leaves none behind.
  auto answered = std::make_shared<bool>(false);
  platform::MainQueue::shared().post([self, answered] {
    auto s = self.lock();
    if (!s || *answered) return;
    s->showWaitView();
  });
  const Value info = Value::dict({{"language", L("COMMON_LANGUAGE")},
                                  {"deviceName", platform::Device::current().profile().name}});
  ports::loginFlow()->checkBindWithInfo(info, [self, answered](std::int64_t ret, const Value& data) {
    *answered = true;
    auto s = self.lock();
    if (!s) return;
    s->dismissWaitView();
    s->onCheckBind(ret, data);
  });
}

void LoginViewController::onCheckBind(std::int64_t ret, const Value& data) {
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "onCheckBind ret=%lld", static_cast<long long>(ret));
  const CheckBindDecision decision = LoginModel::checkBindDecision(ret, data);
  switch (decision.next) {
    case CheckBindNext::kBindState:
      checkBindSuccess(ret, data);
      break;
    case CheckBindNext::kFactor:
      doMultiFactor(ret, data);
      break;
    case CheckBindNext::kAlert:
      // The decision carries a text key, not a text, so it is localised here before the alert.
      showAlertWithTitle(L(decision.alertKey.c_str()));
      break;
  }
}

}  // namespace orv::app
