// The safety check on a real login stack over the real bridge, dispatcher
// and engine handlers, with the test gateway serving the MDM policy: the
// requests in their order, the rows, the ways out (workspace, login, the
// process's end) and the check asked for by another application.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/entry/app_view.h"
#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/login/ports.h"
#include "app/login/safety_check_cell.h"
#include "app/logintime/logintime_ports.h"
#include "app/logintime/safety_check_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/logintime/support/app_bundle.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "mdm/safecheck/safecheck_world.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/notification_center.h"
#include "platform/sandbox.h"
#include "platform/url_opener.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"
#include "support/store_env.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/context/config.h"

namespace orv::app {
namespace {

using platform::testing::Query;
using namespace std::chrono_literals;

// The replies of the engine's handlers, posted as notifications under these names. SetUp observes
// each of them, and the order of arrival is what the tests compare.
const char* const kTags[] = {"mdm/mdm_checkMdmConfigOffline", "mdm/mdm_checkMdmConfig", "mdm/mdm_getMdmConfig",
                             "mdm/mdm_checkagainMDMConfig",   "mdm/mdm_enable",          "mdm/mdm_checkEscape",
                             "mdm/MdmCheckOSVer",             "mdm/mdm_checkAccessApp"};

// The login service as far as the chain asks it: the kind of login.
class OfflineFlow : public shell::ports::LoginFlow {
 public:
  // With this answer the chain opens with mdm/mdm_checkMdmConfigOffline, where a gateway login
  // opens with mdm/mdm_checkMdmConfig.
  bool offlinelogin() override { return true; }
};

// A snapshot taken when the SSID check is called. The engine state and the notifications posted so
// far are copied at that moment, since both may change before the test looks.
struct SsidCall {
  std::uint32_t wait;
  int engineState;
  std::vector<std::string> postedBefore;
};

// Sets up a device that passes every check; a test then changes the profile, the policy or the
// file system and calls Present. Two observers' lists tell the story: replies_ holds the engine's
// answers and posts_ what the chain announces at its ends. Until drives the clock and the policy
// monitor between them.
class SafetyEngine : public mdmtest::SafeCheckWorld {
 protected:
  void SetUp() override {
    SafeCheckWorld::SetUp();
    // A fatal failure in the base's SetUp only leaves that function, so this one has to stop by
    // itself before using a world that is not ready.
    if (HasFatalFailure()) return;
    config_ = test::InstallAppBundle(rt_.root());
    // The shell gets a plain pointer while config_ keeps the ownership. TearDown therefore takes
    // the pointer back before it releases the object.
    shell::IOSSupport::useConfig(config_.get());
    driver_.emplace();
    window_ = platform::ui::make<platform::ui::Window>();
    window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    window_->makeKeyAndVisible();
    // Clearing comes before binding; the other way round would remove the ports just bound.
    shell::ports::resetAll();
    bindLoginTimePorts();
    shell::ports::bindView(std::make_shared<AppView>());
    // Replaces the SSID check with a recorder, so a test sees whether, when and with which wait it
    // was called.
    SafetyCheckViewController::setSsidCheck([this](std::uint32_t wait) {
      ssid_.push_back({wait, static_cast<int>(g_eOrvanta_Status.load()), posts_});
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* tag : kTags) {
      regs_.push_back(center.addObserver(tag, nullptr, [this](const platform::Notification& n) {
        replies_.push_back(n.name);
        // The rows are read at the last reply, because the chain dismisses the screen soon
        // afterwards. The pointer is empty before Shown has run and after a test has let the
        // screen go, hence the test for it.
        if (n.name == "mdm/mdm_checkAccessApp" && screen_) {
          rowsAtEnd_ = screen_->showTableView()->numberOfRowsInSection(0);
          headerAtEnd_ = HeaderText();
        }
      }));
    }
    for (const char* name : {"checkVersion", "thirdPartSafeCheck", "OrvantaLoginCleanPwd"}) {
      regs_.push_back(center.addObserver(name, nullptr, [this](const platform::Notification& n) {
        posts_.push_back(n.name);
      }));
    }
    // The login pages are on screen until the chain enters the workspace.
    g_eOrvanta_Status.store(2);
    // The passing defaults: profile installed, token answered with the device id, an empty policy.
    // A test overrides them before Present, since the chain starts there.
    SetProfile(true);
    TokenAnswer(mdmtest::kDeviceId);
    Policy("");
  }

  void TearDown() override {
    if (driver_) driver_->advance(5);
    // Blocks still parked in the shell have to run out first, while the screens, ports and
    // configuration they may use still exist.
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    screen_.reset();
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    // The observers capture this fixture, so they are dropped before the state they write to is
    // taken apart.
    regs_.clear();
    window_.reset();
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
    SafetyCheckViewController::setSsidCheck(nullptr);
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    driver_.reset();
    std::error_code ec;
    // Takes away the root in which Jailbroken creates its directory, so the next test does not
    // start on a jailbroken device. The path comes from the current sandbox and is therefore asked
    // for before the base's TearDown.
    std::filesystem::remove_all(platform::Sandbox::current().fakeRoot(), ec);
    SafeCheckWorld::TearDown();
  }

  // The MDM policy the gateway serves and the engine holds.
  void Policy(const std::string& dict) {
    Mdm("\"mdm_policy\":" + mdmtest::JsonText(Plist(dict)));
    Apply(Plist(dict));
  }

  // The launch's way: the login screen at the root of a login stack, the
  // safety check pushed on it.
  void Present() {
    auto view = std::dynamic_pointer_cast<AppView>(shell::ports::view());
    ASSERT_TRUE(view != nullptr);
    // The 99 is the flow name that Shown expects to find on the navigation controller.
    Shown(view->presentSafetyCheck(0, 99));
  }
  // The login stack behind the view port's handle, up on the key window.
  void Shown(shell::ports::View::Handle handle) {
    // A failed ASSERT leaves only this helper and not the test, and screen_ may then still be
    // empty. A caller that goes on to use the screen should check it first.
    auto view = std::dynamic_pointer_cast<AppView>(shell::ports::view());
    ASSERT_TRUE(view != nullptr);
    login_ = std::dynamic_pointer_cast<LoginViewController>(view->controller(handle));
    ASSERT_TRUE(login_ != nullptr);
    auto* nav = dynamic_cast<BaseNavigationController*>(login_->navigationController());
    ASSERT_TRUE(nav != nullptr);
    EXPECT_EQ(nav->flowName(), 99);
    EXPECT_EQ(window_->rootViewController()->presentedViewController().get(), nav);
    // The safety check is the top of the stack, with the login screen beneath it; a return to
    // login leaves only the latter.
    screen_ = std::dynamic_pointer_cast<SafetyCheckViewController>(nav->viewControllers().back());
    ASSERT_TRUE(screen_ != nullptr);
  }

  // Moves the clock and runs the monitor's rounds the policy fetch waits
  // for until pred() holds.
  bool Until(const std::function<bool()>& pred) {
    return orv::test::Eventually(
        [&] {
          // A monitor round runs only while the policy is waiting for an update, and not at all
          // while a test holds it back. Without these rounds the fetch would not finish and
          // mdm/mdm_enable would not be answered.
          if (!holdPolicy_ && g_stMDMCtx.ulPolicyStatus.load() == MDM_POLICY_STATUS_UPDATE) {
            MDM_Monitor_RunRound(++round_);
          }
          // The main queue's clock moves 300 ms in each attempt, after the monitor's round and
          // before the condition is looked at, so delayed blocks get their turn.
          platform::MainQueue::shared().advance(300ms);
          return pred();
        },
        60s, 1ms);
  }
  // Asks for at least n, because one attempt may bring in more than one reply.
  bool UntilReplies(size_t n) { return Until([&] { return replies_.size() >= n; }); }
  bool UntilAlert(const std::string& text) {
    return Until([&] { return driver_->find(Query::text(text)) != nullptr; });
  }
  // The alert's block runs once its dismissal is over.
  bool Tap(const std::string& text) {
    const bool tapped = static_cast<bool>(driver_->tap(Query::text(text)));
    driver_->settle();
    return tapped;
  }

  // Reads the right-hand text of the first row, which serves as the progress header. It gives
  // "(none)" when that row has no SafetyCheckCell, so a comparison fails with a readable value.
  std::string HeaderText() {
    auto cell =
        std::dynamic_pointer_cast<SafetyCheckCell>(screen_->showTableView()->cellForRowAtIndexPath({0, 0}));
    return cell ? cell->rightText() : "(none)";
  }
  // One controller left on the stack means that the safety check was popped. A login screen
  // without a navigation controller, as after a dismissal, counts as not being there.
  bool OnLoginScreen() {
    auto* nav = login_->navigationController();
    return nav != nullptr && nav->viewControllers().size() == 1;
  }
  const std::vector<SsidCall>& Ssid() const { return ssid_; }
  // An /etc/apt directory in the sandbox's root is what the jailbreak check finds. It must exist
  // before the chain reaches that check, so tests call this before Present.
  void Jailbroken() {
    std::filesystem::create_directories(platform::Sandbox::current().fakeRoot() + "/etc/apt");
  }

  std::unique_ptr<shell::Config> config_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<LoginViewController> login_;
  std::shared_ptr<SafetyCheckViewController> screen_;
  std::vector<platform::Registration> regs_;
  std::vector<std::string> replies_;
  std::vector<std::string> posts_;
  long rowsAtEnd_ = 0;
  std::string headerAtEnd_;
  std::uint32_t round_ = 0;
  // Set to true, it keeps Until from running the monitor, which leaves the policy request pending
  // for as long as a test needs.
  bool holdPolicy_ = false;
  std::vector<SsidCall> ssid_;
};

TEST_F(SafetyEngine, APassingDeviceGoesThroughEveryCheckIntoTheWorkspace) {
  Present();
  // Waits for the SSID call as well as for both notifications, since the call depends on a
  // separate state request and may come after them.
  ASSERT_TRUE(Until([&] { return posts_.size() >= 2 && !Ssid().empty(); }));
  EXPECT_EQ(replies_, (std::vector<std::string>{"mdm/mdm_checkMdmConfig", "mdm/mdm_enable", "mdm/mdm_checkEscape",
                                                "mdm/MdmCheckOSVer", "mdm/mdm_checkAccessApp"}));
  EXPECT_EQ(rowsAtEnd_, 5);
  // The header names the index of the running row: the model's checkIndex is 4, the last of the
  // five rows counted from 0. The access check's reply adds no further row.
  EXPECT_EQ(headerAtEnd_, "Item 4 ...");
  EXPECT_EQ(screen_->model().checkIndex, 4u);
  // The stack goes, then the calling application is told.
  EXPECT_EQ(posts_, (std::vector<std::string>{"checkVersion", "thirdPartSafeCheck"}));
  EXPECT_EQ(window_->rootViewController()->presentedViewController(), nullptr);
  // The SSID check starts from the state request's answer, after the
  // dismissal began, once the engine holds the workspace state.
  const auto& calls = Ssid();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].wait, 0u);
  // SetUp left the state at 2, so this value shows that the chain itself moved the engine into the
  // workspace before the call.
  EXPECT_EQ(calls[0].engineState, static_cast<int>(ORVANTA_STATUS_IN_WORKSPACE));
  // Only the first of the two notifications had been posted by then, which places the call between
  // the dismissal's start and thirdPartSafeCheck.
  EXPECT_EQ(calls[0].postedBefore, std::vector<std::string>{"checkVersion"});
}

// The check asked by another application: the shell's launch URL path
// presents the real screens through the bound view port, the chain runs
// over the engine, and the caller is opened once, at the chain's end.
TEST_F(SafetyEngine, TheCheckAskedByAnotherApplicationReturnsToItsCallerAtItsEnd) {
  // The address has a query of its own. It is compared as a whole below, so the launch URL's
  // srcUrl must come through with its "?" and "=" intact.
  const std::string caller = "callerapp://back?from=orvanta";
  auto& opener = platform::UrlOpener::shared();
  // The caller's scheme is registered as an installed application, so the opener knows someone who
  // takes the URL.
  opener.installedApps().registerApp("com.example.caller", {"callerapp"});
  auto flow = std::make_shared<shell::ports::LoginFlow>();
  shell::ports::bindLoginFlow(flow);
  flow->observedState()->setIsLogin(true);
  flow->observedState()->setIsLoginFlow(false);
  // The device-management policy on for this test only.
  struct MdmOn {
    // The destructor puts the old value back even when an ASSERT leaves the test early.
    uint32_t before = std::exchange(g_stMavlenPolicyCfgSave.ulMdmEnable, 1u);
    ~MdmOn() { g_stMavlenPolicyCfgSave.ulMdmEnable = before; }
  } mdmOn;
  const auto opened = [&] {
    return std::count(opener.openedURLs().begin(), opener.openedURLs().end(), caller);
  };
  // Counts the live registrations whose label contains the notification's name. SetUp observes
  // that name too, so the test compares with the count taken beforehand and not with zero.
  const auto endObservers = [] {
    const auto labels = platform::NotificationCenter::defaultCenter().liveRegistrations();
    return std::count_if(labels.begin(), labels.end(),
                         [](const std::string& l) { return l.find("thirdPartSafeCheck") != std::string::npos; });
  };
  const auto observersBefore = endObservers();
  {
    // The delegate lives only in this block and is gone before the policy switch is restored and
    // TearDown unbinds the ports.
    shell::AppDelegate delegate(*config_);
    EXPECT_TRUE(delegate.openURL(platform::Application::sharedApplication(),
                                 "orvantaapp://main?pageName=safetyCheck&srcUrl=" + caller, "", {}));
    EXPECT_TRUE(flow->thirdPartyCheck());
    EXPECT_EQ(endObservers(), observersBefore + 1);
    // The shell made the login stack this time, so its handle is looked up instead of calling
    // Present, which would put up a second one.
    Shown(delegate.loginViewController);
    ASSERT_TRUE(screen_ != nullptr);

    ASSERT_TRUE(Until([&] { return opened() > 0 && !Ssid().empty(); })) << "the return to the caller";
    EXPECT_EQ(replies_, (std::vector<std::string>{"mdm/mdm_checkMdmConfig", "mdm/mdm_enable", "mdm/mdm_checkEscape",
                                                  "mdm/MdmCheckOSVer", "mdm/mdm_checkAccessApp"}));
    EXPECT_EQ(posts_, (std::vector<std::string>{"checkVersion", "thirdPartSafeCheck"}));
    EXPECT_EQ(window_->rootViewController()->presentedViewController(), nullptr);
    driver_->settle();
    // Counted again after everything has settled, so a second opening that came late would show
    // here.
    EXPECT_EQ(opened(), 1);
    // The return also clears the caller from the login flow: the mark and the source URL are both
    // gone, and a later end of the chain has no one to go back to.
    EXPECT_FALSE(flow->thirdPartyCheck());
    EXPECT_EQ(flow->srcUrlScheme(), std::nullopt);
    EXPECT_EQ(endObservers(), observersBefore) << "the shell's observation of the end went with the return";
  }
}

TEST_F(SafetyEngine, APolicyThatCannotBeHadReturnsToTheLoginScreen) {
  // Offline, with no stored policy to fall back on.
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  shell::ports::bindLoginFlow(std::make_shared<OfflineFlow>());
  Present();
  ASSERT_TRUE(UntilAlert("The security policy could not be obtained."));
  // The profile check passes and the policy request gets its reply, but the chain stops there: no
  // jailbreak or version request follows.
  EXPECT_EQ(replies_, (std::vector<std::string>{"mdm/mdm_checkMdmConfigOffline", "mdm/mdm_enable"}));
  EXPECT_TRUE(Tap("OK"));
  ASSERT_TRUE(Until([&] { return OnLoginScreen(); }));
  // The way back to login posts only this name. checkVersion and thirdPartSafeCheck belong to the
  // way into the workspace, as does the SSID check.
  EXPECT_EQ(posts_, (std::vector<std::string>{"OrvantaLoginCleanPwd"}));
  EXPECT_TRUE(Ssid().empty());
}

// One row is one button on the alert that a policy action brings up: the word for the policy, the
// text expected, the button tapped, and whether the chain goes on after it.
struct JailbreakCase {
  const char* name;
  int word;
  const char* message;
  const char* button;
  bool goesOn;
};

class SafetyJailbreak : public SafetyEngine, public ::testing::WithParamInterface<JailbreakCase> {};

TEST_P(SafetyJailbreak, TheDeviceMeetsThePolicysAction) {
  const JailbreakCase& c = GetParam();
  Jailbroken();
  // The word is written in hexadecimal in the table and put into the policy in decimal, so 0x100
  // is served as 256.
  Policy("<key>RestrictRootHandle</key><integer>" + std::to_string(c.word) + "</integer>");
  Present();
  ASSERT_TRUE(UntilAlert(c.message));
  // The chain halts at this reply until the alert is answered, with the jailbreak row, index 3, as
  // the current one.
  EXPECT_EQ(replies_.back(), "mdm/mdm_checkEscape");
  EXPECT_EQ(screen_->model().checkIndex, 3u);
  EXPECT_TRUE(Tap(c.button));
  if (c.goesOn) {
    // The jailbreak row passed, the version row running.
    ASSERT_TRUE(UntilReplies(4));
    EXPECT_EQ(replies_[3], "mdm/MdmCheckOSVer");
    EXPECT_EQ(screen_->model().checkIndex, 4u);
    EXPECT_EQ(screen_->model().row(3).state, SafetyCheckCell::kPassed);
    EXPECT_EQ(screen_->model().row(4).state, SafetyCheckCell::kChecking);
    // Lets the chain run to its end, so that no request is still on its way when the test
    // finishes.
    ASSERT_TRUE(Until([&] { return posts_.size() >= 2; }));
  } else {
    ASSERT_TRUE(Until([&] { return OnLoginScreen(); }));
    EXPECT_EQ(posts_, (std::vector<std::string>{"OrvantaLoginCleanPwd"}));
  }
  // Sets the recorded jailbreak violation back to 0, since the check has marked it in the engine
  // and a later test should not find it there.
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, 0);
}

