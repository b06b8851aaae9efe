// The gesture lock's store over a real key space and SDK configuration on
// the virtual clock: read rules, the hash against an independent reference,
// counters, monotonic times, the login-password checks and the reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "gesture_store_env.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/ctx_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/sdk_ui_install.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/process.h"

namespace orv::sdk {
namespace {

using Store = OrvantaGestureLockConfigurationAgent;

using GestureLockStore = testing::GestureStoreTest;

// A missing item does not read the same everywhere. Both error counters give -1, which keeps
// "never written" apart from a stored 0, while the times and the lock status give 0. The user name
// is the one SetUp published in the base configuration, as nothing has been written to the group
// yet.
TEST_F(GestureLockStore, AnEmptyStoreReadsAsNothingSet) {
  EXPECT_EQ(store_->getCodeErrorTimes(), -1);
  EXPECT_EQ(store_->getLoginCodeErrorTimes(), -1);
  EXPECT_EQ(store_->getSDKAppLockTime(), 0);
  EXPECT_EQ(store_->getSDKAppLockStatus(), 0);
  EXPECT_EQ(store_->getUnlockTimeFromKeyChain(), 0);
  EXPECT_FALSE(store_->isExistGestureLockCode());
  EXPECT_FALSE(store_->getClearUserInfoStatus());
  EXPECT_EQ(store_->getGestureLockCode(), std::nullopt);
  EXPECT_EQ(store_->readUserName(), std::optional<std::string>("alice"));
}

// Each row stores a raw text and reads it back through one getter. A code of "null" or "0" counts
// as no code, and a status of "2" reads as off. Numbers are parsed leniently: "  +7x" skips the
// blanks, takes the sign and stops at the x, giving 7, while "abc" gives 0 and not the -1 of a
// missing counter.
TEST_F(GestureLockStore, StoredTextsReadByTheirRules) {
  struct Case {
    const char* key;
    const char* stored;
    // The result is widened to int64_t so that flags, counters and millisecond times fit one
    // table. The last row, 3000000000123, would not survive a 32-bit step on the way.
    std::function<int64_t(Store&)> read;
    int64_t want;
  } cases[] = {
      {kGestureCodeKey, "null", [](Store& s) { return s.getGestureLockCode().has_value(); }, 0},
      {kGestureCodeKey, "0", [](Store& s) { return s.getGestureLockCode().has_value(); }, 0},
      {kGestureCodeKey, "ABC", [](Store& s) { return s.getGestureLockCode().has_value(); }, 1},
      {kSDKAppStatusKey, "2", [](Store& s) { return s.getSDKAppLockStatus(); }, 0},
      {kSDKAppStatusKey, "1", [](Store& s) { return s.getSDKAppLockStatus(); }, 1},
      {kClearUserInfoStatusKey, "2", [](Store& s) { return s.getClearUserInfoStatus(); }, 0},
      {kClearUserInfoStatusKey, "1", [](Store& s) { return s.getClearUserInfoStatus(); }, 1},
      {kGestureCodeErrorTimeKey, "  +7x", [](Store& s) { return s.getCodeErrorTimes(); }, 7},
      {kLoginCodeErrorTimeKey, "abc", [](Store& s) { return s.getLoginCodeErrorTimes(); }, 0},
      {kSDKAppLockTimeKey, "-30", [](Store& s) { return s.getSDKAppLockTime(); }, -30},
      {kSharedUnlockTimeKey, "3000000000123", [](Store& s) { return s.getUnlockTimeFromKeyChain(); }, 3000000000123},
  };
  // The rows share one key space, so a later row overwrites an earlier one with the same key, and
  // no row may count on its key being absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    Put(c.key, c.stored);
    EXPECT_EQ(c.read(*store_), c.want);
  }
}

TEST_F(GestureLockStore, TheHashIsAThousandSaltedPassesAsAnIndependentReferenceComputesThem) {
  const std::string h = Store::encrptyForGestureLock("1236");
  ASSERT_EQ(h.size(), 64u);
  // SHA-256 gives 32 bytes, hence 64 digits. The case matters because each pass hashes the text of
  // the one before.
  EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos) << h;
  EXPECT_EQ(Store::encrptyForGestureLock("1236"), h);
  EXPECT_NE(Store::encrptyForGestureLock("1237"), h);
  // The reference appends the salt to the upper-case hex text of the previous pass, 1000 times,
  // starting from the plain code. The salt stands between single quotes in the shell command, so a
  // salt containing such a quote would break it.
  const auto ref = orv::test::RunCommand(
      "python3 -c \"import hashlib,sys\n"
      "h=sys.argv[1]\n"
      "for _ in range(1000): h=hashlib.sha256((h+sys.argv[2]).encode()).hexdigest().upper()\n"
      "print(h)\" 1236 '" +
      std::string(kGestureLockSalt) + "'");
  // Without a working python3 the test stops here, before an empty output could be mistaken for a
  // wrong hash.
  ASSERT_EQ(ref.status, 0);
  EXPECT_EQ(ref.output, h + "\n");
}

