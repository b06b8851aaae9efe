// The base screens through the driver: where the back button appears, what
// a press does, the table screen's two notifications before its pop, the
// tab items styled once, and the tab bar hidden while a screen that asks
// for it is on top.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "platform/notification_center.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

using platform::testing::Query;

// Fixture for the tests that put screens in a real window. Each test builds its controllers, hands
// the outermost one to show(), then acts through the driver and settles before it looks at the
// result.
class BaseScreens : public ::testing::Test {
 protected:
  // The assertion here ends only this helper when it fails; the test body that called it carries
  // on, because gtest's fatal checks return from the current function alone.
  void show(std::shared_ptr<ui::ViewController> root) {
    window = ui::make<ui::Window>();
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
  }
  // Hides the window and lets the work this starts run out while the world still exists. The
  // window is null when a test never called show().
  void TearDown() override {
    if (window) window->setHidden(true);
    world.driver.settle();
  }
  // The back button a screen shows now, if any.
  static std::shared_ptr<ui::View> backButton(ui::ViewController& vc) {
    // Null covers two cases: no left item at all, and a left item without a custom view. The tests
    // that expect no button accept either.
    auto item = vc.navigationItem().leftBarButtonItem();
    return item ? item->customView : nullptr;
  }

  // Declared before the window, so it is destroyed after it: members go in reverse order, and the
  // window must not outlive the world it runs in.
  KitWorld world;
  std::shared_ptr<ui::Window> window;
};

