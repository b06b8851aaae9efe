/*
 * Shows the registration agreement over a Disagree / Agree bar and carries out what follows from
 * each answer. Agreeing runs through the model's step: accept the binding and fetch the policy, or
 * register, sometimes loading the asset groups first. Registration either pushes the form or is
 * sent from here, and its result leads to the policy fetch, an alert, the login page or nowhere.
 * The paths share LoginManager's registration info, which gotoLogin() empties, and one wait view,
 * lockView_. Answers that arrive later hold the screen weakly and do nothing to it once it is
 * gone.
 */
#include "app/logintime/device_register_view_controller.h"

#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/idiom.h"
#include "app/login/login_manager.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/login/login_setting.h"
#include "app/login/ports.h"
#include "app/logintime/way_on.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/notification_center.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app {

namespace {

constexpr const char* kAgreementId = "DeviceRegisterViewController.";

// Puts the screen's prefix before a field name, so "textView" becomes
// "DeviceRegisterViewController.textView".
std::string AgreementId(const char* field) { return std::string(kAgreementId) + field; }

}  // namespace

std::shared_ptr<DeviceRegisterViewController> DeviceRegisterViewController::selfScreen() {
  return std::static_pointer_cast<DeviceRegisterViewController>(selfVc());
}

void DeviceRegisterViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  setTitle(L("MDM_ASSETSREGISTERED"));
  // An image and no action: no way back but the bar's buttons.
  auto left = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 24, 24});
  left->setIdentifier(AgreementId("leftItem"));
  left->setImage(ui::Image::named("clear"), ui::kStateNormal);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(left));
  auto root = view();
  if (auto c = shell::IOSSupport::config().colorByKey("settingTableViewBackground")) root->setBackgroundColor(*c);
  const ui::Rect bounds = root->bounds();
  const double w = bounds.width(), h = bounds.height();

  // The text ends 64 points above the bottom, clear of either bar height. With h = 667 it runs
  // from 70 to 603 and the 44-point bar starts at 623; the 54-point iPad bar leaves a gap of 10
  // instead of 20.
  textView_ = ui::make<ui::TextView>(ui::Rect{16, 70, w - 32, h - 80 - 54});
  textView_->setIdentifier(AgreementId("textView"));
  textView_->setBackgroundColor(ui::Color::white());
  textView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  textView_->setEditable(false);
  textView_->setTextColor(ui::Color::white(0.5));
  textView_->setFont(ui::Font::systemFont(15));
  textView_->layer().cornerRadius = 4;
  textView_->layer().borderWidth = 0.5;
  textView_->layer().borderColor = ui::Color::lightGray();
  // The agreement reads from its first line. An initial offset of (0, 60)
  // makes up for a translucent bar's automatic top inset; this view is laid
  // below the bar and gets none, so the offset would hide the first lines.
  textView_->setText(model_.agreementText());
  root->addSubview(textView_);

  const double barHeight = isPad() ? 54 : 44;
  bottomView_ = ui::make<BottomView>(ui::Rect{0, h - barHeight, w, barHeight});
  bottomView_->setIdentifier(AgreementId("bottomView"));
  bottomView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  auto disagree = bottomView_->leftBtn();
  disagree->setIdentifier(AgreementId("disagreeBtn"));
  // bottomBtnClicked() tells the buttons apart by tag alone, so 0 must stay on disagree and 1 on
  // agree.
  disagree->setTag(0);
  disagree->setTitle(L("MDM_DISAGREE"), ui::kStateNormal);
  auto agree = bottomView_->rightBtn();
  agree->setIdentifier(AgreementId("agreeBtn"));
  agree->setTag(1);
  agree->setTitle(L("MDM_AGREE"), ui::kStateNormal);
  // The screen owns the bar and the bar its buttons; a strong capture in their handlers would
  // close a cycle and keep the screen alive.
  std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
  for (const auto& button : {disagree, agree}) {
    button->addTarget(
        weak,
        [weak](ui::Control& sender, const ui::Event*) {
          if (auto screen = weak.lock()) screen->bottomBtnClicked(static_cast<ui::Button&>(sender));
        },
        ui::kTouchUpInside);
  }
  root->addSubview(bottomView_);
}

void DeviceRegisterViewController::bottomBtnClicked(ui::Button& sender) {
  if (sender.tag() == 0) {
    disagreePolicyWithFlag();
  } else if (sender.tag() == 1) {
    agreePolicyWithFlag();
  }
}

void DeviceRegisterViewController::agreePolicyWithFlag() {
  LoginManager& manager = LoginManager::shareManage();
  const AgreementStep step = model_.agreeStep(manager.registerInfoFromBind()["orgGroup"]);
  switch (step.next) {
    case AgreementNext::kAcceptAndPolicy:
      // The binding is marked before checkbindaccede() runs. The policy fetch then starts at once:
      // nothing here waits for an answer to the acceptance.
      manager.setIsBind(true);
      manager.checkbindaccede();
      loginGenPolicy();
      return;
    case AgreementNext::kLoadGroupsThenRegister: {
      std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
      // The registration goes on whatever the groups' answer.
      manager.getAssetGroupsWithInfo(platform::Value::dict({{"organizationId", step.organizationId}}),
                                     [weak](std::int64_t, const platform::Value&) {
                                       if (auto screen = weak.lock()) screen->gotoRegister();
                                     });
      return;
    }
    // kScreen gets no handling of its own, since the agreement is already on show; it registers
    // just as kRegister does.
    case AgreementNext::kRegister:
    case AgreementNext::kScreen:
      gotoRegister();
      return;
  }
}

