// The page view controller: swipes that turn the page or fall back, with
// the delegate's flags, and a scroll-view delegate replaced by the app.
#include "platform/ui/page_view_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

struct Page : ViewController {
  explicit Page(int n) : number(n) {}
  int number;
};

struct Book : PageViewControllerDataSource, PageViewControllerDelegate {
  std::vector<std::shared_ptr<Page>> pages;
  CallLog log;
  static int numberOf(const ViewController& vc) { return static_cast<const Page&>(vc).number; }
  std::shared_ptr<ViewController> viewControllerBefore(PageViewController&, ViewController& vc) override {
    const int n = numberOf(vc);
    return n > 0 ? pages[n - 1] : nullptr;
  }
  std::shared_ptr<ViewController> viewControllerAfter(PageViewController&, ViewController& vc) override {
    const int n = numberOf(vc);
    return n + 1 < static_cast<int>(pages.size()) ? pages[n + 1] : nullptr;
  }
  void willTransitionToViewControllers(PageViewController&,
                                       const std::vector<std::shared_ptr<ViewController>>& pending) override {
    log.add("willTransition " + std::to_string(numberOf(*pending.front())));
  }
  void didFinishAnimating(PageViewController&, bool finished, const std::vector<std::shared_ptr<ViewController>>& prev,
                          bool completed) override {
    log.add("didFinish finished=" + std::to_string(finished) + " previous=" + std::to_string(numberOf(*prev.front())) +
            " completed=" + std::to_string(completed));
  }
};

// An app's own scroll-view delegate that forwards to the one it replaced.
struct Forwarding : ScrollViewDelegate {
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
    pvc->dataSource = book;
    pvc->delegate = book;
    pvc->setViewControllers({book->pages[1]}, PageViewControllerNavigationDirection::kForward, false);
    window = make<Window>(Rect(0, 0, 375, 667));
    window->setRootViewController(pvc);
    window->makeKeyAndVisible();
    driver.settle();
  }
  void TearDown() override { window->setHidden(true); }

  std::shared_ptr<Book> book = std::make_shared<Book>();
  std::shared_ptr<PageViewController> pvc = std::make_shared<PageViewController>();
  std::shared_ptr<Window> window;
};

TEST_F(PageView, SwipesTurnOrFallBackWithTheDelegatesFlags) {
  auto scroll = pvc->scrollView();
  EXPECT_EQ(pvc->view()->subviews().front(), scroll);
  EXPECT_EQ(scroll->contentOffset().x, 375);
  EXPECT_EQ(scroll->contentSize().width, 3 * 375);
  struct Case {
    const char* name;
    Point finger;
    bool fling;
    const char* expected;
    int pageAfter;
  } cases[] = {
      {"a fling to the left turns forward", {-100, 0}, true, "willTransition 2, didFinish finished=1 previous=1 completed=1", 2},
      {"a short drag back falls back", {60, 0}, false, "willTransition 1, didFinish finished=1 previous=2 completed=0", 2},
      {"past the last page nothing is announced", {-100, 0}, true, "", 2},
      {"a fling to the right turns back", {100, 0}, true, "willTransition 1, didFinish finished=1 previous=2 completed=1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    book->log.calls.clear();
    ASSERT_TRUE(driver.drag(Query::id("PageViewController.scrollView"), c.finger, c.fling));
    EXPECT_TRUE(driver.settle());
    EXPECT_EQ(book->log.joined(), c.expected);
    EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), c.pageAfter);
    EXPECT_EQ(scroll->contentOffset().x, 375);
    EXPECT_EQ(pvc->viewControllers().front()->view()->frame().origin.x, 375);
  }
}

TEST_F(PageView, AReplacedScrollDelegateForwardsAndPagingStillWorks) {
  auto scroll = pvc->scrollView();
  auto forwarding = std::make_shared<Forwarding>();
  forwarding->old = scroll->delegate();
  scroll->setDelegate(forwarding);
  ASSERT_TRUE(driver.drag(Query::id("PageViewController.scrollView"), {-100, 0}, true));
  EXPECT_TRUE(driver.settle());
  EXPECT_EQ(Book::numberOf(*pvc->viewControllers().front()), 2);
  EXPECT_GT(forwarding->scrolls, 10);
  EXPECT_EQ(forwarding->ends, 1);
  EXPECT_EQ(book->log.joined(), "willTransition 2, didFinish finished=1 previous=1 completed=1");
}

}  // namespace
}  // namespace orv::platform::ui::test
