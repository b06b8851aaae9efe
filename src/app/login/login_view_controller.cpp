/*
 * Builds the login screen in code and drives a login from the button press to the first page after
 * it. viewDidLoad prepares the model, builds the controls, then lets UIInit load texts, colours
 * and stored settings. User choices change model_ first, and syncFromModel copies the result onto
 * the controls. A press goes through loginBtnClicked, loginWithParam and onLoginReply to runNext,
 * which picks the version check, the policy fetch or a second factor; the policy leads on to
 * gotoPage. Replies that need the screen hold it weakly and are dropped once it has gone.
 */
#include "app/login/login_view_controller.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/idiom.h"
#include "app/kit/tracker_manager.h"
#include "app/kit/view_extensions.h"
#include "app/login/login_priv.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/ports.h"
#include "app/shell/channel.h"
#include "app/shell/ports.h"
#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/constraints.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/ui_context.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "workbench/context/config.h"

namespace orv::app {

using platform::Value;
namespace ports = shell::ports;

namespace {

// The selection blue of the login-type buttons.
const ui::Color kSelectionBlue = ui::Color::rgba(1.0 / 255, 122.0 / 255, 1.0);
// The login button's background images are drawn at this size.
constexpr ui::Size kLoginButtonImageSize{265, 43};

// Colour-file values may be numbers or texts. Text is read by strtod, so "4.5" gives 4.5, "3pt"
// gives 3 and text without a leading number gives 0, as do null and other types.
double NumberOf(const Value& v) {
  if (v.isNumber()) return v.asDouble();
  if (v.type() == Value::Type::kString) return std::strtod(v.asString().c_str(), nullptr);
  return 0;
}

// Sets item.a = to.b + constant. A gap above another view therefore needs a negative constant, as
// with the logo's -20.
std::shared_ptr<ui::LayoutConstraint> Pin(const std::shared_ptr<ui::View>& item, ui::LayoutAttribute a,
                                          const std::shared_ptr<ui::View>& to, ui::LayoutAttribute b,
                                          double constant) {
  return ui::LayoutConstraint::make(item, a, ui::LayoutRelation::kEqual, to, b, 1, constant);
}

std::shared_ptr<ui::LayoutConstraint> Fixed(const std::shared_ptr<ui::View>& item, ui::LayoutAttribute a,
                                            double value) {
  return ui::LayoutConstraint::make(item, a, ui::LayoutRelation::kEqual, nullptr, ui::LayoutAttribute::kNotAnAttribute,
                                    1, value);
}

// Layer looks from a group of the colour file.
void StyleLayer(ui::View& view, const shell::Config& config, const char* group) {
  // Radius and width are written even when the group lacks them, and then become 0; a missing
  // border colour leaves the layer's current one.
  view.layer().cornerRadius = NumberOf(config.valueByFirstKey(group, "cornerRadius"));
  view.layer().borderWidth = NumberOf(config.valueByFirstKey(group, "borderWidth"));
  if (auto c = config.colorByFirstKey(group, "borderColor")) view.layer().borderColor = *c;
}

}  // namespace

std::shared_ptr<LoginViewController> LoginViewController::getLoginViewController() {
  return std::make_shared<LoginViewController>();
}

LoginViewController::LoginViewController() = default;

LoginViewController::~LoginViewController() {
  observers_.clear();
  keyboardObservers_.clear();
}

// Closures that outlive a call take this instead of a shared pointer, so a pending reply does not
// keep the screen alive. The static cast holds because selfVc() is this very object.
std::weak_ptr<LoginViewController> LoginViewController::weakSelf() {
  return std::static_pointer_cast<LoginViewController>(selfVc());
}

shell::Config& LoginViewController::config() const {
  return config_ != nullptr ? *config_ : shell::Config::getConfig();
}

// True when the configuration names at least one intranet network. This one test decides whether
// the two login-type buttons are offered, and it also feeds the input check, the reply decision
// and the hiding of auto-login.
bool LoginViewController::intranetNames() const { return config().intarnetSSID().count() > 0; }

// ---- building ----

void LoginViewController::buildControls() {
  const bool pad = isPad();
  const ui::Rect b = view()->bounds();
  // 265 or 360 points wide. The offsets below are written for a height of 43, so a change of
  // height means reworking the constants 63, 68 and 103.
  const double fieldWidth = pad ? 360 : 265;
  const double fieldHeight = 43;

  scrollView_ = ui::make<ui::ScrollView>(b);
  scrollView_->setIdentifier("LoginViewController.scrollView");
  scrollView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  view()->addSubview(scrollView_);
  bgView_ = ui::make<ui::View>(ui::Rect(0, 0, b.width(), b.height()));
  bgView_->setIdentifier("LoginViewController.bgView");
  bgView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  // Touches pass through to the scroll view, whose tap recogniser closes the keyboard. The view
  // otherwise serves as the screen-sized reference that the form is centred on.
  bgView_->setUserInteractionEnabled(false);
  scrollView_->addSubview(bgView_);

  // Controls added here give up their autoresizing mask, so they need their own constraints below;
  // forgotPwdLabel_ and settingBtn_ in UIInit are placed by frame instead.
  auto add = [this](const std::shared_ptr<ui::View>& v, const char* field) {
    v->setIdentifier(std::string("LoginViewController.") + field);
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    scrollView_->addSubview(v);
  };
  loginlabel_ = ui::make<ui::Label>();
  loginlabel_->setTextAlignment(ui::TextAlignment::kCenter);
  loginlabel_->setTextColor(ui::Color::white());
  loginlabel_->setFont(ui::Font::boldSystemFont(pad ? 22 : 18));
  add(loginlabel_, "loginlabel");
  userPhotoImgV_ = ui::make<ui::ImageView>(ui::Image::named("loginPhoto"));
  add(userPhotoImgV_, "userPhotoImgV");
  logoImgV_ = ui::make<ui::ImageView>(ui::Image::named("loginLogo"));
  add(logoImgV_, "logoImgV");
  // The frame matters although constraints place the view: UIInit draws the background picture and
  // sizes the safe password field from bounds(), before a layout pass has run.
  accInputBgImgV_ = ui::make<ui::ImageView>(ui::Rect(0, 0, fieldWidth, fieldHeight));
  add(accInputBgImgV_, "accInputBgImgV");
  pwdInputBgImgV_ = ui::make<ui::ImageView>(ui::Rect(0, 0, fieldWidth, fieldHeight));
  add(pwdInputBgImgV_, "pwdInputBgImgV");
  userAccountField_ = ui::make<ui::TextField>();
  add(userAccountField_, "userAccountField");
  userPwdField_ = ui::make<ui::TextField>();
  userPwdField_->setSecureTextEntry(true);
  add(userPwdField_, "userPwdField");
  typeMessage_ = ui::make<ui::Button>();
  add(typeMessage_, "typeMessage");
  typePIN_ = ui::make<ui::Button>();
  add(typePIN_, "typePIN");
  autoLoginImgV_ = ui::make<ui::ImageView>(ui::Image::named("checkbox_off"));
  autoLoginImgV_->setHighlightedImage(ui::Image::named("checkbox_on"));
  add(autoLoginImgV_, "autoLoginImgV");
  autoLab_ = ui::make<ui::Label>();
  add(autoLab_, "autoLab");
  // Added after the tick box and its label, so this untitled button lies over both and takes their
  // taps.
  autoLoginBtn_ = ui::make<ui::Button>();
  add(autoLoginBtn_, "autoLoginBtn");
  loginBtn_ = ui::make<ui::Button>();
  add(loginBtn_, "loginBtn");

  // The form hangs from the user-name background; its centre constraint is
  // UIInit's (it needs the logo's height).
  using A = ui::LayoutAttribute;
  const auto& acc = accInputBgImgV_;
  auto& s = *scrollView_;
  // The name background is the anchor: the rest of the form is measured from its edges, so moving
  // it moves everything from the login button up to the logo and photo.
  s.addConstraints({Fixed(acc, A::kWidth, fieldWidth), Fixed(acc, A::kHeight, fieldHeight),
                    Pin(acc, A::kCenterX, bgView_, A::kCenterX, 0)});
  s.addConstraints({Pin(userAccountField_, A::kLeft, acc, A::kLeft, 40), Pin(userAccountField_, A::kTop, acc, A::kTop, 7),
                    Fixed(userAccountField_, A::kWidth, fieldWidth - 42),
                    Fixed(userAccountField_, A::kHeight, fieldHeight - 14)});
  // The password box starts 10 below the name box and ends at 10 + 43 = 53.
  s.addConstraints({Pin(pwdInputBgImgV_, A::kLeft, acc, A::kLeft, 0), Pin(pwdInputBgImgV_, A::kTop, acc, A::kBottom, 10),
                    Fixed(pwdInputBgImgV_, A::kWidth, fieldWidth), Fixed(pwdInputBgImgV_, A::kHeight, fieldHeight)});
  s.addConstraints({Pin(userPwdField_, A::kLeft, acc, A::kLeft, 40),
                    Pin(userPwdField_, A::kTop, acc, A::kBottom, 10 + 7), Fixed(userPwdField_, A::kWidth, fieldWidth - 42),
                    Fixed(userPwdField_, A::kHeight, fieldHeight - 14)});
  // Two equal buttons with a gap of 10: for 265 each is 127.5 wide, the second starts at 137.5 and
  // ends at 265.
  const double half = (fieldWidth - 10) / 2;
  s.addConstraints({Pin(typeMessage_, A::kLeft, acc, A::kLeft, 0), Pin(typeMessage_, A::kTop, acc, A::kBottom, 63),
                    Fixed(typeMessage_, A::kWidth, half), Fixed(typeMessage_, A::kHeight, 30)});
  s.addConstraints({Pin(typePIN_, A::kLeft, acc, A::kLeft, half + 10), Pin(typePIN_, A::kTop, acc, A::kBottom, 63),
                    Fixed(typePIN_, A::kWidth, half), Fixed(typePIN_, A::kHeight, 30)});
  // Tick box, label and button use the same band as the type buttons, 63 to 93 below the name box.
  // The 20-point box and label start at 68, which centres them in the 30-point button.
  s.addConstraints({Pin(autoLoginImgV_, A::kLeft, acc, A::kLeft, 0), Pin(autoLoginImgV_, A::kTop, acc, A::kBottom, 68),
                    Fixed(autoLoginImgV_, A::kWidth, 20), Fixed(autoLoginImgV_, A::kHeight, 20)});
  s.addConstraints({Pin(autoLab_, A::kLeft, acc, A::kLeft, 28), Pin(autoLab_, A::kTop, acc, A::kBottom, 68),
                    Fixed(autoLab_, A::kWidth, fieldWidth - 28), Fixed(autoLab_, A::kHeight, 20)});
  s.addConstraints({Pin(autoLoginBtn_, A::kLeft, acc, A::kLeft, 0), Pin(autoLoginBtn_, A::kTop, acc, A::kBottom, 63),
                    Fixed(autoLoginBtn_, A::kWidth, 150), Fixed(autoLoginBtn_, A::kHeight, 30)});
  s.addConstraints({Pin(loginBtn_, A::kLeft, acc, A::kLeft, 0), Pin(loginBtn_, A::kTop, acc, A::kBottom, 103),
                    Fixed(loginBtn_, A::kWidth, fieldWidth), Fixed(loginBtn_, A::kHeight, fieldHeight)});
  s.addConstraints({Pin(logoImgV_, A::kCenterX, bgView_, A::kCenterX, 0),
                    Pin(logoImgV_, A::kBottom, acc, A::kTop, -20)});
  s.addConstraints({Pin(userPhotoImgV_, A::kCenterX, bgView_, A::kCenterX, 0),
                    Pin(userPhotoImgV_, A::kBottom, logoImgV_, A::kTop, -10), Fixed(userPhotoImgV_, A::kWidth, 60),
                    Fixed(userPhotoImgV_, A::kHeight, 60)});
  s.addConstraints({Pin(loginlabel_, A::kLeft, bgView_, A::kLeft, 0), Pin(loginlabel_, A::kTop, bgView_, A::kTop, 30),
                    Pin(loginlabel_, A::kWidth, bgView_, A::kWidth, 0), Fixed(loginlabel_, A::kHeight, 30)});

  auto self = weakSelf();
  typeMessage_->addTarget(self, [this](ui::Control&, const ui::Event*) { typeMessageClick(); }, ui::kTouchUpInside);
  typePIN_->addTarget(self, [this](ui::Control&, const ui::Event*) { typePinClick(); }, ui::kTouchUpInside);
  autoLoginBtn_->addTarget(self, [this](ui::Control&, const ui::Event*) { autoLoginSelected(); }, ui::kTouchUpInside);
  loginBtn_->addTarget(self, [this](ui::Control&, const ui::Event*) { loginBtnClicked(); }, ui::kTouchUpInside);
}

// Order matters: the model gets its prefix and keyboard choice first, since UIInit relies on both,
// and the controls must exist before UIInit fills them.
void LoginViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  if (SystemVersion() >= 7) {
    if (auto nav = navigationController()) nav->navigationBar().translucent = true;
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  auto self = weakSelf();
  auto observe = [&](const char* name, void (LoginViewController::*fn)(const platform::Notification&)) {
    observers_.push_back(center.addObserver(
        name, nullptr,
        [self, fn](const platform::Notification& n) {
          if (auto s = self.lock()) ((*s).*fn)(n);
        },
        this));
  };
  observe(kLoginByThirdAppNotification, &LoginViewController::loginByThirdApp);
  // The shell posts Wi-Fi changes from the SDK's network thread; the
  // change touches controls, so it runs on main.
  observers_.push_back(center.addObserver(
      kIntarnetSSIDChangedNotification, nullptr,
      [self](const platform::Notification& n) {
        auto& main = platform::MainQueue::shared();
        // On main the change is applied at once; from another thread it waits its turn in the main
        // queue, and the screen is locked only there because it may have gone meanwhile.
        if (main.isMainThread()) {
          if (auto s = self.lock()) s->intarnetSSIDChanged(n);
          return;
        }
        // The SSID travels in userInfo; the poster's object pointer does
        // not outlive its post.
        main.post([self, copy = platform::Notification{n.name, nullptr, n.userInfo}] {
          if (auto s = self.lock()) s->intarnetSSIDChanged(copy);
        });
      },
      this));
  observers_.push_back(center.addObserver(
      kLoginCleanPwdNotification, nullptr,
      [self](const platform::Notification&) {
        if (auto s = self.lock()) s->clearLoginPwd();
      },
      this));
  const Value prefix = config().customUserPrefix();
  if (NonEmptyText(prefix)) model_.customUserPrefix = prefix.asString();
  model_.isShow = true;
  model_.useSafeKeyboard = config().useSafeKeyboard();
  auto flow = ports::loginFlow();
  flow->clearFullNameAndOrgName();

  buildControls();
  const auto background = config().colorByKey("loginBackground");
  view()->setBackgroundColor(background);
  scrollView_->setBackgroundColor(background);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->numberOfTapsRequired = 1;
  tap->addTarget(self, [this](ui::GestureRecognizer&) { resignFiledFirstResponder(); });
  scrollView_->addGestureRecognizer(tap);

  // A login from this screen starts without a remembered password or an
  // earlier gateway authentication.
  Mavlen_API_SetRememberInMemory(0);
  Orvanta_API_ResetGatewayAuthenticationResult();
  UIInit();
  ports::loginFlow()->setOrvantaStateWithInfo("1");
  if (model_.shouldHideLogin) gotoTreatyWithContent(model_.content, model_.isRegistered);
}

// Puts texts, looks and stored settings on the built controls and settles the start state of the
// model. Steps that call syncFromModel halfway, such as hideAutoLoginButton, work on a partly
// prepared screen; the call at the end brings the controls into line.
void LoginViewController::UIInit() {
  const shell::Config& cfg = config();
  auto flow = ports::loginFlow();
  const bool pad = isPad();
  model_.autoLoginButtonHidden = false;
  setTitle(L("LOGIN_LOGIN_ORVANTA"));
  loginlabel_->setText(L("LOGIN_LOGIN_ORVANTA"));
  const CornerMetrics m = LoginModel::cornerMetrics(pad);
  const ui::Rect b = view()->bounds();
  auto self = weakSelf();

  // Forgot-password link: the underline spans the first text only.
  const ui::Font font = ui::Font::systemFont(16);
  auto& measurer = ui::UiContext::current().textMeasurer();
  // So large that the text stays on one line, which makes the measured width usable for the
  // underline and the frame.
  const ui::Size unbounded{1e6, 1e6};
  const double w1 = measurer.size(L("COMMON_FORGOT_PASSWORD"), font, unbounded, ui::LineBreakMode::kWordWrap).width;
  forgotPwdLabel_ = ui::make<ui::Label>();
  forgotPwdLabel_->setIdentifier("LoginViewController.forgotPwdLabel");
  forgotPwdLabel_->setFont(font);
  forgotPwdLabel_->setTextAlignment(ui::TextAlignment::kLeft);
  forgotPwdLabel_->setTextColor(ui::Color::white());
  forgotPwdLabel_->setBackgroundColor(ui::Color::clear());
  forgotPwdLabel_->setAutoresizingMask(ui::kFlexibleTopMargin | ui::kFlexibleRightMargin);
  // Row 20 is the last of the label's 21 points.
  forgotPwdUnderline_ = ui::make<ui::View>(ui::Rect(0, 20, w1, 1));
  forgotPwdUnderline_->setIdentifier("LoginViewController.forgotPwdUnderline");
  forgotPwdUnderline_->setBackgroundColor(ui::Color::white());
  forgotPwdLabel_->addSubview(forgotPwdUnderline_);
  const std::string forgotText = L("COMMON_FORGOT_PASSWORD") + L("COMMON_QUESTION_MARCK");
  forgotPwdLabel_->setText(forgotText);
  const double w2 = measurer.size(forgotText, font, unbounded, ui::LineBreakMode::kWordWrap).width;
  // Measured up from the bottom: with a view height of 568, a margin of 20 and a size of 30, the
  // top is at 518. The flexible top margin keeps that distance when the view's height changes.
  forgotPwdLabel_->setFrame({m.margin, b.height() - m.margin - m.size, w2, 21});
  forgotPwdBtn_ = ui::make<ui::Button>();
  forgotPwdBtn_->setIdentifier("LoginViewController.forgotPwdBtn");
  forgotPwdBtn_->setBackgroundColor(ui::Color::clear());
  forgotPwdBtn_->setFrame(forgotPwdLabel_->frame());
  forgotPwdBtn_->setAutoresizingMask(forgotPwdLabel_->autoresizingMask());
  forgotPwdBtn_->addTarget(self, [this](ui::Control&, const ui::Event*) { forgotPassword(); }, ui::kTouchUpInside);
  // Label and button are created regardless, but join the view just when a forgot-password address
  // is configured.
  if (NonEmptyText(cfg.forgotPasswordUrl())) {
    view()->addSubview(forgotPwdLabel_);
    view()->addSubview(forgotPwdBtn_);
  }

  settingBtn_ = ui::make<ui::Button>();
  settingBtn_->setIdentifier("LoginViewController.settingBtn");
  settingBtn_->setImage(ui::Image::named("setting_off.png"), ui::kStateNormal);
  settingBtn_->setImage(ui::Image::named("setting_on.png"), ui::kStateHighlighted);
  settingBtn_->addTarget(self, [this](ui::Control&, const ui::Event*) { setting(); }, ui::kTouchUpInside);
  settingBtn_->setFrame({b.width() - m.margin - m.size, b.height() - m.margin - m.size, m.size, m.size});
  settingBtn_->setAutoresizingMask(ui::kFlexibleTopMargin | ui::kFlexibleLeftMargin);
  view()->addSubview(settingBtn_);

  loginBtn_->setClipsToBounds(true);
  if (auto c = cfg.colorByFirstKey("loginButton", "background_normal")) {
    loginBtn_->setBackgroundImage(shell::getImageBySize(*c, kLoginButtonImageSize, 0), ui::kStateNormal);
  }
  if (auto c = cfg.colorByFirstKey("loginButton", "background_Highlighted")) {
    loginBtn_->setBackgroundImage(shell::getImageBySize(*c, kLoginButtonImageSize, 0), ui::kStateHighlighted);
  }
  loginBtn_->setTitle(L("LOGIN_LOGIN"), ui::kStateNormal);
  const auto titleColor = cfg.colorByFirstKey("loginButton", "title");
  loginBtn_->setTitleColor(titleColor, ui::kStateNormal);
  loginBtn_->setTitleColor(titleColor, ui::kStateHighlighted);
  StyleLayer(*loginBtn_, cfg, "loginButton");

  autoLab_->setText(L("LOGIN_AUTOLOGIN"));
  if (auto c = cfg.colorByFirstKey("loginRemberFlag", "title")) autoLab_->setTextColor(*c);

  userAccountField_->setPlaceholder(L("LOGIN_EMAIL_USERNAME"));
  // The stored name may carry the configured prefix, which is stripped for display; a null result
  // becomes an empty field.
  userAccountField_->setText(model_.userNameByDelUserPrefix(flow->getLoginUserName()).value_or(std::string()));
  userAccountField_->setIdentifier("username");
  userAccountField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(weakSelf().lock()));
  userPwdField_->setPlaceholder(L("LOGIN_EMAIL_PASSWORD"));
  userPwdField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(weakSelf().lock()));

  for (const auto& [bg, group] : {std::pair{accInputBgImgV_, "loginAccountField"},
                                  std::pair{pwdInputBgImgV_, "loginPasswordField"}}) {
    if (auto c = cfg.colorByFirstKey(group, "background")) bg->setImage(shell::getImageBySize(*c, bg->bounds().size));
    StyleLayer(*bg, cfg, group);
    bg->setClipsToBounds(true);
  }

  using A = ui::LayoutAttribute;
  // The logo's height also sets the place of the form through formOffset. Hiding the logo leaves
  // its size constraints in force, so the form stays where it is with or without the picture.
  const ui::Size logo = platform::sizeFromString(ValueText(cfg.valueByFirstKey("loginLogo", "size")));
  scrollView_->addConstraints({Fixed(logoImgV_, A::kWidth, logo.width), Fixed(logoImgV_, A::kHeight, logo.height)});
  logoImgV_->setHidden(!platform::boolValue(ValueText(cfg.valueByFirstKey("loginLogo", "show"))));

  // The default is null here, not "0", so the model can tell a choice that was not stored from one
  // that was turned off. The flag defaults to "1".
  const Value autologin = flow->getSettingWithKey("autologin", Value());
  const std::string flag = ValueText(flow->getSettingWithKey("autologinFlag", Value("1")));
  model_.autoLoginOn = LoginModel::autoLoginCheckState(autologin, flag, cfg.defaultAutoLogin());
  autoLoginImgV_->setHighlighted(model_.autoLoginOn);

  // Required: the form's place follows the logo's height.
  auto centre = Pin(accInputBgImgV_, A::kCenterY, bgView_, A::kCenterY, LoginModel::formOffset(logo.height));
  centre->priority = ui::kLayoutPriorityRequired;
  scrollView_->addConstraint(centre);

  // The flag was read above, so writing "0" now does not change this decision; later readers of
  // the setting see the new value.
  if (LoginModel::autoLoginMustHide(flag, cfg.defaultAutoLoginFlag(), intranetNames())) {
    flow->applyGatewayForKey(Value("0"), "autologinFlag");
    hideAutoLoginButton();
  }

  AddressInput in;
  in.internetAddress = flow->getSettingWithKey("internetAddress", Value(""));
  in.intranetAddress = flow->getSettingWithKey("intranetAddress", Value(""));
  in.defaultInternetAddress = cfg.defaultInternetAddress();
  in.defaultIntranetAddress = cfg.defaultIntranetAddress();
  in.needGetTheUnifiedAccount = cfg.needGetTheUnifiedAccount() != 0;
  if (in.needGetTheUnifiedAccount) {
    auto& defaults = platform::UserDefaults::standard();
    in.launchingInternet = defaults.objectForKey(kLaunchingInternetAddressKey);
    in.launchingIntranet = defaults.objectForKey(kLaunchingIntranetAddressKey);
  }
  const AddressDecision address = LoginModel::addressDecision(in);
  // Apply before save, so the saved settings include the addresses set here. Opening the settings
  // screen does not end UIInit: the steps below still run.
  if (address.applyInternet) flow->applyGatewayForKey(*address.applyInternet, "internetAddress");
  if (address.applyIntranet) flow->applyGatewayForKey(*address.applyIntranet, "intranetAddress");
  if (address.saveSettings) flow->saveSettings();
  if (address.gotoLoginSetting) gotoLoginSetting();

  const Value defaults = flow->getTheDefaultSettingInfo();
  if (!defaults.isNull()) {
    // The defaults are merged into memory only after the save has succeeded (ret 1), so a failed
    // save leaves the settings in use as they were. The closure holds the port and the values, not
    // the screen.
    flow->saveGateWaySettingsWithInfo(defaults, [flow, defaults](std::int64_t ret, const Value&) {
      if (ret == 1) flow->applyGateway(defaults);
    });
  }

  if (model_.useSafeKeyboard) {
    // The plain field stays as a carrier: loginBtnClicked copies the safe code into it, and
    // textFieldShouldReturn takes its hidden state as the sign to open the safe keyboard.
    userPwdField_->setHidden(true);
    const ui::Rect host = pwdInputBgImgV_->bounds();
    // The same place the plain field has by constraints: in a 265 by 43 box this is 223 by 29 at
    // (40, 7).
    secTxf_ = sdk::SecTextField::initWithFrame({40, 7, host.width() - 42, host.height() - 14}, true, true,
                                               std::static_pointer_cast<sdk::SecTextFieldDelegate>(weakSelf().lock()));
    secTxf_->setIdentifier("LoginViewController.secTxf");
    secTxf_->setAutoresizingMask(ui::kFlexibleWidth);
    secTxf_->setBackgroundColor(ui::Color::clear());
    secTxf_->setPlaceholder(L("LOGIN_EMAIL_PASSWORD"));
    pwdInputBgImgV_->addSubview(secTxf_);
    // Touches must get through the background picture to reach the field inside it.
    pwdInputBgImgV_->setUserInteractionEnabled(true);
  }

  if (intranetNames()) {
    typePIN_->setTitle(L("LOGIN_EMAIL_PASSWORD_PIN"), ui::kStateNormal);
    typeMessage_->setTitle(L("LOGIN_EMAIL_PASSWORD_SMS"), ui::kStateNormal);
    // Both tags are cleared, then the SMS choice is made by the same method as a user's press, so
    // model and colours agree from the start.
    model_.typePinTag = 0;
    model_.typeMessageTag = 0;
    for (const auto& button : {typePIN_, typeMessage_}) {
      button->layer().borderWidth = 1;
      button->layer().borderColor = kSelectionBlue;
    }
    userAccountField_->setPlaceholder(L("LOGIN_EMAIL_USERNAME"));
    model_.autoLabTag = flow->isIntarnetSSID(Value()) ? 0 : 1;
    typeMessageClick();
  } else {
    model_.hideTypeButtons();
  }
  syncFromModel();
}

