// Owner: main. The strip, the content area and the paging scroll view's
// events.
#include "app/kit/view_pager.h"

#include <algorithm>
#include <string>

#include "app/kit/view_pager_geometry.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/label.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

using Op = ui::ScrollViewDelegateOperation;

// The pager's answers to its page view controller and the paging scroll
// view, which hold their data source and delegates weakly: the pager owns
// this object and forgets it on destruction.
class ViewPagerController::Hooks final : public ui::ScrollViewDelegate,
                                         public ui::PageViewControllerDataSource,
                                         public ui::PageViewControllerDelegate {
 public:
  // A bare pointer is enough because the pager's destructor calls forget(). The forwarding methods
  // below test it, so a late event does nothing or answers false or null.
  explicit Hooks(ViewPagerController* owner) : owner_(owner) {}
  void forget() { owner_ = nullptr; }

  // Claims every operation, because the pager must see the scroll events whatever the replaced
  // delegate supports. What that delegate answers is checked for each call in original().
  bool answersOperation(Op) const override { return true; }
  void scrollViewDidScroll(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewDidScroll(s);
  }
  void scrollViewWillBeginDragging(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewWillBeginDragging(s);
  }
  void scrollViewWillEndDragging(ui::ScrollView& s, ui::Point v, ui::Point* t) override {
    if (owner_) owner_->scrollViewWillEndDragging(s, v, t);
  }
  void scrollViewDidEndDragging(ui::ScrollView& s, bool d) override {
    if (owner_) owner_->scrollViewDidEndDragging(s, d);
  }
  void scrollViewWillBeginDecelerating(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewWillBeginDecelerating(s);
  }
  void scrollViewDidEndDecelerating(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewDidEndDecelerating(s);
  }
  void scrollViewDidEndScrollingAnimation(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewDidEndScrollingAnimation(s);
  }
  bool scrollViewShouldScrollToTop(ui::ScrollView& s) override {
    return owner_ ? owner_->scrollViewShouldScrollToTop(s) : false;
  }
  void scrollViewDidScrollToTop(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewDidScrollToTop(s);
  }
  std::shared_ptr<ui::View> viewForZoomingInScrollView(ui::ScrollView& s) override {
    return owner_ ? owner_->viewForZoomingInScrollView(s) : nullptr;
  }
  void scrollViewWillBeginZooming(ui::ScrollView& s, ui::View* v) override {
    if (owner_) owner_->scrollViewWillBeginZooming(s, v);
  }
  void scrollViewDidEndZooming(ui::ScrollView& s, ui::View* v, double scale) override {
    if (owner_) owner_->scrollViewDidEndZooming(s, v, scale);
  }
  void scrollViewDidZoom(ui::ScrollView& s) override {
    if (owner_) owner_->scrollViewDidZoom(s);
  }

  std::shared_ptr<ui::ViewController> viewControllerBefore(ui::PageViewController&, ui::ViewController& vc) override {
    return owner_ ? owner_->viewControllerBeforeViewController(vc) : nullptr;
  }
  std::shared_ptr<ui::ViewController> viewControllerAfter(ui::PageViewController&, ui::ViewController& vc) override {
    return owner_ ? owner_->viewControllerAfterViewController(vc) : nullptr;
  }
  void willTransitionToViewControllers(ui::PageViewController&,
                                       const std::vector<std::shared_ptr<ui::ViewController>>& pending) override {
    if (owner_) owner_->willTransitionToViewControllers(pending);
  }
  void didFinishAnimating(ui::PageViewController&, bool finished,
                          const std::vector<std::shared_ptr<ui::ViewController>>&, bool completed) override {
    if (owner_) owner_->didFinishAnimating(finished, completed);
  }

 private:
  ViewPagerController* owner_;
};

void TabView::setSelected(bool selected) {
  selected_ = selected;
  // The indicator is painted in draw() and is no view of its own, so a new state shows only after
  // a redraw.
  setNeedsDisplay();
}

