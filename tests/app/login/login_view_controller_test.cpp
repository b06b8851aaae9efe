// The login screen through the driver, on the virtual clock, with a scripted
// login service behind the shell's LoginFlow port and the core's account
// record real: the corner controls per idiom, the login types on intranet
// Wi-Fi, the forgot-password link, the user photo, the agreement at load,
// the login with its wait view, request and replies, the return keys, the
// second-factor hand-over, another application's login and the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/pricacy_setting.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/login_manager.h"
#include "app/login/login_view_controller.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/ports.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/runtime.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/watchlog/watchlog.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/log_tail.h"
#include "support/safe_keyboard_keys.h"
#include "support/sdk_env_child.h"
#include "support/store_env.h"
#include "support/watchlog_records.h"
#include "support/process.h"
#include "workbench/context/config.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
namespace ports = shell::ports;
using platform::Value;
using platform::testing::Query;

// The login service as a script: settings in a dictionary, the login's
// requests kept with their reply blocks.
class ScriptedFlow : public ports::LoginFlow {
 public:
  // An absent key, a null and an empty string all give the caller's default, while a stored "0" or
  // number comes back as it is. So after a test stores Value("") under "password", a lookup with a
  // default returns that default and not the empty text.
  Value getSettingWithKey(const std::string& key, const Value& defaultValue) override {
    auto it = settings.find(key);
    if (it == settings.end() || it->second.isNull() ||
        (it->second.type() == Value::Type::kString && it->second.asString().empty())) {
      return defaultValue;
    }
    return it->second;
  }
  // Writes into the same dictionary that getSettingWithKey reads, so a value the screen stores at
  // load is both visible to its later lookups and open to a test's comparison, as with
  // "autologinFlag".
  void applyGatewayForKey(const Value& value, const std::string& key) override { settings[key] = value; }
  std::string getLoginUserName() override { return userName; }
  // Nothing is answered here: the request is appended and the block waits in `pending` until a
  // test calls reply(). That gap lets a test look at the wait view and press again. A second login
  // before the reply would replace the block but still add to `requests`, which is how the tests
  // count the logins sent.
  void loginWithInfo(const Value& info, LoginReply reply) override {
    requests.push_back(info);
    pending = std::move(reply);
  }
  std::int64_t getNetStatusType() override { return netType; }
  // The name passed in is ignored and the answer is whatever the test put in `intranetSsid`. The
  // flag is only ever set here, not cleared, so a single question from another thread stays
  // visible to the check made after the thread has ended.
  bool isIntarnetSSID(const Value&) override {
    if (!platform::MainQueue::shared().isMainThread()) ssidAskedOffMain = true;
    return intranetSsid;
  }
  Value getTheDefaultSettingInfo() override { return defaultSettings; }
  // Keeps the dictionary and its block apart from `applied`, so a test can show that applyGateway
  // is not called until the save has been answered, and then only for a success.
  void saveGateWaySettingsWithInfo(const Value& info, Reply reply) override {
    saved.push_back(info);
    saveReply = std::move(reply);
  }
  void applyGateway(const Value& settings) override { applied.push_back(settings); }
  bool offlinelogin() override { return offline; }
  std::optional<std::string> mailAddr() override { return "bob@corp.example"; }
  std::string icon() override { return iconPath; }
  std::string getSafeCheckMode() override { return safeCheckMode; }
  void waitNavigationWithInfo(const Value&, Result reply) override { navigation = std::move(reply); }
  void loginForwardPublicWithCallback(Page reply) override { forward = std::move(reply); }
  void getPolicyWithcallback(Result reply) override { policy = std::move(reply); }
  void checkSelfVersionWithInfo(const Value& info, Reply reply) override {
    versionRequests.push_back(info);
    version = std::move(reply);
  }
  // Stamps the moment of the request on the runtime's virtual clock. The usage-event test later
  // subtracts this time from the clock to get the very seconds the screen should report for a
  // failed upgrade.
  void updateWithInfo(const Value& info, Result reply) override {
    upgrades.push_back(info);
    upgradeAt = platform::Runtime::current().clock().now();
    upgrade = std::move(reply);
  }
  void checkBindWithInfo(const Value& info, Reply reply) override {
    bindRequests.push_back(info);
    bind = std::move(reply);
  }
  // Answers the pending login on main, as the service does.
  void reply(std::int64_t ret, const Value& data) {
    // The block is taken out of `pending` before it runs, so a login started from inside the reply
    // can store its own block without losing it when this one returns. The explicit nullptr is
    // needed because a moved-from std::function has no guaranteed state. ASSERT_TRUE leaves only
    // this helper, so the calling test goes on to its next check.
    auto block = std::move(pending);
    pending = nullptr;
    ASSERT_TRUE(block) << "no login waits";
    block(ret, data, false);
  }

  // An internet address is present from the start because a screen that finds no address opens the
  // settings screen over itself. Tests of that case clear the dictionary first, either in
  // `prepare` or before loading a second screen.
  std::map<std::string, Value> settings{{"internetAddress", Value("gw.example")}};
  std::string userName;
  std::vector<Value> requests;
  LoginReply pending;
  std::int64_t netType = 1;
  bool intranetSsid = false;
  bool offline = false;
  std::string iconPath;
  // With "0" the policy leads straight to the request for the first page; with "1" the screen
  // first waits for the navigation's reply.
  std::string safeCheckMode = "0";
  Result navigation;
  Page forward;
  Result policy;
  // Set it from `prepare`: the screen asks for the defaults while it loads, and by the time the
  // constructor returns that has already happened.
  Value defaultSettings;  // null: no defaults apply
  std::vector<Value> saved;
  Reply saveReply;
  std::vector<Value> applied;
  // Atomic because it may be written from the thread that posts the Wi-Fi notification and is read
  // by the test on main.
  std::atomic<bool> ssidAskedOffMain{false};
  std::vector<Value> versionRequests;
  Reply version;
  std::vector<Value> upgrades;
  Result upgrade;
  platform::TimePoint upgradeAt;
  std::vector<Value> bindRequests;
  Reply bind;
};

// The LoginScreen constructor writes this into the bundle's Info.plist, and the version-check
// tests expect the same text under "appVersion", so both sides follow when it changes.
constexpr const char* kBundleVersion = "7.3.1";

// An aggregate that tests fill by position, as in {idiom, config, false, measure}. A field added
// or moved in the middle would shift those lists, so new ones belong at the end.
struct Options {
  platform::Idiom idiom = platform::Idiom::kPhone;
  Value::Dict config;
  bool shouldHideLogin = false;
  // The golden tests switch to kPainted; the rest stay with the fixed measure.
  test::Measure measure = test::Measure::kFixed;
};

// A tablet runs on a tablet's screen, a phone on a phone's.
platform::Runtime::Options RuntimeFor(platform::Idiom idiom) {
  auto options = test::KitRuntime(idiom);
  if (idiom == platform::Idiom::kPad) {
    // The tablet profile replaces the whole device, its system version included, so the version
    // chosen by KitRuntime is saved first and put back afterwards. Without that a tablet and a
    // phone in the same test could run on different system versions.
    const std::string version = options.device.systemVersion;
    options.device = platform::DeviceProfile::pad();
    options.device.systemVersion = version;
  }
  return options;
}

// One complete login screen in its own runtime, loaded and settled by the time the constructor
// returns. The port, the configuration files and `prepare` all come before the view loads, because
// much of what the tests check is decided at load. One that is built in a loop or an inner block
// ends before the next begins.
class LoginScreen {
 public:
  // `prepare` runs in the screen's runtime before the screen loads.
  explicit LoginScreen(const Options& o = {}, const std::function<void(ScriptedFlow&)>& prepare = {})
      : world(RuntimeFor(o.idiom), o.measure) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before any later step can read it.
    std::ofstream(world.rt.root() + "/bundle/Info.plist")
        << *platform::writeXmlPlist(Value::dict({{"CFBundleVersion", kBundleVersion}}));
    // The row's configuration becomes a real config.plist, written even when the dictionary is
    // empty, so the screen reads its options through shell::Config just as it reads a stored file.
    Value::Dict plist = o.config;
    std::ofstream(dir.file("config.plist"), std::ios::binary) << *platform::writeXmlPlist(Value(plist));
    // The shipped colours, as the app's bundle holds them.
    std::filesystem::copy_file(world.rt.root() + "/bundle/colors.config", dir.file("colors.config"));
    // Built only after both config.plist and colors.config lie in the directory, so neither can be
    // missed whenever it reads them. The screen gets a plain pointer, hence the unique_ptr that
    // lives as long as this object.
    config = std::make_unique<shell::Config>(dir.path());
    // The script has to be behind the port before the screen is created and loaded, since loading
    // already asks for settings, defaults and addresses and reports the engine state.
    ports::bindLoginFlow(flow);
    bindLoginTimeScreens(nullptr);
    // The last chance to change what the load will see: the runtime, its user defaults and its
    // bundle exist, but there is no view controller yet.
    if (prepare) prepare(*flow);
    screen = LoginViewController::getLoginViewController();
    // Configuration, the hide flag and the agreement's content are all given before the window
    // asks for the view. Set later, they would miss the load, and the agreement that opens at load
    // would have no "terms" to show.
    screen->useConfig(config.get());
    screen->setShouldHideLogin(o.shouldHideLogin);
    screen->setContent(std::string("terms"));
    screen->setIsRegistered(true);
    nav = std::make_shared<BaseNavigationController>(screen);
    window = ui::make<ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    // EXPECT and not ASSERT, because gtest's fatal checks return from the function and cannot be
    // used in a constructor. A screen that fails to settle is therefore reported, yet the test
    // body still runs.
    EXPECT_TRUE(world.driver.settle());
  }
  ~LoginScreen() {
    // The window is hidden and the queue drained while the runtime still exists, so disappearance
    // work and blocks already queued on main run against living objects and do not leak into the
    // next screen's test.
    window->setHidden(true);
    world.driver.settle();
    platform::MainQueue::shared().runUntilIdle();
    bindLoginTimeScreens(nullptr);
  }

  // Declared first, so the runtime is built before every other member and destroyed after them.
  // The window, the navigation controller and the screen thus release their views while the world
  // they belong to is still there; moving this line down would break that.
  test::KitWorld world;
  orv::test::TempDir dir;
  std::unique_ptr<shell::Config> config;
  // Shared with the port, so the test and the screen look at the same object: what the test
  // changes here is what the next call of the screen gets.
  std::shared_ptr<ScriptedFlow> flow = std::make_shared<ScriptedFlow>();
  std::shared_ptr<LoginViewController> screen;
  std::shared_ptr<BaseNavigationController> nav;
  std::shared_ptr<ui::Window> window;
};

// Naming at least one intranet Wi-Fi in the configuration is what brings up the two login types.
// It does not put the device on that Wi-Fi; that depends on the script's `intranetSsid`.
Value::Dict Intranet() { return {{"intarnetSSID", Value::array({"corp-wifi"})}}; }

TEST(LoginScreenLook, CornerControlsFollowTheIdiom) {
  struct Row {
    platform::Idiom idiom;
    double margin, size;
  };
  // On a phone the settings button's origin lies 16 + 23 = 39 points in from the right and bottom
  // edges, on a tablet 30 + 24 = 54. Measuring from the view's own bounds keeps the check
  // independent of the screen size.
  for (const Row& r : {Row{platform::Idiom::kPhone, 16, 23}, Row{platform::Idiom::kPad, 30, 24}}) {
    LoginScreen s({r.idiom, {{"forgotPasswordUrl", "https://help.example/reset"}}});
    const ui::Rect b = s.screen->view()->bounds();
    EXPECT_EQ(s.screen->settingBtn()->frame(), ui::Rect(b.width() - r.margin - r.size, b.height() - r.margin - r.size,
                                                        r.size, r.size));
    EXPECT_EQ(s.screen->forgotPwdLabel()->frame().origin, ui::Point(r.margin, b.height() - r.margin - r.size));
    EXPECT_TRUE(s.world.driver.find(Query::id("LoginViewController.settingBtn")));
    // The login button's two backgrounds are drawn at 265 x 43.
    for (unsigned state : {ui::kStateNormal, ui::kStateHighlighted}) {
      auto image = s.screen->loginBtn()->backgroundImageForState(state);
      ASSERT_TRUE(image) << state;
      EXPECT_EQ(image->size(), ui::Size(265, 43));
    }
  }
}

TEST(LoginScreenLook, ForgotLinkOnlyWithAnAddressAndUnderlinedUnderItsFirstText) {
  {
    // The braces end this screen, and its runtime, before the second one is built. includeHidden()
    // makes the check stricter: without an address the link must not exist at all, not merely be
    // invisible.
    LoginScreen s;
    EXPECT_FALSE(s.world.driver.find(Query::id("LoginViewController.forgotPwdLabel").includeHidden()));
    EXPECT_FALSE(s.world.driver.find(Query::id("LoginViewController.forgotPwdBtn").includeHidden()));
  }
  LoginScreen s({platform::Idiom::kPhone, {{"forgotPasswordUrl", "https://help.example/reset"}}});
  ASSERT_TRUE(s.world.driver.find(Query::id("LoginViewController.forgotPwdLabel")));
  auto& measurer = ui::UiContext::current().textMeasurer();
  const ui::Font font = ui::Font::systemFont(16);
  const std::string first = platform::Bundle::main().localizedString("COMMON_FORGOT_PASSWORD");
  // The limits of 1e6 points are far beyond any label, so neither text wraps and the widths are
  // those of a single line.
  const double w1 = measurer.size(first, font, {1e6, 1e6}, ui::LineBreakMode::kWordWrap).width;
  const double w2 = measurer.size(first + "?", font, {1e6, 1e6}, ui::LineBreakMode::kWordWrap).width;
  // Guards the next checks: if both texts had the same width, an underline drawn under the whole
  // label could not be told from one drawn under the first text only.
  ASSERT_LT(w1, w2);
  // The underline takes the width w1 of the text without the question mark while the label is w2
  // wide, so the line ends before the "?". It sits at y 20 in a label 21 high, on its last row.
  EXPECT_EQ(s.screen->forgotPwdUnderline()->frame(), ui::Rect(0, 20, w1, 1));
  EXPECT_EQ(s.screen->forgotPwdLabel()->frame().size, ui::Size(w2, 21));
  EXPECT_EQ(s.screen->forgotPwdBtn()->frame(), s.screen->forgotPwdLabel()->frame());
}

