// The SDK's hint: a dark rounded box of white text near the bottom of the
// top-most screen. A toast dismisses itself after its delay and lets
// touches through; a locking hint blocks the screen under it until its
// caller dismisses it; the wait variant adds a spinner and is put on the
// screen directly.
//
// Owner: main. The dismissal timer holds the hint weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaHintView : public ui::View {
 public:
  // The toast: nothing for a nil text.
  static void showUnLockViewWithTitle(const std::optional<std::string>& text, double delay);
  // A hint that stays until dismissLockView; the caller calls show.
  static std::shared_ptr<OrvantaHintView> initLockViewWithTitle(const std::string& text, bool lock);
  // The wait hint; the caller calls showWait.
  static std::shared_ptr<OrvantaHintView> initWithWaitView(const std::string& text);
  // Covers the main screen, whatever frame is given.
  explicit OrvantaHintView(const ui::Rect& frame = {});
  ~OrvantaHintView() override;

  void updateContent();
  void initWaitView();
  // Queued in the centre.
  void show();
  // Over the top-most screen but its top 45 points, outside the queue.
  void showWait();
  // Out of the centre's queue, shown or waiting.
  void dissmissLockView();
  // Schedules dissmissLockView after delayTime when it is above 0.
  void timeStart();

  double contentHeight() const { return contentView_ ? contentView_->frame().size.height : 0; }
  const std::string& showText() const { return showText_; }
  void setShowText(std::string text) { showText_ = std::move(text); }
  double delayTime() const { return delayTime_; }
  void setDelayTime(double seconds) { delayTime_ = seconds; }
  bool locked() const { return locked_; }
  void setLocked(bool on) { locked_ = on; }
  const std::shared_ptr<ui::View>& contentView() const { return contentView_; }

 private:
  // The box and its label at the device's sizes; the label's frame and the
  // box's are set by the caller.
  std::shared_ptr<ui::Label> makeContent(ui::Size* textSize);

  std::string showText_;
  double delayTime_ = 0;
  bool locked_ = false;
  std::shared_ptr<ui::View> contentView_;
};

}  // namespace orv::sdk