// The model's state onto the controls.
void LoginViewController::syncFromModel() {
  // Copies one way: a tag or colour changed on a control without the model is overwritten by a
  // later call.
  typePIN_->setTag(model_.typePinTag);
  typeMessage_->setTag(model_.typeMessageTag);
  autoLab_->setTag(model_.autoLabTag);
  autoLoginImgV_->setHighlighted(model_.autoLoginOn);
  typePIN_->setHidden(!model_.typeButtonsShown);
  typeMessage_->setHidden(!model_.typeButtonsShown);
  // Hides, but does not show again: nothing in this method brings these three controls back once
  // the model has hidden them.
  if (model_.autoLoginControlsHidden) {
    autoLab_->setHidden(true);
    autoLoginImgV_->setHidden(true);
    autoLoginBtn_->setHidden(true);
  }
  auto paint = [](ui::Button& button, bool selected) {
    button.setBackgroundColor(selected ? kSelectionBlue : ui::Color::clear());
    button.setTitleColor(selected ? ui::Color::white() : kSelectionBlue, ui::kStateNormal);
  };
  // With both tags 0 the colours stay as they are. With typeMessageTag 1 and typePinTag 0 the SMS
  // button is filled blue with a white title and the PIN button is clear with a blue one.
  if (model_.typeMessageTag != 0 || model_.typePinTag != 0) {
    paint(*typeMessage_, model_.typeMessageTag != 0);
    paint(*typePIN_, model_.typePinTag != 0);
  }
  // The placeholder is a text key and goes to the safe field alone. That field does not exist yet
  // during the first part of UIInit, hence the test.
  if (secTxf_ && model_.passwordPlaceholder) secTxf_->setPlaceholder(L(model_.passwordPlaceholder->c_str()));
}

