// The pull-to-refresh view on a table through the driver: a pull past 65
// points starts one refresh when the finger lifts, a shorter one none, a
// second pull while refreshing none, endRefreshing lets it start again; and
// its drop half pulled.
#include <gtest/gtest.h>

#include <memory>

#include "app/kit/pull_to_refresh_view.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// A table screen that plays both sides of the refresh view: it forwards its scroll callbacks to
// the view, which has to be told of scrolling and of the finger lifting, and it counts the starts
// the view reports back as its delegate.
class Pulled : public ui::TableViewController, public PullToRefreshViewDelegate {
 public:
  int starts = 0;
  // Null until viewDidLoad() has run, which is why both scroll callbacks test it first.
  std::shared_ptr<PullToRefreshView> refresh;

  long numberOfRowsInSection(ui::TableView&, long) override { return 30; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override {
    auto cell = std::make_shared<ui::TableViewCell>();
    cell->textLabel()->setText("Row " + std::to_string(ip.row));
    return cell;
  }
  void viewDidLoad() override {
    // The base class goes first, before tableView() is used below.
    ui::TableViewController::viewDidLoad();
    // selfVc() gives the controller under its base type, so a dynamic cast is needed to reach the
    // delegate interface it also implements.
    refresh =
        ui::make<PullToRefreshView>(std::dynamic_pointer_cast<PullToRefreshViewDelegate>(selfVc()), tableView(), 0);
    refresh->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
    tableView()->addSubview(refresh);
  }
  void scrollViewDidScroll(ui::ScrollView& sv) override {
    if (refresh) refresh->scrollViewDidScroll(sv);
  }
  // The lift is the moment a long enough pull turns into a refresh. The bool does not matter for
  // that and is ignored.
  void scrollViewDidEndDragging(ui::ScrollView& sv, bool) override {
    if (refresh) refresh->scrollViewDidEndDragging(sv);
  }
  void pullToRefreshViewDidStartRefreshing(PullToRefreshView&) override { ++starts; }
};

// Puts the table screen into the kit's window; settling makes sure the view has loaded and refresh
// is set before a test reads it.
class PullToRefresh : public KitWindowTest {
 protected:
  PullToRefresh() = default;
  explicit PullToRefresh(Measure m) : KitWindowTest(m) {}
  void SetUp() override {
    KitWindowTest::SetUp();
    window->setRootViewController(screen);
    ASSERT_TRUE(world.driver.settle());
  }
  std::shared_ptr<Pulled> screen = std::make_shared<Pulled>();
};

// The steps share one table and build on each other: the third drag finds the refresh of the
// second still running, so the count has to stay at 1.
TEST_F(PullToRefresh, APullPastTheTriggerStartsOneRefreshUntilItEnds) {
  const struct {
    double finger;
    bool refreshing;
    int starts;
    const char* what;
  } steps[] = {
      {40, false, 0, "a short pull"},
      {200, true, 1, "a long pull"},
      {200, true, 1, "a pull while refreshing"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The finger's travel in points: 40 stays below the 65-point trigger, 200 goes well past it.
    ASSERT_TRUE(world.driver.drag(Query::kind<ui::TableView>(), {0, s.finger}));
    EXPECT_TRUE(world.driver.settle());
    EXPECT_EQ(screen->refresh->isRefreshing(), s.refreshing);
    EXPECT_EQ(screen->starts, s.starts);
  }
  // The content went back: nothing pulled.
  EXPECT_EQ(screen->refresh->pulledDistance(), 0);
  // Takes effect at once, with no settling in between; only after it can the same long drag raise
  // the count to 2.
  screen->refresh->endRefreshing();
  EXPECT_FALSE(screen->refresh->isRefreshing());
  ASSERT_TRUE(world.driver.drag(Query::kind<ui::TableView>(), {0, 200}));
  EXPECT_TRUE(world.driver.settle());
  EXPECT_EQ(screen->starts, 2);
}

using PullToRefreshLook = Painted<PullToRefresh>;

TEST_F(PullToRefreshLook, TheDropHalfPulled) {
  auto table = screen->tableView();
  // Half the trigger is 32.5 points, held as a negative offset because the content is pulled down.
  // The offset is set directly, with no finger to lift, so no refresh may start.
  table->setContentOffset({0, -PullToRefreshView::kTriggerDistance / 2});
  // Called by hand so that the view takes in the new offset whether or not setting it reported a
  // scroll.
  screen->refresh->scrollViewDidScroll(*table);
  EXPECT_EQ(screen->refresh->pulledDistance(), PullToRefreshView::kTriggerDistance / 2);
  EXPECT_FALSE(screen->refresh->isRefreshing());
  EXPECT_TRUE(world.expectGolden(*screen->refresh, "pull-to-refresh-half"));
}

}  // namespace
}  // namespace orv::app::test
