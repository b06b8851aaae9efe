// The workspace grid on the virtual clock through the driver: pages and
// dots, the partial last page, the page clamp after removals, merging by
// path, the held list, the custom order (stable for equal values), a
// tablet turning, paging kept across a relayout, taps and long presses
// reaching the grid's handlers through weak holds, a grid smaller than one
// icon, relayouts requested from several threads, and the looks on phone
// and tablet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/store/menu_view.h"
#include "platform/main_queue.h"
#include "support/log_tail.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using platform::Value;
using platform::testing::Query;

class MenuGrid : public ::testing::Test {
 protected:
  void TearDown() override {
    if (world_) {
      if (window_) window_->setHidden(true);
      // Picture loads still on the background queue post to main when they
      // end: wait for them (no time passes), then settle what they posted.
      world_->driver.advance(0);
      world_->driver.settle();
      shell::IOSSupport::useConfig(nullptr);
    }
  }

  // A world of the device kind, painted for the looks, with a key window
  // and a grid of `frame` on its root screen.
  void Start(platform::Idiom idiom, ui::Rect frame, bool painted = false) {
    world_ = std::make_unique<test::KitWorld>(test::KitRuntime(idiom),
                                              painted ? test::Measure::kPainted : test::Measure::kFixed);
    window_ = ui::make<ui::Window>();
    window_->setRootViewController(std::make_shared<ui::ViewController>());
    window_->makeKeyAndVisible();
    grid_ = MenuView::initWithFrame(frame, false);
    grid_->setAutoresizingMask(ui::kAutoresizingNone);
    window_->rootViewController()->view()->addSubview(grid_);
    Settle();
  }
  // The configuration with this custom order ("<key>..." entries of its
  // dict).
  void UseOrder(const std::string& entries) {
    const std::string dir = world_->rt.root() + "/order-config";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>customSortAppInWorkshop</key><dict>"
                                         << entries << "</dict></dict></plist>\n";
    config_ = std::make_unique<shell::Config>(dir);
    shell::IOSSupport::useConfig(config_.get());
  }
  void Settle() { ASSERT_TRUE(world_->driver.settle()); }

  // Icons named "App <i>" with the shipped default picture (no fetch),
  // path "app<i>://".
  static MenuView::ItemList Icons(int n, int from = 0) {
    auto list = std::make_shared<MenuView::Items>();
    for (int i = from; i < from + n; ++i) {
      auto item = MenuItem::initWithName(Value("App " + std::to_string(i)), Value("appIcon.png"));
      item->setPath(Value("app" + std::to_string(i) + "://"));
      list->push_back(item);
    }
    return list;
  }
  static std::vector<std::string> Names(const MenuView::Items& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->name().asString());
    return out;
  }
  // The grid's state after a relayout, checked against its invariants.
  void ExpectPages(std::int32_t pages, std::int32_t current) {
    const auto& pc = *grid_->pageControl();
    const auto& sv = *grid_->showScrollView();
    EXPECT_EQ(grid_->pageNum(), pages);
    EXPECT_EQ(grid_->currPage(), current);
    EXPECT_EQ(pc.numberOfPages(), pages);
    EXPECT_EQ(pc.currentPage(), current);
    EXPECT_EQ(pc.isHidden(), pages < 2);
    EXPECT_EQ(sv.contentSize().width, sv.bounds().width() * pages);
    EXPECT_EQ(sv.contentSize().height, sv.bounds().height());
    EXPECT_EQ(sv.contentOffset().x, sv.bounds().width() * current);
    if (!grid_->menuItems()) return;
    for (std::size_t i = 0; i < grid_->menuItems()->size(); ++i) {
      const auto& item = (*grid_->menuItems())[i];
      EXPECT_EQ(item->tag(), static_cast<std::int64_t>(i));
      EXPECT_TRUE(item->didWhenTaped() && item->didWhenLongClicked()) << i;
      if (pages > 0) {
        EXPECT_EQ(item->superview(), grid_->showScrollView().get()) << i;
      }
    }
  }
  // A fling of the scroll view by one page to the left (next) or right.
  void Page(bool next) {
    ASSERT_TRUE(world_->driver.drag(Query::id("MenuView.showScrollView"), {next ? -200.0 : 200.0, 0}, true));
    world_->driver.advance(2);
    Settle();
  }

  std::unique_ptr<test::KitWorld> world_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<MenuView> grid_;
  std::unique_ptr<shell::Config> config_;
};

