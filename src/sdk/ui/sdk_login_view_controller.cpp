// Owner: main.
#include "sdk/ui/sdk_login_view_controller.h"

#include <fstream>
#include <sstream>

#include "base/diagnose/log.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/threads.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/gesture.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "sdk/config/mdm_records.h"
#include "sdk/context/ctx_records.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/mdm/mdm_check_manager.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/product/security_check.h"
#include "sdk/ui/color_hex.h"
#include "sdk/ui/sdk_alert_view.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/image_login_bundle.h"
#include "sdk/ui/parse_config.h"

namespace orv::sdk {

namespace {

constexpr double kRowHeight = 42;
constexpr uint32_t kLoginScreenLogModule = 4096;
constexpr uint32_t kLoginScreenLogError = 1;
constexpr uint32_t kLoginScreenLogInfo = 3;

// True only for a text that is present and empty; a missing one gives false.
bool EmptyText(const OptText& t) { return t && t->empty(); }

// Every other value counts as portrait.
bool IsLandscape(ui::InterfaceOrientation o) {
  return o == ui::InterfaceOrientation::kLandscapeLeft || o == ui::InterfaceOrientation::kLandscapeRight;
}
bool Landscape() { return IsLandscape(ui::UiContext::current().orientation()); }

// The screen in an orientation, the long side across in landscape.
ui::Size ScreenSize(bool landscape) {
  // The two sides are sorted first, so the result is the same whether or not the platform's bounds
  // turn with the device: 320 by 480 and 480 by 320 both give 480 by 320 for landscape.
  const ui::Rect b = ui::Screen::main().bounds();
  const double lo = std::min(b.width(), b.height()), hi = std::max(b.width(), b.height());
  return landscape ? ui::Size{hi, lo} : ui::Size{lo, hi};
}
ui::Size ScreenSize() { return ScreenSize(Landscape()); }

// A missing bundle and a file that cannot be opened both give nullopt, on which UIInit builds the
// default form.
std::optional<std::string> ReadColorsConfig() {
  const auto bundle = platform::Bundle::main().pathForResource("orvantasdkBundle", "bundle");
  if (!bundle) return std::nullopt;
  std::ifstream in(*bundle + "/colors.config", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looked up in the application's own bundle, not in the SDK's; null when it has no such image.
std::shared_ptr<ui::Image> Logo() {
  const auto path = platform::Bundle::main().pathForResource("orvanta_user_h", "png");
  return path ? ui::Image::fromFile(*path) : nullptr;
}

}  // namespace

// The nib name is only recorded and the bundle path is ignored: the views are built in code once
// the view has loaded.
std::shared_ptr<OrvantaLoginViewController> OrvantaLoginViewController::initWithNibName(const std::string& nibName,
                                                                                      const std::string& bundlePath) {
  (void)bundlePath;
  auto vc = init();
  vc->nibName_ = nibName;
  vc->loginVYOffset_ = 0;
  return vc;
}

std::shared_ptr<OrvantaLoginViewController> OrvantaLoginViewController::init() {
  auto vc = ui::make<OrvantaLoginViewController>();
  // Done here and not in the constructor, because the handlers need a weak pointer from self(),
  // and no shared pointer owns the object while its constructor runs. A screen made without init
  // does not hear of the application's return.
  vc->observeApplication();
  return vc;
}

OrvantaLoginViewController::OrvantaLoginViewController() = default;

// Registrations end with their vectors.
OrvantaLoginViewController::~OrvantaLoginViewController() = default;

std::shared_ptr<OrvantaLoginViewController> OrvantaLoginViewController::self() {
  return std::static_pointer_cast<OrvantaLoginViewController>(selfVc());
}

// The handlers hold the screen weakly. A strong pointer would keep it alive, and the
// registrations, which end with the screen's own vectors, would then not end either.
void OrvantaLoginViewController::observeApplication() {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<OrvantaLoginViewController> weak = self();
  appObservers_.push_back(center.addObserver(
      kWillEnterForegroundNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto s = weak.lock()) s->didReceiveAppBecomeActive();
      },
      this));
  appObservers_.push_back(center.addObserver(
      ui::kWillChangeStatusBarFrameNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto s = weak.lock()) s->applicationwillChangeStatusBarFrame();
      },
      this));
}

// The order matters: the scroll view has to exist before UIInit fills it, and the fields have to
// exist and be filled before mdmCheckProcess, which can start a login that reads them.
void OrvantaLoginViewController::viewDidLoad() {
  OrvantaBaseViewController::viewDidLoad();
  // 1 means the form is in its place, 2 that it has been moved up for the keyboard.
  keyboardState_ = 1;
  std::weak_ptr<OrvantaLoginViewController> weak = self();
  scrollView_ = ui::make<ui::ScrollView>(view()->bounds());
  scrollView_->setIdentifier("OrvantaLoginViewController.scrollView");
  scrollView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  view()->addSubview(scrollView_);
  // A tap beside the fields puts the keyboard away.
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(weak, [weak](ui::GestureRecognizer&) {
    if (auto s = weak.lock()) s->resignFiledFirstResponder();
  });
  scrollView_->addGestureRecognizer(tap);
  auto& center = platform::NotificationCenter::defaultCenter();
  keyboardObservers_.push_back(center.addObserver(
      ui::kKeyboardWillShowNotification, nullptr,
      [weak](const platform::Notification& n) {
        if (auto s = weak.lock()) s->keyboardWillAppear(n);
      },
      this));
  keyboardObservers_.push_back(center.addObserver(
      ui::kKeyboardWillHideNotification, nullptr,
      [weak](const platform::Notification& n) {
        if (auto s = weak.lock()) s->keyboardWillHide(n);
      },
      this));
  UIInit();
  // When UIInit has opened the settings because both addresses are empty, this does nothing:
  // canAutoLogin is false for such parameters.
  mdmCheckProcess();
}

