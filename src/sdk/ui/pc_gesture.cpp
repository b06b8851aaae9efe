/*
 * Turns a finger's path into joined circles and judges the result. touchBegan, touchMoved and
 * touchEnded are called in that order; joined_ keeps the circle indexes in drawing order, while
 * states_ and angles_ hold what each circle should show. After touchEnded the caller asks
 * clearAfterJudging when to call reset. hasClean_ ties these together: ending a touch lowers it,
 * and reset acts only while it is down.
 */
#include "sdk/ui/pc_gesture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::sdk::gesture {

CircleLook circleLook(int state) {
  switch (state) {
    case kSelected:
      return {kBlue, kBlue, kBlue};
    case kError:
      return {kRed, kRed, kRed};
    case kLastSelected:
      // The last circle has no next one to point at, so it gets no triangle.
      return {kBlue, kBlue, std::nullopt};
    case kLastError:
      return {kRed, kRed, std::nullopt};
    default:
      return {kGrey, std::nullopt, std::nullopt};
  }
}

bool isErrorState(int state) { return state == kError || state == kLastError; }

// The first circle can speak for the whole drawing because markJoined puts all joined circles in
// error together.
Rgb lineColour(int firstState) { return isErrorState(firstState) ? kRed : kBlue; }

double circleDiameter(double screenWidth) {
  if (screenWidth <= 320) return 50;
  if (screenWidth <= 375) return 60;
  if (screenWidth <= 414) return 70;
  return 80;
}

// Frames go row by row, with half a gap at the outer edges. Width 355 and d = 60 give g ≈ 58.3, so
// the first circle starts at about 29.2 and the second column at 147.5.
std::vector<GRect> circleFrames(double width, double d) {
  const double g = (width - 3 * d) / 3;
  std::vector<GRect> out;
  for (int i = 0; i < 9; ++i) out.push_back({g / 2 + (d + g) * (i % 3), g / 2 + (d + g) * (i / 3), d, d});
  return out;
}

std::vector<GRect> previewFrames(double width) { return circleFrames(width, 10); }

GRect gridFrame(bool pad, bool landscape, double screenWidth, double screenHeight) {
  const double s = std::min(screenWidth, screenHeight);
  const double l = std::max(screenWidth, screenHeight);
  auto centred = [](double cx, double cy, double w, double h) { return GRect{cx - w / 2, cy - h / 2, w, h}; };
  if (pad) {
    if (landscape) return centred(l / 2, s * 0.75, s - 270, s - 20);
    return centred(s / 2, l * 0.7, s - 270, s - 20);
  }
  if (screenHeight == 480) return centred(screenWidth / 2, screenHeight * 0.65, s - 50, s - 50);
  // A 375 × 667 screen gives a square of side 355 centred at (187.5, 400.2), so its top is at
  // 222.7.
  return centred(screenWidth / 2, screenHeight * 3 / 5, s - 20, s - 20);
}

std::string gestureText(const std::vector<int>& tags) {
  std::string out;
  for (int tag : tags) out += std::to_string(tag);
  return out;
}

Grid::Grid(int type, std::vector<GRect> frames, std::function<bool(const std::string&)> verify)
    : type_(type), frames_(std::move(frames)), verify_(std::move(verify)) {}

void Grid::join(int index) {
  joined_.push_back(index);
  states_[index] = kSelected;
}

void Grid::markJoined(int state, int lastState) {
  for (int i : joined_) states_[i] = state;
  // Comes after the loop, to replace the state the last circle has just been given.
  if (!joined_.empty()) states_[joined_.back()] = lastState;
}

void Grid::touchBegan(GPoint p) {
  reset();
  current_.reset();
  for (int i = 0; i < static_cast<int>(frames_.size()); ++i) {
    if (frames_[i].contains(p) && std::find(joined_.begin(), joined_.end(), i) == joined_.end()) join(i);
  }
  if (!joined_.empty()) states_[joined_.back()] = kLastSelected;
}

