// The automatic way's device binding check: the request, what its reply
// leaves in the manager, the second factor, and the state table's answer
// carried out with its dialogs. Every path that gives up or goes on calls
// the automatic login's completion once.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/kit/view_extensions.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

namespace orv::app {

using platform::Value;

namespace {

inline constexpr const char* kCheckBindStateKey = "OrvantaCheckBindWithState";

void PostBindStopAnimation() { platform::NotificationCenter::defaultCenter().post(kStopBeginAnimationNotification); }

// Tells an absent list, "(null)", from an empty one, which gives an empty text; "sms" and "mail"
// give "sms,mail".
std::string JoinForLog(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "(null)";
  std::string out;
  for (const auto& s : *list) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

// Starts the automatic way's binding check. The reply passes through onCheckBind first, which
// stores its fields in the manager and then calls the slot that leads to onCheckBindAuto.
void LoginManager::equipmentBind() {
  const Value info = Value::dict({{"language", L("COMMON_LANGUAGE")},
                                  {"deviceName", platform::Device::current().profile().name}});
  std::weak_ptr<LoginManager> weak = weak_from_this();
  checkBindWithInfo(info, [weak](std::int64_t code, const Value& data, bool) {
    if (auto self = weak.lock()) self->onCheckBindAuto(code, data);
  });
}

// Stores what the binding reply carries, then hands the reply to the waiting slot. The privacy
// notice and the binding state are written for every reply, failures included; the factor, phone,
// mail and group fields only for code 1 with a non-empty dictionary.
void LoginManager::onCheckBind(std::int64_t code, const Value& data) {
  const bool present = data.type() == Value::Type::kDict;
  const Value& copy = data;
  setPrivacyNoticeStr(LoginModel::agreementContent(copy));
  const std::int64_t state = LoginModel::bindState(copy);
  auto& defaults = platform::UserDefaults::standard();
  // The state is stored as decimal text, so state 3 is saved as "3"; readers of this key get a
  // string.
  defaults.setObject(kCheckBindStateKey, Value(std::to_string(state)));
  defaults.synchronize();
  if (code == 1 && present && copy.count() > 0) {
    const std::string factor = ValueText(copy["factorType"]);
    if (!factor.empty()) setFactorTypes(LoginModel::splitAtComma(factor));
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "onCheckBind factorType %s", factor.c_str());
    const std::string phone = ValueText(copy["phoneNumber"]);
    // A reply without numbers clears the list, so those of an earlier reply are not offered for
    // the second factor; the mail address below is handled the same way.
    setPhoneNumbers(phone.empty() ? std::nullopt
                                  : std::optional<std::vector<std::string>>(LoginModel::splitAtComma(phone)));
    const std::string mail = ValueText(copy["mailAddr"]);
    setMailAddr(mail.empty() ? std::nullopt : std::optional<std::string>(mail));
    const Value& list = copy["data"];
    const bool hasList = list.type() == Value::Type::kArray && list.count() > 0;
    // Without a usable list the default group takes its place, so a successful reply leaves at
    // least that one entry to choose from.
    setOrgGroup(hasList ? list : defaultOrgGroup_);
  }
  // Must stay last: onCheckBindAuto reads the factor types, phone numbers and mail address set
  // above.
  callFlag(blockBackWhenCheckBind_, "onCheckBind", code, copy);
}

// Decides whether a second factor stands before the binding state. A failed check ends in an alert
// that completes with 0; otherwise the factor types onCheckBind stored choose between an error,
// going straight on and the factor screen.
void LoginManager::onCheckBindAuto(std::int64_t code, const Value& data) {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "onCheckBindAuto factorTypes %s", JoinForLog(factorTypes()).c_str());
  if (code != 1) {
    showBindAlertWithTitle(L(LoginModel::checkBindDecision(code, data).alertKey), 0);
    return;
  }
  const std::int64_t n = LoginModel::factorCode(factorTypes());
  // -1 means the factor types cannot be used. This path returns to the login screen through
  // quitToLogin and does not call the automatic login's completion.
  if (n == -1) {
    PostBindStopAnimation();
    auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("get_factortype_error"), L("COMMON_CONFIRM"));
    alert->didWhenSelectButtonClicked([](long) { shell::ports::notices()->quitToLogin(); });
    alert->show();
    return;
  }
  // 0 means no second factor is needed, so the binding state is carried out at once.
  if (n == 0) {
    runBindState(code, data);
    return;
  }
  auto factor = MultipleFactorViewController::initWithNibName();
  factor->setFactorTypes(factorTypes().value_or(std::vector<std::string>{}));
  factor->setMailAddr(mailAddr());
  factor->setPhoneNumbers(phoneNumbers());
  std::weak_ptr<LoginManager> weak = weak_from_this();
  // Code and data are copied into the callback because the binding state is carried out only after
  // the factor is passed, long after this call has returned. A factor not passed goes back to the
  // login screen instead.
  factor->setDidAfterFactor([weak, code, data](MultipleFactorViewController&, bool passed) {
    auto self = weak.lock();
    if (!self) return;
    if (passed) {
      self->runBindState(code, data);
    } else {
      shell::ports::notices()->quitToLogin();
    }
  });
  auto top = topMostController();
  if (!top) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "onCheckBindAuto: no screen to present the factor on");
    return;
  }
  // The start animation is stopped only once the factor screen is up, so it keeps running until
  // the presentation has finished.
  top->presentViewController(std::make_shared<BaseNavigationController>(factor), true, [] { PostBindStopAnimation(); });
}

