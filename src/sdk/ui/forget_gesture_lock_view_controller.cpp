/*
 * Shows a dialogue in which the user, having forgotten the gesture, proves the login password
 * instead. The typed text goes to a gateway login on a background queue, and its code comes back
 * on the main queue to one result handler. That handler removes the gesture lock on success, and
 * otherwise returns to the input or, at five wrong passwords, runs the limit handling. The count
 * of wrong passwords lives in the configuration agent, not in the screen, so it is read anew at
 * each step.
 */
#include "sdk/ui/forget_gesture_lock_view_controller.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/diagnose/log.h"
#include "platform/main_queue.h"
#include "platform/process_hooks.h"
#include "platform/threads.h"
#include "platform/ui/layer.h"
#include "platform/ui/window.h"
#include "sdk/context/ctx_records.h"
#include "sdk/facade/login_agent.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk/ui/sdk_ui_log.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk {

namespace {

// Wrong passwords allowed; the remaining attempts shown are this number minus the agent's count.
constexpr int kLoginCodeLimit = 5;

struct ForgetLoginParamFree {
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const {
    // The typed password is wiped before the record goes.
    if (p->pstUserInfo != nullptr && p->pstUserInfo->pcPassword != nullptr) {
      std::memset(p->pstUserInfo->pcPassword, 0, std::strlen(p->pstUserInfo->pcPassword));
    }
    Orvanta_API_FreeLoginParam(p);
  }
};

ui::Color forgetBlue() { return ui::Color::rgba(29.0 / 255, 102.0 / 255, 199.0 / 255); }

}  // namespace

std::shared_ptr<OrvantaForgetGestureLockViewController> OrvantaForgetGestureLockViewController::init() {
  return std::make_shared<OrvantaForgetGestureLockViewController>();
}

OrvantaForgetGestureLockViewController::OrvantaForgetGestureLockViewController()
    : agent_(OrvantaGestureLockConfigurationAgent::getInstance()) {}

OrvantaForgetGestureLockViewController::~OrvantaForgetGestureLockViewController() {
  // Drops main-queue work posted with this screen as its owner, such as the notice to the delegate
  // at the limit.
  platform::MainQueue::shared().cancelAll(this);
}

// Works only while a shared pointer owns the screen, so it can't be used in the constructor;
// init() creates the object that way.
std::shared_ptr<OrvantaForgetGestureLockViewController> OrvantaForgetGestureLockViewController::selfScreen() {
  return std::static_pointer_cast<OrvantaForgetGestureLockViewController>(shared_from_this());
}

void OrvantaForgetGestureLockViewController::loadView() {
  auto view = ui::make<ui::View>(ui::Screen::main().bounds());
  view->setAutoresizingMask(ui::kFlexibleSize);
  view->setBackgroundColor(ui::Color::clear());
  setView(view);
}

