// The screen watermark's manager: switches the overlay on and off, moves
// it onto the window that appears or is left key, fits it to the screen,
// and takes it away for a moment and back. The show, take-away and resume
// operations may be called from any thread; every view change is queued on
// main.
//
// Owner: one per runtime. mutexShouldShow guards the on flag and the
// settings, which callers write on their own thread and main reads when it
// makes an overlay; the taken-away flag is atomic. View work holds the
// manager weakly.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/notification_center.h"
#include "platform/ui/window.h"
#include "sdk/ui/watermark_option.h"
#include "sdk/ui/watermark_view.h"

namespace orv::sdk {

class OrvantaWaterMarkManager : public std::enable_shared_from_this<OrvantaWaterMarkManager> {
 public:
  static OrvantaWaterMarkManager& getInstance();
  // Use getInstance: made once, then it observes the windows.
  OrvantaWaterMarkManager();
  ~OrvantaWaterMarkManager();

  void showWaterMarkWithOption(const std::optional<OrvantaWaterMarkOption>& option);
  void showWaterMarkInnerIsWindowChange(bool windowChange);
  void showWaterMark();
  void hideWaterMark();
  bool shouldShowWaterMarks();
  bool shouldHideWaterMarkForTheMoment() const { return hideForTheMoment_.load(); }
  void hideWaterMarkForTheMoment();
  void resumeWaterMark();
  // The overlay keeps its origin, takes the screen's size (swapped in
  // landscape) and is moved back by the window's origin.
  void bringWaterMarkToCenter();

  // Main only.
  const std::shared_ptr<OrvantaWaterMarkView>& waterMarkView() const { return view_; }
  std::shared_ptr<ui::Window> currentVisibleWindow() const { return currentVisibleWindow_.lock(); }

 private:
  struct Settings {
    std::string text;
    float textAlpha = 0.5f;
    ui::Color textColor;
    int32_t style = 0;
    bool canAnimation = false;
  };
  void observe();
  void windowChange(const platform::Notification& note, bool visible);
  // The overlay from the settings when there is none (main).
  void makeViewIfNone();
  void onMain(std::function<void(OrvantaWaterMarkManager&)> work);
  // Makes the overlay when there is none and lays it on the current window
  // (the key window unless a window change named one), or hides it when
  // the watermark went off or away meanwhile (main).
  void placeOverlay(bool windowChange);

  std::mutex mutexShouldShow_;
  bool shouldShow_ = false;  // guarded
  Settings settings_;        // guarded
  std::atomic<bool> hideForTheMoment_{false};

  // Main only.
  std::shared_ptr<OrvantaWaterMarkView> view_;
  std::weak_ptr<ui::Window> currentVisibleWindow_;
  platform::Registration visible_, hidden_, statusBar_;
};

}  // namespace orv::sdk