TEST_F(MenuGrid, PagesDotsAndCentresByIconCount) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  ExpectPages(0, 0);
  EXPECT_EQ(grid_->layoutRows(), (ui::Point{3, 2}));
  EXPECT_EQ(grid_->appSize(), (ui::Size{106, 100}));
  EXPECT_EQ(grid_->showScrollView()->frame(), (ui::Rect{0, 0, 320, 300}));
  EXPECT_EQ(grid_->pageControl()->frame(), (ui::Rect{0, 275, 320, 20}));
  EXPECT_FALSE(grid_->pageControl()->isUserInteractionEnabled());
  EXPECT_EQ(grid_->imageView()->image()->name(), "workshop_bg");
  EXPECT_EQ(grid_->imageView()->frame(), (ui::Rect{0, 0, 320, 300}));
  EXPECT_EQ(grid_->pageControl()->indicatorDiameter, 4);
  EXPECT_EQ(grid_->pageControl()->indicatorMargin, 5);
  EXPECT_EQ(grid_->pageControl()->pageImage->name(), "dot");
  // Below an advert carousel the picture leaves the grid's top line free.
  EXPECT_EQ(MenuView::initWithFrame({0, 0, 320, 300}, true)->imageView()->frame(), (ui::Rect{0, 1, 320, 299}));

  struct Case {
    int icons;
    std::int32_t pages;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{6, 1}, Case{7, 2}}) {
    grid_->setMenuItems(Icons(c.icons));
    Settle();
    SCOPED_TRACE(c.icons);
    ExpectPages(c.pages, 0);
    EXPECT_EQ(grid_->showScrollView()->subviews().size(), static_cast<std::size_t>(c.icons));
  }
  // Seven icons: the seventh opens page 1 at its top-left cell, the rest of
  // that page stays empty.
  const auto& items = *grid_->menuItems();
  EXPECT_EQ(items[0]->center(), (ui::Point{53.5, 80}));
  EXPECT_EQ(items[5]->center(), (ui::Point{266.5, 210}));
  EXPECT_EQ(items[6]->center(), (ui::Point{373.5, 80}));
  EXPECT_EQ(items[6]->frame().size, (ui::Size{106, 100}));
  EXPECT_EQ(world_->driver.find(Query::id("MenuView.menuItems[6]")), items[6]);
}

TEST_F(MenuGrid, RemovingFromTheLastPageClampsThePage) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  grid_->setMenuItems(Icons(13));
  Settle();
  ExpectPages(3, 0);
  Page(true);
  Page(true);
  ExpectPages(3, 2);
  EXPECT_EQ(grid_->pageControl()->currentPage(), 2);
  // Down to 12 icons: two pages, the second one in view.
  grid_->removeMenuItem((*grid_->menuItems())[12]);
  Settle();
  ExpectPages(2, 1);
  // Icons that keep their cell stay; the removed one left the scroll view.
  EXPECT_EQ((*grid_->menuItems())[11]->center(), (ui::Point{266.5 + 320, 210}));
  // An icon not in the list still relayouts, and changes nothing else.
  auto stranger = Icons(1, 50)->front();
  grid_->removeMenuItem(stranger);
  Settle();
  ExpectPages(2, 1);
  MenuView::Items all = *grid_->menuItems();
  grid_->removeMenuItems(all);
  Settle();
  ExpectPages(0, 0);
  for (const auto& item : all) EXPECT_EQ(item->superview(), nullptr);
}

