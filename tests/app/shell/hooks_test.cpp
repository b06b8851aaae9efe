// The cores' platform hooks over IOSSupport: device facts from the
// runtime's profile, null arguments, the failure values of the engine-only
// hooks while the shell's are not installed, the version comparison and the
// groupware pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/reachability.h"
#include "support/log_tail.h"
#include "app/shell/shell_world.h"

namespace {

using orv::test::ShellWorld;

// Calls a hook filling `*out` and takes the new text.
template <typename Hook>
std::string Take(Hook hook) {
  char* text = nullptr;
  const uint32_t rc = hook(&text);
  // A failure becomes text such as "<rc 1>", so a plain string comparison shows the code. Success
  // with a null text gives "<rc 0>" instead of building a string from null.
  std::string out = rc == 0 && text != nullptr ? std::string(text) : "<rc " + std::to_string(rc) + ">";
  // The caller owns the hook's text and releases it with free. On failure the pointer may still be
  // null, which free accepts.
  std::free(text);
  return out;
}

struct FactsCase {
  const char* name;
  orv::platform::DeviceProfile profile;
  int32_t osType;
  const char* family;
  // The hook's return value, not a truth value: 0 means an iPhone and 1 means not, so the phone
  // row holds 0.
  uint32_t isIPhone;
};

TEST(Hooks, DeviceFactsFollowTheProfile) {
  const FactsCase cases[] = {
      {"phone", orv::test::PhoneProfile(), 1, "iphone", 0},
      {"pad", orv::test::PadProfile(), 2, "ipad", 1},
  };
  for (const FactsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShellWorld world(ShellWorld::Setup::withDevice(c.profile));
    orv::test::LogTail log;
    char* name = VOS_MDM_GetDeviceName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), c.profile.name);
    std::free(name);
    EXPECT_EQ(Take(VOS_MDM_GetPackageName), orv::test::kAppId);
    // Four bytes leave room for three characters and the terminator, so the app id is cut to
    // "com". The x filling shows that the hook writes the terminator itself.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(VOS_MDM_GetIdentifier(small, sizeof small), 0u);
    EXPECT_EQ(std::string(small), "com");  // cut to fit, terminated
    EXPECT_EQ(Take(VOS_MDM_GetOsName), "iPhone OS");
    EXPECT_EQ(Take(VOS_MDM_GetOsVersionNum), "8.1.2");
    EXPECT_EQ(Take(VOS_MDM_GetOsVersion), "iOS8.1.2");
    EXPECT_EQ(VOS_MDM_GetOSType(), c.osType);
    EXPECT_EQ(Take(VOS_MDM_GetOsFamilyType), c.family);
    EXPECT_EQ(VOS_MDM_FamilyTypeIsIPhone(), c.isIPhone);
    // This text is returned directly and not freed here, unlike the device name above, which
    // belongs to the caller.
    EXPECT_EQ(std::string(VOS_GetStandDirectory()), world.documents());
    const std::string lines = log.take();
    // The line must appear exactly when the answer is 0: present for the phone, absent for the
    // pad.
    EXPECT_EQ(lines.find("VOS_MDM_FamilyTypeIsIPhone is iPhone") != std::string::npos, c.isIPhone == 0) << lines;
    // The lines of both family checks are expected for the phone and the pad alike, so the log
    // does not depend on which family is found.
    EXPECT_NE(lines.find("=>deviceFamilyIsPad start"), std::string::npos);
    EXPECT_NE(lines.find("=>deviceFamilyIsPhone end"), std::string::npos);
  }
}