// Places the form again on each appearance, since the device may have been turned while another
// screen was in front.
void OrvantaLoginViewController::viewWillAppear(bool animated) {
  OrvantaBaseViewController::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
  if (enableCustomized_) {
    // Used only for its placement; the duration is ignored there.
    willRotateToInterfaceOrientation(ui::UiContext::current().orientation(), 1);
  } else if (sdkOnPad()) {
    placeTabletPasswordField(Landscape());
  } else if (userPwdField_ && userAccountField_) {
    const ui::Rect f = userAccountField_->frame();
    const SdkLoginFrame p = SdkLoginModel::phonePasswordFrame({f.origin.x, f.origin.y, f.width(), f.height()});
    userPwdField_->setFrame({p.x, p.y, p.width, p.height});
  }
  // Last, because for a tall status bar it moves the views relative to where they stand now.
  adjustLayout();
}

// The customised layout needs a configuration that is found, parses and is a dictionary; a failure
// at one of these steps gives the default form. The fields are then filled from loginParam_, which
// therefore has to be set before the view loads to have an effect here.
void OrvantaLoginViewController::UIInit() {
  const auto text = ReadColorsConfig();
  std::optional<SdkLoginLook> look;
  if (text) {
    if (auto config = OrvantaParseConfig::dictionaryByDeleteNotes(std::string_view(*text))) {
      look = SdkLoginModel::lookFromConfig(*config);
    }
  }
  enableCustomized_ = look.has_value();
  if (look) {
    buildCustomized(*look);
  } else {
    buildDefault();
  }
  if (loginParam_) {
    const auto& user = loginParam_->userInfo;
    if (user && user->userName && !user->userName->empty()) userAccountField_->setText(*user->userName);
    // The saved password is filled in only for loginType 1, the same value that ticks the
    // auto-login box below.
    if (loginParam_->loginType == 1 && user && user->password && !user->password->empty()) {
      userPwdField_->setSafeCode(*user->password);
    }
    autoLoginImgV_->setHighlighted(loginParam_->loginType == 1);
    // Two present but empty addresses send the user straight to the settings. Missing addresses do
    // not, nor does a single empty one.
    if (EmptyText(loginParam_->internetAddress) && EmptyText(loginParam_->intranetAddress)) {
      gotoLoginSettingWithInterAddr(loginParam_->internetAddress, loginParam_->intranetAddress);
    }
  }
}

