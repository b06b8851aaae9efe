// The Wi-Fi deployment from the engine's notices to the screen and back to
// the engine: the notices posted as the engine posts them (through the
// shell's channel), the user's answers sent to the real engine, whose Wi-Fi
// action handler releases, refuses or starts the deployment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/login/support/manager_world.h"
#include "app/notice/notice_names.h"
#include "app/notice/wifi_view_controller.h"
#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/monitor/monitor.h"
#include "mdm/safecheck/safecheck.h"
#include "mdm/wifi/wifi.h"
#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/layer.h"
#include "platform/user_defaults.h"
#include "security/keyspace/keyspace.h"
#include "support/gateway_command.h"
#include "support/keyspace_env.h"
#include "support/log_tail.h"
#include "support/notice_flow.h"
#include "support/usage_tracker.h"
#include "support/wait.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace orv::app::notice_test {
namespace {

using login_test::ShownHint;

// Picks the simulated device the fixture is built with from the test parameter; any idiom other
// than kPad gets the phone profile.
platform::DeviceProfile DeviceOf(platform::Idiom idiom) {
  return idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
}

// Builds the engine's deployment notice. `action` goes in between quotes, while `networks` is
// spliced in as it is and so must be a valid JSON array: Deploy("4") gives
// {"msgCode":"deployWifiConfig","state":1,"action":"4","ssid":[{"ssid":"Corp-WLAN"}]}. The cases
// use "1" for a first deployment, "2" for an update and "4" for a repair.
std::string Deploy(const std::string& action, const std::string& networks = R"([{"ssid":"Corp-WLAN"}])") {
  return R"({"msgCode":"deployWifiConfig","state":1,"action":")" + action + R"(","ssid":)" + networks + "}";
}

// Steps and outcomes share one msgCode and differ by key: progress and "root" come under "state",
// success and failure under "result".
constexpr const char* kApplyCert = R"({"msgCode":"updateWifiConfigState","state":"applycert"})";
constexpr const char* kInstall = R"({"msgCode":"updateWifiConfigState","state":"install"})";
constexpr const char* kRoot = R"({"msgCode":"updateWifiConfigState","state":"root"})";
constexpr const char* kSuccess = R"({"msgCode":"updateWifiConfigState","result":"success"})";
constexpr const char* kFailed = R"({"msgCode":"updateWifiConfigState","result":"failed"})";
// Waits at the head of the engine's queue; no reaction shows it.

std::atomic<uint32_t> g_rooted{0};

// Runs each case on a phone and a tablet, with notices going in through Post and taps through
// driver_. The engine's side is read from its globals: ulIsWifiInitDeployFinish goes from 2 (under
// way) to 1 (released), and g_ulAutoWifiConfig drops to 0 when the user refuses. Both are
// process-wide, so a case that checks a second answer must set them back first.
class WifiDeployment : public NoticeFlow, public ::testing::WithParamInterface<platform::Idiom> {
 protected:
  WifiDeployment() : NoticeFlow(DeviceOf(GetParam())) {}

  void SetUp() override {
    NoticeFlow::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so it has to be checked here
    // before the engine's state is touched.
    if (HasFatalFailure()) return;
    Hear("repariWifiState");
    Hear("updateState");
    // Both settings outlive a test. An empty isClickWifiRepair means nothing was started on
    // screen, and an empty autoWifiRepair means no update was started from the alert.
    Settings().setIsClickWifiRepair("");
    Settings().setAutoWifiRepair("");
    // Deployment under way at the engine until the screens release it.
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
    // Starts at 1 so that a refusal, which sets 0, can be told from a mere release, which leaves
    // it alone.
    g_ulAutoWifiConfig.store(1);
    // The status outside the Wi-Fi screen: the cases expect 2 while the screen is on view and 3
    // again once it has closed.
    g_eOrvanta_Status.store(3);
    // The engine's profile check after a release would prompt: off here.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    // Kept for TearDown, which puts it back under the same mutex.
    mdmEnable_ = g_stMavlenPolicyCfgSave.ulMdmEnable;
    g_stMavlenPolicyCfgSave.ulMdmEnable = 0;
  }
  void TearDown() override {
    // The screen goes first, while the manager and the engine still have the state it was opened
    // with.
    Manager().clearWifiViewController();
    Answered();
    // Drops the reply a case may have cached with EngineHasReply; left in place, it would turn the
    // next test's "failed" outcome into a run without any outcome.
    MDM_CertConfig_SetAutoCertRsp(nullptr);
    g_rooted.store(0);
    {
      // The inner block ends the lock before the base TearDown runs.
      std::lock_guard parse(g_mtMavlenPolicyParse);
      g_stMavlenPolicyCfgSave.ulMdmEnable = mdmEnable_;
    }
    NoticeFlow::TearDown();
  }
  uint32_t mdmEnable_ = 0;

  // The engine's cached certificate reply: with one, the engine checks the
  // device's root state and, for a reply without a profile, installs
  // nothing and reports no outcome; without one it reports "failed".
  void EngineHasReply(bool rooted) {
    // A zeroed structure is the reply without a profile. It is handed over to the engine's cache
    // and never freed here; setting nullptr later takes it out again.
    auto* rsp = static_cast<MDM_AUTOCERT_RSP_S*>(std::calloc(1, sizeof(MDM_AUTOCERT_RSP_S)));
    MDM_CertConfig_SetAutoCertRsp(rsp);
    UseRootState(rooted);
  }
  // The device's root state as the platform reports it to the engine.
  static void UseRootState(bool rooted) {
    // The flag is a global because the callback below is a plain function pointer and cannot
    // capture `rooted`.
    g_rooted.store(rooted ? 1 : 0);
    // Starts from a copy of the installed table, so that replacing one entry leaves the shell's
    // other functions as they were.
    ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
    // The unary plus turns the lambda into a function pointer, which works only as long as it
    // captures nothing.
    t.pfnGetRootState = +[](uint32_t* flag) -> uint32_t {
      *flag = g_rooted.load();
      // The return value is the call's status; the root state itself goes out through `flag`.
      return 0;
    };
    Orvanta_Shell_Install(&t);
  }