// ---- life cycle ----

void LoginViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // Runs again when the screen comes back, for example from the settings list, so the cached login
  // and the reported state are reset then too.
  ports::loginFlow()->clearLoginCache();
  ports::loginFlow()->setOrvantaStateWithInfo("1");
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
  ui::UiContext::current().statusBar().style = 1;
  auto& center = platform::NotificationCenter::defaultCenter();
  auto self = weakSelf();
  // Cleared first, so appearing twice in a row does not leave two observers that would both scroll
  // the form.
  keyboardObservers_.clear();
  keyboardObservers_.push_back(center.addObserver(
      ui::kKeyboardWillShowNotification, nullptr,
      [self](const platform::Notification& n) {
        if (auto s = self.lock()) s->keyboardWillAppear(n);
      },
      this));
  keyboardObservers_.push_back(center.addObserver(
      ui::kKeyboardWillHideNotification, nullptr,
      [self](const platform::Notification& n) {
        if (auto s = self.lock()) s->keyboardWillHide(n);
      },
      this));
}

// The status bar goes back to the default as the screen starts to leave,
// not once it has gone: the screen coming in (the workspace home with its
// light bar) sets its own style in between, and a reset at the end would
// undo it.
void LoginViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  ui::UiContext::current().statusBar().style = 0;
}

