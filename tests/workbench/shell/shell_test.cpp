// The app shell's entries as the cores see them before the app shell
// installs its own: platform facts from the stand-in, the two test tables,
// notices through the notice entry, and an installed table taking over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/plist.h"
#include "platform/reachability.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/user_defaults.h"
#include "security/deviceid/device_id.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "workbench/shell/shell.h"

namespace {

using orv::platform::DeviceProfile;
using orv::platform::NetworkStatus;
using orv::platform::Runtime;
using orv::platform::ScriptedReachability;
using orv::platform::Value;
using orv::platform::WifiNetwork;

// Turns a heap string returned by an entry into a std::string and frees the original, so callers
// must own what they pass. A null comes back as "(null)", which makes a missing value fail the
// comparison instead of crashing the test.
std::string Take(char* text) {
  std::string out = text != nullptr ? text : "(null)";
  std::free(text);
  return out;
}

class ShellDefaults : public ::testing::Test {
 protected:
  // setAppSize and setValue fill tables that outlive the fixture, so they are emptied here or one
  // test's entries would show up in the next.
  void TearDown() override { orv::workbench::shell::clearTables(); }

  // The profile comes from a function rather than a ready value. Its name and system version are
  // the strings that DeviceFactsAreNewCopies expects back.
  orv::platform::testing::ScopedRuntime rt_{Runtime::Options{true, {}, [] {
                                                                 DeviceProfile p;
                                                                 p.name = "Ana's Phone";
                                                                 p.systemVersion = "9.3.5";
                                                                 return p;
                                                               }()}};
};

TEST_F(ShellDefaults, NetworkStateAndSsidFollowReachability) {
  // The test and the runtime share this source, so each set() in the loop changes what the entries
  // report without installing anything again.
  auto source = std::make_shared<ScriptedReachability>();
  rt_.runtime().setReachabilitySource(source);
  struct Case {
    NetworkStatus status;
    std::optional<WifiNetwork> wifi;
    int32_t state;
    const char* ssid;  // null: none
  };
  const Case cases[] = {
      {orv::platform::ReachableViaWiFi, WifiNetwork{"corp-net", "00:11:22:33:44:55"}, 1, "corp-net"},
      {orv::platform::ReachableViaWWAN, std::nullopt, 2, nullptr},
      {orv::platform::NotReachable, std::nullopt, 3, nullptr},
  };
  for (const auto& c : cases) {
    source->set(c.status, c.wifi);
    // Both entries are read after the same set(): Wi-Fi gives state 1 and the network's name,
    // while mobile data (2) and no network (3) give a null name rather than an empty one.
    EXPECT_EQ(VOS_GetCurrentNetState(), c.state);
    const char* ssid = Orvanta_GetSSID();
    if (c.ssid == nullptr) {
      EXPECT_EQ(ssid, nullptr);
    } else {
      ASSERT_NE(ssid, nullptr);
      EXPECT_STREQ(ssid, c.ssid);
    }
  }
  rt_.main().runUntilIdle();
}

TEST_F(ShellDefaults, GroupwareTypeIsKeptInTheUserDefaults) {
  // With nothing stored the result is negative, which keeps "never set" apart from a stored 0, the
  // value checked at the end of this test.
  EXPECT_LT(VOS_getGatewayGroupWare(), 0);
  VOS_setGatewayGroupWare(1);
  EXPECT_EQ(VOS_getGatewayGroupWare(), 1);
  // Reading the key directly shows that the setter writes through to the user defaults and does
  // not just remember the number.
  EXPECT_EQ(orv::platform::UserDefaults::standard().integerForKey("OrvantaGatewayGroupWareKey"), 1);
  VOS_setGatewayGroupWare(0);
  EXPECT_EQ(VOS_getGatewayGroupWare(), 0);
}

TEST_F(ShellDefaults, DeviceFactsAreNewCopies) {
  EXPECT_EQ(Take(VOS_MDM_GetDeviceName()), "Ana's Phone");
  char* os = nullptr;
  ASSERT_EQ(VOS_MDM_GetOsVersion(&os), 0u);
  // The entry puts "iOS" straight in front of the profile's version, so 9.3.5 becomes iOS9.3.5.
  // The string is the caller's to free, which Take does.
  EXPECT_EQ(Take(os), "iOS9.3.5");
  EXPECT_EQ(VOS_MDM_GetOsVersion(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetPackageName(nullptr), 1u);
}

TEST_F(ShellDefaults, PackageNameIsTheBundleIdentifier) {
  const std::string info = orv::platform::Sandbox::current().bundle() + "/Info.plist";
  // The stream is a temporary that closes at the end of this statement, so the plist is complete
  // on disk before the entry looks for it.
  std::ofstream(info) << *orv::platform::writeXmlPlist(Value::dict({{"CFBundleIdentifier", "com.example.work"}}));
  char* id = nullptr;
  ASSERT_EQ(VOS_MDM_GetPackageName(&id), 0u);
  EXPECT_EQ(Take(id), "com.example.work");
}

TEST_F(ShellDefaults, AppSizesAndValuesComeFromTheirTables) {
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.example.mail"), nullptr);
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier(nullptr), nullptr);
  orv::workbench::shell::setAppSize("com.example.mail", "2048");
  ASSERT_NE(VOS_MDM_getAppSizeByIdentifier("com.example.mail"), nullptr);
  // The size string is compared in place and not freed, unlike the strings given to Take: it stays
  // with the table.
  EXPECT_STREQ(VOS_MDM_getAppSizeByIdentifier("com.example.mail"), "2048");
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier("com.example.other"), nullptr);

