/*
 * Tests device identifiers kept in the keychain, from single items up to the choice of the device
 * id. The fixture gives each test its own Keychain in a temporary folder, and installs it and a
 * fixed vendor id as process-wide settings that TearDown takes back. Items are written and read
 * through DeviceInfoSupport and MdmDeviceIdInfo, which work on the same entries, while raw goes to
 * the keychain itself to see the stored bytes. The last test leaves the keychain out and checks
 * how the platform creates and keeps the vendor id in a file.
 */
#include "security/deviceid/device_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "platform/device.h"
#include "platform/keychain.h"
#include "support/process.h"

namespace {
namespace ks = orv::platform::keychain_status;
using orv::platform::Keychain;

class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first two values joined by a dot make up the access group that raw asks for,
    // "SEED1.a.b.app".
    kc = std::make_unique<Keychain>(orv::platform::KeychainConfig{{"SEED1", "a.b.app", {}}, dir.file("keychain")});
    orv::deviceid::setKeychain(kc.get());
    orv::platform::Device::setVendorIdOverride("11111111-2222-4333-8444-555555555555");
  }
  void TearDown() override {
    // The module was given a plain pointer, and kc is destroyed after TearDown, so the pointer has
    // to be taken back here.
    orv::deviceid::setKeychain(nullptr);
    orv::platform::Device::setVendorIdOverride(std::nullopt);
  }
  // Turns a false return into nullopt; otherwise copies the text and frees the buffer the call
  // handed over.
  std::optional<std::string> get(const char* id) {
    char* out = nullptr;
    if (!DeviceInfoSupport::getKeychainIdentifier(id, &out)) return std::nullopt;
    std::string s(out);
    std::free(out);
    return s;
  }
  // The stored value bytes of an item of the app's own group.
  std::optional<std::vector<uint8_t>> raw(const char* id, orv::platform::Accessibility* acc = nullptr) {
    orv::platform::KeychainQuery q;
    q.account = id;
    q.accessGroup = "SEED1.a.b.app";
    orv::platform::KeychainMatch m;
    // Attributes are requested along with the data because the accessibility class is read from
    // the match as well.
    if (kc->copyOne(q, orv::platform::kReturnData | orv::platform::kReturnAttributes, &m) != ks::kSuccess)
      return std::nullopt;
    if (acc) *acc = m.item.accessible;
    return m.item.value;
  }

  // Declared before kc, so it is destroyed after it and the folder outlives the keychain that has
  // its file there.
  orv::test::TempDir dir;
  std::unique_ptr<Keychain> kc;
};

TEST_F(DeviceIdTest, ItemsHoldTheArchivedTextAndAreReplacedInPlace) {
  ASSERT_TRUE(DeviceInfoSupport::setKeychainIdentifier("keychaindeviceid", "dev-1"));
  orv::platform::Accessibility acc{};
  const auto bytes = raw("keychaindeviceid", &acc);
  ASSERT_TRUE(bytes);
  // "OKA" 1, type 1, big-endian length, the text.
  const std::vector<uint8_t> expected{'O', 'K', 'A', 1, 1, 0, 0, 0, 5, 'd', 'e', 'v', '-', '1'};
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(acc, orv::platform::Accessibility::kAfterFirstUnlock);
  EXPECT_EQ(get("keychaindeviceid"), "dev-1");

  // Written through one class and read through the other, which shows that both use the same item
  // and format.
  ASSERT_TRUE(MdmDeviceIdInfo::VOS_MDM_SetKeychain("keychaindeviceid", "dev-2"));
  EXPECT_EQ(get("keychaindeviceid"), "dev-2");

  // A refused update keeps the old value: nothing is deleted first.
  kc->failNext(1, ks::kInteractionNotAllowed);
  // One failure is queued, so it hits the set and the get that follows works normally.
  EXPECT_FALSE(DeviceInfoSupport::setKeychainIdentifier("keychaindeviceid", "dev-3"));
  EXPECT_EQ(get("keychaindeviceid"), "dev-2");

  EXPECT_TRUE(MdmDeviceIdInfo::VOS_MDM_ResetKeychain("keychaindeviceid"));
  EXPECT_FALSE(get("keychaindeviceid"));
  // The item is already gone, and resetting a missing item reports false.
  EXPECT_FALSE(DeviceInfoSupport::resetKeychainItemIdentifer("keychaindeviceid"));

  char* out = nullptr;
  EXPECT_FALSE(DeviceInfoSupport::setKeychainIdentifier(nullptr, "x"));
  EXPECT_FALSE(MdmDeviceIdInfo::VOS_MDM_GetKeychain("x", nullptr));
  EXPECT_FALSE(MdmDeviceIdInfo::VOS_MDM_ResetKeychain(nullptr));
  EXPECT_FALSE(DeviceInfoSupport::getDeviceUUID(nullptr));
  // With no item stored this lookup gives null, although a vendor id is set; falling back to the
  // vendor id is left to MdmDeviceIdInfo::getDeviceID.
  EXPECT_EQ(DeviceInfoSupport::getDeviceID(), nullptr);
  EXPECT_FALSE(DeviceInfoSupport::getKeychainIdentifier("never-set", &out));
}

