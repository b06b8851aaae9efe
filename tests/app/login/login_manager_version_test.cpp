// The login service's own-version check and upgrade prompt: the check
// through the MDM engine to the gateway's self-update page, the reply kept,
// the prompts with their buttons, the upgrade the engine starts through the
// platform's download hook (the manifest address opened), and the binding
// check that follows. The engine forces an upgrade when the running version
// is below the gateway policy's lowest one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/pricacy_setting.h"
#include "app/login/login_manager.h"
#include "app/login/login_model.h"
#include "app/login/support/alerts.h"
#include "app/login/support/manager_world.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/url_opener.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "workbench/policy/policy.h"

namespace orv::app {
namespace manager_version {
namespace {

using login_test::PressAlert;
using login_test::ShownAlert;
using login_test::ShownHint;
using login_test::Text;
using platform::Value;

// An offer as the engine answers it; `forced` "1" forces it.
Value Offer(const char* forced, const char* netstate = "0") {
  return Value::dict({{"appVersion", "5.2.0"},
                      {"identifier", "com.example.orvanta"},
                      {"appName", "Orvanta"},
                      {"appSize", "2.00"},
                      {"packageURL", "https://x/o.plist"},
                      {"iconURL", "o.png"},
                      {"plist", "p"},
                      {"description", "New things."},
                      {"forseUpdate", forced},
                      {"netstate", netstate}});
}

// The stand-in device calls its system "PhoneOS", a name the engine's check
// refuses before asking the gateway; the phone's own name is known to it.
uint32_t KnownPhoneOsName(char** out) {
  *out = strdup("iPhone OS");
  return 0;
}

// The manifest installation the upgrade of `package` asks of the platform.
std::string ManifestSuffix(const std::string& package) {
  return std::string("/mdm/") + mdmtest::kUserId + "/" + mdmtest::kSessionId +
         "/Mdm/download%3fosName%3dios%26devicefamily%3d1%26packageName%3d" + package;
}
constexpr std::string_view kManifestPrefix = "itms-services://?action=download-manifest&url=https://";

class ManagerVersion : public login_test::ManagerWorld {
 protected:
  void SetUp() override {
    ManagerWorld::SetUp();
    if (HasFatalFailure()) return;
    // A binding check the gateway answers with the state that does nothing,
    // so that only its request is seen.
    Gw("enrol", R"("clear":true,"bind":{"requestcheckresult":"100"})");
    ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
    table.pfnGetOsName = KnownPhoneOsName;
    Orvanta_Shell_Install(&table);
    // The device's network as the SDK takes it at start (this world's
    // reachability: Wi-Fi); the engine's offer carries it.
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    opened_ = platform::UrlOpener::shared().openedURLs().size();
  }
  void TearDown() override {
    ManagerWorld::TearDown();
    sdk::netstatus::ResetForTesting();
  }
  // The self-update page answers `reply` (text); the store's command answer.
  static Value Store(const std::optional<std::string>& reply = std::nullopt) {
    Value::Dict members{{"uid", Value(mdmtest::kUserId)}, {"sid", Value(mdmtest::kSessionId)}};
    if (reply) members.emplace("self", Value(*reply));
    const std::string json = platform::writeJson(Value(members)).value_or("{}");
    return Gw("store", json.substr(1, json.size() - 2));
  }
  // The gateway's offer of `version`, `canUpdate` as given.
  static std::string SelfReply(int canUpdate, const std::string& version) {
    return "{\"canUpdate\":" + std::to_string(canUpdate) + ",\"items\":[{\"appVersion\":\"" + version +
           "\",\"identifier\":\"com.example.orvanta\",\"packageURL\":\"https://x/o.plist\","
           "\"appName\":\"Orvanta\",\"appSize\":\"2097152\",\"description\":\"New things.\","
           "\"iconURL\":\"o.png\",\"plist\":\"p\"}]}";
  }
  // The addresses the platform was asked to open since the set-up.
  std::vector<std::string> Opened() const {
    const auto& all = platform::UrlOpener::shared().openedURLs();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(opened_, all.size())), all.end()};
  }
  // Whether `url` is the manifest installation of `package`'s upgrade.
  static bool IsManifestOf(const std::string& url, const std::string& package) {
    const std::string suffix = ManifestSuffix(package);
    return url.starts_with(kManifestPrefix) && url.size() > kManifestPrefix.size() + suffix.size() &&
           url.ends_with(suffix);
  }
  std::size_t opened_ = 0;
  static bool UpgradeAwaited() { return Awaited("mdm/mdm_upgrade"); }
  // Sends the check and waits for its callback.
  std::pair<std::int64_t, Value> Check() {
    std::vector<std::pair<std::int64_t, Value>> calls;
    M().checkSelfVersionWithInfo(Value::dict({{"appVersion", "5.1.0"}}),
                                 [&](std::int64_t code, const Value& data) { calls.emplace_back(code, data); });
    EXPECT_TRUE(PumpFor("the version check's callback", [&] { return !calls.empty(); }));
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? std::pair<std::int64_t, Value>{-1, Value()} : calls[0];
  }
};

TEST_F(ManagerVersion, TheGatewaysOfferIsKeptPromptedAndItsUpgradeOpensTheManifest) {
  Store(SelfReply(1, "5.2.0"));
  const auto [code, data] = Check();
  ASSERT_EQ(code, 1);
  // The engine asked the gateway with the client's version.
  const Value posts = Store()["posts"];
  ASSERT_EQ(posts.count(), 1u);
  EXPECT_NE(posts[0].asString().find("<key>appVersion</key><string>5.1.0</string>"), std::string::npos)
      << posts[0].asString();
  EXPECT_EQ(data["appVersion"].asString(), "5.2.0");
  EXPECT_EQ(data["forseUpdate"].asString(), "0");
  EXPECT_TRUE(M().checkUpdateOrvanta());
  EXPECT_TRUE(M().mayUpdateOrvanta());
  EXPECT_EQ(M().appVersion(), std::optional<std::string>("5.2.0"));
  EXPECT_EQ(M().identifier(), std::optional<std::string>("com.example.orvanta"));
  EXPECT_EQ(M().appName(), std::optional<std::string>("Orvanta"));
  EXPECT_EQ(M().packageURL(), std::optional<std::string>("https://x/o.plist"));
  EXPECT_EQ(M().appSize(), std::optional<std::string>("2.00"));
  EXPECT_EQ(M().forseUpdate(), std::optional<std::string>("0"));
  EXPECT_EQ(M().netstate(), std::optional<std::string>("0")) << "Wi-Fi";
  EXPECT_EQ(M().description(), std::optional<std::string>("New things."));

  int stops = 0;
  auto heard = platform::NotificationCenter::defaultCenter().addObserver(
      kStopBeginAnimationNotification, nullptr, [&](const platform::Notification&) { ++stops; });
  M().updateHintMessage(code, data, true);
  ASSERT_TRUE(driver_->settle());
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>(Text("COMMON_NEW_VERSION_UPDATE_SOON") + "5.2.0"));
  EXPECT_EQ(alert->message(), std::optional<std::string>("New things."));
  EXPECT_FALSE(alert->leftAlignMessage());
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{Text("COMMON_NOT_HINT"), Text("COMMON_UPDATE_SOON")}));
  const auto colours = alert->buttonColors();
  ASSERT_EQ(colours.count(Text("COMMON_NOT_HINT")), 1u);
  EXPECT_EQ(colours.at(Text("COMMON_NOT_HINT")), ui::Color::rgba(120.0 / 255, 120.0 / 255, 120.0 / 255, 1));
  EXPECT_EQ(BindChecks(), 0u) << "the binding check waits for the prompt";
  EXPECT_TRUE(Opened().empty());

  ASSERT_TRUE(PressAlert(*driver_, 1));
  // The engine hands the package's manifest to the platform and answers
  // success; the wait hint goes with the reply.
  ASSERT_TRUE(PumpFor("the upgrade's reply", [] { return !UpgradeAwaited(); }));
  ASSERT_TRUE(driver_->settle());
  const auto opened = Opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(IsManifestOf(opened[0], "com.example.orvanta")) << opened[0];
  EXPECT_FALSE(ShownHint());
  EXPECT_TRUE(completions_.empty()) << "a started upgrade ends nothing";
  EXPECT_EQ(BindChecks(), 0u);
}

