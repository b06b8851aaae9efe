// The SDK gateway settings list driven as a user would: saving, refusals,
// leaving with and without changes, a row scrolled away, custom screens.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/table_view.h"
#include "platform/ui/window.h"
#include "sdk/facade/login_agent.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/sdk_base_navigation_controller.h"
#include "sdk/ui/sdk_setting_cell.h"
#include "sdk/ui/sdk_setting_list_view_controller.h"
#include "sdk_ui_env.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Records each delegate call, so a test can count the saves and tell a missing address (nullopt)
// from an empty one.
class Saved : public OrvantaSettingListDelegate {
 public:
  void saveToLoginParamWithInterAddr(const std::optional<std::string>& internet,
                                     const std::optional<std::string>& intranet) override {
    calls.push_back({internet, intranet});
  }
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> calls;
};

// Adds no behaviour of its own; the tests tell one screen from another by pointer.
class CustomScreen : public ui::ViewController, public SDKObject {};

class SdkSettingList : public ::testing::Test {
 protected:
  // LoginAgent is a singleton that outlives a single test. It is reset here and again in TearDown,
  // so custom settings added by one test cannot give the next one's list a second section.
  SdkSettingList() {
    testing::CopySdkBundle(rt);
    LoginAgent::getInstance()->resetForTesting();
  }
  void TearDown() override {
    LoginAgent::getInstance()->resetForTesting();
    // The window is null in a test that never calls Open. Settling after hiding lets pending work
    // finish while the runtime still exists.
    if (window) window->setHidden(true);
    driver.settle();
  }

  // A root screen with the settings list pushed on it.
  std::shared_ptr<OrvantaSettingListViewController> Open(std::optional<std::string> inter,
                                                         std::optional<std::string> intra) {
    // Each call replaces window, root and nav but keeps the same saved recorder, so recorded calls
    // add up over several openings. A test that opens more than once hides the old window first.
    window = ui::make<ui::Window>();
    root = std::make_shared<ui::ViewController>();
    nav = std::make_shared<OrvantaBaseNavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
    auto list = std::make_shared<OrvantaSettingListViewController>();
    // Addresses and delegate are set before the push, so they are in place when the list's view
    // comes up.
    list->setInternetAddress(std::move(inter));
    list->setIntranetAddress(std::move(intra));
    list->setDelegate(saved);
    nav->pushViewController(list, false);
    driver.settle();
    return list;
  }
  // The text field of an address row (0 internet, 1 intranet) on screen.
  std::shared_ptr<ui::TextField> Field(const std::shared_ptr<OrvantaSettingListViewController>& list, long row) {
    // The table gives no cell for a row that is out of sight. The cast then yields null and so
    // does this method, which is why callers check the result before using it.
    auto cell = std::dynamic_pointer_cast<OrvantaSettingCell>(list->tableView()->cellForRowAtIndexPath({0, row}));
    return cell ? cell->inputField() : nullptr;
  }
  // Replaces the row's text as typed.
  void Retype(const std::shared_ptr<OrvantaSettingListViewController>& list, long row, const std::string& text) {
    // Needs the row on screen. A failed ASSERT leaves only this helper, and the calling test goes
    // on.
    auto field = Field(list, row);
    ASSERT_TRUE(field);
    field->setText("");
    // Setting the text from code is not an edit by the user, so the event is sent by hand. When
    // the new text is empty, nothing is typed afterwards and this is the one event that reports
    // the cleared row.
    field->sendActionsForControlEvents(ui::kEditingChanged);
    if (!text.empty()) {
      ASSERT_TRUE(driver.type(Query::id(row == 0 ? "OrvantaSettingListViewController.internetField"
                                                  : "OrvantaSettingListViewController.intranetField"),
                              text));
    }
    // Typing done: the keyboard goes before the next button is pressed.
    field->resignFirstResponder();
    driver.settle();
  }
  // True for whatever lies above the root, a pushed custom screen included.
  bool TopIsList() const { return nav->topViewController() != root; }
  std::string AlertMessage() const {
    auto label = driver.find(Query::id("OrvantaBaseAlertView.message"));
    // The marker keeps a missing alert apart from an alert with an empty message.
    return label ? std::static_pointer_cast<ui::Label>(label)->text() : "<no alert>";
  }

