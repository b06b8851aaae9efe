// Animation on the clock (View::animate and keyed layer records) and image
// records (named look-up, header sizes).
#include <filesystem>
#include <fstream>

#include "platform/bundle.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

// Checks when animations end, how sublayers are ordered and how images are found and sized. The
// animation tests start a block or a keyed record, move the clock through the driver or the main
// loop, then compare what the completion or the StopLog delegate heard with the keys the layer
// still holds. The image tests write small files into the bundle directory and look them up by
// name, so the writing has to come before the look-up. The sublayer test needs neither clock nor
// files.
class Animation : public UiTest {};

TEST_F(Animation, CompletionAfterDelayPlusDurationOnTheClock) {
  auto v = make<View>(Rect(0, 0, 10, 10));
  std::optional<bool> finished;
  View::animate(0.2, 0.1, 0, [&] { v->setAlpha(0.3); }, [&](bool f) { finished = f; });
  EXPECT_EQ(v->alpha(), 0.3);  // the model value at once
  EXPECT_NE(v->layer().animationForKey("opacity"), nullptr);
  driver.advance(0.29);
  // Tests that the optional is still empty, so the completion has not run at all; a completion
  // called with false would fail here too.
  EXPECT_FALSE(finished);
  driver.advance(0.01);  // 0.1 + 0.2 lands on 0.3 s exactly
  ASSERT_TRUE(finished);
  EXPECT_TRUE(*finished);
  EXPECT_EQ(v->layer().animationForKey("opacity"), nullptr);
}

TEST_F(Animation, RemovingAnimationsEndsTheBlockUnfinishedOnTheNextTurn) {
  auto v = make<View>(Rect(0, 0, 10, 10));
  auto w = make<View>(Rect(0, 0, 10, 10));
  std::vector<bool> results;
  View::beginAnimations("move");
  View::setAnimationDuration(1.0);
  View::setAnimationDidStop([&](bool f) { results.push_back(f); });
  v->setCenter({50, 50});
  w->setFrame(Rect(0, 0, 20, 20));
  View::commitAnimations();
  // The removal runs inside a posted turn so that the check after it, still in the same turn, can
  // tell a deferred callback from an inline one.
  rt.main().post([&] {
    // Only v loses its animations here, yet w's keys must be gone as well, because both changes
    // belong to one block with one stop callback.
    v->layer().removeAllAnimations();
    EXPECT_TRUE(results.empty());  // never inline
  });
  rt.main().runUntilIdle();
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(w->layer().animationKeys().empty());  // the whole block ended
  // Settling afterwards gives the block's own 1.0 s end a chance to fire; the count must stay at
  // one, so an ended block does not report again.
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(results.size(), 1u);
}

struct StopLog : AnimationDelegate {
  std::vector<std::string> stops;
  void animationDidStop(const AnimationRecord& r, bool finished) override {
    // A transition is logged by its type and other kinds by their key path, giving entries such as
    // "rippleEffect YES" or "strokeEnd NO".
    stops.push_back((r.kind == AnimationRecord::Kind::kTransition ? r.type : r.keyPath) + (finished ? " YES" : " NO"));
  }
};

TEST_F(Animation, KeyedRecordsEndOnTheClockAndForeverOnesLeaveSettleFree) {
  auto layer = std::make_shared<ShapeLayer>();
  // One delegate serves the three records, so their stops land in a single list whose order can be
  // compared.
  auto delegate = std::make_shared<StopLog>();
  auto ripple = AnimationRecord::transition("rippleEffect", "", 1.5);
  ripple.delegate = delegate;
  layer->addAnimation(ripple, "topView");
  auto spin = AnimationRecord::property("transform.rotation", Value(0.0), Value(6.28), 1.0);
  spin.repeatCount = kRepeatForever;
  spin.delegate = delegate;
  layer->addAnimation(spin, "spin");
  auto stroke = AnimationRecord::property("strokeEnd", Value(0.0), Value(1.0), 0.5);
  stroke.delegate = delegate;
  layer->addAnimation(stroke, "draw");
  // Replacing a key stops the old record unfinished.
  layer->addAnimation(stroke, "draw");
  EXPECT_EQ(layer->animationForKey("topView")->type, "rippleEffect");

  EXPECT_TRUE(driver.settle());  // the spin never ends and does not count
  // The replaced stroke reports NO first, its successor ends at 0.5 s and the ripple at 1.5 s. The
  // spin has no entry yet, although a pass of it lasts only 1.0 s.
  EXPECT_EQ(delegate->stops, (std::vector<std::string>{"strokeEnd NO", "strokeEnd YES", "rippleEffect YES"}));
  EXPECT_NE(layer->animationForKey("spin"), nullptr);
  layer->removeAnimationForKey("spin");
  rt.main().runUntilIdle();
  EXPECT_EQ(delegate->stops.back(), "transform.rotation NO");
}

