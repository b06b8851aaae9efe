// The page view controller: swipes that turn the page or fall back, with
// the delegate's flags, and a scroll-view delegate replaced by the app.
#include <set>

#include "platform/ui/page_view_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Drives a page view controller over three numbered pages and checks what the pages, the delegate
// and the scroll view see of a page turn. Book is both data source and delegate: it hands out
// neighbours by index and logs delegate calls, while the pages log appearance calls once a test
// gives them a log. The PageView fixture starts on page 1, so there is a neighbour on both sides.
// Turns come from drags or from setViewControllers(), run on the test's clock. Two delegates stand
// in front of the scroll view's own one and pass calls on, since paging depends on those calls
// arriving.
struct Page : ViewController {
  explicit Page(int n) : number(n) {}
  int number;
  CallLog* log = nullptr;
  void note(const char* what) {
    // Without a log the page stays silent, which leaves the delegate's entries alone in Book::log.
    if (log) log->add(std::to_string(number) + " " + what);
  }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }
};

// A page's number must equal its index in pages, because both neighbour lookups go from one to the
// other.
struct Book : PageViewControllerDataSource, PageViewControllerDelegate {
  std::vector<std::shared_ptr<Page>> pages;
  CallLog log;
  CallLog pageLog;  // the pages' appearance calls, where a test asks for them
  // An unchecked cast: the controllers passed through here must be Page objects, as those in pages
  // are.
  static int numberOf(const ViewController& vc) { return static_cast<const Page&>(vc).number; }
  std::shared_ptr<ViewController> viewControllerBefore(PageViewController&, ViewController& vc) override {
    const int n = numberOf(vc);
    // Page 0 has nothing before it, and the null pointer says so.
    return n > 0 ? pages[n - 1] : nullptr;
  }
  std::shared_ptr<ViewController> viewControllerAfter(PageViewController&, ViewController& vc) override {
    const int n = numberOf(vc);
    // With three pages, page 2 gives 3 < 3, which is false, so there is no page after it. The cast
    // keeps the comparison between signed numbers.
    return n + 1 < static_cast<int>(pages.size()) ? pages[n + 1] : nullptr;
  }
  void willTransitionToViewControllers(PageViewController&,
                                       const std::vector<std::shared_ptr<ViewController>>& pending) override {
    // Names the first pending controller; the tests show one page at a time, so there is no second
    // to report.
    log.add("willTransition " + std::to_string(numberOf(*pending.front())));
  }
  void didFinishAnimating(PageViewController&, bool finished, const std::vector<std::shared_ptr<ViewController>>& prev,
                          bool completed) override {
    // std::to_string turns the flags into 1 or 0, the form used in the expected texts.
    log.add("didFinish finished=" + std::to_string(finished) + " previous=" + std::to_string(numberOf(*prev.front())) +
            " completed=" + std::to_string(completed));
  }
};

// An app's own scroll-view delegate that forwards to the one it replaced.
struct Forwarding : ScrollViewDelegate {
  // Weak, so the forwarder does not keep the replaced delegate alive. Once that is gone, lock()
  // gives null and calls are counted but go no further.
  std::weak_ptr<ScrollViewDelegate> old;
  int scrolls = 0, ends = 0;
  void scrollViewDidScroll(ScrollView& s) override {
    ++scrolls;
    if (auto o = old.lock()) o->scrollViewDidScroll(s);
  }
  void scrollViewWillBeginDragging(ScrollView& s) override {
    if (auto o = old.lock()) o->scrollViewWillBeginDragging(s);
  }
  void scrollViewWillEndDragging(ScrollView& s, Point v, Point* t) override {
    // The target pointer is passed through as it is, so the replaced delegate works on the scroll
    // view's own value and not on a copy.
    if (auto o = old.lock()) o->scrollViewWillEndDragging(s, v, t);
  }
  void scrollViewDidEndDragging(ScrollView& s, bool d) override {
    if (auto o = old.lock()) o->scrollViewDidEndDragging(s, d);
  }
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    ++ends;
    if (auto o = old.lock()) o->scrollViewDidEndDecelerating(s);
  }
};