// The first two rows share the word 0x2, as that alert offers two buttons and each needs a run of
// its own. The other words offer only the way back to login.
const JailbreakCase kJailbreakCases[] = {
    {"WarnContinue", 0x2, "This device is jailbroken. Continuing may put enterprise data at risk.", "Continue", true},
    {"WarnQuit", 0x2, "This device is jailbroken. Continuing may put enterprise data at risk.", "Quit", false},
    {"Forbid", 0x4, "This device is jailbroken and may not use the workspace.", "Quit", false},
    {"Wipe", 0x100, "This device is jailbroken: the workspace data has been wiped.", "Quit", false},
};
INSTANTIATE_TEST_SUITE_P(Actions, SafetyJailbreak, ::testing::ValuesIn(kJailbreakCases),
                         [](const ::testing::TestParamInfo<JailbreakCase>& info) { return info.param.name; });

TEST_F(SafetyEngine, AJailbreakThatForbidsWifiDeletesItsFilesBeforeTheReturn) {
  Jailbroken();
  // The value 8 selects the action that removes the Wi-Fi settings, beside the 2, 4 and 256 of the
  // table above.
  Policy("<key>RestrictRootHandle</key><integer>8</integer>");
  const std::string wifi = home_ + "/encodeconfig/wifi_used.mobileconfig";
  std::filesystem::create_directories(home_ + "/encodeconfig");
  // The file is written before the chain starts, so its absence later can only come from the
  // check's action.
  ASSERT_TRUE(fsmtest::StoreWrite(wifi, "<plist/>"));
  Present();
  ASSERT_TRUE(UntilAlert("This device is jailbroken: the enterprise Wi-Fi settings have been removed."));
  bool goneAtTheReturn = false;
  regs_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      "OrvantaLoginCleanPwd", nullptr, [&](const platform::Notification&) {
        // Looks at the file at the very moment of the notification. A look after the return would
        // not tell whether the deletion came before it or after it.
        goneAtTheReturn = !std::filesystem::exists(wifi);
      }));
  EXPECT_TRUE(Tap("Quit"));
  ASSERT_TRUE(Until([&] { return OnLoginScreen(); }));
  EXPECT_TRUE(goneAtTheReturn);
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_JAILBREAK, 0);
}