void Grid::touchMoved(GPoint p) {
  current_.reset();
  for (int i = 0; i < static_cast<int>(frames_.size()); ++i) {
    if (frames_[i].contains(p)) {
      if (std::find(joined_.begin(), joined_.end(), i) == joined_.end()) {
        join(i);
        // Needs the new circle at the back of joined_, so it runs right after join.
        connectJumped();
      }
    } else {
      current_ = p;
    }
  }
  // No direction triangles while unlocking.
  markJoined(type_ == kTypeSet ? kSelected : kLastSelected, kLastSelected);
}

void Grid::connectJumped() {
  if (joined_.size() < 2) return;
  const int b = joined_.back();
  const int a = joined_[joined_.size() - 2];
  const GPoint ca = frames_[a].center();
  const GPoint cb = frames_[b].center();
  // Angles are measured from the top, where the triangle is drawn, and y grows downwards. A step
  // to the right gives 0 + π/2, a quarter turn; a step straight down gives π.
  angles_[a] = std::atan2(cb.y - ca.y, cb.x - ca.x) + std::numbers::pi / 2;
  // From circle 0 to 2 the midpoint is the centre of circle 1. From 0 to 1 or from 0 to 5 it falls
  // in a gap, and no circle is added.
  const GPoint m{(std::min(ca.x, cb.x) + std::max(ca.x, cb.x)) / 2, (std::min(ca.y, cb.y) + std::max(ca.y, cb.y)) / 2};
  int middle = -1;
  for (int i = 0; i < static_cast<int>(frames_.size()); ++i) {
    if (frames_[i].contains(m)) middle = i;
  }
  if (middle < 0 || std::find(joined_.begin(), joined_.end(), middle) != joined_.end()) return;
  // The jumped circle lies on the same straight line, so both steps share one direction.
  angles_[middle] = angles_[a];
  states_[middle] = kSelected;
  // Goes in before the last circle: joining 0 and then 2 leaves 0, 1, 2, and the text reads "123".
  joined_.insert(joined_.end() - 1, middle);
}

std::string Grid::text() const {
  std::vector<int> tags;
  for (int i : joined_) tags.push_back(i + 1);
  return gestureText(tags);
}

int Grid::firstState() const { return joined_.empty() ? kNormal : states_[joined_.front()]; }

Outcome Grid::touchEnded() {
  // Lowered even when nothing was joined, so that the next reset works again.
  hasClean_ = false;
  Outcome out;
  out.gesture = text();
  if (out.gesture.empty()) return out;
  if (type_ == kTypeUnlock || type_ == kTypeVerify) {
    out.kind = Outcome::kLogin;
    // Without a verify function the gesture counts as wrong.
    out.result = verify_ && verify_(out.gesture);
    if (out.result) {
      success_ = true;
    } else {
      markJoined(kError, kLastError);
    }
    return out;
  }
  // Circles added by a jump count towards the four.
  if (joined_.size() < 4) {
    out.kind = Outcome::kTooShort;
    markJoined(kError, kLastError);
  } else if (first_ && first_->size() > 3) {
    // A first gesture of at least four digits makes this the repeat; a shorter one counts as none
    // and is replaced below. A wrong repeat keeps first_, so the user can try again.
    out.kind = Outcome::kSecondSet;
    out.result = out.gesture == *first_;
    if (out.result) {
      success_ = true;
    } else {
      markJoined(kError, kLastError);
    }
  } else {
    out.kind = Outcome::kFirstSet;
    first_ = out.gesture;
  }
  return out;
}

Grid::Clear Grid::clearAfterJudging() const {
  // Tested before success_, which stays true once set and would otherwise leave a later wrong
  // drawing on show.
  if (isErrorState(firstState())) return Clear::kLater;
  return success_ ? Clear::kLeave : Clear::kNow;
}

// Only the drawing goes: the first gesture and success_ stay.
void Grid::reset() {
  if (hasClean_) return;
  for (int i : joined_) states_[i] = kNormal;
  joined_.clear();
  std::fill(angles_.begin(), angles_.end(), 0.0);
  hasClean_ = true;
}

}  // namespace orv::sdk::gesture
