// Windows (a level, a root view controller, visibility and the key window,
// the platform's window notifications, event dispatch with observers), the
// main screen (bounds by orientation, scale, mode in pixels), the status bar
// as values, and rotation.
//
// Owner: main. Whoever shows a window keeps it (the application's delegate,
// an alert centre); the view context knows visible windows weakly, in the
// order they were made visible.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

class ViewController;

inline constexpr double kWindowLevelNormal = 0;
inline constexpr double kWindowLevelStatusBar = 1000;
inline constexpr double kWindowLevelAlert = 2000;

inline constexpr const char* kWindowDidBecomeVisibleNotification = "UIWindowDidBecomeVisibleNotification";
inline constexpr const char* kWindowDidBecomeHiddenNotification = "UIWindowDidBecomeHiddenNotification";
inline constexpr const char* kWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
inline constexpr const char* kWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";

class Window : public View {
 public:
  // A window starts hidden; the default frame is the screen's bounds.
  Window();
  explicit Window(const Rect& frame);
  ~Window() override;

  Window* window() const override { return const_cast<Window*>(this); }

  double windowLevel() const { return level_; }
  void setWindowLevel(double level) { level_ = level; }

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // The root's view fills the window and follows its size.
  void setRootViewController(std::shared_ptr<ViewController> vc);

  void setHidden(bool hidden) override;
  void makeKeyAndVisible();
  void makeKeyWindow();
  void resignKeyWindow();
  bool isKeyWindow() const;
  virtual void becomeKeyWindow() {}
  virtual void resignedKeyWindow() {}

  // Delivers an event: a touch that begins is hit-tested in this window and
  // stays with its view; later phases go to that view unless its touch was
  // cancelled. Every observer hears the event after the dispatch.
  virtual void sendEvent(const Event& event);
  using EventObserver = std::function<void(const Event&)>;
  std::uint64_t addEventObserver(EventObserver fn);
  void removeEventObserver(std::uint64_t id);

  // The window follows the screen's rotation when it is as big as the
  // screen was.
  bool followsScreen() const;

  Responder* nextResponder() const override { return nullptr; }

 private:
  void becomeVisible();
  void postWindow(const char* name);

  double level_ = kWindowLevelNormal;
  std::shared_ptr<ViewController> root_;
  std::vector<std::pair<std::uint64_t, EventObserver>> observers_;
  std::uint64_t nextObserver_ = 1;
};

inline constexpr const char* kWillChangeStatusBarFrameNotification =
    "UIApplicationWillChangeStatusBarFrameNotification";
inline constexpr const char* kDidChangeStatusBarFrameNotification = "UIApplicationDidChangeStatusBarFrameNotification";
inline constexpr const char* kWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* kDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

class Screen {
 public:
  static Screen& main();
  // Portrait size exchanged in landscape.
  Rect bounds() const;
  double scale() const;
  // The current mode's size in pixels (bounds × scale).
  Size currentModeSize() const;
};

class StatusBar {
 public:
  static double height();  // 0 hidden, 40 during a call, else 20
  static Rect frame();
  static bool hidden();
  static void setHidden(bool hidden);
  static void setInCall(bool inCall);
  static int style();
  static void setStyle(int style);
  static bool networkActivityIndicatorVisible();
  static void setNetworkActivityIndicatorVisible(bool visible);
  // 0 no network, 5 Wi-Fi, else the device profile's cellular type.
  static int dataNetworkType();
  static InterfaceOrientation orientation();
};

// Rotates the interface: every visible window as big as the screen asks its
// top full-screen controller (shouldAutorotate, mask); when it agrees, the
// orientation notifications are posted around willRotate/didRotate, the
// window's bounds swap (autoresizing, layout) and didRotate comes after
// 0.4 s on the clock (next turn when not animated). Returns whether the
// orientation changed.
bool rotateInterface(InterfaceOrientation to, bool animated = true);

}  // namespace orv::platform::ui