// The views are stacked downwards, with positions mostly derived from the view above. On a phone
// the logo ends at y 140, the fields start at 180 and 240, the auto-login row at 285 and the login
// button at 325.
void OrvantaLoginViewController::buildDefault() {
  const bool pad = sdkOnPad();
  const ui::Rect b = view()->bounds();
  view()->setBackgroundColor(ui::Color::rgba(35 / 255.0, 174 / 255.0, 243 / 255.0));
  std::weak_ptr<OrvantaLoginViewController> weak = self();
  // The phone and tablet forms, centred on the screen's width.
  const double formWidth = pad ? 300 : 245;
  // A tablet gives 233, and the checkbox adds the 45 back to stand at 278. A phone 320 wide gives
  // 37.5.
  const double x0 = pad ? 278 - 45 : (b.width() - formWidth) / 2;
  const double logoSide = pad ? 120 : 80;
  userPhotoImgV_ = ui::make<ui::ImageView>(Logo());
  userPhotoImgV_->setIdentifier("OrvantaLoginViewController.logo");
  userPhotoImgV_->setFrame({(b.width() - logoSide) / 2, pad ? 180.0 : 60.0, logoSide, logoSide});
  // Half the side makes the square a circle; masksToBounds is needed as well, or the image would
  // keep its corners.
  userPhotoImgV_->layer().cornerRadius = logoSide / 2;
  userPhotoImgV_->layer().masksToBounds = true;
  userPhotoImgV_->layer().borderWidth = pad ? 4 : 2;
  userPhotoImgV_->layer().borderColor = ui::Color::white();
  scrollView_->addSubview(userPhotoImgV_);

  const double fieldY = pad ? 348 : userPhotoImgV_->frame().maxY() + 40;
  userAccountField_ = ui::make<ui::TextField>(ui::Rect{pad ? 278.0 : 66.0, fieldY, 245, 30});
  // The phone's field keeps 66 points free on both sides: 188 wide on a screen of 320.
  if (!pad) userAccountField_->setFrame({66, fieldY, b.width() - 2 * 66, 30});
  userAccountField_->setIdentifier("OrvantaLoginViewController.userAccountField");
  userAccountField_->setPlaceholder(valueForKey("LOGIN_EMAIL_USERNAME"));
  userAccountField_->setBackgroundColor(ui::Color::white());
  scrollView_->addSubview(userAccountField_);

  // Read once, when the field is built; changing the option later does not change the field.
  // Without parameters the ordinary keyboard is used.
  const bool safe = loginParam_ ? loginParam_->useSafeKeyboard : false;
  SdkLoginFrame p = pad ? SdkLoginModel::tabletPasswordFrame(Landscape())
                        : SdkLoginModel::phonePasswordFrame({userAccountField_->frame().origin.x,
                                                             userAccountField_->frame().origin.y,
                                                             userAccountField_->frame().width(),
                                                             userAccountField_->frame().height()});
  // No delegate: the default form's done key does not log in.
  userPwdField_ = SecTextField::initWithFrame({p.x, p.y, p.width, p.height}, safe);
  userPwdField_->setIdentifier("OrvantaLoginViewController.userPwdField");
  userPwdField_->setPlaceholder(valueForKey("LOGIN_EMAIL_PASSWORD"));
  userPwdField_->setBackgroundColor(ui::Color::white());
  scrollView_->addSubview(userPwdField_);

  const double rowY = userPwdField_->frame().maxY() + 15;
  autoLoginImgV_ = ui::make<ui::ImageView>(ui::Rect{x0 + (pad ? 45 : 0), rowY, 20, 20});
  autoLoginImgV_->setIdentifier("OrvantaLoginViewController.autoLoginImage");
  autoLoginImgV_->setImage(imageLoginBundleNamed("checkbox_off"));
  autoLoginImgV_->setHighlightedImage(imageLoginBundleNamed("checkbox_on"));
  scrollView_->addSubview(autoLoginImgV_);
  autoLab_ = ui::make<ui::Label>(ui::Rect{autoLoginImgV_->frame().origin.x + 25, rowY - 2, 160, 24});
  autoLab_->setText(valueForKey("LOGIN_AUTOLOGIN"));
  autoLab_->setTextColor(ui::Color::white());
  scrollView_->addSubview(autoLab_);
  // A button without title or image, laid over the checkbox and its label so that the whole row
  // takes the touch. It is added after them to lie on top.
  autoLoginButton_ = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{autoLoginImgV_->frame().origin.x, rowY - 5, 190, 30});
  autoLoginButton_->setIdentifier("OrvantaLoginViewController.autoLoginButton");
  autoLoginButton_->addTarget(
      weak, [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->autoLoginSelected();
      },
      ui::kTouchUpInside);
  scrollView_->addSubview(autoLoginButton_);

  loginBtn_ = ui::make<ui::Button>(ui::ButtonType::kCustom,
                                   ui::Rect{userAccountField_->frame().origin.x, rowY + 40, userAccountField_->frame().width(), 40});
  loginBtn_->setIdentifier("OrvantaLoginViewController.loginButton");
  loginBtn_->setBackgroundImage(imageLoginBundleNamed("login_nomal.png"), ui::kStateNormal);
  loginBtn_->setBackgroundImage(imageLoginBundleNamed("login_hit.png"), ui::kStateHighlighted);
  loginBtn_->setTitle(valueForKey("LOGIN_LOGIN"), ui::kStateNormal);
  loginBtn_->layer().cornerRadius = 4;
  loginBtn_->addTarget(
      weak, [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->loginBtnClicked();
      },
      ui::kTouchUpInside);
  scrollView_->addSubview(loginBtn_);
  loginlabel_ = ui::make<ui::Label>(ui::Rect{0, loginBtn_->frame().maxY() + 5, b.width(), 20});
  loginlabel_->setText("");
  scrollView_->addSubview(loginlabel_);

  // 40 points from the right and bottom edges: (256, 416) in a view of 320 by 480. It is added to
  // the view and not to the scroll view, so it stays where it is when the form moves up for the
  // keyboard.
  settingBtn_ = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{b.width() - 40 - 24, b.height() - 40 - 24, 24, 24});
  settingBtn_->setIdentifier("OrvantaLoginViewController.settingButton");
  settingBtn_->setImage(imageLoginBundleNamed("setting_off.png"), ui::kStateNormal);
  // The stretching left and top margins keep its distance to the right and bottom edges when the
  // view changes size.
  settingBtn_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
  settingBtn_->addTarget(
      weak, [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->setting();
      },
      ui::kTouchUpInside);
  view()->addSubview(settingBtn_);
}

