// The MDM compliance prompts: one alert per (notice, state) whose buttons
// acknowledge, quit to the login screen, delete the Wi-Fi configuration,
// download the MDM profile or end the process. A state the table does not
// list shows nothing and leaves the notice outstanding.
#include <array>
#include <cstdlib>
#include <string_view>

#include "app/kit/base_alert_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "mdm/wifi/wifi.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/process_hooks.h"
#include "platform/url_opener.h"

namespace orv::app {
namespace {

using notice_priv::L;

// The two Wi-Fi effects differ only in order: one deletes the configuration before going to the
// login screen, the other afterwards.
enum class Effect { kQuit, kAckId, kDeleteWifiThenQuit, kQuitThenDeleteWifi };

// One row of the table. Code and state select it, and the texts are keys translated when the alert
// is built. With an empty other text there is no second button, so onOther is a filler that never
// runs.
struct Prompt {
  std::string_view code;
  std::string_view state;
  std::string_view message;
  std::string_view cancel;  // index 0
  std::string_view other;   // index 1; empty: none
  Effect onCancel;
  Effect onOther;
};

// The first row matching both code and state is used, so a pair should appear once. For "sim" with
// state "1", Quit leads to the login screen and Continue acknowledges the notice's id. The
// CheckOSVer row has no message key because prompt() assembles that text itself.
constexpr std::array kPrompts = {
    Prompt{"sim", "0", "MDM_SIMCARD_CHANGED", "COMMON_QUIT", "COMMON_CONTINUE", Effect::kQuit, Effect::kAckId},
    Prompt{"sim", "1", "MDM_SIMCARD_CHANGED", "COMMON_QUIT", "COMMON_CONTINUE", Effect::kQuit, Effect::kAckId},
    Prompt{"sim", "2", "MDM_SIM_CHANGEED", "COMMON_QUIT", "", Effect::kQuit, Effect::kQuit},
    Prompt{"sim", "8", "MDM_SIM_NOT_USE_WIFI", "COMMON_QUIT", "", Effect::kDeleteWifiThenQuit, Effect::kQuit},
    Prompt{"sim", "10", "MDM_SIM_CLEAR_DATA", "COMMON_QUIT", "", Effect::kQuit, Effect::kQuit},
    Prompt{"break", "0", "MDM_ALREADYPRISONBREAK_HINT", "COMMON_QUIT", "COMMON_CONTINUE", Effect::kQuit, Effect::kAckId},
    Prompt{"break", "1", "MDM_ALREADYPRISONBREAK_HINT", "COMMON_QUIT", "COMMON_CONTINUE", Effect::kQuit, Effect::kAckId},
    Prompt{"break", "2", "MDM_ALREADYPRISONBREAK_NOTUSEORVANTA", "COMMON_QUIT", "", Effect::kQuit, Effect::kQuit},
    Prompt{"break", "8", "MDM_ALREADYPRISONBREAK_NOT_USE_WIFI", "COMMON_QUIT", "", Effect::kQuitThenDeleteWifi,
           Effect::kQuit},
    Prompt{"break", "10", "MDM_ALREADYPRISONBREAK_CLEAR_DATA", "COMMON_QUIT", "", Effect::kQuit, Effect::kQuit},
    Prompt{"CheckOSVer", "1", "", "COMMON_QUIT", "", Effect::kQuit, Effect::kQuit},
    Prompt{"ImportMdmPolicy", "3", "MDM_GETPOLICY_ERR", "COMMON_CONFIRM", "", Effect::kQuit, Effect::kQuit},
};

// "state" read as an integer (absent or not a number: 0), back to text.
std::string stateOf(const platform::Value& info) {
  // Normalising lets the table compare plain text: "02" becomes "2", and "8x" becomes "8" because
  // stol stops at the first non-digit. A missing state counts as "0", which does have a row for
  // "sim" and "break".
  const std::string& text = info["state"].asString();
  long value = 0;
  try {
    value = text.empty() ? 0 : std::stol(text);
  } catch (...) {
    value = 0;
  }
  return std::to_string(value);
}

// The id is used by kAckId alone; the quitting effects do not acknowledge the notice here.
void run(Effect effect, const std::optional<std::string>& msgId) {
  auto& manager = NoticeManager::sharedManager();
  switch (effect) {
    case Effect::kAckId:
      manager.setNextMsg(msgId);
      return;
    case Effect::kQuit:
      manager.quitToLogin();
      return;
    case Effect::kDeleteWifiThenQuit:
      MDM_DeleteWifiConfig();
      manager.quitToLogin();
      return;
    case Effect::kQuitThenDeleteWifi:
      manager.quitToLogin();
      MDM_DeleteWifiConfig();
      return;
  }
}

// The message arrives as finished text, whereas the button labels are keys translated here. The
// cancel button reports index 0 and the optional other button index 1.
void showPrompt(const std::string& message, std::string_view cancel, std::string_view other,
                BaseAlertView::IndexBlock pressed) {
  std::vector<std::string> others;
  if (!other.empty()) others.push_back(L(other));
  auto alert = BaseAlertView::initWithTitle(std::nullopt, message, L(cancel), others);
  alert->didWhenSelectButtonClicked(std::move(pressed));
  alert->show();
}

void prompt(const platform::Notification& notice) {
  const platform::Value& info = notice.userInfo;
  const std::string& code = info["msgCode"].asString();
  const std::string state = stateOf(info);
  for (const Prompt& p : kPrompts) {
    if (p.code != code || p.state != state) continue;
    // The version prompt puts the notice's content between two translated halves, so its sentence
    // can't come from a single key.
    const std::string message =
        p.code == "CheckOSVer"
            ? L("MDM_SYSTEM_VERSION_NOT_BELOW1") + info["content"].asString() + L("MDM_SYSTEM_VERSION_NOT_BELOW2")
            : L(p.message);
    // An id that is absent or not a string stays nullopt rather than turning into empty text, and
    // is handed to setNextMsg that way.
    std::optional<std::string> msgId;
    if (info["id"].type() == platform::Value::Type::kString) msgId = info["id"].asString();
    // Row and id are captured by value because the press comes after this function has returned.
    // The copied row stays valid since its views point at string literals.
    showPrompt(message, p.cancel, p.other, [p, msgId](long index) { run(index == 1 ? p.onOther : p.onCancel, msgId); });
    return;
  }
  ORV_NATIVE_LOG(4, "%s state %s: no prompt", code.c_str(), state.c_str());
}

}  // namespace

// Takes one of three paths: a simulator is acknowledged at once without an alert, an "offline"
// notice gets a single confirm button, and anything else offers quit or download.
void NoticeManager::InstallMdmConfigProcess(const platform::Notification& notice) {
  if (platform::Device::current().profile().model.find("Simulator") != std::string::npos) {
    setNextMsg("99");
    return;
  }
  if (notice.userInfo["type"].asString() == "offline") {
    shell::ports::appStore()->checkViolationInfoHitMsg();
    showPrompt(L("CONFIG_FILE_NOTEXIST"), "COMMON_CONFIRM", "", [](long) {
      auto& manager = NoticeManager::sharedManager();
      // Acknowledges before quitting, unlike the quit buttons of the table, which leave the notice
      // as it is.
      manager.setNextMsg("99");
      manager.quitToLogin();
    });
    return;
  }
  showPrompt(L("MDM_INSTALLCONFIGURATION"), "COMMON_QUIT", "COMMON_DOWNLOAD", [](long index) {
    // Every index but the download button's ends the process, not just the session.
    if (index != 1) {
      platform::exitProcess(0);
      return;
    }
    // Left outstanding while the profile installs; the return to the
    // foreground asks the engine to check again.
    pricacySetting::sharePricacySetting().setDowloadMdmState("1");
    auto& manager = NoticeManager::sharedManager();
    // The manager is the shared instance, so the reference held by the callback outlives this
    // block. The reply goes to mdm_getMdmConfig, which removes the observer again.
    shell::AdptBridge::calltag("mdm/mdm_getMdmConfig", {}, &manager,
                               [&manager](const platform::Notification& n) { manager.mdm_getMdmConfig(n); });
  });
}

void NoticeManager::mdm_getMdmConfig(const platform::Notification& reply) {
  // Whether the profile arrived is the engine's later check.
  platform::NotificationCenter::defaultCenter().removeObserver(this, reply.name);
}

void NoticeManager::gpscheckProcess(const platform::Notification& notice) {
  // Never acknowledged: the notice stays at the head of the queue.
  if (stateOf(notice.userInfo) != "1") {
    ORV_NATIVE_LOG(4, "gpscheck state %s: no prompt", notice.userInfo["state"].asString().c_str());
    return;
  }
  // The button roles are swapped here: index 0, the cancel slot, opens the settings, while the
  // visible Cancel is index 1 and does nothing further.
  showPrompt(L("MDM_GPS_HAS_OPEN"), "COMMON_SETTING", "COMMON_CANCEL", [](long index) {
    if (index != 0) return;
    // Before 8 the system's location page; from 8 on only the app's own
    // settings page can be opened.
    const double system = std::strtod(platform::Device::current().systemVersion().c_str(), nullptr);
    // The version is compared as a number, so "7.1.2" reads as 7.1 and takes the old page, while
    // "10.3" correctly ranks above 8, which a text comparison would get wrong.
    const std::string url =
        system < 8 ? "prefs:root=LOCATION_SERVICES" : platform::Application::openSettingsURLString();
    auto& opener = platform::UrlOpener::shared();
    if (opener.canOpenURL(url)) {
      opener.openURL(url);
    } else {
      ORV_NATIVE_LOG(4, "gpscheck: the system cannot open %s", url.c_str());
    }
  });
}

// These four share prompt(), which goes by the notice's own msgCode and not by the method called.
// A new state therefore needs only a table row, unless it calls for a new effect.
void NoticeManager::simProcess(const platform::Notification& n) { prompt(n); }
void NoticeManager::breakProcess(const platform::Notification& n) { prompt(n); }
void NoticeManager::checkOSVerProcess(const platform::Notification& n) { prompt(n); }
void NoticeManager::ImportMdmPolicyProcess(const platform::Notification& n) { prompt(n); }

}  // namespace orv::app
