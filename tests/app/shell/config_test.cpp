// The bundle configuration: config.plist as Python's plistlib writes it, the
// colour file with comments, the colour texts, and the one-time shared
// instance.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/config.h"
#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/bitmap.h"
#include "support/log_tail.h"
#include "support/process.h"

namespace {

using orv::app::shell::ColorRGBA;
using orv::app::shell::Config;
using orv::app::shell::colorWithHexString;
using orv::platform::Value;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the caller builds a Config. An existing file is replaced whole, and binary mode keeps
// line ends as given.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every key of the table with a value of its type.
constexpr const char* kWriteFullPlist = R"(
import plistlib, sys
d = {
  "debug": True, "simulatorData": False, "defaultInternetAddress": "gw.example.com",
  "defaultIntranetAddress": "10.0.0.1", "defaultReceiveAddress": "ops@example.com",
  "safetyCheckFlag": True, "defaultAutoLogin": 2, "defaultAutoLoginFlag": 1, "defaultAutoRegister": 1,
  "defaultApps": [{"path": "orvanta.workShop", "name": "home", "show": True}],
  "appHideInWorkShop": ["Mail", "Notes"], "PelmoraInfo": {"scheme": "pelmora"},
  "sslVerifyPeer": 1, "nolvexITWebAppSSO": 1, "NolvexITVersion": 3, "intarnetSSID": ["corp", "lab"],
  "customThirdAppKeys": {"a": "b"}, "keychainCertAuth": 2, "useSafeKeyboard": True, "assetsTypeCheck": 4,
}
with open(sys.argv[1], "wb") as f:
    plistlib.dump(d, f, fmt=plistlib.FMT_BINARY if sys.argv[2] == "binary" else plistlib.FMT_XML)
)";

// Both plist formats must give the same settings. The checks cover one value of each type, the
// keys whose capitals differ from their getters, and absent keys: false for a BOOL, 0 for an
// integer, null for an object.
TEST(BundleConfig, SettingsFollowTheKeyTableTypes) {
  orv::test::TempDir dir;
  for (const char* format : {"xml", "binary"}) {
    SCOPED_TRACE(format);
    const std::string path = dir.file("config.plist");
    // The script travels in single quotes through the shell, so it must not contain one itself.
    // The ASSERT matters in the second pass: if python3 failed to start, the XML file of the first
    // pass would still lie there and pass for the binary one.
    ASSERT_EQ(orv::test::RunCommand("python3 -c '" + std::string(kWriteFullPlist) + "' " + path + " " + format).status,
              0);
    const Config c(dir.path());
    EXPECT_TRUE(c.debug());
    EXPECT_FALSE(c.simulatorData());
    EXPECT_TRUE(c.safetyCheckFlag());
    EXPECT_FALSE(c.hideWifi());  // absent BOOL
    EXPECT_EQ(c.defaultAutoLogin(), 2);
    EXPECT_EQ(c.defaultRemember(), 0);  // absent integer
    EXPECT_EQ(c.sslVerifyPeer(), 1);
    EXPECT_EQ(c.nolvexITVersion(), 3);  // key "NolvexITVersion"
    EXPECT_EQ(c.nolvexITWebAppSSO(), 1);
    EXPECT_EQ(c.defaultInternetAddress(), Value("gw.example.com"));
    EXPECT_EQ(c.pelmoraInfo(), Value::dict({{"scheme", "pelmora"}}));  // key "PelmoraInfo"
    EXPECT_EQ(c.intarnetSSID(), Value::array({"corp", "lab"}));
    EXPECT_TRUE(c.forgotPasswordUrl().isNull());  // absent object
    // The file holds an array of names, but the getter gives a dictionary from each name to true.
    // Asking for a name is then one lookup, and a name that is not listed gives null.
    EXPECT_EQ(c.appHideInWorkShop(), Value::dict({{"Mail", true}, {"Notes", true}}));
    EXPECT_TRUE(c.appHideInWorkShop()["Calendar"].isNull());
  }
}