  static NoticeManager& Manager() { return NoticeManager::sharedManager(); }
  static pricacySetting& Settings() { return pricacySetting::sharePricacySetting(); }
  std::shared_ptr<wifiViewController> Screen() const {
    // Null both when the manager holds no screen and when it holds something of another type, so
    // the cases can test the result directly for "no screen".
    return std::dynamic_pointer_cast<wifiViewController>(Manager().wifi);
  }
  // The screen as the top screen's last child, its view in the top view.
  bool OnView() const {
    auto top = Manager().getTopViewController();
    auto screen = Screen();
    // The checks run left to right: the pointers and the non-empty list have to be established
    // before back() and view() are used.
    return top && screen && !top->childViewControllers().empty() && top->childViewControllers().back() == screen &&
           screen->view()->superview() == top->view().get();
  }
  bool Released() {
    // Waits instead of reading once, since the release reaches the engine through its own action
    // handler. A value left at 1 by an earlier release would pass at once, hence the stores of 2
    // between the parts of a case.
    return Until([] { return g_stMavlenCTX.ulIsWifiInitDeployFinish.load() == 1; });
  }
  // Gives an empty string when no hint is shown or the hint has no text, so a comparison with an
  // expected text simply fails instead of dereferencing null.
  std::string HintText() const {
    auto hint = ShownHint();
    return hint && hint->showText() ? *hint->showText() : "";
  }
  // Counts in posts_, which the cases with several rounds clear between them; only the names given
  // to Hear in SetUp are asked for.
  size_t PostsOf(const std::string& name) const {
    size_t n = 0;
    for (const auto& p : posts_) n += p.name == name;
    return n;
  }
  // The screen of a first deployment, on view.
  std::shared_ptr<wifiViewController> OpenFirst() {
    Post(Deploy("1"));
    // A first deployment opens its screen 1.5 s after the notice, so the clock must get that far
    // before the screen can be looked for.
    driver_->advance(1.5);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The callers therefore assert the returned pointer themselves.
    EXPECT_TRUE(driver_->settle());
    EXPECT_TRUE(OnView());
    return Screen();
  }
  // Presses start and waits for the first step to be marked.
  void Start(const std::shared_ptr<wifiViewController>& screen) {
    ASSERT_TRUE(driver_->tap(platform::testing::Query::id("leftStartButton")));
    // Read right after the tap, because the result page removes the stored date and the usage
    // cases still need it afterwards.
    clicked_ = platform::UserDefaults::standard().objectForKey("clickWifiDate");
    // Just beyond the 1.5 s the start's fades take, so the request has gone out and the first step
    // can be marked.
    driver_->advance(1.6);
    ASSERT_TRUE(driver_->settle());
    ASSERT_FALSE(screen->checkLabel->isHidden());
  }
  // The start's date as the screen stored it.
  platform::Value clicked_;
  static std::string Picture(const std::shared_ptr<platform::ui::ImageView>& v) {
    // An image view without an image gives an empty name, which counts as not marked.
    return v->image() ? v->image()->name() : "";
  }
  // A step is marked when its image view carries this picture; checkImage1 to checkImage3 stand
  // for start, certificate and installation in that order.
  static bool Marked(const std::shared_ptr<platform::ui::ImageView>& v) { return Picture(v) == "progress_1.png"; }
};

TEST_P(WifiDeployment, TheUpdateQuestionNamesTheNetworksAsOneTwoOrTheFirstTwoAndMore) {
  struct Case {
    const char* networks;
    const char* text;
  } cases[] = {
      {R"([{"ssid":"A"}])", "A"},
      {R"([{"ssid":"A"},{"ssid":"B"}])", "A,B"},
      {R"([{"ssid":"A"},{"ssid":"B"},{"ssid":"C"}])", "A,B..."},
  };
  // One name stands alone, two are joined by a comma, and from the third on the rest becomes dots:
  // A, B and C give "A,B...".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networks);
    Post(Deploy("2", c.networks));
    auto alert = login_test::ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(),
              L("NOTICE_ENTERPISE_WIFI_AUTO_YOURWIFI") + "(" + c.text + ")" + L("NOTICE_ENTERPISE_WIFI_AUTO_UPDATE"));
    // The order matters to the other cases, which press the buttons by index: 0 is no, 1 is yes.
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{L("COMMON_NO"), L("COMMON_YAS")}));
    // The manager keeps the same shortened text that the alert shows, not the full list.
    EXPECT_EQ(Manager().ssid, c.text);
    // Clears the question before the next round, so that the next ShownAlert cannot find this one.
    Reset();
  }
}

TEST_P(WifiDeployment, TheFirstDeploymentOpensLaterARepairAtOnceAndANoticeOnViewOnlyReplacesTheText) {
  Post(Deploy("1"));
  // 1.4 s and then 0.2 s bracket the delay: nothing may be there at 1.4 s, and at 1.6 s the screen
  // must be up.
  driver_->advance(1.4);
  EXPECT_FALSE(Screen()) << "not before 1.5 s";
  driver_->advance(0.2);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(OnView());
  auto screen = Screen();
  EXPECT_EQ(screen->action, "1");
  EXPECT_EQ(screen->view()->frame(), Manager().getTopViewController()->view()->bounds());
  // The animation may already have finished and been removed by the time the screen has settled,
  // so a null record is accepted and only a running one is checked.
  const auto* ripple = Manager().getTopViewController()->view()->layer().animationForKey("topView");
  if (ripple != nullptr) {  // still running: its record is the ripple of 1.5 s
    EXPECT_EQ(ripple->type, "rippleEffect");
    EXPECT_EQ(ripple->duration, 1.5);
  }
  EXPECT_EQ(g_eOrvanta_Status.load(), 2u);
  EXPECT_EQ(screen->titleLabel->text(), L("WIFI_DEPLOY_FIRST_TITLE") + "\n(Corp-WLAN)");

  // A repair notice with other networks arrives while the first-deployment screen is up. The
  // manager takes over the new action and text ("4" and "X,Y"), but the open screen stays the same
  // object with action "1".
  Post(Deploy("4", R"([{"ssid":"X"},{"ssid":"Y"}])"));
  // Longer than the 1.5 s opening delay, so a second screen that was merely delayed would show up
  // here too.
  driver_->advance(2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Screen(), screen) << "nothing new opened";
  EXPECT_EQ(Manager().getTopViewController()->childViewControllers().size(), 1u);
  EXPECT_EQ(Manager().action, "4");
  EXPECT_EQ(Manager().ssid, "X,Y");
  EXPECT_EQ(screen->action, "1") << "the screen keeps what it was given";
  // Without this the next repair would again find a screen on view and open nothing.
  Manager().clearWifiViewController();
  EXPECT_FALSE(Screen());

  Post(Deploy("4"));
  // The clock is not moved between the notice and this check: unlike the first deployment, a
  // repair has no delay.
  ASSERT_TRUE(OnView()) << "a repair opens at once";
  EXPECT_EQ(Screen()->leftStartButton->titleForState(platform::ui::kStateNormal), L("WIFI_DEPLOY_START_REPAIR"));
  EXPECT_EQ(Screen()->noSettingButton->titleForState(platform::ui::kStateNormal), L("WIFI_DEPLOY_NOTNOW"));
  EXPECT_EQ(Screen()->contentLabel->text(), L("WIFI_DEPLOY_NOTE"));
}