// A screen that sets the status bar's style, if it has one, as it appears.
class StyledScreen : public ui::ViewController {
 public:
  explicit StyledScreen(std::optional<int> style) : style_(style) {}
  void viewWillAppear(bool animated) override {
    ui::ViewController::viewWillAppear(animated);
    // Set after the base class's call and only when a style was given. With none the screen leaves
    // the bar alone, which shows what the login screen left behind.
    if (style_) ui::UiContext::current().statusBar().style = *style_;
  }

 private:
  std::optional<int> style_;
};

// The login screen shows the light style and hands the default back as it
// leaves, before the next screen sets its own (the workspace home's light
// bar must outlast the login's going).
TEST(LoginScreenLook, LeavingGivesTheStatusBarBackBeforeTheNextScreenSetsItsStyle) {
  const struct {
    std::optional<int> next;
    int shown;
  } cases[] = {{1, 1}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next ? *c.next : -1);
    for (const platform::Idiom idiom : {platform::Idiom::kPhone, platform::Idiom::kPad}) {
      Options o;
      o.idiom = idiom;
      LoginScreen s(o);
      EXPECT_EQ(ui::UiContext::current().statusBar().style, 1);
      // The animated push and the later pop run both directions of the appearance calls: leaving
      // must reset the style and returning must set it to 1 again, not just the first showing.
      s.nav->pushViewController(std::make_shared<StyledScreen>(c.next), true);
      ASSERT_TRUE(s.world.driver.settle());
      EXPECT_EQ(ui::UiContext::current().statusBar().style, c.shown);
      s.nav->popViewControllerAnimated(true);
      ASSERT_TRUE(s.world.driver.settle());
      EXPECT_EQ(ui::UiContext::current().statusBar().style, 1) << "the login screen's own again";
    }
  }
}

TEST(LoginScreenLoad, IntranetNamesShowTheTypesWithMessageSelected) {
  // The names are configured while `intranetSsid` stays false, so this is a user of an
  // intranet-enabled setup who is elsewhere: the types show and the auto-login check box does not.
  LoginScreen s({platform::Idiom::kPhone, Intranet()});
  EXPECT_TRUE(s.screen->autoLoginImgV()->isHidden());
  EXPECT_TRUE(s.screen->autoLab()->isHidden());
  EXPECT_FALSE(s.screen->typeMessage()->isHidden());
  EXPECT_FALSE(s.screen->typePIN()->isHidden());
  EXPECT_EQ(s.screen->typeMessage()->tag(), 1);
  EXPECT_EQ(s.screen->typePIN()->tag(), 0);
  // operator[] adds a null for a missing key, so if the screen never stored the flag this
  // comparison fails cleanly.
  EXPECT_EQ(s.flow->settings["autologinFlag"], Value("0"));
  // Outside the intranet Wi-Fi (the service says NO).
  EXPECT_EQ(s.screen->autoLab()->tag(), 1);
  EXPECT_TRUE(s.screen->model().autoLoginButtonHidden);
}

// Without intranet names the type buttons stay hidden, also when the check
// box is hidden too (which shows them on a Wi-Fi change).
TEST(LoginScreenLoad, WithoutIntranetNamesTheTypesStayHiddenAndTheCheckBoxFollowsTheSettings) {
  struct Row {
    const char* name;
    Value::Dict config;
    bool checkBoxShown;
  };
  // "defaultAutoLogin" is 1 in each row, so the rows prove that it cannot show the check box by
  // itself; only "defaultAutoLoginFlag" 1 does. Where the box shows, that same setting makes it
  // start ticked.
  const Row rows[] = {
      {"flag absent", {{"defaultAutoLogin", 1}}, false},
      {"flag 0", {{"defaultAutoLogin", 1}, {"defaultAutoLoginFlag", 0}}, false},
      {"flag 1", {{"defaultAutoLogin", 1}, {"defaultAutoLoginFlag", 1}}, true},
  };
  for (const Row& r : rows) {
    LoginScreen s({platform::Idiom::kPhone, r.config});
    EXPECT_TRUE(s.screen->typeMessage()->isHidden()) << r.name;
    EXPECT_TRUE(s.screen->typePIN()->isHidden()) << r.name;
    EXPECT_FALSE(s.world.driver.find(Query::id("LoginViewController.typeMessage"))) << r.name;
    EXPECT_EQ(s.screen->autoLoginImgV()->isHidden(), !r.checkBoxShown) << r.name;
    EXPECT_EQ(s.screen->autoLab()->isHidden(), !r.checkBoxShown) << r.name;
    // A hidden check box cannot be tapped, so the toggle is tried only in the row that shows it,
    // where one tap takes the highlight from on to off.
    if (!r.checkBoxShown) continue;
    EXPECT_TRUE(s.screen->autoLoginImgV()->isHighlighted());
    EXPECT_TRUE(s.world.driver.tap(Query::id("LoginViewController.autoLoginBtn")));
    EXPECT_FALSE(s.screen->autoLoginImgV()->isHighlighted());
  }
}

TEST(LoginScreenLoad, WifiChangeWithNeitherTypeSelectsMessage) {
  // The check box shown keeps both types unselected at load.
  LoginScreen s({platform::Idiom::kPhone, {{"useSafeKeyboard", true}, {"defaultAutoLoginFlag", 1}}});
  // With the safe keyboard configured the password goes through secTxf and the plain field is
  // hidden, which is why the placeholder is read from secTxf's text field afterwards.
  ASSERT_TRUE(s.screen->secTxf());
  ASSERT_EQ(s.screen->typeMessage()->tag(), 0);
  ASSERT_EQ(s.screen->typePIN()->tag(), 0);
  EXPECT_TRUE(s.screen->userPwdField()->isHidden());
  s.flow->intranetSsid = true;
  // The new Wi-Fi name travels under "object" in the user info, with no sender. The post comes
  // from main, so the screen has handled it when post() returns and no settle is needed before the
  // checks.
  platform::NotificationCenter::defaultCenter().post(kIntarnetSSIDChangedNotification, nullptr,
                                                     Value::dict({{"object", "corp-wifi"}}));
  // Three things change together: the message type becomes selected (tag 0 to 1) because neither
  // was, the label's tag says intranet (0), and the check box gives way to the types.
  EXPECT_EQ(s.screen->typeMessage()->tag(), 1);
  EXPECT_EQ(s.screen->autoLab()->tag(), 0);
  EXPECT_EQ(s.screen->secTxf()->textField()->placeholder(),
            platform::Bundle::main().localizedString("LOGIN_EMAIL_PASSWORD_IN"));
  EXPECT_TRUE(s.screen->autoLoginImgV()->isHidden());
}

TEST(LoginScreenLoad, WifiChangeFromTheNetworkThreadIsHandledOnMain) {
  // The check box shown and neither type selected at load.
  LoginScreen s({platform::Idiom::kPhone, {{"useSafeKeyboard", true}, {"defaultAutoLoginFlag", 1}}});
  ASSERT_EQ(s.screen->typeMessage()->tag(), 0);
  s.flow->intranetSsid = true;
  // Posts from a real second thread. Joining it first means the post has fully returned, so the
  // unchanged tags below show that the work was deferred to main and not that the thread was
  // merely slow.
  std::thread network([] {
    platform::NotificationCenter::defaultCenter().post(kIntarnetSSIDChangedNotification, nullptr,
                                                       Value::dict({{"object", "corp-wifi"}}));
  });
  network.join();
  EXPECT_EQ(s.screen->typeMessage()->tag(), 0) << "nothing changes before main runs";
  EXPECT_FALSE(s.screen->autoLoginImgV()->isHidden());
  // Settling runs main's queue, where the change is now handled. From here the results must equal
  // those of the same notification posted on main.
  EXPECT_TRUE(s.world.driver.settle());
  EXPECT_FALSE(s.flow->ssidAskedOffMain) << "the service is asked on main";
  EXPECT_EQ(s.screen->typeMessage()->tag(), 1);
  EXPECT_EQ(s.screen->autoLab()->tag(), 0) << "the SSID reached the service";
  EXPECT_EQ(s.screen->secTxf()->textField()->placeholder(),
            platform::Bundle::main().localizedString("LOGIN_EMAIL_PASSWORD_IN"));
  EXPECT_TRUE(s.screen->autoLoginImgV()->isHidden());
  // Posted on main, the change is handled at once.
  s.flow->intranetSsid = false;
  platform::NotificationCenter::defaultCenter().post(kIntarnetSSIDChangedNotification, nullptr,
                                                     Value::dict({{"object", "cafe"}}));
  EXPECT_EQ(s.screen->autoLab()->tag(), 1);
}

TEST(LoginScreenLoad, DefaultSettingsAreSavedAtLoadAndAppliedOnlyWhenTheSaveSucceeded) {
  const Value defaults = Value::dict({{"internetAddress", "gw.corp.example:8443"}, {"sendPort", "143"}});
  struct Row {
    const char* name;
    Value defaults;
    std::optional<std::int64_t> reply;  // none: nothing is saved
  };
  for (const Row& r :
       {Row{"no defaults", Value(), std::nullopt}, Row{"saved", defaults, 1}, Row{"refused", defaults, 0}}) {
    SCOPED_TRACE(r.name);
    // The defaults go in through `prepare` because the save is requested during the load. Each row
    // has its own screen, so `saved` holds at most what this one load asked for.
    LoginScreen s({}, [&r](ScriptedFlow& flow) { flow.defaultSettings = r.defaults; });
    if (!r.reply) {
      EXPECT_TRUE(s.flow->saved.empty());
      EXPECT_FALSE(s.flow->saveReply);
      continue;
    }
    ASSERT_EQ(s.flow->saved, std::vector<Value>{r.defaults});
    ASSERT_TRUE(s.flow->saveReply);
    EXPECT_TRUE(s.flow->applied.empty()) << "nothing applied before the reply";
    // The reply holds the service, as the settings object drops it once
    // answered.
    auto reply = std::exchange(s.flow->saveReply, nullptr);
    reply(*r.reply, Value::dict({}));
    // Reply 1 applies exactly the dictionary that was saved; reply 0 applies nothing, and the next
    // check makes sure that the refusal is silent too.
    EXPECT_EQ(s.flow->applied, *r.reply == 1 ? std::vector<Value>{r.defaults} : std::vector<Value>{});
    EXPECT_FALSE(BaseAlertViewCenter::defaultCenter().currentAlert()) << "a failed save shows nothing";
  }
}