TEST_F(SafetyEngine, AnOldSystemVersionNamesTheMinimumAndReturnsToLogin) {
  // A minimum of 99.0 lies above the device's version, so the check fails, and the same number has
  // to appear in the alert's text.
  Policy("<key>OSVersionHandler</key><integer>2</integer><key>IOSVersionType</key><string>99.0</string>");
  Present();
  ASSERT_TRUE(UntilAlert("The system version must not be below 99.0. Update the system to continue."));
  EXPECT_EQ(replies_.back(), "mdm/MdmCheckOSVer");
  EXPECT_TRUE(Tap("Quit"));
  ASSERT_TRUE(Until([&] { return OnLoginScreen(); }));
  // Clears the version violation in the engine, as the jailbreak tests do with theirs.
  MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_OS_VER, 0);
}

TEST_F(SafetyEngine, AMissingProfileAfterAnOfflineLoginIsDownloadedCheckedAgainOrEndsTheProcess) {
  shell::ports::bindLoginFlow(std::make_shared<OfflineFlow>());
  // Without the profile the chain stops at its first request, so only one reply is expected until
  // the user acts.
  SetProfile(false);
  Present();
  const std::string install = "The configuration profile is not installed. Download and install it to continue.";
  ASSERT_TRUE(UntilAlert(install));
  EXPECT_EQ(replies_, (std::vector<std::string>{"mdm/mdm_checkMdmConfigOffline"}));
  EXPECT_TRUE(Tap("Download"));
  // After an offline login the download is noted as "1" in the kit's state. The gateway login in
  // the next test leaves it empty.
  EXPECT_EQ(shell::ports::kit()->dowloadMdmState(), "1");
  ASSERT_TRUE(UntilAlert("When the profile is installed, tap Continue to check again."));
  EXPECT_TRUE(Tap("Continue"));
  // Still missing: asked again.
  ASSERT_TRUE(UntilReplies(3));
  // The second look uses a request of its own and not the first one again, and its failure leads
  // back to the same install alert.
  EXPECT_EQ(replies_[2], "mdm/mdm_checkagainMDMConfig");
  ASSERT_TRUE(UntilAlert(install));
  EXPECT_TRUE(Tap("Quit"));
  // The runtime records the exit instead of ending the test's process. Taking the list shows
  // exactly one exit, with code 0.
  EXPECT_EQ(rt_.takeExits(), std::vector<int>{0});
}