// A deployment nobody can answer must not leave the engine waiting, so each way of showing nothing
// has to end in a release.
TEST_P(WifiDeployment, NothingShownReleasesTheEngine) {
  struct Case {
    const char* what;
    std::string notice;
    bool hideWifi;
  } cases[] = {
      {"a repair with the screen disabled", Deploy("4"), true},
      {"an action the engine never sends", Deploy("3"), false},
      {"no network", Deploy("1", "[]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The configuration is written anew for each round, so that the hideWifi of the first does not
    // carry over and hide the reason the other two show nothing.
    UseConfigFolder("config", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") +
                                  (c.hideWifi ? "<key>hideWifi</key><true/>" : "") + "</dict></plist>\n");
    // Back to "under way", otherwise the release of the previous round would satisfy this one.
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
    Post(c.notice);
    // Past the 1.5 s delay of a first deployment, so that "no screen" also rules out one that
    // opens late.
    driver_->advance(2);
    ASSERT_TRUE(driver_->settle());
    EXPECT_TRUE(Released());
    EXPECT_FALSE(Screen());
    EXPECT_FALSE(login_test::ShownAlert());
    // A value of 0 here would mean the engine was told the user refused, which nobody did.
    EXPECT_EQ(g_ulAutoWifiConfig.load(), 1u) << "only released";
  }
}

TEST_P(WifiDeployment, TheUpdateQuestionReleasesOnNoAndReportsTheOutcomeOfYes) {
  Post(Deploy("2"));
  // Button 0 is "no": it releases the engine but leaves isClickWifiRepair empty, since no
  // deployment was started.
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  EXPECT_TRUE(Released());
  EXPECT_EQ(Settings().isClickWifiRepair(), "");
  Reset();

  // Yes: the engine starts the update (here it has no profile to install,
  // so it ends in a failure it reports as the engine does).
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
  Post(Deploy("2", R"([{"ssid":"A"},{"ssid":"B"}])"));
  // Opened before the press, so that the lines logged by the press and by the engine's update are
  // both in it.
  orv::test::LogTail log;
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  // No certificate reply is cached in this case, so the engine's update ends in "failed". That
  // result comes back as a notice and is shown as a hint, as there is no screen to show it.
  ASSERT_TRUE(Until([&] { return HintText() == L("NOTICE_ENTERPISE_WIFI_CONFIG_FAIL"); }));
  EXPECT_EQ(Settings().autoWifiRepair(), "");
  // The outcome closes the gate again: "noClick" makes later step notices go unheeded until the
  // user starts another deployment.
  EXPECT_EQ(Settings().isClickWifiRepair(), "noClick");
  EXPECT_TRUE(Released());
  EXPECT_FALSE(Screen());
  // The failure hint is what is visible by now, so the earlier updating toast can only be found in
  // the log.
  const std::string lines = log.take();
  EXPECT_NE(lines.find("title:" + L("NOTICE_ENTERPISE_WIFI_AUTO_UPDATING")), std::string::npos)
      << "the updating toast came first";
  EXPECT_NE(lines.find("update failed"), std::string::npos) << "the engine ran the update";
}

TEST_P(WifiDeployment, WithoutTheScreenOnlyTheAlertStartedUpdateAndRootShow) {
  // Puts the settings in the state a "yes" on the update question leaves: "clicked" opens the gate
  // for the engine's notices, and "autoUpdateWiFi" says the alert started the update, so its
  // outcome is due as a hint.
  Settings().setIsClickWifiRepair("clicked");
  Settings().setAutoWifiRepair("autoUpdateWiFi");
  // The intermediate steps belong to the screen's check list; without a screen they show no hint
  // and post no "updateState".
  for (const char* step : {kApplyCert, kInstall}) {
    Post(step);
    EXPECT_FALSE(ShownHint()) << step;
    EXPECT_EQ(PostsOf("updateState"), 0u);
  }
  Post(kSuccess);
  EXPECT_EQ(HintText(), L("NOTICE_ENTERPISE_WIFI_CONFIG_SUCCESS"));
  // Success clears both settings, so the same result posted again would not be taken for a running
  // update.
  EXPECT_EQ(Settings().autoWifiRepair(), "");
  EXPECT_EQ(Settings().isClickWifiRepair(), "noClick");
  EXPECT_TRUE(Released());
  // Gives the success hint time to go away; otherwise the check after the next notice would find
  // the old hint.
  driver_->advance(3);
  ASSERT_TRUE(driver_->settle());

  // The gate closed: even "root" does nothing now.
  Post(kRoot);
  EXPECT_FALSE(ShownHint());

  // Opens the gate once more with the engine set back to "under way". The same notice that did
  // nothing a moment ago now shows its hint.
  Settings().setIsClickWifiRepair("clicked");
  Settings().setAutoWifiRepair("autoUpdateWiFi");
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
  Post(kRoot);
  EXPECT_EQ(HintText(), L("MDM_ROOT_WIFI"));
  // Unlike success, "root" leaves both settings untouched and the gate open.
  EXPECT_EQ(Settings().isClickWifiRepair(), "clicked");
  EXPECT_EQ(Settings().autoWifiRepair(), "autoUpdateWiFi");
  // A release could arrive late, so the clock and the queue get a second before the unchanged 2 is
  // accepted.
  driver_->advance(1);
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 2u) << "no release for root";
}

TEST_P(WifiDeployment, ANoProfileRepairShowsItsHintAndTellsTheSettings) {
  // This notice has its own msgCode and needs no open gate: isClickWifiRepair is still empty here,
  // yet the hint appears.
  Post(R"({"msgCode":"wifiRepairingState","state":"noprofile"})");
  EXPECT_EQ(HintText(), L("SETTING_REPAIR_WIFI_GETCONFIGFAILED"));
  EXPECT_EQ(PostsOf("repariWifiState"), 1u);
  driver_->advance(3);
  ASSERT_TRUE(driver_->settle());
  Post(R"({"msgCode":"wifiRepairingState","state":"other"})");
  EXPECT_FALSE(ShownHint());
  // Still one: a state other than "noprofile" neither shows a hint nor informs the settings.
  EXPECT_EQ(PostsOf("repariWifiState"), 1u);
}

TEST_P(WifiDeployment, TheScreenShowsTheStepsAndTheSuccessThenClosesAndAcknowledges) {
  auto screen = OpenFirst();
  ASSERT_TRUE(screen);
  const bool pad = GetParam() == platform::Idiom::kPad;
  for (const auto& b : {screen->leftStartButton, screen->noSettingButton, screen->startButton}) {
    EXPECT_EQ(b->layer().borderWidth, pad ? 2 : 1);
    EXPECT_EQ(b->layer().cornerRadius, pad ? 30 : 10);
  }
  ASSERT_TRUE(screen->spinImageView());
  EXPECT_EQ(screen->spinImageView()->frame().size.width, pad ? 260 : 147);
  // The closing button is there from the beginning but fully transparent; its alpha goes to 1 only
  // with the result page.
  EXPECT_EQ(screen->startButton->alpha(), 0);

  // Must come before the start, since the engine looks at the cached reply when the start reaches
  // it. With this reply it reports "applycert" and then no outcome, which leaves the following
  // steps to the test.
  EngineHasReply(false);
  Start(screen);
  EXPECT_TRUE(Marked(screen->checkImage1));
  EXPECT_GT(screen->runCount(), 1) << "the spinner turns";
  // The engine got "start" and reports "applycert" itself.
  ASSERT_TRUE(Until([&] { return Marked(screen->checkImage2); }));
  EXPECT_EQ(screen->checkLabel->text(), L("WIFI_DEPLOY_APPLY_CERTIFICATE"));
  EXPECT_FALSE(Marked(screen->checkImage3));
  // The rest as the engine posts it for an installed profile.
  Post(kInstall);
  // The 0.05 s here and the 0.1 s below bracket the screen's 0.1 s delay: at 0.05 s the third mark
  // is missing, at 0.15 s it is set.
  driver_->advance(0.05);
  EXPECT_FALSE(Marked(screen->checkImage3)) << "applied 0.1 s after the notice";
  driver_->advance(0.1);
  EXPECT_TRUE(Marked(screen->checkImage3));
  EXPECT_EQ(screen->checkLabel->text(), L("WIFI_DEPLOY_INSTALL_CERTIFICATE"));

  // A second notice waits at the engine behind the deployment. It stays queued until the screen's
  // close acknowledges the deployment, which makes that acknowledgement visible as the count
  // falling from 1 to 0.
  Queue(kRiskAppFollower);
  ASSERT_EQ(Queued(), 1);
  Post(kSuccess);
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  // The result closes the gate at once, before the user has dismissed the page.
  EXPECT_EQ(Settings().isClickWifiRepair(), "noClick");
  EXPECT_EQ(Picture(screen->wifiImage), "wifi_on.png");
  EXPECT_EQ(screen->contentLabel->text(), L("WIFI_DEPLOY_SUCCESS"));
  EXPECT_EQ(screen->startButton->titleForState(platform::ui::kStateNormal), L("WIFI_DEPLOY_OK"));
  EXPECT_EQ(screen->startButton->alpha(), 1);
  EXPECT_FALSE(screen->wifiOn1->isHidden());
  EXPECT_FALSE(screen->spinImageView()) << "the spinner goes with the result";
  EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("clickWifiDate").isNull());

  // Taken before the close so that the check below counts only the post the close itself makes.
  const size_t repairPosts = PostsOf("repariWifiState");
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("startButton")));
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(Screen());
  EXPECT_FALSE(OnView());
  EXPECT_TRUE(Manager().getTopViewController()->childViewControllers().empty());
  EXPECT_EQ(g_eOrvanta_Status.load(), 3u);
  EXPECT_EQ(PostsOf("repariWifiState"), repairPosts + 1);
  EXPECT_TRUE(Released());
  ASSERT_TRUE(Until([&] { return Queued() == 0; })) << "\"99\" acknowledged at the engine";
  // Nothing of the screen is left: its progress observation ended.
  std::weak_ptr<wifiViewController> gone = screen;
  // Gives up the test's own reference first. If the weak pointer is still alive after that,
  // something else, such as a timer or an observer, is holding the screen.
  screen.reset();
  EXPECT_TRUE(gone.expired());
  // Reopens the gate, so that a closed gate cannot be the reason why the step notice has no
  // effect.
  Settings().setIsClickWifiRepair("clicked");
  Post(kInstall);
  driver_->advance(1);
  EXPECT_FALSE(ShownHint());
}

