// Sandbox layout, bundles (info, resources, localized strings) and device
// profiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_defaults.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/user_defaults.h"

namespace orv::platform {
namespace {

// Writes small files under a temporary root and reads them back through the platform's accessors.
// A ScopedRuntime has to exist first, because Sandbox::current(), Bundle::main(),
// Device::current() and UserDefaults::standard() then answer from its root and device profile. The
// helper here creates the parent folders before writing, since an ofstream does not create them;
// it reports no failure, so a file that could not be written shows only in a later expectation.
void put(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A program without any file: the key space's groups come from the first
// two parts of the bundle id, whatever its length.
TEST(AppDefaults, KeySpaceGroupsFollowTheFirstTwoPartsOfTheBundleId) {
  // The group is seed, then at most two parts of the id, then the suffix: "S" with
  // "com.example.tool.extra" gives "S.com.example.orvanta.keyspace". An id of one part, such as
  // "sdk_login", is used whole.
  const struct {
    const char* seed;
    const char* bundleId;
    const char* group;
  } cases[] = {
      {"SEED1", "a.b.app", "SEED1.a.b.orvanta.keyspace"},
      {"LOCAL", "sdk_login", "LOCAL.sdk_login.orvanta.keyspace"},
      {"S", "a.b", "S.a.b.orvanta.keyspace"},
      {"S", "com.example.tool.extra", "S.com.example.orvanta.keyspace"},
  };
  for (const auto& c : cases) EXPECT_EQ(keySpaceAccessGroup(c.seed, c.bundleId, "orvanta.keyspace"), c.group);

  const Entitlements e = defaultEntitlements("sdk_login");
  EXPECT_EQ(e.defaultGroup(), "LOCAL.sdk_login");
  EXPECT_EQ(e.extraGroups,
            (std::vector<std::string>{"LOCAL.sdk_login.orvanta.keyspace", "LOCAL.sdk_login.orvanta.GenericKeychain"}));
  // An empty id is replaced by "local.app", yet it yields no extra groups, unlike a given id.
  EXPECT_EQ(defaultEntitlements("").bundleId, "local.app");
  EXPECT_TRUE(defaultEntitlements("").extraGroups.empty());
}

// Only the process's default runtime stands the executable's name in for a
// missing identifier; a runtime given its sandbox (a test's) has none, and
// an Info.plist always wins.
TEST(AppDefaults, TheBundleIdentifierFallsBackOnlyWhereTheInfoPlistNamesNone) {
  EXPECT_FALSE(executableName().empty());
  // The third argument is the fallback name; it is used here because the folder holds no
  // Info.plist.
  EXPECT_EQ(Bundle("/nonexistent", {}, "prog").bundleIdentifier(), "prog");
  testing::ScopedRuntime rt;
  EXPECT_EQ(Bundle::main().bundleIdentifier(), "");
  put(rt.root() + "/named/Info.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n");
  EXPECT_EQ(Bundle(rt.root() + "/named", {}, "prog").bundleIdentifier(), "a.b.app");
}

TEST(Sandbox, TheWholeLayoutLivesUnderTheTestsTemporaryRoot) {
  testing::ScopedRuntime rt;
  Sandbox& sb = Sandbox::current();
  EXPECT_EQ(sb.root(), rt.root());
  EXPECT_TRUE(sb.complete());
  for (const auto& dir : {sb.machine(), sb.documents(), sb.preferences(), sb.caches(), sb.tmp(), sb.bundle(),
                          sb.fakeRoot()}) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. The added
    // slash keeps a sibling folder whose name merely begins like the root from passing.
    EXPECT_EQ(dir.rfind(rt.root() + "/", 0), 0u) << dir;
    // Exact equality after the mask: the owner has read, write and search, and any bit for group
    // or others fails the test.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << dir;
  }
  EXPECT_EQ(sb.documents(), rt.root() + "/home/Documents");
  EXPECT_EQ(sb.preferences(), rt.root() + "/home/Library/Preferences");
}

// Gives each test a freshly filled bundle. The runtime is a member, so it is constructed before
// SetUp() runs and Sandbox::current() already points at the temporary root when the files are
// written.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string b = Sandbox::current().bundle();
    put(b + "/Info.plist", *writeXmlPlist(Value::dict({{"CFBundleIdentifier", "com.orvanta.test"},
                                                         {"CFBundleShortVersionString", "3.1"}})));
    // The content "x" is a filler, as the lookups for these files compare paths only.
    put(b + "/config.plist", "x");
    put(b + "/colors.config", "x");
    put(b + "/ca/root.pem", "x");
    put(b + "/fr.lproj/only-fr.png", "x");
    put(b + "/texts.bundle/en.lproj/text.strings", "x");
    // One table with both comment styles, escaped quotes, an unquoted pair and \U escapes of four
    // hex digits. D83D and DE00 are a surrogate pair that must be joined into one character:
    // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    put(b + "/en.lproj/Localizable.strings",
        "/* greeting */\n\"hello\" = \"Hello\";\n// line comment\n\"both\" = \"English\";\n"
        "\"quote\" = \"say \\\"hi\\\"\\n\";\nbare = word;\n\"u\" = \"\\U00e9\\UD83D\\UDE00\";\n");
    // The literal is split after \xA7 because the following "a" is a hex digit and would otherwise
    // be read as part of the escape.
    put(b + "/fr.lproj/Localizable.strings", "\"both\" = \"Fran\xC3\xA7" "ais\";\n");
    // UTF-16 little-endian with a byte-order mark, as the platform's tools write it.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes two bytes, itself and then zero, which is its little-endian
    // UTF-16 form.
    for (const char c : std::string("\"title\" = \"Titre\";")) utf16 += std::string{c, '\0'};
    put(b + "/fr.lproj/Screens.strings", utf16);
    // Not among the preferred languages, so its "both" must never be the one returned.
    put(b + "/zh-Hans.lproj/Localizable.strings", "\"both\" = \"\xE4\xB8\xAD\xE6\x96\x87\";");
  }
  // The lambda builds a profile whose first language, "fr-CA", has no folder of its own in the
  // bundle, so the French files are reached only by dropping the region.
  testing::ScopedRuntime rt_{Runtime::Options{true, {}, [] {
                                                DeviceProfile p;
                                                p.preferredLanguages = {"fr-CA", "en"};
                                                return p;
                                              }()}};
};