TEST_F(ManagerVersion, NoPromptForAnyOfTheFourReasonsAndTheBindingCheckOnlyWhenAsked) {
  struct Row {
    const char* reason;
    bool thirdApp;
    std::int64_t code;
    Value data;
  };
  const Row rows[] = {{"run by another app's update", true, 1, Offer("1")},
                      {"failure code", false, 0, Offer("1")},
                      {"no reply", false, 1, Value()},
                      {"no network", false, 1, Offer("1", "999")}};
  for (const Row& r : rows) {
    for (const bool bindcheck : {true, false}) {
      SCOPED_TRACE(std::string(r.reason) + (bindcheck ? ", bind check" : ", no bind check"));
      M().setIsRunByThirdAppUpdate(r.thirdApp);
      M().updateHintMessage(r.code, r.data, bindcheck);
      ASSERT_TRUE(driver_->settle());
      EXPECT_FALSE(ShownAlert());
      if (bindcheck) {
        ASSERT_TRUE(PumpFor("the binding check at the gateway", [] { return BindChecks() == 1; }));
      } else {
        platform::MainQueue::shared().runUntilIdle();
        EXPECT_EQ(BindChecks(), 0u);
      }
      EXPECT_EQ(notices_->quits, 0);
    }
  }
  EXPECT_TRUE(completions_.empty()) << "state 100 ends nothing";
}

