// The app's small message panel: a rounded dark panel with white text,
// optionally led by a spinner, on a transparent full-screen view. A toast
// lets touches through and goes after a delay; a wait view (locked) takes
// every touch until its owner dismisses it or its time-out passes. Hints
// shown with show go through the hint centre, one at a time in the top
// screen's view (the rules are HintQueue's); showInView puts one straight
// into a view, outside the queue.
//
// Owner: main. show, showInView, reSetPositionInView, dissmissLockView and
// the class toasts may be called from any thread: they move to the main
// queue. A pending dismissal is a main-queue timer owned by the hint and
// holding it weakly; the hint's end cancels it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_screens.h"
#include "app/kit/hint_queue.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace orv::app {

namespace ui = platform::ui;

class HintView : public ui::View {
 public:
  static std::shared_ptr<HintView> initLockViewWithTitle(std::optional<std::string> title, bool lock, double timeOut);
  static std::shared_ptr<HintView> initLockViewWithIndicatorAndTitle(std::optional<std::string> title, bool lock,
                                                                     double timeOut);
  static std::shared_ptr<HintView> initLockViewWithTitle(std::optional<std::string> title, bool lock);
  // No panel until updateContent. The frame is always the main screen's
  // bounds.
  static std::shared_ptr<HintView> init();
  static std::shared_ptr<HintView> initWithFrame(const ui::Rect& ignored);
  HintView();
  ~HintView() override;

  double contentHeight() const;
  const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
  bool locked() const { return locked_; }
  void setLocked(bool l) { locked_ = l; }
  double delayTime() const { return delayTime_; }
  void setDelayTime(double s) { delayTime_ = s; }
  const std::optional<std::string>& showText() const { return showText_; }
  void setShowText(std::optional<std::string> t) { showText_ = std::move(t); }
  const std::shared_ptr<ui::ActivityIndicatorView>& acitveView() const { return acitveView_; }
  double timeOut() const { return timeOut_; }
  void setTimeOut(double s) { timeOut_ = s; }
  bool isWithIndicator() const { return isWithIndicator_; }
  void setIsWithIndicator(bool w) { isWithIndicator_ = w; }
  const std::shared_ptr<ui::Label>& label() const { return label_; }

  // Builds the panel from the properties.
  void updateContent();
  // Schedules the dismissal: delayTime when positive, else timeOut when
  // positive, else none. A dismissal still pending is replaced.
  void timeStart();
  // Through the centre's queue.
  void show();
  // Straight into `view`, 30 points below its middle.
  void showInView(std::shared_ptr<ui::View> view);
  // Places the panel again for `view` and takes its bounds.
  void reSetPositionInView(std::shared_ptr<ui::View> view);
  // The one way out: the centre's removeHintView.
  void dissmissLockView();

  // The toasts: unlocked, gone after `delay` seconds.
  static void showUnLockViewWithTitle(std::optional<std::string> title, double delay);
  static void showUnLockViewWithTitle(std::optional<std::string> title, std::shared_ptr<ui::View> view, double delay);

  // "<HintView: 0x…>", the hint's name in log lines.
  std::string description() const;

 private:
  static std::shared_ptr<HintView> make(std::optional<std::string> title, bool lock, double timeOut, bool indicator);
  std::shared_ptr<HintView> selfHint() { return std::static_pointer_cast<HintView>(self()); }
  void placeIn(const ui::View& view);

  std::shared_ptr<ui::View> contentView_;
  bool locked_ = false;
  double delayTime_ = 0;
  std::optional<std::string> showText_;
  std::shared_ptr<ui::ActivityIndicatorView> acitveView_;
  double timeOut_ = 0;
  bool isWithIndicator_ = false;
  std::shared_ptr<ui::Label> label_;
};

class HintViewCenter {
 public:
  // The runtime's centre, made on first use.
  static HintViewCenter& defaultCenter();
  // Remembers the app's window (HintViewCenterKeyWinodw); null is ignored.
  static void resignKeyWindow(std::shared_ptr<ui::Window> window);
  static std::shared_ptr<ui::Window> keyWinodw();

  void addHintView(const std::shared_ptr<HintView>& hint);
  bool isSameForLastObject(const HintView* hint) const;
  void checkHintQueus();
  // Places a queued hint in the top screen's view, near its bottom.
  void showWithHintView(const std::shared_ptr<HintView>& hint);
  void removeHintView(const std::shared_ptr<HintView>& hint);

  // The host view of the queued hint on screen (null: none shows).
  const std::shared_ptr<ui::View>& showView() const { return showView_; }
  std::size_t count() const { return queue_.count(); }

 private:
  HintQueue queue_;
  std::map<const void*, std::shared_ptr<HintView>> held_;
  std::shared_ptr<ui::View> showView_;
};

// The panel as a controller: 300 × 300 at (10, 10), the text at (m, m).
class HintViewController : public BaseViewController {
 public:
  void showHintView(std::string text, bool keyboardShow);
  const std::string& displayText() const { return displayText_; }
  bool keyboardIsShow() const { return keyboardIsShow_; }
  const std::shared_ptr<ui::Label>& label() const { return label_; }

  void viewDidLoad() override;
  // Any orientation on a tablet, portrait only on a phone.
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;

 private:
  std::string displayText_;
  bool keyboardIsShow_ = false;
  std::shared_ptr<ui::Label> label_;
};

}  // namespace orv::app
