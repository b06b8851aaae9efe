// The tabbed pager: the strip's geometry as tables, then the pager through
// the driver (taps, swipes, the remembered title, the delegate's options,
// passing scroll events on, tabs and pages the data source leaves out, the
// strip at the bottom) and its look.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/kit/view_pager.h"
#include "app/kit/view_pager_geometry.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Compares each part on its own, so a failure names the part that differs; the tolerance absorbs
// rounding in the computed positions.
void expectPagerRect(const ui::Rect& got, const ui::Rect& want) {
  EXPECT_NEAR(got.minX(), want.minX(), 1e-9);
  EXPECT_NEAR(got.minY(), want.minY(), 1e-9);
  EXPECT_NEAR(got.width(), want.width(), 1e-9);
  EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

// The padded widths 86, 106 and 126 add up to 318. A 320-point strip has 2 points to spare, so
// each tab grows by 2/3 and the content is exactly 320. A 200-point strip is too narrow, so the
// tabs keep their widths and the content stays 318, to be scrolled.
TEST(PagerGeometry, TabsFillANarrowSetAndScrollAWideOne) {
  const std::vector<double> natural{60 + pager::kTabPadding, 80 + pager::kTabPadding, 100 + pager::kTabPadding};
  struct Case {
    double strip;
    std::vector<pager::TabSpan> tabs;
    double content;
  };
  const double e = 2.0 / 3;  // (320 - 318) / 3
  for (const auto& c : {Case{320, {{0, 86 + e}, {86 + e, 106 + e}, {192 + 2 * e, 126 + e}}, 320},
                        Case{200, {{0, 86}, {86, 106}, {192, 126}}, 318}}) {
    SCOPED_TRACE(c.strip);
    const auto layout = pager::layoutStrip(natural, c.strip);
    ASSERT_EQ(layout.tabs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(layout.tabs[i].x, c.tabs[i].x, 1e-9);
      EXPECT_NEAR(layout.tabs[i].width, c.tabs[i].width, 1e-9);
    }
    EXPECT_NEAR(layout.contentWidth, c.content, 1e-9);
  }
  // No tabs must give zeros, although there is then no number of tabs to divide the spare width
  // by.
  const auto none = pager::layoutStrip({}, 320);
  EXPECT_TRUE(none.tabs.empty());
  EXPECT_EQ(none.contentWidth, 0);
  EXPECT_EQ(none.extra, 0);
}

// With centre 0 the rectangle starts 56 points left of the tab: 86 - 56 = 30, and tab 0 gives -56
// without clamping. With centre 1 the tab's middle is put in the middle of the strip, 86 + 53 -
// 100 = 39, and the result is kept between 0 and 318 - 200 = 118. Progress adds that part of the
// tab's own width: 30 + 0.5 * 106 = 83, and 39 - 53 falls below 0 and becomes 0.
TEST(PagerGeometry, TheRectangleShownForTheActiveTab) {
  // The 200-point strip of three tabs above (content 318).
  const ui::Rect tabs[] = {{0, 0, 86, 44}, {86, 0, 106, 44}, {192, 0, 126, 44}};
  struct Case {
    int tab;
    double centre;
    double progress;
    double x;
  };
  for (const auto& c : {Case{0, 0, 0, -56}, Case{1, 0, 0, 30}, Case{2, 0, 0, 136},
                        // Centred, flush with the left and right ends.
                        Case{0, 1, 0, 0}, Case{1, 1, 0, 39}, Case{2, 1, 0, 118},
                        // Half-way through a swipe towards the next tab.
                        Case{1, 0, 0.5, 83}, Case{1, 1, 0.5, 92}, Case{1, 1, -0.5, 0}}) {
    SCOPED_TRACE(std::to_string(c.tab) + " " + std::to_string(c.centre) + " " + std::to_string(c.progress));
    // The values are the strip's width, the content's width, the offset from the left edge and the
    // centre switch.
    const pager::StripMetrics m{200, 318, 56, c.centre};
    expectPagerRect(pager::visibleRectForTab(tabs[c.tab], c.progress, m), {c.x, 0, 200, 44});
  }
}

// Tabs of labels (or containers holding a label) of given widths; pages as
// numbered controllers, counted.
struct Tabs : ViewPagerDataSource {
  struct Tab {
    std::string title;
    // With the pager's 26 points of padding, a default tab is 86 points wide.
    double width = 60;
  };
  std::vector<Tab> tabs;
  // When set, the view handed over is a plain box with the label inside, so the tab view itself is
  // not a label.
  bool containers = false;
  // Indices for which the source answers null, for the tab view or for the page.
  std::set<unsigned> noView, noPage;
  std::map<unsigned, int> pageRequests;

  unsigned numberOfTabsForViewPager(ViewPagerController&) override { return static_cast<unsigned>(tabs.size()); }
  std::shared_ptr<ui::View> viewForTabAtIndex(ViewPagerController&, unsigned i) override {
    if (noView.count(i)) return nullptr;
    auto label = ui::make<ui::Label>(ui::Rect{0, 0, tabs[i].width, 30});
    label->setText(tabs[i].title);
    if (!containers) return label;
    auto box = ui::make<ui::View>(ui::Rect{0, 0, tabs[i].width, 30});
    box->addSubview(label);
    return box;
  }
  bool answersContentViewController() const override { return true; }
  // The request is counted before the null answer, so refused pages count too. The controller's
  // title identifies the page in shownPage(), and the label gives it a subview, which sets it
  // apart from the empty page the pager puts in for a missing one.
  std::shared_ptr<ui::ViewController> contentViewControllerForTabAtIndex(ViewPagerController&, unsigned i) override {
    ++pageRequests[i];
    if (noPage.count(i)) return nullptr;
    auto page = std::make_shared<ui::ViewController>();
    page->setTitle("page " + std::to_string(i));
    auto text = ui::make<ui::Label>(ui::Rect{20, 20, 200, 30});
    text->setText("Page " + std::to_string(i));
    page->view()->addSubview(text);
    return page;
  }
};

// Records the notices and the options asked; answers what it is told to.
struct Listener : ViewPagerDelegate {
  std::vector<unsigned> notices;
  std::vector<std::pair<unsigned, double>> asked;  // option, default passed
  std::map<unsigned, double> answers;
  // While false the delegate declares that it answers no options, and the pager must then not call
  // valueForOption at all; `asked` staying empty shows this.
  bool options = false;
  bool answersValueForOption() const override { return options; }
  // Records the question before answering. An option without an entry in `answers` gets back the
  // default that was passed in, so a test needs to name only the options it changes.
  double valueForOption(ViewPagerController&, unsigned option, double fallback) override {
    asked.emplace_back(option, fallback);
    auto it = answers.find(option);
    return it == answers.end() ? fallback : it->second;
  }
  bool answersDidChangeTabToIndex() const override { return true; }
  void didChangeTabToIndex(ViewPagerController&, unsigned index) override { notices.push_back(index); }
};

// A scroll-view delegate put in the place of the one the pager found: it
// records every operation, passes them on to the found one, and answers
// only the operations it is told to.
struct Recorder : ui::ScrollViewDelegate {
  using Op = ui::ScrollViewDelegateOperation;
  // Weak, so the recorder does not keep the found delegate alive; each forwarding method locks it
  // first and passes nothing on once it is gone.
  std::weak_ptr<ui::ScrollViewDelegate> found;
  // Read on every answersOperation call, so a test can change the set while the recorder is
  // installed.
  std::set<Op> answered;
  std::vector<Op> seen;
  std::shared_ptr<ui::View> zoomView = ui::make<ui::View>();
  bool answersOperation(Op op) const override { return answered.count(op) == 1; }
  void note(Op op) { seen.push_back(op); }
  // Passed on as well as recorded, so the paging that relies on the found delegate keeps working
  // during a real swipe.
  void scrollViewDidScroll(ui::ScrollView& s) override {
    note(Op::kDidScroll);
    if (auto f = found.lock()) f->scrollViewDidScroll(s);
  }
  void scrollViewWillBeginDragging(ui::ScrollView& s) override {
    note(Op::kWillBeginDragging);
    if (auto f = found.lock()) f->scrollViewWillBeginDragging(s);
  }
  void scrollViewWillEndDragging(ui::ScrollView& s, ui::Point v, ui::Point* t) override {
    note(Op::kWillEndDragging);
    if (auto f = found.lock()) f->scrollViewWillEndDragging(s, v, t);
  }
  void scrollViewDidEndDragging(ui::ScrollView& s, bool d) override {
    note(Op::kDidEndDragging);
    if (auto f = found.lock()) f->scrollViewDidEndDragging(s, d);
  }
  // Recorded only; nothing is passed on to the found delegate here.
  void scrollViewWillBeginDecelerating(ui::ScrollView&) override { note(Op::kWillBeginDecelerating); }
  void scrollViewDidEndDecelerating(ui::ScrollView& s) override {
    note(Op::kDidEndDecelerating);
    if (auto f = found.lock()) f->scrollViewDidEndDecelerating(s);
  }
  void scrollViewDidEndScrollingAnimation(ui::ScrollView&) override { note(Op::kDidEndScrollingAnimation); }
  // Answers true, the opposite of what the pager answers by itself, so a test can tell whose
  // answer came back.
  bool scrollViewShouldScrollToTop(ui::ScrollView&) override {
    note(Op::kShouldScrollToTop);
    return true;
  }
  void scrollViewDidScrollToTop(ui::ScrollView&) override { note(Op::kDidScrollToTop); }
  // Hands out one fixed view, so a test can compare the pointer with what the pager returned.
  std::shared_ptr<ui::View> viewForZoomingInScrollView(ui::ScrollView&) override {
    note(Op::kViewForZooming);
    return zoomView;
  }
  void scrollViewWillBeginZooming(ui::ScrollView&, ui::View*) override { note(Op::kWillBeginZooming); }
  void scrollViewDidEndZooming(ui::ScrollView&, ui::View*, double) override { note(Op::kDidEndZooming); }
  void scrollViewDidZoom(ui::ScrollView&) override { note(Op::kDidZoom); }
};

class Pager : public KitWindowTest {
 protected:
  using KitWindowTest::KitWindowTest;
  // The source and the delegate are set before the pager becomes the root, because showing it
  // builds the tabs. Tests therefore fill `tabs` and the listener's answers before calling this,
  // or call reloadData() afterwards. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void show() {
    pager->dataSource = tabs;
    pager->delegate = listener;
    window->setRootViewController(pager);
    ASSERT_TRUE(world.driver.settle());
  }
  // Relies on the paging scroll view being the first subview of the page controller's view; if
  // another kind of view came first the cast would give null.
  std::shared_ptr<ui::ScrollView> pagingView() const {
    return std::dynamic_pointer_cast<ui::ScrollView>(pager->pageViewController()->view()->subviews().front());
  }
  // Names the visible page by its title, "page 1" for index 1, or "none" when no controller is
  // shown. An empty page put in by the pager does not carry such a title.
  std::string shownPage() const {
    const auto& shown = pager->pageViewController()->viewControllers();
    return shown.empty() ? "none" : shown.front()->title();
  }
  ::testing::AssertionResult tapTab(unsigned i) {
    return world.driver.tap(Query::id("ViewPagerController.tabs[" + std::to_string(i) + "]"));
  }

  std::shared_ptr<ViewPagerController> pager = std::make_shared<ViewPagerController>();
  std::shared_ptr<Tabs> tabs = std::make_shared<Tabs>();
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

// The tab's 3-point indicator at h - 1 covers the last five pixel rows at
// scale 2 (y 41.5 to 44, clipped at the bottom) only while the tab is
// selected (over the bottom hairline's half row); unselected, only that
// half row is painted.
TEST(TabViewLook, TheIndicatorLineCoversTheLastRowsOnlyWhenSelected) {
  KitWorld world;
  using Px = std::array<std::uint8_t, 4>;
  // Straight colour over white: 0.75 of the colour, 0.25 of white.
  auto over = [](double r, double g, double b) {
    // Blends one channel over white: the indicator (178, 203, 57) becomes (197, 216, 107) and the
    // hairline's 197 becomes 212.
    auto c = [](double v) { return static_cast<int>(std::lround(v * 0.75 + 255 * 0.25)); };
    return std::array<int, 3>{c(r), c(g), c(b)};
  };
  const auto indicator = over(178, 203, 57), hairline = over(197, 197, 197), white = std::array<int, 3>{255, 255, 255};
  for (const bool selected : {true, false}) {
    SCOPED_TRACE(selected ? "selected" : "unselected");
    TabView tab(ui::Rect{0, 0, 80, 44});
    tab.setSelected(selected);
    // At scale 2 the 80 by 44 point tab gives 160 by 88 pixels, so the rows run from 0 to 87 and x
    // = 80 samples the middle column.
    auto image = ui::snapshotView(tab, 2);
    ASSERT_TRUE(image && image->bitmap());
    auto row = [&](int y) {
      const Px p = image->bitmap()->at(80, y);
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto close = [](const std::array<int, 3>& got, const std::array<int, 3>& want) {
      // One step per channel is allowed for rounding in the blending.
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > 1) return false;
      return true;
    };
    // Row 82 covers y 41 to 41.5, just above the indicator, so it stays white in both states.
    EXPECT_TRUE(close(row(82), white));
    for (int y = 83; y <= 86; ++y) EXPECT_TRUE(close(row(y), selected ? indicator : white)) << "row " << y;
    // The bottom hairline's half row lies under the translucent indicator.
    const auto bottom = selected ? std::array<int, 3>{static_cast<int>(std::lround(178 * 0.75 + hairline[0] * 0.25)),
                                                      static_cast<int>(std::lround(203 * 0.75 + hairline[1] * 0.25)),
                                                      static_cast<int>(std::lround(57 * 0.75 + hairline[2] * 0.25))}
                                 : hairline;
    // When selected, the indicator is blended over the hairline and not over white: 178 * 0.75 +
    // 212 * 0.25 gives 187 for red, where the rows above have 197.
    EXPECT_TRUE(close(row(87), bottom)) << "the bottom row";
    EXPECT_TRUE(close(row(0), hairline)) << "the top hairline";
  }
}

TEST_F(Pager, WithoutTabsTheStripIsEmptyAndEveryBuildTellsIndexZero) {
  show();
  ASSERT_TRUE(pager->tabsView());
  EXPECT_TRUE(pager->tabsView()->subviews().empty());
  EXPECT_EQ(pager->tabsView()->contentSize().width, 0);
  ASSERT_FALSE(listener->notices.empty());
  // Compared as a set because the number of builds during show() is not fixed; what counts is that
  // each of them told index 0.
  EXPECT_EQ(std::set<unsigned>(listener->notices.begin(), listener->notices.end()), std::set<unsigned>{0});
  // An empty page in the content area below the strip.
  ASSERT_EQ(pager->pageViewController()->viewControllers().size(), 1u);
  EXPECT_TRUE(pager->pageViewController()->viewControllers().front()->view()->subviews().empty());
  expectPagerRect(pager->contentView()->frame(), {0, 44, 375, 667 - 44});
  EXPECT_EQ(pager->contentView()->tag(), kViewPagerContentTag);
  // The first subview is the rearmost, so the content lies behind the strip.
  EXPECT_EQ(pager->view()->subviews().front(), pager->contentView());

  auto before = listener->notices.size();
  // With true the active index is selected even though no title is remembered, which gives one
  // notice.
  pager->reloadTabsBySelectActiveTabIndex(true);
  EXPECT_EQ(listener->notices.size(), before + 1);
  // Only marks the layout as needed; advancing by zero seconds then runs the layout pass, and that
  // build tells the index once more.
  pager->view()->setNeedsLayout();
  world.driver.advance(0);
  EXPECT_EQ(listener->notices.size(), before + 2);
  // Without a remembered name and without YES nothing is selected.
  pager->reloadTabsBySelectActiveTabIndex(false);
  EXPECT_EQ(listener->notices.size(), before + 2);
}

TEST_F(Pager, ATapSlidesThePageItsWayAndTellsTheDelegateWhileItSlides) {
  tabs->tabs = {{"One", 60}, {"Two", 80}, {"Three", 100}};
  show();
  EXPECT_EQ(pager->activeTabIndex(), 0u);
  EXPECT_EQ(pager->activeTabName(), "One");
  EXPECT_EQ(shownPage(), "page 0");
  // The strip fills the 375 points: 86 + 106 + 126 widened by 19 each.
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(pager->tabs()[i]->frame().width(), 60 + 20.0 * i + 26 + 19, 1e-9);
  EXPECT_TRUE(pager->tabs()[0]->isSelected());

  struct Case {
    unsigned tab;
    bool forward;
  };
  // The order matters, since each case starts from the page the one before left: from 0 to 2 goes
  // forward, from 2 to 1 goes back.
  for (const auto& c : {Case{2, true}, Case{1, false}}) {
    SCOPED_TRACE(c.tab);
    listener->notices.clear();
    ASSERT_TRUE(tapTab(c.tab));
    EXPECT_TRUE(pager->isAnimatingToTab());
    // The delegate has been told already, while the page is still sliding and before any time has
    // passed.
    EXPECT_EQ(listener->notices, std::vector<unsigned>{c.tab});
    world.driver.advance(0.1);
    // At rest the offset is one page width, with the shown page in the middle. A slide to a later
    // tab takes it above that width and a slide to an earlier one below it.
    const double x = pagingView()->contentOffset().x, w = pagingView()->bounds().width();
    EXPECT_TRUE(c.forward ? x > w : x < w) << x;
    EXPECT_TRUE(world.driver.settle());
    EXPECT_FALSE(pager->isAnimatingToTab());
    EXPECT_EQ(shownPage(), "page " + std::to_string(c.tab));
    // Once settled the offset is back at one page width, ready for a slide either way.
    EXPECT_EQ(pagingView()->contentOffset().x, w);
    EXPECT_EQ(pager->activeTabIndex(), c.tab);
    EXPECT_TRUE(pager->tabs()[c.tab]->isSelected());
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(pager->tabs()[i]->isSelected(), i == c.tab);
  }
  EXPECT_EQ(pager->activeTabName(), "Two");

  // The active tab again: no transition, the same index told again.
  listener->notices.clear();
  // A tap on the active tab must not start a slide, as there is no other page to move to, but the
  // delegate still hears of it.
  ASSERT_TRUE(tapTab(1));
  EXPECT_FALSE(pager->isAnimatingToTab());
  EXPECT_EQ(listener->notices, std::vector<unsigned>{1});
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(shownPage(), "page 1");
  // Each page was asked for once.
  EXPECT_EQ(tabs->pageRequests, (std::map<unsigned, int>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(Pager, SwipesActivateTheTabOfThePageThatComesToRest) {
  tabs->tabs = {{"Mail", 60}, {"News", 60}, {"Docs", 60}, {"Apps", 60}};
  show();
  auto recorder = std::make_shared<Recorder>();
  // The delegate that the pager found on the scroll view is kept behind the recorder, so real
  // paging goes on while the operations are recorded.
  recorder->found = pager->origPageScrollViewDelegate();
  {
    using Op = ui::ScrollViewDelegateOperation;
    recorder->answered = {Op::kDidScroll, Op::kWillBeginDragging, Op::kWillEndDragging, Op::kDidEndDragging,
                          Op::kWillBeginDecelerating, Op::kDidEndDecelerating};
  }
  pager->setOrigPageScrollViewDelegate(recorder);

  listener->notices.clear();
  ASSERT_TRUE(world.driver.drag(Query::id("PageViewController.scrollView"), {-200, 0}, true));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(shownPage(), "page 1");
  EXPECT_EQ(pager->activeTabIndex(), 1u);
  EXPECT_EQ(pager->activeTabName(), "News");
  EXPECT_TRUE(pager->tabs()[1]->isSelected());
  ASSERT_FALSE(listener->notices.empty());
  EXPECT_EQ(listener->notices.back(), 1u);
  {
    using Op = ui::ScrollViewDelegateOperation;
    const std::set<Op> seen(recorder->seen.begin(), recorder->seen.end());
    // Comparing sets shows that each of the six answered operations arrived at least once and that
    // no other one did.
    EXPECT_EQ(seen, recorder->answered);
    // More than five scroll notices show that they are passed on throughout the movement and not
    // just at its end.
    EXPECT_GT(std::count(recorder->seen.begin(), recorder->seen.end(), Op::kDidScroll), 5);
  }

  // A short drag falls back and tells the unchanged index again.
  listener->notices.clear();
  // 40 of 375 points is too short a way to turn the page, so page 1 comes back to rest.
  ASSERT_TRUE(world.driver.drag(Query::id("PageViewController.scrollView"), {-40, 0}));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(shownPage(), "page 1");
  EXPECT_EQ(listener->notices, std::vector<unsigned>{1});
  // Each neighbour page built once.
  EXPECT_EQ(tabs->pageRequests, (std::map<unsigned, int>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(Pager, TheStripFollowsASwipeAfterATapOnTheActiveTab) {
  tabs->tabs = {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"F"}, {"G"}, {"H"}};  // 8 × 86 = 688 points
  show();
  ASSERT_TRUE(tapTab(2));
  EXPECT_TRUE(world.driver.settle());
  // The second tap hits the tab that is already active and starts no transition, so no end of a
  // slide follows it. The strip must still follow the next swipe.
  ASSERT_TRUE(tapTab(2));
  EXPECT_TRUE(world.driver.settle());
  auto strip = pager->tabsView();
  // At rest: tab 2 (x 172) shown 56 points from the left edge.
  EXPECT_EQ(strip->contentOffset().x, 172 - 56);
  // A finger on the page moves 100 points left: the strip goes along by
  // the same part of a tab's width.
  const ui::Point start = pagingView()->convertPointTo(pagingView()->bounds().center(), nullptr);
  auto finger = world.driver.press(start);
  // Ten moves of 10 points, one per sixtieth of a second, add up to 100. The finger stays down, so
  // the offsets are read in the middle of the swipe.
  for (int i = 1; i <= 10; ++i) {
    world.driver.advance(1.0 / 60);
    world.driver.move(finger, {start.x - 10 * i, start.y});
  }
  // Measured from the resting offset of one page width: 100 points out of 375 is about 0.267 of a
  // page.
  const double p = (pagingView()->contentOffset().x - pagingView()->bounds().width()) / pagingView()->bounds().width();
  EXPECT_NEAR(p, 100.0 / 375, 1e-9);
  // The strip moves by the same part of the tab's 86 points, about 22.9, which takes it from 116
  // to about 138.9.
  EXPECT_NEAR(strip->contentOffset().x, 172 + p * 86 - 56, 1e-9);
  world.driver.release(finger);
  EXPECT_TRUE(world.driver.settle());
}

TEST_F(Pager, ScrollOperationsPassOnOnlyWhereTheFoundDelegateAnswers) {
  using Op = ui::ScrollViewDelegateOperation;
  tabs->tabs = {{"A", 40}};
  show();
  auto scroll = pagingView();
  struct Case {
    Op op;
    std::function<void()> call;
  };
  // Starts as true so that the false expected in the first round can only come from the pager's
  // answer.
  bool top = true;
  std::shared_ptr<ui::View> zoom;
  // The pager's methods are called directly, without gestures, so each operation can be checked
  // alone. The two that return something store it in `top` and `zoom`, to be compared after each
  // round.
  const std::vector<Case> cases{
      {Op::kShouldScrollToTop, [&] { top = pager->scrollViewShouldScrollToTop(*scroll); }},
      {Op::kDidScrollToTop, [&] { pager->scrollViewDidScrollToTop(*scroll); }},
      {Op::kViewForZooming, [&] { zoom = pager->viewForZoomingInScrollView(*scroll); }},
      {Op::kWillBeginZooming, [&] { pager->scrollViewWillBeginZooming(*scroll, nullptr); }},
      {Op::kDidEndZooming, [&] { pager->scrollViewDidEndZooming(*scroll, nullptr, 2); }},
      {Op::kDidZoom, [&] { pager->scrollViewDidZoom(*scroll); }},
      {Op::kWillBeginDecelerating, [&] { pager->scrollViewWillBeginDecelerating(*scroll); }},
      {Op::kDidEndScrollingAnimation, [&] { pager->scrollViewDidEndScrollingAnimation(*scroll); }},
  };
  auto recorder = std::make_shared<Recorder>();
  pager->setOrigPageScrollViewDelegate(recorder);
  for (bool answering : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.op));
      // At most the one operation under test is answered, so a call wrongly passed on as another
      // operation would show up in `seen`.
      recorder->answered = answering ? std::set<Op>{c.op} : std::set<Op>{};
      recorder->seen.clear();
      c.call();
      EXPECT_EQ(recorder->seen, answering ? std::vector<Op>{c.op} : std::vector<Op>{});
    }
    // Not answered: NO and no view; answered: the delegate's answers.
    EXPECT_EQ(top, answering);
    // The zoom view must be the very one the recorder holds, or null when the recorder does not
    // answer.
    EXPECT_EQ(zoom, answering ? recorder->zoomView : nullptr);
  }
  // The paging scroll view asks the pager: not answered, it stays put.
  recorder->answered.clear();
  // Moves the content down by hand so that there is something to scroll back. With no answer from
  // the recorder the pager says no, and the offset of 30 must survive the request.
  scroll->setContentOffset({scroll->contentOffset().x, 30});
  scroll->scrollToTop();
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(scroll->contentOffset().y, 30);
}

TEST_F(Pager, AReloadActivatesTheRememberedTitleElseTheFirstTab) {
  tabs->tabs = {{"Apps"}, {"Games"}, {"Tools"}};
  show();
  ASSERT_TRUE(tapTab(1));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(pager->activeTabName(), "Games");

  struct Case {
    std::vector<std::string> titles;
    unsigned active;
    std::string name;
  };
  // Each case starts from the title the one before left. "Games" is found again at index 2; then
  // it is missing, so the first tab, "Tools", becomes active and is remembered; then "Tools" is
  // found at index 1 behind "News".
  for (const auto& c : {Case{{"Tools", "Apps", "Games"}, 2, "Games"}, Case{{"Tools", "Apps"}, 0, "Tools"},
                        Case{{"News", "Tools"}, 1, "Tools"}}) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.titles.size()));
    tabs->tabs.clear();
    for (const auto& t : c.titles) tabs->tabs.push_back({t});
    listener->notices.clear();
    pager->reloadData();
    // The first notice after the reload already has the right index, so the delegate is not told
    // of tab 0 on the way to the remembered one.
    EXPECT_EQ(listener->notices.front(), c.active);
    EXPECT_TRUE(world.driver.settle());
    EXPECT_EQ(pager->activeTabIndex(), c.active);
    EXPECT_EQ(pager->activeTabName(), c.name);
    // The pages are numbered by index and not by title, so this shows that the page was chosen to
    // match the new place of the tab.
    EXPECT_EQ(shownPage(), "page " + std::to_string(c.active));
    EXPECT_TRUE(pager->tabs()[c.active]->isSelected());
  }
}