TEST(Hooks, MachineTypeMapsKnownModelsAndKeepsOthers) {
  // The last pair is a model without an entry, which comes back as its own machine text.
  const std::pair<const char*, const char*> cases[] = {
      {"iPhone7,2", "iPhone 6"},   {"iPhone3,3", "iPhone 4"},       {"iPod4,1", "iPod touch 4G"},
      {"iPad2,6", "ipad mini 1G"}, {"iPad4,6", "iPad Mini 2G"},     {"iPhone9,3", "iPhone9,3"},
  };
  for (const auto& [machine, type] : cases) {
    auto profile = orv::test::PhoneProfile();
    profile.machine = machine;
    ShellWorld world(ShellWorld::Setup::withDevice(profile));
    EXPECT_EQ(orv::app::shell::IOSSupport::getMachineType(), type) << machine;
  }
}

TEST(Hooks, NetStateIsOneTwoOrThreeNeverZero) {
  ShellWorld world;
  // The test keeps its own handle on the source, so it can change the network after the runtime
  // has taken it.
  auto source = std::make_shared<orv::platform::ScriptedReachability>();
  world.runtime().setReachabilitySource(source);
  source->set(orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"corp", "aa:bb:cc:dd:ee:ff"});
  EXPECT_EQ(VOS_GetCurrentNetState(), 1);
  EXPECT_EQ(orv::app::shell::IOSSupport::getSystemSSID(), "corp");
  source->set(orv::platform::ReachableViaWWAN);
  EXPECT_EQ(VOS_GetCurrentNetState(), 2);
  // The mobile state was set without a Wi-Fi network, so the name is absent and "corp" does not
  // linger from the earlier state.
  EXPECT_EQ(orv::app::shell::IOSSupport::getSystemSSID(), std::nullopt);
  source->set(orv::platform::NotReachable);
  EXPECT_EQ(VOS_GetCurrentNetState(), 3);
}

TEST(Hooks, GroupWareIsMinusOneUntilSet) {
  ShellWorld world;
  EXPECT_EQ(VOS_getGatewayGroupWare(), -1);
  VOS_setGatewayGroupWare(7);
  EXPECT_EQ(VOS_getGatewayGroupWare(), 7);
  // Zero is a value of its own and must not read as unset, which is -1.
  VOS_setGatewayGroupWare(0);
  EXPECT_EQ(VOS_getGatewayGroupWare(), 0);
}

