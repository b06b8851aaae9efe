// The message placement (text wrapping at the phone and tablet limits,
// faces and their line breaks, unknown faces as text) on fixed widths, and
// the message view's look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/base_controls.h"
#include "app/kit/message_layout.h"
#include "platform/user_defaults.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

// Every character 10 points wide, every face image present but "missing".
MessageLayoutInput Input(const std::vector<std::string>& tokens, bool pad) {
  MessageLayoutInput in;
  in.tokens = &tokens;
  in.faceMap = {{"face_b", "/s01"}, {"face_a", "/s01"}, {"face_c", "/s02"}, {"missing", "/s09"}};
  in.imageExists = [](const std::string& name) { return name != "missing"; };
  in.width = [](std::string_view, double) { return 10.0; };
  in.pad = pad;
  in.viewHeight = 60;
  return in;
}

struct Expect {
  std::size_t index;  // of the piece
  MessagePiece piece;
};

struct Case {
  const char* name;
  std::vector<std::string> tokens;
  bool pad;
  std::vector<Expect> pieces;
  std::size_t count;
  MessageCursor end;
};

std::string Chars(std::size_t n) { return std::string(n, 'a'); }

TEST(MessageLayout, PlacesCharactersAndFacesByTheLimits) {
  const Case cases[] = {
      // A character goes where the cursor stands unless it stands past the
      // limit: 24 fit on a phone's line (the 24th at 246), 36 on a tablet's.
      {"phone text wraps past 248", {Chars(25)}, false,
       {{23, {"a", "", 246, 8, 10, 60}}, {24, {"a", "", 16, 32, 10, 60}}}, 25, {26, 32, 10, true}},
      {"tablet text fills to 366", {Chars(36)}, true, {{35, {"a", "", 366, 8, 10, 60}}}, 36, {376, 8, 10, false}},
      {"tablet text wraps past 368", {Chars(37)}, true, {{36, {"a", "", 16, 32, 10, 60}}}, 37, {26, 32, 10, true}},
      // Up to x 280 a face still fits on the line; past it the face breaks
      // the line first. The first name in sorted order wins.
      {"face at the phone's line end", {Chars(24), "/s01", "/s01"}, false,
       {{24, {"", "face_a", 256, 8, 20, 20}}, {25, {"", "face_a", 276, 8, 20, 20}}},
       26, {296, 8, 20, false}},
      {"face past the phone's limit breaks", {Chars(24), "/s01", "/s01", "/s02"}, false,
       {{26, {"", "face_c", 16, 32, 20, 20}}}, 27, {36, 32, 20, true}},
      // A code whose image is missing, or with no name at all, is text.
      {"missing face drawn as text", {"/s09"}, false,
       {{0, {"/", "", 16, 8, 10, 60}}, {3, {"9", "", 46, 8, 10, 60}}}, 4, {56, 8, 10, false}},
      {"unknown code drawn as text", {"/s77", "x"}, false, {{4, {"x", "", 56, 8, 10, 60}}}, 5, {66, 8, 10, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = layoutMessage(Input(c.tokens, c.pad));
    ASSERT_EQ(placed.pieces.size(), c.count);
    for (const auto& e : c.pieces) EXPECT_EQ(placed.pieces[e.index], e.piece) << "piece " << e.index;
    EXPECT_EQ(placed.cursor, c.end);
  }
}

TEST(MessageLayout, NoDataPlacesNothing) {
  MessageLayoutInput in = Input({}, false);
  in.tokens = nullptr;
  const auto placed = layoutMessage(in);
  EXPECT_TRUE(placed.pieces.empty());
  EXPECT_EQ(placed.cursor, (MessageCursor{16, 8, 0, false}));
}

// drawText:withFont: goes on from the cursor: on the fixed measurer a
// character of size 16 is 8 points wide.
TEST(MessageView, DrawTextContinuesFromTheCursor) {
  KitWorld world;
  MessageView view(ui::Rect{0, 0, 320, 90});
  view.upX = 240;
  view.upY = 8;
  view.drawText("abc", ui::Font::systemFont(16));
  EXPECT_EQ(view.upX, 24);
  EXPECT_EQ(view.upY, 32);
  EXPECT_EQ(view.lastPlusSize, 8);
  EXPECT_TRUE(view.isLineReturn);
}

TEST(MessageView, AMessageWithFacesOnAPhone) {
  KitWorld world(Measure::kPainted);
  platform::UserDefaults::standard().setObject(
      "FaceMap", platform::Value::dict({{"face_smile", "/s01"}, {"face_plain", "/s02"}}));
  auto view = ui::make<MessageView>(ui::Rect{0, 0, 320, 90});
  view->setBackgroundColor(ui::Color::white());
  // Without data nothing is drawn and the cursor stays.
  EXPECT_TRUE(world.expectGolden(*view, "message-empty"));
  EXPECT_EQ(view->upX, 0);
  view->showMessage({"Hello ", "/s01", " the meeting moved to ten ", "/s02", " see you there ", "/s01", "/s99"});
  EXPECT_TRUE(world.expectGolden(*view, "message-faces-phone"));
  EXPECT_TRUE(view->isLineReturn);
  EXPECT_GT(view->upY, 8);
}

}  // namespace
}  // namespace orv::app::test