// The title is taken from a tab view that is itself a label. With the label inside a box no title
// is ever remembered, not even for the first tab, so the name has no value while the index still
// changes normally.
TEST_F(Pager, ATabWithoutItsOwnLabelNeverNamesTheActiveTab) {
  tabs->tabs = {{"Apps"}, {"Games"}, {"Tools"}};
  tabs->containers = true;
  show();
  for (unsigned i : {2u, 1u}) {
    ASSERT_TRUE(tapTab(i));
    EXPECT_TRUE(world.driver.settle());
    EXPECT_EQ(pager->activeTabIndex(), i);
    EXPECT_EQ(pager->activeTabName(), std::nullopt);
  }
}

TEST_F(Pager, ARotationTellsTheActiveIndexAgain) {
  // Eight tabs of 86 points make 688, wider than the strip even after the turn, so the strip can
  // still scroll and keeps the natural widths.
  tabs->tabs = {{"Apps"}, {"Games"}, {"Tools"}, {"News"}, {"Maps"}, {"Docs"}, {"Mail"}, {"Chat"}};
  show();
  ASSERT_TRUE(tapTab(2));
  EXPECT_TRUE(world.driver.settle());
  listener->notices.clear();
  ASSERT_TRUE(world.driver.rotate(ui::InterfaceOrientation::kLandscapeRight));
  EXPECT_TRUE(world.driver.settle());
  ASSERT_FALSE(listener->notices.empty());
  // The turn may cause several builds, so only the told index is checked and not the number of
  // notices.
  EXPECT_EQ(std::set<unsigned>(listener->notices.begin(), listener->notices.end()), std::set<unsigned>{2});
  // The strip spans the turned view; the active tab stays shown 56 points
  // from the left edge (or as far as the strip scrolls).
  EXPECT_EQ(pager->tabsView()->frame().width(), pager->view()->bounds().width());
  // Tab 2 starts at 172, so 116 would be wanted, but on a strip 667 points wide the 688 points of
  // content can scroll only 21. The smaller value is the one expected.
  const double want = std::max(0.0, pager->tabs()[2]->frame().minX() - 56);
  EXPECT_NEAR(pager->tabsView()->contentOffset().x,
              std::min(want, pager->tabsView()->contentSize().width - pager->tabsView()->bounds().width()), 1e-9);
}