  char* value = nullptr;
  EXPECT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", &value), 1u);
  orv::workbench::shell::setValue("pcFactorExtendValue1", "1");
  ASSERT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", &value), 0u);
  // The value is borrowed as well, so it is compared before the entry is replaced further down.
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", nullptr), 1u);
  EXPECT_EQ(VOS_Orvanta_GetValue(nullptr, &value), 1u);
  // An empty value counts as no value: the lookup returns 1, just as it did before the key was
  // set.
  orv::workbench::shell::setValue("pcFactorExtendValue1", "");
  EXPECT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", &value), 1u);
}

TEST_F(ShellDefaults, ResetKeychainDeletesTheDeviceIdItem) {
  orv::test::TempDir dir;
  orv::platform::Keychain kc(orv::platform::KeychainConfig{{"SEED1", "a.b.app", {}}, dir.file("keychain")});
  orv::deviceid::setKeychain(&kc);
  ASSERT_TRUE(DeviceInfoSupport::setKeychainIdentifier("keychaindeviceid", "dev-1"));
  EXPECT_EQ(VOS_MDM_ResetKeychain("keychaindeviceid"), 0u);
  char* out = nullptr;
  EXPECT_FALSE(DeviceInfoSupport::getKeychainIdentifier("keychaindeviceid", &out));
  EXPECT_EQ(VOS_MDM_ResetKeychain("keychaindeviceid"), 1u);  // nothing left to delete
  EXPECT_EQ(VOS_MDM_ResetKeychain(nullptr), 1u);
  // The keychain is a local of this test, so its address is withdrawn before it goes out of scope.
  orv::deviceid::setKeychain(nullptr);
}

TEST_F(ShellDefaults, NoticesGoThroughTheNoticeEntry) {
  {
    // The recorder lives only in this inner block. The calls after the block therefore run with no
    // channel to deliver to.
    orv::test::ShellRecorder rec;
    EXPECT_EQ(VOS_MDM_SendMessage(R"({"msgCode":"mdm_netstatu"})"), 0u);
    EXPECT_EQ(VOS_MDM_SendMessage(nullptr), 1u);
    Orvanta_SetMsg("{\"msgCode\":\"gateWayMsg\",\"t\":\"\xD6\xD0\"}", 3);  // GB 18030 text
    Orvanta_RefreshMsg();
    // Four calls are made but three events are expected, because the null message is refused with
    // 1 and produces none.
    ASSERT_TRUE(rec.PumpUntil(3));
    const auto events = rec.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, orv::test::ShellEvent::Kind::kNotice);
    EXPECT_EQ(events[0].text, R"({"msgCode":"mdm_netstatu"})");
    EXPECT_EQ(events[1].kind, orv::test::ShellEvent::Kind::kGatewayMessage);
    // The two GB 18030 bytes D6 D0 arrive as the UTF-8 bytes E4 B8 AD, so the text is converted on
    // the way and the rest of the JSON is unchanged.
    EXPECT_EQ(events[1].text, "{\"msgCode\":\"gateWayMsg\",\"t\":\"\xE4\xB8\xAD\"}");
    EXPECT_EQ(events[1].count, 3u);
    EXPECT_EQ(events[2].kind, orv::test::ShellEvent::Kind::kRefresh);
  }
  // Without a channel the notices are dropped; nothing reaches main.
  EXPECT_EQ(VOS_MDM_SendMessage(R"({"msgCode":"x"})"), 0u);
  Orvanta_SetResponse(nullptr, 1);
  Orvanta_RefreshMsg();
  EXPECT_EQ(rt_.main().pending(), 0u);
}

// Kept at namespace scope because the lambda in the next test captures nothing, which is what lets
// it convert to a plain function pointer.
int32_t g_installedState = 0;

TEST_F(ShellDefaults, AnInstalledTableTakesOverAndNullRestoresTheDefaults) {
  ORVANTA_SHELL_FUNCS_S table{};
  table.pfnGetCurrentNetState = [] { return g_installedState; };
  g_installedState = 42;
  Orvanta_Shell_Install(&table);
  EXPECT_EQ(VOS_GetCurrentNetState(), 42);
  EXPECT_EQ(Orvanta_Shell_Installed().pfnGetCurrentNetState, table.pfnGetCurrentNetState);
  Orvanta_Shell_Install(nullptr);
  EXPECT_EQ(VOS_GetCurrentNetState(), 3);  // the virtual runtime starts unreachable
}

}  // namespace