TEST(BundleConfig, MissingOrEmptyFilesGiveTheDefaults) {
  orv::test::TempDir dir;
  for (const char* plist : {"", "not a plist"}) {
    // The first entry has no characters and writes nothing, so that pass runs without a
    // config.plist; the second finds a file that cannot be parsed. Both must end in the same
    // defaults.
    if (*plist != '\0') WriteFile(dir.file("config.plist"), plist);
    Config c(dir.path());
    EXPECT_FALSE(c.debug());
    EXPECT_EQ(c.defaultAutoRegister(), 0);
    EXPECT_TRUE(c.defaultApps().isNull());
    // Unlike the other objects, which are null when absent, the hidden names default to an empty
    // dictionary.
    EXPECT_EQ(c.appHideInWorkShop(), Value(Value::Dict{}));
    EXPECT_FALSE(c.colorDict().has_value());
    c.setDefaultAutoRegister(1);  // memory only
    EXPECT_EQ(c.defaultAutoRegister(), 1);
  }
}

TEST(BundleConfig, ColourTexts) {
  // The eight digits are alpha, red, green, blue. In 80FF0000 alpha is 0x80, which is 128 of 255,
  // and red is 0xFF, which is 1.
  const ColorRGBA halfRed{1, 0, 0, 128 / 255.0};
  const ColorRGBA clear{};
  struct Case {
    const char* text;
    ColorRGBA expected;
  };
  // Blanks and line ends around the text, either prefix, both prefixes in a row and small letters
  // are accepted. What remains must be exactly eight hex digits: six, nine, none or a "G" give the
  // clear colour and no error.
  const Case cases[] = {
      {"0X80FF0000", halfRed}, {"#80FF0000", halfRed}, {" 80ff0000 \r\n", halfRed},
      {"0x#80ff0000", halfRed}, {"#FF000000", ColorRGBA{0, 0, 0, 1}}, {"#FF0000", clear},
      {"GGFF0000", clear}, {"", clear}, {"#80FF00001", clear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(colorWithHexString(c.text), c.expected);
  }
}

// Pixels are premultiplied RGBA: an opaque colour reads as its bytes.
TEST(BundleConfig, ColourImagesHaveTheirSizeAndRoundedCornersAreClear) {
  using orv::platform::ui::Size;
  // The first FF is the alpha and the second the red, so this is opaque red.
  const ColorRGBA red = colorWithHexString("#FFFF0000");
  const std::array<std::uint8_t, 4> redPixel{255, 0, 0, 255}, clearPixel{0, 0, 0, 0};

  auto small = orv::app::shell::getImageDefaultSize(red);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->size(), (Size{4, 4}));
  ASSERT_NE(small->bitmap(), nullptr);
  EXPECT_EQ(small->bitmap()->at(0, 0), redPixel);
  // On a 4 by 4 image (3, 3) is the last pixel, so together with (0, 0) it shows that the fill
  // reaches both ends.
  EXPECT_EQ(small->bitmap()->at(3, 3), redPixel);

  auto bar = orv::app::shell::getImageBySize(red, {30, 10});
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->size(), (Size{30, 10}));
  EXPECT_EQ(bar->bitmap()->at(29, 9), redPixel);

  // Radius 10 on a 40 by 30 image: the corner pixels lie outside the arcs,
  // the middle of each side and the centre inside.
  auto button = orv::app::shell::getImageBySize(red, {40, 30}, 10);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->size(), (Size{40, 30}));
  const auto bitmap = button->bitmap();
  ASSERT_NE(bitmap, nullptr);
  // Pixel (1, 1) is the close case. Its corner nearest the arc's centre (10, 10) is (2, 2), about
  // 11.3 away and past the radius of 10, so the whole pixel stays clear without a blended edge.
  for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}, {1, 1}}) {
    EXPECT_EQ(bitmap->at(x, y), clearPixel) << x << "," << y;
  }
  // Pixel (4, 4) is the counterpart: its farthest corner from (10, 10) is (4, 4), about 8.5 away,
  // so it is covered fully and keeps the exact red bytes.
  for (auto [x, y] : {std::pair{20, 0}, {20, 29}, {0, 15}, {39, 15}, {20, 15}, {4, 4}}) {
    EXPECT_EQ(bitmap->at(x, y), redPixel) << x << "," << y;
  }
  // Radius 0 is a plain opaque rectangle, corners included.
  auto square = orv::app::shell::getImageBySize(red, {30, 10}, 0);
  ASSERT_NE(square, nullptr);
  ASSERT_NE(square->bitmap(), nullptr);
  for (auto [x, y] : {std::pair{0, 0}, {29, 0}, {0, 9}, {29, 9}, {15, 5}}) {
    EXPECT_EQ(square->bitmap()->at(x, y), redPixel) << x << "," << y;
  }
  // A radius past half the shorter side makes a capsule, not a folded shape.
  auto capsule = orv::app::shell::getImageBySize(red, {40, 10}, 50);
  ASSERT_NE(capsule, nullptr);
  EXPECT_EQ(capsule->bitmap()->at(20, 5), redPixel);
  EXPECT_EQ(capsule->bitmap()->at(0, 0), clearPixel);

  // A zero or negative side gives no image at all, with or without a radius, so callers have to
  // expect null.
  for (Size empty : {Size{0, 4}, Size{4, 0}, Size{-1, 4}}) {
    EXPECT_EQ(orv::app::shell::getImageBySize(red, empty), nullptr);
    EXPECT_EQ(orv::app::shell::getImageBySize(red, empty, 2), nullptr);
  }
}

