// The view layer's state for one platform runtime: the visible windows and
// the key window, views waiting for layout, the text measurer, the screen's
// orientation and status bar, touches in flight, the first responder and the
// count of pending transitions and finite animations (Driver::settle).
//
// The runtime knows nothing of the view layer (it sits below it), so the
// context hangs on the runtime's main queue: it is made on first use and
// keyed by that queue; its turn-end observer (which runs the layout pass)
// holds it, so it ends with the queue, and a later runtime at the same
// address gets a fresh one.
//
// Owner: main. Every entry point of `ui::` asserts it in debug builds
// (ORV_ASSERT_OWNERSHIP: a call off main is reported as misuse).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/geometry.h"

namespace orv::platform::ui {

class View;
class Window;
class Responder;
class TextMeasurer;
class ViewController;
class Keyboard;
class MenuController;
struct Touch;

void assertMainThread(const char* what);
// A class's name without its namespaces ("Label"): the kind word of dumps.
std::string shortTypeName(const std::type_info& type);
#ifdef ORV_ASSERT_OWNERSHIP
#define ORV_UI_ASSERT_MAIN(what) ::orv::platform::ui::assertMainThread(what)
#else
#define ORV_UI_ASSERT_MAIN(what) static_cast<void>(0)
#endif

// The platform's interface orientations and their mask bits (1 << value).
enum class InterfaceOrientation : int { kPortrait = 1, kPortraitUpsideDown = 2, kLandscapeRight = 3, kLandscapeLeft = 4 };
inline constexpr unsigned kOrientationMaskPortrait = 2, kOrientationMaskUpsideDown = 4,
                          kOrientationMaskLandscapeRight = 8, kOrientationMaskLandscapeLeft = 16,
                          kOrientationMaskAll = 30;
inline bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::kLandscapeLeft || o == InterfaceOrientation::kLandscapeRight;
}

// Seconds as the clock's duration.
inline Duration uiSeconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(secondsToNanos(s)));
}

// Durations of the platform's transitions, in seconds.
inline constexpr double kPushDuration = 0.35, kPresentDuration = 0.4, kRotationDuration = 0.4;

class UiContext {
 public:
  explicit UiContext(MainQueue& main);
  ~UiContext();
  UiContext(const UiContext&) = delete;
  UiContext& operator=(const UiContext&) = delete;

  // The context of the installed runtime's main queue.
  static UiContext& current();
  static std::shared_ptr<UiContext> currentShared();

  MainQueue& main() { return main_; }
  // The clock's time in seconds (touch timestamps, velocities).
  double nowSeconds() const;

  // Layout: views marked by setNeedsLayout, laid out top-down at the end of
  // the turn (and by the pass the marking posted, so that a turn comes).
  void markNeedsLayout(View* view);
  void forget(View* view);  // a view ends
  // Lays out every marked view; a pass that marks views again runs again,
  // at most 10 rounds, then reports misuse. Returns the views laid out.
  std::size_t layoutPass();
  std::size_t pendingLayout() const { return dirty_.size(); }

  // Windows, in the order they were made visible.
  std::vector<std::shared_ptr<Window>> windows() const;
  // Visible windows, highest level first, then the last made visible first.
  std::vector<std::shared_ptr<Window>> windowsFrontToBack() const;
  void windowDidBecomeVisible(Window* window);
  void windowDidBecomeHidden(Window* window);
  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  void setKeyWindow(const std::shared_ptr<Window>& window);

  TextMeasurer& textMeasurer();
  void setTextMeasurer(std::shared_ptr<TextMeasurer> measurer);

  // First responder; a change asks the keyboard for a decision at the end
  // of the turn.
  std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }
  void setFirstResponder(const std::shared_ptr<Responder>& r);
  // Resigns `r` whatever its delegate says (its view leaves the window,
  // endEditing(force)); it hears its end of editing all the same.
  void forceResign(const std::shared_ptr<Responder>& r);
  bool forcingResign() const { return forcing_; }

  // State of a later part of the view layer (the alert centre), made on
  // first use and dropped at tearDown.
  std::shared_ptr<void>& extension(const std::string& key) { return extensions_[key]; }

  Keyboard& keyboard() { return *keyboard_; }
  MenuController& menuController() { return *menu_; }

  // Touches in flight: removing their view from its window cancels them.
  void trackTouch(const std::shared_ptr<Touch>& touch);
  void untrackTouch(const Touch* touch);
  void cancelTouchesWithin(View* removed);
  // Whether a touch beginning on `hit` in `window` is shut out by an
  // exclusive view: another view of the window holds a touch, and either
  // that view or `hit` is exclusive.
  bool touchExcluded(const Window* window, const View* hit) const;

  // Screen state.
  InterfaceOrientation orientation() const { return orientation_; }
  void setOrientation(InterfaceOrientation o) { orientation_ = o; }
  struct StatusBar {
    bool hidden = false;
    bool inCall = false;  // 40 points high while a call is on
    int style = 0;
    bool networkActivityIndicatorVisible = false;
    // The data-network item: 0 no network, 5 Wi-Fi, else the device's
    // cellular type; read from the runtime's reachability when asked.
    int dataNetworkType() const;
  };
  StatusBar& statusBar() { return statusBar_; }

  // Transitions and animations that will end on the clock: settle() waits
  // for this count to drop to zero (repeat-for-ever records never count).
  void beginPending() { ++pending_; }
  void endPending() { --pending_; }
  int pending() const { return pending_; }

  // Ends the UI of a test: hides every window, drops windows, touches,
  // marks and the memory-warning observer. The driver calls it.
  void tearDown();

  // The controller hears the application's memory warning while it lives.
  void addMemoryWarningListener(std::weak_ptr<ViewController> vc);

 private:
  MainQueue& main_;
  std::unordered_set<View*> dirty_;
  TimerId layoutNudge_ = 0;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
  std::shared_ptr<TextMeasurer> measurer_;
  std::weak_ptr<Responder> firstResponder_;
  bool forcing_ = false;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<MenuController> menu_;
  std::map<std::string, std::shared_ptr<void>> extensions_;
  std::vector<std::weak_ptr<Touch>> touches_;
  InterfaceOrientation orientation_ = InterfaceOrientation::kPortrait;
  StatusBar statusBar_;
  int pending_ = 0;
  std::vector<std::weak_ptr<ViewController>> memoryWarning_;
  std::shared_ptr<void> memoryRegistration_;
};

}  // namespace orv::platform::ui