TEST_F(Animation, AKeyFrameRecordWithAFractionalRepeatEndsAfterItsRepeatsAndIsRemoved) {
  auto layer = std::make_shared<Layer>();
  auto delegate = std::make_shared<StopLog>();
  auto shake = AnimationRecord::keyframe("transform.translation.x", {Value(-7.0), Value(0.0), Value(7.0)}, 0.4);
  // One and a half passes of 0.4 s make 0.6 s, the total that the clock steps below are measured
  // against.
  shake.repeatCount = 1.5;
  shake.delegate = delegate;
  EXPECT_DOUBLE_EQ(shake.totalSeconds(), 0.6);
  layer->addAnimation(shake, "shake");
  // An ASSERT, because the next lines dereference the record and must not run on null.
  ASSERT_NE(layer->animationForKey("shake"), nullptr);
  EXPECT_EQ(layer->animationForKey("shake")->kind, AnimationRecord::Kind::kKeyframe);
  EXPECT_EQ(layer->animationForKey("shake")->values.size(), 3u);
  // 599 ms is well past a single 400 ms pass but 1 ms short of the full 600 ms.
  rt.main().advance(std::chrono::milliseconds(599));
  EXPECT_TRUE(delegate->stops.empty()) << "one duration is not the end";
  EXPECT_NE(layer->animationForKey("shake"), nullptr);
  // Brings the clock to 601 ms, just over the end, so the test does not depend on hitting 600 ms
  // exactly.
  rt.main().advance(std::chrono::milliseconds(2));
  EXPECT_EQ(delegate->stops, (std::vector<std::string>{"transform.translation.x YES"}));
  EXPECT_EQ(layer->animationForKey("shake"), nullptr);
}

TEST_F(Animation, AFillModeIsRecordedAsGivenAndChangesNeitherTheEndNorTheRemoval) {
  auto layer = std::make_shared<ShapeLayer>();
  auto erase = AnimationRecord::property("strokeStart", Value(0.0), Value(1.0), 0.6);
  EXPECT_EQ(erase.fillMode, "removed") << "the platform's default";
  erase.fillMode = "forwards";
  layer->addAnimation(erase, "aaaaa");
  ASSERT_NE(layer->animationForKey("aaaaa"), nullptr);
  EXPECT_EQ(layer->animationForKey("aaaaa")->fillMode, "forwards");
  rt.main().advance(std::chrono::milliseconds(600));
  EXPECT_EQ(layer->animationForKey("aaaaa"), nullptr) << "removed on completion all the same";
  // The record ran from 0 to 1, but the layer's own field was not written by it and keeps its
  // initial 0.
  EXPECT_EQ(layer->strokeStart, 0) << "no value is held by the fill mode";
}

class Sublayers : public UiTest {};

TEST_F(Sublayers, InsertPlacesByIndexMovesAPresentLayerAndAppendsPastTheEnd) {
  Layer host;
  auto a = std::make_shared<Layer>(), b = std::make_shared<Layer>(), c = std::make_shared<Layer>();
  // Spells the current order as letters by comparing pointers; a layer that is none of the three,
  // or a null one, would show as "?".
  auto order = [&] {
    std::string out;
    for (const auto& l : host.sublayers()) out += l == a ? "a" : l == b ? "b" : l == c ? "c" : "?";
    return out;
  };
  host.insertSublayer(a, 0);
  host.insertSublayer(b, 0);
  EXPECT_EQ(order(), "ba");
  host.insertSublayer(c, 1);
  EXPECT_EQ(order(), "bca");
  // The index counts after the layer is taken out: "bca" without b is "ca", and position 2 is then
  // its end, giving "cab". Counting in the old list would put b before a and give "cba".
  host.insertSublayer(b, 2);
  EXPECT_EQ(order(), "cab") << "moved, not doubled";
  host.insertSublayer(a, 99);
  EXPECT_EQ(order(), "cba");
  // A null layer is ignored and leaves no empty entry in the list.
  host.insertSublayer(nullptr, 0);
  EXPECT_EQ(order(), "cba");
}

