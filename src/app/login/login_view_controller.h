// The login screen: user name, password (a plain field or the secure
// keyboard's), the auto-login check box or, on intranet Wi-Fi, the message
// and PIN login types, the login button, the gateway-settings button and
// the optional forgot-password link. The controls are built in code, one
// layout per idiom; the model (LoginModel) decides, this screen shows and
// talks to the login service through the shell's LoginFlow port.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/kit/hint_view.h"
#include "app/login/login_model.h"
#include "app/shell/config.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "sdk/ui/sec_text_field.h"

namespace orv::app {

// What the second-factor screen is opened with after a message login
// outside the enterprise Wi-Fi.
struct FactorHandOver {
  std::vector<std::string> factorTypes;
  std::optional<std::string> mailAddr;
  std::vector<std::string> phoneNumbers;
  bool isPhoneNumberTextField = false;
  // The binding's hand-over: presented by the login screen itself (it may
  // run from an alert's button, while the alert's window is key) and
  // without "notificationForStopBeginAnimation".
  bool byLoginScreen = false;
  // didAfterFactor: (succeeded).
  std::function<void(bool succeeded)> didAfterFactor;
};

class LoginViewController : public BaseViewController,
                            public ui::TextFieldDelegate,
                            public sdk::SecTextFieldDelegate {
 public:
  // A new screen; the controls follow the device's idiom.
  static std::shared_ptr<LoginViewController> getLoginViewController();
  LoginViewController();
  ~LoginViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // The configuration read (tests give their own; the process's by default).
  // Must outlive this screen's use.
  void useConfig(shell::Config* config) { config_ = config; }

  // Properties set before the view loads.
  bool isAutoLogin() const { return model_.isAutoLogin; }
  void setIsAutoLogin(bool on) { model_.isAutoLogin = on; }
  bool shouldHideLogin() const { return model_.shouldHideLogin; }
  void setShouldHideLogin(bool on) { model_.shouldHideLogin = on; }
  const std::optional<std::string>& content() const { return model_.content; }
  void setContent(std::optional<std::string> content) { model_.content = std::move(content); }
  bool isRegistered() const { return model_.isRegistered; }
  void setIsRegistered(bool on) { model_.isRegistered = on; }
  const LoginModel& model() const { return model_; }

  // Operations of the screen.
  void gotoLoginSetting();
  void typeMessageClick();
  void typePinClick();
  void hideAutoLoginButton();
  void intarnetSSIDChanged(const platform::Notification& n);
  void forgotPassword();
  void updateUserPhoto();
  void showAlertWithTitle(const std::optional<std::string>& message);
  void clearLoginPwd();
  void loginByThirdApp(const platform::Notification& n);
  void loginWithParam(const platform::Value& param);
  void loginBtnClicked();
  void autoLoginSelected();
  void setting();
  void resignFiledFirstResponder();
  double getLoginBtnBottomYoffsetValue();
  void keyboardWillAppear(const platform::Notification& n);
  void keyboardWillHide(const platform::Notification& n);
  bool textFieldShouldReturn(ui::TextField& field) override;
  void SecTextFieldDoneButtonClick(sdk::SecTextField& field) override;

  // Forward calls of the flow that follows a login (version check, gateway
  // policy, agreement) and the second-factor screen's presentation.
  void checkVersion();
  // The version reply (`success` 1 for a reply that came in): a prompt, or
  // on to the binding.
  void updateHintMessage(std::int64_t success, const platform::Value& data);
  void loginGenPolicy();
  void gotoTreatyWithContent(const std::optional<std::string>& content, bool flag);
  // Asks the login service for the first page once the policy is in,
  // after the navigation's icons when the safe-check mode asks for that.
  void onGetPolicy();
  // Opens the first page the login service named ("safetyCheck" or
  // "workspace"); any other name does nothing.
  void gotoPage(const std::optional<std::string>& pageName);
  void presentMultipleFactor(FactorHandOver handOver);

  // The device binding after the version check: the request, its reply,
  // the second factor it may ask for and the bind-state table.
  void equipmentBind();
  void onCheckBind(std::int64_t ret, const platform::Value& data);
  void doMultiFactor(std::int64_t ret, const platform::Value& data);
  void checkBindSuccess(std::int64_t ret, const platform::Value& data);
  // The two-button prompt before a registration: quit, or on (`content`
  // and `flag` for the agreement).
  void unbindedWithContent(const std::optional<std::string>& content, bool flag, const std::string& message,
                           std::int64_t ret, const platform::Value& data);
  // Offers to log out the binding of another user.
  void othersBind(const std::string& user);
  // The account has not signed in for too long: its button logs the
  // device out at the engine.
  void longTimeNolog();
  // Registers automatically or opens the registration form.
  void gotoRegister();
  // The wait view of a running registration.
  const std::shared_ptr<HintView>& registerLockView() const { return registerLockView_; }

  // The controls (tests and the flow's later steps).
  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::Button>& typePIN() const { return typePIN_; }
  const std::shared_ptr<ui::Button>& typeMessage() const { return typeMessage_; }
  const std::shared_ptr<ui::TextField>& userAccountField() const { return userAccountField_; }
  const std::shared_ptr<ui::TextField>& userPwdField() const { return userPwdField_; }
  const std::shared_ptr<sdk::SecTextField>& secTxf() const { return secTxf_; }
  const std::shared_ptr<ui::ImageView>& autoLoginImgV() const { return autoLoginImgV_; }
  const std::shared_ptr<ui::Label>& autoLab() const { return autoLab_; }
  const std::shared_ptr<ui::Button>& loginBtn() const { return loginBtn_; }
  const std::shared_ptr<ui::ImageView>& userPhotoImgV() const { return userPhotoImgV_; }
  const std::shared_ptr<ui::ImageView>& accInputBgImgV() const { return accInputBgImgV_; }
  const std::shared_ptr<ui::ImageView>& pwdInputBgImgV() const { return pwdInputBgImgV_; }
  const std::shared_ptr<ui::ImageView>& logoImgV() const { return logoImgV_; }
  const std::shared_ptr<ui::Label>& forgotPwdLabel() const { return forgotPwdLabel_; }
  const std::shared_ptr<ui::Button>& forgotPwdBtn() const { return forgotPwdBtn_; }
  const std::shared_ptr<ui::View>& forgotPwdUnderline() const { return forgotPwdUnderline_; }
  const std::shared_ptr<ui::Button>& settingBtn() const { return settingBtn_; }
  const std::shared_ptr<HintView>& lockView() const { return lockView_; }

 private:
  void buildControls();
  void UIInit();
  void syncFromModel();
  void onLoginReply(std::int64_t ret, const platform::Value& data, const platform::Value& param);
  void runNext(LoginNext next);
  double secondsSinceClick() const;
  shell::Config& config() const;
  // The registration's reply; `setsIsBind` for the automatic registration
  // of bind state 15.
  void onRegistered(std::int64_t ret, const platform::Value& data, bool setsIsBind);
  // After the check-bind reply's second factor (or without one).
  void afterFactor(std::int64_t ret, const platform::Value& data);
  bool intranetNames() const;
  std::weak_ptr<LoginViewController> weakSelf();
  // The screen's one wait view ("LOGIN_LOG_ORVANTA", locked for 60 s): a new
  // one replaces the last.
  void showWaitView();
  void dismissWaitView();
  // The version reply's two prompts and the upgrade they start.
  void showForcedUpdatePrompt(const VersionDecision& decision);
  void showOptionalUpdatePrompt(const VersionDecision& decision);

  LoginModel model_;
  shell::Config* config_ = nullptr;

  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::Button> typePIN_;
  std::shared_ptr<ui::Button> typeMessage_;
  std::shared_ptr<ui::TextField> userAccountField_;
  std::shared_ptr<ui::TextField> userPwdField_;
  std::shared_ptr<sdk::SecTextField> secTxf_;
  std::shared_ptr<ui::ImageView> autoLoginImgV_;
  std::shared_ptr<ui::Button> autoLoginBtn_;
  std::shared_ptr<ui::Label> loginlabel_;
  std::shared_ptr<ui::Button> loginBtn_;
  std::shared_ptr<ui::Label> autoLab_;
  std::shared_ptr<ui::ImageView> userPhotoImgV_;
  std::shared_ptr<ui::View> bgView_;
  std::shared_ptr<ui::ImageView> pwdInputBgImgV_;
  std::shared_ptr<ui::ImageView> accInputBgImgV_;
  std::shared_ptr<ui::ImageView> logoImgV_;
  std::shared_ptr<ui::Label> forgotPwdLabel_;
  std::shared_ptr<ui::View> forgotPwdUnderline_;
  std::shared_ptr<ui::Button> forgotPwdBtn_;
  std::shared_ptr<ui::Button> settingBtn_;
  std::shared_ptr<HintView> lockView_;
  std::shared_ptr<HintView> registerLockView_;

  std::vector<platform::Registration> observers_;
  std::vector<platform::Registration> keyboardObservers_;
};

}  // namespace orv::app
