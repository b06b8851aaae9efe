// The SDK screens' colour texts, commented configuration and bundle images.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/draw/bitmap.h"
#include "sdk/ui/color_hex.h"
#include "sdk/ui/image_login_bundle.h"
#include "sdk/ui/parse_config.h"
#include "sdk_ui_env.h"

namespace orv::sdk {
namespace {

namespace fs = std::filesystem;

using testing::CopySdkBundle;

// Feeds texts and small files to the colour, configuration and image helpers and compares what
// comes back, without any window. The colour text and comment cutting cases need nothing else. The
// others first build a runtime and put files into its bundle, because the helpers look there.
// Several tests also ask before the files are in place or read, to pin down that order.
struct ColorCase {
  const char* text;
  ui::Color expected;
};

TEST(SdkColorText, TheEdgeCasesOfTheColourText) {
  // Spaces around the text and the prefix are dropped, and exactly eight characters must remain,
  // read in pairs as alpha, red, green and blue. In "#0X80FF00" the remaining pairs are "0X",
  // "80", "FF" and "00", which give alpha 0, red 128, green 255 and blue 0. Any other length gives
  // the clear colour.
  const ColorCase cases[] = {
      {"#FF0000FF", ui::Color::rgba(0, 0, 1, 1)},  // the first pair is the alpha
      {"0x80FFFFFF", ui::Color::rgba(1, 1, 1, 128 / 255.0)},
      {" \n#ff000000\t ", ui::Color::rgba(0, 0, 0, 1)},
      {"#FFF", ui::Color::clear()},
      {"FFFFFF", ui::Color::clear()},
      {"#FF00FF00F", ui::Color::clear()},  // nine digits
      {"0X#80FF0000", ui::Color::rgba(1, 0, 0, 128 / 255.0)},  // both prefixes go
      {"#0X80FF00", ui::Color::rgba(128 / 255.0, 1, 0, 0)},  // only the "#" goes: "0X" reads 0
      {"FFG0ZZ10", ui::Color::rgba(0, 0, 16 / 255.0, 1)},  // "G0" and "ZZ" read 0
      {"FFFG0000", ui::Color::rgba(15 / 255.0, 0, 0, 1)},  // "FG" reads its leading "F"
      {"", ui::Color::clear()},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ui::Color got = colorWithHexString(c.text);
    // The channels are quotients of 255, so they are compared with a tiny allowance and not for
    // equality.
    EXPECT_NEAR(got.red, c.expected.red, 1e-9);
    EXPECT_NEAR(got.green, c.expected.green, 1e-9);
    EXPECT_NEAR(got.blue, c.expected.blue, 1e-9);
    EXPECT_NEAR(got.alpha, c.expected.alpha, 1e-9);
  }
}

TEST(SdkColorText, ImagesOfOneColourHaveTheirSizeAndRoundedCorners) {
  platform::testing::ScopedRuntime rt;
  const ui::Color red = ui::Color::rgba(1, 0, 0, 1);
  auto square = getImageDefaultSize(red);
  ASSERT_TRUE(square);
  // No size is passed here, so this is the helper's own default.
  EXPECT_EQ(square->size(), (ui::Size{4, 4}));
  EXPECT_EQ(square->bitmap()->at(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  auto round = getImageBySize(red, {40, 20}, 10);
  ASSERT_TRUE(round);
  EXPECT_EQ(round->size(), (ui::Size{40, 20}));
  // With a radius of 10 the corner's arc is centred at (10, 10). The middle of the first pixel is
  // about 13.4 away from it, so that pixel is not painted.
  EXPECT_EQ(round->bitmap()->at(0, 0)[3], 0) << "a corner outside the radius stays clear";
  EXPECT_EQ(round->bitmap()->at(20, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  // A width of zero gives no image at all, not an empty one.
  EXPECT_EQ(getImageBySize(red, {0, 10}), nullptr);
}

TEST(SdkConfigText, CommentsAreCutAndOnlyAnObjectIsAConfiguration) {
  using V = platform::Value;
  auto parse = [](const char* text) { return OrvantaParseConfig::dictionaryByDeleteNotes(std::string_view(text)); };
  // Each comment ends at its line break, so the lines after it survive and the rest is still valid
  // JSON.
  const auto dict = parse("{\n  \"loginBackground\": \"#FFFFFFFF\", // page\n  \"loginVYOffset\": 4 // up\n}\n");
  ASSERT_TRUE(dict);
  EXPECT_EQ((*dict)["loginBackground"].asString(), "#FFFFFFFF");
  EXPECT_EQ((*dict)["loginVYOffset"].asInt(), 4);
  // Once the comments are cut, nothing is left to parse.
  EXPECT_EQ(parse("// nothing\n// but comments\n"), std::nullopt);
  // What remains is an unclosed string, so the whole text is refused.
  EXPECT_EQ(parse("{\"home\": \"http://gateway.example\"}"), std::nullopt) << "the URL's // cuts the line";
  EXPECT_EQ(parse("42"), std::nullopt) << "a top-level number is no configuration";
  EXPECT_EQ(parse("[1, 2]"), std::nullopt);
  EXPECT_EQ(OrvantaParseConfig::dictionaryByDeleteNotes(std::nullopt), std::nullopt);
  // An empty object is still a configuration, which is different from having none.
  EXPECT_EQ(parse("{}"), V(V::Dict{}));
}

TEST(SdkConfigText, TheSharedObjectAnswersColoursOnlyAfterReadingTheFiles) {
  platform::testing::ScopedRuntime rt;
  const fs::path main = rt.runtime().mainBundle().bundlePath();
  // The file has to be in the main bundle before readSeting() runs.
  fs::create_directories(main);
  std::ofstream(main / "colors.config") << "{\"bar\": \"#FF00FF00\", // green\n \"none\": \"\"}\n";
  auto config = OrvantaParseConfig::getConfig();
  EXPECT_EQ(config, OrvantaParseConfig::getConfig()) << "one per runtime";
  EXPECT_EQ(OrvantaParseConfig::getColorByKey("bar"), std::nullopt) << "nothing read on creation";
  // Colours are answered only from here on, although the file was there before the object was
  // made.
  config->readSeting();
  EXPECT_EQ(OrvantaParseConfig::getColorByKey("bar"), ui::Color::rgba(0, 1, 0, 1));
  // The colour parser alone turns an empty text into the clear colour, but a lookup by key reports
  // no colour for it.
  EXPECT_EQ(config->colorByKey("none"), std::nullopt);
  EXPECT_EQ(config->colorByKey("missing"), std::nullopt);
}

TEST(SdkConfigText, TheBundlesSampleConfigurationParses) {
  platform::testing::ScopedRuntime rt;
  const fs::path bundle = CopySdkBundle(rt);
  std::ifstream in(bundle / "colors.config");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto dict = OrvantaParseConfig::dictionaryByDeleteNotes(std::string_view(text));
  ASSERT_TRUE(dict);
  // The colour lies one level down, in the dictionary of the login button.
  EXPECT_EQ(colorWithHexString((*dict)["loginButton"]["background_normal"].asString()),
            ui::Color::rgba(75 / 255.0, 147 / 255.0, 254 / 255.0, 1));
}

TEST(SdkBundleImages, ByNameByPathAndMissing) {
  platform::testing::ScopedRuntime rt;
  EXPECT_EQ(imageLoginBundleNamed("back_off.png"), nullptr) << "no SDK bundle yet";
  const fs::path bundle = CopySdkBundle(rt);
  auto byName = imageLoginBundleNamed("nav_right");
  // The name has no extension, and the file is found under exactly that name.
  auto byPath = imageLoginBundleWithContentsOfFile("/some/other/dir/nav_right");
  ASSERT_TRUE(byName && byPath);
  EXPECT_EQ(byName->path(), byPath->path());
  // Only the last part of the given path counts, so the foreign directory is ignored and both
  // calls reach the same file.
  EXPECT_EQ(byName->path(), (bundle / "nav_right").string());
  EXPECT_EQ(imageLoginBundleNamed("missing.png"), nullptr);
  // Nothing cached: a file replaced between calls is read again.
  fs::copy_file(bundle / "clear.png", bundle / "back_off.png", fs::copy_options::overwrite_existing);
  // The copied file is a single pixel, so the size tells the new content from the old.
  EXPECT_EQ(imageLoginBundleNamed("back_off.png")->size(), (ui::Size{1, 1}));
}

TEST(SdkBundleImages, EveryImageTheScreensNameIsInTheBundle) {
  platform::testing::ScopedRuntime rt;
  CopySdkBundle(rt);
  for (const char* name :
       {"back_off.png", "back_on.png", "clear.png", "navBar.png", "navBar_64.png", "nav_right", "setting_on.png"}) {
    SCOPED_TRACE(name);
    auto image = imageLoginBundleNamed(name);
    ASSERT_TRUE(image);
    // An image object can exist before its pixels are decoded, so the bitmap is asked for as well.
    EXPECT_TRUE(image->bitmap()) << "decodes";
  }
}

}  // namespace
}  // namespace orv::sdk