// The form is built inside mainView_, in that view's own coordinates. Its size is known only after
// the login button has been placed, and placeCustomized then moves it as one block. Later turns of
// the device need only that move.
void OrvantaLoginViewController::buildCustomized(const SdkLoginLook& look) {
  const bool pad = sdkOnPad();
  const ui::Size screen = ScreenSize();
  std::weak_ptr<OrvantaLoginViewController> weak = self();
  view()->setBackgroundColor(colorWithHexString(look.background));
  loginVYOffset_ = static_cast<float>(look.vOffset);
  mainView_ = ui::make<ui::View>(ui::Rect{});
  mainView_->setIdentifier("OrvantaLoginViewController.mainView");
  scrollView_->addSubview(mainView_);

  userPhotoImgV_ = ui::make<ui::ImageView>(Logo());
  userPhotoImgV_->setIdentifier("OrvantaLoginViewController.logo");
  // A hidden logo keeps size 0, so the first row then starts at y 25 and the width is the row's
  // alone.
  double logoW = 0, logoH = 0;
  if (look.showLogo) {
    logoW = look.logoWidth;
    logoH = look.logoHeight;
    const double maxW = SdkLoginModel::maxLogoWidth(pad, screen.width);
    // Only shrinks, keeping the proportions; the height has to be worked out before the width is
    // overwritten. Example: a 300 by 100 logo on a phone 320 wide becomes 224 by about 74.7.
    if (logoW > maxW && logoW > 0) {
      logoH = logoH * maxW / logoW;
      logoW = maxW;
    }
  }
  const double rowW = SdkLoginModel::customRowWidth(pad, screen.width);
  // The wider of the logo and the rows sets the container's width, and both are centred in it.
  const double width = std::max(logoW, rowW);
  userPhotoImgV_->setFrame({(width - logoW) / 2, 0, logoW, logoH});
  mainView_->addSubview(userPhotoImgV_);

  // Makes one field's row, centred in the container. It captures the widths by reference and is
  // used only within this function. An empty background text gives white.
  auto row = [&](const SdkLoginLook::Box& box, double y) {
    auto v = ui::make<ui::View>(ui::Rect{(width - rowW) / 2, y, rowW, kRowHeight});
    v->setBackgroundColor(box.background.empty() ? ui::Color::white() : colorWithHexString(box.background));
    v->layer().cornerRadius = box.cornerRadius;
    v->layer().borderWidth = box.borderWidth;
    v->layer().borderColor = colorWithHexString(box.borderColor);
    mainView_->addSubview(v);
    return v;
  };
  userAccoutView_ = row(look.account, userPhotoImgV_->frame().maxY() + 25);
  userAccountImage_ = ui::make<ui::ImageView>(ui::Rect{5, 9, 25, 25});
  userAccoutView_->addSubview(userAccountImage_);
  userAccountField_ = ui::make<ui::TextField>(ui::Rect{40, 0, rowW - 40, kRowHeight});
  userAccountField_->setIdentifier("OrvantaLoginViewController.userAccountField");
  userAccountField_->setPlaceholder(valueForKey("LOGIN_EMAIL_USERNAME"));
  userAccoutView_->addSubview(userAccountField_);

  userPwdView_ = row(look.password, userAccoutView_->frame().maxY() + look.inputFieldYSpace);
  userPwdImage_ = ui::make<ui::ImageView>(ui::Rect{5, 9, 25, 25});
  userPwdView_->addSubview(userPwdImage_);
  const bool safe = loginParam_ ? loginParam_->useSafeKeyboard : false;
  // The screen is the field's delegate in this layout, so the done key logs in through
  // SecTextFieldDoneButtonClick.
  userPwdField_ = SecTextField::initWithFrame({35, 0, rowW - 35, kRowHeight}, safe, true,
                                              std::static_pointer_cast<SecTextFieldDelegate>(self()));
  userPwdField_->setIdentifier("OrvantaLoginViewController.userPwdField");
  userPwdField_->setPlaceholder(valueForKey("LOGIN_EMAIL_PASSWORD"));
  userPwdView_->addSubview(userPwdField_);

  const double below = userPwdView_->frame().maxY();
  autoLoginImgV_ = ui::make<ui::ImageView>(ui::Rect{userPwdView_->frame().origin.x, below + 15, 20, 20});
  autoLoginImgV_->setIdentifier("OrvantaLoginViewController.autoLoginImage");
  autoLoginImgV_->setImage(imageLoginBundleNamed("checkbox_off"));
  autoLoginImgV_->setHighlightedImage(imageLoginBundleNamed("checkbox_on"));
  autoLab_ = ui::make<ui::Label>(ui::Rect{autoLoginImgV_->frame().origin.x + 25, below + 13, 160, 24});
  autoLab_->setText(valueForKey("LOGIN_AUTOLOGIN"));
  autoLab_->setTextColor(colorWithHexString(look.autoLoginTitleColor));
  autoLoginButton_ = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{autoLoginImgV_->frame().origin.x, below + 10, 190, 30});
  autoLoginButton_->setIdentifier("OrvantaLoginViewController.autoLoginButton");
  autoLoginButton_->addTarget(
      weak, [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->autoLoginSelected();
      },
      ui::kTouchUpInside);
  // Made even when the look hides them: UIInit and doRealLogin use autoLoginImgV_ without a null
  // check. Hidden, the image still holds the auto-login choice taken from loginType.
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{autoLoginImgV_, autoLab_, autoLoginButton_}) {
    mainView_->addSubview(v);
    v->setHidden(!look.showAutoLogin);
  }

  // Without the auto-login row the button moves up by 35 points into its place.
  loginBtn_ = ui::make<ui::Button>(ui::ButtonType::kCustom,
                                   ui::Rect{(width - rowW) / 2, below + (look.showAutoLogin ? 75 : 40), rowW, kRowHeight});
  loginBtn_->setIdentifier("OrvantaLoginViewController.loginButton");
  loginBtn_->setTitle(valueForKey("LOGIN_LOGIN"), ui::kStateNormal);
  loginBtn_->setTitleColor(colorWithHexString(look.buttonTitle), ui::kStateNormal);
  // A small image of one colour serves as background, which gives the button a different colour
  // for each of its two states.
  loginBtn_->setBackgroundImage(getImageBySize(colorWithHexString(look.buttonNormal), {4, 4}), ui::kStateNormal);
  loginBtn_->setBackgroundImage(getImageBySize(colorWithHexString(look.buttonHighlighted), {4, 4}),
                                ui::kStateHighlighted);
  loginBtn_->layer().cornerRadius = look.button.cornerRadius;
  loginBtn_->layer().borderWidth = look.button.borderWidth;
  loginBtn_->layer().borderColor = colorWithHexString(look.button.borderColor);
  // Cuts the background image to the rounded corners.
  loginBtn_->layer().masksToBounds = true;
  loginBtn_->addTarget(
      weak, [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->loginBtnClicked();
      },
      ui::kTouchUpInside);
  mainView_->addSubview(loginBtn_);
  // The button is the lowest view, so its bottom edge is the container's height. The origin is
  // only provisional.
  mainView_->setFrame({0, 0, width, loginBtn_->frame().maxY()});

  settingBtn_ = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{});
  settingBtn_->setIdentifier("OrvantaLoginViewController.settingButton");
  settingBtn_->setImage(imageLoginBundleNamed("setting_on.png"), ui::kStateNormal);
  settingBtn_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
  settingBtn_->addTarget(
      weak, [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->setting();
      },
      ui::kTouchUpInside);
  // The button exists either way, so the placement code needs no special case; it is merely not
  // added to the view when the look leaves it out.
  if (look.showSettingButton) {
    view()->addSubview(settingBtn_);
    view()->bringSubviewToFront(settingBtn_);
  }
  placeCustomized();
}

