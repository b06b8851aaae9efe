// The main screen (bounds by orientation, scale, current mode in pixels),
// the status bar as values with its notifications, and rotation.
//
// Owner: main. The state lives in the runtime's view context; sizes come
// from the runtime's device profile.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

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