TEST_P(WifiDeployment, TheEnginesFailureOrRootEndsOnTheFailurePage) {
  // The engine produces both endings itself. Without a reply it reports "failed", which sets the
  // gate to "noClick"; with a reply on a rooted device it reports "root", which leaves the gate at
  // "clicked".
  struct Case {
    const char* what;
    bool reply;
    bool rooted;
    const char* text;
    const char* gate;
  } cases[] = {
      {"the installation failed", false, false, "WIFI_DEPLOY_FAILED_HINT", "noClick"},
      {"a jailbroken device", true, true, "MDM_ROOT_WIFI", "clicked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply) EngineHasReply(c.rooted);
    auto screen = OpenFirst();
    ASSERT_TRUE(screen);
    Start(screen);
    // Waits for the text because the outcome comes from the engine; only then are the page's fades
    // run to their end on the clock.
    ASSERT_TRUE(Until([&] { return screen->contentLabel->text() == L(c.text); }));
    driver_->advance(1.2);
    ASSERT_TRUE(driver_->settle());
    EXPECT_EQ(Picture(screen->wifiImage), "wifi_off.png");
    EXPECT_EQ(screen->startButton->alpha(), 1);
    EXPECT_EQ(Settings().isClickWifiRepair(), c.gate);
    ASSERT_TRUE(driver_->tap(platform::testing::Query::id("startButton")));
    driver_->advance(1.2);
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(Screen());
    // The rounds share one fixture, so what SetUp provides once has to be restored by hand: engine
    // answered, no cached reply, gate empty, no recorded posts.
    Answered();
    MDM_CertConfig_SetAutoCertRsp(nullptr);
    Settings().setIsClickWifiRepair("");
    posts_.clear();
  }
}

TEST_P(WifiDeployment, LaterRefusesTheFirstDeploymentAndNotNowSendsNothing) {
  auto screen = OpenFirst();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("noSettingButton")));
  // The same button means a refusal on the first-deployment screen, and the engine keeps it as 0.
  ASSERT_TRUE(Until([] { return g_ulAutoWifiConfig.load() == 0; })) << "\"noNeeded\" at the engine";
  ASSERT_TRUE(Until([&] { return !Screen(); }));
  EXPECT_TRUE(Released()) << "the first-deployment screen releases as it goes";
  EXPECT_EQ(g_eOrvanta_Status.load(), 3u);

  // Both values are put back, so that the repair below can be shown to change neither.
  g_ulAutoWifiConfig.store(1);
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(2);
  Post(Deploy("4"));
  ASSERT_TRUE(OnView());
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("noSettingButton")));
  driver_->advance(0.6);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(Screen());
  // One post for each of the two closed screens.
  EXPECT_EQ(PostsOf("repariWifiState"), 2u);
  Answered();
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 2u) << "a repair sends nothing";
}