TEST_F(MenuGrid, AnAddedIconWithAHeldPathOnlyMergesItsInstallingState) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  grid_->setMenuItems(Icons(3));
  Settle();
  const auto held = (*grid_->menuItems())[1];
  // A relayout would put this icon back in its cell.
  (*grid_->menuItems())[0]->setCenter({1, 1});
  auto again = Icons(1, 1)->front();
  again->setInstalling(true);
  grid_->addMenuItem(again);
  Settle();
  EXPECT_TRUE(held->isInstalling());
  EXPECT_EQ(held->iconBgV()->backgroundColor(), ui::Color::white(0, 0.3));
  EXPECT_EQ(grid_->menuItems()->size(), 3u);
  EXPECT_EQ(again->superview(), nullptr);
  EXPECT_EQ((*grid_->menuItems())[0]->center(), (ui::Point{1, 1})) << "no relayout";
  // The very list held: no new order, no relayout.
  grid_->setMenuItems(grid_->menuItems());
  Settle();
  EXPECT_EQ((*grid_->menuItems())[0]->center(), (ui::Point{1, 1}));
  // A new path appends at the end, unordered, and lays out.
  auto fresh = Icons(1, 9)->front();
  grid_->addMenuItem(fresh);
  Settle();
  EXPECT_EQ(grid_->menuItems()->back(), fresh);
  EXPECT_EQ(fresh->tag(), 3);
  EXPECT_EQ((*grid_->menuItems())[0]->center(), (ui::Point{53.5, 80}));
  EXPECT_EQ(fresh->center(), (ui::Point{53.5, 210}));
}

TEST_F(MenuGrid, CustomOrderByPackageNameElsePathAndStableForEqualValues) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  UseOrder(
      "<key>com.b</key><integer>1</integer><key>com.a</key><string>2</string>"
      "<key>https://web.example/app</key><integer>0</integer>");
  auto list = Icons(4);
  (*list)[0]->setPackageName(Value("com.a"));
  (*list)[1]->setPackageName(Value("com.b"));
  (*list)[2]->setPackageName(Value("com.c"));  // not configured
  // An empty package name: looked up by the web address.
  (*list)[3]->setPackageName(Value(""));
  (*list)[3]->setPath(Value("https://web.example/app"));
  grid_->setMenuItems(list);
  Settle();
  EXPECT_EQ(Names(*grid_->menuItems()), (std::vector<std::string>{"App 3", "App 1", "App 0", "App 2"}));
  std::vector<std::int32_t> sorts;
  for (const auto& i : *grid_->menuItems()) sorts.push_back(i->sort());
  EXPECT_EQ(sorts, (std::vector<std::int32_t>{0, 1, 2, 999}));
  EXPECT_NE(grid_->menuItems(), list) << "the grid keeps a copy";
  EXPECT_EQ(Names(*list), (std::vector<std::string>{"App 0", "App 1", "App 2", "App 3"}));

  // Thirty unconfigured icons keep their order, and an icon with neither
  // package name nor path is logged and placed among them.
  orv::test::LogTail log;
  auto many = Icons(30, 100);
  (*many)[7]->setPath(Value());
  grid_->setMenuItems(many);
  Settle();
  EXPECT_EQ(Names(*grid_->menuItems()), Names(*many));
  EXPECT_EQ((*grid_->menuItems())[7]->sort(), 999);
  const std::string lines = log.take();
  EXPECT_NE(lines.find("workspace icon without identifier (path (null))"), std::string::npos) << lines;
}

TEST_F(MenuGrid, PagingIsKeptAcrossARelayoutWithTheSamePageCount) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  grid_->setMenuItems(Icons(15));
  Settle();
  Page(true);
  Page(true);
  ExpectPages(3, 2);
  grid_->setMenuItems(Icons(14, 20));
  Settle();
  ExpectPages(3, 2);
  Page(false);
  ExpectPages(3, 1);
}