// Carries out the action that bindStateActionOf picks from the state, the "logout" field and the
// keychain certificate setting. The decision lies in that table, so a new state belongs there and
// only a new kind of action needs a case here.
void LoginManager::runBindState(std::int64_t code, const Value& data) {
  const std::string content = LoginModel::agreementContent(data);
  const std::string user = ValueText(data["bindeduser"]);
  const std::int64_t keychainCertAuth = shell::IOSSupport::config().keychainCertAuth();
  const login_rules::BindStateAction a =
      login_rules::bindStateActionOf(LoginModel::bindState(data), ValueText(data["logout"]), keychainCertAuth);
  using login_rules::BindStateAct;
  switch (a.act) {
    case BindStateAct::kBound:
      // Set before the completion runs, so whoever is called there already reads the device as
      // bound.
      setIsBind(true);
      completeAutoLogin(code, data);
      return;
    case BindStateAct::kAlert:
      // With a second key the bound user's name stands between two localised parts; without one
      // the first text is shown alone. The 0 is the code the completion gets once the alert is
      // confirmed.
      showBindAlertWithTitle(a.secondKey.empty() ? L(a.key) : L(a.key) + user + L(a.secondKey), 0);
      return;
    case BindStateAct::kOthersBind: othersBind(user); return;
    case BindStateAct::kUnbound:
      // The type is set before the dialog because a registration that follows it takes its type
      // from the manager.
      if (a.certRegisterType) setRegisterType(3);
      // For a rejected registration the reply's data is kept for the registration screens, and the
      // dialog shows the reject text from the reply instead of a fixed message.
      if (a.saveRejected) saveRegisterInfo(data);
      unbindedWithContent(content, a.registered, a.saveRejected ? LoginModel::rejectText(data) : L(a.key));
      return;
    case BindStateAct::kLongTimeNolog: longTimeNolog(); return;
    case BindStateAct::kRegisterNow: registerOnTheSpot(); return;
    // Shows no dialog and leaves the automatic login's completion uncalled.
    case BindStateAct::kNothing: return;
  }
}

// Shows a one-button alert and completes with `code` and null data when the button is pressed. An
// absent text shows nothing and does not complete, so a caller that counts on the completion has
// to pass a text.
void LoginManager::showBindAlertWithTitle(const std::optional<std::string>& text, std::int64_t code) {
  if (!text) return;
  PostBindStopAnimation();
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), *text, L("COMMON_CONFIRM"));
  std::weak_ptr<LoginManager> weak = weak_from_this();
  alert->didWhenSelectButtonClicked([weak, code](long) {
    if (auto self = weak.lock()) self->completeAutoLogin(code, Value());
  });
  alert->show();
}

// Asks whether to go on with a device that is not bound. Quitting completes with 0; going on
// completes with 2 and a dictionary holding the agreement content and isRegistered as "1" or "0",
// which lets the receiver continue with the binding.
void LoginManager::unbindedWithContent(const std::string& content, bool registered, const std::string& message) {
  PostBindStopAnimation();
  // The check compares localised texts, so the button reads "continue" only if the caller passed
  // exactly L("MDM_NOBING"); any other message gets "next".
  const bool noBinding = message == L("MDM_NOBING");
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), message, L("COMMON_QUIT"),
                                            {L(noBinding ? "COMMON_CONTINUE" : "COMMON_NEXT")});
  std::weak_ptr<LoginManager> weak = weak_from_this();
  alert->didWhenSelectButtonClicked([weak, content, registered](long index) {
    auto self = weak.lock();
    if (!self) return;
    if (index == 0) {
      self->completeAutoLogin(0, Value());
    } else if (index == 1) {
      self->completeAutoLogin(2, Value::dict({{"content", content}, {"isRegistered", registered ? "1" : "0"}}));
    }
  });
  alert->show();
}