void OrvantaLoginViewController::placeCustomized() { placeCustomized(Landscape()); }

void OrvantaLoginViewController::placeCustomized(bool landscape) {
  // The scroll view follows the view by its mask; sizing it here for the
  // coming orientation would be resized again when the view turns.
  const ui::Size s = ScreenSize(landscape);
  if (mainView_) {
    const ui::Rect f = mainView_->frame();
    // Centred, then 15 points up, then down by the configured offset, or up when that is negative.
    // Example: a form of 265 by 300 on a screen of 320 by 480 with offset 0 stands at (27.5, 75).
    // The size stays as built, whatever the orientation.
    mainView_->setFrame({(s.width - f.width()) / 2, (s.height - f.height()) / 2 - 15 + loginVYOffset_, f.width(),
                         f.height()});
  }
  // By the view's own bounds: its margins follow the view when it grows
  // later (the hidden navigation bar).
  if (settingBtn_) {
    const ui::Rect b = view()->bounds();
    settingBtn_->setFrame({b.width() - 40 - 24, b.height() - 40 - 24, 24, 24});
  }
}

// Moves the password field to its place for the orientation and the rest of the form by the same
// distance. From portrait to landscape that is 127 to the right and 103 up. The settings button is
// left out, because it follows the view's corner by its mask.
void OrvantaLoginViewController::placeTabletPasswordField(bool landscape) {
  if (!userPwdField_) return;
  const SdkLoginFrame p = SdkLoginModel::tabletPasswordFrame(landscape);
  // Taken before the field moves, as the distance is measured from it. A second call for the same
  // orientation finds 0 and 0 and leaves the form alone.
  const ui::Rect was = userPwdField_->frame();
  userPwdField_->setFrame({p.x, p.y, p.width, p.height});
  // The rest of the default form keeps its place beside the password field.
  const double dx = p.x - was.origin.x, dy = p.y - was.origin.y;
  if (dx == 0 && dy == 0) return;
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{userPhotoImgV_, userAccountField_, autoLoginImgV_, autoLab_,
                                                             autoLoginButton_, loginBtn_, loginlabel_}) {
    if (!v) continue;
    const ui::Rect f = v->frame();
    v->setFrame({f.origin.x + dx, f.origin.y + dy, f.width(), f.height()});
  }
}

// The orientation comes as an argument because the turn has not happened yet and the current one
// would still be the old. The phone's default form is not moved here.
void OrvantaLoginViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double duration) {
  (void)duration;
  const bool landscape = IsLandscape(to);
  if (enableCustomized_) {
    placeCustomized(landscape);
  } else if (sdkOnPad()) {
    placeTabletPasswordField(landscape);
  }
}

// Phones only. An in-call status bar of 40 points moves the form and the settings button up by 20;
// with the usual bar or a hidden one they are placed afresh for the current view.
void OrvantaLoginViewController::adjustLayout() {
  if (sdkOnPad() || !scrollView_) return;
  const auto& bar = ui::UiContext::current().statusBar();
  const double height = bar.hidden ? 0 : (bar.inCall ? 40 : 20);
  if (height > 20) {
    const double excess = height - 20;
    // The default form has no mainView_, so there only the settings button is moved.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>{mainView_, settingBtn_}) {
      if (!v) continue;
      ui::Rect f = v->frame();
      v->setFrame({f.origin.x, f.origin.y - excess, f.width(), f.height()});
    }
  } else if (mainView_) {
    placeCustomized();
  } else if (settingBtn_) {
    const ui::Rect b = view()->bounds();
    settingBtn_->setFrame({b.width() - 40 - 24, b.height() - 40 - 24, 24, 24});
  }
}