void TabView::draw(const ui::Rect& rect) {
  auto* ctx = ui::currentContext();
  if (!ctx) return;
  // The lines run from 0 to the rect's size and ignore its origin, so the rect is taken to be the
  // whole tab.
  const double w = rect.width(), h = rect.height();
  ctx->clearRect(rect);
  ctx->setFillColor(ui::Color::white());
  ctx->fillRect(rect);
  auto line = [ctx](ui::Point a, ui::Point b, double width, ui::Color color) {
    ui::Path path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineWidth = width;
    ctx->setLineWidth(width);
    ctx->setStrokeColor(color);
    ctx->strokePath(path);
  };
  const ui::Color hairline = ui::Color::white(197.0 / 255, 0.75);
  // A stroke is centred on its path, so half of each hairline falls outside the tab, which
  // tabViewAtIndex sets to clip.
  line({0, 0}, {w, 0}, 1, hairline);
  line({0, h}, {w, h}, 1, hairline);
  // Drawn last so that it covers the lower hairline. In a tab 44 high the centre is at 43 and the
  // stroke spans 41.5 to 44.5, of which 2.5 points lie inside the tab.
  if (selected_) line({0, h - 1}, {w, h - 1}, 3, indicatorColor_);
}

// hooks_ has to exist before defaultSettings() runs, since that hands it to the page view
// controller and the paging scroll view.
ViewPagerController::ViewPagerController() : hooks_(std::make_shared<Hooks>(this)) { defaultSettings(); }

// Someone may hold the hooks object a little longer, for instance during a callback, so it is cut
// off from the pager here and not just released.
ViewPagerController::~ViewPagerController() { hooks_->forget(); }

void ViewPagerController::defaultSettings() {
  heightOfTab = 44;
  tabOffset = 56;
  locationOfTab = 1;
  startFromSecondTab = 0;
  currentTabCenter = 0;
  colorOfContentViewBackground = ui::Color::white();
  colorOfIndicator = kViewPagerIndicatorColor;
  colorOfTabsViewBackground = ui::Color::white();
  pageViewController_ = std::make_shared<ui::PageViewController>();
  // The paging scroll view is the first subview of the page view
  // controller's view; the pager takes its delegate's place.
  const auto& subviews = pageViewController_->view()->subviews();
  if (auto paging = subviews.empty() ? nullptr : std::dynamic_pointer_cast<ui::ScrollView>(subviews.front())) {
    // Saved before the delegate is replaced. In the other order this would store hooks_ itself,
    // and each forwarded event would come straight back to the pager without end.
    origPageScrollViewDelegate_ = paging->delegate();
    paging->setDelegate(hooks_);
  }
  pageViewController_->dataSource = hooks_;
  pageViewController_->delegate = hooks_;
  animatingToTab_ = false;
}

void ViewPagerController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  reloadData();
}

void ViewPagerController::viewDidLayoutSubviews() {
  BaseViewController::viewDidLayoutSubviews();
  // The strip depends on the view's width, so it is rebuilt on each layout. It goes first because
  // it also reads the options again, and layoutContentArea needs the current heightOfTab and
  // locationOfTab.
  reloadTabsBySelectActiveTabIndex(true);
  layoutContentArea();
}

void ViewPagerController::layoutContentArea() {
  auto content = contentView();
  if (!content) return;
  // In a view 568 high with a strip of 44 the content is 524 high, starting at 44 below a top
  // strip or at 0 above a bottom one.
  const auto v = view();
  // With the strip at the bottom (location 0) the content starts at the top.
  content->setFrame({0, locationOfTab != 0 ? heightOfTab : 0, v->bounds().width(), v->frame().height() - heightOfTab});
}

void ViewPagerController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) {
  BaseViewController::didRotateFromInterfaceOrientation(from);
  // Selecting the same index again scrolls the strip so that the active tab is in view at the new
  // width; the delegate is told as well.
  setActiveTabIndex(activeTabIndex_);
}