// Offers to log out the other user the device is bound to. Both quitting and a successful logout
// complete with 0, so the automatic login does not resume by itself after the logout.
void LoginManager::othersBind(const std::optional<std::string>& user) {
  const std::string message = L("MDM_BIND_OTHERS_LOGOUT") + user.value_or("") + L("MDM_BIND_OTHERS_LOGOUT2");
  PostBindStopAnimation();
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), message, L("COMMON_QUIT"), {L("COMMON_LOGOUT")});
  std::weak_ptr<LoginManager> weak = weak_from_this();
  alert->didWhenSelectButtonClicked([weak](long index) {
    auto self = weak.lock();
    if (!self) return;
    if (index == 0) {
      self->completeAutoLogin(0, Value());
      return;
    }
    self->bindLogoutWithInfo(Value(), [weak](std::int64_t code, const Value&) {
      auto s = weak.lock();
      if (!s) return;
      if (code == 1) {
        s->completeAutoLogin(0, Value());
      } else {
        // Completion is left to this second alert's button, so a failed logout also ends in one
        // call with 0.
        s->showBindAlertWithTitle(L("MDM_LOGOUT_FAILED"), 0);
      }
    });
  });
  alert->show();
}

void LoginManager::longTimeNolog() {
  PostBindStopAnimation();
  // There is no cancel title, so confirm is the only button and the handler does not look at the
  // index.
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("ORVANTA_LOGIN_TIMEOUT"), std::nullopt,
                                            {L("COMMON_CONFIRM")});
  std::weak_ptr<LoginManager> weak = weak_from_this();
  alert->didWhenSelectButtonClicked([weak](long) {
    // The engine logs out; its reply is not awaited.
    shell::AdptBridge::calltag("mdm/mdm_logout", {{"type", "0"}}, nullptr, nullptr);
    if (auto self = weak.lock()) self->completeAutoLogin(0, Value());
  });
  alert->show();
}

// Works in one direction: true tells the engine to switch its automatic login off, false sends
// nothing and does not switch it on again.
void LoginManager::setManualLoginForFailedByCheckBindResult(bool on) {
  if (!on) return;
  shell::AdptBridge::calltag("mavlen/setAutoLogin", {{"autoLogin", "0"}}, [](const Value&) {});
}

// Every outcome but a registered device gives the automatic way up exactly
// once, so that start-up never stays without a screen.
void LoginManager::registerOnTheSpot() {
  auto wait = HintView::initLockViewWithTitle(L("MDM_ASSETS_IN_REGISTERED"), true);
  wait->show();
  Value info = getDefaultRegisterInfo();
  // Has to come before registerWithInfo, which adds the registration type to the dictionary it
  // sends.
  setRegisterType(2);
  std::weak_ptr<LoginManager> weak = weak_from_this();
  // Held weakly so that a late reply does not prolong the life of the waiting view.
  std::weak_ptr<HintView> weakWait = wait;
  registerWithInfo(info, [weak, weakWait](std::int64_t code, const Value& reply) {
    // Comes before the manager is checked, so the locking view is removed even if the manager no
    // longer exists.
    if (auto w = weakWait.lock()) w->dissmissLockView();
    auto self = weak.lock();
    if (!self) return;
    const bool present = reply.type() == Value::Type::kDict;
    // Code, presence of a dictionary and binding state are judged together, so a reply without a
    // dictionary still gets an outcome.
    const login_rules::SpotOutcome outcome =
        login_rules::spotOutcomeOf(code, present, LoginModel::bindState(reply));
    using login_rules::SpotAct;
    switch (outcome.act) {
      case SpotAct::kManualLogin:
        // The engine's automatic login is switched off before the completion hands control back
        // for a manual login.
        self->setManualLoginForFailedByCheckBindResult(true);
        self->completeAutoLogin(0, Value());
        return;
      case SpotAct::kBound:
        self->setIsBind(true);
        self->completeAutoLogin(code, reply);
        return;
      case SpotAct::kAlert:
        // The completion waits for the alert's button, so the user sees the reason before the
        // automatic way is given up.
        self->showAlertWithTitle(L(outcome.alertKey), [weak] {
          if (auto s = weak.lock()) s->completeAutoLogin(0, Value());
        });
        return;
      case SpotAct::kGiveUp: self->completeAutoLogin(0, Value()); return;
    }
  });
}

}  // namespace orv::app