void OrvantaLoginViewController::keyboardWillAppear(const platform::Notification& n) {
  auto* nav = navigationController();
  // Ignored while another screen is in front, without a navigation controller, and when the form
  // has already moved: a second notice for the same keyboard would add the shift again.
  if (!nav || nav->visibleViewController().get() != this || keyboardState_ != 1) return;
  const ui::Rect keyboard = ui::rectFromValue(n.userInfo[ui::kKeyboardBoundsUserInfoKey]);
  const ui::Rect screen = ui::Screen::main().bounds();
  const double longSide = std::max(screen.width(), screen.height());
  const double shortSide = std::min(screen.width(), screen.height());
  // The customised form has to stay visible down to the container's bottom edge, the default one
  // down to its login button.
  const auto& form = mainView_ ? mainView_ : std::static_pointer_cast<ui::View>(loginBtn_);
  // A frame is given in the superview's coordinates, so the superview converts it; the result is
  // in the view's, where its bottom edge can be compared with the screen's height.
  const ui::Rect r = form->superview()->convertRectTo(form->frame(), view().get());
  const double shift = SdkLoginModel::keyboardShift(keyboard.height(), longSide, shortSide, sdkOnPad() && Landscape(),
                                                    r.maxY());
  // The state stays 1, so a taller keyboard shown later can still move the form.
  if (shift <= 0) return;
  keyboardState_ = 2;
  // The animation holds its own pointer to the scroll view and does not depend on the screen.
  auto scroll = scrollView_;
  const ui::Point offset = scroll->contentOffset();
  ui::View::animate(0.25, [scroll, offset, shift] { scroll->setContentOffset({offset.x, offset.y + shift}); });
}

void OrvantaLoginViewController::keyboardWillHide(const platform::Notification&) {
  auto* nav = navigationController();
  if (!nav || nav->visibleViewController().get() != this) return;
  // Back to 1 even when the form had not moved, so the next keyboard is measured afresh.
  keyboardState_ = 1;
  auto scroll = scrollView_;
  // Goes to a fixed offset and not to the one the form had before the keyboard came.
  ui::View::animate(0.25, [scroll] { scroll->setContentOffset({0, -20}); });
}

// The image's highlighted state is the only place the choice is kept until the login reads it;
// loginParam_->loginType is not changed.
void OrvantaLoginViewController::autoLoginSelected() {
  resignFiledFirstResponder();
  autoLoginImgV_->setHighlighted(!autoLoginImgV_->isHighlighted());
}

void OrvantaLoginViewController::setting() {
  gotoLoginSettingWithInterAddr(loginParam_ ? loginParam_->internetAddress : OptText{},
                                loginParam_ ? loginParam_->intranetAddress : OptText{});
}

// Reached from the customised form only, since the default one gives its password field no
// delegate. It takes the same path as the login button, MDM check included.
void OrvantaLoginViewController::SecTextFieldDoneButtonClick(SecTextField&) {
  WriteLog(kLoginScreenLogModule, kLoginScreenLogInfo, __func__, __LINE__, "%s", "sdk login: done key");
  loginBtnClicked();
}

// Without a navigation controller nothing is shown.
void OrvantaLoginViewController::gotoLoginSettingWithInterAddr(const OptText& internet, const OptText& intranet) {
  auto settings = ui::make<OrvantaSettingListViewController>();
  settings->setInternetAddress(internet);
  settings->setIntranetAddress(intranet);
  settings->setDelegate(std::static_pointer_cast<OrvantaSettingListDelegate>(self()));
  if (auto* nav = dynamic_cast<OrvantaBaseNavigationController*>(navigationController())) {
    nav->pushViewController(settings, true);
  } else if (auto* plain = navigationController()) {
    plain->pushViewController(settings, true);
  }
}

// Creates the parameters when the screen was opened without them, so that the entered addresses
// have a place. Both are overwritten, also by missing ones.
void OrvantaLoginViewController::saveToLoginParamWithInterAddr(const OptText& internet, const OptText& intranet) {
  if (!loginParam_) loginParam_ = LoginParam::init();
  loginParam_->internetAddress = internet;
  loginParam_->intranetAddress = intranet;
}

void OrvantaLoginViewController::resignFiledFirstResponder() {
  if (userAccountField_) userAccountField_->resignFirstResponder();
  if (userPwdField_) {
    userPwdField_->resignFirstResponder();
    userPwdField_->hiddenSecKeyBoard();
  }
}

bool OrvantaLoginViewController::canAutoLogin() const { return SdkLoginModel::canAutoLogin(loginParam_.get()); }

void OrvantaLoginViewController::mdmCheckProcess() {
  // The verdict is asked for only with the MDM option set. The 0 used otherwise has no effect,
  // since the model then answers kNothing.
  const int verdict = loginParam_ && loginParam_->checkMdmWhenLogin ? Orvanta_SDK_CheckMDMValid() : 0;
  switch (SdkLoginModel::mdmCheckProcess(loginParam_.get(), verdict)) {
    case SdkLoginStep::kOpenMainApp: doOpenOrvantaToMdmCheck(); break;
    case SdkLoginStep::kLogin: doRealLogin(); break;
    case SdkLoginStep::kNothing: break;
  }
}

void OrvantaLoginViewController::loginBtnClicked() {
  // The same conditions under which the model looks at the verdict, so the check is not run when
  // its result could not matter.
  const bool asked = loginParam_ && loginParam_->checkMdmWhenLogin && canAutoLogin();
  const int verdict = asked ? Orvanta_SDK_CheckMDMValid() : 0;
  if (SdkLoginModel::loginBtnClicked(loginParam_.get(), verdict) == SdkLoginStep::kOpenMainApp) {
    doOpenOrvantaToMdmCheck();
  } else {
    doRealLogin();
  }
}