TEST(LoginScreenLoad, LaunchAddressesOfTheUnifiedAccountAreAppliedAndSaved) {
  struct Row {
    const char* name;
    int needGetTheUnifiedAccount;
    Value launchInternet, launchIntranet;           // null: not stored
    std::optional<std::string> internet, intranet;  // the settings after load; none: not set
    bool saved, settingsScreen;
  };
  // The screen needs just one address to stay. When asked for but not stored, the settings are
  // still saved once, yet no address results and the settings screen opens. When not asked for,
  // stored addresses are ignored, nothing is saved and the settings screen opens as well.
  const Row rows[] = {
      {"internet alone keeps the screen", 1, Value("li.corp.example"), Value(), "li.corp.example", std::nullopt, true,
       false},
      {"both", 1, Value("li.corp.example"), Value("lj.corp"), "li.corp.example", "lj.corp", true, false},
      {"none stored: settings first", 1, Value(), Value(), std::nullopt, std::nullopt, true, true},
      {"not asked for: not read", 0, Value("li.corp.example"), Value("lj.corp"), std::nullopt, std::nullopt, false,
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LoginScreen s({platform::Idiom::kPhone, {{"needGetTheUnifiedAccount", r.needGetTheUnifiedAccount}}},
                  [&r](ScriptedFlow& flow) {
                    // The script's usual "gw.example" has to go, or the screen would stay whatever
                    // the launch addresses are. The user defaults belong to the screen's own
                    // runtime, so they are written here, after it starts and before the load reads
                    // them.
                    flow.settings.clear();
                    auto& defaults = platform::UserDefaults::standard();
                    if (!r.launchInternet.isNull()) defaults.setObject(kLaunchingInternetAddressKey, r.launchInternet);
                    if (!r.launchIntranet.isNull()) defaults.setObject(kLaunchingIntranetAddressKey, r.launchIntranet);
                  });
    // Uses find() and not operator[], which would insert a null and blur the difference between an
    // address that was never set and one that was.
    auto setting = [&](const char* key) -> std::optional<std::string> {
      auto it = s.flow->settings.find(key);
      if (it == s.flow->settings.end()) return std::nullopt;
      return it->second.asString();
    };
    EXPECT_EQ(setting("internetAddress"), r.internet);
    EXPECT_EQ(setting("intranetAddress"), r.intranet);
    int saves = 0;
    // Only the exact text "saveSettings" counts, so other recorded calls that merely begin alike
    // do not add to the number.
    for (const auto& c : s.flow->recorder().calls()) saves += c.text == "saveSettings" ? 1 : 0;
    EXPECT_EQ(saves, r.saved ? 1 : 0);
    EXPECT_EQ(s.nav->viewControllers().size(), r.settingsScreen ? 2u : 1u);
    EXPECT_EQ(s.screen->model().isShow, !r.settingsScreen);
  }
}

TEST(LoginScreenLoad, ForgotPasswordOpensItsAddressWhenThePlatformCan) {
  struct Row {
    const char* url;
    bool opens;
  };
  // Both addresses make the link appear and take the tap. The second has a scheme the platform
  // cannot open, so the opener's list must stay empty for it.
  for (const Row& r : {Row{"https://help.example/reset", true}, Row{"corphelp://reset", false}}) {
    SCOPED_TRACE(r.url);
    LoginScreen s({platform::Idiom::kPhone, {{"forgotPasswordUrl", r.url}}});
    ASSERT_TRUE(s.world.driver.tap(Query::id("LoginViewController.forgotPwdBtn")));
    EXPECT_TRUE(s.world.driver.settle());
    const auto& opened = platform::UrlOpener::shared().openedURLs();
    EXPECT_EQ(opened, r.opens ? std::vector<std::string>{r.url} : std::vector<std::string>{});
  }
}

TEST(LoginScreenLoad, PhotoPathThatIsNoImageKeepsThePhoto) {
  LoginScreen s;
  // Remembers the image object itself, since keeping the photo means that the very same object is
  // still set, not an equal copy of it.
  const auto before = s.screen->userPhotoImgV()->image();
  // The file exists and has an image's name but no image data, so this covers a failed decode and
  // not a missing file.
  std::ofstream(s.dir.file("photo.png")) << "not a picture";
  s.flow->iconPath = s.dir.file("photo.png");
  s.screen->updateUserPhoto();
  EXPECT_EQ(s.screen->userPhotoImgV()->image(), before);
  // The counter-check: with a real picture the same call does replace the photo. Otherwise the
  // first half would also pass if updateUserPhoto did nothing.
  s.flow->iconPath = std::string(ORV_SOURCE_DIR) + "/resources/app/loginPhoto@2x.png";
  s.screen->updateUserPhoto();
  ASSERT_NE(s.screen->userPhotoImgV()->image(), before);
  EXPECT_EQ(s.screen->userPhotoImgV()->image()->path(), s.flow->iconPath);
}

TEST(LoginScreenLoad, AgreementOpensAtLoadAndAnAddressKeepsTheScreen) {
  {
    // The third option hides the login, which makes the screen push the agreement while loading.
    // Its content "terms" and the registered flag are those the constructor set on the login
    // screen.
    LoginScreen s({platform::Idiom::kPhone, {}, true});
    auto top = std::dynamic_pointer_cast<RecordedScreen>(s.nav->topViewController());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->className(), "DeviceRegisterViewController");
    EXPECT_EQ(top->content(), std::optional<std::string>("terms"));
    EXPECT_TRUE(top->isRegistered());
    // The flag is used up by the push, so coming back from the agreement shows the login and does
    // not push it a second time.
    EXPECT_FALSE(s.screen->shouldHideLogin());
    EXPECT_FALSE(s.screen->model().isShow);
  }
  LoginScreen s;
  EXPECT_EQ(s.nav->viewControllers().size(), 1u);
  // The account record: remember cleared in memory at load.
  EXPECT_EQ(Mavlen_RememberOf(*Mavlen_API_GetAccountConfig()), 0u);
  // The engine hears that the login screen is up, at load and on appearing.
  std::vector<std::string> states;
  // rfind(text, 0) looks only at position 0, so it is a test for a prefix. It catches the state
  // call whatever its argument is, and the comparison below then fixes the order of the calls as
  // well as the value 1.
  for (const auto& c : s.flow->recorder().calls()) {
    if (c.text.rfind("setOrvantaStateWithInfo", 0) == 0 || c.text == "clearLoginCache" ||
        c.text == "clearFullNameAndOrgName") {
      states.push_back(c.text);
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"clearFullNameAndOrgName", "setOrvantaStateWithInfo 1", "clearLoginCache",
                                              "setOrvantaStateWithInfo 1"}));
}

TEST(LoginScreenLoad, NoAddressAnywherePushesTheSettingsScreen) {
  LoginScreen probe;  // a screen with an address stays
  EXPECT_EQ(probe.nav->viewControllers().size(), 1u);
  // The first screen has already loaded with an address; clearing the dictionary now affects only
  // the second one, which loads on the push below.
  probe.flow->settings.clear();
  auto second = LoginViewController::getLoginViewController();
  second->useConfig(probe.config.get());
  probe.nav->pushViewController(second, false);
  EXPECT_TRUE(probe.world.driver.settle());
  // The stack is the first login screen, the second one, and the settings screen that the second
  // pushed over itself.
  ASSERT_EQ(probe.nav->viewControllers().size(), 3u);
  auto top = std::dynamic_pointer_cast<RecordedScreen>(probe.nav->viewControllers().back());
  ASSERT_TRUE(top);
  EXPECT_EQ(top->className(), "SettingListViewController");
  EXPECT_FALSE(second->model().isShow);
}

TEST(LoginScreenLogin, TypeAndPressSendsTheRequestBehindAWaitView) {
  LoginScreen s;
  auto& d = s.world.driver;
  // The blanks around the name are there to be trimmed: "  alice " must arrive as "alice" in the
  // request below.
  ASSERT_TRUE(d.type(Query::id("username"), "  alice "));
  ASSERT_TRUE(d.type(Query::id("LoginViewController.userPwdField"), "secret"));
  ASSERT_TRUE(d.tap(Query::id("LoginViewController.loginBtn")));
  ASSERT_EQ(s.flow->requests.size(), 1u);
  // The whole dictionary is compared, so an additional key fails the test too. "userType" is
  // absent because no intranet names are configured; the message login further down does carry it.
  EXPECT_EQ(s.flow->requests[0], Value::dict({{"userName=", "alice"},
                                             {"password=", "secret"},
                                             {"remember", "0"},
                                             {"offline", "0"},
                                             {"noPassword", "0"},
                                             {"autologin", "0"}}));
  // Holds the view itself. After the reply the screen already shows another wait view, and only
  // this pointer can tell whether the first one left its superview.
  const auto loginWait = s.screen->lockView();
  ASSERT_TRUE(loginWait);
  // The wait view blocks the screen: a second press reaches it, not the
  // button.
  EXPECT_FALSE(d.tap(Query::id("LoginViewController.loginBtn")));
  EXPECT_EQ(s.flow->requests.size(), 1u);
  // The time of the press is stored only while the login runs. After the successful reply the key
  // must be null again and the forced-login mark must read false.
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(kClickLoginDateKey).type() == Value::Type::kDate);
  s.flow->reply(1, Value::dict({}));
  EXPECT_TRUE(d.settle());
  EXPECT_FALSE(loginWait->superview()) << "the login's wait view went with its reply";
  // On to the version check, behind a wait view of its own.
  EXPECT_EQ(s.flow->versionRequests, std::vector<Value>{Value::dict({{"appVersion", kBundleVersion}})});
  EXPECT_TRUE(s.screen->lockView());
  EXPECT_NE(s.screen->lockView(), loginWait);
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(kClickLoginDateKey).isNull());
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey(kForceLoginByUserKey), Value(false));
}

TEST(LoginScreenLogin, ReturnKeysMoveOnAndLogIn) {
  LoginScreen s;
  auto& d = s.world.driver;
  // The "\n" is the return key: in the name field it moves the focus to the password, and in the
  // password field it sends the login without the button.
  ASSERT_TRUE(d.type(Query::id("username"), "bob\n"));
  EXPECT_TRUE(s.screen->userPwdField()->isFirstResponder());
  ASSERT_TRUE(d.type(Query::id("LoginViewController.userPwdField"), "pw\n"));
  ASSERT_EQ(s.flow->requests.size(), 1u);
  EXPECT_EQ(s.flow->requests[0]["userName="], Value("bob"));
}

TEST(LoginScreenLogin, WrongPasswordEmptiesThePasswordAndOtherFailuresKeepIt) {
  LoginScreen s({platform::Idiom::kPhone, {{"useSafeKeyboard", true}}});
  // A stored password stands beside the typed one so that both can be followed: "-4" must leave
  // both, "-5" must clear both.
  s.flow->settings["password"] = Value("saved");
  // Typed on the secure keyboard's keys: the field itself only shows an echo.
  auto& d = s.world.driver;
  ASSERT_TRUE(d.tap(Query::id("SecTextField.textField").within(s.screen->secTxf())));
  ASSERT_TRUE(d.settle());
  ASSERT_TRUE(orv::test::TypeOnSafeKeyboard(d, *s.screen->secTxf()->safeKeyboard(), "pw"));
  EXPECT_NE(s.screen->secTxf()->textField()->text(), "pw");
  s.screen->userAccountField()->setText("bob");
  // The button's action is called directly, because the secure keyboard is up after the typing.
  // The name is set as text for the same reason and needs no keys.
  s.screen->loginBtnClicked();
  ASSERT_EQ(s.flow->requests.size(), 1u);
  EXPECT_EQ(s.flow->requests[0]["password="], Value("pw"));
  s.flow->reply(0, Value::dict({{"errorCode", "-4"}}));
  // The first failure, "-4", is not about the password, so the typed code survives and the second
  // press can send it again without any new typing.
  EXPECT_EQ(s.screen->secTxf()->getSafeCode(), "pw");
  EXPECT_EQ(s.flow->settings["password"], Value("saved"));
  s.screen->loginBtnClicked();
  s.flow->reply(0, Value::dict({{"errorCode", "-5"}}));
  EXPECT_EQ(s.screen->secTxf()->getSafeCode(), "");
  EXPECT_EQ(s.screen->userPwdField()->text(), "");
  // The empty text is stored over "saved", and getSettingWithKey reads that as not set.
  EXPECT_EQ(s.flow->settings["password"], Value(""));
  EXPECT_TRUE(s.flow->versionRequests.empty());
}

TEST(LoginScreenLogin, InputErrorsAlertAndSendNothing) {
  LoginScreen s;
  // This account name is refused before anything is sent, so there is neither a request nor a wait
  // view, only the alert, found by its shown text.
  s.screen->userAccountField()->setText("bob&nxspofflin");
  s.screen->userPwdField()->setText("pw");
  s.screen->loginBtnClicked();
  EXPECT_TRUE(s.flow->requests.empty());
  EXPECT_FALSE(s.screen->lockView());
  EXPECT_TRUE(s.world.driver.find(
      Query::text(platform::Bundle::main().localizedString("LOGIN_FAILLOG_ERRORPROOF"))));
}

TEST(LoginScreenLogin, MessageLoginOutsideHandsOverToTheSecondFactor) {
  LoginScreen s({platform::Idiom::kPhone, Intranet()});
  // What the notice saw of the presentation when it was posted.
  std::vector<bool> presentedWhenPosted;
  auto stop = platform::NotificationCenter::defaultCenter().addObserver(
      kStopBeginAnimationNotification, nullptr, [&](const platform::Notification&) {
        auto shown = s.nav->presentedViewController();
        presentedWhenPosted.push_back(shown && !shown->isBeingPresented());
      });
  s.screen->userAccountField()->setText("bob");
  s.screen->userPwdField()->setText("pw");
  s.screen->loginBtnClicked();
  ASSERT_EQ(s.flow->requests.size(), 1u);
  // Intranet names are configured, the message type is preselected at load and the service says
  // the device is not on that Wi-Fi. That combination makes the request carry this user type and
  // sends a successful login to the second factor.
  EXPECT_EQ(s.flow->requests[0]["userType"], Value("messageUid"));
  s.flow->reply(1, Value::dict({}));
  ASSERT_TRUE(s.world.driver.settle());
  EXPECT_TRUE(s.flow->versionRequests.empty() && !s.flow->policy)
      << "neither the version check nor the policy before the factor";
  EXPECT_EQ(presentedWhenPosted, std::vector<bool>{true});

  auto nav = std::dynamic_pointer_cast<BaseNavigationController>(s.nav->presentedViewController());
  ASSERT_TRUE(nav);
  auto factor = std::dynamic_pointer_cast<MultipleFactorViewController>(nav->topViewController());
  ASSERT_TRUE(factor);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // The message login names factor "1" by itself; the script's factorTypes is not set here. The
  // single empty phone number is what makes the factor screen offer a field to enter one.
  EXPECT_EQ(factor->model().factorTypes, std::vector<std::string>{"1"});
  EXPECT_EQ(factor->model().mailAddr, std::optional<std::string>("bob@corp.example"));
  EXPECT_EQ(factor->model().phoneNumbers, std::optional<std::vector<std::string>>(std::vector<std::string>{""}));
  EXPECT_TRUE(factor->model().isPhoneNumberTextField);
  EXPECT_TRUE(s.world.driver.find(Query::id("MultipleFactorViewController.factorField_phone")))
      << "the phone-entry field is shown";

  // The user gives up: the screen goes and the password with it.
  ASSERT_TRUE(s.world.driver.tap(Query::id("MultipleFactorViewController.backButton")));
  s.world.driver.settle();
  auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
  ASSERT_TRUE(alert);
  ASSERT_TRUE(s.world.driver.tap(Query::id("BaseAlertView.button[0]").within(alert->view())));
  s.world.driver.advance(0.5);
  ASSERT_TRUE(s.world.driver.settle());
  EXPECT_FALSE(s.nav->presentedViewController());
  EXPECT_EQ(s.screen->userPwdField()->text(), "");
  EXPECT_TRUE(s.flow->versionRequests.empty() && !s.flow->policy) << "the login stops";
  // Leaving the factor screen must not post the notice again.
  EXPECT_EQ(presentedWhenPosted.size(), 1u);
}