TEST_F(DeviceIdTest, AnItemThatIsNotAnArchiveDoesNotRead) {
  orv::platform::KeychainItem item;
  item.account = "keychainuuid";
  item.accessible = orv::platform::Accessibility::kAfterFirstUnlock;
  // Added straight to the keychain, past the code that writes the "OKA" header, so the reader
  // meets an item without it.
  item.value = {'p', 'l', 'a', 'i', 'n'};
  ASSERT_EQ(kc->add(item), ks::kSuccess);
  EXPECT_FALSE(get("keychainuuid"));
}

struct LookupCase {
  const char* name;
  // Items to store before the lookup, by account name. An empty text is still stored, which
  // differs from having no item.
  std::map<std::string, std::string> stored;
  std::optional<std::string> vendor;
  std::optional<std::string> expected;
};

TEST_F(DeviceIdTest, DeviceIdIsTheFirstNonEmptyItemThenTheVendorId) {
  const std::string vendor = "11111111-2222-4333-8444-555555555555";
  const LookupCase cases[] = {
      {"app device id first", {{"keychainappdeviceid", "A"}, {"keychaindeviceid", "B"}, {"keychainuuid", "U"}},
       vendor, "A"},
      {"empty app device id passed over", {{"keychainappdeviceid", ""}, {"keychaindeviceid", "B"}}, vendor, "B"},
      {"app uuid before uuid", {{"keychainappuuid", "AU"}, {"keychainuuid", "U"}}, vendor, "AU"},
      {"only uuid", {{"keychainuuid", "U"}}, vendor, "U"},
      {"empty app uuid passed over", {{"keychainappuuid", ""}, {"keychainuuid", "U"}}, vendor, "U"},
      {"all empty: vendor id", {{"keychainappuuid", ""}, {"keychaindeviceid", ""}}, vendor, vendor},
      {"nothing and no vendor id", {}, std::string(), std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between cases because the keychain lasts for the whole test, and a lookup that ends
    // at the vendor id stores it as keychainappuuid, where the next case would find it. The
    // results are ignored since most of these items may not exist.
    for (const char* id : {"keychainappdeviceid", "keychaindeviceid", "keychainappuuid", "keychainuuid"})
      DeviceInfoSupport::resetKeychainItemIdentifer(id);
    for (const auto& [id, text] : c.stored) ASSERT_TRUE(DeviceInfoSupport::setKeychainIdentifier(id.c_str(), text.c_str()));
    // An empty string overrides the vendor id with none at all, while nullopt would remove the
    // override.
    orv::platform::Device::setVendorIdOverride(c.vendor);
    EXPECT_EQ(MdmDeviceIdInfo::getDeviceID(), c.expected);
  }
}

TEST_F(DeviceIdTest, VendorIdIsStoredAsAppUuidAndFoundThereAfterwards) {
  EXPECT_EQ(MdmDeviceIdInfo::getDeviceID(), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(get("keychainappuuid"), "11111111-2222-4333-8444-555555555555");
  orv::platform::Device::setVendorIdOverride("99999999-2222-4333-8444-555555555555");
  // The first call stored the id, so the lookup finds the item and does not get as far as the
  // changed vendor id.
  EXPECT_EQ(MdmDeviceIdInfo::getDeviceID(), "11111111-2222-4333-8444-555555555555");

  // When the UUID cannot be stored there is no device id.
  ASSERT_TRUE(DeviceInfoSupport::resetKeychainItemIdentifer("keychainappuuid"));
  kc->setLocked(true);
  // The vendor id itself is available here, but it is not returned unless it could be stored, as
  // it might differ next time.
  EXPECT_EQ(MdmDeviceIdInfo::getDeviceID(), std::nullopt);
  kc->setLocked(false);
}

TEST(VendorIdTest, IsAPersistedUuidStablePerFolder) {
  orv::test::TempDir dir;
  orv::platform::Device::setFolder(dir.file("device"));
  const std::string id = orv::platform::Device::vendorId();
  // Upper-case version-4 UUID text.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_NE(std::string("0123456789ABCDEF").find(id[i]), std::string::npos) << id;
  }
  // The version digit, the first of the third group.
  EXPECT_EQ(id[14], '4');
  // The variant digit: its top two bits are 10, which leaves 8, 9, A and B.
  EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
  EXPECT_EQ(orv::platform::Device::vendorId(), id);
  std::ifstream f(dir.file("device/vendor-id"));
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, id);

  // A damaged file is replaced by a new identifier; another folder is another machine.
  std::ofstream(dir.file("device/vendor-id")) << "garbage";
  const std::string fresh = orv::platform::Device::vendorId();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fresh.size(), 36u);
  orv::platform::Device::setFolder(dir.file("other"));
  EXPECT_NE(orv::platform::Device::vendorId(), fresh);
  // The folder setting is process-wide, so later tests must not be left with this test's folder.
  orv::platform::Device::setFolder({});
}

}  // namespace