  // Declared first, so the runtime is built before the other members and destroyed after them.
  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<OrvantaBaseNavigationController> nav;
  std::shared_ptr<Saved> saved = std::make_shared<Saved>();
};

TEST_F(SdkSettingList, SavesTheTypedAddressesAndPops) {
  auto list = Open(std::string("gw.example.test"), std::string(""));
  EXPECT_EQ(list->title(), valueForKey("COMMON_SETTING"));
  ASSERT_TRUE(Field(list, 0));
  EXPECT_EQ(Field(list, 0)->text(), "gw.example.test");
  Retype(list, 1, "10.0.0.*:8443");
  ASSERT_TRUE(driver.tap(Query::id("OrvantaSettingListViewController.saveButton")));
  driver.settle();
  // Has to be an ASSERT, because the next lines index into calls.
  ASSERT_EQ(saved->calls.size(), 1u);
  EXPECT_EQ(saved->calls[0].first, "gw.example.test");
  EXPECT_EQ(saved->calls[0].second, "10.0.0.*:8443");
  EXPECT_FALSE(TopIsList());
}

TEST_F(SdkSettingList, RefusalsKeepTheScreenAndTheTexts) {
  const struct {
    const char* inter;
    const char* intra;
    const char* key;
  } rows[] = {{"gw:65535", "", "SETTING_INTERNETADDR_PORT_ERROR"},
              {"256.1.1.1", "", "SETTING_INTERNETADDR_ERROR"},
              {"", "1.2.3", "SETTING_INTRANETADDR_ERROR"},
              {"", "", "SETTING_SYS_EMPTY_ERROR"}};
  for (const auto& r : rows) {
    // "old" differs from each tested internet text, so a refusal is never hidden by the unchanged
    // case, which would just pop.
    auto list = Open(std::string("old"), std::nullopt);
    Retype(list, 0, r.inter);
    Retype(list, 1, r.intra);
    ASSERT_TRUE(driver.tap(Query::id("OrvantaSettingListViewController.saveButton")));
    driver.settle();
    EXPECT_EQ(AlertMessage(), valueForKey(r.key)) << r.inter << " | " << r.intra;
    EXPECT_TRUE(TopIsList());
    EXPECT_TRUE(saved->calls.empty());
    // The refused text must still be in the row. value_or lets a cleared row count as empty
    // whether it is held as "" or as nullopt.
    EXPECT_EQ(list->getSettingValueforIndex(0).value_or(""), r.inter);
    // The alert is closed and the window hidden, so that the next case cannot read this one's
    // message.
    ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[0]")));
    driver.settle();
    window->setHidden(true);
    driver.settle();
  }
}

TEST_F(SdkSettingList, LeavingAsksOnlyWhenSomethingChanged) {
  auto same = Open(std::string("gw"), std::string("intra"));
  // With both texts as they were opened, the back button pops at once and no question appears.
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseViewController.backButton")));
  driver.settle();
  EXPECT_FALSE(TopIsList());
  EXPECT_EQ(AlertMessage(), "<no alert>");
  window->setHidden(true);
  driver.settle();

  // Changed, then "COMMON_CANCEL": popped without saving.
  auto changed = Open(std::string("gw"), std::string("intra"));
  Retype(changed, 0, "gw2");
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseViewController.backButton")));
  driver.settle();
  EXPECT_EQ(AlertMessage(), valueForKey("SETTING_QUIT"));
  // Button 0 is the cancel choice: it drops the edit and still leaves the list.
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[0]")));
  driver.settle();
  EXPECT_FALSE(TopIsList());
  EXPECT_TRUE(saved->calls.empty());
  window->setHidden(true);
  driver.settle();

  // Changed, then "COMMON_SAVE": saved.
  auto kept = Open(std::string("gw"), std::string("intra"));
  Retype(kept, 0, "gw3");
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseViewController.backButton")));
  driver.settle();
  ASSERT_TRUE(driver.tap(Query::id("OrvantaBaseAlertView.buttons[1]")));
  driver.settle();
  // The recorder has been shared by all three openings, so a count of one also shows that the
  // first two saved nothing.
  ASSERT_EQ(saved->calls.size(), 1u);
  EXPECT_EQ(saved->calls[0].first, "gw3");
  EXPECT_EQ(saved->calls[0].second, "intra");
}