TEST(LoginScreenLogin, FirstPageOpensTheSafetyCheckOrUncoversTheWorkspace) {
  // The empty string stands for no page at all and is turned into nullopt below. Together with
  // "other" it covers answers that must leave the screen as it is.
  for (const char* page : {"safetyCheck", "workspace", "other", ""}) {
    SCOPED_TRACE(page);
    LoginScreen s;
    // The login stack presented over the workspace, as the shell shows it.
    auto workspace = std::make_shared<ui::ViewController>();
    // The constructor made the login stack the window's root. It is replaced by the workspace
    // first and then presented over it, because only a presented stack can be dismissed to uncover
    // what lies beneath.
    s.window->setRootViewController(workspace);
    ASSERT_TRUE(s.world.driver.settle());
    workspace->presentViewController(s.nav, false);
    ASSERT_TRUE(s.world.driver.settle());
    ASSERT_TRUE(s.screen->model().isShow);
    int posted = 0;
    auto reg = platform::NotificationCenter::defaultCenter().addObserver(
        kCheckVersionNotification, nullptr, [&](const platform::Notification&) { ++posted; });
    const std::string name = page;
    s.screen->gotoPage(name.empty() ? std::nullopt : std::optional<std::string>(name));
    ASSERT_TRUE(s.world.driver.settle());
    // Both known pages take the screen out of its shown state, but differently: the safety check
    // is pushed onto the login's stack, while the workspace dismisses the whole stack and posts
    // the version check once.
    const bool opens = name == "safetyCheck" || name == "workspace";
    EXPECT_EQ(s.screen->model().isShow, !opens);
    EXPECT_EQ(posted, name == "workspace" ? 1 : 0);
    EXPECT_EQ(workspace->presentedViewController() == nullptr, name == "workspace");
    auto top = std::dynamic_pointer_cast<RecordedScreen>(s.nav->topViewController());
    if (name == "safetyCheck") {
      ASSERT_TRUE(top);
      EXPECT_EQ(top->className(), "SafetyCheckViewController");
      EXPECT_EQ(s.nav->viewControllers().size(), 2u) << "the login screen stays beneath";
    } else {
      EXPECT_EQ(s.nav->topViewController(), s.screen);
    }
  }
}

TEST(LoginScreenLogin, AnOfflineLoginFetchesThePolicyBehindAWaitView) {
  // Both outcomes start from a successful login; only the policy's reply differs. With 1 the first
  // page is asked for, with 0 the wait view goes and the login stops there.
  for (const std::int64_t ret : {1, 0}) {
    SCOPED_TRACE(ret);
    LoginScreen s;
    s.flow->offline = true;
    s.screen->userAccountField()->setText("bob");
    s.screen->userPwdField()->setText("pw");
    s.screen->loginBtnClicked();
    s.flow->reply(1, Value::dict({}));
    ASSERT_TRUE(s.world.driver.settle());
    // Offline the version check and the binding are skipped, so the policy is the first thing
    // asked for after the login.
    ASSERT_TRUE(s.flow->policy) << "the policy is asked for";
    ASSERT_TRUE(s.screen->lockView());
    EXPECT_TRUE(s.world.driver.find(Query::text(platform::Bundle::main().localizedString("LOGIN_LOG_ORVANTA"))));
    EXPECT_TRUE(s.flow->versionRequests.empty()) << "no version check offline";
    s.flow->policy(ret);
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_FALSE(s.screen->lockView());
    EXPECT_EQ(static_cast<bool>(s.flow->forward), ret != 0) << "the first page only after a policy";
  }
}

TEST(LoginScreenLogin, ThePolicyLeadsToTheFirstPageAfterTheNavigationWhenTheModeAsks) {
  struct Row {
    const char* mode;
    std::optional<std::int64_t> navigationRet;  // none: no wait
    bool opens;
  };
  // Mode "0" asks for the first page at once. Mode "1" waits for the navigation, whose reply 1
  // leads on and whose reply 0 ends the path with no page request.
  for (const Row& r : {Row{"0", std::nullopt, true}, Row{"1", 1, true}, Row{"1", 0, false}}) {
    SCOPED_TRACE(std::string(r.mode) + " " + (r.navigationRet ? std::to_string(*r.navigationRet) : "-"));
    LoginScreen s;
    s.flow->safeCheckMode = r.mode;
    s.screen->onGetPolicy();
    EXPECT_EQ(static_cast<bool>(s.flow->navigation), r.navigationRet.has_value());
    if (r.navigationRet) {
      EXPECT_FALSE(s.flow->forward) << "the page is asked for after the navigation";
      s.flow->navigation(*r.navigationRet);
    }
    ASSERT_EQ(static_cast<bool>(s.flow->forward), r.opens);
    if (!r.opens) continue;
    s.flow->forward(std::string("safetyCheck"));
    ASSERT_TRUE(s.world.driver.settle());
    auto top = std::dynamic_pointer_cast<RecordedScreen>(s.nav->topViewController());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->className(), "SafetyCheckViewController");
  }
}

TEST(LoginScreenLogin, AnotherApplicationsLoginFillsAndLogsInWhileShown) {
  LoginScreen s({platform::Idiom::kPhone, {{"customUserPrefix", "ad_"}}});
  // The prefix is kept out of the field and put back in the request: the account "ad_carol" shows
  // as "carol" and is sent as "ad_carol".
  s.flow->userName = "ad_carol";
  auto post = [](Value object) {
    platform::NotificationCenter::defaultCenter().post(
        kLoginByThirdAppNotification, nullptr, Value::dict({{"object", object}, {shell::kThirdAppSignInKey, true}}));
  };
  // A post without a password must send nothing, even with the sign-in flag set; the second post
  // differs only by the password.
  post(Value::dict({{"username", "carol"}}));
  EXPECT_TRUE(s.flow->requests.empty());
  post(Value::dict({{"username", "carol"}, {"password", "pw"}}));
  ASSERT_EQ(s.flow->requests.size(), 1u);
  EXPECT_EQ(s.screen->userAccountField()->text(), "carol");
  EXPECT_EQ(s.flow->requests[0]["userName="], Value("ad_carol"));
  EXPECT_EQ(s.flow->requests[0]["remember"], Value("1"));
  EXPECT_TRUE(s.screen->isAutoLogin());
  EXPECT_TRUE(s.screen->autoLoginImgV()->isHighlighted());
  // Once the screen has opened another one, such logins are ignored.
  s.screen->gotoLoginSetting();
  // Answers the first login before posting again, so that a login still running cannot be the
  // reason why the next post is ignored; what remains is that the screen is no longer the shown
  // one.
  s.flow->reply(0, Value());
  post(Value::dict({{"username", "carol"}, {"password", "pw"}}));
  EXPECT_EQ(s.flow->requests.size(), 1u);
}

// A caller the gateway does not list for single sign-on: its account fills
// the fields and the screen waits for the user's tap, the auto-login choice
// untouched; an absent flag counts as such a caller.
TEST(LoginScreenLogin, AnUnlistedApplicationsAccountOnlyFillsTheFields) {
  for (const bool flagGiven : {true, false}) {
    SCOPED_TRACE(flagGiven ? "flag false" : "flag absent");
    LoginScreen s({platform::Idiom::kPhone, {{"customUserPrefix", "ad_"}}});
    s.flow->userName = "ad_carol";
    // Read before the post, since the check is that the choice does not change, whichever state
    // the load gave it.
    const bool highlighted = s.screen->autoLoginImgV()->isHighlighted();
    // The same prefix rule applies here: "ad_mallory" must appear as "mallory", though the
    // script's own login name belongs to another account.
    Value::Dict info{{"object", Value::dict({{"username", "ad_mallory"}, {"password", "pw"}})}};
    if (flagGiven) info[shell::kThirdAppSignInKey] = Value(false);
    platform::NotificationCenter::defaultCenter().post(kLoginByThirdAppNotification, nullptr, Value(std::move(info)));
    EXPECT_EQ(s.screen->userAccountField()->text(), "mallory");
    EXPECT_EQ(s.screen->userPwdField()->text(), "pw");
    EXPECT_TRUE(s.flow->requests.empty());
    EXPECT_FALSE(s.screen->isAutoLogin());
    EXPECT_EQ(s.screen->autoLoginImgV()->isHighlighted(), highlighted);
  }
}

TEST(LoginScreenKeyboard, TheScrollViewMovesByTheOverlapAndHidingReturnsTheFormToRest) {
  LoginScreen s;
  auto& center = platform::NotificationCenter::defaultCenter();
  const double bottom = s.screen->getLoginBtnBottomYoffsetValue();
  const double height = s.screen->view()->bounds().height();
  // With a view 500 high and the button ending at 400, the keyboard would be 140 high and its top
  // at 360, covering the button by 40. Deriving the height from the layout keeps the overlap at 40
  // on any screen.
  const double keyboard = height - bottom + 40;  // covers the button by 40
  const ui::Point start = s.screen->scrollView()->contentOffset();
  // The second round starts from where hiding left the form. An offset that was not fully undone
  // would add up and fail here.
  for (int round = 0; round < 2; ++round) {
    center.post(ui::kKeyboardWillShowNotification, nullptr,
                Value::dict({{ui::kKeyboardBoundsUserInfoKey, ui::rectValue({0, 0, 320, keyboard})}}));
    s.world.driver.advance(0.25);
    EXPECT_TRUE(s.world.driver.settle());
    EXPECT_DOUBLE_EQ(s.screen->scrollView()->contentOffset().y, start.y + 40) << round;
    EXPECT_DOUBLE_EQ(s.screen->getLoginBtnBottomYoffsetValue(), bottom - 40) << round;
    // A keyboard that leaves the button free moves nothing.
    const ui::Point moved = s.screen->scrollView()->contentOffset();
    // Ten points of keyboard do not reach the button. The offset must stay where the first
    // notification put it: such a keyboard neither adds to the movement nor takes it back.
    center.post(ui::kKeyboardWillShowNotification, nullptr,
                Value::dict({{ui::kKeyboardBoundsUserInfoKey, ui::rectValue({0, 0, 320, 10})}}));
    EXPECT_TRUE(s.world.driver.settle());
    EXPECT_EQ(s.screen->scrollView()->contentOffset(), moved) << round;
    // Hiding puts the form back where it rested, not 20 points lower.
    center.post(ui::kKeyboardWillHideNotification, nullptr, Value::dict({}));
    s.world.driver.advance(0.25);
    EXPECT_TRUE(s.world.driver.settle());
    EXPECT_EQ(s.screen->scrollView()->contentOffset(), start) << round;
    EXPECT_DOUBLE_EQ(s.screen->getLoginBtnBottomYoffsetValue(), bottom) << round;
  }
}

// ---- after the login: the version check and the binding request ----

std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

// Null when no alert is up, which the tests use directly as the check that nothing was shown.
std::shared_ptr<BaseAlertView> ShownAlert() { return BaseAlertViewCenter::defaultCenter().currentAlert(); }

// The search is limited to the alert's own view, so a control of the screen beneath cannot match.
// Without an alert the result is null, and the helpers below pass that on.
std::shared_ptr<ui::View> InAlert(LoginScreen& s, const std::string& id) {
  auto alert = ShownAlert();
  if (!alert) return nullptr;
  return s.world.driver.find(Query::id(id).within(alert->view()));
}

std::string LabelText(LoginScreen& s, const std::string& id) {
  auto label = std::dynamic_pointer_cast<ui::Label>(InAlert(s, id));
  return label ? label->text() : "<none>";
}

// Null when the alert has no button of that index. The forced prompt's test relies on this to show
// that there is no second button.
std::shared_ptr<ui::Button> AlertButton(LoginScreen& s, int index) {
  return std::dynamic_pointer_cast<ui::Button>(InAlert(s, "BaseAlertView.button[" + std::to_string(index) + "]"));
}

::testing::AssertionResult PressAlertButton(LoginScreen& s, int index) {
  // Returns a result instead of asserting, so a caller can wrap it in ASSERT_TRUE and stop its own
  // body. The half second after the tap lets the alert fade, so that checks of the next state do
  // not find it still there.
  auto alert = ShownAlert();
  if (!alert) return ::testing::AssertionFailure() << "no alert";
  auto pressed = s.world.driver.tap(Query::id("BaseAlertView.button[" + std::to_string(index) + "]").within(alert->view()));
  if (!pressed) return pressed;
  s.world.driver.advance(0.5);
  s.world.driver.settle();
  return ::testing::AssertionSuccess();
}

// Reads the notices port's record for the exact call, whether it came before or after others. It
// says that the call was made, not how often.
bool QuitToLogin() {
  for (const auto& c : ports::notices()->recorder().calls()) {
    if (c.text == "quitToLogin") return true;
  }
  return false;
}

// Built from the running bundle and device profile, so it has to be called while a LoginScreen
// exists, and it then matches the phone or tablet that screen runs on.
Value BindRequest() {
  return Value::dict({{"language", L("COMMON_LANGUAGE")},
                      {"deviceName", platform::Device::current().profile().name}});
}

// A version reply that offers the update; `forced` "1" forces it.
Value Offer(const char* forced, const char* netstate = "0") {
  // A complete offer, so that each test changes only what it is about. All values are texts, the
  // force flag and the network state included; a `netstate` of "999" stands for no network.
  return Value::dict({{"forseUpdate", forced},
                      {"packageURL", "https://dl.example/p"},
                      {"appName", "Orvanta"},
                      {"identifier", "com.example.orv"},
                      {"appVersion", "2.1"},
                      {"appSize", "12.50"},
                      {"plist", "https://dl.example/m.plist"},
                      {"netstate", netstate},
                      {"description", "Fixes."}});
}