void OrvantaForgetGestureLockViewController::viewDidLoad() {
  const ui::Rect screen = ui::Screen::main().bounds();
  veil_ = ui::make<ui::View>(view()->bounds());
  veil_->setAutoresizingMask(ui::kFlexibleSize);
  veil_->setBackgroundColor(ui::Color::rgba(0.5, 0.5, 0.5, 0.5));
  view()->addSubview(veil_);

  dialogueView_ = ui::make<ui::View>(ui::Rect{0, 0, 280, 180});
  dialogueView_->setBackgroundColor(ui::Color::white());
  dialogueView_->layer().cornerRadius = 12;
  dialogueView_->layer().shadowColor = ui::Color::lightGray();
  dialogueView_->layer().shadowRadius = 6;
  dialogueView_->layer().shadowOpacity = 0.6;
  dialogueView_->setCenter({screen.size.width / 2, screen.size.height / 3 + 30});
  // Stays hidden until viewDidAppear slides it in.
  dialogueView_->setHidden(true);
  dialogueView_->setIdentifier("OrvantaForgetGestureLockViewController.dialogueView");
  view()->addSubview(dialogueView_);

  infoLabel_ = ui::make<ui::Label>(ui::Rect{0, 15, 280, 30});
  infoLabel_->setText(valueForKey("Gesture_Lock_Login_Password_Required"));
  infoLabel_->setFont(ui::Font::systemFont(18));
  infoLabel_->setTextAlignment(ui::TextAlignment::kCenter);
  dialogueView_->addSubview(infoLabel_);
  resultLabel_ = ui::make<OrvantaPCLockLabel>();
  resultLabel_->setFrame({0, 50, 280, 20});
  resultLabel_->setFont(ui::Font::systemFont(13));
  resultLabel_->setIdentifier("OrvantaForgetGestureLockViewController.resultLabel");
  dialogueView_->addSubview(resultLabel_);
  indicator_ = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::kGray);
  indicator_->setFrame({20, 50, 20, 20});
  dialogueView_->addSubview(indicator_);

  // The buttons belong to the screen's own view tree, so a strong pointer in their handlers would
  // form a cycle and keep the screen alive.
  std::weak_ptr<OrvantaForgetGestureLockViewController> weak = selfScreen();
  userPwdField_ = SecTextField::initWithFrame({15, 77.5, 250, 35}, true,
                                              std::weak_ptr<SecTextFieldDelegate>(selfScreen()));
  userPwdField_->setBorderWidth(1, ui::Color::lightGray(), 8);
  userPwdField_->setIdentifier("OrvantaForgetGestureLockViewController.userPwdField");
  dialogueView_->addSubview(userPwdField_);

  // Both buttons share their look and height; the member function passed in runs only if the
  // screen still exists at the tap.
  auto makeButton = [&](const char* key, double x, const char* id, void (OrvantaForgetGestureLockViewController::*fn)()) {
    auto b = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{x, 131, 140, 50});
    b->setTitle(valueForKey(key), ui::kStateNormal);
    b->setTitleColor(forgetBlue(), ui::kStateNormal);
    b->titleLabel()->setFont(ui::Font::systemFont(15));
    b->setIdentifier(id);
    b->addTarget(
        weak,
        [weak, fn](ui::Control&, const ui::Event*) {
          if (auto self = weak.lock()) ((*self).*fn)();
        },
        ui::kTouchUpInside);
    dialogueView_->addSubview(b);
    return b;
  };
  cancelButton_ = makeButton("AlertButton Cancel", 0, "OrvantaForgetGestureLockViewController.canceButtonOnDialogueView",
                             &OrvantaForgetGestureLockViewController::cancelButtonClick);
  okButton_ = makeButton("AlertButton OK", 140, "OrvantaForgetGestureLockViewController.okButtonOnDialogueView",
                         &OrvantaForgetGestureLockViewController::SecTextFieldDoneButtonClick);
  line_ = ui::make<ui::View>(ui::Rect{0, 130.5, 280, 0.5});
  lineVertical_ = ui::make<ui::View>(ui::Rect{139.75, 131, 0.5, 49});
  for (const auto& l : {line_, lineVertical_}) {
    l->setBackgroundColor(ui::Color::rgba(0.5, 0.5, 0.5, 0.5));
    dialogueView_->addSubview(l);
  }
  // Called last because it moves the dialogue, which must exist by then.
  adjustView(ui::StatusBar::orientation());
}

void OrvantaForgetGestureLockViewController::adjustView(ui::InterfaceOrientation orientation) {
  if (!dialogueView_) return;
  const ui::Rect screen = ui::Screen::main().bounds();
  // Taking the shorter and longer side makes the result independent of whether the bounds turn
  // with the device. On a 768 by 1024 pad the centre is (512, 256) in landscape and (384, 341.3)
  // in portrait.
  const double s = std::min(screen.size.width, screen.size.height);
  const double l = std::max(screen.size.width, screen.size.height);
  if (sdkOnPad()) {
    dialogueView_->setCenter(ui::isLandscape(orientation) ? ui::Point{l / 2, s / 3} : ui::Point{s / 2, l / 3});
  } else if (screen.size.height <= 568) {
    // Sits 50 higher than viewDidLoad placed it: at a height of 568 the centre is at 169.3 instead
    // of 219.3. Taller phone screens keep the first position.
    dialogueView_->setCenter({screen.size.width / 2, screen.size.height / 3 + 30 - 50});
  }
}

void OrvantaForgetGestureLockViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double) {
  if (sdkOnPad()) adjustView(to);
}

void OrvantaForgetGestureLockViewController::viewWillAppear(bool) {
  // The count may already be at the limit when the screen opens, in which case this goes straight
  // to the limit handling.
  refreshInfoLabel();
  if (userPwdField_) userPwdField_->hiddenSecKeyBoard();
}

void OrvantaForgetGestureLockViewController::viewDidAppear(bool) {
  dialogueView_->setHidden(false);
  dialogueView_->layer().addAnimation(ui::AnimationRecord::transition("push", "fromTop", 0.3), "push");
  userPwdField_->showSecKeyBoard();
}

