// The keyboard: shown while the first responder takes text input or has an
// input view of its own, hidden otherwise. Whether it shows, hides or
// changes frame is decided at the end of the main-queue turn, so that focus
// moved from one field to another in one turn posts nothing.
//
// The keyboard lives in a host window one level above the first
// responder's window, sized to the keyboard's frame; it holds the input
// view and the accessory bar, so an in-app keyboard is hit-tested and
// tapped like any view. The system keyboard has no key views: only the
// test driver types on it.
//
// Notices: will-show or will-hide at once with the begin and end frames,
// the bounds, the duration (0.25 s) and the curve; did-show or did-hide
// 0.25 s later on the clock. A new frame while shown posts will-show and
// did-show again. Frames are in the screen's coordinates of the current
// interface orientation; a rotation while the keyboard shows decides it
// again for the new orientation (will-show and did-show with the new frame,
// begun below the turned screen, as the old frame has no place in the new
// coordinates).
//
// Owner: main. The view context owns the one keyboard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/value.h"
#include "platform/ui/geometry.h"

namespace orv::platform::ui {

class Responder;
class UiContext;
class View;
class Window;

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardBoundsUserInfoKey = "UIKeyboardBoundsUserInfoKey";
inline constexpr const char* kKeyboardCenterBeginUserInfoKey = "UIKeyboardCenterBeginUserInfoKey";
inline constexpr const char* kKeyboardCenterEndUserInfoKey = "UIKeyboardCenterEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

inline constexpr double kKeyboardAnimationDuration = 0.25;
// The keyboard's own curve number, as the platform reports it.
inline constexpr int kKeyboardAnimationCurve = 7;

// A rectangle or point carried in a notification's user info.
class GeometryValue final : public Value::Object {
 public:
  explicit GeometryValue(Rect r) : rect_(r), isPoint_(false) {}
  explicit GeometryValue(Point p) : rect_(p, {}), isPoint_(true) {}
  Rect rect() const { return rect_; }
  Point point() const { return rect_.origin; }
  std::string description() const override;

 private:
  Rect rect_;
  bool isPoint_;
};
Value rectValue(const Rect& r);
Value pointValue(Point p);
// The rectangle or point of a user-info value (a zero one when it holds none).
Rect rectFromValue(const Value& v);
Point pointFromValue(const Value& v);

// A key of the system keyboard as painted: its label and frame in the
// keyboard's bounds. Keys are looks only: nothing hit-tests them, and only
// the driver types on the system keyboard.
struct KeyboardKey {
  std::string label;
  Rect frame;
};
// Letters in three rows (Q to P, A to L, shift with Z to M and delete),
// then "123", space and the return key's title; the number, phone and
// decimal pads are a 3 × 4 grid of digits ending with delete. Rows share
// the height, keys stand 6 points apart.
std::vector<KeyboardKey> systemKeyboardKeys(Size size, int keyboardType, int returnKeyType);

class Keyboard {
 public:
  explicit Keyboard(UiContext& ctx);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The system keyboard's height for the device and orientation: phone 216
  // portrait, 162 landscape; pad 264 portrait, 352 landscape.
  static double systemHeight();

  bool isVisible() const { return visible_; }
  // The frame on screen while visible (the hidden frame below the screen
  // otherwise).
  Rect frame() const { return frame_; }
  // The host window while visible.
  std::shared_ptr<Window> hostWindow() const { return host_; }
  // The responder the keyboard serves now.
  std::shared_ptr<Responder> client() const { return client_.lock(); }

  // The first responder changed: a decision is due at the end of the turn.
  void noteFocusChanged();
  // The interface turned: a shown keyboard is decided again at the end of
  // the turn.
  void noteOrientationChanged();
  // The end-of-turn decision (the view context's turn-end observer).
  void settle();
  // Hides at once without notices (the test's end).
  void tearDown();

 private:
  void post(const char* name, const Rect& begin, const Rect& end);
  void arrange(const std::shared_ptr<Responder>& r, const Rect& frame, double level);

  UiContext& ctx_;
  bool due_ = false;
  int inFlight_ = 0;  // did-notices waiting on the clock
  TimerId nudge_ = 0;
  bool visible_ = false;
  Rect frame_;
  bool frameLandscape_ = false;  // the orientation frame_ was decided for
  std::shared_ptr<Window> host_;
  std::shared_ptr<View> shownInput_;
  std::shared_ptr<View> shownAccessory_;
  std::weak_ptr<Responder> client_;
};

}  // namespace orv::platform::ui