// The screen after a login whose version check got `data`.
void CheckVersionWith(LoginScreen& s, std::int64_t ret, const Value& data) {
  // Starts at the version check without a login before it. The block is moved out before the call,
  // so the flow no longer holds it while the screen goes on to the prompt or the binding. A failed
  // ASSERT here ends only this helper.
  s.screen->checkVersion();
  ASSERT_TRUE(s.world.driver.settle());
  ASSERT_TRUE(s.flow->version) << "no version check waits";
  auto reply = std::move(s.flow->version);
  reply(ret, data);
  ASSERT_TRUE(s.world.driver.settle());
}

TEST(LoginScreenVersion, TheCheckSendsTheBundleVersionBehindAWaitViewReplacingTheLastOne) {
  LoginScreen s;
  // Puts up a wait view with the same text as the version check's. That is why the test compares
  // the view objects, and then counts the text to be sure that just one is on the screen.
  s.screen->loginGenPolicy();
  ASSERT_TRUE(s.world.driver.settle());
  const auto earlier = s.screen->lockView();
  ASSERT_TRUE(earlier);
  s.screen->checkVersion();
  ASSERT_TRUE(s.world.driver.settle());
  EXPECT_EQ(s.flow->versionRequests, std::vector<Value>{Value::dict({{"appVersion", kBundleVersion}})});
  ASSERT_TRUE(s.screen->lockView());
  EXPECT_NE(s.screen->lockView(), earlier);
  EXPECT_FALSE(earlier->superview()) << "the earlier wait view is gone";
  EXPECT_EQ(s.world.driver.findAll(Query::text(L("LOGIN_LOG_ORVANTA"))).size(), 1u);
  // Locked: the login button cannot be reached; gone after 60 s unanswered.
  EXPECT_FALSE(s.world.driver.tap(Query::id("LoginViewController.loginBtn")));
  // 59 seconds is inside the time-out and 59 + 2 = 61 is past it, so the two checks enclose the 60
  // seconds from both sides.
  s.world.driver.advance(59);
  EXPECT_TRUE(s.world.driver.find(Query::text(L("LOGIN_LOG_ORVANTA"))));
  s.world.driver.advance(2);
  EXPECT_FALSE(s.world.driver.find(Query::text(L("LOGIN_LOG_ORVANTA"))));
}

TEST(LoginScreenVersion, RepliesWithoutAnOfferGoStraightToTheBinding) {
  struct Row {
    const char* name;
    bool runByThirdAppUpdate;
    std::int64_t ret;
    Value data;
  };
  // Three of the rows carry an offer with the force flag set, so the prompt would appear if the
  // reason in the row's name did not come first. In each case the login goes on and is not
  // stopped.
  const Row rows[] = {
      {"opened by another application to update", true, 1, Offer("1")},
      {"failed check", false, 0, Offer("1")},
      {"no data", false, 1, Value()},
      {"no network, even forced", false, 1, Offer("1", "999")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LoginScreen s;
    s.flow->setIsRunByThirdAppUpdate(r.runByThirdAppUpdate);
    // Started before the reply, so that the line logged for this row is in the text taken
    // afterwards.
    orv::test::LogTail log;
    CheckVersionWith(s, r.ret, r.data);
    EXPECT_NE(log.take().find("updateHintMessage,success=" + std::to_string(r.ret) + ",data="), std::string::npos);
    EXPECT_FALSE(ShownAlert()) << "no prompt";
    EXPECT_EQ(s.flow->bindRequests, std::vector<Value>{BindRequest()});
    ASSERT_TRUE(s.screen->lockView()) << "the binding's wait view";
    EXPECT_TRUE(s.world.driver.find(Query::text(L("LOGIN_LOG_ORVANTA"))));
    EXPECT_TRUE(s.flow->upgrades.empty());
  }
}

TEST(LoginScreenVersion, TheOptionalPromptsNotNowMarksTheChoiceAndGoesOnToTheBinding) {
  LoginScreen s;
  // Here `netstate` is "1" while most other tests use "0"; both let the prompt appear.
  CheckVersionWith(s, 1, Offer("0", "1"));
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_FALSE(s.screen->lockView()) << "the check's wait view went with its reply";
  EXPECT_TRUE(s.flow->bindRequests.empty()) << "the prompt waits for the user";
  EXPECT_EQ(LabelText(s, "BaseAlertView.title"), L("COMMON_NEW_VERSION_UPDATE_SOON") + "2.1");
  EXPECT_EQ(LabelText(s, "BaseAlertView.message"), "Fixes." + L("COMMON_NEW_VERSION_UPDATE_SOON_G"));
  auto message = std::dynamic_pointer_cast<ui::Label>(InAlert(s, "BaseAlertView.message"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->textAlignment(), ui::TextAlignment::kLeft);
  // Fifteen minutes in seconds; the background test below goes one second beyond it.
  EXPECT_EQ(alert->backgroundTimeout(), 900);
  auto notNow = AlertButton(s, 0);
  auto update = AlertButton(s, 1);
  ASSERT_TRUE(notNow && update);
  EXPECT_EQ(notNow->titleForState(ui::kStateNormal), L("COMMON_NOT_HINT"));
  EXPECT_EQ(notNow->titleColorForState(ui::kStateNormal), ui::Color::rgba(120.0 / 255, 120.0 / 255, 120.0 / 255, 1));
  EXPECT_EQ(update->titleForState(ui::kStateNormal), L("COMMON_UPDATE_SOON"));
  // Checked before the press as well, so that the "1" afterwards is known to come from the button.
  EXPECT_NE(pricacySetting::sharePricacySetting().hasClickNext(), "1");

  ASSERT_TRUE(PressAlertButton(s, 0));
  EXPECT_EQ(pricacySetting::sharePricacySetting().hasClickNext(), "1");
  EXPECT_EQ(s.flow->bindRequests, std::vector<Value>{BindRequest()});
  EXPECT_TRUE(s.flow->upgrades.empty());
  EXPECT_FALSE(QuitToLogin());
}

TEST(LoginScreenVersion, TheOptionalPromptsUpdateUpgradesWithoutTheBindingAndAFailureHintsForTwoSeconds) {
  for (const std::int64_t upgraded : {0, 1}) {
    SCOPED_TRACE(upgraded);
    LoginScreen s;
    // Without a version the title is the new-version text alone and the
    // request carries ";".
    const Value offer = Offer("0").with("appVersion", Value());
    CheckVersionWith(s, 1, offer);
    ASSERT_TRUE(ShownAlert());
    EXPECT_EQ(LabelText(s, "BaseAlertView.title"), L("COMMON_NEW_VERSION_UPDATE_SOON"));
    ASSERT_TRUE(PressAlertButton(s, 1));
    // The offer is translated and not passed through: "identifier" becomes "packageName", and the
    // force flag, the network state and the description are left out.
    EXPECT_EQ(s.flow->upgrades, std::vector<Value>{Value::dict({{"packageURL", "https://dl.example/p"},
                                                               {"appName", "Orvanta"},
                                                               {"packageName", "com.example.orv"},
                                                               {"appVersion", ";"},
                                                               {"appSize", "12.50"},
                                                               {"plist", "https://dl.example/m.plist"}})});
    EXPECT_FALSE(ShownAlert());
    ASSERT_TRUE(s.flow->upgrade);
    // Only a failed upgrade shows the hint. It is still there after 1.9 seconds and gone after
    // 2.1, while a successful one shows no hint at any of the three checks.
    s.flow->upgrade(upgraded);
    ASSERT_TRUE(s.world.driver.settle());
    const Query hint = Query::text(L("APPSTORE_FAIL_INSTALL_LINK"));
    EXPECT_EQ(static_cast<bool>(s.world.driver.find(hint)), upgraded == 0);
    s.world.driver.advance(1.9);
    EXPECT_EQ(static_cast<bool>(s.world.driver.find(hint)), upgraded == 0);
    s.world.driver.advance(0.2);
    EXPECT_FALSE(s.world.driver.find(hint));
    EXPECT_TRUE(s.flow->bindRequests.empty()) << "the login does not go on";
    EXPECT_NE(pricacySetting::sharePricacySetting().hasClickNext(), "1");
    EXPECT_FALSE(QuitToLogin());
  }
}

TEST(LoginScreenVersion, TheForcedPromptUpgradesAndQuitsToTheLoginAtOnce) {
  LoginScreen s;
  CheckVersionWith(s, 1, Offer("1"));
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->backgroundTimeout(), 900);
  auto only = AlertButton(s, 0);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->titleForState(ui::kStateNormal), L("COMMON_UPDATE_SOON"));
  EXPECT_FALSE(AlertButton(s, 1)) << "no way past the forced prompt";
  ASSERT_TRUE(PressAlertButton(s, 0));
  ASSERT_EQ(s.flow->upgrades.size(), 1u);
  EXPECT_EQ(s.flow->upgrades[0]["appVersion"], Value("2.1"));
  // Checked while the upgrade's block is still unanswered, so the quit cannot depend on its
  // result. The failure answered next still shows its hint.
  EXPECT_TRUE(QuitToLogin()) << "without waiting for the upgrade";
  s.flow->upgrade(0);
  ASSERT_TRUE(s.world.driver.settle());
  EXPECT_TRUE(s.world.driver.find(Query::text(L("APPSTORE_FAIL_INSTALL_LINK"))));
  EXPECT_TRUE(s.flow->bindRequests.empty());
}

TEST(LoginScreenVersion, APromptLeftInTheBackgroundPastItsTimeOutGoesAndNothingFollows) {
  for (const char* forced : {"0", "1"}) {
    SCOPED_TRACE(forced);
    LoginScreen s;
    s.world.driver.app().launch();
    ASSERT_TRUE(s.world.driver.settle());
    CheckVersionWith(s, 1, Offer(forced));
    ASSERT_TRUE(ShownAlert());
    s.world.driver.app().enterBackground();
    // One second past the prompt's 900. Coming back, the alert is gone without any button having
    // been pressed, so neither the upgrade, nor the binding, nor the quit, nor the "not now" mark
    // may follow, forced or not.
    s.world.driver.advance(901);
    s.world.driver.app().enterForeground();
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_FALSE(ShownAlert());
    EXPECT_TRUE(s.flow->upgrades.empty());
    EXPECT_TRUE(s.flow->bindRequests.empty());
    EXPECT_FALSE(QuitToLogin());
    EXPECT_NE(pricacySetting::sharePricacySetting().hasClickNext(), "1");
  }
}

// The update prompt's usage events, recorded by the SDK's tracker switched
// on: `scene` runs on a login screen, then `check` reads the recorded
// events' operation texts. The tracker starts once per process, so each
// scene runs in a child of its own.
void WithTracker(const std::function<void(LoginScreen&)>& scene,
                 const std::function<void(const std::vector<std::string>&)>& check) {
  // Scene and check run in the same child process, so a variable that the scene fills is readable
  // in the check, while nothing they write comes back to the parent's copy.
  sdk::test::RunInChild([&](sdk::test::ChildEnv&) {
    // The hooks must be in place before the key space is used, and the tracker is enabled by an
    // item written there, so it can be started only after the path, the context, the configuration
    // and the root key are set up.
    KeySpace_Hooks hooks{};
    hooks.getAppId = orv::test::TestAppId;
    KeySpace_SetHooks(&hooks);
    fsmtest::WorkPath();
    const std::string work = fsmtest::FreshDir("login-tracker");
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(sdk::CreateCtx());
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    ASSERT_EQ(Orvanta_KeySpace_API_WriteItem("tracker", "tracker_enable", "1"), 0);
    ASSERT_EQ(Tracker_API_InitEnv(), 0);
    {
      // The inner block destroys the screen before the records are read, so events from its
      // teardown would be counted too and nothing is added while the folder is being read.
      LoginScreen s;
      scene(s);
    }
    // The events are read from files, so the tracker has to finish its queued work first; reading
    // earlier could miss the last one.
    ASSERT_TRUE(Tracker_API_WaitIdle(20000));
    std::vector<std::string> operations;
    const std::string folder = std::string(Orvanta_SDK_Config_GetWorkPath()) + "/Tracker";
    for (const auto& record : orv::test::Records(orv::test::AllRecords(folder))) {
      operations.push_back(orv::test::Between(record, "operation"));
    }
    check(operations);
    // Taken down in reverse: the tracker stops before the key space is marked as not ready, and
    // the hooks are cleared last, before the local structure that holds them goes out of scope.
    Tracker_API_Stop();
    KVY_SetInitState(KVY_INIT_NONE);
    KeySpace_SetHooks(nullptr);
  });
}

using orv::test::OperationEntry;

TEST(LoginScreenVersion, TheOptionalPromptsButtonsRecordTheirUsageEvents) {
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  struct Row {
    int button;
    const char* label;
    const char* timeKey;
  };
  // The two labels differ in more than the word: "now" follows a full-width colon and "later" an
  // ordinary one, while both time keys use the ordinary one. The comparison is exact, so they must
  // not be made alike.
  for (const Row& r : {Row{1, "click_update：now", "click_update:now time"},
                       Row{0, "click_update:later", "click_update:later time"}}) {
    SCOPED_TRACE(r.label);
    std::string failedAfter;  // the seconds from the press to the failed upgrade
    WithTracker(
        [&](LoginScreen& s) {
          CheckVersionWith(s, 1, Offer("0"));
          ASSERT_TRUE(PressAlertButton(s, r.button));
          if (r.button != 1) return;
          s.world.driver.advance(3);
          ASSERT_TRUE(s.flow->upgrade);
          // Counts from the script's stamp of the request and not from the three seconds just
          // advanced, since the press helper has already moved the clock by half a second.
          const double since =
              std::chrono::duration<double>(platform::Runtime::current().clock().now() - s.flow->upgradeAt).count();
          EXPECT_GE(since, 3);
          char text[64];
          // "%f" writes six decimals, and the recorded "updateFailTime" must equal this text
          // character for character. A different precision on either side would fail even for the
          // same time.
          std::snprintf(text, sizeof text, "%f", since);
          failedAfter = text;
          s.flow->upgrade(0);
          ASSERT_TRUE(s.world.driver.settle());
        },
        [&](const std::vector<std::string>& operations) {
          // An update that fails leaves two events, the press and the failure; "not now" leaves
          // only the press.
          ASSERT_EQ(operations.size(), r.button == 1 ? 2u : 1u);
          EXPECT_EQ(OperationEntry(operations[0], "category"), "Orvanta:UI_UPDATE");
          EXPECT_EQ(OperationEntry(operations[0], "action"), "click_update");
          EXPECT_EQ(OperationEntry(operations[0], "label"), r.label);
          EXPECT_TRUE(std::regex_match(OperationEntry(operations[0], r.timeKey), stamp)) << operations[0];
          if (r.button != 1) return;
          EXPECT_EQ(OperationEntry(operations[1], "label"), "update_failed");
          EXPECT_EQ(OperationEntry(operations[1], "updateFailTime"), failedAfter);
        });
  }
}

