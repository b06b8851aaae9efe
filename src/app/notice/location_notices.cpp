// The reactions to the engine's location notices (the reporting consent
// and the geo-fencing results) and to its SSID check. The user's answer to
// the location question is kept in the user defaults and reported to the
// engine.
#include "app/kit/base_alert_view.h"
#include "app/login/login_model.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/notice/notice_rules.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "platform/bundle.h"
#include "platform/text.h"
#include "platform/user_defaults.h"

namespace orv::app {
namespace {

using notice_priv::IdOf;
using notice_priv::IntOf;
using notice_priv::L;
using platform::Value;
namespace rules = notice_rules;

// Written by the user's answer and by the reset notice, read when a consent notice arrives.
constexpr const char* kLocationConsentKey = "PostLocationEnWithUser";

// The engine gets the answer as text, "1" for agreed and "0" for refused.
Value report(bool agreed) { return Value::dict({{"locationstate", Value(agreed ? "1" : "0")}}); }

// The message's one "%@" replaced by `argument` (kept as it is without).
std::string withArgument(std::string format, const std::string& argument) {
  // Only the first "%@" is replaced, and the inserted text is not searched again, so an app name
  // that holds "%@" does no harm.
  const auto at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, argument);
  return format;
}

}  // namespace

// The state and the mode pick a rule, and the rule picks the reaction. The consent branch reaches
// setNextMsg through setUlLocationStateWithDic, at once for a stored answer or after the user's
// tap; the reset branch calls it directly; kNothing leaves without it.
void NoticeManager::locationProcess(const platform::Notification& notice) {
  const Value& info = notice.userInfo;
  const std::int64_t state = IntOf(info["state"]);
  // Only the text "1" counts as the mode being on, both for the rule and for the consent decision.
  const std::string mode = ValueText(info["mode"]);
  ORV_NATIVE_LOG(3, "FencingLog locationProcess state : %lld, mode : %s", static_cast<long long>(state),
                 info["mode"].isNull() ? "(null)" : mode.c_str());
  const rules::LocationRule rule = rules::locationRuleOf(state, mode == "1");
  switch (rule.act) {
    case rules::LocationAct::kNothing:
      return;
    case rules::LocationAct::kConsent: {
      const std::int64_t stored = platform::UserDefaults::standard().integerForKey(kLocationConsentKey);
      ORV_NATIVE_LOG(1, "FencingLog PostLocationEnWithUser : %lld", static_cast<long long>(stored));
      switch (rules::consentOf(stored, mode == "1")) {
        case rules::ConsentAct::kReportAgreed:
          setUlLocationStateWithDic(report(true), notice);
          return;
        case rules::ConsentAct::kReportRefused:
          setUlLocationStateWithDic(report(false), notice);
          return;
        case rules::ConsentAct::kAsk:
          postLocationAccessAlert(notice);
          return;
      }
      return;
    }
    case rules::LocationAct::kErrorAlert:
      // This alert is given no message id; the next case differs only in passing the one from the
      // notice.
      showErrAndQuit(L(rule.key), std::nullopt);
      return;
    case rules::LocationAct::kErrorAlertWithId:
      showErrAndQuit(L(rule.key), IdOf(info));
      return;
    case rules::LocationAct::kResetConsent:
      // The engine is not told of the reset: only the stored answer changes before the next
      // message is asked for.
      platform::UserDefaults::standard().setInteger(kLocationConsentKey, rules::kConsentUnasked);
      setNextMsg(IdOf(info));
      return;
  }
}

void NoticeManager::postLocationAccessAlert(const platform::Notification& notice) {
  const std::string name = ValueText(platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName"));
  auto alert =
      BaseAlertView::initWithTitle(std::nullopt, withArgument(L("PRIVACY_MESSAGE_ALLOW_REPORTING_LOCATION"), name),
                                   L("COMMON_YAS"), {L("COMMON_NO")});
  // The notice is captured by value because the alert is answered after this method has returned,
  // and its id is still needed then. Index 0, the cancel position, holds the yes button here, the
  // reverse of the crash log question.
  alert->didWhenSelectButtonClicked([notice](long index) {
    const bool agreed = index == 0;
    ORV_NATIVE_LOG(3, "%s", agreed ? "FencingLog User click agree" : "FencingLog User click disagree");
    // Stored before the report goes out, so the answer stays known even when the engine fails to
    // save it.
    platform::UserDefaults::standard().setInteger(kLocationConsentKey,
                                                  agreed ? rules::kConsentAgreed : rules::kConsentRefused);
    NoticeManager::sharedManager().setUlLocationStateWithDic(report(agreed), notice);
  });
  alert->show();
}

// `dic` needs a "locationstate" entry, as report() builds it; `notice` supplies only the message
// id.
void NoticeManager::setUlLocationStateWithDic(const platform::Value& dic, const platform::Notification& notice) {
  ORV_NATIVE_LOG(3, "FencingLog setLocationState : %s", dic.description().c_str());
  shell::AdptBridge::calltag("mdm/mdm_setUserPrivacyInfo", {{"locationstate", ValueText(dic["locationstate"])}},
                             [](const Value& reply) {
                               // A failed save is logged and nothing more: the stored answer stays
                               // and the report is not sent again.
                               if (!platform::boolValue(ValueText(reply["ret"]))) {
                                 ORV_NATIVE_LOG(1, "SETITNG_SETTING_SAVE_FAILURE");
                               }
                             });
  // The engine goes on without waiting for the stored answer.
  setNextMsg(IdOf(notice.userInfo));
}

void NoticeManager::ssidProcess(const platform::Notification& notice) {
  // Other states are ignored. The alert's action is empty, so closing it triggers nothing, and
  // setNextMsg is not called on this path.
  if (IntOf(notice.userInfo["state"]) != 2) return;
  showAlertWithTitle(L("ORVANTA_SSID_NOT_MEET_REQUIREMENTS"), std::nullopt, [] {});
}

}  // namespace orv::app