TEST_F(BaseScreens, BackButtonOnlyWhereThereIsAScreenToGoBackTo) {
  auto root = std::make_shared<BaseViewController>();
  auto nav = std::make_shared<ui::NavigationController>(root);
  show(nav);
  EXPECT_EQ(backButton(*root), nullptr) << "the root of a stack";
  EXPECT_EQ(root->view()->backgroundColor(), ui::Color::white());

  auto second = std::make_shared<BaseViewController>();
  nav->pushViewController(second, true);
  ASSERT_TRUE(world.driver.settle());
  auto button = backButton(*second);
  ASSERT_NE(button, nullptr) << "pushed second";
  EXPECT_EQ(second->navigationItem().leftBarButtonItems().size(), 1u);
  // The expected origin is taken from the button itself, so only the 24 by 24 size is really
  // compared and the bar stays free to place it.
  EXPECT_EQ(button->frame(), (ui::Rect{button->frame().origin, {24, 24}}));
  // The bar item holds a plain view; the cast both proves it is a button and gives access to the
  // images per state.
  auto* asButton = dynamic_cast<ui::Button*>(button.get());
  ASSERT_NE(asButton, nullptr);
  ASSERT_NE(asButton->imageForState(ui::kStateNormal), nullptr);
  EXPECT_EQ(asButton->imageForState(ui::kStateNormal)->name(), "back_off");
  ASSERT_NE(asButton->imageForState(ui::kStateHighlighted), nullptr);
  EXPECT_EQ(asButton->imageForState(ui::kStateHighlighted)->name(), "back_on");
  EXPECT_TRUE(world.driver.tap(Query::id("BaseViewController.backButton")));
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(nav->viewControllers().size(), 1u) << "a press pops one screen";

  // Presented without a navigation controller: no button, and the pop
  // dismisses it.
  auto presented = std::make_shared<BaseViewController>();
  // Presented over the stack instead of pushed onto it, so there is nothing to go back to. With no
  // button to tap, the test calls the pop method directly.
  nav->presentViewController(presented, false);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(backButton(*presented), nullptr);
  presented->popTheViewController(nullptr);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(BaseScreens, TableScreenGetsANewButtonEachTimeAndPostsTwiceBeforeItsPop) {
  auto root = std::make_shared<BaseViewController>();
  auto nav = std::make_shared<ui::NavigationController>(root);
  show(nav);
  auto table = std::make_shared<BaseTableViewController>();
  nav->pushViewController(table, false);
  ASSERT_TRUE(world.driver.settle());
  // Holding the old buttons by shared pointer keeps them alive, so a new button cannot land at a
  // freed address and pass for the same one in the comparison below.
  std::vector<std::shared_ptr<ui::View>> buttons{backButton(*table)};
  // Starts at 2 because the push was the first appearance. Each pass covers the table and uncovers
  // it again, which gives three buttons in the end.
  for (int shown = 2; shown <= 3; ++shown) {
    auto cover = std::make_shared<BaseViewController>();
    nav->pushViewController(cover, false);
    ASSERT_TRUE(world.driver.settle());
    nav->popViewControllerAnimated(false);
    ASSERT_TRUE(world.driver.settle());
    buttons.push_back(backButton(*table));
  }
  // Compares every pair: the second with the first, then the third with both.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    ASSERT_NE(buttons[i], nullptr) << "appearance " << i + 1;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(buttons[i], buttons[j]) << "a new button each appearance";
  }
  // Three appearances still leave one item in the bar, so each new button replaces the last
  // instead of joining it.
  EXPECT_EQ(table->navigationItem().leftBarButtonItems().size(), 1u);
  EXPECT_EQ(table->view()->backgroundColor(), ui::Color::white());

  std::vector<std::string> heard;
  std::size_t stackWhenHeard = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The stack is measured inside the callback because the pop follows the post: 2 means root and
  // table are both still there, while after the pop it would be 1. The initial 0 would show that
  // nothing was heard.
  auto mm = center.addObserver(kIgnoreMmCorvixIdNotification, nullptr, [&](const platform::Notification& n) {
    heard.push_back(n.name + "=" + n.userInfo["object"].asString());
    stackWhenHeard = nav->viewControllers().size();
  });
  auto mr = center.addObserver(kIgnoreMrCorvixIdNotification, nullptr, [&](const platform::Notification& n) {
    heard.push_back(n.name + "=" + n.userInfo["object"].asString());
  });
  EXPECT_TRUE(world.driver.tap(Query::id("BaseTableViewController.backButton")));
  ASSERT_TRUE(world.driver.settle());
  // Comparing the whole list checks order and number as well as content. The names are matched
  // letter by letter, so changing the spelling of either constant's value fails here.
  EXPECT_EQ(heard, (std::vector<std::string>{"MMIngoreCorvixIDNotificaton=", "MRIngoreCorvixIDNotificaton=0"}));
  EXPECT_EQ(stackWhenHeard, 2u) << "posted before the pop";
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(BaseScreens, TabItemsAreStyledOnTheFirstAppearanceOnly) {
  auto tabs = std::make_shared<BaseTabBarController>();
  auto first = std::make_shared<BaseViewController>();
  first->setTitle("Installed");
  auto second = std::make_shared<BaseViewController>();
  second->setTitle("Updates");
  tabs->setViewControllers({first, second});
  auto root = std::make_shared<BaseViewController>();
  auto nav = std::make_shared<ui::NavigationController>(root);
  show(nav);
  std::vector<bool> shown;
  // Registered before the push, so the very first appearance is recorded too.
  auto seen = platform::NotificationCenter::defaultCenter().addObserver(
      kTabbarDidShowNotification, nullptr,
      [&](const platform::Notification& n) { shown.push_back(n.userInfo["object"].asBool()); });
  nav->pushViewController(tabs, false);
  ASSERT_TRUE(world.driver.settle());
  auto& bar = tabs->tabBar();
  ASSERT_NE(bar.backgroundImage, nullptr);
  EXPECT_EQ(bar.backgroundImage->name(), "tabBar");
  ASSERT_NE(bar.shadowImage, nullptr);
  EXPECT_EQ(bar.shadowImage->name(), "clear");
  EXPECT_FALSE(bar.translucent);
  // The attributes and their font and colour can each be missing, so all three are checked before
  // they are dereferenced.
  const auto normal = first->tabBarItem().titleTextAttributes(ui::kStateNormal);
  ASSERT_TRUE(normal && normal->font && normal->color);
  EXPECT_EQ(*normal->font, ui::Font::systemFont(10));
  EXPECT_EQ(*normal->color, kTabItemNormalColor);
  EXPECT_EQ(second->tabBarItem().titleTextAttributes(ui::kStateSelected)->color, kTabItemSelectedColor);
  ASSERT_NE(backButton(*tabs), nullptr);
  // Kept to compare after the second appearance. Unlike the table screen, the tab screen must keep
  // the same button.
  const auto firstButton = backButton(*tabs);

  // Restyled by hand, then shown a second time: the kit leaves both alone.
  ui::TextAttributes own;
  // Red, set by the test in place of the kit's normal colour, so that a second styling pass would
  // show as a changed colour.
  own.color = ui::Color::rgba(1, 0, 0);
  first->tabBarItem().setTitleTextAttributes(own, ui::kStateNormal);
  auto cover = std::make_shared<BaseViewController>();
  nav->pushViewController(cover, false);
  ASSERT_TRUE(world.driver.settle());
  nav->popViewControllerAnimated(false);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(first->tabBarItem().titleTextAttributes(ui::kStateNormal)->color, ui::Color::rgba(1, 0, 0));
  EXPECT_EQ(backButton(*tabs), firstButton) << "no second back button";
  // One entry per change: true for the push, false when the cover hides the tabs, true when the
  // pop shows them again.
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true}));
}