TEST_P(WifiDeployment, AReturnToLoginTakesTheScreenDownFirst) {
  auto screen = OpenFirst();
  ASSERT_TRUE(screen);
  // The manager is asked for the login while the deployment screen is still on view.
  Manager().returnLoginViewController();
  ASSERT_TRUE(Until([&] { return LoginUp(); }));
  EXPECT_FALSE(Screen());
  // The login may bring child screens of its own, so the list need not be empty; the Wi-Fi screen
  // just must not be the last in it.
  EXPECT_TRUE(Manager().getTopViewController()->childViewControllers().empty() ||
              Manager().getTopViewController()->childViewControllers().back() != screen);
  // The local pointer keeps the screen alive, so its view can still be examined after the manager
  // has let go of it.
  EXPECT_EQ(screen->view()->superview(), nullptr);
}

// The lambda supplies the suffix of the test names, giving "/Phone" and "/Tablet"; googletest
// requires these to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Idioms, WifiDeployment, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

// The screen's usage events, recorded by the SDK's tracker switched on as a
// login leaves it: its records written through the store under the SDK's
// work folder, read back as the operations they carry.
class WifiUsageEvents : public WifiDeployment {
 protected:
  void SetUp() override {
    WifiDeployment::SetUp();
    if (HasFatalFailure()) return;
    // Built after the base SetUp because it needs that fixture's home folder and gateway.
    tracker_ = std::make_unique<orv::test::UsageTracker>(home_, *gw_, "Orvanta:UI_WIFI_CONFIG", mdmtest::kUserId,
                                                         mdmtest::kSessionId);
    // A constructor cannot return a failure, so any failed check inside the tracker's is picked up
    // here.
    ASSERT_FALSE(HasFailure()) << "the tracker switched on";
  }
  void TearDown() override {
    // The tracker refers to the base fixture's gateway, so it has to go before that is torn down.
    tracker_.reset();
    WifiDeployment::TearDown();
  }

  // The screen's events recorded so far, each operation as a dictionary.
  std::vector<platform::Value> Events() const { return tracker_->Events(); }
  // The screen's one new event since `before` events, its action checked.
  platform::Value NewEvent(size_t before) const {
    // Read once, so that the count and the returned event come from the same state. With any other
    // count than one more, an empty value is returned and back() is not reached on a possibly
    // empty list.
    const auto events = Events();
    EXPECT_EQ(events.size(), before + 1) << "one event";
    if (events.size() != before + 1) return platform::Value();
    EXPECT_EQ(events.back()["action"].asString(), "configWifi");
    return events.back();
  }

  std::unique_ptr<orv::test::UsageTracker> tracker_;
};

