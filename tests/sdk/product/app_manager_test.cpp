// The SDK's self-update: the loose-JSON repair as a table, the language
// number, and against the test gateway the update check's replies, the
// offline refusal and the three install paths (MDM install request with the
// device family, install link through the URL opener, app-store link).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/product/app_manager.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/start/sdk_env.h"
#include "support/gateway.h"
#include "support/sdk_gateway_test.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::DeviceProfile;
using orv::platform::Runtime;
using orv::platform::Value;
using orv::platform::testing::ScopedRuntime;
using orv::sdk::AppInfo;
using orv::sdk::AppManager;
using orv::sdk::NetStatusManager;
using orv::test::GatewayPageReply;
using orv::test::GatewayPageRequest;

// Tests how AppManager turns a gateway's loosely written update reply into an AppInfo, and how it
// then starts an install. The first two tests need only a scoped runtime. The others sign in to a
// test gateway, script its pages, and judge the result by the requests the gateway received and
// the links the URL opener recorded. Installs also depend on the network status, which a test must
// set through SetSdkStatus() before an install can go ahead.
constexpr const char* kCheckPage = "/mdm/7/s1/Mdm/orvantaselfupdatecheck.html";

// Parses the expected side of a comparison. Bad input is reported as a test failure and gives a
// null Value, so the caller can carry on without reading an empty optional.
Value Json(const char* strict) {
  auto v = orv::platform::readJson(strict, orv::platform::JsonReadOptions{true});
  EXPECT_TRUE(v.has_value()) << strict;
  return v ? *v : Value();
}

TEST(AppManagerRepair, LooseRepliesAsTable) {
  ScopedRuntime rt;
  const struct {
    const char* loose;
    const char* strict;  // null: no result
  } cases[] = {
      {R"({"canUpdate":1,"isJsonNormal":true,"items":[{"appSize":1024}]})",
       R"({"canUpdate":"1","isJsonNormal":"true","items":[{"appSize":"1024"}]})"},
      {R"({canUpdate:'1', isJsonNormal:'true', items:[{appName:'Orv\'s app', appSize: 2048 ,isBetaVersion:true}]})",
       R"({"canUpdate":"1","isJsonNormal":"true","items":[{"appName":"Orv's app","appSize":"2048","isBetaVersion":"true"}]})"},
      {R"({ "k" : "v" })", R"({"k":"v"})"},
      {R"({a:-1,b:x-y})", R"({"a":"-1","b":"x-y"})"},
      {R"("fragment")", R"("fragment")"},
      // a single-quoted key keeps its closing quote: the repair gives up
      {R"({'canUpdate':'1'})", nullptr},
      {R"({broken)", nullptr},
  };
  // Bare values come back as strings: 1 becomes "1", true becomes "true" and -1 becomes "-1",
  // while objects and arrays keep their shape. Code reading a repaired reply therefore compares
  // text, not numbers or booleans.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loose);
    const Value got = AppManager::getInstance()->dictionaryByHandleJsonString(c.loose);
    if (c.strict == nullptr) {
      EXPECT_TRUE(got.isNull()) << got.description();
    } else {
      EXPECT_EQ(got, Json(c.strict)) << got.description();
    }
  }
}

TEST(AppManagerLanguage, FirstPreferredLanguageDecides) {
  const struct {
    std::vector<std::string> languages;
    uint32_t number;
  } cases[] = {
      {{}, 1}, {{"zh-Hans-CN", "en"}, 1}, {{"zh-Hans"}, 1}, {{"en", "zh-Hans"}, 0}, {{"zh-Hant"}, 0}, {{"en"}, 0},
  };
  // Only the first entry counts: {"en", "zh-Hans"} gives 0 although Simplified Chinese is listed
  // second. An empty list gives 1, the same number as zh-Hans, and zh-Hant gives 0.
  for (const auto& c : cases) {
    Runtime::Options o;
    o.virtualClock = true;
    o.device.preferredLanguages = c.languages;
    // The languages are part of the runtime's options, so each case needs a runtime of its own.
    ScopedRuntime rt(o);
    EXPECT_EQ(AppManager::languageNumber(), c.number) << testing::PrintToString(c.languages);
  }
}

GatewayPageReply Reply(std::string body) {
  GatewayPageReply r;
  r.body = std::move(body);
  return r;
}

class AppUpdateTest : public orv::test::SdkGatewayTest {
 protected:
  AppUpdateTest() = default;
  // Lets a derived fixture run the same signed-in setup on another device profile.
  explicit AppUpdateTest(DeviceProfile device) : SdkGatewayTest(std::move(device)) {}

