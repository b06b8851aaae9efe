// The page view controller, scroll style, horizontal: its view's first
// subview is a paging scroll view three pages wide resting at one page
// width, with the controller before, the current one and the controller
// after side by side. The paging logic hears the scroll view through the
// scroll view's delegate, so an app that replaces that delegate and
// forwards to the one it found keeps the paging working.
//
// A drag towards a side with a controller announces willTransition once,
// and the pages begin their appearance calls (old willDisappear, new
// willAppear); when the motion ends, the did-calls follow (undone: the new
// page willDisappear, the old willAppear, then their did-calls), then
// didFinishAnimating(finished, previous, completed) reports whether the
// page turned, and the scroll view recentres.
//
// setViewControllers with a new page while the view is in a window gives
// the pages their appearance calls in the navigation's order (old
// willDisappear, new willAppear; old didDisappear, new didAppear). Animated,
// the new page comes in beside the old one (after it going forward, before
// it in reverse) and the scroll view moves to it in 1/60 s frames over
// 0.3 s with a didScroll each, taking no drags meanwhile; the did-calls, the
// recentring and the completion(true) follow the last frame. The delegate
// hears nothing of it. A new setViewControllers during a turn ends that
// turn at once (its completion gets false).
//
// Owner: main. Data source and delegate are held weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class PageViewController;

class PageViewControllerDataSource {
 public:
  virtual ~PageViewControllerDataSource() = default;
  virtual std::shared_ptr<ViewController> viewControllerBefore(PageViewController&, ViewController&) = 0;
  virtual std::shared_ptr<ViewController> viewControllerAfter(PageViewController&, ViewController&) = 0;
};

class PageViewControllerDelegate {
 public:
  virtual ~PageViewControllerDelegate() = default;
  virtual void willTransitionToViewControllers(PageViewController&,
                                               const std::vector<std::shared_ptr<ViewController>>&) {}
  virtual void didFinishAnimating(PageViewController&, bool /*finished*/,
                                  const std::vector<std::shared_ptr<ViewController>>& /*previous*/,
                                  bool /*completed*/) {}
};

enum class PageViewControllerNavigationDirection { kForward = 0, kReverse = 1 };

class PageViewController : public ViewController {
 public:
  PageViewController();
  ~PageViewController() override;

  std::weak_ptr<PageViewControllerDataSource> dataSource;
  std::weak_ptr<PageViewControllerDelegate> delegate;

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return current_; }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs,
                          PageViewControllerNavigationDirection direction, bool animated,
                          std::function<void(bool finished)> completion = {});
  std::shared_ptr<ScrollView> scrollView();

  void loadView() override;

 private:
  class Paging;
  friend class Paging;
  void arrange();
  void dragBegan();
  void scrolled();
  void settled();
  // Ends the running turn at its target; `finished` goes to its completion.
  void finishTurn(bool finished);
  // Ends the appearance calls of an announced swipe: `shown` is the page
  // now current (null or the old page: the swipe was undone).
  void endSwipeAppearance(const std::shared_ptr<ViewController>& shown);

  struct Turn {
    std::shared_ptr<ViewController> outgoing, incoming;
    double targetX = 0;
    bool scrollWasEnabled = true;
    std::function<void(bool)> completion;
  };
  std::optional<Turn> turn_;
  // The old and the announced page while a swipe runs.
  std::optional<std::pair<std::shared_ptr<ViewController>, std::shared_ptr<ViewController>>> swiping_;
  std::vector<std::shared_ptr<ViewController>> current_;
  std::shared_ptr<ViewController> before_, after_;
  std::shared_ptr<ScrollView> scroll_;
  std::shared_ptr<Paging> paging_;
  int announced_ = 0;  // -1 before, +1 after, 0 none
  bool recentring_ = false;
};

}  // namespace orv::platform::ui