TEST_P(WifiUsageEvents, LaterAndNotNowRecordTheirLabelWithTheTimeOfThePress) {
  struct Case {
    const char* action;
    const char* label;
    const char* key;
  } cases[] = {
      {"1", "wifiConfig later", "click deployWifiLaterTime"},
      {"4", "wifiConfig laterRepair", "click repairWifiLaterTime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Events add up over the rounds of the loop, so each round compares with its own starting
    // count.
    const size_t before = Events().size();
    Post(Deploy(c.action));
    // Needed for action "1" only; the repair's screen is already up by then, and the extra time
    // does it no harm.
    driver_->advance(1.5);
    ASSERT_TRUE(driver_->settle());
    ASSERT_TRUE(OnView());
    const std::string pressed =
        platform::formatLocalDate(platform::Runtime::current().clock().wallNow(), "yyyy-MM-dd HH:mm:ss");
    // The time was read from the runtime's clock just before this tap, with no advance in between,
    // so the recorded time can be compared to the second.
    ASSERT_TRUE(driver_->tap(platform::testing::Query::id("noSettingButton")));
    ASSERT_TRUE(Until([&] { return !Screen(); }));
    const platform::Value event = NewEvent(before);
    EXPECT_EQ(event["label"].asString(), c.label);
    EXPECT_EQ(event[c.key].asString(), pressed);
    Answered();
  }
}

TEST_P(WifiUsageEvents, EachResultPageRecordsItsLabelWithTheSecondsSinceStart) {
  struct Case {
    const char* what;
    bool reply;        // the engine has a certificate reply
    bool rooted;       // ... on a jailbroken device
    const char* post;  // the result as the engine posts it, or none
    const char* label;
    const char* key;
    const char* text;
  } cases[] = {
      {"success", true, false, kSuccess, "wificonfig success", "wifiSuccessTime", "WIFI_DEPLOY_SUCCESS"},
      {"failure without a state", false, false, nullptr, "wificonfig errorCode = ", "wifiFailTime",
       "WIFI_DEPLOY_FAILED_HINT"},
      {"a jailbroken device", true, true, nullptr, "wificonfig errorCode = root", "wifiFailTime", "MDM_ROOT_WIFI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply) EngineHasReply(c.rooted);
    const size_t before = Events().size();
    auto screen = OpenFirst();
    ASSERT_TRUE(screen);
    Start(screen);
    // Start stored the date in clicked_ before the result page could remove it from the defaults.
    const platform::Value clicked = clicked_;
    ASSERT_EQ(clicked.type(), platform::Value::Type::kDate);
    if (c.post != nullptr) {
      // The result is posted only after the engine's own "applycert" has arrived, so that this
      // late step cannot run into the result page. The other two rounds get their outcome from the
      // engine and post nothing.
      ASSERT_TRUE(Until([&] { return Marked(screen->checkImage2); })) << "the engine's first step";
      Post(c.post);
    }
    ASSERT_TRUE(Until([&] { return screen->contentLabel->text() == L(c.text); }));
    // Measured once the page is already showing, which makes it an upper limit for the seconds the
    // page recorded.
    const double elapsed =
        std::chrono::duration<double>(platform::Runtime::current().clock().wallNow() - clicked.asDate()).count();
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("clickWifiDate").isNull());
    const platform::Value event = NewEvent(before);
    EXPECT_EQ(event["label"].asString(), c.label);
    // Seconds as "%f": at least the start's fades before the request, at
    // most the time the page has taken.
    const std::string seconds = event[c.key].asString();
    // strtod leaves `end` at the first character it cannot use. Only when that is the terminating
    // zero was the whole text a number; an empty text would pass this test as well and is ruled
    // out separately.
    char* end = nullptr;
    const double value = std::strtod(seconds.c_str(), &end);
    EXPECT_TRUE(!seconds.empty() && *end == '\0') << seconds;
    char again[64];
    // Printing the parsed value again shows the exact format: "1.600000" comes back unchanged,
    // whereas "1.6" would parse just as well but come back as "1.600000" and fail.
    std::snprintf(again, sizeof again, "%f", value);
    EXPECT_EQ(seconds, again);
    EXPECT_GE(value, 1.5);
    EXPECT_LE(value, elapsed);
    ASSERT_TRUE(driver_->tap(platform::testing::Query::id("startButton")));
    driver_->advance(1.2);
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(Screen());
    Answered();
    MDM_CertConfig_SetAutoCertRsp(nullptr);
    Settings().setIsClickWifiRepair("");
    posts_.clear();
  }
}

// TEST_P cases belong to the fixture they name, so this suite needs its own instantiation and does
// not run the cases of WifiDeployment again.
INSTANTIATE_TEST_SUITE_P(Idioms, WifiUsageEvents, ::testing::Values(platform::Idiom::kPhone),
                         [](const auto&) { return "Phone"; });

// The engine deploys the profile the test gateway serves: its decision after
// the policy fetch opens the screen, its certificate and installation steps
// reach the screen, the gateway's download report through the MDM channel
// ends in success, and the screen's close releases the engine.
class WifiFromTheGateway : public WifiDeployment {
 protected:
  void SetUp() override {
    WifiDeployment::SetUp();
    if (HasFatalFailure()) return;
    // The two literals join into one list of JSON members without the outer braces. "clear" drops
    // the requests kept from earlier tests, on which the counts of installations below depend.
    orv::test::GatewayCommand(*gw_, "wifi",
                              R"("autocert":{},"profile":{"ssids":["Corp-WLAN","Guest"],"p12_pass":"p12-secret"},)"
                              R"("clear":true)");
    orv::test::GatewayCommand(*gw_, "mdm", R"("clear_results":true)");
    {
      // The user name is a plain character array and needs the context's mutex; the fields set
      // after it are stored atomically.
      std::lock_guard lock(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "%s", "alice");
    }
    g_stMavlenCTX.ulLoginState.store(1);
    g_stMavlenCTX.ulWifiDeployResult.store(1024);
    g_ulWifiInstallState.store(0);
    MDM_Monitor_ResetRunState();
    g_ulPushCommandNumber.store(0);
    g_ulIosWificonfigIsDownloaded.store(0);
    MDM_WipeWifiData();
    // The key space with the group the profile's identity is imported into.
    keychain_ = orv::test::InstallAppKeySpace(rt_.root() + "/wifi-keychain", {"SEED1.a.b.orvanta.GenericKeychain"});
    // The MDM profile is in place: this case is the Wi-Fi flow.
    const MDM_WIFI_HOOKS_S hooks{[]() -> uint32_t { return 0; }, MDM_Monitor_IOS_ExcuteBlackCheck,
                                 MDM_Monitor_IOS_ExcuteWhiteCheck, &g_ulIosWificonfigIsDownloaded,
                                 &g_ulPushCommandNumber};
    // Only the first hook is replaced, by one that answers 0 at once. The list checks and the two
    // counters are the engine's own, and TearDown puts MDM_API_CheckMDMCofig back in first place.
    MDM_Wifi_SetHooks(&hooks);
    // A rooted device would end the deployment at the root check, before the gateway is asked for
    // anything.
    UseRootState(false);
  }
  void TearDown() override {
    MDM_WipeWifiData();
    {
      // The cached certificate reply is freed under the lock that guards it, and the pointer is
      // cleared in the same section so that nobody can pick up the freed one.
      MdmLock lock(&g_stCertConfigMng.stLock);
      MDM_FreeCfcaRsp(g_stCertConfigMng.pstCfcaRsp);
      g_stCertConfigMng.pstCfcaRsp = nullptr;
      g_stCertConfigMng.ulRenewState = 0;
      g_stCertConfigMng.ulFirstLogin = 0;
    }
    const MDM_WIFI_HOOKS_S hooks{MDM_API_CheckMDMCofig, MDM_Monitor_IOS_ExcuteBlackCheck,
                                 MDM_Monitor_IOS_ExcuteWhiteCheck, &g_ulIosWificonfigIsDownloaded,
                                 &g_ulPushCommandNumber};
    // The hooks are process-wide; without this, later suites would run with the replaced profile
    // check.
    MDM_Wifi_SetHooks(&hooks);
    g_wifiActionCheckBlackAndWhiteList.store(0);
    g_ulPushCommandNumber.store(0);
    g_stMavlenCTX.ulLoginState.store(0);
    WifiDeployment::TearDown();
    orv::test::RemoveAppKeySpace();
    keychain_.reset();
  }

  // Until `pred` holds while the engine works in real time: main pumped,
  // the clock moved on in half seconds (the engine's waits and the
  // screen's steps are on it); two minutes at most.
  bool WhileTheEngineWorks(const std::function<bool()>& pred) {
    // Each round gives the engine up to 500 ms of real time and then moves the simulated clock by
    // 0.5 s, so 240 rounds make at most 120 s of either. The condition is asked several times per
    // round and must therefore have no side effects that matter.
    for (int round = 0; round < 240 && !pred(); ++round) {
      orv::test::UiObserver::PumpUntil(pred, std::chrono::milliseconds(500));
      // Asked again before the advance, so that the clock stands still once the condition holds
      // and timed steps after it have not already run.
      if (!pred()) driver_->advance(0.5);
    }
    return pred();
  }
  static void UseMdm(bool on) {
    // The policy is read by the engine under this mutex too; callers must not hold it already.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    g_stMavlenPolicyCfgSave.ulMdmEnable = on ? 1 : 0;
  }
  // The requests of `path` the gateway's Wi-Fi pages took.
  static std::vector<platform::Value> Taken(const std::string& path) {
    std::vector<platform::Value> out;
    // The command without a body changes nothing and returns what the gateway has kept, in the
    // order it is listed there.
    const platform::Value kept = orv::test::GatewayCommand(*gw_, "wifi");
    for (const platform::Value& r : kept["requests"].asArray()) {
      if (r["path"].asString() == path) out.push_back(r);
    }
    return out;
  }
  // Once the gateway took the n-th installation, the monitor's command
  // session (MDM on) carries its download report to the engine's wait.
  void ReportDownload(size_t n) {
    // `n` counts from the last "clear" and not from the call: after one earlier installation, a
    // case waiting for the next passes 2.
    ASSERT_TRUE(orv::test::Eventually([&] { return Installs().size() >= n; }, std::chrono::seconds(120)))
        << "the gateway took installation " << n;
    UseMdm(true);
    // Raised before the round, as the engine's hooks carry this counter as the number of pushed
    // commands.
    g_ulPushCommandNumber.fetch_add(1);
    ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
    // The engine's own MDM-profile prompt after a release is not these cases'.
    UseMdm(false);
  }
  size_t Successes() const {
    size_t n = 0;
    // Adds one for each received notice whose "result" is "success"; notices without that key do
    // not count.
    for (const auto& r : ui_->received()) n += r.userInfo["result"].asString() == "success";
    return n;
  }
  // A first deployment the engine ran on its own, as its suite runs it: the
  // reply, the certificate, the profile and its download report.
  void EngineDeployedOnce() {
    // Calls the engine's steps directly and in their order: the reply has to be cached before the
    // installation, and the installation has to reach the gateway before its download can be
    // reported.
    MDM_CertConfig_SetAutoCertRsp(MDM_AutoCertConfigReq());
    ASSERT_EQ(MDM_InstallProfileProcess(), 0u);
    ReportDownload(1);
    ASSERT_TRUE(WhileTheEngineWorks([&] { return Successes() == 1; }));
    // isClickWifiRepair is still empty from SetUp, so the success notice meets a closed gate.
    Answered();
    ASSERT_FALSE(ShownHint()) << "an installation nobody started on screen shows nothing";
  }
  // The first-deployment screen the engine's decision opens: the core's
  // Wi-Fi process after a policy enabling MDM (the command session needs
  // it too), the user never asked before.
  std::shared_ptr<wifiViewController> OpenedByTheEngine() {
    // 2 stands for a user who has not been asked yet, and the 1 below for an engine with no
    // deployment under way. Both differ from what SetUp left, and the decision to open the screen
    // depends on them.
    g_ulAutoWifiConfig.store(2);
    g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
    UseMdm(true);
    MDM_WifiAutoProcessThread(nullptr);
    EXPECT_TRUE(WhileTheEngineWorks([&] { return OnView(); })) << "the engine's decision opens the screen";
    return Screen();
  }
  // The installations the gateway's Wi-Fi pages took.
  static std::vector<platform::Value> Installs() { return Taken("/installwificonfig.html"); }

  std::unique_ptr<platform::Keychain> keychain_;
};

TEST_P(WifiFromTheGateway, TheServedProfileIsInstalledThroughTheScreenAndTheCloseReleasesTheEngine) {
  auto screen = OpenedByTheEngine();
  ASSERT_TRUE(screen);
  // The decision itself moved the value from 1 to 2; it stays there until the screen is closed.
  EXPECT_EQ(g_stMavlenCTX.ulIsWifiInitDeployFinish.load(), 2u) << "the deployment step runs";
  EXPECT_EQ(screen->action, "1");
  // The names come from the served profile and pass through the engine, so two networks appear
  // joined by a comma.
  EXPECT_EQ(screen->titleLabel->text(), L("WIFI_DEPLOY_FIRST_TITLE") + "\n(Corp-WLAN,Guest)");

  Start(screen);
  ASSERT_TRUE(WhileTheEngineWorks([&] { return Marked(screen->checkImage3); }))
      << "the engine applied for the certificate and began the installation";
  EXPECT_TRUE(Marked(screen->checkImage2));
  EXPECT_EQ(screen->checkLabel->text(), L("WIFI_DEPLOY_INSTALL_CERTIFICATE"));
  EXPECT_TRUE(screen->spinImageView()) << "still checking";
  std::vector<platform::Value> installs;
  // The list is assigned inside the condition, so the checks below look at the very answer that
  // ended the wait.
  ASSERT_TRUE(orv::test::Eventually([&] { return !(installs = Installs()).empty(); }, std::chrono::seconds(120)))
      << "the gateway took the profile";
  // Exactly one: the single start must not lead to a repeated installation.
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0]["wifitype"].asString(), "0");
  for (const char* network : {"Corp-WLAN", "Guest"}) {
    EXPECT_NE(installs[0]["profile"].asString().find(network), std::string::npos) << network;
  }

  // The gateway queued its download report; the monitor's command session
  // runs it and the engine's wait reports success.
  g_ulPushCommandNumber.fetch_add(1);
  // Runs one command session by hand, with MDM still enabled since OpenedByTheEngine.
  ASSERT_EQ(MDM_Monitor_RunRound(1), 0u);
  ASSERT_TRUE(WhileTheEngineWorks([&] { return screen->contentLabel->text() == L("WIFI_DEPLOY_SUCCESS"); }));
  // The engine's own MDM-profile prompt after the release is not this case's.
  UseMdm(false);
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Picture(screen->wifiImage), "wifi_on.png");
  EXPECT_EQ(screen->startButton->alpha(), 1);
  EXPECT_EQ(Settings().isClickWifiRepair(), "noClick");
  // It was 2 before the start, so the 1 shows that the user's decision reached the engine.
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 1u) << "the user's start kept at the engine";

  // The list checks the engine held back while the step ran, and a queued
  // notice behind the screen.
  g_wifiActionCheckBlackAndWhiteList.store(1);
  Queue(kRiskAppFollower);
  char observer[32];
  // The registrations' labels end with the observer's address. `screen` keeps the object alive to
  // the end of the test, so no new object can take over that address and be mistaken for it.
  std::snprintf(observer, sizeof observer, "%p", static_cast<const void*>(screen.get()));
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("startButton")));
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(Screen());
  EXPECT_EQ(g_eOrvanta_Status.load(), 3u);
  // Nothing of the screen is left: no observation, no spinner step.
  for (const std::string& label : platform::NotificationCenter::defaultCenter().liveRegistrations()) {
    EXPECT_FALSE(label.ends_with(std::string(" observed by ") + observer)) << label;
  }
  for (const std::string& label : platform::MainQueue::shared().pendingLabels()) {
    EXPECT_EQ(label.find("wifi screen"), std::string::npos) << label;
  }
  // The flag was set to 1 before the close and is cleared only when the engine handles the release
  // and runs the checks.
  EXPECT_TRUE(orv::test::Eventually([] { return g_wifiActionCheckBlackAndWhiteList.load() == 0; }))
      << "\"release\" reached the engine, which ran its held-back checks";
  ASSERT_TRUE(Until([&] { return Queued() == 0; })) << "\"99\" acknowledged at the engine";
}