// The login service's own optional prompt records its events under its own
// action and labels; no dispatcher runs here, so the bridge fails the
// upgrade at once.
TEST(LoginScreenVersion, TheServicesOptionalPromptRecordsItsUsageEvents) {
  const std::regex local(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  // regex_match needs the whole text to fit, so the local pattern refuses a stamp that ends in "
  // +0000" and this one refuses a stamp without it. The two buttons are thus really told apart.
  const std::regex universal(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000)");
  const std::regex seconds(R"(\d+\.\d{6})");
  struct Row {
    int button;
    const char* label;
    const char* timeKey;
    const std::regex* stamp;
  };
  // The escaped bytes are the full-width colon in UTF-8, the same label as in the test above. The
  // last escape ends at "9A" because the following "n" is no hexadecimal digit.
  for (const Row& r : {Row{1, "click_update\xEF\xBC\x9Anow", "click_update:now time", &universal},
                       Row{0, "updateHintMessage isNextNotice", "click_update:later time", &local}}) {
    SCOPED_TRACE(r.label);
    WithTracker(
        [&](LoginScreen& s) {
          // Calls the service's own prompt and not the screen's version check, which is why the
          // action reads "updateHintMessage" here where the screen's prompt records
          // "click_update".
          LoginManager::shareManage().updateHintMessage(1, Offer("0"), true);
          ASSERT_TRUE(s.world.driver.settle());
          ASSERT_TRUE(PressAlertButton(s, r.button));
          // The upgrade's failure arrives through main's queue, so it is drained before the
          // records are read; otherwise the second event could be missing.
          platform::MainQueue::shared().runUntilIdle();
          ASSERT_TRUE(s.world.driver.settle());
        },
        [&](const std::vector<std::string>& operations) {
          ASSERT_EQ(operations.size(), r.button == 1 ? 2u : 1u);
          EXPECT_EQ(OperationEntry(operations[0], "category"), "Orvanta:UI_UPDATE");
          EXPECT_EQ(OperationEntry(operations[0], "action"), "updateHintMessage");
          EXPECT_EQ(OperationEntry(operations[0], "label"), r.label);
          EXPECT_TRUE(std::regex_match(OperationEntry(operations[0], r.timeKey), *r.stamp)) << operations[0];
          if (r.button != 1) return;
          EXPECT_EQ(OperationEntry(operations[1], "action"), "click_update");
          EXPECT_EQ(OperationEntry(operations[1], "label"), "update_failed");
          EXPECT_TRUE(std::regex_match(OperationEntry(operations[1], "updateFailTime"), seconds)) << operations[1];
        });
  }
}

TEST(LoginScreenBind, TheWaitViewIsQueuedOnMainBeforeTheRequest) {
  LoginScreen s;
  s.screen->loginGenPolicy();
  ASSERT_TRUE(s.world.driver.settle());
  const auto earlier = s.screen->lockView();
  ASSERT_TRUE(earlier);
  s.screen->equipmentBind();
  // equipmentBind returns with the old view gone, the request already sent and the new view only
  // queued. The three states are checked before and after settling because the order is what this
  // test is about.
  EXPECT_FALSE(s.screen->lockView()) << "the earlier one is dismissed at once, the new one waits for main";
  EXPECT_EQ(s.flow->bindRequests, std::vector<Value>{BindRequest()});
  ASSERT_TRUE(s.world.driver.settle());
  ASSERT_TRUE(s.screen->lockView());
  EXPECT_NE(s.screen->lockView(), earlier);
  EXPECT_EQ(s.world.driver.findAll(Query::text(L("LOGIN_LOG_ORVANTA"))).size(), 1u);
  // The reply takes it away (a refusal: a bound device would go on to the
  // policy behind that step's own wait view).
  s.flow->bind(0, Value::dict({{"state", 7}}));
  ASSERT_TRUE(s.world.driver.settle());
  EXPECT_FALSE(s.screen->lockView());
  EXPECT_FALSE(s.world.driver.find(Query::text(L("LOGIN_LOG_ORVANTA"))));

  // A reply handled before main showed the wait view leaves none behind.
  s.screen->equipmentBind();
  // Answers before main has run, so the queued wait view meets a request that is already over. If
  // it were shown all the same, nothing would ever take it down again.
  s.flow->bind(0, Value());
  ASSERT_TRUE(s.world.driver.settle());
  EXPECT_FALSE(s.screen->lockView());
  EXPECT_FALSE(s.world.driver.find(Query::text(L("LOGIN_LOG_ORVANTA"))));
}

TEST(LoginScreenBind, TheReplyAlertsItsFailureOrHandsOn) {
  // What a handed-on reply leads to: a rejected registration's prompt goes
  // straight to the bind-state table; every other state goes through the
  // second factor (none asked here) to it: state 1 asks for the policy, no
  // data is state 0, which the table refuses.
  enum class Then { kAlert, kRejectPrompt, kPolicy };
  struct Row {
    std::int64_t ret;
    Value data;
    const char* alertKey;
    Then then;
  };
  // For a failed request the state picks the text: 1 means offline, 0 a broken network, and an
  // unknown state or no data at all gives the general one. The last row succeeds without data,
  // counts as state 0 and ends with the same general text by way of the table.
  const Row rows[] = {
      {0, Value(), "MDM_FAIL_CHECKBIND", Then::kAlert},
      {0, Value::dict({{"state", 1}}), "MDM_FAIL_CHECKBIND_USER_OFFLINE", Then::kAlert},
      {0, Value::dict({{"state", 0}}), "MDM_FAIL_CHECKBIND_NET_BROKEN", Then::kAlert},
      {0, Value::dict({{"state", 7}}), "MDM_FAIL_CHECKBIND", Then::kAlert},
      {1, Value::dict({{"state", 13}}), nullptr, Then::kRejectPrompt},
      {1, Value::dict({{"state", 1}, {"content", "terms"}}), nullptr, Then::kPolicy},
      {1, Value(), "MDM_FAIL_CHECKBIND", Then::kAlert},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.ret) + " " + r.data.description());
    LoginScreen s;
    orv::test::LogTail log;
    s.screen->equipmentBind();
    ASSERT_TRUE(s.world.driver.settle());
    ASSERT_TRUE(s.flow->bind);
    s.flow->bind(r.ret, r.data);
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_NE(log.take().find("onCheckBind ret=" + std::to_string(r.ret)), std::string::npos);
    // Each branch also checks the policy's block, because an alert that appears while the login
    // quietly goes on would be wrong as well.
    switch (r.then) {
      case Then::kAlert:
        ASSERT_TRUE(ShownAlert());
        EXPECT_EQ(LabelText(s, "BaseAlertView.title"), L("COMMON_HINT"));
        EXPECT_EQ(LabelText(s, "BaseAlertView.message"), L(r.alertKey));
        EXPECT_FALSE(s.flow->policy);
        break;
      case Then::kRejectPrompt: {
        ASSERT_TRUE(ShownAlert());
        EXPECT_EQ(ShownAlert()->buttonTitles(), (std::vector<std::string>{L("COMMON_QUIT"), L("COMMON_NEXT")}));
        EXPECT_FALSE(s.flow->policy);
        break;
      }
      case Then::kPolicy:
        EXPECT_FALSE(ShownAlert());
        EXPECT_TRUE(s.flow->policy) << "the bound device goes on to the policy";
        break;
    }
  }
}

TEST(LoginScreenVersion, TheLoginButtonLeadsThroughTheVersionCheckToTheBindingRequest) {
  LoginScreen s;
  auto& d = s.world.driver;
  ASSERT_TRUE(d.type(Query::id("username"), "alice"));
  ASSERT_TRUE(d.type(Query::id("LoginViewController.userPwdField"), "secret"));
  ASSERT_TRUE(d.tap(Query::id("LoginViewController.loginBtn")));
  s.flow->reply(1, Value::dict({}));
  ASSERT_TRUE(d.settle());
  ASSERT_TRUE(s.flow->version);
  auto version = std::move(s.flow->version);
  version(1, Offer("0"));
  ASSERT_TRUE(d.settle());
  // "Not now" is the button that continues the login; "update" would have ended this path before
  // the binding request.
  ASSERT_TRUE(PressAlertButton(s, 0));
  ASSERT_EQ(s.flow->bindRequests, std::vector<Value>{BindRequest()});
  s.flow->bind(1, Value::dict({{"state", 1}}));
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(s.flow->policy) << "a bound device goes on to the policy";
}

}  // namespace
}  // namespace orv::app

namespace orv::app {
namespace {

TEST(LoginScreenGolden, PhoneWithAndWithoutIntranetNamesAndTabletWithTheSecureField) {
  struct Row {
    const char* name;
    platform::Idiom idiom;
    Value::Dict config;
  };
  // The three rows cover the screen's main layouts: the link and the ticked check box, the two
  // login types in place of the box, and the secure field on a tablet.
  const Row rows[] = {
      {"login_phone", platform::Idiom::kPhone,
       {{"forgotPasswordUrl", "https://help.example/reset"}, {"defaultAutoLogin", 1}, {"defaultAutoLoginFlag", 1}}},
      {"login_phone_intranet", platform::Idiom::kPhone, {{"intarnetSSID", Value::array({"corp-wifi"})}}},
      {"login_tablet_secure", platform::Idiom::kPad, {{"useSafeKeyboard", true}, {"defaultAutoLoginFlag", 1}}},
  };
  for (const Row& r : rows) {
    LoginScreen s({r.idiom, r.config, false, test::Measure::kPainted});
    s.screen->userAccountField()->setText("alice");
    // Controls placed by constraints lay their own parts out afterwards.
    s.screen->view()->layoutIfNeeded();
    // A std::function because the lambda calls itself. Each view is laid out before its children,
    // since a parent's layout gives the children the frames they then arrange their own parts in.
    std::function<void(ui::View&)> layOut = [&](ui::View& v) {
      v.layoutIfNeeded();
      for (const auto& sub : v.subviews()) layOut(*sub);
    };
    layOut(*s.screen->view());
    EXPECT_TRUE(s.world.expectGolden(*s.screen->view(), r.name)) << r.name;
  }
}

// The whole screen with the alert over it against golden `name`, no text
// cut; then the alert's first button closes it.
void MatchGoldenAndCloseAlert(LoginScreen& s, BaseAlertView& alert, const std::string& name) {
  // Draws the window with the alert over it and not only the login view. Callers empty the list of
  // truncations beforehand, so what is found after this drawing belongs to this drawing alone.
  auto screen = ui::render::Renderer::renderScreen(2);
  ASSERT_TRUE(screen && screen->bitmap());
  EXPECT_TRUE(ui::render::takeTruncations().empty()) << "no text of the alert or the screen is cut";
  EXPECT_TRUE(ui::test::matchesGoldenPng(*screen->bitmap(), name));
  ASSERT_TRUE(s.world.driver.tap(Query::id("BaseAlertView.button[0]").within(alert.view())));
  // Closing the alert and letting it fade keeps the shared alert centre empty for the next screen
  // in the caller's loop.
  s.world.driver.advance(0.5);
  s.world.driver.settle();
}

// The login service's first-login alert over the login screen, as the whole
// screen shows it: the reply comes through the service's dispatcher.
TEST(LoginScreenGolden, TheServicesFirstLoginAlertOverTheLoginScreenOnAPhoneAndATablet) {
  const std::pair<platform::Idiom, const char*> rows[] = {{platform::Idiom::kPhone, "login_first_login_alert_phone"},
                                                          {platform::Idiom::kPad, "login_first_login_alert_tablet"}};
  for (const auto& [idiom, name] : rows) {
    SCOPED_TRACE(name);
    LoginScreen s({idiom, {}, false, test::Measure::kPainted});
    s.screen->userAccountField()->setText("alice");
    ui::render::takeTruncations();
    // The notification is handed straight to the service in the form its dispatcher uses: "ret" as
    // a text and the error code inside "outputdata". The screen itself has sent no login, so the
    // alert comes from the service alone.
    LoginManager::shareManage().onLoginManagerCallback(platform::Notification{
        kLoginTag, nullptr, Value::dict({{"ret", "0"}, {"outputdata", Value::dict({{"errorCode", "-20503"}})}})});
    ASSERT_TRUE(s.world.driver.settle());
    auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), platform::Bundle::main().localizedString("LOGIN_FAILLOG_ORVANTA_FOR_FIRST_LOGIN"));
    MatchGoldenAndCloseAlert(s, *alert, name);
  }
}