TEST_F(MenuGrid, AGridSmallerThanOneIconPlacesNothingUntilItGrows) {
  Start(platform::Idiom::kPhone, {0, 0, 100, 50});
  grid_->setMenuItems(Icons(3));
  Settle();
  EXPECT_EQ(grid_->layoutRows(), (ui::Point{0, 0}));
  ExpectPages(0, 0);
  EXPECT_TRUE(grid_->showScrollView()->subviews().empty());
  grid_->setFrame({0, 0, 320, 300});
  Settle();
  ExpectPages(1, 0);
  EXPECT_EQ((*grid_->menuItems())[2]->center(), (ui::Point{266.5, 80}));
}

TEST_F(MenuGrid, ATabletTurningSwapsTheBackgroundAndRecountsTheGrid) {
  Start(platform::Idiom::kPad, {0, 0, 768, 700});
  grid_->setMenuItems(Icons(17));
  Settle();
  EXPECT_EQ(grid_->imageView()->image()->name(), "workshop_bg_portrait");
  EXPECT_EQ(grid_->appSize(), (ui::Size{110, 135}));
  EXPECT_EQ(grid_->layoutRows(), (ui::Point{4, 4}));
  ExpectPages(2, 0);
  ASSERT_TRUE(world_->driver.rotate(ui::InterfaceOrientation::kLandscapeLeft, false));
  grid_->setFrame({0, 0, 1024, 600});
  Settle();
  EXPECT_EQ(grid_->imageView()->image()->name(), "workshop_bg_landscape");
  EXPECT_EQ(grid_->layoutRows(), (ui::Point{5, 3}));
  ExpectPages(2, 0);
  EXPECT_EQ((*grid_->menuItems())[15]->center(), (ui::Point{134 + 1024, 113.75}));
  ASSERT_TRUE(world_->driver.rotate(ui::InterfaceOrientation::kPortrait, false));
  Settle();
  EXPECT_EQ(grid_->imageView()->image()->name(), "workshop_bg_portrait");
  // The dots keep the platform's size on a tablet.
  EXPECT_FALSE(grid_->pageControl()->indicatorDiameter.has_value());
  EXPECT_EQ(grid_->pageControl()->currentPageImage->name(), "dot_on");
}

TEST_F(MenuGrid, TapsAndLongPressesReachTheGridsHandlers) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  grid_->setMenuItems(Icons(2));
  Settle();
  std::vector<std::string> heard;
  grid_->setDidWhenAppClicked([&](MenuView& g, const std::shared_ptr<MenuItem>& item) {
    EXPECT_EQ(&g, grid_.get());
    heard.push_back("tap " + item->name().asString());
  });
  grid_->setDidWhenAppLongClicked(
      [&](MenuView&, const std::shared_ptr<MenuItem>& item) { heard.push_back("long " + item->name().asString()); });
  const auto second = (*grid_->menuItems())[1];
  const auto touchSquare = Query::id("MenuItem.iconBgV").within(second);
  ASSERT_TRUE(world_->driver.tap(touchSquare));
  EXPECT_TRUE(heard.empty()) << "the tap waits 0.1 s";
  EXPECT_EQ(second->coverView()->backgroundColor(), ui::Color::black());
  EXPECT_EQ(second->coverView()->alpha(), 0.2);
  world_->driver.advance(0.1);
  EXPECT_EQ(heard, (std::vector<std::string>{"tap App 1"}));
  EXPECT_EQ(second->coverView()->backgroundColor(), ui::Color::clear());
  EXPECT_EQ(second->coverView()->alpha(), 1);

  auto held = world_->driver.press(touchSquare);
  ASSERT_TRUE(held);
  world_->driver.advance(0.6);
  EXPECT_EQ(heard.back(), "long App 1");
  EXPECT_EQ(second->coverView()->alpha(), 0.2) << "dark while the finger rests";
  held.release();
  Settle();
  EXPECT_EQ(second->coverView()->alpha(), 1);
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(MenuGrid, IconHandlersHoldTheGridWeaklyAndAnIconsOwnHandlerStays) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  auto list = Icons(2);
  int own = 0;
  (*list)[1]->setDidWhenTaped([&own] { ++own; });
  grid_->setMenuItems(list);
  Settle();
  int heard = 0;
  grid_->setDidWhenAppClicked([&](MenuView&, const std::shared_ptr<MenuItem>&) { ++heard; });
  (*list)[0]->didWhenTaped()();
  (*list)[1]->didWhenTaped()();
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(own, 1);
  // The grid goes: its icons' handlers no longer reach it.
  std::weak_ptr<MenuView> gone = grid_;
  grid_->removeFromSuperview();
  grid_.reset();
  Settle();
  EXPECT_TRUE(gone.expired()) << "an icon keeps its grid alive";
  // Its orientation observation went with it.
  platform::NotificationCenter::defaultCenter().post(ui::kDidChangeStatusBarOrientationNotification, nullptr, Value());
  (*list)[0]->didWhenTaped()();
  (*list)[0]->didWhenLongClicked()();
  EXPECT_EQ(heard, 1);
}