TEST_P(WifiFromTheGateway, TheGatewayRefusingTheCertificateEndsOnTheFailurePageAndTheCloseStillReleases) {
  // Set before the screen opens, so that the refusal is in place when the start makes the engine
  // apply for the certificate.
  orv::test::GatewayCommand(*gw_, "wifi", R"("cfca":{"Result":0,"FailedReason":3})");
  auto screen = OpenedByTheEngine();
  ASSERT_TRUE(screen);
  Start(screen);
  ASSERT_TRUE(WhileTheEngineWorks([&] { return screen->contentLabel->text() == L("WIFI_DEPLOY_FAILED_HINT"); }));
  // Together these two checks place the failure: the request did reach the gateway, and the flow
  // stopped there instead of going on to the installation.
  EXPECT_FALSE(Taken("/applycfcacert.html").empty()) << "the gateway was asked";
  EXPECT_TRUE(Installs().empty()) << "nothing installed";
  UseMdm(false);
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Picture(screen->wifiImage), "wifi_off.png");
  EXPECT_EQ(Settings().isClickWifiRepair(), "noClick");
  // Set only now, so that its return to 0 can be traced to the close and not to something during
  // the deployment.
  g_wifiActionCheckBlackAndWhiteList.store(1);
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("startButton")));
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(Screen());
  EXPECT_TRUE(orv::test::Eventually([] { return g_wifiActionCheckBlackAndWhiteList.load() == 0; }))
      << "\"release\" reached the engine";
}