  void SetUp() override {
    StartSignedIn("appupdate");
    // A fatal assertion inside StartSignedIn() returns only from that function, so SetUp() has to
    // stop here itself before it uses the context.
    if (HasFatalFailure()) return;
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    // The MDM install request is expected to carry this value as DeviceID=M-9.
    ctx->pstRuntimeConfig->mainAppDeviceId = "M-9";
  }
  void TearDown() override {
    // The manager is a singleton that would carry its status into the next test, and the offline
    // test relies on starting without one.
    NetStatusManager::releaseInstance();
    Orvanta_API_setEntryVersion(nullptr);
    SdkGatewayTest::TearDown();
  }
  // The SDK's network status as the network-status manager tells it.
  static void SetSdkStatus(uint32_t status) {
    NetStatusManager::getInstance()->procNetChangeNotifyWithOldStatus(0, status, 0);
  }
  static std::string Param(const GatewayPageRequest& r, const std::string& name) {
    // Query and body are joined with an & at both ends, so a name matches only as a whole and each
    // value has an end mark. For language=0 the search finds "&language=", skips its 8 letters
    // plus 2 for the & and the =, and returns "0". The query comes first and wins if both hold the
    // name; values are not percent-decoded.
    const std::string all = "&" + r.query + "&" + std::string(r.body.begin(), r.body.end()) + "&";
    const auto at = all.find("&" + name + "=");
    if (at == std::string::npos) return "<none>";
    const auto from = at + name.size() + 2;
    return all.substr(from, all.find('&', from) - from);
  }
};

TEST_F(AppUpdateTest, UpdateCheckRepliesAsTable) {
  Orvanta_API_setEntryVersion("3.0");  // self install possible
  const char* full =
      "{canUpdate:1,isJsonNormal:'true',items:[{appVersion:'2.1.0',identifier:'a.b.app',appName:'Orv App',"
      "appSize:'4096',packageURL:'https://store/x',plist:'apps/x.plist',iconURL:'https://store/x.png',"
      "description:'fixes',isBetaVersion:true}]}";
  const struct {
    const char* name;
    std::string reply;
    bool offered;
  } cases[] = {
      {"loose reply with an item", full, true},
      {"canUpdate 0", R"({"canUpdate":"0","isJsonNormal":"true","items":[{"appVersion":"2"}]})", false},
      {"isJsonNormal not true", R"({"canUpdate":"1","isJsonNormal":"false","items":[{"appVersion":"2"}]})", false},
      {"no items", R"({"canUpdate":"1","isJsonNormal":"true","items":[]})", false},
      {"unparsable", "<html>busy</html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first keeps earlier cases out of the count, as each case expects exactly one
    // request.
    ASSERT_TRUE(gw_->ClearPages(true));
    ASSERT_TRUE(gw_->SetPage("POST", kCheckPage, {Reply(c.reply)}));
    const std::shared_ptr<AppInfo> info = AppManager::getInstance()->checkUpdateWithAppid("a.b.app", "1.0");
    const auto got = gw_->WaitPageRequests(1, 10s, "POST", kCheckPage);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Param(got[0], "language"), "0");  // the phone prefers "en"
    ASSERT_EQ(info != nullptr, c.offered);
    if (!info) continue;
    EXPECT_EQ(info->appVersion, "2.1.0");
    EXPECT_EQ(info->identifier, "a.b.app");
    EXPECT_EQ(info->name, "Orv App");
    EXPECT_EQ(info->appSize, "4096");
    // The size is kept twice, as the reply's text and as a number.
    EXPECT_EQ(info->packageSize, 4096u);
    EXPECT_EQ(info->packageURL, "https://store/x");
    EXPECT_EQ(info->plistURL, "apps/x.plist");
    EXPECT_EQ(info->iconURL, "https://store/x.png");
    EXPECT_EQ(info->description, "fixes");
    EXPECT_TRUE(info->isBetaVersion);
    EXPECT_TRUE(info->canDoSelfInstall);
    const auto copy = info->copyWithZone();
    EXPECT_EQ(copy->plistURL, info->plistURL);
    EXPECT_NE(copy.get(), info.get());
  }
  // An old gateway entry version: no self install.
  Orvanta_API_setEntryVersion("2.2.10");
  ASSERT_TRUE(gw_->SetPage("POST", kCheckPage, {Reply(full)}));
  const auto info = AppManager::getInstance()->checkUpdateWithAppid("a.b.app", "1.0");
  ASSERT_NE(info, nullptr);
  // The reply is the same one that allowed self install under entry version 3.0, so the version
  // alone makes the difference.
  EXPECT_FALSE(info->canDoSelfInstall);
}