// The nesting is the reverse of the test above: here the navigation stack lives inside a tab, so a
// push happens beneath the tab bar.
TEST_F(BaseScreens, AScreenThatAsksHidesTheTabBarWhileOnTop) {
  auto tabs = std::make_shared<BaseTabBarController>();
  auto home = std::make_shared<BaseViewController>();
  auto nav = std::make_shared<ui::NavigationController>(home);
  tabs->setViewControllers({nav, std::make_shared<BaseViewController>()});
  show(tabs);
  EXPECT_FALSE(tabs->isTabBarHidden());
  auto detail = std::make_shared<BaseViewController>();
  // Set before the push, since the bar's state is decided for the screen as it goes on.
  detail->setHideBottomBarForPushViewController(true);
  nav->pushViewController(detail, true);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_TRUE(tabs->isTabBarHidden());
  EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
  nav->popViewControllerAnimated(true);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_FALSE(tabs->isTabBarHidden());
  // The test never clears the flag itself; the screen has to read false again once it has been
  // popped.
  EXPECT_FALSE(detail->hidesBottomBarWhenPushed());
}

// Stands outside the fixture because it needs a world made with the tablet idiom.
TEST(BaseTabBar, ATabletGetsTheTallBarImage) {
  KitWorld world(platform::Idiom::kPad);
  auto tabs = std::make_shared<BaseTabBarController>();
  // No window is shown. Asking for the view is the only trigger, so the images must be in place
  // when this returns.
  tabs->view();
  ASSERT_NE(tabs->tabBar().backgroundImage, nullptr);
  EXPECT_EQ(tabs->tabBar().backgroundImage->name(), "tabBar_56");
  ASSERT_NE(tabs->tabBar().selectionIndicatorImage, nullptr);
  EXPECT_EQ(tabs->tabBar().selectionIndicatorImage->name(), "clear");
}

TEST(BaseScreenRotation, FourOrientationsAndMaskThirty) {
  // Comes before the three screens, so it is still there when they are destroyed.
  KitWorld world;
  BaseViewController screen;
  BaseTableViewController table;
  BaseTabBarController tabs;
  for (auto o : {ui::InterfaceOrientation::kPortrait, ui::InterfaceOrientation::kPortraitUpsideDown,
                 ui::InterfaceOrientation::kLandscapeLeft, ui::InterfaceOrientation::kLandscapeRight}) {
    EXPECT_TRUE(screen.shouldAutorotateToInterfaceOrientation(o));
    EXPECT_TRUE(table.shouldAutorotateToInterfaceOrientation(o));
    EXPECT_TRUE(tabs.shouldAutorotateToInterfaceOrientation(o));
  }
  // The casts make values that are none of the four orientations, to show that the answer is a
  // real check and not a constant yes.
  EXPECT_FALSE(screen.shouldAutorotateToInterfaceOrientation(static_cast<ui::InterfaceOrientation>(0)));
  EXPECT_FALSE(table.shouldAutorotateToInterfaceOrientation(static_cast<ui::InterfaceOrientation>(5)));
  for (unsigned mask : {screen.supportedInterfaceOrientations(), table.supportedInterfaceOrientations(),
                        tabs.supportedInterfaceOrientations()}) {
    // 30 is 2 + 4 + 8 + 16: bits 1 to 4 are set, one for each orientation, and bit 0 stays clear.
    EXPECT_EQ(mask, 30u);
  }
  EXPECT_TRUE(screen.shouldAutorotate() && table.shouldAutorotate() && tabs.shouldAutorotate());
}

}  // namespace
}  // namespace orv::app::test