// Keyboard notices are wanted just while this screen shows; a keyboard on a later screen must not
// scroll this form.
void LoginViewController::viewDidDisappear(bool animated) {
  BaseViewController::viewDidDisappear(animated);
  keyboardObservers_.clear();
}

// ---- screen operations ----

void LoginViewController::gotoLoginSetting() {
  model_.isShow = false;
  auto screen = loginTimeScreens()->makeSettingListViewController();
  if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

// The model moves the tags and the controls follow in syncFromModel. typePinClick and
// hideAutoLoginButton work the same way.
void LoginViewController::typeMessageClick() {
  model_.typeMessageClick();
  syncFromModel();
}

void LoginViewController::typePinClick() {
  model_.typePinClick();
  syncFromModel();
}

void LoginViewController::hideAutoLoginButton() {
  model_.hideAutoLoginButton();
  syncFromModel();
}

void LoginViewController::intarnetSSIDChanged(const platform::Notification& n) {
  const bool intranet = ports::loginFlow()->isIntarnetSSID(n.userInfo["object"]);
  model_.intarnetSSIDChanged(intranet);
  syncFromModel();
}

void LoginViewController::forgotPassword() {
  const std::string url = ValueText(config().forgotPasswordUrl());
  auto& opener = platform::UrlOpener::shared();
  if (opener.canOpenURL(url)) opener.openURL(url);
}

void LoginViewController::updateUserPhoto() {
  const std::string path = ports::loginFlow()->icon();
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "%s", path.c_str());
  if (auto image = ui::Image::fromFile(path)) userPhotoImgV_->setImage(image);
}