// True without asking the platform when the option is off or there are no parameters, which lets
// the MDM path go on.
bool OrvantaLoginViewController::isInstalledOrvanta() const {
  if (!loginParam_ || !loginParam_->chekcOrvantaWhenLogin) return true;
  return platform::UrlOpener::shared().canOpenURL(loginParam_->orvantaUrlScheme.value_or(""));
}

// Has no delegate, so the button only closes the alert. It uses no member of the screen, which
// lets the login task show an alert even after the screen is gone.
void OrvantaLoginViewController::showStandardAlert(const std::string& title, const std::string& message) {
  ui::make<ui::AlertView>(title, message, std::weak_ptr<ui::AlertViewDelegate>{}, valueForKey("AlertButton OK"))->show();
}

void OrvantaLoginViewController::doOpenOrvantaToMdmCheck() {
  if (!isInstalledOrvanta()) {
    const SdkLoginRefusal r = SdkLoginModel::notInstalledAlert();
    const std::string display = loginParam_ ? loginParam_->orvantaDisplayName.value_or("") : "";
    // Filled at its placeholder, so both paths read the same.
    showStandardAlert(r.title, SdkLoginModel::fillPlaceholder(r.message, display));
    return;
  }
  // Stays up while the user is in the main application; a return with a valid verdict takes it
  // down.
  showLockView("LOGIN_MDM_CHECKING");
  // loginParam_ needs no check here: each step that leads to this method requires parameters.
  SDKMdmCheckManager::shareManager().toOpenOrvantarDoMdmCheckWithSrcURL(loginParam_->appCurrentUrl.value_or(""));
  // Tells the next return to the foreground that a login is to follow. It is not set when the main
  // application is missing, since no check is under way then.
  isOrvantaMDMChecking_ = true;
}

// Only for screens with the MDM option. It takes over the SDK's current login record, shows it in
// the fields, resets the context to that user and then decides by a new verdict.
void OrvantaLoginViewController::didReceiveAppBecomeActive() {
  if (!loginParam_ || !loginParam_->checkMdmWhenLogin) return;
  const auto current = SdkLoginModel::getCurrentLoginParam(loginParam_);
  // The same pointer back means there was no usable record, so the present values stay. Otherwise
  // only the user and the addresses are copied: the new object holds nothing else from the record,
  // and replacing loginParam_ by it would lose the options set by the application.
  if (current != loginParam_) {
    loginParam_->userInfo = current->userInfo;
    loginParam_->internetAddress = current->internetAddress;
    loginParam_->intranetAddress = current->intranetAddress;
  }
  const auto& user = loginParam_->userInfo;
  // The fields have to follow the record because doRealLogin takes the user name and password from
  // them and not from userInfo.
  userAccountField_->setText(user && user->userName ? *user->userName : "");
  userPwdField_->setSafeCode(user && user->password ? *user->password : "");
  if (user && user->userName && !user->userName->empty()) {
    // A failed reset ends the handling before the check: no login starts, and a pending wait stays
    // pending.
    if (!SDKContext::getInstance()->resetUser(user->userName)) {
      WriteLog(kLoginScreenLogModule, kLoginScreenLogError, __func__, __LINE__, "%s", "sdkmdm:SDKContext reset user failed!");
      return;
    }
  }
  const int verdict = Orvanta_SDK_CheckMDMValid();
  switch (SdkLoginModel::foregroundReturn(loginParam_.get(), verdict, isOrvantaMDMChecking_)) {
    case SdkLoginStep::kLogin:
      // Cleared before the login, so another return to the foreground with a valid verdict does
      // not log in a second time.
      isOrvantaMDMChecking_ = false;
      dismissLockView();
      doRealLogin();
      break;
    case SdkLoginStep::kOpenMainApp: doOpenOrvantaToMdmCheck(); break;
    case SdkLoginStep::kNothing: break;
  }
}

void OrvantaLoginViewController::showLockView(const std::string& key) {
  // The old hint goes first. Otherwise the new one would wait behind it in the queue, and with
  // lockView_ overwritten nothing here could dismiss the old one.
  dismissLockView();
  lockView_ = OrvantaHintView::initLockViewWithTitle(valueForKey(key), true);
  lockView_->show();
}

// Does nothing without a lock view, so it can be called before a new one is shown and again on
// each way out of a login.
void OrvantaLoginViewController::dismissLockView() {
  if (lockView_) lockView_->dissmissLockView();
  lockView_.reset();
}