void DeviceRegisterViewController::disagreePolicyWithFlag() {
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("MDM_AGREEORNOT_INFO"), L("COMMON_CANCEL"),
                                            {L("COMMON_CONFIRM")});
  std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
  alert->didWhenSelectButtonClicked([weak](long index) {
    auto screen = weak.lock();
    // Index 1 is the confirm button, which gives up the registration. Cancel leaves the agreement
    // open for another choice.
    if (screen && index == 1) screen->gotoLogin();
  });
  alert->show();
}

void DeviceRegisterViewController::gotoRegister() {
  LoginManager& manager = LoginManager::shareManage();
  // Only automatic registration set to 1 together with an asset code setting of "0" skips the
  // form. With 1 and no setting at all, the missing value is read as empty text and the form is
  // still pushed.
  if (DeviceRegisterModel::registerWay(shell::IOSSupport::config().defaultAutoRegister(), manager.assetcodeEn()) ==
      RegisterWay::kForm) {
    if (auto* nav = navigationController()) {
      nav->pushViewController(loginTimeScreens()->makeDeviceInputViewController(), true);
    }
    return;
  }
  // These four values go into the shared registration info before getDefaultRegisterInfo() is
  // called for the request below; keep that order.
  manager.applyRegisterInfoFromBind(platform::Value("1"), "assetType");
  manager.applyRegisterInfoFromBind(platform::Value("BYOD"), "assetNumber");
  manager.applyRegisterInfoFromBind(platform::Value("0"), "organizationId");
  manager.applyRegisterInfoFromBind(platform::Value("0"), "assetGroupId");
  replaceLockView(L("MDM_ASSETS_IN_REGISTERED"), std::nullopt);
  std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
  // The callback keeps its own reference to this wait view, so it can be dismissed even if the
  // screen has gone or lockView_ has since been replaced. It is dismissed before the outcome is
  // handled, because a successful registration puts up the next wait view.
  std::shared_ptr<HintView> lock = lockView_;
  manager.registerWithInfo(manager.getDefaultRegisterInfo(), [weak, lock](std::int64_t code, const platform::Value& d) {
    lock->dissmissLockView();
    if (auto screen = weak.lock()) screen->onAutoRegister(code, d);
  });
}

void DeviceRegisterViewController::onAutoRegister(std::int64_t code, const platform::Value& data) {
  const RegisterOutcome outcome = DeviceRegisterModel::registerOutcome(code, data);
  switch (outcome.reaction) {
    case RegisterReaction::kLoginPage:
      gotoLogin();
      return;
    case RegisterReaction::kRegistered:
      loginGenPolicy();
      return;
    case RegisterReaction::kAlert:
      showAlertWithTitle(L(outcome.alertKey));
      return;
    case RegisterReaction::kStay:
    // The model swaps kCountCode for a default outcome, so the case is here to complete the
    // switch. Staying leaves the agreement up with its wait view already dismissed, and the user
    // can agree again.
    case RegisterReaction::kCountCode:
      return;
  }
}

void DeviceRegisterViewController::replaceLockView(const std::string& text, std::optional<double> timeOut) {
  // The member is emptied before the old view is dismissed. Answer callbacks dismiss their view
  // without clearing lockView_, so the same view can be dismissed a second time here.
  if (lockView_) std::exchange(lockView_, nullptr)->dissmissLockView();
  lockView_ = timeOut ? HintView::initLockViewWithTitle(text, true, *timeOut) : HintView::initLockViewWithTitle(text, true);
  lockView_->show();
}

void DeviceRegisterViewController::loginGenPolicy() {
  // The wait view leaves by itself after 65 s; the answer still leads on.
  replaceLockView(L("LOGIN_LOG_ORVANTA"), 65);
  std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
  std::shared_ptr<HintView> lock = lockView_;
  LoginSetting::shareManage().getPolicyWithcallback([weak, lock](std::int64_t ret, const platform::Value&) {
    lock->dissmissLockView();
    auto screen = weak.lock();
    if (!screen) return;
    // A non-zero result goes on to the page chosen after the policy; zero returns to the login
    // page.
    if (ret != 0) {
      screen->onGetPolicy();
    } else {
      screen->gotoLogin();
    }
  });
}

void DeviceRegisterViewController::onGetPolicy() {
  std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
  forwardToPageAfterPolicy(
      [weak](const std::string& page) {
        if (auto screen = weak.lock()) screen->gotoPage(page);
      },
      [weak] {
        if (auto screen = weak.lock()) screen->gotoLogin();
      });
}

void DeviceRegisterViewController::gotoPage(const std::optional<std::string>& page) { showPageAfterLogin(*this, page); }

// Without a text nothing is shown and the screen stays. Otherwise closing the alert, whichever
// button index is reported, ends in gotoLogin().
void DeviceRegisterViewController::showAlertWithTitle(const std::optional<std::string>& text) {
  if (!text) return;
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), *text, L("COMMON_CONFIRM"));
  std::weak_ptr<DeviceRegisterViewController> weak = selfScreen();
  alert->didWhenSelectButtonClicked([weak](long) {
    if (auto screen = weak.lock()) screen->gotoLogin();
  });
  alert->show();
}

// The common way out for disagreeing, alerts and failed steps. The notification, the manual login
// flag and the emptied registration info all come before the pop, so they take effect even without
// a navigation controller. The pop removes one level only, so it relies on this screen being on
// top with the login page directly beneath.
void DeviceRegisterViewController::gotoLogin() {
  platform::NotificationCenter::defaultCenter().post(kLoginCleanPwdNotification, nullptr);
  LoginManager& manager = LoginManager::shareManage();
  manager.setManualLoginForFailedByCheckBindResult(true);
  manager.setRegisterInfoFromBind(platform::Value());
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orv::app