// Minimal image files: the header fields the reader looks at.
void writePng(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h) {
  // The 16 bytes given are followed by zeros up to 33; the loop fills eight of those, the width
  // from offset 16 and the height from offset 20.
  unsigned char bytes[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int i = 0; i < 4; ++i) {
    // Highest byte first: a width of 320 (0x140) is stored as 00 00 01 40.
    bytes[16 + i] = static_cast<unsigned char>(w >> (24 - 8 * i));
    bytes[20 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
  }
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before a look-up reads it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void writeJpeg(const std::filesystem::path& p, std::uint16_t w, std::uint16_t h) {
  // Height comes before width here, each with its high byte first: 640 by 960 is stored as 03 C0
  // 02 80. The casts are needed because a braced list refuses narrowing from int.
  const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xC0, 0x00, 0x11, 0x08,
                                 static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h),
                                 static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w), 0x03};
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void writeGif(const std::filesystem::path& p, std::uint16_t w, std::uint16_t h) {
  // The opposite of the JPEG layout: width first, low byte first, so 16 by 8 becomes 10 00 08 00.
  const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                 static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8), 0, 0, 0};
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class Images : public UiTest {
 protected:
  std::filesystem::path bundle() {
    std::filesystem::path b = Bundle::main().bundlePath();
    // An ofstream does not create missing directories, so without this the writers would fail
    // silently and the look-ups would find nothing.
    std::filesystem::create_directories(b);
    return b;
  }
};

TEST_F(Images, NamedLookUpByScaleAndHeaderSizes) {
  const auto b = bundle();
  writePng(b / "back_off.png", 24, 24);
  writePng(b / "back_off@2x.png", 48, 48);
  writePng(b / "tabBar.png", 320, 49);
  writeJpeg(b / "Default@2x.jpg", 640, 960);
  writeGif(b / "spinner.gif", 16, 8);
  writePng(b / "icon~ipad.png", 76, 76);
  std::ofstream(b / "broken.png") << "not an image";

  // Expected sizes are in points, that is the header's pixels divided by the scale: 640 by 960 at
  // @2x gives 320 by 480.
  struct Case {
    const char* name;
    Size points;
    double scale;
  } cases[] = {
      {"back_off", {24, 24}, 2},         // the device's @2x first
      {"back_off.png", {24, 24}, 2},     // an extension still finds the scaled file
      {"tabBar", {320, 49}, 1},
      {"Default@2x", {320, 480}, 2},     // .jpg after .png
      {"spinner.gif", {16, 8}, 1},
  };
  for (const auto& c : cases) {
    auto image = Image::named(c.name);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->size(), c.points) << c.name;
    EXPECT_EQ(image->scale(), c.scale) << c.name;
  }
  EXPECT_EQ(Image::named("clear"), nullptr);
  // The file exists, but no size can be read from its content, so the result is null just as for a
  // missing name.
  EXPECT_EQ(Image::named("broken"), nullptr);
  EXPECT_EQ(Image::named("icon"), nullptr);  // ~ipad files are for pads only

  // The right orientation swaps the sides, 320 by 49 becoming 49 by 320. The dereference relies on
  // "tabBar" having passed the loop above.
  auto turned = Image::withImage(*Image::named("tabBar"), 1, ImageOrientation::kRight);
  EXPECT_EQ(turned->size(), (Size{49, 320}));
  auto fill = Image::withColor({4, 128}, Color::white());
  EXPECT_EQ(fill->size(), (Size{4, 128}));
  EXPECT_EQ(fill->fillColor(), Color::white());
  // The insets come back as given, even though 20 + 20 is more than the image's width of 4.
  EXPECT_EQ(fill->resizableWithCapInsets({20, 20, 20, 20})->capInsets(), (EdgeInsets{20, 20, 20, 20}));
}

// Makes its own runtime with the pad profile instead of using the fixture. Both files are present,
// so the size of 76 rather than 60 shows which one was chosen.
TEST(ImagesOnAPad, TildeIpadFilesWin) {
  platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, DeviceProfile::pad()});
  platform::testing::Driver driver;
  std::filesystem::path b = Bundle::main().bundlePath();
  std::filesystem::create_directories(b);
  writePng(b / "icon.png", 60, 60);
  writePng(b / "icon~ipad.png", 76, 76);
  auto image = Image::named("icon");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), (Size{76, 76}));
}

}  // namespace
}  // namespace orv::platform::ui::test