// Takes finished text, so callers localise a key first. The model may answer that there is nothing
// to show, and then no alert appears.
void LoginViewController::showAlertWithTitle(const std::optional<std::string>& message) {
  const auto text = LoginModel::alertText(message, L("LOGIN_FAIL_LOGININ_CHANGE_MAILADDRESS"));
  if (!text) return;
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), *text, L("COMMON_CONFIRM"));
  alert->didWhenSelectButtonClicked([](long) {});
  alert->show();
}

// Empties the safe field, the plain field and the password setting. Leaving one out would let
// loginBtnClicked or a later reader pick the old password up again. The account name stays.
void LoginViewController::clearLoginPwd() {
  if (model_.useSafeKeyboard && secTxf_) secTxf_->setSafeCode("");
  userPwdField_->setText("");
  ports::loginFlow()->applyGatewayForKey(Value(""), "password");
}

// Fills the form from another application's request if the model accepts it. The password goes
// into both fields, because loginBtnClicked overwrites the plain one with the safe field's code.
void LoginViewController::loginByThirdApp(const platform::Notification& n) {
  const Value& object = n.userInfo["object"];
  if (!model_.acceptsThirdApp(object)) return;
  // Only an application the gateway lists for single sign-on signs in
  // here; any other caller's account is shown for the user to sign in with,
  // and the auto-login choice stays the user's.
  const bool signIn = n.userInfo[shell::kThirdAppSignInKey].asBool();
  auto flow = ports::loginFlow();
  const std::string name = signIn ? flow->getLoginUserName() : object["username"].asString();
  userAccountField_->setText(model_.userNameByDelUserPrefix(name).value_or(std::string()));
  userPwdField_->setText(object["password"].asString());
  if (model_.useSafeKeyboard && secTxf_) secTxf_->setSafeCode(object["password"].asString());
  if (!signIn) return;
  model_.isAutoLogin = true;
  model_.autoLoginOn = true;
  autoLoginImgV_->setHighlighted(true);
  loginBtnClicked();
}