void ViewPagerController::reloadTabsBySelectActiveTabIndex(bool selectActive) {
  // Holds a strong reference to the pager for the length of the call, because the delegate and the
  // data source run outside code that might let go of it.
  auto keep = selfVc();
  // Read again on each rebuild. The last argument repeats the value from defaultSettings, not the
  // field's present one. Without a delegate that answers, the fields keep what they had.
  if (delegate && delegate->answersValueForOption()) {
    heightOfTab = delegate->valueForOption(*this, kViewPagerOptionTabHeight, 44.0);
    tabOffset = delegate->valueForOption(*this, kViewPagerOptionTabOffset, 56.0);
    locationOfTab = delegate->valueForOption(*this, kViewPagerOptionTabLocation, 1.0);
    startFromSecondTab = delegate->valueForOption(*this, kViewPagerOptionStartFromSecondTab, 0.0);
    currentTabCenter = delegate->valueForOption(*this, kViewPagerOptionCenterCurrentTab, 0.0);
  }
  if (delegate && delegate->answersColorForComponent()) {
    colorOfIndicator = delegate->colorForComponent(*this, kViewPagerComponentIndicator, kViewPagerIndicatorColor);
    colorOfTabsViewBackground = delegate->colorForComponent(*this, kViewPagerComponentTabsView, ui::Color::white());
  }
  tabs_.clear();
  tabCount_ = dataSource ? dataSource->numberOfTabsForViewPager(*this) : 0;
  // Empty slots make tabViewAtIndex ask the data source for each view again, so nothing of the
  // former strip is reused.
  tabs_.assign(tabCount_, nullptr);

  const auto v = view();
  if (!tabsView_) {
    tabsView_ = ui::make<ui::ScrollView>();
    tabsView_->setIdentifier("ViewPagerController.tabsView");
    tabsView_->setAutoresizingMask(ui::kFlexibleWidth);
    tabsView_->setBackgroundColor(colorOfTabsViewBackground);
    tabsView_->showsHorizontalScrollIndicator = false;
    tabsView_->showsVerticalScrollIndicator = false;
    // reloadData later puts the content area at index 0 too, which leaves the strip above it in
    // the view order.
    v->insertSubviewAt(tabsView_, 0);
  }
  // Location 0 puts the strip into the band the content area leaves free at
  // the bottom.
  const double y = locationOfTab != 0 ? 0 : v->bounds().height() - heightOfTab;
  tabsView_->setFrame({0, y, v->bounds().width(), heightOfTab});
  while (!tabsView_->subviews().empty()) tabsView_->subviews().back()->removeFromSuperview();

  std::vector<double> natural;
  natural.reserve(tabCount_);
  // Laying out the strip needs all the widths at once, so they are collected first. This loop also
  // fills every slot of tabs_, which is why the next one can use them without a null test.
  for (unsigned i = 0; i < tabCount_; ++i) natural.push_back(tabViewAtIndex(i)->frame().width());
  const auto strip = pager::layoutStrip(natural, tabsView_->bounds().width());
  for (unsigned i = 0; i < tabCount_; ++i) {
    const auto& tab = tabs_[i];
    ui::Rect f = tab->frame();
    f.origin.x = strip.tabs[i].x;
    f.size.width = strip.tabs[i].width;
    tab->setFrame(f);
    tabsView_->addSubview(tab);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    // The pager holds the tabs and a tab holds its recognizer, so a strong capture here would
    // close a cycle and keep the pager alive.
    std::weak_ptr<ui::ViewController> weak = selfVc();
    tap->addTarget(tapOwner_, [weak](ui::GestureRecognizer& g) {
      if (auto self = std::static_pointer_cast<ViewPagerController>(weak.lock())) self->handleTapGesture(g);
    });
    tab->addGestureRecognizer(tap);
  }
  tabsView_->setContentSize({strip.contentWidth, heightOfTab});

  // The title wins over the index, so the selection follows a tab that has moved: a title active
  // at 1 and now found at 2 selects 2. Of equal titles the first one is taken, and a title that is
  // gone falls back to tab 0. This applies even when selectActive is false.
  if (activeTabName_) {
    for (unsigned i = 0; i < tabCount_; ++i) {
      for (const auto& sub : tabs_[i]->subviews()) {
        auto label = std::dynamic_pointer_cast<ui::Label>(sub);
        if (!label) continue;
        if (label->text() == *activeTabName_) return setActiveTabIndex(i);
        // Only the first label of a tab counts, the same one from which setActiveTabIndex takes
        // the title.
        break;
      }
    }
    setActiveTabIndex(0);
  } else if (selectActive) {
    setActiveTabIndex(activeTabIndex_);
  }
}

