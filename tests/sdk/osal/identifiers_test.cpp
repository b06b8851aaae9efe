// Device id, uuid and key seed: both stored copies against the value read,
// the fallback chains, failed repairs and the masked device id in the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "osal_env.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "sdk/osal/osal.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"

namespace orv::osaltest {
namespace {
namespace ks = orv::platform::keychain_status;
using Opt = std::optional<std::string>;

// Copies the result before freeing it. A null result becomes nullopt, which keeps "no identifier"
// distinct from an empty one, and free accepts null.
std::optional<std::string> call(char* (*fn)()) {
  char* v = fn();
  std::optional<std::string> out;
  if (v) out = v;
  std::free(v);
  return out;
}

// Ties a reader to the names of its two stored copies: keySpaceItem in the key space's DeviceInfo
// group and appItem in the app keychain.
struct Kind {
  const char* name;
  char* (*read)();
  const char* keySpaceItem;
  const char* appItem;
};
const Kind kDevice{"deviceid", Orvanta_OS_API_GetDeviceID, "deviceid", "keychainappdeviceid"};
const Kind kUuid{"uuid", Orvanta_OS_API_GetUUID, "uuid", "keychainappuuid"};
const Kind kSeed{"keyseed", Orvanta_OS_API_GetKeySeed, "keyseed", "keychainappkeyseed"};

constexpr const char* kVendor = "11111111-2222-4333-8444-555555555555";

TEST_F(OsalTest, StoredIdentifierIsReadAndTheOtherCopyRepaired) {
  struct Case {
    const char* what;
    const Kind* kind;
    Opt keySpace, app;
    std::map<std::string, std::string> otherKeySpace;  // DeviceInfo items of other identifiers
    std::map<std::string, std::string> otherApp;       // further keychain items
    Opt vendor;                                        // nullopt: no vendor identifier
    Opt expect;
  };
  // The rows fix the order of the sources: key space copy, app copy, then the further keychain
  // item. After that the device id has nothing left, the uuid takes the vendor id, and the seed
  // takes the device id, then the uuid. The row "seed from keychainkeyseed" also stores a device
  // id, to show that the further item comes first.
  const Case cases[] = {
      {"both agree", &kDevice, "dev-K", "dev-K", {}, {}, kVendor, "dev-K"},
      {"app copy missing", &kDevice, "dev-K", {}, {}, {}, kVendor, "dev-K"},
      {"app copy different: key space wins", &kDevice, "dev-K", "dev-A", {}, {}, kVendor, "dev-K"},
      {"key space missing", &kDevice, {}, "dev-A", {}, {{"keychaindeviceid", "dev-D"}}, kVendor, "dev-A"},
      {"both missing: further item", &kDevice, {}, {}, {}, {{"keychaindeviceid", "dev-D"}}, kVendor, "dev-D"},
      {"nothing anywhere", &kDevice, {}, {}, {}, {}, kVendor, {}},
      {"uuid agrees", &kUuid, "u-K", "u-K", {}, {}, kVendor, "u-K"},
      {"uuid app copy deleted", &kUuid, "u-K", {}, {}, {}, kVendor, "u-K"},
      {"uuid from keychainuuid", &kUuid, {}, {}, {}, {{"keychainuuid", "u-D"}}, kVendor, "u-D"},
      {"uuid from the vendor id", &kUuid, {}, {}, {}, {}, kVendor, kVendor},
      {"uuid nowhere", &kUuid, {}, {}, {}, {}, "", {}},
      {"seed differs", &kSeed, "s-K", "s-A", {}, {}, kVendor, "s-K"},
      {"seed from keychainkeyseed", &kSeed, {}, {}, {{"deviceid", "dev-K"}}, {{"keychainkeyseed", "s-P"}}, kVendor,
       "s-P"},
      {"seed from the device id", &kSeed, {}, {}, {{"deviceid", "dev-K"}}, {}, kVendor, "dev-K"},
      {"seed from the uuid", &kSeed, {}, {}, {{"uuid", "u-K"}}, {}, "", "u-K"},
      {"seed from the vendor id via the uuid", &kSeed, {}, {}, {}, {}, kVendor, kVendor},
      {"seed nowhere", &kSeed, {}, {}, {}, {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both stores are emptied because each read repairs them. The first row leaves dev-K in both
    // copies, and without this the row "key space missing" would answer dev-K instead of dev-A.
    ASSERT_EQ(Orvanta_KeySpace_API_DeleteDeviceInfoGroup(), 0);
    for (const char* item : {"keychainappdeviceid", "keychaindeviceid", "keychainappuuid", "keychainuuid",
                             "keychainappkeyseed", "keychainkeyseed"}) {
      DeviceInfoSupport::resetKeychainItemIdentifer(item);
    }
    orv::platform::Device::setVendorIdOverride(*c.vendor);
    if (c.keySpace) putKeySpace(c.kind->keySpaceItem, *c.keySpace);
    if (c.app) putApp(c.kind->appItem, *c.app);
    for (const auto& [k, v] : c.otherKeySpace) putKeySpace(k.c_str(), v);
    for (const auto& [k, v] : c.otherApp) putApp(k.c_str(), v);

    // Taken after the row's items are stored and just before the read, so a difference can only
    // come from the read itself.
    const auto before = keychainFiles();
    EXPECT_EQ(call(c.kind->read), c.expect);
    // Holds only for rows where both copies exist and are equal; the keySpace test excludes rows
    // where both are absent, since two empty optionals also compare equal.
    if (c.keySpace && c.app == c.keySpace) {
      EXPECT_EQ(keychainFiles(), before) << "agreeing copies were written";
    }
    // Afterwards both copies hold the answer, or stay empty without one.
    EXPECT_EQ(keySpaceItem(c.kind->keySpaceItem), c.expect);
    EXPECT_EQ(appItem(c.kind->appItem), c.expect);
    // A second read finds the copies agreeing.
    EXPECT_EQ(call(c.kind->read), c.expect);
  }
}

TEST_F(OsalTest, FailedRepairsLeaveTheAnswer) {
  // The app keychain refuses its read (missing anyway) and the add.
  putKeySpace("deviceid", "dev-K");
  // The two failures are used up by the read and the add inside the next call, so the appItem
  // check afterwards reaches a working keychain and really finds the item missing.
  appChain->failNext(2, ks::kInteractionNotAllowed);
  EXPECT_EQ(call(Orvanta_OS_API_GetDeviceID), "dev-K");
  EXPECT_EQ(appItem("keychainappdeviceid"), std::nullopt);
  EXPECT_NE(takeLog().find("failed to write deviceid to app keychain!"), std::string::npos);

  // The key space refuses everything: its copy stays missing, the app's answers.
  putApp("keychainappuuid", "u-A");
  // The count is far above what one call needs, so every key space access during the read is
  // refused, including the attempt to write the repair.
  keySpaceChain->failNext(1000, ks::kInteractionNotAllowed);
  EXPECT_EQ(call(Orvanta_OS_API_GetUUID), "u-A");
  // Clears the remaining failures. Otherwise the next check would see a refused read, which also
  // comes back as nullopt, and prove nothing about the stored item.
  keySpaceChain->failNext(0, 0);
  EXPECT_EQ(keySpaceItem("uuid"), std::nullopt);
  EXPECT_NE(takeLog().find("failed to write uuid to keysapce!"), std::string::npos);
}

TEST_F(OsalTest, DeviceIdIsLoggedOnlyMasked) {
  putKeySpace("deviceid", "0123456789abcdef");
  // Drops the lines logged so far, so the searches below see only what the read writes.
  takeLog();
  EXPECT_EQ(call(Orvanta_OS_API_GetDeviceID), "0123456789abcdef");
  const std::string log = takeLog();
  EXPECT_NE(log.find("Orvanta_OS_API_GetDeviceID: 0123****cdef"), std::string::npos) << log;
  // These are the eight middle characters of the id, the part that the mask replaces.
  EXPECT_EQ(log.find("456789ab"), std::string::npos) << log;

  struct Case {
    const char* id;
    const char* masked;
  } cases[] = {
      {"0123456789abcdef", "0123****cdef"}, {"01234567", "0123****4567"}, {"abcde", "ab****de"},
      {"ab", "a****b"},                     {"a", "****"},                {"", "****"},
  };
  // Every row has four stars whatever the length of the id. Ids of 16 and 8 characters keep four
  // at each end, five characters keep two, two keep one, and shorter ids show nothing.
  for (const auto& c : cases) EXPECT_EQ(orv::osal::maskDeviceId(c.id), c.masked) << c.id;
}

// The int helpers answer 0 for found or stored and 1 for missing or failed, so
// GetDeviceIDByKeyChaine is 0 when an id exists. A null name gives 1.
TEST_F(OsalTest, KeychainHelpers) {
  EXPECT_EQ(Orvanta_OS_API_GetDeviceIDByKeyChaine(), 1);
  EXPECT_EQ(Orvanta_OS_SetContentToKeyChaine("keychainappdeviceid", "dev-1"), 0);
  EXPECT_EQ(Orvanta_OS_API_GetDeviceIDByKeyChaine(), 0);
  EXPECT_EQ(Orvanta_OS_API_GetVersionKeyChaine("keychainappdeviceid"), 0);
  EXPECT_EQ(Orvanta_OS_API_GetVersionKeyChaine("nothing"), 1);
  EXPECT_EQ(Orvanta_OS_API_GetVersionKeyChaine(nullptr), 1);
  char* text = Orvanta_OS_GetContentToKeyChaine("keychainappdeviceid");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "dev-1");
  // The returned text belongs to the caller.
  std::free(text);
  // An empty text counts as missing.
  EXPECT_EQ(Orvanta_OS_SetContentToKeyChaine("keychainappdeviceid", ""), 0);
  EXPECT_EQ(Orvanta_OS_GetContentToKeyChaine("keychainappdeviceid"), nullptr);
  EXPECT_EQ(Orvanta_OS_API_GetDeviceIDByKeyChaine(), 1);
  EXPECT_EQ(Orvanta_OS_SetContentToKeyChaine(nullptr, "x"), 1);
  appChain->failNext(1, ks::kInteractionNotAllowed);  // the add of a new item
  EXPECT_EQ(Orvanta_OS_SetContentToKeyChaine("keychainkeyseed", "s"), 1);

  // The single injected failure was spent by the add above, so this write succeeds.
  putApp("keychainkeyseed", "seed-P");
  EXPECT_EQ(call(Orvanta_OS_API_GetKeySeedFromPrivateKeyChain), "seed-P");
}

}  // namespace
}  // namespace orv::osaltest