// Time since the stored press, or 0 when no date is stored. A press at 10:00:00 and a reply at
// 10:00:03.5 give 3.5. Callers must read it before they remove the date.
double LoginViewController::secondsSinceClick() const {
  const Value clicked = platform::UserDefaults::standard().objectForKey(kClickLoginDateKey);
  if (clicked.type() != Value::Type::kDate) return 0;
  const auto now = platform::Runtime::current().clock().wallNow();
  return std::chrono::duration<double>(now - clicked.asDate()).count();
}

// Gathers fields and settings into one input and lets the model judge it. The press time is stored
// first, for the tracker values in onLoginReply.
void LoginViewController::loginBtnClicked() {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kClickLoginDateKey, Value::date(platform::Runtime::current().clock().wallNow()));
  defaults.synchronize();
  resignFiledFirstResponder();
  auto flow = ports::loginFlow();
  LoginInput in;
  in.internetAddress = flow->getSettingWithKey("internetAddress", Value(""));
  in.intranetAddress = flow->getSettingWithKey("intranetAddress", Value(""));
  in.noPassword = ValueText(flow->getSettingWithKey("noPassword", Value("0")));
  // The safe field holds the real input when it is in use, so it must be copied before in.password
  // is read.
  if (model_.useSafeKeyboard && secTxf_) userPwdField_->setText(secTxf_->getSafeCode());
  in.account = userAccountField_->text();
  in.password = userPwdField_->text();
  in.intranetNames = intranetNames();
  in.autoLoginOn = model_.autoLoginOn;
  in.tokenEnable = config().tokenEnable();
  // Asked only where the check reads it, as the steps do.
  if (in.intranetNames) in.netStatusType = flow->getNetStatusType();
  const LoginCheck check = model_.checkInput(in);
  if (const auto* key = std::get_if<std::string>(&check)) {
    showAlertWithTitle(L(key->c_str()));
    return;
  }
  if (config().needSyncMDM() == 1) flow->setItSSOLoginIndex(99);
  loginWithParam(std::get<Value>(check));
}

