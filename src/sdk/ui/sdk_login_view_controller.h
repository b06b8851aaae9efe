// The SDK's own login page, for applications that embed the SDK without a
// login screen: user name, password on the secure keyboard, auto-login
// choice and the gateway settings; the optional MDM, main-application and
// jailbreak checks before the SDK's synchronous gateway login, which runs
// on the background queue.
//
// Owner: main. The login task holds the screen weakly and comes back
// through the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "sdk/product/login_objects.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk/ui/sdk_hint_view.h"
#include "sdk/ui/sdk_login_model.h"
#include "sdk/ui/sdk_setting_list_view_controller.h"
#include "sdk/ui/sec_text_field.h"

namespace orv::sdk {

class OrvantaLoginViewController : public OrvantaBaseViewController,
                                   public SecTextFieldDelegate,
                                   public OrvantaSettingListDelegate {
 public:
  // The layout names are those of the SDK bundle; the controls are built in
  // code per idiom, so they only travel with the screen.
  static std::shared_ptr<OrvantaLoginViewController> initWithNibName(const std::string& nibName,
                                                                     const std::string& bundlePath);
  static std::shared_ptr<OrvantaLoginViewController> init();
  OrvantaLoginViewController();
  ~OrvantaLoginViewController() override;

  void setLoginParam(std::shared_ptr<LoginParam> param) { loginParam_ = std::move(param); }
  const std::shared_ptr<LoginParam>& loginParam() const { return loginParam_; }
  void setLoginDelegate(std::weak_ptr<SDKObject> delegate) { loginDelegate_ = std::move(delegate); }
  void setIsGetPolicyAfterLogin(bool on) { isGetPolicyAfterLogin_ = on; }
  bool isGetPolicyAfterLogin() const { return isGetPolicyAfterLogin_; }
  const std::string& nibName() const { return nibName_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double duration) override;
  void UIInit();
  void adjustLayout();
  void applicationwillChangeStatusBarFrame() { adjustLayout(); }
  void keyboardWillAppear(const platform::Notification& n);
  void keyboardWillHide(const platform::Notification& n);

  void loginBtnClicked();
  void autoLoginSelected();
  void setting();
  void SecTextFieldDoneButtonClick(SecTextField& field) override;
  void gotoLoginSettingWithInterAddr(const OptText& internet, const OptText& intranet);
  void saveToLoginParamWithInterAddr(const OptText& internet, const OptText& intranet) override;
  void resignFiledFirstResponder();

  bool canAutoLogin() const;
  void mdmCheckProcess();
  void doOpenOrvantaToMdmCheck();
  bool isInstalledOrvanta() const;
  void didReceiveAppBecomeActive();
  void doRealLogin();
  void showAlertWithTitle(const std::optional<std::string>& text);

  // For the tests and the layout.
  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::View>& mainView() const { return mainView_; }
  const std::shared_ptr<ui::ImageView>& userPhotoImgV() const { return userPhotoImgV_; }
  const std::shared_ptr<ui::TextField>& userAccountField() const { return userAccountField_; }
  const std::shared_ptr<SecTextField>& userPwdField() const { return userPwdField_; }
  const std::shared_ptr<ui::ImageView>& autoLoginImgV() const { return autoLoginImgV_; }
  const std::shared_ptr<ui::Button>& loginBtn() const { return loginBtn_; }
  const std::shared_ptr<ui::Button>& settingBtn() const { return settingBtn_; }
  bool enableCustomized() const { return enableCustomized_; }
  int32_t loginRet() const { return loginRet_; }
  bool isOrvantaMDMChecking() const { return isOrvantaMDMChecking_; }
  int32_t keyboardState() const { return keyboardState_; }

 private:
  void observeApplication();
  void buildDefault();
  void buildCustomized(const SdkLoginLook& look);
  void placeCustomized();
  void placeCustomized(bool landscape);
  void placeTabletPasswordField(bool landscape);
  void showLockView(const std::string& key);
  void dismissLockView();
  std::shared_ptr<OrvantaLoginViewController> self();
  // The platform's standard alert with one button.
  static void showStandardAlert(const std::string& title, const std::string& message);

  std::string nibName_;
  std::shared_ptr<LoginParam> loginParam_;
  std::weak_ptr<SDKObject> loginDelegate_;
  bool isGetPolicyAfterLogin_ = false;

  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::View> mainView_;
  std::shared_ptr<ui::ImageView> userPhotoImgV_;
  std::shared_ptr<ui::View> userAccoutView_, userPwdView_;
  std::shared_ptr<ui::ImageView> userAccountImage_, userPwdImage_;
  std::shared_ptr<ui::TextField> userAccountField_;
  std::shared_ptr<SecTextField> userPwdField_;
  std::shared_ptr<ui::Button> autoLoginButton_;
  std::shared_ptr<ui::ImageView> autoLoginImgV_;
  std::shared_ptr<ui::Label> autoLab_, loginlabel_;
  std::shared_ptr<ui::Button> loginBtn_, settingBtn_;
  std::shared_ptr<OrvantaHintView> lockView_;

  int32_t keyboardState_ = 1;
  bool enableCustomized_ = false;
  float loginVYOffset_ = 0;
  int32_t loginRet_ = 0;
  bool isOrvantaMDMChecking_ = false;

  std::vector<platform::Registration> appObservers_, keyboardObservers_;
};

}  // namespace orv::sdk