TEST_F(SdkSettingList, ARowOutOfSightKeepsItsTextAndCustomScreensArePushed) {
  auto agent = LoginAgent::getInstance();
  std::vector<std::shared_ptr<CustomScreen>> screens;
  // Thirty rows of at least 40 points take 1200 points or more, enough to push the address rows
  // out of sight at the end of the list.
  for (int i = 0; i < 30; ++i) {
    screens.push_back(std::make_shared<CustomScreen>());
    agent->addCustomSetting("Custom " + std::to_string(i), screens.back());
  }
  auto list = Open(std::string("gw"), std::string("10.0.0.1"));
  EXPECT_EQ(list->numberOfSectionsInTableView(*list->tableView()), 2);
  EXPECT_EQ(list->numberOfRowsInSection(*list->tableView(), 1), 30);
  // Must come before the scroll, since Retype needs a visible cell.
  Retype(list, 0, "gw.changed");
  // Scroll to the end: the intranet row leaves the screen.
  ASSERT_TRUE(driver.selectRow(Query::id("OrvantaSettingListViewController.tableView"), 1, 29));
  driver.settle();
  // Custom screens keep the order they were added in, so row 29 opens the last one.
  EXPECT_EQ(nav->topViewController(), screens[29]);
  EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 1}), nullptr) << "the intranet row is out of sight";
  EXPECT_EQ(list->getSettingValueforIndex(1), "10.0.0.1");
  nav->popViewControllerAnimated(false);
  driver.settle();
  // Called directly, without the button. Both addresses must come from the texts the list holds,
  // not from cells on screen.
  list->saveTheSettings(nullptr);
  driver.settle();
  ASSERT_EQ(saved->calls.size(), 1u);
  EXPECT_EQ(saved->calls[0].first, "gw.changed");
  EXPECT_EQ(saved->calls[0].second, "10.0.0.1");
}

TEST_F(SdkSettingList, CellStylesShowOneAccessory) {
  // One cell goes through all the styles, so each setStyle must also hide what the previous style
  // showed. Style 3 shows none of the three.
  auto cell = std::make_shared<OrvantaSettingCell>(ui::TableViewCellStyle::kDefault, "cell");
  const struct {
    int style;
    bool field, arrow, toggle;
  } rows[] = {{0, true, false, false}, {1, false, true, false}, {2, false, false, true}, {3, false, false, false}};
  for (const auto& r : rows) {
    cell->setStyle(r.style);
    EXPECT_EQ(!cell->inputField()->isHidden(), r.field) << r.style;
    EXPECT_EQ(!cell->rightArrow()->isHidden(), r.arrow) << r.style;
    EXPECT_EQ(!cell->baseSwitch()->isHidden(), r.toggle) << r.style;
  }
  cell->setFrame({0, 0, 320, 40});
  cell->layoutSubviews();
  // Each part is centred in the height of 40: (40 - 25) / 2 = 7.5 for the field, 12 for the arrow
  // and 5 for the switch. The field ends at the right edge, 100 + 220 = 320, while the switch
  // stops 10 points short of it.
  EXPECT_EQ(cell->inputField()->frame(), (ui::Rect{100, 7.5, 220, 25}));
  EXPECT_EQ(cell->rightArrow()->frame(), (ui::Rect{295, 12, 16, 16}));
  EXPECT_EQ(cell->baseSwitch()->frame(), (ui::Rect{260, 5, 50, 30}));
}

}  // namespace
}  // namespace orv::sdk