std::shared_ptr<TabView> ViewPagerController::tabViewAtIndex(unsigned index) {
  // Both limits are needed: during a rebuild tabs_ is already empty while tabCount_ still has the
  // old number.
  if (index >= tabCount_ || index >= tabs_.size()) return nullptr;
  auto& slot = tabs_[index];
  if (!slot) {
    auto content = dataSource ? dataSource->viewForTabAtIndex(*this, index) : nullptr;
    // A tab without a view is an empty tab of the padding's width.
    const double width = (content ? content->bounds().width() : 0) + pager::kTabPadding;
    auto tab = ui::make<TabView>(ui::Rect{0, 0, width, heightOfTab});
    tab->setIdentifier("ViewPagerController.tabs[" + std::to_string(index) + "]");
    if (content) tab->addSubview(content);
    tab->setClipsToBounds(true);
    tab->setIndicatorColor(colorOfIndicator);
    if (content) {
      // The flexible side margins keep the content centred when the strip layout later gives the
      // tab another width.
      content->setCenter({tab->bounds().midX(), tab->bounds().midY()});
      content->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
    }
    slot = tab;
  }
  return slot;
}

std::shared_ptr<ui::ViewController> ViewPagerController::viewControllerAtIndex(unsigned index) {
  // contents_ is sized only in reloadData, after the strip, so until then the answer is null even
  // for a valid tab.
  if (index >= tabCount_ || index >= contents_.size()) return nullptr;
  auto& slot = contents_[index];
  if (!slot) {
    std::shared_ptr<ui::ViewController> page;
    // A data source that supplies controllers is preferred; one that supplies plain views has each
    // wrapped in a controller, sized to the content area first if there is one. The result stays
    // in its slot until the next reloadData.
    if (dataSource && dataSource->answersContentViewController()) {
      page = dataSource->contentViewControllerForTabAtIndex(*this, index);
    } else if (dataSource && dataSource->answersContentView()) {
      if (auto pageView = dataSource->contentViewForTabAtIndex(*this, index)) {
        if (auto area = contentView()) pageView->setFrame(area->bounds());
        page = std::make_shared<ui::ViewController>();
        page->setView(pageView);
      }
    }
    // No page answered: a plain controller with an empty view.
    slot = page ? page : std::make_shared<ui::ViewController>();
  }
  return slot;
}

// Compares by identity. vc must not be null, because the slot of a page not yet built is null too
// and would match.
unsigned ViewPagerController::indexForViewController(const ui::ViewController* vc) const {
  for (std::size_t i = 0; i < contents_.size(); ++i) {
    if (contents_[i].get() == vc) return static_cast<unsigned>(i);
  }
  return kNotFound;
}

void ViewPagerController::reloadData() {
  auto keep = selfVc();
  reloadTabsBySelectActiveTabIndex(true);
  // Comes after the strip rebuild, which sets tabCount_. The new empty slots drop the cached
  // pages, so they are asked for again when needed.
  contents_.assign(tabCount_, nullptr);
  const auto v = view();
  std::shared_ptr<ui::View> area;
  for (const auto& sub : v->subviews()) {
    // The tag marks the area added by an earlier reload, so the page view is inserted and set up
    // once and found again later.
    if (sub->tag() == kViewPagerContentTag) {
      area = sub;
      break;
    }
  }
  if (!area) {
    area = pageViewController_->view();
    area->setIdentifier("ViewPagerController.contentView");
    area->setAutoresizingMask(ui::kFlexibleSize);
    area->setBackgroundColor(colorOfContentViewBackground);
    area->setFrame(v->bounds());
    area->setTag(kViewPagerContentTag);
    v->insertSubviewAt(area, 0);
  }
  // Set before the page is fetched, because viewControllerAtIndex sizes a page view to this area.
  contentView_ = area;
  auto page = viewControllerAtIndex(activeTabIndex_);
  // With no tabs, or an active index past the new count, an empty controller stands in, so the
  // page view still gets one page.
  if (!page) page = std::make_shared<ui::ViewController>();
  pageViewController_->setViewControllers({page}, ui::PageViewControllerNavigationDirection::kForward, false);
}