TEST_F(Pager, OptionsAreAskedWithFixedDefaultsOnEveryBuild) {
  tabs->tabs = {{"A"}, {"B"}};
  show();
  // A delegate answering no options leaves the defaults.
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass forces a fresh build, since defaults that were wrongly changed by a build would
    // show only in the next one.
    pager->view()->setNeedsLayout();
    world.driver.advance(0);
    EXPECT_EQ(pager->heightOfTab, 44);
    EXPECT_EQ(pager->tabOffset, 56);
    EXPECT_EQ(pager->locationOfTab, 1);
    EXPECT_EQ(pager->startFromSecondTab, 0);
    EXPECT_EQ(pager->currentTabCenter, 0);
  }
  EXPECT_TRUE(listener->asked.empty());

  listener->options = true;
  listener->answers = {{kViewPagerOptionTabHeight, 50}, {kViewPagerOptionTabWidth, 300}};
  pager->reloadData();
  pager->reloadData();
  // Each pair is an option number and the default passed with it. The second reload must still
  // pass 44 for the height although the pager then holds 50: the default is a constant and not the
  // current value. Option 2 is not asked for at all.
  const std::vector<std::pair<unsigned, double>> once{{0, 44}, {1, 56}, {3, 1}, {4, 0}, {5, 0}};
  std::vector<std::pair<unsigned, double>> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(listener->asked, twice);
  EXPECT_EQ(pager->heightOfTab, 50);
  // The answered height reaches the tab views and not just the pager's field.
  EXPECT_EQ(pager->tabs()[0]->frame().height(), 50);
  // Option 2 has no effect: the widths come from the tab views.
  EXPECT_NEAR(pager->tabs()[0]->frame().width(), 375.0 / 2, 1e-9);
}