// The secure keyboard up under the password field, the code typed on its
// keys and shown, as the whole screen shows it, with the SDK's bundle (its
// keys' images and texts) beside the app's.
TEST(LoginScreenGolden, TheSecureKeyboardUpUnderThePasswordOnAPhoneAndATablet) {
  const std::pair<platform::Idiom, const char*> rows[] = {{platform::Idiom::kPhone, "login_secure_keyboard_phone"},
                                                          {platform::Idiom::kPad, "login_secure_keyboard_tablet"}};
  for (const auto& [idiom, name] : rows) {
    SCOPED_TRACE(name);
    LoginScreen s({idiom, {{"useSafeKeyboard", true}}, false, test::Measure::kPainted}, [](ScriptedFlow&) {
      // The bundle is copied in `prepare`, after the runtime has its directory and before the
      // screen creates the secure field, so the keys' images and texts are found when they are
      // first needed.
      std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/orvantasdkBundle.bundle",
                            platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle",
                            std::filesystem::copy_options::recursive);
    });
    s.screen->userAccountField()->setText("alice");
    ASSERT_TRUE(s.world.driver.tap(Query::id("SecTextField.textField").within(s.screen->secTxf())));
    // Lets the keyboard finish sliding in; typing taps the keys where they are drawn, and the
    // golden image needs them at rest.
    s.world.driver.advance(0.5);
    ASSERT_TRUE(s.world.driver.settle());
    ASSERT_TRUE(s.screen->secTxf()->safeKeyboard()->window()) << "the keyboard is up";
    // Typed on the keys and shown by the eye: the echo's length is random.
    ASSERT_TRUE(orv::test::TypeOnSafeKeyboard(s.world.driver, *s.screen->secTxf()->safeKeyboard(), "s3cret"));
    // Shows the code in clear. The echo's random length would make the picture different on each
    // run, while "s3cret" is the same every time.
    ASSERT_TRUE(s.world.driver.tap(Query::id("SecTextField.showSafeCodeButton").within(s.screen->secTxf())));
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_EQ(s.screen->secTxf()->textField()->text(), "s3cret");
    ui::render::takeTruncations();
    auto screen = ui::render::Renderer::renderScreen(2);
    ASSERT_TRUE(screen && screen->bitmap());
    EXPECT_TRUE(ui::render::takeTruncations().empty()) << "no key's title is cut";
    EXPECT_TRUE(ui::test::matchesGoldenPng(*screen->bitmap(), name));
    // Takes the keyboard down and lets it slide out before the screen is destroyed, so that it is
    // no longer in a window when the next device's runtime starts.
    s.screen->secTxf()->hiddenSecKeyBoard();
    s.world.driver.advance(0.5);
    s.world.driver.settle();
  }
}

}  // namespace
}  // namespace orv::app

// ---- The device binding after the check-bind reply ----

namespace orv::app {
namespace {

std::string Text(const char* key) { return platform::Bundle::main().localizedString(key); }

// The login service's binding side as a script: factor data, the
// registration dictionary and the registration, group and logout requests
// kept with their blocks. Everything else it is told lands in the port's
// record.
class BindingFlow : public ScriptedFlow {
 public:
  std::vector<std::string> factorTypes() override { return factors; }
  std::vector<std::string> phoneNumbers() override { return phones; }
  Value registerInfoFromBind() override { return registerInfo; }
  std::string assetcodeEn() override { return assetcode; }
  // A fixed dictionary that can be compared as a whole: the automatic registration must send
  // exactly this, so a test simply asks for it again.
  Value getDefaultRegisterInfo() override { return Value::dict({{"assetNumber", "BYOD"}, {"userName", "phone-7"}}); }
  void registerWithInfo(const Value& info, Reply reply) override {
    registrations.push_back(info);
    registered = std::move(reply);
  }
  // Holds the completion back, so that a test can show the registration waiting for the groups and
  // then release it.
  void getAssetGroupsWithInfo(const Value& info, std::function<void()> done) override {
    groupRequests.push_back(info);
    groupsDone = std::move(done);
  }
  void bindLogoutWithInfo(const Value& info, Reply reply) override {
    logouts.push_back(info);
    loggedOut = std::move(reply);
  }
  // The calls of the record whose text begins with one of `prefixes`.
  std::vector<std::string> Told(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    // The result follows the order of the calls, not of the prefixes, so comparing it also checks
    // the sequence. A call that begins with two of the given prefixes would be listed twice.
    for (const auto& c : recorder().calls()) {
      for (const char* p : prefixes) {
        if (c.text.rfind(p, 0) == 0) out.push_back(c.text);
      }
    }
    return out;
  }

  std::vector<std::string> factors;
  std::vector<std::string> phones;
  Value registerInfo;
  std::string assetcode = "0";
  std::vector<Value> registrations;
  Reply registered;
  std::vector<Value> groupRequests;
  std::function<void()> groupsDone;
  std::vector<Value> logouts;
  Reply loggedOut;
};

// A login screen on the binding's script.
struct BindingScreen : LoginScreen {
  // The base constructor has already loaded the screen on the plain script; only then does this
  // one take its place behind the port. So what happened at load is in `flow`, all later calls are
  // in `binding`, and tests must set their values on `binding`.
  explicit BindingScreen(const Options& o = {}) : LoginScreen(o) {
    ports::bindLoginFlow(binding);
    // Starts each screen with the organisation rows off, so that a test which finds them on knows
    // that its own steps did it.
    pricacySetting::sharePricacySetting().setShowGroup(false);
  }
  std::shared_ptr<BaseAlertView> Alert() { return BaseAlertViewCenter::defaultCenter().currentAlert(); }
  // Presses the current alert's button and lets its fade end.
  void Press(long index) {
    auto alert = Alert();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(world.driver.tap(Query::id("BaseAlertView.button[" + std::to_string(index) + "]").within(alert->view())));
    world.driver.advance(0.5);
    ASSERT_TRUE(world.driver.settle());
  }
  // Null while the login screen itself is on top, since it is not a RecordedScreen. The tests read
  // that as nothing having been pushed.
  std::shared_ptr<RecordedScreen> Top() { return std::dynamic_pointer_cast<RecordedScreen>(nav->topViewController()); }
  // Goes by way of the presented navigation controller, because the factor screen is presented in
  // a stack of its own and not pushed. Null means that no factor was asked for.
  std::shared_ptr<MultipleFactorViewController> Factor() {
    auto presented = std::dynamic_pointer_cast<BaseNavigationController>(nav->presentedViewController());
    if (!presented) return nullptr;
    return std::dynamic_pointer_cast<MultipleFactorViewController>(presented->topViewController());
  }

  std::shared_ptr<BindingFlow> binding = std::make_shared<BindingFlow>();
};

// The reason sits inside "checkresult" while the terms are at the top level. The tests follow
// both: the reason into the prompt and the terms into the agreement.
Value Rejected() {
  return Value::dict({{"state", 13},
                      {"content", "the terms"},
                      {"checkresult", Value::dict({{"rejectReason", "no asset tag"},
                                                   {"organiseId", "17"},
                                                   {"organiseName", "Sales"},
                                                   {"assetNumber", "A-9"}})}});
}

TEST(LoginScreenBinding, ARejectedRegistrationPromptsWithTheReasonThenGoesThroughTheFactorToTheAgreement) {
  BindingScreen s;
  s.binding->factors = {"1"};
  int stopNotices = 0;
  auto stop = platform::NotificationCenter::defaultCenter().addObserver(
      kStopBeginAnimationNotification, nullptr, [&](const platform::Notification&) { ++stopNotices; });
  const Value data = Rejected();
  s.screen->checkBindSuccess(1, data);
  ASSERT_TRUE(s.world.driver.settle());
  // The whole reply is saved before the prompt is answered, so that the registration form can
  // later start from the rejected values.
  EXPECT_EQ(s.binding->Told({"saveRegisterInfo"}), std::vector<std::string>{"saveRegisterInfo " + data.description()});
  auto alert = s.Alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(),
            std::optional<std::string>("The registration was rejected: no asset tag. Correct it and register again."));
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Quit", "Next"}));

  s.Press(1);
  EXPECT_TRUE(pricacySetting::sharePricacySetting().showGroup()) << "the form shows the organisation rows";
  auto factor = s.Factor();
  ASSERT_TRUE(factor) << "the second factor comes first";
  EXPECT_EQ(factor->model().factorTypes, std::vector<std::string>{"1"});
  EXPECT_EQ(factor->model().mailAddr, std::optional<std::string>("bob@corp.example"));
  EXPECT_EQ(stopNotices, 0) << "the binding's factor screen ends no launch animation";
  EXPECT_EQ(s.nav->viewControllers().size(), 1u);

  ASSERT_TRUE(factor->didAfterFactor());
  // Answers the factor by calling the screen's block with success, since entering a code is not
  // the subject here. The agreement may open only after this.
  factor->didAfterFactor()(*factor, true);
  ASSERT_TRUE(s.world.driver.settle());
  auto top = s.Top();
  ASSERT_TRUE(top);
  EXPECT_EQ(top->className(), "DeviceRegisterViewController");
  EXPECT_EQ(top->content(), std::optional<std::string>("the terms"));
  EXPECT_FALSE(top->isRegistered()) << "the rejected device registers again";
  EXPECT_TRUE(s.binding->Told({"setIsBind"}).empty());
}

TEST(LoginScreenBinding, ThePromptsButtonsAndWhatState6Switches) {
  struct Row {
    int state;
    const char* freeregister;  // nullptr: absent
    std::int64_t keychainCertAuth;
    std::vector<std::string> buttons;
    std::int64_t autoRegister;
    bool registerType3;
  };
  // In state 6, "freeregister" of "true" switches the automatic registration on and a
  // keychainCertAuth of 2 selects register type 3. The last row gives both to state 13, where
  // neither may have any effect.
  const Row rows[] = {
      {6, "true", 0, {"Quit", "Continue"}, 1, false},
      {6, "false", 2, {"Quit", "Continue"}, 0, true},
      {6, nullptr, 0, {"Quit", "Continue"}, 0, false},
      {13, "true", 2, {"Quit", "Next"}, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.state) + " " + (r.freeregister ? r.freeregister : "-"));
    BindingScreen s({platform::Idiom::kPhone, {{"keychainCertAuth", r.keychainCertAuth}}});
    Value::Dict d = r.state == 13 ? Rejected().asDict() : Value::Dict{{"state", r.state}, {"content", "terms 6"}};
    // Added only when the row has one, because an absent entry and "false" are separate cases,
    // though both leave the automatic registration off.
    if (r.freeregister) d["freeregister"] = Value(r.freeregister);
    s.screen->checkBindSuccess(1, Value(d));
    ASSERT_TRUE(s.world.driver.settle());
    auto alert = s.Alert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttonTitles(), r.buttons);
    if (r.state == 6) {
      EXPECT_EQ(alert->message(), std::optional<std::string>(Text("MDM_NOBING")));
    }
    EXPECT_EQ(s.config->defaultAutoRegister(), r.autoRegister);
    EXPECT_EQ(s.binding->Told({"setRegisterType"}),
              r.registerType3 ? std::vector<std::string>{"setRegisterType 3"} : std::vector<std::string>{});
    if (r.state != 6) continue;
    // Continue: the agreement, the organisation rows left as they were.
    s.Press(1);
    EXPECT_FALSE(pricacySetting::sharePricacySetting().showGroup());
    auto top = s.Top();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->className(), "DeviceRegisterViewController");
    EXPECT_EQ(top->content(), std::optional<std::string>("terms 6"));
    EXPECT_FALSE(top->isRegistered());
  }
  // Quit stops the login.
  BindingScreen s;
  // Button 0 ends it: no screen is pushed and no policy is asked for. The missing "content" does
  // not matter, as the agreement is never reached.
  s.screen->checkBindSuccess(1, Value::dict({{"state", 6}}));
  ASSERT_TRUE(s.world.driver.settle());
  s.Press(0);
  EXPECT_FALSE(s.Alert());
  EXPECT_EQ(s.nav->viewControllers().size(), 1u);
  EXPECT_FALSE(s.binding->policy);
}

TEST(LoginScreenBinding, AnotherUsersBindingIsNamedOrOfferedForLogout) {
  struct Row {
    const char* logout;
    std::optional<std::int64_t> logoutReply;  // none: not offered
    std::optional<std::string> after;         // the alert after the reply
  };
  // A "logout" of "0" only names the other user. With "1" and "2" the logout is offered, and any
  // reply other than 1, such as 0 or -1, gives the same failure text.
  const Row rows[] = {
      {"0", std::nullopt, std::nullopt},
      {"1", 0, "The other binding could not be logged out."},
      {"1", 1, std::nullopt},
      {"2", -1, "The other binding could not be logged out."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.logout) + " " + (r.logoutReply ? std::to_string(*r.logoutReply) : "-"));
    BindingScreen s;
    s.screen->checkBindSuccess(1, Value::dict({{"state", 4}, {"logout", r.logout}, {"bindeduser", "carol"}}));
    ASSERT_TRUE(s.world.driver.settle());
    auto alert = s.Alert();
    ASSERT_TRUE(alert);
    if (!r.logoutReply) {
      EXPECT_EQ(alert->message(), std::optional<std::string>("This device is bound to carol."));
      EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
      s.Press(0);
      EXPECT_TRUE(s.binding->logouts.empty());
      continue;
    }
    EXPECT_EQ(alert->message(), std::optional<std::string>("This device is bound to carol. Log that binding out?"));
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Quit", "Log out"}));
    s.Press(1);
    ASSERT_EQ(s.binding->logouts.size(), 1u);
    EXPECT_TRUE(s.binding->logouts[0].isNull()) << "sent without a dictionary";
    ASSERT_TRUE(s.binding->loggedOut);
    s.binding->loggedOut(*r.logoutReply, Value());
    ASSERT_TRUE(s.world.driver.settle());
    auto after = s.Alert();
    EXPECT_EQ(after ? after->message() : std::nullopt, r.after);
    // Even a successful logout does not continue the login by itself.
    EXPECT_FALSE(s.binding->policy) << "the user signs in again";
  }
}