TEST_F(SafetyEngine, TheDownloadAfterAGatewayLoginLeavesTheDownloadStateAlone) {
  SetProfile(false);
  Present();
  ASSERT_TRUE(UntilAlert("The configuration profile is not installed. Download and install it to continue."));
  EXPECT_EQ(replies_, (std::vector<std::string>{"mdm/mdm_checkMdmConfig"}));
  EXPECT_TRUE(Tap("Download"));
  ASSERT_TRUE(UntilAlert("When the profile is installed, tap Continue to check again."));
  EXPECT_EQ(shell::ports::kit()->dowloadMdmState(), "");
  // The profile appears while the second alert is still up, so the repeated check finds it and the
  // chain goes on to the workspace.
  SetProfile(true);
  EXPECT_TRUE(Tap("Continue"));
  ASSERT_TRUE(Until([&] { return posts_.size() >= 2; }));
  EXPECT_EQ(screen_->model().checkIndex, 4u);
}

TEST_F(SafetyEngine, AReturnToLoginWhileARequestIsPendingLeavesTheLateReplyUnheard) {
  // The policy fetch waits for the monitor, which does not run yet.
  holdPolicy_ = true;
  Present();
  ASSERT_TRUE(UntilReplies(1));
  // The profile check has been answered and the policy is waiting for its update, so the next
  // request is certain to be pending when the return is asked for.
  ASSERT_EQ(g_stMDMCtx.ulPolicyStatus.load(), MDM_POLICY_STATUS_UPDATE);
  platform::NotificationCenter::defaultCenter().post("thirdPartyGotoLogin", nullptr);
  ASSERT_TRUE(Until([&] { return OnLoginScreen(); }));
  // The test's own pointer is released and only a weak one kept. Its expiry shows that neither the
  // pending request nor an observer keeps the popped screen alive.
  std::weak_ptr<SafetyCheckViewController> gone = screen_;
  screen_.reset();
  driver_->settle();
  EXPECT_TRUE(gone.expired());
  // From here Until runs the monitor again, so the held request is answered after its screen has
  // gone.
  holdPolicy_ = false;
  ASSERT_TRUE(UntilReplies(2));
  // The reply does arrive, as the fixture's own observer records it. The checks below show that it
  // moves nothing: still the login screen, no notification and no alert.
  EXPECT_EQ(replies_[1], "mdm/mdm_enable");
  driver_->settle();
  EXPECT_TRUE(OnLoginScreen());
  EXPECT_TRUE(posts_.empty());
  EXPECT_EQ(BaseAlertViewCenter::defaultCenter().currentAlert(), nullptr);
}

}  // namespace
}  // namespace orv::app