TEST_F(GestureLockStore, SettingVerifyingAndDeletingTheCode) {
  EXPECT_FALSE(store_->verifyGestureLockCode("1236")) << "nothing stored";
  EXPECT_TRUE(store_->setGestureLockCode("1236"));
  EXPECT_EQ(Item(kGestureCodeKey), Store::encrptyForGestureLock("1236")) << "only the hash is kept";
  EXPECT_TRUE(store_->isExistGestureLockCode());
  EXPECT_TRUE(OrvantaGestureLockAgent::cachedExistGestureLockCode()) << "the guard's flag is refreshed";
  EXPECT_TRUE(store_->verifyGestureLockCode("1236"));
  EXPECT_FALSE(store_->verifyGestureLockCode("1237"));

  // Deleting does not remove the item: it stores the hash of "0". The getter therefore still
  // returns a value, and isExistGestureLockCode() has to recognise that hash as no code. Code that
  // tests only for a stored value would take a deleted lock for a set one.
  store_->deleteGestureLockCode();
  const std::optional<std::string> code = store_->getGestureLockCode();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, Store::encrptyForGestureLock("0"));
  EXPECT_FALSE(store_->isExistGestureLockCode());
  EXPECT_FALSE(OrvantaGestureLockAgent::cachedExistGestureLockCode());
  EXPECT_FALSE(store_->verifyGestureLockCode("1236"));
}

TEST_F(GestureLockStore, CountersStartFromMissingAtZeroAndTheLoginLimitIsAboveFour) {
  EXPECT_TRUE(store_->increaseCodeErrorTimes());
  // The increase adds one to what the getter reads, so a missing counter goes from -1 to 0, and
  // only the second call gives 1.
  EXPECT_EQ(Item(kGestureCodeErrorTimeKey), "0") << "missing reads -1";
  EXPECT_TRUE(store_->increaseCodeErrorTimes());
  EXPECT_EQ(store_->getCodeErrorTimes(), 1);
  EXPECT_EQ(store_->getLoginCodeErrorTimes(), -1) << "the two counters are apart";
  // An explicit zero comes first, since five increases from a missing counter would end at 4 and
  // stay below the limit.
  EXPECT_TRUE(store_->setLoginCodeErrorTimesToZero());
  // The limit is asked for before each increase, so the loop sees the counts 0 to 4 and finds none
  // of them at the limit; the fifth increase makes it 5, which is.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_FALSE(store_->getCodeErrorTimeReachLimiteStatus()) << i;
    EXPECT_TRUE(store_->increaseLoginCodeErrorTimes());
  }
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "5");
  EXPECT_TRUE(store_->getCodeErrorTimeReachLimiteStatus());
  // The SDK services ask the same store through the installed interface.
  EXPECT_TRUE(GetSdkUi()->getCodeErrorTimeReachLimiteStatus());
  EXPECT_TRUE(GetSdkUi()->setClearUserInfoStauts(true));
  EXPECT_EQ(Item(kClearUserInfoStatusKey), "1");
  store_->setAppLockStatus(true);
  EXPECT_EQ(GetSdkUi()->getAppLockStatus(), 1);
}