// The first part runs on the main thread: it reads the fields, checks the form and stores the
// values. The request then runs on a background queue, and whatever touches views from there goes
// back through the main queue.
void OrvantaLoginViewController::doRealLogin() {
  resignFiledFirstResponder();
  if (!loginParam_) loginParam_ = LoginParam::init();
  SdkLoginModel::Form form;
  form.param = loginParam_.get();
  form.userName = userAccountField_->text();
  form.password = userPwdField_->getSafeCode();
  long count = 0;
  // Keeps the count that the check reads, so that a wrong password can store count + 1 later
  // without decoding the record again. The reference is good because the form does not outlive
  // this call.
  form.wrongCount = [&count] { return count = SdkLoginModel::getLoginWrongTimesPolicy(); };
  form.canOpenUrl = [](const std::string& url) { return platform::UrlOpener::shared().canOpenURL(url); };
  if (const auto refusal = SdkLoginModel::checkBeforeLogin(form)) {
    if (refusal->hintAlert) {
      showAlertWithTitle(refusal->message);
    } else {
      if (refusal->title == valueForKey("AlertTitle Information")) {
        WriteLog(kLoginScreenLogModule, kLoginScreenLogError, __func__, __LINE__, "%s", "sdk login: main application not installed");
      }
      showStandardAlert(refusal->title, refusal->message);
    }
    return;
  }
  // Written only after the checks, so a refused form leaves the user data of the parameters as it
  // was.
  if (!loginParam_->userInfo) loginParam_->userInfo = OrvantaUserInfo::init();
  loginParam_->userInfo->userName = form.userName;
  loginParam_->userInfo->password = form.password;
  // Read here, on the main thread, because the background task must not touch views.
  const bool autoLogin = autoLoginImgV_->isHighlighted();
  dismissLockView();

  std::weak_ptr<OrvantaLoginViewController> weak = self();
  auto param = loginParam_;
  // The task holds the parameters strongly and the screen weakly: the request can finish with
  // valid parameters even if the screen is closed meanwhile.
  platform::BackgroundQueue::global().dispatch([weak, param, autoLogin, count] {
    auto& main = platform::MainQueue::shared();
    // Ends the login before a request is made. The alert is shown even when the screen no longer
    // exists.
    if (param->checkJealbreakWhenLogin && OrvantaSecurityCheck::jealbreakCheck()) {
      main.post([weak] {
        if (auto s = weak.lock()) s->dismissLockView();
        showStandardAlert(valueForKey("MDM_CHECK"), valueForKey("MDM_DEVICE_IS_JEALBREAK"));
      });
      return;
    }
    // Posted without waiting, so the request is not held up by the hint.
    main.post([weak] {
      if (auto s = weak.lock()) s->showLockView("LOGIN_LOG_ORVANTA");
    });
    const int32_t ret = LoginAgent::getInstance()->mavlenLoginWithAutoLogin(autoLogin ? 1 : 0, param);
    if (ret != 0) {
      WriteLog(kLoginScreenLogModule, kLoginScreenLogError, __func__, __LINE__, "sdk login failed: %d", ret);
      // Waits until the main thread has handled the failure, so the task ends after the result is
      // on the screen.
      main.runSync([weak, ret, count] {
        auto s = weak.lock();
        if (!s) return;
        s->loginRet_ = ret;
        s->dismissLockView();
        const auto text = SdkLoginModel::loginFailHintString(ret);
        // Only this code, the one with the wrong-password text, raises the count. Example: a count
        // of 4 read before the request is stored as 5. The password is emptied for the next try;
        // after other failures both stay.
        if (ret == -5) {
          SdkLoginModel::storeLoginWrongTimes(count + 1);
          s->userPwdField_->setSafeCode("");
        }
        s->showAlertWithTitle(text);
      });
      return;
    }
    WriteLog(kLoginScreenLogModule, kLoginScreenLogInfo, __func__, __LINE__, "%s", "sdk login succeeded");
    auto ui = GetSdkUi();
    ui->gestureLockSetAutoLogin(autoLogin);
    // The gesture lock starts only when the runtime query returns 0 and the context uses the lock.
    // The task holds ui by its own pointer and does not need the screen.
    if (Orvanta_SDK_Config_GetAppAuthRuntime() == 0 && SDKContext::getInstance()->getUseGestureLock()) {
      main.post([ui] {
        ui->resetGestureLockConfiguration();
        ui->setStartGestureLockInSDKInitStatus(false);
        ui->startGestrueLock();
      });
    }
    // The strong pointer is given up before the policy call, so the screen is not kept alive while
    // that call runs. The call's result is ignored: the login counts as successful either way.
    if (auto s = weak.lock(); s && s->isGetPolicyAfterLogin_) {
      s.reset();
      (void)LoginAgent::getInstance()->getAppPolicySync();
    }
    main.runSync([weak] {
      auto s = weak.lock();
      if (!s) return;
      s->loginRet_ = 0;
      s->dismissLockView();
      // Taken as a strong pointer before the screen is dismissed, so the delegate is still there
      // to be told afterwards.
      auto delegate = s->loginDelegate_.lock();
      s->dismissViewControllerAnimated(true);
      // Told last, with 0, after the hint is gone and the dismissal has been started. A delegate
      // that is not a LoginDelegate, or no longer exists, is skipped.
      if (auto* d = dynamic_cast<LoginDelegate*>(delegate.get())) d->receiveGatewayAuthenticationResult(s->loginRet_);
    });
  });
}

// A missing text shows nothing. The empty handler is there because the button has nothing to do
// beyond closing the alert.
void OrvantaLoginViewController::showAlertWithTitle(const std::optional<std::string>& text) {
  if (!text) return;
  auto alert = OrvantaBaseAlertView::initWithTitle(valueForKey("COMMON_HINT"), *text, valueForKey("COMMON_CONFIRM"), {});
  alert->didWhenSelectButtonClicked([](long) {});
  alert->show();
}

}  // namespace orv::sdk