// Marks the tab, remembers its title, tells the delegate and scrolls the strip. It does not switch
// the page: handleTapGesture does that, or the swipe already has.
void ViewPagerController::setActiveTabIndex(unsigned index) {
  auto keep = selfVc();
  // Clearing comes first so that choosing the active tab again leaves it selected. After a reload
  // with fewer tabs the old index may be out of range, and the lookup then gives null.
  if (auto old = tabViewAtIndex(activeTabIndex_)) old->setSelected(false);
  auto tab = tabViewAtIndex(index);
  if (tab) {
    tab->setSelected(true);
    for (const auto& sub : tab->subviews()) {
      auto label = std::dynamic_pointer_cast<ui::Label>(sub);
      if (!label) continue;
      // An empty label leaves the earlier title in place.
      if (!label->text().empty()) activeTabName_ = label->text();
      break;
    }
  }
  // Stored before the delegate is told, so that it finds the new index in the pager, and before
  // the scroll, which works from this field.
  activeTabIndex_ = index;
  if (delegate && delegate->answersDidChangeTabToIndex()) delegate->didChangeTabToIndex(*this, index);
  scrollStripToActiveTab(0, true);
}

void ViewPagerController::scrollStripToActiveTab(double progress, bool animated) {
  if (!tabsView_ || activeTabIndex_ >= tabs_.size() || !tabs_[activeTabIndex_]) return;
  const pager::StripMetrics metrics{tabsView_->frame().width(), tabsView_->contentSize().width, tabOffset,
                                    currentTabCenter};
  tabsView_->scrollRectToVisible(pager::visibleRectForTab(tabs_[activeTabIndex_]->frame(), progress, metrics),
                                 animated);
}

void ViewPagerController::handleTapGesture(ui::GestureRecognizer& recognizer) {
  auto keep = selfVc();
  // The recognizer knows only its view, so the index is found by comparing that view with the
  // current tabs.
  const auto it = std::find_if(tabs_.begin(), tabs_.end(),
                               [&](const auto& t) { return t && t.get() == recognizer.view(); });
  // A tab of an earlier strip build.
  if (it == tabs_.end()) return;
  const auto index = static_cast<unsigned>(it - tabs_.begin());
  auto page = viewControllerAtIndex(index);
  // A tap on the active tab switches no page, but it still reaches setActiveTabIndex below and
  // brings the tab back into view.
  if (page && index != activeTabIndex_) {
    const auto direction = index < activeTabIndex_ ? ui::PageViewControllerNavigationDirection::kReverse
                                                   : ui::PageViewControllerNavigationDirection::kForward;
    // Set before the animated switch, whose scroll events would otherwise move the strip against
    // the scroll that setActiveTabIndex starts below. The completion clears it.
    animatingToTab_ = true;
    std::weak_ptr<ui::ViewController> weakSelf = selfVc();
    std::weak_ptr<ui::PageViewController> weakPages = pageViewController_;
    pageViewController_->setViewControllers({page}, direction, true, [weakSelf, weakPages, page, direction](bool) {
      if (auto self = std::static_pointer_cast<ViewPagerController>(weakSelf.lock())) self->animatingToTab_ = false;
      if (weakPages.expired()) return;
      // Posted and not called directly, so that the same page is set again, without animation,
      // only after this completion has returned. The weak pointer turns it into nothing if the
      // page view controller is gone by then.
      ui::UiContext::current().main().post([weakPages, page, direction] {
        if (auto pages = weakPages.lock()) pages->setViewControllers({page}, direction, false);
      });
    });
  }
  // Runs without waiting for the animation, so the strip and the delegate change at the moment of
  // the tap.
  setActiveTabIndex(index);
}

std::shared_ptr<ui::ViewController> ViewPagerController::viewControllerAfterViewController(ui::ViewController& vc) {
  const unsigned index = indexForViewController(&vc);
  if (index == kNotFound) return nullptr;
  // Past the last tab the range check in viewControllerAtIndex gives null, which ends the paging
  // there.
  return viewControllerAtIndex(index + 1);
}

std::shared_ptr<ui::ViewController> ViewPagerController::viewControllerBeforeViewController(ui::ViewController& vc) {
  const unsigned index = indexForViewController(&vc);
  // The index is unsigned, so 0 - 1 would wrap round to the largest value.
  if (index == kNotFound || index == 0) return nullptr;
  return viewControllerAtIndex(index - 1);
}

