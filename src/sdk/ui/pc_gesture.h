// What the gesture lock's pattern views decide, without views: the grid's
// geometry, the circles' states and colours, the joining of circles along
// a drawing (a straight jump over one circle joins it too) and the judging
// of set and unlock gestures. The views carry out its answers.
//
// Owner: main (one grid per view).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::sdk::gesture {

struct GPoint {
  double x = 0, y = 0;
  bool operator==(const GPoint&) const = default;
};

struct GRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(GPoint p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  GPoint center() const { return {x + w / 2, y + h / 2}; }
  bool operator==(const GRect&) const = default;
};

// Circle states.
inline constexpr int kNormal = 1;
inline constexpr int kSelected = 2;
inline constexpr int kError = 3;
inline constexpr int kLastSelected = 4;
inline constexpr int kLastError = 5;

// Grid types.
inline constexpr int kTypeSet = 1;
inline constexpr int kTypeUnlock = 2;
inline constexpr int kTypeVerify = 3;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kGrey{100, 100, 100};
inline constexpr Rgb kBlue{29, 102, 199};
inline constexpr Rgb kRed{254, 82, 92};

// A state's outline, inner disc and direction triangle (none: not drawn);
// any unknown state looks normal.
struct CircleLook {
  Rgb outline;
  std::optional<Rgb> inner;
  std::optional<Rgb> triangle;
};
CircleLook circleLook(int state);
bool isErrorState(int state);
// The connecting line's colour by the first joined circle's state.
Rgb lineColour(int firstState);

// Circle diameter by the screen's width: 50 up to 320, 60 up to 375, 70 up
// to 414, 80 above.
double circleDiameter(double screenWidth);
// The nine circle frames of a grid `width` wide with diameter `d`: gap
// g = (width − 3d) / 3, circle i at (g/2 + (d+g)(i mod 3), g/2 + (d+g)(i div 3)).
std::vector<GRect> circleFrames(double width, double d);
// The preview's nine frames (d = 10).
std::vector<GRect> previewFrames(double width);
// The grid's frame on the screen: `shortSide`/`longSide` of the main screen,
// its current width and height, by idiom and (tablet) orientation.
GRect gridFrame(bool pad, bool landscape, double screenWidth, double screenHeight);

// The text of a gesture: the tags (1 to 9) of the joined circles in order.
std::string gestureText(const std::vector<int>& tags);

// What the end of a drawing asks of the host.
struct Outcome {
  enum Kind { kNothing, kTooShort, kFirstSet, kSecondSet, kLogin } kind = kNothing;
  std::string gesture;
  bool result = false;
};

// One grid's drawing: nine circles (index 0 to 8, tag index + 1), their
// states and angles, the joined ones in order, the finger and the judging.
class Grid {
 public:
  // `verify` answers whether an unlock gesture is right (the store's).
  Grid(int type, std::vector<GRect> frames, std::function<bool(const std::string&)> verify);

  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  const std::vector<GRect>& frames() const { return frames_; }
  void setFrames(std::vector<GRect> frames) { frames_ = std::move(frames); }

  void touchBegan(GPoint p);
  void touchMoved(GPoint p);
  // Judges the drawing (nothing when nothing is joined).
  Outcome touchEnded();
  // Clears the drawing once (until the next touch ends).
  void reset();

  // After judging: clear now, one second later, or leave the drawing.
  enum class Clear { kNow, kLater, kLeave };
  Clear clearAfterJudging() const;

  const std::vector<int>& joined() const { return joined_; }
  int state(int index) const { return states_[index]; }
  double angle(int index) const { return angles_[index]; }
  std::optional<GPoint> currentPoint() const { return current_; }
  std::string text() const;
  // The first joined circle's state (normal when none).
  int firstState() const;

  const std::optional<std::string>& firstGesture() const { return first_; }
  void setFirstGesture(std::optional<std::string> g) { first_ = std::move(g); }
  bool success() const { return success_; }
  bool hasClean() const { return hasClean_; }

 private:
  void join(int index);
  void connectJumped();
  void markJoined(int state, int lastState);

  int type_;
  std::vector<GRect> frames_;
  std::function<bool(const std::string&)> verify_;
  std::vector<int> states_ = std::vector<int>(9, kNormal);
  std::vector<double> angles_ = std::vector<double>(9, 0.0);
  std::vector<int> joined_;
  std::optional<GPoint> current_;
  std::optional<std::string> first_;
  bool success_ = false;
  bool hasClean_ = true;
};

}  // namespace orv::sdk::gesture
