// Device identity: the default identifier's sources in order, the keychain
// items with their user-default copies, the password kept encrypted, and
// the identifier surviving a reinstall on the same machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <regex>
#include <string>

#include "app/shell/device_identity.h"
#include "app/shell/shell_world.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "security/crypt/app_crypt.h"
#include "support/process.h"

namespace {

using orv::app::shell::SDRDeviceID;
using orv::app::shell::SDRDeviceInfo;
using orv::test::ShellWorld;
namespace fs = std::filesystem;

// Matches a random (version 4) UUID in upper case: the third group starts with 4 and the fourth
// with 8, 9, A or B. It is used with regex_match, so the whole text must fit.
const std::regex kUuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// The failure switches are set through static calls and do not belong to the world, so they are
// cleared in a destructor, which runs even when an ASSERT leaves the test early.
struct FailureReset {
  ~FailureReset() {
    SDRDeviceID::failSharedIdentifierForTesting(false);
    SDRDeviceID::failUuidForTesting(false);
  }
};

TEST(DeviceId, DefaultIsTheSharedIdentifierElseAUuidElseTheNumberedText) {
  FailureReset reset;
  ShellWorld world;
  // Present: another app of the device put it there.
  orv::platform::Pasteboard::named(SDRDeviceID::kSharedPasteboard, true)->setString("SHARED-1234");
  EXPECT_EQ(SDRDeviceID::SDRDeviceUDID(), "SHARED-1234");
  EXPECT_EQ(SDRDeviceID::SDRDeviceUDID(3), "SHARED-1234");
  for (int type : {1, 2, 4, -1}) EXPECT_EQ(SDRDeviceID::SDRDeviceUDID(type), std::nullopt) << type;

  // The shared pasteboard fails: a new UUID each time.
  SDRDeviceID::failSharedIdentifierForTesting(true);
  // Two separate objects give different UUIDs, so a UUID made while the shared source fails is not
  // remembered for the next call.
  const std::string a = SDRDeviceID().deviceDefaultUDID();
  const std::string b = SDRDeviceID().deviceDefaultUDID();
  EXPECT_TRUE(std::regex_match(a, kUuid)) << a;
  EXPECT_NE(a, b);
  // The typed query does not fall back as deviceDefaultUDID does: with the shared source failing,
  // type 3 has no answer instead of a made-up UUID.
  EXPECT_EQ(SDRDeviceID::SDRDeviceUDID(3), std::nullopt);

  // And no UUID either.
  SDRDeviceID::failUuidForTesting(true);
  const std::string c = SDRDeviceID().deviceDefaultUDID();
  EXPECT_TRUE(std::regex_match(c, std::regex("theDeviceCannotGetTheUDID[0-9]{1,6}"))) << c;
}

TEST(DeviceId, AnAbsentSharedIdentifierIsMadeOnceForTheDevice) {
  ShellWorld world;
  const auto first = SDRDeviceID::SDRDeviceUDID();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::regex_match(*first, kUuid)) << *first;
  // Unlike the failing case above, the second call returns the first UUID, because the first call
  // left it on the shared pasteboard.
  EXPECT_EQ(SDRDeviceID::SDRDeviceUDID(), first);
  EXPECT_EQ(orv::platform::Pasteboard::named(SDRDeviceID::kSharedPasteboard, false)->string(), *first);
}