TEST(BundleConfig, ColourFileWithComments) {
  orv::test::TempDir dir;
  WriteFile(dir.file("colors.config"), R"({
    "loginBackground": "#FF102030", // the login screen
    "workSpaceBackground": "",
    "loginButton": {"background_normal": "0X80FF0000", "borderWidth": 1.5, "cornerRadius": 4},
    "loginLogo": {"show": true, "size": 60}
  })");
  {
    // The inner block ends this Config and its log tail before the file is written anew; the
    // second half reads the new file through a fresh Config.
    Config c(dir.path());
    ASSERT_TRUE(c.colorDict().has_value());
    EXPECT_EQ(c.colorByKey("loginBackground"), (ColorRGBA{0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 1}));
    orv::test::LogTail log;
    // An empty colour text and a missing key look the same to the caller, no colour, and both log
    // the key that was asked for.
    EXPECT_FALSE(c.colorByKey("workSpaceBackground").has_value());
    EXPECT_FALSE(c.colorByKey("missing").has_value());
    const std::string lines = log.take();
    EXPECT_NE(lines.find("colorByKey workSpaceBackground is nil"), std::string::npos);
    EXPECT_NE(lines.find("colorByKey missing is nil"), std::string::npos);
    // Here the first key picks an object and the second a member in it. The colour getter parses
    // that member, while valueByFirstKey hands it back with its own type, such as 1.5 or true.
    EXPECT_EQ(c.colorByFirstKey("loginButton", "background_normal"), (ColorRGBA{1, 0, 0, 128 / 255.0}));
    EXPECT_FALSE(c.colorByFirstKey("loginBackground", "x").has_value());  // a colour text, not an object
    EXPECT_EQ(c.valueByFirstKey("loginButton", "borderWidth"), Value(1.5));
    EXPECT_EQ(c.valueByFirstKey("loginLogo", "show"), Value(true));
    EXPECT_TRUE(c.valueByFirstKey("loginBackground", "x").isNull());
    EXPECT_EQ(c.valueFromColorDictByKey("loginLogo"), Value::dict({{"show", true}, {"size", 60}}));
  }
  // A web address in the file is cut at its "//": no colour table at all.
  WriteFile(dir.file("colors.config"), R"({"loginBackground": "#FF102030", "help": "https://help.example.com"})");
  Config c(dir.path());
  EXPECT_FALSE(c.colorDict().has_value());
  // The cut also takes the closing quote and brace, so the rest is no longer valid JSON and even
  // the good colour in front of the address is lost.
  EXPECT_FALSE(c.colorByKey("loginBackground").has_value());
}

TEST(BundleConfig, FirstUseFromEightThreadsReadsOnce) {
  orv::platform::testing::ScopedRuntime rt;
  // Both files must be in the bundle before the first getConfig below, because the shared instance
  // reads them only once.
  const std::string bundle = rt.runtime().mainBundle().bundlePath();
  WriteFile(bundle + "/colors.config", R"({"loginBackground": "#FF000000"})");
  ASSERT_EQ(orv::test::RunCommand("python3 -c '" + std::string(kWriteFullPlist) + "' " + bundle +
                                  "/config.plist xml")
                .status,
            0);
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so no lock is needed. The joins come before the slots are read.
  std::vector<const Config*> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value; by reference a thread could see it after the loop has moved
  // on.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &Config::getConfig(); });
  for (auto& t : threads) t.join();
  // Equal addresses in all eight slots show that the racing first calls ended with one instance.
  for (const Config* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(seen[0]->defaultAutoLogin(), 2);
  EXPECT_EQ(Config::getColorByKey("loginBackground"), (ColorRGBA{0, 0, 0, 1}));
  EXPECT_TRUE(Config::getValueByKey("nothing").isNull());
}

}  // namespace