TEST_F(BundleTest, InfoDictionaryAndResourceLookup) {
  Bundle& main = Bundle::main();
  EXPECT_EQ(main.bundleIdentifier(), "com.orvanta.test");
  EXPECT_EQ(main.objectForInfoDictionaryKey("CFBundleShortVersionString").asString(), "3.1");
  EXPECT_TRUE(main.objectForInfoDictionaryKey("Missing").isNull());
  const std::string b = main.bundlePath();
  struct Case {
    const char* name;
    const char* type;
    const char* sub;
    std::optional<std::string> path;
  };
  // Root.pem is found only when its subfolder is named: the search looks into language folders by
  // itself, but not into ordinary ones.
  const Case cases[] = {
      {"config", "plist", "", b + "/config.plist"},
      {"colors", "config", "", b + "/colors.config"},
      {"root", "pem", "ca", b + "/ca/root.pem"},
      {"root", "pem", "", std::nullopt},
      {"only-fr", "png", "", b + "/fr.lproj/only-fr.png"},  // "fr-CA" falls back to "fr"
      {"absent", "png", "", std::nullopt},
      {"texts", "bundle", "", b + "/texts.bundle"},  // a folder resource
  };
  for (const auto& c : cases) EXPECT_EQ(main.pathForResource(c.name, c.type, c.sub), c.path) << c.name;
}