TEST(DeviceId, Md5IsUpperCaseHex) {
  EXPECT_EQ(SDRDeviceID::getMD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // Empty input is hashed like any other text and does not give an empty result.
  EXPECT_EQ(SDRDeviceID::getMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(DeviceInfo, FactsComeFromTheDevice) {
  struct Case {
    const char* machine;
    const char* name;
  };
  // The last row is a model the name table does not know, and its machine text comes back
  // unchanged. Both simulator architectures share one name.
  const Case cases[] = {{"iPhone3,1", "iPhone 4 (GSM)"},
                        {"iPad4,5", "iPad Mini Retina (WiFi/Cellular)"},
                        {"x86_64", "Simulator"},
                        {"i386", "Simulator"},
                        {"iPhone9,9", "iPhone9,9"}};
  for (const Case& c : cases) {
    auto profile = orv::test::PhoneProfile();
    profile.machine = c.machine;
    ShellWorld world(ShellWorld::Setup::withDevice(profile));
    EXPECT_EQ(SDRDeviceInfo::platform(), c.machine);
    EXPECT_EQ(SDRDeviceInfo::platformString(), c.name);
  }
  ShellWorld world;
  EXPECT_EQ(SDRDeviceInfo::phoneName(), "Kim's phone");
  EXPECT_EQ(SDRDeviceInfo::systemVersion(), "8.1.2");
  EXPECT_EQ(SDRDeviceInfo::modelName(), "iPhone");
  EXPECT_EQ(SDRDeviceInfo::appId(), orv::test::kAppId);
  EXPECT_EQ(SDRDeviceInfo::manufacturers(), "apple");
  // The IMEI is an empty text, not a missing value.
  EXPECT_EQ(SDRDeviceInfo::imei(), "");
}

TEST(DeviceInfo, KeychainValuesFallBackToTheirUserDefaultCopies) {
  ShellWorld world;
  auto& defaults = orv::platform::UserDefaults::standard();
  // Neither.
  EXPECT_EQ(SDRDeviceInfo::getKeychainUDID(), std::nullopt);
  // Only the user default.
  defaults.setString(SDRDeviceInfo::kDeviceIdItem, "FROM-DEFAULTS");
  EXPECT_EQ(SDRDeviceInfo::getKeychainUDID(), "FROM-DEFAULTS");
  // The keychain item with the defaults cleared.
  SDRDeviceInfo::saveK7UdidForKeychain("K7-DEVICE");
  // One save writes both places. Removing the user default on the next line forces the following
  // read to come from the keychain.
  EXPECT_EQ(defaults.stringForKey(SDRDeviceInfo::kDeviceIdItem), "K7-DEVICE");
  defaults.removeObjectForKey(SDRDeviceInfo::kDeviceIdItem);
  EXPECT_EQ(SDRDeviceInfo::getKeychainUDID(), "K7-DEVICE");
  // Saved again with another value: one item, the new value.
  SDRDeviceInfo::saveK7UdidForKeychain("K7-OTHER");
  // Both stores hold the new value here, so this read alone does not show what the keychain holds.
  // The query below does.
  EXPECT_EQ(SDRDeviceInfo::getKeychainUDID(), "K7-OTHER");
  orv::platform::KeychainQuery query;
  // The item is looked up by its name as raw bytes in the generic attribute, without the
  // terminating zero.
  query.generic = std::vector<std::uint8_t>(SDRDeviceInfo::kDeviceIdItem,
                                            SDRDeviceInfo::kDeviceIdItem + std::strlen(SDRDeviceInfo::kDeviceIdItem));
  std::vector<orv::platform::KeychainMatch> items;
  ASSERT_EQ(world.keychain().copyAll(query, orv::platform::kReturnAttributes, &items), 0);
  ASSERT_EQ(items.size(), 1u);
  // The saved value sits in the item's service attribute, which is why the query asks for
  // attributes and no data.
  EXPECT_EQ(items[0].item.service, "K7-OTHER");

  // The account: no account stored is never registered, not even for "".
  EXPECT_FALSE(SDRDeviceInfo::getRegisterState(""));
  EXPECT_FALSE(SDRDeviceInfo::getRegisterState("alice"));
  SDRDeviceInfo::saveAccountForKeychain("alice");
  // With the copy gone, the account and the registered state below must come from the keychain.
  defaults.removeObjectForKey(SDRDeviceInfo::kAccountItem);
  EXPECT_EQ(SDRDeviceInfo::getKeychainAccount(), "alice");
  EXPECT_TRUE(SDRDeviceInfo::getRegisterState("alice"));
  EXPECT_FALSE(SDRDeviceInfo::getRegisterState("bob"));
  // Both items live side by side.
  EXPECT_EQ(SDRDeviceInfo::getKeychainUDID(), "K7-OTHER");
}

TEST(DeviceInfo, UserDefaultPairs) {
  ShellWorld world;
  SDRDeviceInfo::saveDeviceId("");
  // Saving an empty id reads back as absent, so callers do not meet a stored empty text.
  EXPECT_EQ(SDRDeviceInfo::deviceId(), std::nullopt);
  SDRDeviceInfo::saveDeviceId("D-1");
  EXPECT_EQ(SDRDeviceInfo::deviceId(), "D-1");
  SDRDeviceInfo::saveUserName("alice");
  EXPECT_EQ(SDRDeviceInfo::userName(), "alice");
}

TEST(DeviceInfo, ThePasswordIsKeptEncryptedAndAnOldPlainOneMigrates) {
  // Key setup comes before the first savePassword, and the test stops here if it fails.
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  ShellWorld world;
  auto& defaults = orv::platform::UserDefaults::standard();
  // Reads the file anew on each call, so the checks see what is on disk and not what the defaults
  // object holds in memory.
  auto fileText = [&] {
    std::ifstream in(defaults.file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  SDRDeviceInfo::savePassword("Secret#4711");
  EXPECT_EQ(SDRDeviceInfo::password(), "Secret#4711");
  // An empty or unreadable file would let the search below pass without proving anything.
  ASSERT_FALSE(fileText().empty());
  EXPECT_EQ(fileText().find("Secret#4711"), std::string::npos);

  // A file of an older version holds it plain.
  defaults.setString(SDRDeviceInfo::kPasswordKey, "Plain#0815");
  // The plain text has to be on disk first. Otherwise its absence after the read would not show
  // that the read replaced it.
  defaults.synchronize();
  ASSERT_NE(fileText().find("Plain#0815"), std::string::npos);
  // Reading is what migrates: this call returns the plain text and also rewrites the stored value.
  // The last read below then starts from the rewritten value and must give the same password.
  EXPECT_EQ(SDRDeviceInfo::password(), "Plain#0815");
  EXPECT_EQ(fileText().find("Plain#0815"), std::string::npos);
  EXPECT_NE(defaults.stringForKey(SDRDeviceInfo::kPasswordKey), "Plain#0815");
  EXPECT_EQ(SDRDeviceInfo::password(), "Plain#0815");
}

TEST(DeviceInfo, TheIdentifierSurvivesAReinstall) {
  orv::test::TempDir saved;
  std::string id;
  {
    ShellWorld first;
    id = SDRDeviceInfo::openUDID().value_or("");
    ASSERT_FALSE(id.empty());
    // The identifier is saved explicitly because the two final checks use different sources:
    // getKeychainUDID reads this item, while openUDID must find the same id by its own route.
    SDRDeviceInfo::saveK7UdidForKeychain(id);
    // Copied inside the block, while the first world still exists. Just the machine folder is
    // taken, so nothing of the old home comes along.
    fs::copy(first.rt().root() + "/machine", saved.path() + "/machine", fs::copy_options::recursive);
  }
  // A new home on the same machine folder: no user defaults, the same
  // keychain and pasteboards.
  ShellWorld::Setup setup;
  setup.keychainFolder = saved.path() + "/machine/keychain";
  ShellWorld second(setup);
  // The new world may already have made files here. Without overwrite_existing, fs::copy would
  // throw on the first one it met.
  fs::copy(saved.path() + "/machine", second.rt().root() + "/machine",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Proves that the keychain read on the next line is not answered by a user-default copy.
  EXPECT_EQ(orv::platform::UserDefaults::standard().stringForKey(SDRDeviceInfo::kDeviceIdItem), std::nullopt);
  EXPECT_EQ(SDRDeviceInfo::getKeychainUDID(), id);
  EXPECT_EQ(SDRDeviceInfo::openUDID(), id);
}

}  // namespace