TEST(Hooks, CompareVersionComparesNumericComponents) {
  ShellWorld world;
  struct Case {
    const char* a;
    const char* b;
    int32_t sign;
  };
  // Components compare as numbers: in 1.10 against 1.9 the second parts are 10 and 9, so the first
  // is greater, although text order says otherwise. Letters are skipped, so a5 counts as 5 and
  // beats 4. Extra components do not decide, so V2.0.1 equals 2.0. A null on either side gives 0,
  // the same answer as equal versions.
  const Case cases[] = {
      {"1.10", "1.9", 1}, {"V2.0.1", "2.0", 0}, {"1.2", "1.3", -1}, {nullptr, "1.0", 0},
      {"1.0", nullptr, 0}, {"3.a5", "3.4", 1}, {"", "", 0},          {"10", "9.9", 1},
  };
  for (const Case& c : cases) {
    const int32_t got = VOS_MDM_compareVersion(c.a, c.b);
    // Reduces the result to its sign: a positive number gives 1 - 0 = 1, a negative one 0 - 1 =
    // -1, and zero stays 0. The two checks after the loop pin the exact values.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  EXPECT_EQ(VOS_MDM_compareVersion("1.10", "1.9"), 1);
  EXPECT_EQ(VOS_MDM_compareVersion("1.2", "1.3"), -1);
}

TEST(Hooks, NullArgumentsGiveTheFailureValues) {
  ShellWorld world;
  orv::test::LogTail log;
  EXPECT_EQ(VOS_MDM_GetPackageName(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetIdentifier(nullptr, 8), 1u);
  EXPECT_EQ(VOS_MDM_GetOsName(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetOsVersionNum(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetOsVersion(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetOsFamilyType(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetRootState(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetGpsEnableState(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_GetMDMConfig(nullptr), 1u);
  EXPECT_EQ(VOS_StartSettingConfig(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_InstallMDMConfig(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_SendMessage(nullptr), 1u);
  // This hook returns nothing, so its refusal shows in the log lines and in the empty list of
  // opened URLs.
  VOS_DownloadAPP(nullptr);
  EXPECT_EQ(VOS_MDM_OpenNavigationProgram(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_getAppState(nullptr), 1u);
  EXPECT_EQ(VOS_MDM_getAppSizeByIdentifier(nullptr), nullptr);
  // Here -1 means the question could not be answered. An app that is merely not installed through
  // MDM gives 0.
  EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier(nullptr), -1);
  EXPECT_EQ(VOS_MDM_SetKeychain(nullptr, "x"), 1u);
  EXPECT_EQ(VOS_MDM_SetKeychain("x", nullptr), 1u);
  EXPECT_EQ(VOS_MDM_ResetKeychain(nullptr), 1u);
  char* out = nullptr;
  EXPECT_EQ(VOS_Orvanta_GetValue(nullptr, &out), 1u);
  EXPECT_EQ(VOS_Orvanta_GetValue("pcFactorExtendValue1", nullptr), 1u);
  EXPECT_EQ(out, nullptr);
  const std::string lines = log.take();
  // These texts are matched byte for byte, with their spelling and double blanks, so a change of
  // wording in a hook must be made here too.
  for (const char* line : {"VOS_MDM_GetOsFamilyType end ----params is error!", "VOS_MDM_GetRootState ----params is error!",
                           "VOS_MDM_SendMessage parameter is invalid!", "plistURl is NULL!", "VOS_DownloadAPP end",
                           "VOS_MDM_getAppState para error", "VOS_MDM_SetKeychain pcIdentifier or pcContent is NULL!",
                           "VOS_MDM_ResetKeychain pcIdentifier  is NULL!"}) {
    EXPECT_NE(lines.find(std::string("=>") + line), std::string::npos) << line;
  }
  // Nothing of the platform was touched: no URL opened.
  EXPECT_TRUE(world.runtime().urlOpener().openedURLs().empty());
}

TEST(Hooks, EngineOnlyHooksAnswerFailureValuesUntilInstalled) {
  ShellWorld world(ShellWorld::Setup::withoutHooks());
  orv::test::LogTail log;
  // The buffer text and the flag value 7 are markers: a hook that fails must leave its output as
  // it was.
  char buffer[16] = "untouched";
  char* text = nullptr;
  uint32_t flag = 7;
  EXPECT_EQ(VOS_MDM_GetIdentifier(buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(VOS_MDM_GetOsName(&text), 1u);
  EXPECT_EQ(VOS_MDM_GetOsVersionNum(&text), 1u);
  EXPECT_EQ(VOS_MDM_GetOsFamilyType(&text), 1u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(VOS_MDM_GetOSType(), -1);
  // The failure value is the same as the answer "not an iPhone", so a caller cannot tell the two
  // apart.
  EXPECT_EQ(VOS_MDM_FamilyTypeIsIPhone(), 1u);
  EXPECT_EQ(VOS_GetStandDirectory(), nullptr);
  EXPECT_EQ(VOS_MDM_GetRootState(&flag), 1u);
  EXPECT_EQ(flag, 7u);
  // This hook differs from the root-state hook above: without an implementation it writes 0 to the
  // flag and returns 0, which reads as location services being off.
  EXPECT_EQ(VOS_MDM_GetGpsEnableState(&flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(VOS_CheckMdmCfg(), 1u);
  EXPECT_EQ(VOS_MDM_GetMDMConfig("https://mdm.example/"), 1u);
  EXPECT_EQ(VOS_StartSettingConfig("prefs:root=General"), 1u);
  EXPECT_EQ(VOS_MDM_InstallMDMConfig("{\"msgCode\":\"x\"}"), 1u);
  EXPECT_EQ(VOS_MDM_LockOrvanta(), 1u);
  EXPECT_EQ(VOS_MDM_EraseOrvanta(), 1u);
  VOS_cleanLockScreenForUnregister();
  VOS_DownloadAPP("https://mdm.example/app.plist");
  EXPECT_EQ(VOS_MDM_OpenNavigationProgram("https://intra.example/"), 1u);
  EXPECT_EQ(VOS_MDM_getAppState("https://intra.example/"), 1u);
  EXPECT_EQ(VOS_MDM_getAppIsMdmInstallByIdentifier("com.example.app"), -1);
  EXPECT_EQ(VOS_MDM_getAppendSSOpara(), 1u);
  // Versions that differ compare as equal while the hook is not installed, so a caller would see
  // no update.
  EXPECT_EQ(VOS_MDM_compareVersion("2.0", "1.0"), 0);
  EXPECT_EQ(VOS_MDM_SetKeychain("id", "content"), 1u);
  EXPECT_EQ(VOS_MDM_GetGPS(), 1u);
  const std::string lines = log.take();
  // Each listed hook must log its own name, which is also the only trace of the two hooks here
  // that return nothing.
  for (const char* hook :
       {"VOS_MDM_GetIdentifier", "VOS_MDM_GetOsName", "VOS_MDM_GetOsVersionNum", "VOS_MDM_GetOsFamilyType",
        "VOS_MDM_GetOSType", "VOS_MDM_FamilyTypeIsIPhone", "VOS_GetStandDirectory", "VOS_MDM_GetRootState",
        "VOS_MDM_GetGpsEnableState", "VOS_CheckMdmCfg", "VOS_MDM_GetMDMConfig", "VOS_StartSettingConfig",
        "VOS_MDM_InstallMDMConfig", "VOS_MDM_LockOrvanta", "VOS_MDM_EraseOrvanta", "VOS_cleanLockScreenForUnregister",
        "VOS_DownloadAPP", "VOS_MDM_OpenNavigationProgram", "VOS_MDM_getAppState",
        "VOS_MDM_getAppIsMdmInstallByIdentifier", "VOS_MDM_getAppendSSOpara", "VOS_MDM_compareVersion",
        "VOS_MDM_SetKeychain", "VOS_MDM_GetGPS"}) {
    EXPECT_NE(lines.find(std::string(hook) + " not installed"), std::string::npos) << hook;
  }
  EXPECT_TRUE(world.runtime().urlOpener().openedURLs().empty());
  // VOS_MDM_GetGPS was called above, and it must not have brought up the location permission
  // prompt.
  EXPECT_EQ(world.runtime().locationSimulator().promptShowing(), false);
}

TEST(Hooks, GpsEnableStateFollowsLocationServices) {
  ShellWorld world;
  uint32_t flag = 9;
  // The return value repeats the flag, 1 for on and 0 for off, so 0 is not a success code here.
  // The null argument test also gets 1, so the return value alone does not separate "on" from a
  // bad argument.
  EXPECT_EQ(VOS_MDM_GetGpsEnableState(&flag), 1u);
  EXPECT_EQ(flag, 1u);
  world.runtime().locationSimulator().setServicesEnabled(false);
  EXPECT_EQ(VOS_MDM_GetGpsEnableState(&flag), 0u);
  EXPECT_EQ(flag, 0u);
}

TEST(Hooks, TextsReturnedDirectlyArePerThreadCopies) {
  ShellWorld world;
  const char* mine = VOS_GetStandDirectory();
  const void* theirs = nullptr;
  std::string other;
  std::thread([&] {
    const char* text = VOS_GetStandDirectory();
    // Just the address is kept for the comparison below. The text itself is copied on the next
    // line, while its thread is still running, because a per-thread text may be gone after the
    // join.
    theirs = text;
    other = text;
  }).join();
  EXPECT_EQ(other, world.documents());
  EXPECT_NE(theirs, static_cast<const void*>(mine));
  // The other thread's call has not changed the text this thread got earlier.
  EXPECT_EQ(std::string(mine), world.documents());
}

}  // namespace
