// The own-version check's reply, the upgrade prompt that follows a login
// and the upgrade it starts. The prompt's decision (no prompt, forced or
// optional, its texts and the upgrade request) is the login model's, shared
// with the login screen's own prompt.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/kit/tracker_manager.h"
#include "app/login/login_manager.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/shell/bridge.h"
#include "app/shell/ports.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"

namespace orv::app {

using platform::Value;

namespace {

// A prompt nobody answered is withdrawn after this long in the background.
constexpr std::int32_t kPromptBackgroundTimeout = 900;
// Given to the failure hint on both the forced and the optional path of upgradeFromPrompt.
constexpr double kUpgradeFailedSeconds = 2;
constexpr const char* kTrackCategory = "Orvanta:UI_UPDATE";

void TrackVersionEvent(const char* action, const char* label, const char* key, const std::string& value) {
  Value::Dict operation{{key, Value(value)}};
  TrackerManager::shareManager().trackerEventWithCategory(kTrackCategory, action, label, &operation);
}

void PostStopBeginAnimation() { platform::NotificationCenter::defaultCenter().post(kStopBeginAnimationNotification); }

}  // namespace

// Stores the outcome before running the waiting callback, so the callback can already read the new
// fields. Any code but 0 marks an update as possible, even when the reply names no version.
void LoginManager::onCheckSelfVersion(std::int64_t code, const Value& data) {
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "onCheckSelfVersion code=%lld data=%s", static_cast<long long>(code),
                 data.description().c_str());
  setCheckUpdateOrvanta(true);
  setMayUpdateOrvanta(code != 0);
  saveUpdateParam(data);
  onCallback(code, data, blockBackWhenCheckSelfVersion_);
}

// Replaces all eight fields on each call, so nothing from an earlier reply survives. A non-empty
// dictionary is copied key by key; anything else resets the fields.
void LoginManager::saveUpdateParam(const Value& data) {
  if (data.type() == Value::Type::kDict && data.count() > 0) {
    auto text = [&data](const char* key) -> std::optional<std::string> {
      // Missing and null both become none. ValueText alone would turn null into an empty text and
      // lose the difference from a value that was sent empty.
      if (!data.contains(key) || data[key].isNull()) return std::nullopt;
      return ValueText(data[key]);
    };
    setPackageURL(text("packageURL"));
    setAppName(text("appName"));
    setIdentifier(text("identifier"));
    setAppVersion(text("appVersion"));
    setForseUpdate(text("forseUpdate"));
    setNetstate(text("netstate"));
    setAppSize(text("appSize"));
    setDescription(text("description"));
    return;
  }
  setPackageURL(std::nullopt);
  setAppName(std::nullopt);
  setIdentifier(std::nullopt);
  setAppVersion(std::nullopt);
  setForseUpdate(std::nullopt);
  // The reset is not uniform: these last three fields become the text "0" while the five above
  // become none.
  setNetstate(std::string("0"));
  setAppSize(std::string("0"));
  setDescription(std::string("0"));
}