class PageView : public UiTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) book->pages.push_back(std::make_shared<Page>(i));
    // Source, delegate and first page are set before the window asks for the view.
    pvc->dataSource = book;
    pvc->delegate = book;
    pvc->setViewControllers({book->pages[1]}, PageViewControllerNavigationDirection::kForward, false);
    window = make<Window>(Rect(0, 0, 375, 667));
    window->setRootViewController(pvc);
    window->makeKeyAndVisible();
    driver.settle();
  }
  void TearDown() override { window->setHidden(true); }

  // Declared first and so destroyed last of the three: pages may hold raw pointers to the logs
  // inside it.
  std::shared_ptr<Book> book = std::make_shared<Book>();
  std::shared_ptr<PageViewController> pvc = std::make_shared<PageViewController>();
  std::shared_ptr<Window> window;
};

TEST_F(PageView, SwipesTurnOrFallBackWithTheDelegatesFlags) {
  auto scroll = pvc->scrollView();
  EXPECT_EQ(pvc->view()->subviews().front(), scroll);
  // The shown page sits in the middle of three slots, at 0, 375 and 750, so an offset of one page
  // width means at rest.
  EXPECT_EQ(scroll->contentOffset().x, 375);
  EXPECT_EQ(scroll->contentSize().width, 3 * 375);
  // The cases build on each other: each starts from the page the one before left, giving 1, then
  // 2, 2, 2 and back to 1. Reordering them would break the expected texts.
  struct Case {
    const char* name;
    Point finger;
    bool fling;
    const char* expected;
    int pageAfter;
  } cases[] = {
      {"a fling to the left turns forward", {-100, 0}, true,
       "willTransition 2, 1 willDisappear, 2 willAppear, 1 didDisappear, 2 didAppear, "
       "didFinish finished=1 previous=1 completed=1",
       2},
      {"a short drag back falls back", {60, 0}, false,
       "willTransition 1, 2 willDisappear, 1 willAppear, 1 willDisappear, 2 willAppear, 1 didDisappear, "
       "2 didAppear, didFinish finished=1 previous=2 completed=0",
       2},
      {"past the last page nothing is announced", {-100, 0}, true, "", 2},
      {"a fling to the right turns back", {100, 0}, true,
       "willTransition 1, 2 willDisappear, 1 willAppear, 2 didDisappear, 1 didAppear, "
       "didFinish finished=1 previous=2 completed=1",
       1},
  };
  // The pages' appearance calls go to the same log as the delegate's.
  for (auto& p : book->pages) p->log = &book->log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    book->log.calls.clear();
    ASSERT_TRUE(driver.drag(Query::id("PageViewController.scrollView"), c.finger, c.fling));
    EXPECT_TRUE(driver.settle());
    // In the fallback case the pages hear their "will" calls twice, the second time reversed, so
    // that page 2 ends as appeared. The delegate still gets finished=1, and completed=0 tells that
    // the page did not change.
    EXPECT_EQ(book->log.joined(), c.expected);
    EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), c.pageAfter);
    // After a turn, a fallback or no move, the scroll view is back at the middle slot and so is
    // the shown page.
    EXPECT_EQ(scroll->contentOffset().x, 375);
    EXPECT_EQ(pvc->viewControllers().front()->view()->frame().origin.x, 375);
  }
}

TEST_F(PageView, AReplacedScrollDelegateForwardsAndPagingStillWorks) {
  auto scroll = pvc->scrollView();
  auto forwarding = std::make_shared<Forwarding>();
  // The present delegate must be remembered before setDelegate() replaces it, or nothing would be
  // left to forward to.
  forwarding->old = scroll->delegate();
  scroll->setDelegate(forwarding);
  ASSERT_TRUE(driver.drag(Query::id("PageViewController.scrollView"), {-100, 0}, true));
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), 2);
  // A fling moves in many small steps, each reported by didScroll, but comes to rest once.
  EXPECT_GT(forwarding->scrolls, 10);
  EXPECT_EQ(forwarding->ends, 1);
  // Just the delegate's entries, as the pages were given no log in this test.
  EXPECT_EQ(book->log.joined(), "willTransition 2, didFinish finished=1 previous=1 completed=1");
}