// Neither flag is needed, since the page now shown decides: a swipe given up halfway shows the old
// page and selects its tab again. The placeholder from reloadData is not in contents_ and leaves
// the strip alone.
void ViewPagerController::didFinishAnimating(bool, bool) {
  const auto& shown = pageViewController_->viewControllers();
  if (shown.empty()) return;
  const unsigned index = indexForViewController(shown.front().get());
  if (index == kNotFound) return;
  setActiveTabIndex(index);
}

// Joins two tests in one, whether the replaced delegate still lives and whether it answers this
// operation. The returned pointer also keeps it alive during the forwarded call.
std::shared_ptr<ui::ScrollViewDelegate> ViewPagerController::original(Op op) const {
  auto o = origPageScrollViewDelegate_.lock();
  return o && o->answersOperation(op) ? o : nullptr;
}

void ViewPagerController::scrollViewDidScroll(ui::ScrollView& s) {
  if (auto o = original(Op::kDidScroll)) o->scrollViewDidScroll(s);
  if (animatingToTab_) return;
  const double width = s.frame().width();
  // Guards the division below against a scroll view without a width.
  if (width <= 0) return;
  // At rest the paging view stands one page in, so subtracting 1 gives 0. At width 320 an offset
  // of 480 gives 0.5, halfway to the next tab, and 160 gives -0.5, halfway to the previous one.
  // There is no animation because the strip follows the finger.
  scrollStripToActiveTab(s.contentOffset().x / width - 1, false);
}

void ViewPagerController::scrollViewWillBeginDragging(ui::ScrollView& s) {
  if (auto o = original(Op::kWillBeginDragging)) o->scrollViewWillBeginDragging(s);
}

void ViewPagerController::scrollViewWillEndDragging(ui::ScrollView& s, ui::Point velocity, ui::Point* target) {
  // The target pointer goes on as it is, so a resting point written by the original delegate
  // reaches the scroll view.
  if (auto o = original(Op::kWillEndDragging)) o->scrollViewWillEndDragging(s, velocity, target);
}

void ViewPagerController::scrollViewDidEndDragging(ui::ScrollView& s, bool decelerate) {
  if (auto o = original(Op::kDidEndDragging)) o->scrollViewDidEndDragging(s, decelerate);
}

bool ViewPagerController::scrollViewShouldScrollToTop(ui::ScrollView& s) {
  if (auto o = original(Op::kShouldScrollToTop)) return o->scrollViewShouldScrollToTop(s);
  // Without an original delegate that answers, scrolling to the top is declined.
  return false;
}

void ViewPagerController::scrollViewDidScrollToTop(ui::ScrollView& s) {
  if (auto o = original(Op::kDidScrollToTop)) o->scrollViewDidScrollToTop(s);
}

void ViewPagerController::scrollViewWillBeginDecelerating(ui::ScrollView& s) {
  if (auto o = original(Op::kWillBeginDecelerating)) o->scrollViewWillBeginDecelerating(s);
}

void ViewPagerController::scrollViewDidEndDecelerating(ui::ScrollView& s) {
  if (auto o = original(Op::kDidEndDecelerating)) o->scrollViewDidEndDecelerating(s);
}

std::shared_ptr<ui::View> ViewPagerController::viewForZoomingInScrollView(ui::ScrollView& s) {
  if (auto o = original(Op::kViewForZooming)) return o->viewForZoomingInScrollView(s);
  // Null names no view to zoom.
  return nullptr;
}

void ViewPagerController::scrollViewWillBeginZooming(ui::ScrollView& s, ui::View* view) {
  if (auto o = original(Op::kWillBeginZooming)) o->scrollViewWillBeginZooming(s, view);
}

void ViewPagerController::scrollViewDidEndZooming(ui::ScrollView& s, ui::View* view, double scale) {
  if (auto o = original(Op::kDidEndZooming)) o->scrollViewDidEndZooming(s, view, scale);
}

void ViewPagerController::scrollViewDidZoom(ui::ScrollView& s) {
  if (auto o = original(Op::kDidZoom)) o->scrollViewDidZoom(s);
}

// Forwards only; animatingToTab_ is cleared by the completion in handleTapGesture, not by this
// event.
void ViewPagerController::scrollViewDidEndScrollingAnimation(ui::ScrollView& s) {
  if (auto o = original(Op::kDidEndScrollingAnimation)) o->scrollViewDidEndScrollingAnimation(s);
}

}  // namespace orv::app