TEST_F(GestureLockStore, TimesAreTheMonotonicClocksMillisecondsAtFullWidth) {
  // Past 2^31 ms (24.8 days) since the clock's start.
  rt_.main().advance(std::chrono::hours(24 * 30));
  const int64_t now = Store::elapsedTimeMillis();
  // Thirty days are 2,592,000,000 ms and 2^31 is 2,147,483,648, so a time squeezed into a signed
  // 32-bit integer anywhere would fail the comparisons below.
  ASSERT_GT(now, int64_t{1} << 31);
  store_->setUnlockTimeToKeyChain();
  EXPECT_EQ(Item(kSharedUnlockTimeKey), std::to_string(now));
  EXPECT_EQ(store_->getUnlockTimeFromKeyChain(), now);

  store_->saveAppIdleTimeStart();
  EXPECT_EQ(store_->touchScreenTimeStart(), now);
  OrvantaGestureLockAgent::setTouchScreenStatus(true);
  // Saving the touch time to the key space also clears the agent's touch flag, which is why the
  // flag is raised just before.
  store_->saveAppIdleTimeStartToKeyChain();
  EXPECT_EQ(Item(kAppIdleTimeStartKey), std::to_string(now));
  EXPECT_FALSE(OrvantaGestureLockAgent::getTouchScreenStatus());

  rt_.main().advance(std::chrono::milliseconds(2999));
  // Idle time is in whole seconds with the rest dropped: 2999 ms give 2.
  EXPECT_EQ(store_->getAppIdleTime(), 2);
  // Another app's older touch leaves ours; a newer one replaces it.
  PutAsOtherApp(kAppIdleTimeStartKey, std::to_string(now - 500).c_str());
  store_->updateTouchScreenTimeFromKeyChainToRam();
  EXPECT_EQ(store_->touchScreenTimeStart(), now);
  PutAsOtherApp(kAppIdleTimeStartKey, std::to_string(now + 2000).c_str());
  store_->updateTouchScreenTimeFromKeyChainToRam();
  EXPECT_EQ(store_->touchScreenTimeStart(), now + 2000);
  // The clock stands at now + 2999 and the touch at now + 2000, so 999 ms have passed, which is 0
  // whole seconds.
  EXPECT_EQ(store_->getAppIdleTime(), 0);
  // A stored touch after the clock (a device restart) gives negative idle time.
  PutAsOtherApp(kAppIdleTimeStartKey, std::to_string(now + 60000).c_str());
  store_->updateTouchScreenTimeFromKeyChainToRam();
  // 2999 - 60000 is -57001 ms, and the division rounds towards zero to -57, where rounding down
  // would give -58.
  EXPECT_EQ(store_->getAppIdleTime(), -57);
}

// A saved login record of alice with a password in the key space.
void SaveAliceLogin(const char* password) {
  // The name has to be that of the base configuration's user, as the store's password checks are
  // expected to find this record.
  ORVANTA_USER_INFO_S user{};
  user.pcUserName = const_cast<char*>("alice");
  user.pcPassword = const_cast<char*>(password);
  user.pcDomain = const_cast<char*>("");
  ORVANTA_LOGIN_PARAM_S param{};
  param.pstUserInfo = &user;
  param.ulAutoLogin = 1;
  KeySpace_API_SaveLoginParam(&param);
}

std::string SavedPassword() {
  char* password = nullptr;
  char* domain = nullptr;
  const int rc = KeySpace_API_GetUserInfo("alice", &password, &domain);
  std::string out = rc == 0 && password != nullptr ? password : "<none>";
  // Both strings belong to the caller. They start as null and freeing null does nothing, so a
  // failed read needs no branch of its own.
  std::free(password);
  std::free(domain);
  return out;
}

