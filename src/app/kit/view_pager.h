// The tabbed pager: a strip of tabs over a content area that pages
// horizontally, one page per tab. A tap on a tab slides to its page; a
// swipe drags the strip along and activates the tab of the page that comes
// to rest. The pager remembers the title of the active tab, so a rebuilt
// tab list activates the tab of the same title again.
//
// The pager follows the page view controller's paging scroll view (its
// view's first subview) as that scroll view's delegate and passes every
// scroll event on to the delegate the scroll view had, when that one
// answers it. Every layout pass rebuilds the strip, asks the delegate for
// its options and colours and sets the active tab again (the delegate
// hears of it each time).
//
// Owner: main. Data source and delegate are held strongly; the page
// transition's completion holds the pager and its page view controller
// weakly.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "platform/ui/gesture.h"
#include "platform/ui/page_view_controller.h"
#include "platform/ui/scroll_view.h"

namespace orv::app {

class ViewPagerController;

// The tag of the content area in the pager's view.
inline constexpr std::int64_t kViewPagerContentTag = 34;
inline const ui::Color kViewPagerIndicatorColor = ui::Color::rgba(178.0 / 255, 203.0 / 255, 57.0 / 255, 0.75);

// Options asked through valueForOption.
enum ViewPagerOption : unsigned {
  kViewPagerOptionTabHeight = 0,
  kViewPagerOptionTabOffset = 1,
  kViewPagerOptionTabWidth = 2,  // never asked
  kViewPagerOptionTabLocation = 3,
  kViewPagerOptionStartFromSecondTab = 4,
  kViewPagerOptionCenterCurrentTab = 5,
};
// Colour components asked through colorForComponent.
enum ViewPagerComponent : unsigned {
  kViewPagerComponentIndicator = 0,
  kViewPagerComponentTabsView = 1,
  kViewPagerComponentContent = 2,  // never asked
};

class ViewPagerDataSource {
 public:
  virtual ~ViewPagerDataSource() = default;
  // The view inside the tab; its bounds width sets the tab's width.
  virtual std::shared_ptr<ui::View> viewForTabAtIndex(ViewPagerController&, unsigned index) = 0;
  virtual unsigned numberOfTabsForViewPager(ViewPagerController&) = 0;
  // Optional: the page's controller, else the page's view (asked only when
  // the controller operation is not answered).
  virtual bool answersContentViewController() const { return false; }
  virtual std::shared_ptr<ui::ViewController> contentViewControllerForTabAtIndex(ViewPagerController&, unsigned) {
    return nullptr;
  }
  virtual bool answersContentView() const { return false; }
  virtual std::shared_ptr<ui::View> contentViewForTabAtIndex(ViewPagerController&, unsigned) { return nullptr; }
};

class ViewPagerDelegate {
 public:
  virtual ~ViewPagerDelegate() = default;
  // Optional operations: each is asked only when answered.
  virtual bool answersColorForComponent() const { return false; }
  virtual ui::Color colorForComponent(ViewPagerController&, unsigned /*component*/, ui::Color fallback) {
    return fallback;
  }
  virtual bool answersValueForOption() const { return false; }
  virtual double valueForOption(ViewPagerController&, unsigned /*option*/, double fallback) { return fallback; }
  virtual bool answersDidChangeTabToIndex() const { return false; }
  virtual void didChangeTabToIndex(ViewPagerController&, unsigned /*index*/) {}
};

// One tab of the strip: the data source's view centred inside, white,
// hairlines along the top and bottom, and the indicator line while
// selected.
class TabView : public ui::View {
 public:
  using ui::View::View;
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  ui::Color indicatorColor() const { return indicatorColor_; }
  void setIndicatorColor(ui::Color c) { indicatorColor_ = c; }
  void draw(const ui::Rect& rect) override;

 private:
  bool selected_ = false;
  ui::Color indicatorColor_ = kViewPagerIndicatorColor;
};

class ViewPagerController : public BaseViewController {
 public:
  static constexpr unsigned kNotFound = std::numeric_limits<unsigned>::max();

  ViewPagerController();
  ~ViewPagerController() override;

  std::shared_ptr<ViewPagerDataSource> dataSource;
  std::shared_ptr<ViewPagerDelegate> delegate;

  double tabOffset = 56;
  double heightOfTab = 44;
  double locationOfTab = 1;
  double startFromSecondTab = 0;
  double currentTabCenter = 0;
  ui::Color colorOfContentViewBackground = ui::Color::white();
  ui::Color colorOfIndicator = kViewPagerIndicatorColor;
  ui::Color colorOfTabsViewBackground = ui::Color::white();
  // Stored only.
  bool shouldPanSuperView = false;