TEST_F(Pager, MissingTabViewsAndPagesAreEmptyOnes) {
  tabs->tabs = {{"One", 60}, {"Two", 80}, {"Three", 100}};
  // The same index lacks both its view and its page, so one tap covers both replacements.
  tabs->noView = {1};
  tabs->noPage = {1};
  show();
  const auto& empty = pager->tabs()[1];
  EXPECT_TRUE(empty->subviews().empty());
  // 86 + 26 + 126 widened to 375 in equal parts.
  EXPECT_NEAR(empty->frame().width(), 26 + (375.0 - 238) / 3, 1e-9);
  ASSERT_TRUE(tapTab(1));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(pager->activeTabIndex(), 1u);
  // The empty tab has no label to take a title from, so the name of the last tab that had one
  // stays in place although the index has moved on.
  EXPECT_EQ(pager->activeTabName(), "One");
  ASSERT_EQ(pager->pageViewController()->viewControllers().size(), 1u);
  EXPECT_TRUE(pager->pageViewController()->viewControllers().front()->view()->subviews().empty());
  // Leaving the empty page works like leaving any other, and the next page comes from the data
  // source again.
  ASSERT_TRUE(tapTab(2));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(shownPage(), "page 2");
}

TEST_F(Pager, LocationZeroPutsTheStripIntoTheBottomBand) {
  tabs->tabs = {{"One"}, {"Two"}};
  listener->options = true;
  // The default of 1 puts the strip at the top; 0 puts it at the bottom, and the content then
  // starts at y = 0.
  listener->answers = {{kViewPagerOptionTabLocation, 0}};
  show();
  // The 44-point strip takes the lowest part of the 667-point view, from y = 623, and the content
  // gets the 623 points above it.
  expectPagerRect(pager->tabsView()->frame(), {0, 667 - 44, 375, 44});
  expectPagerRect(pager->contentView()->frame(), {0, 0, 375, 667 - 44});
  ASSERT_TRUE(tapTab(1));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(shownPage(), "page 1");
  // A drag to the right goes back one page, from 1 to 0: the place of the strip does not change
  // how the pages swipe.
  ASSERT_TRUE(world.driver.drag(Query::id("PageViewController.scrollView"), {200, 0}, true));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(shownPage(), "page 0");
  EXPECT_EQ(pager->activeTabIndex(), 0u);
}

using PagerLook = Painted<Pager>;

TEST_F(PagerLook, LookWithFourTabs) {
  // With padding the tabs take 280 + 4 * 26 = 384 points, 9 more than the 375 of the strip. They
  // therefore keep their natural widths, and the strip in the picture can be scrolled by at most 9
  // points.
  tabs->tabs = {{"Featured", 110}, {"Office", 60}, {"Travel", 60}, {"Tools", 50}};
  show();
  ASSERT_TRUE(tapTab(1));
  EXPECT_TRUE(world.driver.settle());
  // Taken only after the slide has settled, so the picture does not depend on how far an animation
  // has got.
  EXPECT_TRUE(world.expectGolden(*pager->view(), "pager-four-tabs"));
}

}  // namespace
}  // namespace orv::app::test
