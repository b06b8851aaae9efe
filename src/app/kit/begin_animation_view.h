// The launch splash: covers the key window with the launch content until
// the first screen is settled, and tells the login service's state
// (isInBeginAnimation) while it is up, so deferred tasks wait for it.
//
// Owner: main. The end animation's completion holds the view weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

// What the launch content is on a device.
struct LaunchContent {
  // From system version 8: built in code (the bundle image "LaunchScreen"
  // aspect-filled on white).
  bool codeBuilt = false;
  // Below 8: the bundle picture (type "png"); empty: an empty image view.
  std::string picture;
  ui::ImageOrientation orientation = ui::ImageOrientation::kUp;
};

// Pure choice: system version, idiom, the screen mode in pixels, the
// device's reported orientation and the status bar's.
LaunchContent chooseLaunchContent(const std::string& systemVersion, platform::Idiom idiom, ui::Size modePixels,
                                  platform::DeviceOrientation device, ui::InterfaceOrientation statusBar);

class BeginAnimationView : public ui::View {
 public:
  // The frame is ignored: the main screen's bounds, flexible size.
  explicit BeginAnimationView(const ui::Rect& frame = {});

  // Flexible size and the launch content of this device (once).
  void UIInit();
  // isInBeginAnimation YES, then on top of the key window (none: not
  // shown).
  void beginAnimation();
  // 0.3 s to alpha 1 (it stays opaque), then off the window,
  // isInBeginAnimation NO, then `completion` when given.
  void endAnimationDid(std::function<void()> completion);

  // The launch content view (an image view, or the code-built view).
  const std::shared_ptr<ui::View>& launchContent() const { return content_; }

 private:
  std::shared_ptr<ui::View> content_;
};

}  // namespace orv::app