void LoginViewController::showWaitView() {
  // An earlier wait view is taken down first; otherwise its handle would be overwritten and
  // dismissWaitView could not reach it.
  if (lockView_) lockView_->dissmissLockView();
  lockView_ = HintView::initLockViewWithTitle(L("LOGIN_LOG_ORVANTA"), true, 60);
  lockView_->show();
}

// Does nothing when no wait view is up, so callers need not check.
void LoginViewController::dismissWaitView() {
  if (!lockView_) return;
  lockView_->dissmissLockView();
  lockView_.reset();
}

void LoginViewController::loginWithParam(const Value& param) {
  showWaitView();
  auto flow = ports::loginFlow();
  flow->setIsAutoLogin(false);
  auto self = weakSelf();
  flow->loginWithInfo(param, [self, param](std::int64_t ret, const Value& data, bool) {
    if (auto s = self.lock()) s->onLoginReply(ret, data, param);
  });
}

// Success records the time, clears the press date and moves on; failure records the time if the
// model asks for it and may empty the password. The two paths do not mix, since success returns
// early.
void LoginViewController::onLoginReply(std::int64_t ret, const Value& data, const Value& param) {
  dismissWaitView();
  auto flow = ports::loginFlow();
  auto& defaults = platform::UserDefaults::standard();
  const ReplyDecision decision = model_.replyDecision(ret, data, flow->offlinelogin(), intranetNames());
  if (decision.success) {
    // Measured before the date is removed below; afterwards secondsSinceClick would give 0.
    Value::Dict operation{{"loginSuccessTime", Value(Seconds(secondsSinceClick()))}};
    TrackerManager::shareManager().trackerEventWithCategory("Orvanta:UI_LOGIN", "onLogin", "onLogin success",
                                                            &operation);
    defaults.removeObjectForKey(kClickLoginDateKey);
    defaults.setBool(kForceLoginByUserKey, false);
    defaults.synchronize();
    flow->saveITSSOInfoByUserInfo(param);
    runNext(decision.next);
    return;
  }
  if (decision.trackFailure) {
    Value::Dict operation{{"loginFailTime", Value(Seconds(secondsSinceClick()))}};
    const std::string label = "onLogin errorCode=" + ValueText(data["errorCode"]);
    TrackerManager::shareManager().trackerEventWithCategory("Orvanta:UI_LOGIN", "onLogin", label.c_str(), &operation);
    defaults.removeObjectForKey(kClickLoginDateKey);
  }
  if (decision.clearPassword) clearLoginPwd();
}

// Carries out the step the model chose. It can be entered a second time: after a passed factor it
// runs again with a step computed from the offline flag.
void LoginViewController::runNext(LoginNext next) {
  switch (next) {
    case LoginNext::kCheckVersion:
      checkVersion();
      break;
    case LoginNext::kGenPolicy:
      loginGenPolicy();
      break;
    case LoginNext::kFactor: {
      auto flow = ports::loginFlow();
      FactorHandOver handOver;
      handOver.factorTypes = {"1"};
      handOver.mailAddr = flow->mailAddr();
      handOver.phoneNumbers = {""};
      handOver.isPhoneNumberTextField = true;
      auto self = weakSelf();
      handOver.didAfterFactor = [self](bool succeeded) {
        auto s = self.lock();
        if (!s) return;
        if (succeeded) {
          // The offline flag is read again when the factor is done.
          s->runNext(LoginModel::nextAfterSuccess(ports::loginFlow()->offlinelogin()));
        } else {
          s->clearLoginPwd();
        }
      };
      presentMultipleFactor(std::move(handOver));
      break;
    }
    case LoginNext::kNothing:
      break;
  }
}