TEST_F(ManagerVersion, AFailedCheckKeepsTheDefaultsAndPromptsNothing) {
  // The gateway has nothing newer: the engine reports no offer.
  Store(SelfReply(0, "5.2.0"));
  const auto [code, data] = Check();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Store()["posts"].count(), 1u) << "the engine asked the gateway";
  EXPECT_TRUE(M().checkUpdateOrvanta());
  EXPECT_FALSE(M().mayUpdateOrvanta());
  EXPECT_EQ(M().packageURL(), std::nullopt);
  EXPECT_EQ(M().appVersion(), std::nullopt);
  EXPECT_EQ(M().forseUpdate(), std::nullopt);
  EXPECT_EQ(M().netstate(), std::optional<std::string>("0"));
  EXPECT_EQ(M().appSize(), std::optional<std::string>("0"));
  EXPECT_EQ(M().description(), std::optional<std::string>("0"));
  // A reply with entries keeps each key, none where it is missing.
  M().saveUpdateParam(Value::dict({{"appVersion", "6"}}));
  EXPECT_EQ(M().appVersion(), std::optional<std::string>("6"));
  EXPECT_EQ(M().netstate(), std::nullopt);
}

TEST_F(ManagerVersion, TheForcedPromptUpgradesAndReturnsToTheLoginScreenBeforeAnyReply) {
  Value offer = Offer("1", "1");
  M().updateHintMessage(1, offer, true);
  ASSERT_TRUE(driver_->settle());
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_TRUE(alert->leftAlignMessage());
  EXPECT_EQ(alert->message(), std::optional<std::string>("New things." + Text("COMMON_NEW_VERSION_UPDATE_SOON_G")));
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{Text("COMMON_UPDATE_SOON")});

  // Whether the upgrade's reply was still awaited when the user was sent
  // back to the login screen.
  bool awaited = false;
  notices_->onQuit = [&awaited] { awaited = UpgradeAwaited(); };
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_EQ(notices_->quits, 1);
  EXPECT_TRUE(awaited);
  ASSERT_TRUE(PumpFor("the upgrade's reply", [] { return !UpgradeAwaited(); }));
  platform::MainQueue::shared().runUntilIdle();
  ASSERT_TRUE(driver_->settle());
  const auto opened = Opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(IsManifestOf(opened[0], "com.example.orvanta")) << opened[0];
  EXPECT_TRUE(completions_.empty()) << "a started upgrade ends nothing";
  EXPECT_FALSE(ShownHint());
  EXPECT_EQ(BindChecks(), 0u) << "the forced prompt never goes on to the binding";
}