TEST_F(BundleTest, LocalizedStringsFollowThePreferredLanguages) {
  Bundle& main = Bundle::main();
  struct Case {
    const char* key;
    const char* value;
    const char* table;
    std::string expected;
  };
  // The search goes on per key, not per table: "hello" is absent from the French table and comes
  // from the English one. It does not cross to another table, so "hello" in Screens gives the key
  // back. An empty fallback value counts as none.
  const Case cases[] = {
      {"both", "", "", "Fran\u00e7ais"},   // fr before en
      {"hello", "", "", "Hello"},          // only in en
      {"quote", "", "", "say \"hi\"\n"},
      {"bare", "", "", "word"},
      {"u", "", "", "\u00e9\U0001F600"},
      {"missing", "", "", "missing"},     // the key itself
      {"missing", "Fallback", "", "Fallback"},
      {"title", "", "Screens", "Titre"},   // UTF-16 table
      {"hello", "", "Screens", "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(main.localizedString(c.key, c.value, c.table), c.expected) << c.key;
  // A bundle opened by path follows the same device languages as the main one, and a folder that
  // does not exist yields no bundle.
  const auto other = Bundle::atPath(main.bundlePath());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->localizedString("both"), "Fran\u00e7ais");
  EXPECT_FALSE(Bundle::atPath(main.bundlePath() + "/nope"));
}

TEST(StringsFile, MalformedTablesAreRefused) {
  // In order: no closing semicolon, no equals sign, an unclosed string, an unclosed comment, and a
  // \U escape with two digits instead of four.
  for (const char* bad : {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = \"b;", "/* open", "\"a\" = \"\\U12\";"}) {
    EXPECT_FALSE(parseStringsFile(bad)) << bad;
  }
  // Empty text is a valid table without entries, which callers can tell apart from a refused one.
  EXPECT_EQ(parseStringsFile("")->size(), 0u);
}

TEST(Device, PresetsAndAStableVendorIdentifier) {
  EXPECT_EQ(DeviceProfile::phone().idiom, Idiom::kPhone);
  EXPECT_EQ(DeviceProfile::phone().systemVersion, "10.3");
  EXPECT_EQ(DeviceProfile::pad().idiom, Idiom::kPad);
  // Pins the enumerator's number as well as its name, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(DeviceProfile::pad().idiom), 1);
  EXPECT_EQ(DeviceProfile::smallPhone().screenWidth, 320);
  EXPECT_TRUE(DeviceProfile::simulatorPhone().simulator);
  std::string first;
  {
    testing::ScopedRuntime rt;
    first = Device::current().identifierForVendor();
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(Device::current().identifierForVendor(), first);
    // Another device on the same machine folder agrees.
    Device again(DeviceProfile::pad(), rt.runtime().sandbox().machine());
    // The profile differs but the folder is the same, so the identifier belongs to the machine
    // folder and not to the device object.
    EXPECT_EQ(again.identifierForVendor(), first);
  }
  DeviceProfile fixed;
  // An empty identifier set in the profile counts as a choice: it is returned as it is and none is
  // generated.
  fixed.vendorId = "";
  testing::ScopedRuntime rt(Runtime::Options{true, {}, fixed});
  EXPECT_EQ(Device::current().identifierForVendor(), "");
  EXPECT_EQ(Device::current().preferredLanguages(), std::vector<std::string>{"en"});
}

TEST(Device, AppleLanguagesFollowTheProfileUntilTheAppSetsThem) {
  DeviceProfile profile;
  profile.preferredLanguages = {"fr-CA", "en"};
  testing::ScopedRuntime rt(Runtime::Options{true, {}, profile});
  UserDefaults& defaults = UserDefaults::standard();
  EXPECT_EQ(defaults.arrayForKey("AppleLanguages"), Value::array({"fr-CA", "en"}));
  // The value is an array, and asking for it as a string does not convert it.
  EXPECT_EQ(defaults.stringForKey("AppleLanguages"), std::nullopt);
  // The app's own value wins, and its removal brings the device's back.
  defaults.setObject("AppleLanguages", Value::array({"de"}));
  EXPECT_EQ(defaults.arrayForKey("AppleLanguages"), Value::array({"de"}));
  defaults.removeObjectForKey("AppleLanguages");
  EXPECT_EQ(defaults.objectForKey("AppleLanguages"), Value::array({"fr-CA", "en"}));
  // The device's languages stand in for the exact key only, not for keys that begin with it.
  EXPECT_TRUE(defaults.objectForKey("AppleLanguagesX").isNull());
}

TEST(Device, OrientationIsUnknownUntilTheFirstReportWhichIsPosted) {
  testing::ScopedRuntime rt;
  Device& device = Device::current();
  EXPECT_EQ(device.orientation(), DeviceOrientation::kUnknown);
  std::vector<std::pair<DeviceOrientation, const void*>> heard;
  auto reg = NotificationCenter::defaultCenter().addObserver(
      kDeviceOrientationDidChangeNotification, nullptr,
      [&](const Notification& n) { heard.emplace_back(Device::current().orientation(), n.object); });
  device.reportOrientation(DeviceOrientation::kLandscapeLeft);
  device.reportOrientation(DeviceOrientation::kFaceUp);
  EXPECT_EQ(device.orientation(), DeviceOrientation::kFaceUp);
  // Two reports give two entries in order, each with the value current at that moment and the
  // device itself as the notification's object.
  const std::vector<std::pair<DeviceOrientation, const void*>> expected{
      {DeviceOrientation::kLandscapeLeft, &device}, {DeviceOrientation::kFaceUp, &device}};
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace orv::platform