TEST(LoginScreenBinding, TheAutomaticRegistrationOfState15AndItsReplies) {
  struct Row {
    std::int64_t ret;
    std::int64_t state;
    bool bindAndPolicy;
    bool manualLoginOff;
    std::optional<std::string> alert;
  };
  // States 2 and 16 count as bound and lead to the policy, but only with a successful reply: the
  // last row has state 2 with a failure and does nothing. State 1 means success without binding in
  // one row and an offline user in another, again by the reply.
  const Row rows[] = {
      {1, 2, true, false, std::nullopt},
      {1, 16, true, false, std::nullopt},
      {1, 1, false, true, std::nullopt},
      {1, 11, false, false, "Data is being synchronised. Try again later."},
      {1, 14, false, false, "Registration is not available."},
      {1, 3, false, false, std::nullopt},
      {0, 1, false, false, "Registration failed: the user is offline."},
      {0, 2, false, false, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.ret) + " " + std::to_string(r.state));
    BindingScreen s;
    s.screen->checkBindSuccess(1, Value::dict({{"state", 15}}));
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_EQ(s.binding->Told({"setRegisterType"}), std::vector<std::string>{"setRegisterType 2"});
    ASSERT_EQ(s.binding->registrations.size(), 1u);
    EXPECT_EQ(s.binding->registrations[0], s.binding->getDefaultRegisterInfo());
    ASSERT_TRUE(s.screen->registerLockView());
    EXPECT_TRUE(s.world.driver.find(Query::text("Registering...")));
    // No time-out: the wait lasts as long as the registration.
    s.world.driver.advance(120);
    EXPECT_TRUE(s.world.driver.find(Query::text("Registering...")));
    s.binding->registered(r.ret, Value::dict({{"state", r.state}}));
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_FALSE(s.screen->registerLockView());
    EXPECT_FALSE(s.world.driver.find(Query::text("Registering...")));
    EXPECT_EQ(s.binding->Told({"setIsBind"}),
              r.bindAndPolicy ? std::vector<std::string>{"setIsBind 1"} : std::vector<std::string>{});
    EXPECT_EQ(static_cast<bool>(s.binding->policy), r.bindAndPolicy);
    EXPECT_EQ(s.binding->Told({"setManualLoginForFailedByCheckBindResult"}),
              r.manualLoginOff ? std::vector<std::string>{"setManualLoginForFailedByCheckBindResult 1"}
                               : std::vector<std::string>{});
    auto alert = s.Alert();
    EXPECT_EQ(alert ? alert->message() : std::nullopt, r.alert);
  }
}

TEST(LoginScreenBinding, TheFactorCodeDecidesAndQuittingTheFactorEmptiesThePassword) {
  struct Row {
    std::vector<std::string> factors;
    bool screen;
    bool error;
  };
  // No factor and "0" both mean that none is needed and the policy follows at once. One or several
  // other codes open the screen, and "-1" is an error that stops the login with an alert.
  const Row rows[] = {
      {{}, false, false}, {{"0"}, false, false}, {{"2"}, true, false}, {{"1", "3"}, true, false}, {{"-1"}, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.factors));
    BindingScreen s;
    s.binding->factors = r.factors;
    // Two numbers, so that the check on the model proves the service's whole list is passed on in
    // order. The message login's single empty number would not show that.
    s.binding->phones = {"+100", "+200"};
    s.screen->userPwdField()->setText("pw");
    s.screen->doMultiFactor(1, Value::dict({{"state", 1}}));
    ASSERT_TRUE(s.world.driver.settle());
    auto factor = s.Factor();
    ASSERT_EQ(static_cast<bool>(factor), r.screen);
    auto alert = s.Alert();
    EXPECT_EQ(alert ? alert->message() : std::nullopt,
              r.error ? std::optional<std::string>("The second-factor type could not be read.") : std::nullopt);
    // Without a factor the bind state's step follows at once.
    EXPECT_EQ(static_cast<bool>(s.binding->policy), !r.screen && !r.error);
    if (!factor) continue;
    EXPECT_EQ(factor->model().factorTypes, r.factors);
    EXPECT_EQ(factor->model().phoneNumbers,
              std::optional<std::vector<std::string>>(std::vector<std::string>{"+100", "+200"}));
    ASSERT_TRUE(s.world.driver.tap(Query::id("MultipleFactorViewController.backButton")));
    ASSERT_TRUE(s.world.driver.settle());
    // Button 0 of the alert confirms leaving. The password is emptied so that the next attempt has
    // to be typed anew.
    s.Press(0);
    EXPECT_FALSE(s.nav->presentedViewController());
    EXPECT_EQ(s.screen->userPwdField()->text(), "");
    EXPECT_FALSE(s.binding->policy) << "the login stops";
  }
}

TEST(LoginScreenBinding, TheAgreementIsPushedUnanimatedOnlyWhileTheLoginIsHidden) {
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden);
    BindingScreen s;
    s.screen->setShouldHideLogin(hidden);
    s.screen->gotoTreatyWithContent(std::string("terms 8"), true);
    // An unanimated push ends on the next turn, an animated one on the clock.
    platform::MainQueue::shared().runUntilIdle();
    auto top = s.Top();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->className(), "DeviceRegisterViewController");
    // After draining main without moving the clock only the unanimated push is complete, so
    // appearing already or not tells the two kinds apart. The 0.35 seconds below then finish the
    // animated one.
    EXPECT_EQ(top->isAppeared(), hidden);
    EXPECT_FALSE(s.screen->shouldHideLogin());
    EXPECT_FALSE(s.screen->model().isShow);
    s.world.driver.advance(0.35);
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_TRUE(top->isAppeared());
  }
}

TEST(LoginScreenBinding, WithoutTheAgreementScreenTheBindingAcceptsOrRegisters) {
  struct Row {
    const char* name;
    bool registered;
    Value orgGroup;
    std::int64_t autoRegister;
    std::string assetcode;
    bool groups;      // the organisation's groups are loaded first
    bool accepted;    // isBind, the acceptance and the policy
    bool form;        // the registration form
    bool registers;   // the automatic registration
  };
  // Groups are loaded only for an organisation with a name and a value other than "1": "Sales"
  // with "17" loads them, "Sales" with "1" and an empty name do not. The last row is to register
  // automatically, but its asset code of "1" asks for a code, so nothing is sent and no form
  // opens.
  const Row rows[] = {
      {"accepted", true, Value::dict({}), 0, "0", false, true, false, false},
      {"named organisation", false, Value::dict({{"text", "Sales"}, {"value", "17"}}), 0, "0", true, false, true, false},
      {"organisation 1", false, Value::dict({{"text", "Sales"}, {"value", "1"}}), 0, "0", false, false, true, false},
      {"no name", false, Value::dict({{"text", ""}, {"value", "17"}}), 0, "0", false, false, true, false},
      {"automatic", false, Value::dict({}), 1, "0", false, false, false, true},
      {"automatic with groups", false, Value::dict({{"text", "Ops"}, {"value", "5"}}), 1, "0", true, false, false, true},
      {"automatic needs a code", false, Value::dict({}), 1, "1", false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BindingScreen s({platform::Idiom::kPhone, {{"hideRegisterProtocol", true}}});
    // Set on the loaded configuration and not in the file, since this is the value that the state
    // 6 reply switches while the app is running.
    s.config->setDefaultAutoRegister(r.autoRegister);
    s.binding->registerInfo = Value::dict({{"orgGroup", r.orgGroup}});
    s.binding->assetcode = r.assetcode;
    s.screen->gotoTreatyWithContent(std::string("terms"), r.registered);
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_EQ(s.binding->groupRequests.size(), r.groups ? 1u : 0u);
    if (r.groups) {
      EXPECT_EQ(s.binding->groupRequests[0], Value::dict({{"organizationId", r.orgGroup["value"]}}));
      EXPECT_EQ(s.nav->viewControllers().size(), 1u) << "the registration waits for the groups";
      EXPECT_TRUE(s.binding->registrations.empty());
      // Releases the held completion; the form or the automatic registration may begin only now,
      // which the two checks before it have shown.
      s.binding->groupsDone();
      ASSERT_TRUE(s.world.driver.settle());
    }
    EXPECT_EQ(s.binding->Told({"setIsBind", "checkbindaccede"}),
              r.accepted ? (std::vector<std::string>{"setIsBind 1", "checkbindaccede"}) : std::vector<std::string>{});
    EXPECT_EQ(static_cast<bool>(s.binding->policy), r.accepted);
    auto top = s.Top();
    EXPECT_EQ(top ? top->className() : "", r.form ? "DeviceInputViewController" : "");
    ASSERT_EQ(s.binding->registrations.size(), r.registers ? 1u : 0u);
    const std::vector<std::string> applied = s.binding->Told({"applyRegisterInfoFromBind"});
    if (!r.registers) {
      EXPECT_TRUE(applied.empty());
      continue;
    }
    // The order is fixed as well as the values: asset type 1, the number "BYOD", and 0 for both
    // the organisation and the group, even in the row where a named organisation had its groups
    // loaded.
    EXPECT_EQ(applied, (std::vector<std::string>{
                           "applyRegisterInfoFromBind 1 assetType", "applyRegisterInfoFromBind BYOD assetNumber",
                           "applyRegisterInfoFromBind 0 organizationId",
                           "applyRegisterInfoFromBind 0 assetGroupId"}));
    ASSERT_TRUE(s.screen->registerLockView());
    // A successful registration here goes on to the policy without isBind.
    s.binding->registered(1, Value::dict({{"state", 2}}));
    ASSERT_TRUE(s.world.driver.settle());
    EXPECT_FALSE(s.screen->registerLockView());
    EXPECT_TRUE(s.binding->policy);
    EXPECT_TRUE(s.binding->Told({"setIsBind"}).empty());
  }
}

TEST(LoginScreenBinding, StatesOfAMessageOrNothing) {
  struct Row {
    std::int64_t state;
    std::optional<std::string> message;
  };
  // States 11, 0 and -1 share one text. 100 is a state without a step, so there is no alert, no
  // screen and no policy.
  const Row rows[] = {
      {2, "The registration waits for approval."},
      {5, "This device was registered by dave."},
      {9, "The asset of dave is not registered."},
      {11, "The device binding could not be checked."},
      {0, "The device binding could not be checked."},
      {-1, "The device binding could not be checked."},
      {12, "This account has not signed in for too long."},
      {100, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    BindingScreen s;
    // The alert centre observes the key window from its first use on.
    BaseAlertViewCenter::defaultCenter();
    const std::size_t registrations = platform::NotificationCenter::defaultCenter().registrationCount();
    s.screen->checkBindSuccess(1, Value::dict({{"state", r.state}, {"bindeduser", "dave"}}));
    ASSERT_TRUE(s.world.driver.settle());
    auto alert = s.Alert();
    EXPECT_EQ(alert ? alert->message() : std::nullopt, r.message);
    EXPECT_EQ(s.nav->viewControllers().size(), 1u);
    EXPECT_FALSE(s.binding->policy);
    if (!alert) continue;
    s.Press(0);
    EXPECT_FALSE(s.Alert());
    // Drains the reply of the logout sent for state 12, so that a registration which ought to go
    // away with it has had the time to do so before the count is compared.
    platform::MainQueue::shared().runUntilIdle();
    // The timed-out account's logout is sent unheard: its reply (here the
    // refusal of a bridge without its dispatcher) leaves no registration.
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().registrationCount(), registrations);
  }
}

// The login service's upgrade prompts and its not-bound dialog over the
// login screen, as the whole screen shows them.
TEST(LoginScreenGolden, TheServicesUpgradePromptsAndNotBoundDialogOnAPhoneAndATablet) {
  // Without the force flag, which each scene adds through with(). The line break in the
  // description makes the alert lay out more than one line of its own text.
  const Value offer = Value::dict({{"appVersion", "5.2.0"},
                                   {"identifier", "com.example.orvanta"},
                                   {"packageURL", "https://x/o.plist"},
                                   {"description", "Faster sign-in.\nFixes for the secure keyboard."},
                                   {"netstate", "0"}});
  struct Scene {
    const char* name;
    // Kept as a function and run only after the screen is up, since the alert has to appear in
    // that screen's runtime; a scene shown while the table is built would have none.
    std::function<void()> show;
  };
  const Scene scenes[] = {
      {"login_service_optional_update",
       [&] { LoginManager::shareManage().updateHintMessage(1, offer.with("forseUpdate", "0"), false); }},
      {"login_service_forced_update",
       [&] { LoginManager::shareManage().updateHintMessage(1, offer.with("forseUpdate", "1"), false); }},
      {"login_service_not_bound",
       [] {
         LoginManager::shareManage().unbindedWithContent("terms", false,
                                                         platform::Bundle::main().localizedString("MDM_NOBING"));
       }},
  };
  const std::pair<platform::Idiom, const char*> idioms[] = {{platform::Idiom::kPhone, "_phone"},
                                                            {platform::Idiom::kPad, "_tablet"}};
  for (const Scene& scene : scenes) {
    for (const auto& [idiom, suffix] : idioms) {
      // The scene and the device together name the golden image, for example
      // "login_service_not_bound_tablet", so three scenes on two devices need six images.
      const std::string name = std::string(scene.name) + suffix;
      SCOPED_TRACE(name);
      LoginScreen s({idiom, {}, false, test::Measure::kPainted});
      s.screen->userAccountField()->setText("alice");
      // Forgets any text cut while the screen was being set up, so that only what the final
      // picture cuts counts against it.
      ui::render::takeTruncations();
      scene.show();
      ASSERT_TRUE(s.world.driver.settle());
      auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
      ASSERT_TRUE(alert);
      MatchGoldenAndCloseAlert(s, *alert, name);
    }
  }
}

}  // namespace
}  // namespace orv::app