// A delegate that passes on only what the found one answers: every
// operation is one of the five the paging uses, and paging still works.
struct AskingForwarder : ScrollViewDelegate {
  std::weak_ptr<ScrollViewDelegate> old;
  std::set<ScrollViewDelegateOperation> passed;
  // Gives the delegate to call, or null if it is gone or does not answer the operation. Operations
  // are recorded when they are really passed on, so passed shows what paging received.
  std::shared_ptr<ScrollViewDelegate> to(ScrollViewDelegateOperation op) {
    auto o = old.lock();
    if (!o || !o->answersOperation(op)) return nullptr;
    passed.insert(op);
    return o;
  }
  using Op = ScrollViewDelegateOperation;
  void scrollViewDidScroll(ScrollView& s) override {
    if (auto o = to(Op::kDidScroll)) o->scrollViewDidScroll(s);
  }
  void scrollViewWillBeginDragging(ScrollView& s) override {
    if (auto o = to(Op::kWillBeginDragging)) o->scrollViewWillBeginDragging(s);
  }
  void scrollViewWillEndDragging(ScrollView& s, Point v, Point* t) override {
    if (auto o = to(Op::kWillEndDragging)) o->scrollViewWillEndDragging(s, v, t);
  }
  void scrollViewDidEndDragging(ScrollView& s, bool d) override {
    if (auto o = to(Op::kDidEndDragging)) o->scrollViewDidEndDragging(s, d);
  }
  // Not among the operations paging answers, so to() returns null and nothing is recorded. The
  // same holds for the end of a scrolling animation below.
  void scrollViewWillBeginDecelerating(ScrollView& s) override {
    if (auto o = to(Op::kWillBeginDecelerating)) o->scrollViewWillBeginDecelerating(s);
  }
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    if (auto o = to(Op::kDidEndDecelerating)) o->scrollViewDidEndDecelerating(s);
  }
  void scrollViewDidEndScrollingAnimation(ScrollView& s) override {
    if (auto o = to(Op::kDidEndScrollingAnimation)) o->scrollViewDidEndScrollingAnimation(s);
  }
};

TEST_F(PageView, TheFoundDelegateNamesTheOperationsItAnswers) {
  using Op = ScrollViewDelegateOperation;
  auto scroll = pvc->scrollView();
  // A strong reference for the whole test, so that the forwarder's weak one stays valid.
  auto found = scroll->delegate().lock();
  ASSERT_TRUE(found);
  const std::set<Op> paging{Op::kDidScroll, Op::kWillBeginDragging, Op::kWillEndDragging, Op::kDidEndDragging,
                            Op::kDidEndDecelerating};
  // The bare base class answers no operation, which gives the baseline for the loop.
  ScrollViewDelegate plain;
  // Walks the enumeration by number from 0 up to kDidZoom, so it relies on the values being
  // contiguous in that range.
  for (int i = 0; i <= static_cast<int>(Op::kDidZoom); ++i) {
    const auto op = static_cast<Op>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(found->answersOperation(op), paging.count(op) == 1);
    EXPECT_FALSE(plain.answersOperation(op));
  }
  // The zoom operations exist with answers that mean "no zooming".
  EXPECT_EQ(plain.viewForZoomingInScrollView(*scroll), nullptr);
  EXPECT_EQ(found->viewForZoomingInScrollView(*scroll), nullptr);

  auto forwarder = std::make_shared<AskingForwarder>();
  forwarder->old = found;
  scroll->setDelegate(forwarder);
  ASSERT_TRUE(driver.drag(Query::id("PageViewController.scrollView"), {-100, 0}, true));
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), 2);
  // Equality works both ways: a single fling uses all five operations, and no other one was passed
  // on.
  EXPECT_EQ(forwarder->passed, paging);
}