TEST_F(AppUpdateTest, OfflineInstallsAnswerNoAndContactNothing) {
  auto& defaults = Runtime::current().userDefaults();
  // With the flag set, type "1" would have an MDM request to send, so an empty request list shows
  // that the offline check comes first.
  defaults.setManagedConfiguration(Value::dict({{"MDMInstallFlag", Value("1")}}));
  auto manager = AppManager::getInstance();
  // No network-status manager yet, then one that is not online.
  EXPECT_FALSE(manager->updateAppWithPackageUrl("https://store/x", "a.b.app", "apps/x.plist", "1"));
  SetSdkStatus(0);
  EXPECT_FALSE(manager->updateAppWithPackageUrl("https://store/x", "a.b.app", "apps/x.plist", "1"));
  EXPECT_FALSE(manager->updateAppWithPackageUrl("https://store/x", "a.b.app", "apps/x.plist", "0"));
  EXPECT_TRUE(gw_->PageRequests().empty());
  EXPECT_TRUE(orv::platform::UrlOpener::shared().openedURLs().empty());
  defaults.setManagedConfiguration(Value());
}

TEST_F(AppUpdateTest, InstallWithoutMdmFlagOpensTheInstallLink) {
  SetSdkStatus(1);
  auto manager = AppManager::getInstance();
  auto& opener = orv::platform::UrlOpener::shared();
  // The package URL can stay empty here because this link is built from the plist path.
  EXPECT_TRUE(manager->updateAppWithPackageUrl("", "a.b.app", "apps/x.plist", "1"));
  ASSERT_EQ(opener.openedURLs().size(), 1u);
  const std::string link = opener.openedURLs()[0];
  const std::string prefix = "itms-services://?action=download-manifest&url=https://127.0.0.1:" +
                             std::to_string(gw_->port()) + "/mdm/7/s1/Mdm/download";
  EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
  // The download address is itself the value of the link's url parameter, so the = inside it is
  // written as %3d. The family is 1 on this profile and 2 on the pad.
  EXPECT_NE(link.find("devicefamily%3d1"), std::string::npos) << link;
  EXPECT_NE(link.find("apps/x.plist"), std::string::npos) << link;
  EXPECT_TRUE(gw_->PageRequests().empty());

  // A missing plist URL installs nothing but still answers YES.
  EXPECT_TRUE(manager->updateAppWithPackageUrl("", "a.b.app", "", "1"));
  EXPECT_EQ(opener.openedURLs().size(), 1u);
  // Through the workspace's app store: the package link is opened.
  EXPECT_TRUE(manager->updateAppWithPackageUrl("https://store/x", "a.b.app", "", "0"));
  ASSERT_EQ(opener.openedURLs().size(), 2u);
  EXPECT_EQ(opener.openedURLs()[1], "https://store/x");
  // As with the missing plist, an empty package link still answers YES and opens nothing, so the
  // return value does not prove that an install began.
  EXPECT_TRUE(manager->updateAppWithPackageUrl("", "a.b.app", "", "0"));
  EXPECT_EQ(opener.openedURLs().size(), 2u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

DeviceProfile ChinesePad() {
  DeviceProfile p = DeviceProfile::pad();
  p.preferredLanguages = {"zh-Hans-CN"};
  return p;
}

// TEST_F creates its fixture without arguments, so this class exists to hand the pad profile to
// the base constructor.
class PadUpdateTest : public AppUpdateTest {
 protected:
  PadUpdateTest() : AppUpdateTest(ChinesePad()) {}
};

TEST_F(PadUpdateTest, MdmInstallRequestCarriesThePadFamily) {
  SetSdkStatus(1);
  auto& defaults = Runtime::current().userDefaults();
  defaults.setManagedConfiguration(Value::dict({{"MDMInstallFlag", Value("1")}}));
  ASSERT_TRUE(gw_->SetPage("GET", "/ioscmd.html", {Reply("")}));
  EXPECT_TRUE(AppManager::getInstance()->updateAppWithPackageUrl("", "a.b.x", "apps/x.plist", "2"));
  const auto got = gw_->WaitPageRequests(1, 10s, "GET", "/ioscmd.html");
  ASSERT_EQ(got.size(), 1u);
  // User 7 and session s1 are the ones in the update check's path. The family 2 comes from the pad
  // profile, and updatetype is 1 although the call passed "2", so it is not a copy of that
  // argument.
  EXPECT_EQ(got[0].query,
            "ioscmd=installapp&UserID=7&SessionID=s1&DeviceID=M-9&path=apps/x.plist&identifier=a.b.x&"
            "devicefamily=2&updatetype=1");
  EXPECT_TRUE(orv::platform::UrlOpener::shared().openedURLs().empty());
  defaults.setManagedConfiguration(Value());

  // The update check from this profile asks in Chinese.
  ASSERT_TRUE(gw_->SetPage("POST", kCheckPage, {Reply(R"({"canUpdate":"0"})")}));
  // The reply offers no update, hence the null result, but the request has still been sent and its
  // language can be checked.
  EXPECT_EQ(AppManager::getInstance()->checkUpdateWithAppid("a.b.x", "1.0"), nullptr);
  const auto check = gw_->WaitPageRequests(1, 10s, "POST", kCheckPage);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(Param(check[0], "language"), "1");
}

}  // namespace