TEST_F(MenuGrid, RelayoutsRequestedFromSeveralThreadsRunOnMainOneAtATime) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300});
  grid_->setMenuItems(Icons(9));
  Settle();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([grid = grid_] {
      for (int i = 0; i < 20; ++i) grid->reSetMenuItemsWithAnimations(i % 2 == 0);
    });
  }
  for (int i = 0; i < 20; ++i) grid_->reSetMenuItemsWithAnimations(false);
  for (auto& t : threads) t.join();
  Settle();
  ExpectPages(2, 0);
  EXPECT_EQ((*grid_->menuItems())[8]->center(), (ui::Point{266.5 + 320, 80}));
}

class MenuGridLooks : public MenuGrid {
 protected:
  // The shipped default pictures load in the background.
  void AwaitPictures() {
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] {
          for (const auto& i : *grid_->menuItems()) {
            if (!i->appIcon()->image()) return false;
          }
          return true;
        },
        std::chrono::seconds(20)))
        << "not every icon has its picture";
  }
  // Icons with badges and one installing, as the home shows them.
  MenuView::ItemList Decorated(int n) {
    auto list = Icons(n);
    const char* names[] = {"Mail", "Calendar", "Documents", "Expenses", "Contacts", "Travel Desk", "Notes"};
    for (int i = 0; i < n; ++i) (*list)[i]->setName(Value(names[i % 7]));
    (*list)[0]->setHintMsg(3);
    (*list)[1]->setUnReadNum(120);
    (*list)[4]->setHintMsg(42);
    (*list)[2]->setInstalling(true);
    (*list)[6]->setUnReadNum(7);
    return list;
  }
};

TEST_F(MenuGridLooks, PhoneGridPagesWithBadgesAndAnInstallingVeil) {
  Start(platform::Idiom::kPhone, {0, 0, 320, 300}, true);
  grid_->setMenuItems(Decorated(7));
  Settle();
  AwaitPictures();
  Settle();
  EXPECT_TRUE(world_->expectGolden(*grid_, "menu-grid-phone-page1"));
  Page(true);
  EXPECT_TRUE(world_->expectGolden(*grid_, "menu-grid-phone-page2"));
}

TEST_F(MenuGridLooks, TabletGridInLandscape) {
  Start(platform::Idiom::kPad, {0, 0, 768, 700}, true);
  ASSERT_TRUE(world_->driver.rotate(ui::InterfaceOrientation::kLandscapeLeft, false));
  grid_->setFrame({0, 0, 1024, 600});
  grid_->setMenuItems(Decorated(17));
  Settle();
  AwaitPictures();
  Settle();
  EXPECT_TRUE(world_->expectGolden(*grid_, "menu-grid-tablet-landscape"));
}

}  // namespace
}  // namespace orv::app