TEST_F(ManagerVersion, AVersionBelowTheGatewaysLowestIsForcedThroughTheEngine) {
  std::snprintf(g_stMavlenPolicyCfg.acClientLowestVersion, sizeof g_stMavlenPolicyCfg.acClientLowestVersion, "%s",
                "5.1.1");
  Store(SelfReply(1, "5.2.0"));
  const auto [code, data] = Check();
  g_stMavlenPolicyCfg.acClientLowestVersion[0] = '\0';
  ASSERT_EQ(code, 1);
  EXPECT_EQ(M().forseUpdate(), std::optional<std::string>("1"));
  M().updateHintMessage(code, data, true);
  ASSERT_TRUE(driver_->settle());
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_TRUE(alert->leftAlignMessage());
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{Text("COMMON_UPDATE_SOON")});
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_EQ(notices_->quits, 1);
  ASSERT_TRUE(PumpFor("the upgrade's reply", [] { return !UpgradeAwaited(); }));
  ASSERT_TRUE(driver_->settle());
  const auto opened = Opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(IsManifestOf(opened[0], "com.example.orvanta")) << opened[0];
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(BindChecks(), 0u) << "the forced prompt never goes on to the binding";
}

TEST_F(ManagerVersion, AFailedUpgradeSaysSoAndGivesTheAutomaticWayUp) {
  for (const char* forced : {"1", "0"}) {
    SCOPED_TRACE(forced);
    completions_.clear();
    // A package address the bridge refuses: the upgrade fails.
    Value offer = Offer(forced).with("packageURL", std::string("https://x/o.plist") + kBridgePairSeparator);
    M().updateHintMessage(1, offer, true);
    ASSERT_TRUE(driver_->settle());
    const int button = std::string(forced) == "1" ? 0 : 1;
    ASSERT_TRUE(PressAlert(*driver_, button));
    ASSERT_TRUE(PumpFor("the failed upgrade's completion", [&] { return !completions_.empty(); }));
    ASSERT_EQ(completions_.size(), 1u);
    EXPECT_EQ(completions_[0].code, 0);
    EXPECT_FALSE(completions_[0].flag);
    // The wait hint of the optional prompt is gone: the failure's shows.
    auto hint = ShownHint();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->showText(), std::optional<std::string>(Text("APPSTORE_FAIL_INSTALL_LINK")));
    EXPECT_EQ(hint->delayTime(), 2);
    driver_->advance(3);
    ASSERT_TRUE(driver_->settle());
  }
  EXPECT_TRUE(Opened().empty()) << "a refused upgrade opens nothing";
}

TEST_F(ManagerVersion, LaterSkipsTheNextPromptAndGoesOnToTheBinding) {
  M().updateHintMessage(1, Offer("0"), true);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_EQ(pricacySetting::sharePricacySetting().hasClickNext(), "1");
  ASSERT_TRUE(PumpFor("the binding check", [] { return BindChecks() == 1; }));
  // Whatever the flag of the next call.
  M().updateHintMessage(1, Offer("0"), false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(ShownAlert());
  ASSERT_TRUE(PumpFor("the second binding check", [] { return BindChecks() == 1; }));
}

TEST_F(ManagerVersion, LaterWithoutTheBindingCheckRemembersNothing) {
  M().updateHintMessage(1, Offer("0"), false);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(PressAlert(*driver_, 0));
  EXPECT_NE(pricacySetting::sharePricacySetting().hasClickNext(), "1");
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(BindChecks(), 0u);
  M().updateHintMessage(1, Offer("0"), false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(ShownAlert()) << "the prompt comes again";
}

TEST_F(ManagerVersion, APromptLeftInTheBackgroundTooLongIsWithdrawn) {
  driver_->app().launch();
  ASSERT_TRUE(driver_->settle());
  for (const char* forced : {"1", "0"}) {
    SCOPED_TRACE(forced);
    M().updateHintMessage(1, Offer(forced), true);
    ASSERT_TRUE(driver_->settle());
    ASSERT_TRUE(ShownAlert());
    driver_->app().enterBackground();
    driver_->advance(901);
    driver_->app().enterForeground();
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(ShownAlert());
    EXPECT_EQ(notices_->quits, 0);
    EXPECT_TRUE(completions_.empty());
  }
}

TEST_F(ManagerVersion, AnOfferWithoutAVersionIsTitledWithoutIt) {
  M().updateHintMessage(1, Offer("0").with("appVersion", Value()), true);
  ASSERT_TRUE(driver_->settle());
  auto alert = ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>(Text("COMMON_NEW_VERSION_UPDATE_SOON")));
}

}  // namespace
}  // namespace manager_version
}  // namespace orv::app