// Wraps the factor screen in a navigation controller of its own. A request marked byLoginScreen is
// presented from here; others go on the topmost controller and post a notice once shown.
void LoginViewController::presentMultipleFactor(FactorHandOver handOver) {
  auto factor = MultipleFactorViewController::initWithNibName();
  factor->setFactorTypes(std::move(handOver.factorTypes));
  factor->setMailAddr(std::move(handOver.mailAddr));
  factor->setPhoneNumbers(std::move(handOver.phoneNumbers));
  factor->setIsPhoneNumberTextField(handOver.isPhoneNumberTextField);
  factor->setDidAfterFactor(
      [after = std::move(handOver.didAfterFactor)](MultipleFactorViewController&, bool passed) {
        if (after) after(passed);
      });
  auto nav = std::make_shared<BaseNavigationController>(factor);
  if (handOver.byLoginScreen) {
    presentViewController(nav, true);
    return;
  }
  auto top = topMostController();
  if (!top) {
    shell::WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_ERR, __func__, __LINE__,
                                    "presentMultipleFactor: no window to present on");
    return;
  }
  top->presentViewController(nav, true, [] {
    platform::NotificationCenter::defaultCenter().post(kStopBeginAnimationNotification, nullptr);
  });
}

// Fetches the policy behind a wait view. A ret other than 0 goes on to onGetPolicy; the wait view
// comes down either way.
void LoginViewController::loginGenPolicy() {
  showWaitView();
  auto self = weakSelf();
  ports::loginFlow()->getPolicyWithcallback([self](std::int64_t ret) {
    auto s = self.lock();
    if (!s) return;
    s->dismissWaitView();
    // A refused policy leaves the user on the login screen.
    if (ret != 0) s->onGetPolicy();
  });
}

// Decides whether navigation must be waited for before the first page is requested. Both paths
// share forward, which keeps just a weak pointer and so does not hold the screen alive during the
// wait.
void LoginViewController::onGetPolicy() {
  auto self = weakSelf();
  auto forward = [self] {
    ports::loginFlow()->loginForwardPublicWithCallback([self](const std::optional<std::string>& page) {
      if (auto s = self.lock()) s->gotoPage(page);
    });
  };
  auto flow = ports::loginFlow();
  if (!LoginModel::waitsForNavigation(flow->getSafeCheckMode())) {
    forward();
    return;
  }
  // A failed wait leaves the user on the login screen.
  flow->waitNavigationWithInfo(platform::Value(), [forward](std::int64_t ret) {
    if (ret != 0) forward();
  });
}

// The last step of a login. A name the model maps to no page changes nothing.
void LoginViewController::gotoPage(const std::optional<std::string>& pageName) {
  switch (LoginModel::firstPage(pageName)) {
    case FirstPage::kSafetyCheck:
      if (auto nav = navigationController()) {
        nav->pushViewController(loginTimeScreens()->makeSafetyCheckViewController(), true);
      }
      model_.isShow = false;
      break;
    case FirstPage::kWorkspace:
      // Posted before the dismissal starts, so the notice goes out while the login stack is still
      // up.
      platform::NotificationCenter::defaultCenter().post(kCheckVersionNotification, nullptr);
      // The workspace lies beneath the presented login stack.
      dismissViewControllerAnimated(true, [] {});
      model_.isShow = false;
      break;
    case FirstPage::kNone:
      break;
  }
}

void LoginViewController::autoLoginSelected() {
  resignFiledFirstResponder();
  model_.autoLoginSelected();
  autoLoginImgV_->setHighlighted(model_.autoLoginOn);
}

void LoginViewController::setting() { gotoLoginSetting(); }

void LoginViewController::resignFiledFirstResponder() {
  userAccountField_->resignFirstResponder();
  userPwdField_->resignFirstResponder();
  if (model_.useSafeKeyboard && secTxf_) secTxf_->hiddenSecKeyBoard();
}

// Return in the name field moves on to the password, return in the password field logs in. A
// hidden plain field means the safe one is in use.
bool LoginViewController::textFieldShouldReturn(ui::TextField& field) {
  if (&field == userAccountField_.get()) {
    if (userPwdField_->isHidden()) {
      if (secTxf_) secTxf_->showSecKeyBoard();
    } else {
      userPwdField_->becomeFirstResponder();
    }
  } else if (&field == userPwdField_.get()) {
    loginBtnClicked();
  }
  return true;
}

void LoginViewController::SecTextFieldDoneButtonClick(sdk::SecTextField&) { loginBtnClicked(); }

// The button's lower edge in the screen view's coordinates, plus a gap of 10. A button drawn from
// 400 to 443 gives 453. The conversion is needed because the frame is relative to the scroll view.
double LoginViewController::getLoginBtnBottomYoffsetValue() {
  const ui::Rect r = loginBtn_->superview()->convertRectTo(loginBtn_->frame(), view().get());
  return r.maxY() + 10;
}

// Scrolls up by the part of the form the keyboard would cover, and does nothing if the model finds
// no overlap. The shift is added to the present offset: 30 plus an overlap of 50 gives 80.
void LoginViewController::keyboardWillAppear(const platform::Notification& n) {
  const double bottom = getLoginBtnBottomYoffsetValue();
  const ui::Rect keyboard = ui::rectFromValue(n.userInfo[ui::kKeyboardBoundsUserInfoKey]);
  const double overlap = LoginModel::keyboardOverlap(bottom, view()->bounds().height(), keyboard.height());
  if (overlap <= 0) return;
  const ui::Point offset = scrollView_->contentOffset();
  auto scroll = scrollView_;
  ui::View::animate(0.25, [scroll, offset, overlap] { scroll->setContentOffset({offset.x, offset.y + overlap}); });
}

// Returns the form to its resting place, whatever keyboardWillAppear added. For example, a top
// inset of 20 on version 7 or later means an offset of -20.
void LoginViewController::keyboardWillHide(const platform::Notification& n) {
  // Back to rest: from version 7 the resting offset is above the top inset,
  // which the platform adds by itself for the status bar (20 points there);
  // our scroll view has only the insets it is given.
  const ui::Point to = SystemVersion() >= 7 ? ui::Point{0, -scrollView_->contentInset().top} : ui::Point{0, 0};
  auto scroll = scrollView_;
  ui::View::animate(0.25, [scroll, to] { scroll->setContentOffset(to); });
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "%s", n.name.c_str());
}

}  // namespace orv::app
