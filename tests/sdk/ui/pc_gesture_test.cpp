// The pattern views' decisions without views: joining along touch paths,
// judging set and unlock gestures, clearing, and the grid's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ui/pc_gesture.h"

namespace orv::sdk::gesture {
namespace {

// A phone's grid (375 wide: d 60, grid 355).
Grid PhoneGrid(int type, std::function<bool(const std::string&)> verify = {}) {
  // Without a callback the default is an empty std::function, which the set-type tests leave in
  // place; the unlock and verify tests pass one that answers for the store.
  return Grid(type, circleFrames(355, circleDiameter(375)), std::move(verify));
}

// Tags count from 1 and frames from 0, so tag 5 reads frames()[4].
GPoint Centre(const Grid& g, int tag) { return g.frames()[tag - 1].center(); }

// A touch path: tags of circles touched at their centres, 0 for a point in
// the gap between circles 1, 2, 4 and 5.
void Draw(Grid& g, const std::vector<int>& path) {
  const GRect& one = g.frames()[0];
  // Five points past the right and bottom edges of circle 1. The gap is (355 - 180) / 3, about
  // 58.3 points, so the point lies clear of all four circles around it.
  const GPoint gap{one.x + one.w + 5, one.y + one.h + 5};
  for (std::size_t i = 0; i < path.size(); ++i) {
    const GPoint p = path[i] == 0 ? gap : Centre(g, path[i]);
    // Only the first point begins the touch; the rest move it. Beginning matters to callers that
    // draw twice on one grid, since it is what clears a drawing already judged.
    if (i == 0) {
      g.touchBegan(p);
    } else {
      g.touchMoved(p);
    }
  }
}

TEST(PcGesture, TouchPathsJoinCirclesAndJumpOverOneBetween) {
  struct Case {
    const char* name;
    std::vector<int> path;
    const char* text;
  } cases[] = {
      {"a jump joins the one between", {1, 3}, "123"},
      {"neighbours add nothing", {1, 2, 4, 5}, "1245"},
      {"the diagonal across 5", {7, 3}, "753"},
      {"the long diagonal", {1, 9}, "159"},
      {"a start between circles joins nothing until a circle", {0, 5, 6}, "56"},
      {"a joined circle is not joined again", {4, 5, 6, 5, 2}, "4562"},
      {"a jump over a joined circle adds nothing", {2, 1, 3}, "213"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh grid for each case, so no circle joined by an earlier path can count as already
    // joined here.
    Grid g = PhoneGrid(kTypeSet);
    Draw(g, c.path);
    // The text lists the tags in joining order, with a jumped circle placed before the one the
    // finger reached: 1 then 3 gives "123".
    EXPECT_EQ(g.text(), c.text);
  }
}

TEST(PcGesture, AnglesPointToTheNextCircleAndTrianglesShowOnlyWhileSetting) {
  Grid set = PhoneGrid(kTypeSet);
  // Two jumps in one path: 2 is added between 1 and 3, and 6 between 3 and 9, so five circles are
  // joined by three touch points.
  Draw(set, {1, 3, 9});
  // 1 → 2 → 3 along the row: angle 0 + π/2; 3 → 9 down the column: π.
  EXPECT_DOUBLE_EQ(set.angle(0), std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(set.angle(1), std::numbers::pi / 2) << "the jumped circle takes A's angle";
  EXPECT_DOUBLE_EQ(set.angle(2), std::numbers::pi);
  EXPECT_EQ(set.text(), "12369");
  // state() counts from 0, so these are circles 1, 2, 3, 6 and 9, the whole path. Only the circle
  // joined last has the separate last state.
  const std::vector<int> setStates = {set.state(0), set.state(1), set.state(2), set.state(5), set.state(8)};
  EXPECT_EQ(setStates, (std::vector<int>{kSelected, kSelected, kSelected, kSelected, kLastSelected}));
  EXPECT_TRUE(circleLook(set.state(0)).triangle.has_value());
  // The last circle has no next one to point to, so its look carries no triangle.
  EXPECT_FALSE(circleLook(set.state(8)).triangle.has_value());

  // The touch is not ended here, so these are the states of a drawing still in progress, not of a
  // judged one.
  Grid unlock = PhoneGrid(kTypeUnlock, [](const std::string&) { return false; });
  Draw(unlock, {1, 3, 9});
  for (int i : unlock.joined()) EXPECT_FALSE(circleLook(unlock.state(i)).triangle.has_value()) << i;
}

TEST(PcGesture, SetGesturesAreJudgedTwice) {
  Grid g = PhoneGrid(kTypeSet);
  Draw(g, {1, 2, 3});
  Outcome o = g.touchEnded();
  // Three circles are refused here and four are accepted below, which pins the minimum between
  // them.
  EXPECT_EQ(o.kind, Outcome::kTooShort);
  EXPECT_EQ(o.gesture, "123");
  EXPECT_EQ(g.state(0), kError);
  EXPECT_EQ(g.state(2), kLastError);
  // The line takes its colour from the state of the first joined circle, so marking that circle as
  // an error turns the line red.
  EXPECT_EQ(lineColour(g.firstState()), kRed);
  // The grid only says when to clear: later after a refusal, now after an accepted first gesture,
  // not at all after a right one. The caller does the clearing.
  EXPECT_EQ(g.clearAfterJudging(), Grid::Clear::kLater);
  EXPECT_EQ(g.firstGesture(), std::nullopt);

  Draw(g, {1, 2, 3, 6});  // the touch clears the red drawing at once
  EXPECT_EQ(g.state(0), kSelected);
  o = g.touchEnded();
  EXPECT_EQ(o.kind, Outcome::kFirstSet);
  EXPECT_EQ(g.firstGesture(), std::optional<std::string>("1236"));
  EXPECT_EQ(g.clearAfterJudging(), Grid::Clear::kNow);
  // kNow is only an answer, so the test resets the grid itself, in the view's place.
  g.reset();
  EXPECT_TRUE(g.joined().empty());

  Draw(g, {1, 2, 3, 6, 9});
  o = g.touchEnded();
  EXPECT_EQ(o.kind, Outcome::kSecondSet);
  // "12369" is compared with the held "1236" and differs, so the outcome is a second gesture with
  // a false result.
  EXPECT_FALSE(o.result);
  EXPECT_EQ(g.state(0), kError);
  EXPECT_EQ(g.firstGesture(), std::optional<std::string>("1236")) << "the first is held";

  // No reset comes before this drawing; beginning the touch removes the red one. The retry is
  // judged against the same held first gesture.
  Draw(g, {1, 2, 3, 6});
  o = g.touchEnded();
  EXPECT_EQ(o.kind, Outcome::kSecondSet);
  EXPECT_TRUE(o.result);
  EXPECT_TRUE(g.success());
  EXPECT_EQ(g.clearAfterJudging(), Grid::Clear::kLeave);
}

TEST(PcGesture, UnlockGesturesAskTheStoreWithoutAMinimum) {
  std::vector<std::string> asked;
  Grid g = PhoneGrid(kTypeUnlock, [&](const std::string& t) {
    asked.push_back(t);
    return t == "1";
  });
  // Two circles would be too short while setting; here they reach the callback and are judged as a
  // login.
  Draw(g, {5, 6});
  Outcome o = g.touchEnded();
  EXPECT_EQ(o.kind, Outcome::kLogin);
  EXPECT_FALSE(o.result);
  EXPECT_EQ(g.state(4), kError);
  EXPECT_EQ(g.clearAfterJudging(), Grid::Clear::kLater);
  g.reset();
  g.reset();  // the delayed clearing after a touch finds nothing
  EXPECT_TRUE(g.joined().empty());
  EXPECT_EQ(g.state(4), kNormal);
  EXPECT_EQ(g.angle(4), 0);

  Draw(g, {1});
  o = g.touchEnded();
  EXPECT_TRUE(o.result);
  EXPECT_EQ(g.clearAfterJudging(), Grid::Clear::kLeave);
  EXPECT_EQ(g.state(0), kLastSelected) << "a right gesture stays drawn";
  // One call for each lifted touch, each with the full text. Being asked during the drawing would
  // have added entries such as "5".
  EXPECT_EQ(asked, (std::vector<std::string>{"56", "1"}));

  // The callback would accept anything and log the call, so asking it about an empty drawing would
  // show both in the outcome and in the size of asked.
  Grid empty = PhoneGrid(kTypeVerify, [&](const std::string& t) {
    asked.push_back(t);
    return true;
  });
  Draw(empty, {0});
  EXPECT_EQ(empty.touchEnded().kind, Outcome::kNothing) << "nothing joined judges nothing";
  EXPECT_EQ(asked.size(), 2u);
}

TEST(PcGesture, Geometry) {
  // 320 and 321 stand on either side of a step: a width of exactly 320 still takes the smaller
  // diameter.
  const std::pair<double, double> diameters[] = {{320, 50}, {321, 60}, {375, 60}, {414, 70}, {768, 80}};
  for (const auto& [w, d] : diameters) EXPECT_EQ(circleDiameter(w), d) << w;
  const auto frames = circleFrames(355, 60);
  // The space left by three circles is split in three: two whole gaps between circles and half a
  // gap at each edge, 29.17 + 60 + 58.33 + 60 + 58.33 + 60 + 29.17 = 355.
  const double g = (355 - 180) / 3.0;
  EXPECT_EQ(frames[0], (GRect{g / 2, g / 2, 60, 60}));
  // Index 5 is circle 6, third column and second row, so x is 29.17 + 2 * 118.33 = 265.83 and y is
  // 147.5.
  EXPECT_EQ(frames[5], (GRect{g / 2 + 2 * (60 + g), g / 2 + (60 + g), 60, 60}));
  EXPECT_EQ(previewFrames(40)[8], (GRect{5.0 / 3 + 2 * (10 + 10.0 / 3), 5.0 / 3 + 2 * (10 + 10.0 / 3), 10, 10}));
  // The grid is centred across the width, and its centre sits at a share of the height: 667 * 0.6
  // - 177.5 = 222.7. That share is 0.65 on the 320 by 480 screen.
  EXPECT_EQ(gridFrame(false, false, 375, 667), (GRect{10, 667 * 0.6 - 177.5, 355, 355}));
  EXPECT_EQ(gridFrame(false, false, 320, 480), (GRect{25, 480 * 0.65 - 135, 270, 270}));
  EXPECT_EQ(gridFrame(true, false, 768, 1024), (GRect{384 - 249, 1024 * 0.7 - 374, 498, 748}));
  EXPECT_EQ(gridFrame(true, true, 1024, 768), (GRect{512 - 249, 768 * 0.75 - 374, 498, 748}));
  const CircleLook normal = circleLook(9);
  EXPECT_EQ(normal.outline, kGrey);
  EXPECT_FALSE(normal.inner.has_value());
}

}  // namespace
}  // namespace orv::sdk::gesture