void OrvantaForgetGestureLockViewController::refreshInfoLabel() {
  if (!resultLabel_) return;
  const int n = agent_->getLoginCodeErrorTimes();
  // More than 4 is the same bound as kLoginCodeLimit. Below it, a count of 3 shows 2 attempts
  // left, and zero or less clears the line.
  if (n > 4) return handleEventWhenLoginErrorCodeTimesReachLimit();
  if (n <= 0) return resultLabel_->showNormalMsg("");
  resultLabel_->showWarnMsg(
      fillObjectPlaceholder(valueForKey("Gesture_Lock_Login_Attempts_Remaining"), std::to_string(kLoginCodeLimit - n)));
}

void OrvantaForgetGestureLockViewController::setButtonsEnabled(bool on) {
  cancelButton_->setEnabled(on);
  okButton_->setEnabled(on);
}

void OrvantaForgetGestureLockViewController::SecTextFieldDoneButtonClick(SecTextField&) { SecTextFieldDoneButtonClick(); }

void OrvantaForgetGestureLockViewController::SecTextFieldDoneButtonClick() {
  userPwdField_->hiddenSecKeyBoard();
  resultLabel_->showNormalMsg(valueForKey("Gesture_Lock_Verifying"));
  // Blocks a second tap while a check is running; backToInput enables the buttons again, and the
  // limit path leaves them disabled.
  setButtonsEnabled(false);
  if (agent_->getLoginCodeErrorTimes() < kLoginCodeLimit) {
    onlineCompareLoginCodeWithUserInputCode(userPwdField_->getSafeCode());
  } else {
    handleEventWhenLoginErrorCodeTimesReachLimit();
  }
}

// The way back to typing after a failed check: it undoes the disabling of the keyboard and buttons
// and empties the field, so the password must be typed again.
void OrvantaForgetGestureLockViewController::backToInput(const std::string& warning) {
  resultLabel_->showWarnMsgAndShake(warning);
  userPwdField_->enableSecKeyBoard();
  userPwdField_->showSecKeyBoard();
  userPwdField_->setSafeCode("");
  setButtonsEnabled(true);
}

void OrvantaForgetGestureLockViewController::onlineCompareLoginCodeWithUserInputCode(const std::string& text) {
  if (text.empty()) {
    indicator_->stopAnimating();
    // An empty entry is turned back without contacting the gateway and without counting as a wrong
    // password.
    return backToInput(valueForKey("Gesture_Lock_Login_Password_Required"));
  }
  indicator_->startAnimating();
  userPwdField_->disableSecKeyBoard();
  const std::optional<std::string> user = agent_->readUserName();
  if (!user) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "GestureLock: base config is null.");
    // -1 falls under the other problems in the result handler: a message is shown, but the error
    // count doesn't rise.
    return receiveGatewayAuthenticationResult(-1);
  }
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  const int rc = KeySpace_API_GetLoginParam(user->c_str(), &raw);
  // Shared because the background block must keep the record alive after this function returns.
  // When the last holder lets go, the deleter wipes the typed password and frees the record.
  std::shared_ptr<ORVANTA_LOGIN_PARAM_S> param(raw, ForgetLoginParamFree{});
  // Without a saved login record the check cannot go on.
  if (rc != 0 || !param || param->pstUserInfo == nullptr) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "GestureLock: no saved login of the user, ret=%d.", rc);
    return receiveGatewayAuthenticationResult(-1);
  }
  param->ulAutoLogin = 1;
  ORVANTA_USER_INFO_S* info = param->pstUserInfo;
  // The saved password is overwritten before its memory is freed; the typed one then takes its
  // place in the record.
  if (info->pcPassword != nullptr) {
    std::memset(info->pcPassword, 0, std::strlen(info->pcPassword));
    std::free(info->pcPassword);
  }
  info->pcPassword = strndup(text.c_str(), text.size());
  // The stored single sign-on data and the runtime token are dropped and the token flag is
  // cleared, so the login rests on the typed password and not on an earlier session.
  KeySpace_API_DeleteSSOInfo(info->pcUserName != nullptr ? info->pcUserName : user->c_str());
  if (auto runtime = Orvanta_SDK_Config_GetRuntimeConfig()) runtime->ssoToken.Set(std::nullopt);
  param->ulUseSecureTransfer = 1;
  param->ulTokenEnable = 0;
  std::weak_ptr<OrvantaForgetGestureLockViewController> weak = selfScreen();
  // The synchronous login would block the main thread, so it runs in the background, and the
  // result is posted back because the handler touches views. If the screen is gone by then, the
  // result is dropped.
  platform::BackgroundQueue::global().dispatch([weak, param] {
    const int code = Orvanta_API_DoGatewayAuthentication_Sync(0, param.get());
    platform::MainQueue::shared().post([weak, code] {
      if (auto self = weak.lock()) self->receiveGatewayAuthenticationResult(code);
    });
  });
}