  const std::shared_ptr<ui::PageViewController>& pageViewController() const { return pageViewController_; }
  // The delegate the paging scroll view had; every scroll event the pager
  // hears goes on to it where it answers the operation.
  std::weak_ptr<ui::ScrollViewDelegate> origPageScrollViewDelegate() const { return origPageScrollViewDelegate_; }
  void setOrigPageScrollViewDelegate(std::weak_ptr<ui::ScrollViewDelegate> d) {
    origPageScrollViewDelegate_ = std::move(d);
  }
  const std::shared_ptr<ui::ScrollView>& tabsView() const { return tabsView_; }
  std::shared_ptr<ui::View> contentView() const { return contentView_.lock(); }
  // One slot per tab: null until built.
  const std::vector<std::shared_ptr<TabView>>& tabs() const { return tabs_; }
  const std::vector<std::shared_ptr<ui::ViewController>>& contents() const { return contents_; }
  unsigned tabCount() const { return tabCount_; }
  bool isAnimatingToTab() const { return animatingToTab_; }
  unsigned activeTabIndex() const { return activeTabIndex_; }
  const std::optional<std::string>& activeTabName() const { return activeTabName_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

  void defaultSettings();
  void setActiveTabIndex(unsigned index);
  void reloadData();
  void reloadTabsBySelectActiveTabIndex(bool selectActive);
  std::shared_ptr<TabView> tabViewAtIndex(unsigned index);
  std::shared_ptr<ui::ViewController> viewControllerAtIndex(unsigned index);
  unsigned indexForViewController(const ui::ViewController* vc) const;
  void handleTapGesture(ui::GestureRecognizer& recognizer);

  // The page view controller's data source and delegate.
  std::shared_ptr<ui::ViewController> viewControllerAfterViewController(ui::ViewController& vc);
  std::shared_ptr<ui::ViewController> viewControllerBeforeViewController(ui::ViewController& vc);
  void willTransitionToViewControllers(const std::vector<std::shared_ptr<ui::ViewController>>&) {}
  void didFinishAnimating(bool finished, bool completed);

  // The paging scroll view's delegate: tracking, then passing on.
  void scrollViewDidScroll(ui::ScrollView& s);
  void scrollViewWillBeginDragging(ui::ScrollView& s);
  void scrollViewWillEndDragging(ui::ScrollView& s, ui::Point velocity, ui::Point* target);
  void scrollViewDidEndDragging(ui::ScrollView& s, bool decelerate);
  bool scrollViewShouldScrollToTop(ui::ScrollView& s);
  void scrollViewDidScrollToTop(ui::ScrollView& s);
  void scrollViewWillBeginDecelerating(ui::ScrollView& s);
  void scrollViewDidEndDecelerating(ui::ScrollView& s);
  std::shared_ptr<ui::View> viewForZoomingInScrollView(ui::ScrollView& s);
  void scrollViewWillBeginZooming(ui::ScrollView& s, ui::View* view);
  void scrollViewDidEndZooming(ui::ScrollView& s, ui::View* view, double scale);
  void scrollViewDidZoom(ui::ScrollView& s);
  void scrollViewDidEndScrollingAnimation(ui::ScrollView& s);

 private:
  class Hooks;
  // The original delegate when it answers `op`.
  std::shared_ptr<ui::ScrollViewDelegate> original(ui::ScrollViewDelegateOperation op) const;
  // Scrolls the strip so the active tab, moved by `progress` tab widths,
  // shows by the offset or centre rule.
  void scrollStripToActiveTab(double progress, bool animated);
  void layoutContentArea();

  std::shared_ptr<Hooks> hooks_;
  std::shared_ptr<ui::PageViewController> pageViewController_;
  std::weak_ptr<ui::ScrollViewDelegate> origPageScrollViewDelegate_;
  std::shared_ptr<ui::ScrollView> tabsView_;
  std::weak_ptr<ui::View> contentView_;
  std::vector<std::shared_ptr<TabView>> tabs_;
  std::vector<std::shared_ptr<ui::ViewController>> contents_;
  unsigned tabCount_ = 0;
  bool animatingToTab_ = false;
  unsigned activeTabIndex_ = 0;
  std::optional<std::string> activeTabName_;
  std::shared_ptr<int> tapOwner_ = std::make_shared<int>(0);
};

}  // namespace orv::app
