// The login screen's device binding after the check-bind reply: the second
// factor it may ask for, the bind-state steps (the model's BindStep), the
// registration prompt, another user's binding, the account too long
// without a login, the agreement and the registration with its reply.
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/login/login_priv.h"
#include "app/login/login_view_controller.h"
#include "app/login/ports.h"
#include "app/shell/bridge.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app {

using platform::Value;
namespace ports = shell::ports;

namespace {

// Takes the holder by reference so the member is emptied too: a second call, or one before a wait
// was shown, does nothing.
void dismiss(std::shared_ptr<HintView>& view) {
  if (!view) return;
  view->dissmissLockView();
  view.reset();
}

}  // namespace

// Stands in front of the binding: the code for the factor types leads to an error alert that ends
// the flow, straight on to afterFactor (0), or to the factor screen, whose result comes back
// through didAfterFactor.
void LoginViewController::doMultiFactor(std::int64_t ret, const Value& data) {
  auto flow = ports::loginFlow();
  std::vector<std::string> types = flow->factorTypes();
  // The service reports no factor data as an empty list.
  const std::int64_t code =
      LoginModel::factorCode(types.empty() ? std::nullopt : std::optional<std::vector<std::string>>(types));
  if (code == -1) {
    auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("get_factortype_error"), L("COMMON_CONFIRM"));
    alert->show();
    return;
  }
  if (code == 0) {
    afterFactor(ret, data);
    return;
  }
  FactorHandOver handOver;
  handOver.factorTypes = std::move(types);
  handOver.mailAddr = flow->mailAddr();
  handOver.phoneNumbers = flow->phoneNumbers();
  handOver.byLoginScreen = true;
  auto self = weakSelf();
  handOver.didAfterFactor = [self, data](bool passed) {
    auto s = self.lock();
    if (!s) return;
    // A passed factor goes on with 1 in place of the ret this method was given; only data is
    // carried over. Otherwise the password is cleared and the binding goes no further.
    if (passed) {
      s->afterFactor(1, data);
    } else {
      s->clearLoginPwd();
    }
  };
  presentMultipleFactor(std::move(handOver));
}

// Both ways through the factor check meet here. State 13 skips checkBindSuccess, so nothing of
// bindStep is applied to it on this path.
void LoginViewController::afterFactor(std::int64_t ret, const Value& data) {
  // A rejected device is registered again, from the agreement on.
  if (LoginModel::bindState(data) == 13) {
    gotoTreatyWithContent(LoginModel::agreementContent(data), false);
    return;
  }
  checkBindSuccess(ret, data);
}

void LoginViewController::checkBindSuccess(std::int64_t ret, const Value& data) {
  auto flow = ports::loginFlow();
  const BindStep step = LoginModel::bindStep(data, {config().keychainCertAuth()});
  // Comes before the switch because actions below read registration info from the flow within the
  // same call, as kAutoRegister does with getDefaultRegisterInfo.
  if (step.saveRegisterInfo) flow->saveRegisterInfo(data);
  switch (step.action) {
    case BindAction::kNothing:
      break;
    case BindAction::kAlert:
      showAlertWithTitle(step.alertText);
      break;
    case BindAction::kPolicy:
      if (step.setIsBind) flow->setIsBind(true);
      loginGenPolicy();
      break;
    case BindAction::kOthersBind:
      othersBind(step.user);
      break;
    case BindAction::kRegistrationPrompt:
      if (step.keychainRegisterType) flow->setRegisterType(3);
      unbindedWithContent(step.content, step.flag, step.message, ret, data);
      // Does not depend on the prompt's button, so it stays set after a quit; on acceptance
      // gotoRegister finds 1 and takes the branch without the input screen.
      if (step.turnOnAutoRegister) config().setDefaultAutoRegister(1);
      break;
    case BindAction::kTreaty:
      gotoTreatyWithContent(step.content, step.flag);
      break;
    case BindAction::kLongTimeNoLog:
      longTimeNolog();
      break;
    case BindAction::kAutoRegister: {
      dismiss(registerLockView_);
      // No time-out: the wait lasts until the registration answers.
      registerLockView_ = HintView::initLockViewWithTitle(L("MDM_ASSETS_IN_REGISTERED"), true);
      registerLockView_->show();
      const Value info = flow->getDefaultRegisterInfo();
      flow->setRegisterType(2);
      auto self = weakSelf();
      flow->registerWithInfo(info, [self](std::int64_t r, const Value& d) {
        // If the screen is gone when the reply comes, the reply is dropped. True reaches
        // registrationStep as setsIsBind, where gotoRegister passes false.
        if (auto s = self.lock()) s->onRegistered(r, d, true);
      });
      break;
    }
  }
}

void LoginViewController::unbindedWithContent(const std::optional<std::string>& content, bool flag,
                                              const std::string& message, std::int64_t ret, const Value& data) {
  const RegistrationPrompt prompt = LoginModel::registrationPrompt(message);
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), message, L("COMMON_QUIT"), {L(prompt.buttonKey)});
  auto self = weakSelf();
  // The block owns copies of content and data, since it may run after this method has returned and
  // its reference parameters are no longer valid.
  alert->didWhenSelectButtonClicked([self, content, flag, ret, data, showGroup = prompt.showGroup](long index) {
    if (index != 1) return;
    auto s = self.lock();
    if (!s) return;
    if (showGroup) pricacySetting::sharePricacySetting().setShowGroup(true);
    // State 13 takes the second factor first; afterFactor then sees 13 again and opens the
    // agreement, so the flow does not come back to this prompt.
    if (LoginModel::bindState(data) == 13) {
      s->doMultiFactor(ret, data);
    } else {
      s->gotoTreatyWithContent(content, flag);
    }
  });
  alert->show();
}