// Pages given by code: animated, the scroll view moves to the new page in
// frames (a didScroll each, towards it only), the pages hear their
// appearance calls around the motion, then the completion; the delegate
// hears nothing. A second call during the motion ends the first at once.
TEST_F(PageView, SetViewControllersTurnsOnTheClockWithAppearanceCalls) {
  auto scroll = pvc->scrollView();
  // Kept apart from book->log, so that the delegate's silence can be checked separately at the
  // end.
  CallLog& log = book->pageLog;
  for (auto& p : book->pages) p->log = &log;
  struct Offsets : ScrollViewDelegate {
    std::weak_ptr<ScrollViewDelegate> old;
    std::vector<double> xs;
    void scrollViewDidScroll(ScrollView& s) override {
      // Recorded before forwarding, so the list keeps the order of the moves even if the replaced
      // delegate scrolls again in response.
      xs.push_back(s.contentOffset().x);
      if (auto o = old.lock()) o->scrollViewDidScroll(s);
    }
  };
  auto offsets = std::make_shared<Offsets>();
  offsets->old = scroll->delegate();
  scroll->setDelegate(offsets);
  // The cases run in sequence: 1 to 2, 2 to 0, 0 to 1. The direction picks the slot the motion
  // heads for, 750 or 0; the page number does not, as going from 2 straight to 0 shows.
  struct Case {
    const char* name;
    int to;
    PageViewControllerNavigationDirection direction;
    bool animated;
    double target;  // of the motion
  } cases[] = {
      {"forward", 2, PageViewControllerNavigationDirection::kForward, true, 750},
      {"reverse", 0, PageViewControllerNavigationDirection::kReverse, true, 0},
      {"not animated", 1, PageViewControllerNavigationDirection::kForward, false, 375},
  };
  int from = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    offsets->xs.clear();
    pvc->setViewControllers({book->pages[c.to]}, c.direction, c.animated,
                            [&log](bool finished) { log.add("completion " + std::to_string(finished)); });
    const std::string will = std::to_string(from) + " willDisappear, " + std::to_string(c.to) + " willAppear";
    const std::string did = std::to_string(from) + " didDisappear, " + std::to_string(c.to) + " didAppear";
    if (c.animated) {
      // The "will" calls are written inside setViewControllers() itself, before the clock moves.
      EXPECT_EQ(log.joined(), will);
      EXPECT_EQ(book->pages[c.to]->view()->superview(), scroll.get());
      // The new page already waits in the slot the motion ends at.
      EXPECT_EQ(book->pages[c.to]->view()->frame().origin.x, c.target);
      driver.advance(0.15);
      EXPECT_EQ(log.joined(), will);
      ASSERT_GE(offsets->xs.size(), 5u);
      for (std::size_t i = 1; i < offsets->xs.size(); ++i) {
        // The distance to the target must shrink with every frame: for 750, offsets of 400 and
        // then 500 give 350 and 250. A pause or a step back fails.
        EXPECT_LT(std::abs(offsets->xs[i] - c.target), std::abs(offsets->xs[i - 1] - c.target));
      }
      // Scrolling by hand is off while the motion runs and must be on again afterwards.
      EXPECT_FALSE(scroll->isScrollEnabled());
      driver.advance(0.2);
      // The final entry is the jump back to the middle slot, so the target is the last but one.
      // The size check keeps the index from wrapping below zero, and -1 matches no target.
      EXPECT_EQ(offsets->xs.size() >= 2 ? offsets->xs[offsets->xs.size() - 2] : -1, c.target);
    } else {
      // A short step suffices, as there is no motion to wait for.
      driver.advance(0.01);
    }
    EXPECT_EQ(log.joined(), will + ", " + did + ", completion 1");
    EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), c.to);
    EXPECT_EQ(scroll->contentOffset().x, 375);
    EXPECT_EQ(book->pages[c.to]->view()->frame().origin.x, 375);
    // The page that left is taken out of the view tree, not merely moved out of sight.
    EXPECT_EQ(book->pages[from]->view()->superview(), nullptr);
    EXPECT_TRUE(scroll->isScrollEnabled());
    from = c.to;
  }
  EXPECT_EQ(book->log.joined(), "");
  // Cut short by a second call.
  log.calls.clear();
  pvc->setViewControllers({book->pages[2]}, PageViewControllerNavigationDirection::kForward, true,
                          [&log](bool finished) { log.add("first " + std::to_string(finished)); });
  driver.advance(0.1);
  pvc->setViewControllers({book->pages[0]}, PageViewControllerNavigationDirection::kReverse, true,
                          [&log](bool finished) { log.add("second " + std::to_string(finished)); });
  // The second call first brings the running turn to its end: page 2 gets its didAppear and the
  // first completion reports 0. Page 2 then counts as shown, so it is the one that disappears in
  // favour of page 0.
  EXPECT_EQ(log.joined(),
            "1 willDisappear, 2 willAppear, 1 didDisappear, 2 didAppear, first 0, 2 willDisappear, 0 willAppear");
  // As long as the two steps in the loop together, 0.15 + 0.2, which was enough for a full turn.
  driver.advance(0.35);
  EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), 0);
  EXPECT_EQ(log.calls.back(), "second 1");
  EXPECT_EQ(book->pages[2]->view()->superview(), nullptr);
}

}  // namespace
}  // namespace orv::platform::ui::test