TEST_P(WifiFromTheGateway, AnAcceptedUpdateInstallsTheChangedProfileAndToastsItsSuccessWithoutTheScreen) {
  // An update needs an installed profile to differ from; without this first run the engine would
  // have a first deployment to offer.
  EngineDeployedOnce();
  const size_t before = Installs().size();
  // "Guest" is replaced by "Lab", so the question must name "(Corp-WLAN,Lab)", the new profile's
  // networks and not the installed ones.
  orv::test::GatewayCommand(*gw_, "wifi", R"("profile":{"ssids":["Corp-WLAN","Lab"]})");
  // The core's Wi-Fi process after the next policy fetch finds the change.
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
  UseMdm(true);
  MDM_WifiAutoProcessThread(nullptr);
  UseMdm(false);
  ASSERT_TRUE(WhileTheEngineWorks([] { return login_test::ShownAlert() != nullptr; }));
  EXPECT_EQ(login_test::ShownAlert()->message(),
            L("NOTICE_ENTERPISE_WIFI_AUTO_YOURWIFI") + "(Corp-WLAN,Lab)" + L("NOTICE_ENTERPISE_WIFI_AUTO_UPDATE"));
  g_wifiActionCheckBlackAndWhiteList.store(1);  // held back while the step runs
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  // The yes opens the gate, which is why this success is shown, unlike that of the engine's own
  // first run.
  EXPECT_EQ(Settings().isClickWifiRepair(), "clicked");

  // The earlier installation is still in the gateway's list: with one before, this waits for the
  // second.
  ReportDownload(before + 1);
  ASSERT_TRUE(WhileTheEngineWorks([&] { return HintText() == L("NOTICE_ENTERPISE_WIFI_CONFIG_SUCCESS"); }));
  EXPECT_FALSE(Screen());
  EXPECT_EQ(Settings().autoWifiRepair(), "");
  EXPECT_EQ(Settings().isClickWifiRepair(), "noClick");
  const auto installs = Installs();
  ASSERT_EQ(installs.size(), before + 1);
  EXPECT_NE(installs.back()["profile"].asString().find("Lab"), std::string::npos) << "the changed profile";
  EXPECT_TRUE(orv::test::Eventually([] { return g_wifiActionCheckBlackAndWhiteList.load() == 0; }))
      << "\"release\" reached the engine";
}

TEST_P(WifiFromTheGateway, ARepairFromTheSettingsReinstallsTheProfileThroughTheRepairScreen) {
  EngineDeployedOnce();
  const size_t before = Installs().size();
  // The settings' repair request.
  shell::AdptBridge::calltag("mdm/mdm_manualRepairWifi", {}, [](const platform::Value&) {});
  // The request goes in through the shell's bridge as the settings would send it, and the engine
  // answers with the "4" notice that opens the screen.
  ASSERT_TRUE(WhileTheEngineWorks([&] { return OnView(); })) << "the repair screen opens at once";
  auto screen = Screen();
  EXPECT_EQ(screen->action, "4");
  EXPECT_EQ(screen->titleLabel->text(), L("WIFI_DEPLOY_FIRST_TITLE") + "\n(Corp-WLAN,Guest)");

  Start(screen);
  ASSERT_TRUE(WhileTheEngineWorks([&] { return Marked(screen->checkImage3); }));
  // Waits for the repair's own installation, the one after those counted in `before`, so the first
  // run's report cannot be taken for it.
  ReportDownload(before + 1);
  ASSERT_TRUE(WhileTheEngineWorks([&] { return screen->contentLabel->text() == L("WIFI_DEPLOY_SUCCESS"); }));
  EXPECT_FALSE(Taken("/getwificonfig.html").empty()) << "the repair asked the gateway for the configuration";
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("startButton")));
  driver_->advance(1.2);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(Screen());
  // The first run posted none, as it had no screen; the single post comes from closing the repair
  // screen.
  EXPECT_EQ(PostsOf("repariWifiState"), 1u);
}

// Here both idioms run again, each with a fresh fixture and therefore a cleared gateway and wiped
// Wi-Fi data.
INSTANTIATE_TEST_SUITE_P(Idioms, WifiFromTheGateway, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad),
                         [](const auto& info) { return info.param == platform::Idiom::kPad ? "Tablet" : "Phone"; });

}  // namespace
}  // namespace orv::app::notice_test
