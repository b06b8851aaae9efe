// The settings requests against a real key space, keychain and encrypted
// store (the login environment), the web-app token of a real login, and the
// logout clean-up list under concurrent registration.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/tools/hash_table.h"
#include "security/keyspace/keyspace.h"
#include "support/log_capture.h"
#include "support/log_tail.h"
#include "workbench/settings/settings.h"
#include "workbench/startup/gateway/login_env.h"

namespace logintest {
namespace {

// The C++ escape leaves one backslash, so the account sent is corp\alice. Only the web-app token
// test logs in with this text; the other tests call the handlers directly.
constexpr const char* kSettingsAliceRequest = "userName==corp\\alice&nxsppassword==pw&nxspremember=1&nxspautologin=0";

// Runs a handler with a parameter text: its result; a reply is a failure.
uint32_t CallWithoutReply(MAVLEN_LABEL_HANDLER handler, std::string param) {
  // The parameter text is taken by value because the handler wants a writable char pointer; it
  // works on this copy, and the length passed leaves out the terminating NUL.
  char* reply = nullptr;
  uint32_t length = 0;
  const uint32_t rc = handler(param.data(), static_cast<uint32_t>(param.size()), &reply, &length);
  EXPECT_EQ(reply, nullptr) << "settings requests leave no reply";
  // Freed even though a reply is a failure, so a failed expectation does not also leak; freeing
  // null does nothing.
  std::free(reply);
  return rc;
}

bool InKeychain(const char* item) {
  char* value = nullptr;
  const bool found = MdmDeviceIdInfo::VOS_MDM_GetKeychain(item, &value);
  std::free(value);
  return found;
}

// A user group of the key space ("user.<group>", as the mail client's copy
// writes them).
bool InKeySpace(const char* group) {
  // The group counts as present only when the read returns 0 and also hands over a table. Starting
  // from null keeps the free below defined when the read sets nothing.
  TOOLS_HASH_S* table = nullptr;
  const bool found = Keyspace_API_ReadGroup((std::string("user.") + group).c_str(), &table) == 0 && table != nullptr;
  Tools_API_Hash_Free(table);
  return found;
}

// Looks only for item "k", the one the reset test writes into the device info group beforehand; an
// empty group and a missing one look the same here.
bool DeviceInfoKept() {
  char* value = nullptr;
  const bool found = Orvanta_KeySpace_API_ReadDeviceInfoGroupItem("k", &value) == 0 && value != nullptr;
  std::free(value);
  return found;
}

class Settings : public LoginFlow {
 protected:
  // Reads the saved policy back from disk, so a test can compare it with the copy in memory. The
  // SSID array is allocated by the read; it is freed and nulled here so that the struct returned
  // by value carries no dangling pointer. Callers may therefore use only the plain fields.
  MAVLEN_POLICY_CFG_SAVE_S SavedPolicyFile() const {
    MAVLEN_POLICY_CFG_SAVE_S saved{};
    EXPECT_EQ(Mavlen_PolicyConfigSaveRead((home_ + "/Orvanta/config/policysave").c_str(), &saved), 0u);
    std::free(saved.pstSsidArray);
    saved.pstSsidArray = nullptr;
    return saved;
  }
};

TEST_F(Settings, KeychainResetRemovesGroupsAndItemsSkippingAMissingOneAndResetsTheSdk) {
  const char* groups[] = {"gatewayInfo", "ssoInfo", "userInfo", "mailInfo"};
  // "otherGroup" is the control: it is written like the four groups that must go and has to
  // survive the reset, which shows that the reset works from a list of names and does not empty
  // the key space.
  for (const char* g : {"gatewayInfo", "ssoInfo", "userInfo", "mailInfo", "otherGroup"}) {
    ASSERT_EQ(Orvanta_KeySpace_API_WriteItemPrivate(g, "k", "v"), 0) << g;
    ASSERT_TRUE(InKeySpace(g)) << g;
  }
  ASSERT_EQ(Orvanta_KeySpace_API_WriteDeviceInfoGroupItem("k", "v"), 0);
  ASSERT_TRUE(DeviceInfoKept());
  const char* items[] = {"keychaindeviceid", "keychainkeyseed",     "keychainuuid",
                         "bindUserName",     "registerResult",      "keychainappdeviceid",
                         "keychainappkeyseed", "keychainappuuid"};  // "PreVersion" left out
  for (const char* item : items) ASSERT_TRUE(MdmDeviceIdInfo::VOS_MDM_SetKeychain(item, "x")) << item;

  orv::test::LogCapture sdkLog;
  orv::test::LogTail log;
  EXPECT_EQ(CallWithoutReply(Mavlen_API_ReSetKeyChain, "any"), 0u);
  for (const char* g : groups) EXPECT_FALSE(InKeySpace(g)) << g;
  EXPECT_TRUE(InKeySpace("otherGroup"));
  EXPECT_FALSE(DeviceInfoKept());
  for (const char* item : items) EXPECT_FALSE(InKeychain(item)) << item;
  const std::string lines = log.take();
  // Only the item that was never written gets a log line. "keychainappuuid" was there and was
  // removed, so its name must not appear, and the missing item must not stop the others from being
  // removed.
  EXPECT_NE(lines.find("VOS_MDM_ResetKeychain PreVersion"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("VOS_MDM_ResetKeychain keychainappuuid"), std::string::npos) << lines;
  EXPECT_TRUE(sdkLog.Has("Orvanta_API_ResetEnv_Inner begin"));

  // A null parameter text is only logged: the reset still runs.
  ASSERT_TRUE(MdmDeviceIdInfo::VOS_MDM_SetKeychain("keychainuuid", "y"));
  EXPECT_EQ(Mavlen_API_ReSetKeyChain(nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_FALSE(InKeychain("keychainuuid"));
  EXPECT_NE(log.take().find("Mavlen_API_ReSetKeyChain paramter is erro"), std::string::npos);
}

TEST_F(Settings, WelcomePageTakesTheWebAppOrNullAndWritesTheSavedPolicy) {
  // The path has 164 characters, 14 of prefix and 150 of "i". The expected icon keeps the first
  // 127, which is the prefix and 113 times "i".
  const std::string longIcon = "/Orvanta/Icon/" + std::string(150, 'i');
  {
    auto& p = g_stMavlenPolicyCfg;
    std::lock_guard lock(p.stAppMutex);
    // calloc zeroes both entries, so "Wiki" has ulSsoEnable 0 without setting it, and that is the
    // sso value its case expects.
    p.pstAppArray = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(2, sizeof(MAVLEN_APP_INFO_S)));
    p.ulAppNum = 2;
    std::strcpy(p.pstAppArray[0].aucName, "Mail");
    std::strcpy(p.pstAppArray[0].aucPath, "https://mail.corp/inbox");
    std::strcpy(p.pstAppArray[0].aucIconPath, "/Orvanta/Icon/mail.png");
    p.pstAppArray[0].ulSsoEnable = 1;
    std::strcpy(p.pstAppArray[1].aucName, "Wiki");
    std::strcpy(p.pstAppArray[1].aucPath, "https://wiki.corp/");
    std::snprintf(p.pstAppArray[1].aucIconPath, sizeof p.pstAppArray[1].aucIconPath, "%s", longIcon.c_str());
  }
  struct Case {
    const char* name;
    std::string param;
    std::string welcome, url, icon;
    uint32_t sso;
  } cases[] = {
      {"web app", "welcomeName=Mail", "Mail", "https://mail.corp/inbox", "/Orvanta/Icon/mail.png", 1},
      {"icon cut to 127", "welcomeName=Wiki", "Wiki", "https://wiki.corp/", longIcon.substr(0, 127), 0},
      {"unknown name", "welcomeName=Nowhere", "Nowhere", "null", "null", 0},
      {"name cut to 287", "welcomeName=" + std::string(300, 'n'), std::string(287, 'n'), "null", "null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 is a value no case expects. Without it, a handler that never wrote the switch could pass
    // the cases expecting 0 on a leftover value.
    g_stMavlenPolicyCfgSave.ulWelcomeSsoEn = 7;
    ASSERT_EQ(CallWithoutReply(Mavlen_API_SetWelcomeName, c.param), 0u);
    // Each case is checked twice, in the live struct and in the file read back after the call, so
    // an update that reaches only one of them fails.
    for (const MAVLEN_POLICY_CFG_SAVE_S& s : {g_stMavlenPolicyCfgSave, SavedPolicyFile()}) {
      EXPECT_EQ(std::string(s.acWelcomeName), c.welcome);
      EXPECT_EQ(std::string(s.acWelcomeUrl), c.url);
      EXPECT_EQ(std::string(s.acWelcomeIcon), c.icon);
      EXPECT_EQ(s.ulWelcomeSsoEn, c.sso);
    }
  }
  // No name: refused, nothing changes.
  EXPECT_EQ(CallWithoutReply(Mavlen_API_SetWelcomeName, "other=1"), 1u);
  // The name is still the 287 characters left by the last case, which shows that the refused call
  // wrote nothing before it returned 1.
  EXPECT_EQ(std::string(g_stMavlenPolicyCfgSave.acWelcomeName), std::string(287, 'n'));
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Mavlen_API_SetWelcomeName(nullptr, 0, &reply, &length), 1u);
  char param[] = "welcomeName=Mail";
  // The text is valid here, so the missing reply slot alone causes the refusal.
  EXPECT_EQ(Mavlen_API_SetWelcomeName(param, sizeof param - 1, nullptr, &length), 1u);
  EXPECT_EQ(std::string(g_stMavlenPolicyCfgSave.acWelcomeName), std::string(287, 'n'));
}

TEST_F(Settings, AutoLoginWritesTheAccountOnlyOnAChange) {
  const std::string file = home_ + "/Orvanta/encodeconfig/account";
  // A reference to the live configuration, not a copy: the test sets the starting state through it
  // and later sees the handler's changes in it.
  MAVLEN_ACCOUNT_CFG_S& account = *Mavlen_API_GetAccountConfig();
  std::strcpy(account.acUserName, "alice");
  account.ulAutoLogin = 1;
  account.ulRemember = 1;
  ASSERT_EQ(CallWithoutReply(TAG_SetAutoLoginAndSelfIconChange, "autoLogin=1"), 0u);
  EXPECT_EQ(Stored("/Orvanta/encodeconfig/account"), "<missing>") << "the same value writes nothing";

  // autoLogin=1 also turns remember on. With auto login already 1 and remember 0, the request
  // therefore counts as a change and the file is written.
  account.ulRemember = 0;
  ASSERT_EQ(CallWithoutReply(TAG_SetAutoLoginAndSelfIconChange, "autoLogin=1"), 0u);
  EXPECT_EQ(account.ulRemember, 1u);
  EXPECT_EQ(account.ulAutoLogin, 1u);
  MAVLEN_ACCOUNT_CFG_S read{};
  ASSERT_EQ(Mavlen_AccountConfigRead(file.c_str(), &read), 0u);
  EXPECT_EQ(read.ulRemember, 1u);
  EXPECT_EQ(read.ulAutoLogin, 1u);
  EXPECT_STREQ(read.acUserName, "alice");
  // The read allocates the password, so it is freed before the struct is cleared for the next
  // read.
  std::free(read.pcPassword);

  ASSERT_EQ(CallWithoutReply(TAG_SetAutoLoginAndSelfIconChange, "autoLogin=0"), 0u);
  read = MAVLEN_ACCOUNT_CFG_S{};
  ASSERT_EQ(Mavlen_AccountConfigRead(file.c_str(), &read), 0u);
  // Switching auto login off clears remember as well, the mirror of the step above.
  EXPECT_EQ(read.ulRemember, 0u);
  EXPECT_EQ(read.ulAutoLogin, 0u);
  std::free(read.pcPassword);

  // Refusals leave the switches as they are.
  EXPECT_EQ(CallWithoutReply(TAG_SetAutoLoginAndSelfIconChange, "remember=1"), 1u);
  char param[] = "autoLogin=1";
  uint32_t length = 0;
  char* reply = nullptr;
  // Each of these three calls spoils one argument: a length of 0 with a good text, a null text
  // with a length of 5, then a null reply slot.
  EXPECT_EQ(TAG_SetAutoLoginAndSelfIconChange(param, 0, &reply, &length), 1u);
  EXPECT_EQ(TAG_SetAutoLoginAndSelfIconChange(nullptr, 5, &reply, &length), 1u);
  EXPECT_EQ(TAG_SetAutoLoginAndSelfIconChange(param, sizeof param - 1, nullptr, &length), 1u);
  EXPECT_EQ(account.ulAutoLogin, 0u);
}

TEST_F(Settings, PolicyHeldAfterAPushIsAppliedOnceReleased) {
  // Parses a policy that carries only a mail address, so acEmailAddr tells which document was
  // applied last. The parser takes a writable buffer, hence the local string.
  const auto parse = [](const char* address) {
    std::string doc = std::string(kPolicyDeclaration) + "<p><Email_addr>" + address + "</Email_addr></p>";
    return Mavlen_API_ParsePolicy(doc.data());
  };
  ASSERT_EQ(parse("first@corp"), 0u);
  ASSERT_STREQ(g_stMavlenPolicyCfg.acEmailAddr, "first@corp");
  ASSERT_EQ(Orvanta_GWMessageCB(nullptr, 0), 0);
  // A held policy still returns 0, so the result does not tell whether it was applied; only the
  // unchanged address does.
  ASSERT_EQ(parse("pushed@corp"), 0u);
  EXPECT_STREQ(g_stMavlenPolicyCfg.acEmailAddr, "first@corp") << "held after the push";
  EXPECT_EQ(CallWithoutReply(Orvanta_API_UpdateGatewayPolicy, ""), 0u);
  // The check is that a policy arriving after the release gets through. What becomes of the one
  // held meanwhile is not checked.
  ASSERT_EQ(parse("released@corp"), 0u);
  EXPECT_STREQ(g_stMavlenPolicyCfg.acEmailAddr, "released@corp");
}

TEST_F(Settings, PasscodeAndSelfIconOnlyLog) {
  orv::test::LogTail log;
  const MAVLEN_ACCOUNT_CFG_S before = *Mavlen_API_GetAccountConfig();
  EXPECT_EQ(CallWithoutReply(Mavlen_API_SimplePasscode, "passcodeType=2&nxspoprationType=1"), 0u);
  const std::string lines = log.take();
  EXPECT_NE(lines.find("Mavlen_API_SimplePasscode, ulPasscodeType: 2!"), std::string::npos) << lines;
  // The logged name has the digit zero after "ul", unlike the letter in the request's key; the
  // search has to match it exactly.
  EXPECT_NE(lines.find("Mavlen_API_SimplePasscode, ul0prationType: 1!"), std::string::npos) << lines;
  EXPECT_EQ(CallWithoutReply(Mavlen_API_SimplePasscode, ""), 0u);
  EXPECT_EQ(Mavlen_API_SimplePasscode(nullptr, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(CallWithoutReply(TAG_GetSettingInfo, "x=1"), 0u);
  EXPECT_EQ(Mavlen_API_GetAccountConfig()->ulAutoLogin, before.ulAutoLogin);
  EXPECT_EQ(Stored("/Orvanta/encodeconfig/account"), "<missing>");
  EXPECT_EQ(Stored("/Orvanta/config/policysave"), "<missing>");
}

TEST_F(Settings, WebAppTokenOfTheLoginComesBackClear) {
  SetAlice(FullItems());
  const auto [rc, reply] = Login(kSettingsAliceRequest);
  ASSERT_EQ(rc, 0u) << reply;
  char* token = Orvanta_API_GetWebAppToken();
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token, "tok-123");
  std::free(token);
  {
    // The lock covers only the swap and is released at the end of the block, before the getter
    // runs. The token is replaced with strdup because it is released with free.
    std::lock_guard lock(g_mtMavlenPolicyParse);
    std::free(g_stMavlenPolicyCfg.pcWebAppToken);
    // "*" is outside the base64 alphabet, so this token cannot be decoded and the getter must give
    // null instead of a partial text.
    g_stMavlenPolicyCfg.pcWebAppToken = strdup("not*base64");
  }
  EXPECT_EQ(Orvanta_API_GetWebAppToken(), nullptr);
  {
    std::lock_guard lock(g_mtMavlenPolicyParse);
    std::free(g_stMavlenPolicyCfg.pcWebAppToken);
    g_stMavlenPolicyCfg.pcWebAppToken = nullptr;
  }
  EXPECT_EQ(Orvanta_API_GetWebAppToken(), nullptr);
}

// ---- Logout clean-up list ----

std::string g_order;
// Each callback appends its letter, so g_order records both which callbacks ran and in what order.
// The string is unguarded and fits only tests that clean up on a single thread.
void CleanA() { g_order += 'A'; }
void CleanB() { g_order += 'B'; }
void CleanC() { g_order += 'C'; }
// Registers A again from inside a clean-up: it runs at the next one.
void CleanRegistersAgain() {
  g_order += 'R';
  Orvanta_API_RegisterClean(CleanA);
}

std::atomic<int> g_concurrentRuns{0};
// Relaxed order is enough because the counter publishes no other data; only its total matters.
void CleanCounted() { g_concurrentRuns.fetch_add(1, std::memory_order_relaxed); }

TEST(CleanList, CallbacksRunInRegistrationOrderAndLeaveTheListEmpty) {
  Orvanta_API_InitCleanList();
  g_order.clear();
  // A null callback is refused with null, while an accepted one returns a non-null value.
  EXPECT_EQ(Orvanta_API_RegisterClean(nullptr), nullptr);
  for (ORVANTA_CLEAN_FN fn : {CleanA, CleanB, CleanC}) EXPECT_NE(Orvanta_API_RegisterClean(fn), nullptr);
  Orvanta_API_ExecuteClean();
  EXPECT_EQ(g_order, "ABC");
  Orvanta_API_ExecuteClean();
  EXPECT_EQ(g_order, "ABC") << "the list is empty after a clean-up";

  g_order.clear();
  Orvanta_API_RegisterClean(CleanB);
  Orvanta_API_RegisterClean(CleanRegistersAgain);
  // B and R run now. The A that R registers meanwhile must wait, giving "BR" here and "BRA" after
  // the next clean-up; running it at once would already give "BRA" here.
  Orvanta_API_ExecuteClean();
  EXPECT_EQ(g_order, "BR");
  Orvanta_API_ExecuteClean();
  EXPECT_EQ(g_order, "BRA");

  // Freed without running; start-up empties it too.
  Orvanta_API_RegisterClean(CleanC);
  // The first C is dropped by the free call and the second by the initialisation, so the last
  // clean-up finds nothing and g_order stays "BRA".
  Orvanta_API_FreeRegisterInterface();
  Orvanta_API_RegisterClean(CleanC);
  Orvanta_API_InitCleanList();
  Orvanta_API_ExecuteClean();
  EXPECT_EQ(g_order, "BRA");
}

TEST(CleanList, RegistrationOnAnotherThreadDuringCleanUpsLosesNothing) {
  Orvanta_API_InitCleanList();
  g_concurrentRuns.store(0);
  constexpr int kRegistrations = 2000;
  std::atomic<bool> done{false};
  std::thread registrar([&] {
    for (int i = 0; i < kRegistrations; ++i) ASSERT_NE(Orvanta_API_RegisterClean(CleanCounted), nullptr);
    done.store(true);
  });
  while (!done.load()) Orvanta_API_ExecuteClean();
  // A callback can be registered after the loop's last clean-up has emptied the list but before
  // done is seen. Joining first and then cleaning once more picks up such leftovers.
  registrar.join();
  Orvanta_API_ExecuteClean();
  // The count must be exactly 2000: fewer means that a registration was lost between the threads,
  // more that a callback ran twice.
  EXPECT_EQ(g_concurrentRuns.load(), kRegistrations);
  Orvanta_API_ExecuteClean();
  EXPECT_EQ(g_concurrentRuns.load(), kRegistrations);
}

}  // namespace
}  // namespace logintest