void OrvantaForgetGestureLockViewController::offlineCompareLoginCodeWithUserInputCode(const std::string& text) {
  // Uses the same codes as the gateway, 0 for a match and -5 for a wrong password, so both checks
  // share one handler.
  receiveGatewayAuthenticationResult(agent_->compareLoginCodeWithUserInputCode(text) ? 0 : -5);
}

void OrvantaForgetGestureLockViewController::receiveGatewayAuthenticationResult(int32_t code) {
  if (indicator_) indicator_->stopAnimating();
  if (code == 0) {
    // The policy fetch is synchronous too and holds nothing of this screen, so it can go on after
    // the screen closes.
    platform::BackgroundQueue::global().dispatch([] { LoginAgent::getInstance()->getAppPolicySync(); });
    WriteLog(kSdkUiLogModule, kSdkUiLogNotice, __func__, __LINE__, "GestureLock: login code is right.");
    OrvantaGestureLockAgent::resetGestureLockConfiguration();
    // The screen is either a view laid over the lock screen or a presented controller, and each
    // needs its own way of closing.
    if (showFromLockView_) {
      view()->removeFromSuperview();
    } else {
      dismissViewControllerAnimated(false);
    }
    if (auto guard = OrvantaGestureLockAgent::existingInstance()) {
      guard->dismissGestureLockVC();
      guard->setGestureLockWithCancelButton(true);
    }
    return;
  }
  std::string message;
  if (code == -5) {
    WriteLog(kSdkUiLogModule, kSdkUiLogNotice, __func__, __LINE__, "GestureLock: login code is wrong.");
    // Raised before the message is built, so the number includes this attempt: a count of 1
    // becomes 2 and the text says 3 left. Only -5 counts; a missing network or another problem
    // costs no attempt.
    agent_->increaseLoginCodeErrorTimes();
    message = fillObjectPlaceholder(valueForKey("Gesture_Lock_Login_Attempts_Remaining"),
                                    std::to_string(kLoginCodeLimit - agent_->getLoginCodeErrorTimes()));
  } else if (code == -4) {
    message = valueForKey("Gesture_Lock_Can_Not_Auth_No_NetWork");
  } else {
    message = valueForKey("Gesture_Lock_Can_Not_Auth_Other_Problem");
  }
  // At the fifth wrong password the message just built is not shown; the limit handler puts up its
  // own.
  if (agent_->getLoginCodeErrorTimes() < kLoginCodeLimit) return backToInput(message);
  handleEventWhenLoginErrorCodeTimesReachLimit();
}

void OrvantaForgetGestureLockViewController::handleEventWhenLoginErrorCodeTimesReachLimit() {
  if (userPwdField_) userPwdField_->disableSecKeyBoard();
  // Automatic login is switched off and the saved code deleted at once, before the delegate is
  // told, so they don't depend on the posted block running.
  agent_->disableAutoLogin();
  OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(false);
  agent_->deleteSavedLoginCode();
  if (resultLabel_) resultLabel_->showWarnMsgAndShake(valueForKey("Gesture_Lock_Login_Code_Error_Time_Exceed_Limit"));
  // Copied out so that the block needs no access to the screen.
  std::weak_ptr<SDKObject> delegate = delegate_;
  platform::MainQueue::shared().post(
      [delegate] {
        if (auto d = std::dynamic_pointer_cast<ForgetGestureLockDelegate>(delegate.lock())) {
          d->LoginCodeErrorTimesReachLimit();
        }
        auto guard = OrvantaGestureLockAgent::existingInstance();
        // If the lock agent has a delegate, what follows is left to it and the process isn't ended
        // here.
        if (guard && guard->delegate()) return;
        // Nothing of the screen is held: the process ends whatever shows.
        platform::MainQueue::shared().postAfter(std::chrono::milliseconds(1500), [] { platform::exitProcess(0); },
                                                nullptr, "gesture lock: exit at the password limit");
      },
      this);
}

void OrvantaForgetGestureLockViewController::cancelButtonClick() {
  // Cancelling clears the agent's status for this screen and leaves the error count alone, so
  // reopening the screen gives no new attempts.
  agent_->setForgotGestureLockViewControllerStatus(false);
  dialogueView_->layer().addAnimation(ui::AnimationRecord::transition("push", "fromBottom", 0.3), "push");
  dialogueView_->setHidden(true);
  userPwdField_->hiddenSecKeyBoard();
  if (showFromLockView_) {
    view()->removeFromSuperview();
  } else {
    dismissViewControllerAnimated(false);
  }
}

}  // namespace orv::sdk