// Acts on LoginModel::versionDecision in one of three ways: no prompt, a prompt with a single
// button, or one that can be put off. bindcheck says whether the binding check should follow when
// no upgrade is started.
void LoginManager::updateHintMessage(std::int64_t code, const Value& data, bool bindcheck) {
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "updateHintMessage code=%lld data=%s", static_cast<long long>(code),
                 data.description().c_str());
  const VersionDecision decision = LoginModel::versionDecision(isRunByThirdAppUpdate(), code, data);
  if (decision.next == VersionNext::kBind) {
    if (bindcheck) equipmentBind();
    return;
  }
  // Posted only when a prompt is due; the path that goes straight to binding leaves the animation
  // alone.
  PostStopBeginAnimation();
  // The button handlers hold only a weak reference, so an open alert does not keep the manager
  // alive and a late press does nothing once it is gone.
  std::weak_ptr<LoginManager> weak = weak_from_this();
  const Value upgrade = decision.upgrade;
  if (decision.next == VersionNext::kForcedPrompt) {
    // No cancel text is passed and the handler ignores the button index, so the one button always
    // starts the forced upgrade.
    auto alert = BaseAlertView::initWithTitleLeftMessage(decision.title, decision.message, std::nullopt,
                                                         {L("COMMON_UPDATE_SOON")});
    alert->setBackgroundTimeout(kPromptBackgroundTimeout);
    alert->didWhenSelectButtonClicked([weak, upgrade](long) {
      if (auto self = weak.lock()) self->upgradeFromPrompt(upgrade, true);
    });
    alert->show();
    return;
  }
  const std::string later = L("COMMON_NOT_HINT");
  auto alert = BaseAlertView::initWithTitle(decision.title, decision.message, later, {L("COMMON_UPDATE_SOON")});
  alert->setButtonColors({{later, ui::Color::rgba(120.0 / 255, 120.0 / 255, 120.0 / 255, 1)}});
  alert->setBackgroundTimeout(kPromptBackgroundTimeout);
  // Later was chosen earlier in this run: the binding check goes on at
  // once, whatever this call's flag.
  if (pricacySetting::sharePricacySetting().hasClickNext() == "1") {
    equipmentBind();
    return;
  }
  alert->didWhenSelectButtonClicked([weak, upgrade, bindcheck](long index) {
    auto self = weak.lock();
    if (!self) return;
    auto& clock = platform::Runtime::current().clock();
    // Index 1 is the update button; any other index counts as later.
    if (index == 1) {
      TrackVersionEvent("updateHintMessage", "click_update\xEF\xBC\x9Anow", "click_update:now time",
                        WallTimeText(clock.wallNow(), true));
      self->upgradeFromPrompt(upgrade, false);
      return;
    }
    TrackVersionEvent("updateHintMessage", "updateHintMessage isNextNotice", "click_update:later time",
                      WallTimeText(clock.wallNow()));
    // Later is remembered only when a binding check was asked for. Without bindcheck the choice is
    // tracked but not stored, and the next call shows the prompt again.
    if (bindcheck) {
      pricacySetting::sharePricacySetting().setHasClickNext("1");
      self->equipmentBind();
    }
  });
  alert->show();
}

// Forced: the user is sent back to the login screen at once, whatever the
// upgrade's reply. Optional: a wait hint until the reply. A failure says so
// and sends the automatic way back to the manual login.
void LoginManager::upgradeFromPrompt(const Value& upgrade, bool forced) {
  std::weak_ptr<LoginManager> weak = weak_from_this();
  if (forced) {
    // The request is started before the return to the login screen below. Its handler acts only on
    // code 0, the failure; any other code needs nothing more here.
    updateWithInfo(upgrade, [weak](std::int64_t code, const Value& reply) {
      auto self = weak.lock();
      if (!self || code != 0) return;
      HintView::showUnLockViewWithTitle(L("APPSTORE_FAIL_INSTALL_LINK"), kUpgradeFailedSeconds);
      self->completeAutoLogin(0, reply);
    });
    shell::ports::notices()->quitToLogin();
    return;
  }
  auto wait = HintView::initLockViewWithTitle(L("MDM_UPDATE_ORVANTA_DOING"), true);
  wait->show();
  // Taken from now() and not from wallNow(), which supplies the click times; the difference from
  // this reading is the elapsed time reported on failure.
  const auto pressed = platform::Runtime::current().clock().now();
  updateWithInfo(upgrade, [weak, wait, pressed](std::int64_t code, const Value& reply) {
    // Comes before the manager and the code are checked, so the waiting hint is removed on
    // success, on failure and when the manager no longer exists.
    wait->dissmissLockView();
    auto self = weak.lock();
    if (!self || code != 0) return;
    const double since =
        std::chrono::duration<double>(platform::Runtime::current().clock().now() - pressed).count();
    TrackVersionEvent("click_update", "update_failed", "updateFailTime", Seconds(since));
    HintView::showUnLockViewWithTitle(L("APPSTORE_FAIL_INSTALL_LINK"), kUpgradeFailedSeconds);
    self->completeAutoLogin(0, reply);
  });
}

// Records the ignored version twice: as a tracker event and as a request to the core that carries
// the given info.
void LoginManager::ignoreWithInfo(const Value& info) {
  TrackerManager::shareManager().trackerEventWithCategory(kTrackCategory, "updateMessage", "updateMessage:ignore");
  // Nobody answers it: no observer, no slot.
  shell::Params params;
  // Anything but a dictionary still sends the request, only without parameters. Values are
  // flattened by ValueText, so a null arrives as an empty text.
  if (info.type() == Value::Type::kDict) {
    for (const auto& [key, value] : info.asDict()) params.emplace_back(key, ValueText(value));
  }
  shell::AdptBridge::calltag("mdm/mdm_recordverIgnoreList", params, nullptr, nullptr);
}

}  // namespace orv::app