void LoginViewController::othersBind(const std::string& user) {
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), LoginModel::othersBindMessage(user), L("COMMON_QUIT"),
                                            {L("COMMON_LOGOUT")});
  auto self = weakSelf();
  alert->didWhenSelectButtonClicked([self](long index) {
    if (index != 1) return;
    // The request itself does not need the screen and goes out even if the screen is gone; only
    // the failure alert does, hence the lock inside the reply.
    ports::loginFlow()->bindLogoutWithInfo(Value(), [self](std::int64_t ret, const Value&) {
      // After a successful logout the user signs in again.
      if (ret == 1) return;
      if (auto s = self.lock()) s->showAlertWithTitle(L("MDM_LOGOUT_FAILED"));
    });
  });
  alert->show();
}

void LoginViewController::longTimeNolog() {
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("ORVANTA_LOGIN_TIMEOUT"), std::nullopt,
                                            {L("COMMON_CONFIRM")});
  // There is a single button, so the index is ignored. The block captures nothing, and the logout
  // is sent even when the login screen no longer exists.
  alert->didWhenSelectButtonClicked([](long) {
    // Nobody waits for the engine's answer.
    shell::AdptBridge::calltag("mdm/mdm_logout", {{"type", "0"}}, nullptr, nullptr);
  });
  alert->show();
}

void LoginViewController::gotoTreatyWithContent(const std::optional<std::string>& content, bool flag) {
  auto flow = ports::loginFlow();
  const AgreementStep step =
      LoginModel::agreementStep(config().hideRegisterProtocol(), flag, flow->registerInfoFromBind()["orgGroup"]);
  switch (step.next) {
    case AgreementNext::kAcceptAndPolicy:
      flow->setIsBind(true);
      // This takes no callback, so the policy step starts without waiting for an answer; the bound
      // flag is already set by then.
      flow->checkbindaccede();
      loginGenPolicy();
      return;
    case AgreementNext::kLoadGroupsThenRegister: {
      auto self = weakSelf();
      // The registration goes on whether the groups came or not.
      flow->getAssetGroupsWithInfo(Value::dict({{"organizationId", step.organizationId}}), [self] {
        if (auto s = self.lock()) s->gotoRegister();
      });
      return;
    }
    case AgreementNext::kRegister:
      gotoRegister();
      return;
    case AgreementNext::kScreen:
      break;
  }
  auto screen = loginTimeScreens()->makeDeviceRegisterViewController(content, flag);
  // Entered from the shell's agreement path: the login screen was never
  // meant to be seen, so the agreement appears at once.
  const bool animated = !model_.shouldHideLogin;
  model_.shouldHideLogin = false;
  if (auto nav = navigationController()) nav->pushViewController(screen, animated);
  model_.isShow = false;
}

void LoginViewController::gotoRegister() {
  // A setting of 1 registers with the fixed values below; any other leaves the details to the
  // input screen.
  if (config().defaultAutoRegister() != 1) {
    if (auto nav = navigationController()) {
      nav->pushViewController(loginTimeScreens()->makeDeviceInputViewController(), true);
    }
    return;
  }
  auto flow = ports::loginFlow();
  // An asset code only the form can supply.
  if (flow->assetcodeEn() != "0") return;
  // These four are applied before getDefaultRegisterInfo is asked for the request's info.
  flow->applyRegisterInfoFromBind(Value("1"), "assetType");
  flow->applyRegisterInfoFromBind(Value("BYOD"), "assetNumber");
  flow->applyRegisterInfoFromBind(Value("0"), "organizationId");
  flow->applyRegisterInfoFromBind(Value("0"), "assetGroupId");
  dismiss(registerLockView_);
  registerLockView_ = HintView::initLockViewWithTitle(L("MDM_ASSETS_IN_REGISTERED"), true);
  registerLockView_->show();
  auto self = weakSelf();
  flow->registerWithInfo(flow->getDefaultRegisterInfo(), [self](std::int64_t r, const Value& d) {
    if (auto s = self.lock()) s->onRegistered(r, d, false);
  });
}

// Both registrations end here. The wait comes down first, so no alert appears while it is still
// up. The steps are independent: one reply may set the bound flag, start the policy and raise an
// alert, with the flag set before the policy starts.
void LoginViewController::onRegistered(std::int64_t ret, const Value& data, bool setsIsBind) {
  dismiss(registerLockView_);
  const RegistrationStep step = LoginModel::registrationStep(ret != 0, data, setsIsBind);
  auto flow = ports::loginFlow();
  if (step.manualLoginOff) flow->setManualLoginForFailedByCheckBindResult(true);
  if (step.setIsBind) flow->setIsBind(true);
  if (step.policy) loginGenPolicy();
  if (!step.alertKey.empty()) showAlertWithTitle(L(step.alertKey));
}

}  // namespace orv::app