TEST_F(GestureLockStore, TheLoginPasswordChecks) {
  EXPECT_FALSE(store_->compareLoginCodeWithUserInputCode(""));
  EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig()->ulAutoLogin, 1u) << "an empty text changes nothing";
  // No saved record: auto-login off in the base configuration.
  EXPECT_FALSE(store_->compareLoginCodeWithUserInputCode("pw"));
  // Comparing is not a pure read: with no saved record it also turns off the auto-login that SetUp
  // had switched on.
  EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig()->ulAutoLogin, 0u);

  SaveAliceLogin("pw");
  EXPECT_TRUE(store_->compareLoginCodeWithUserInputCode("pw"));
  EXPECT_FALSE(store_->compareLoginCodeWithUserInputCode("pw2"));

  EXPECT_TRUE(store_->deleteSavedLoginCode());
  EXPECT_EQ(SavedPassword(), "");
  EXPECT_FALSE(store_->compareLoginCodeWithUserInputCode("pw"));
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->password.Get().has_value() && !base->password.Get()->empty()) << "no password in the SDK configuration";

  // With no user in the base configuration there is no record to act on, and both calls report
  // false.
  SetBaseUser(std::nullopt);
  EXPECT_FALSE(store_->disableAutoLogin());
  EXPECT_FALSE(store_->deleteSavedLoginCode());
}

TEST_F(GestureLockStore, ResetWritesInItsOrder) {
  // A key-space write whose group read fails changes nothing and uses one
  // keychain operation: failing the next k operations fails the first k
  // writes of the reset, which shows the order of its writes.
  const char* const order[] = {kGestureCodeErrorTimeKey, kLoginCodeErrorTimeKey, kSDKAppStatusKey, kSDKAppLockTimeKey,
                               kGestureCodeKey};
  const char* const before[] = {"3", "4", "1", "300", "CODE"};
  const std::string after[] = {"0", "0", "0", "0", Store::encrptyForGestureLock("0")};
  // With k = 2 the first two items keep "3" and "4" and the other three take their reset values. k
  // = 0 is the undisturbed reset, and k = 5 leaves everything as it was.
  for (int k = 0; k <= 5; ++k) {
    SCOPED_TRACE(k);
    // The items are stored before the failures are armed, or these writes would use them up. The
    // reset has to consume all k of them, so that the reads below succeed.
    for (int i = 0; i < 5; ++i) Put(order[i], before[i]);
    kc_->failNext(k, -25308);
    store_->resetGestrueLockConfiguration();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Item(order[i]), i < k ? std::string(before[i]) : after[i]) << order[i];
  }
}

TEST_F(GestureLockStore, ResetZeroesEverythingAndWithoutAUserWritesNothing) {
  SetBaseUser(std::nullopt);
  store_->setAppLockStatus(true);
  store_->resetGestrueLockConfiguration();
  EXPECT_TRUE(store_->getAppLockStatus()) << "nothing without a user";
  // The null user asks for the items kept under no user, to show that the reset did not fall back
  // to writing there.
  EXPECT_EQ(Item(kGestureCodeKey, nullptr), "<absent>");
  EXPECT_EQ(Item(kSDKAppStatusKey, nullptr), "<absent>");

  SetBaseUser("alice");
  // A real code is set first, so that its absence at the end is the work of the reset.
  ASSERT_TRUE(store_->setGestureLockCode("1236"));
  Put(kGestureCodeErrorTimeKey, "3");
  Put(kLoginCodeErrorTimeKey, "4");
  Put(kSDKAppStatusKey, "1");
  Put(kSDKAppLockTimeKey, "300");
  store_->resetGestrueLockConfiguration();
  EXPECT_FALSE(store_->getAppLockStatus());
  EXPECT_EQ(Item(kGestureCodeErrorTimeKey), "0");
  EXPECT_EQ(Item(kLoginCodeErrorTimeKey), "0");
  EXPECT_EQ(Item(kSDKAppStatusKey), "0");
  EXPECT_EQ(Item(kSDKAppLockTimeKey), "0");
  EXPECT_EQ(Item(kGestureCodeKey), Store::encrptyForGestureLock("0"));
  EXPECT_FALSE(store_->isExistGestureLockCode());
}

}  // namespace
}  // namespace orv::sdk
