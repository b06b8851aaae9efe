// The conversation list's swipe-menu actions over the real message store,
// engine and test gateway, driven on phone and tablet: the More menu's
// entries, read state and pinning (action sheet on the phone, popover
// beside the row on the tablet), deleting a conversation (non-ASCII bundle
// identifiers included) and a choice made after the menu's row went away.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/idiom.h"
#include "app/msgcenter/support/msg_list_screen.h"
#include "base/tools/list.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/window.h"
#include "support/uncut_golden.h"

namespace orv::app::msg_test {
namespace {

using platform::testing::Query;

// Drives the conversation list through simulated gestures and checks each action's effect in
// several places: the visible rows, the stored conversations, the posted badge updates and the
// application icon. The shared fixture seeds the store, shows either the phone's list or the
// tablet's split, then swipes a row open and taps one of its buttons. Tests must seed and call
// Show before using the helpers that look up rows. Recorded posts are shared state, cleared before
// a step whose own posts are to be judged. Two plain tests check the menu entries and the popover
// anchor as pure functions, without any screen.
class Actions : public MsgListScreen {
 protected:
  using MsgListScreen::MsgListScreen;
  void SetUp() override {
    MsgListScreen::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it has to be
    // checked here before going on with a half-built screen.
    if (HasFatalFailure()) return;
    Script(R"("count_list":"{\"items\":[]}")");
  }
  // The phone's list or the tablet's split shown with the store's list.
  void Show() {
    if (isPad()) {
      split_ = ShowSplit();
    } else {
      list_ = ShowList();
    }
    Reload();
    // Showing and loading may post notifications of their own; dropping them leaves only those
    // caused by the test's action.
    posts_.clear();
  }
  // An application of the store's own with the given GBK bundle identifier
  // and name.
  static void Register(const std::string& gbkBundle, const std::string& gbkName) {
    // The braces zero every field not filled below. snprintf cuts text that is too long for its
    // array and still terminates it.
    DBM_APP_INFO_S app{};
    std::snprintf(app.acAppType, sizeof app.acAppType, "webapp");
    std::snprintf(app.acAppName, sizeof app.acAppName, "%s", gbkName.c_str());
    std::snprintf(app.acAppBuddle, sizeof app.acAppBuddle, "%s", gbkBundle.c_str());
    ASSERT_EQ(DBM_API_Platform_InsertApp(&app), DBM_OK);
  }
  static std::uint32_t AppId(const std::string& gbkBundle) {
    DBM_APP_INFO_S* row = nullptr;
    // A failed lookup and a missing row both give 0. The id is copied out before the row is freed,
    // because the row belongs to the caller.
    if (DBM_API_Platform_GetAppByBuddle(gbkBundle.c_str(), &row) != DBM_OK || row == nullptr) return 0;
    const std::uint32_t id = row->ulAppID;
    Mavlen_FreeAppInfo(row);
    return id;
  }
  static int StoredMessages(std::uint32_t appId) {
    TOOLS_LIST_S* list = nullptr;
    // -1 means the query failed, so a test expecting 0 messages cannot pass on an error. A null
    // list counts as empty, and a real one is freed together with its elements.
    if (DBM_API_Platform_StepGetMsgListByAppID(appId, 0, 0, &list) != DBM_OK) return -1;
    const int n = list != nullptr ? list->count : 0;
    if (list != nullptr) Tools_API_List_FreeEx(list, Mavlen_FreeMessageDetail);
    return n;
  }

  // Valid only after Show, which sets exactly one of the two pointers; before that both are null
  // and this would dereference one.
  UIMsgNavigationRootViewController& List() { return list_ ? *list_ : *split_->left; }
  std::shared_ptr<DAContextMenuCell> CellOf(const char* bundle) {
    const long row = Row(List(), bundle);
    // This records an unlisted bundle but does not stop the test; SwipeOpen then turns a null cell
    // into a failure with its own message.
    EXPECT_GE(row, 0) << bundle;
    return Cell(List(), row);
  }
  ::testing::AssertionResult SwipeOpen(const std::shared_ptr<DAContextMenuCell>& cell) {
    if (!cell) return ::testing::AssertionFailure() << "no cell";
    // The drag goes 150 to the left and is limited to this cell's content view, since other rows
    // have views with the same identifier.
    auto r = driver_->pan(Query::id("DAContextMenuCell.actualContentView").within(cell), {-150, 0});
    if (!r) return r;
    driver_->settle();
    // A pan can be delivered and the row still spring back, so success is judged by the menu's
    // state once the animation has settled.
    if (cell->isContextMenuHidden()) return ::testing::AssertionFailure() << "the row stayed closed";
    return ::testing::AssertionSuccess();
  }
  // Swipes the row open and taps one of its menu buttons.
  ::testing::AssertionResult Menu(const char* bundle, const char* button) {
    // The cell is looked up again on each call because reloads and moves can give a conversation
    // another row or cell.
    auto cell = CellOf(bundle);
    if (auto r = SwipeOpen(cell); !r) return r;
    auto r = driver_->tap(Query::id(std::string("DAContextMenuCell.") + button).within(cell));
    driver_->settle();
    return r;
  }
  static std::shared_ptr<ui::ButtonSheet> Sheet() { return ui::AlertCenter::current().top(); }
  static std::vector<std::string> SheetTitles() {
    std::vector<std::string> out;
    // An empty result means either that no sheet is up or that the top one is not an action sheet.
    auto sheet = std::dynamic_pointer_cast<ui::ActionSheet>(Sheet());
    if (!sheet) return out;
    for (long i = 0; i < sheet->numberOfButtons(); ++i) out.push_back(sheet->buttonTitleAtIndex(i));
    // The cancel button is listed twice, once in its place among the buttons and once with a
    // prefix, so a comparison checks both the order and which index counts as cancel.
    if (sheet->cancelButtonIndex() >= 0)
      out.push_back("cancel=" + sheet->buttonTitleAtIndex(sheet->cancelButtonIndex()));
    return out;
  }
  std::vector<std::string> BadgeNums() const {
    std::vector<std::string> out;
    for (const auto& p : Posts(kAppCenterShouldUpdateAppOrWebBadgeNum)) {
      // Each record of each post becomes one "bundle=count" entry. Comparing with a one-element
      // vector thus also proves that the update was not posted twice.
      for (const auto& r : p.object.asArray()) out.push_back(r["appBundleID"].asString() + "=" + r["num"].asString());
    }
    return out;
  }

  std::shared_ptr<UIMsgNavigationRootViewController> list_;
  std::shared_ptr<UIMsgViewController_iPad> split_;
};

class ActionsPhone : public Actions {};
class ActionsTablet : public Actions {
 protected:
  ActionsTablet() : Actions(WidePad()) {}
};

TEST(MsgListMenu, EntriesByReadAndPinFlags) {
  struct Case {
    std::int64_t isRead, isTop;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {0, 0, {"Cancel", "Mark as Read", "Sticky to Top"}},
      {1, 0, {"Cancel", "Mark as Unread", "Sticky to Top"}},
      {1, 1, {"Cancel", "Mark as Unread", "Remove Sticky"}},
      {0, 1, {"Cancel", "Mark as Read", "Remove Sticky"}},
      {2, 0, {}},
      {0, 2, {}},
      {-1, 1, {}},
  };
  for (const Case& c : cases) {
    // The function puts Cancel first, while the phone's sheet shows it last and the tablet's
    // popover leaves it out. A flag other than 0 or 1 in either position gives no entries at all.
    EXPECT_EQ(MsgListModel::moreMenuEntries(c.isRead, c.isTop), c.entries) << c.isRead << "," << c.isTop;
  }
}

TEST(MsgListMenu, TheAnchorGoesAboveARowWhoseBottomLiesBelowTheMiddle) {
  struct Case {
    double top;
    double y;
    bool down;
  };
  // Rows 64 high, the table 400 wide, the screen 768 high: the middle at
  // 384, and a bottom must lie more than 0.001 below it.
  const Case cases[] = {
      {64, 128, false}, {320, 384, false}, {320.0005, 384.0005, false}, {320.002, 320.002, true}, {600, 600, true},
  };
  for (const Case& c : cases) {
    // The arguments are row top, row height, table width and screen height. A top of 320.0005 puts
    // the bottom at 384.0005, within the tolerance, so the anchor stays at the bottom with the
    // arrow up. A top of 320.002 puts it at 384.002, so the anchor moves to the row's top with the
    // arrow down. x is half the width, 200.
    const auto a = MsgListModel::menuAnchor(c.top, 64, 400, 768);
    EXPECT_DOUBLE_EQ(a.x, 200) << c.top;
    EXPECT_DOUBLE_EQ(a.y, c.y) << c.top;
    EXPECT_EQ(a.arrowDown, c.down) << c.top;
  }
}

TEST_F(ActionsPhone, ReadStateAndPinningThroughTheActionSheet) {
  // The calendar conversation is by far the oldest but pinned, so it takes row 0 and mail, the
  // newest of the unpinned, starts at row 1.
  Pin(Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 0, "c", 1600000000));
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 3, "m", 1700000200);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 0, "s", 1700000100);
  Show();
  auto& list = List();
  ASSERT_EQ(Row(list, MAVLEN_MSG_MAIL_BUNDLE), 1);
  // The icon starts at mail's three unread messages, so the 0 expected later can only come from
  // the action.
  App().setApplicationIconBadgeNumber(3);

  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "moreOptionsButton"));
  EXPECT_EQ(list.curentCell(), CellOf(MAVLEN_MSG_MAIL_BUNDLE));
  EXPECT_EQ(SheetTitles(), (std::vector<std::string>{"Mark as Read", "Sticky to Top", "Cancel", "cancel=Cancel"}));
  ASSERT_TRUE(driver_->pressAlertButton("Mark as Read"));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Sheet(), nullptr);
  EXPECT_TRUE(CellOf(MAVLEN_MSG_MAIL_BUNDLE)->numLabel()->isHidden());
  EXPECT_TRUE(CellOf(MAVLEN_MSG_MAIL_BUNDLE)->isContextMenuHidden());
  EXPECT_FALSE(list.customEditing());
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 0);
  // Presence is asserted first, because indexing a map with a missing key yields a zero count and
  // the next check would pass without anything stored.
  ASSERT_EQ(Persisted().count(MAVLEN_MSG_MAIL_BUNDLE), 1u);
  EXPECT_EQ(Persisted()[MAVLEN_MSG_MAIL_BUNDLE].first, 0);
  EXPECT_EQ(BadgeNums(), std::vector<std::string>{std::string(MAVLEN_MSG_MAIL_BUNDLE) + "=0"});
  EXPECT_EQ(TabCount(), "0");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 0);

  // Read now: its menu offers the unread action; pinning moves it among the
  // pinned (the newest first), grey, and stored.
  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "moreOptionsButton"));
  EXPECT_EQ(SheetTitles(), (std::vector<std::string>{"Mark as Unread", "Sticky to Top", "Cancel", "cancel=Cancel"}));
  // Cleared so that the empty badge list below shows that pinning alone posts no badge update.
  posts_.clear();
  ASSERT_TRUE(driver_->pressAlertButton("Sticky to Top"));
  ASSERT_TRUE(driver_->settle());
  // Both are pinned now; mail's time 1700000200 is later than calendar's 1600000000, so mail comes
  // first.
  EXPECT_EQ(Row(list, MAVLEN_MSG_MAIL_BUNDLE), 0);
  EXPECT_EQ(Row(list, MAVLEN_MSG_CALENDAR_BUNDLE), 1);
  EXPECT_EQ(list.msgArray()[0]->isTop, 1u);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->isTop, 1u);
  EXPECT_NE(CellOf(MAVLEN_MSG_MAIL_BUNDLE)->actualContentView()->backgroundColor(), ui::Color::white());
  EXPECT_EQ(CellOf(MAVLEN_MSG_SYSTEM_BUNDLE)->actualContentView()->backgroundColor(), ui::Color::white());
  EXPECT_TRUE(BadgeNums().empty());

  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "moreOptionsButton"));
  EXPECT_EQ(SheetTitles(), (std::vector<std::string>{"Mark as Unread", "Remove Sticky", "Cancel", "cancel=Cancel"}));
  ASSERT_TRUE(driver_->pressAlertButton("Remove Sticky"));
  ASSERT_TRUE(driver_->settle());
  // Calendar keeps row 0 as the only pinned conversation, and mail returns to row 1 because it is
  // newer than the system one.
  EXPECT_EQ(Row(list, MAVLEN_MSG_MAIL_BUNDLE), 1);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->isTop, 0u);
  EXPECT_EQ(CellOf(MAVLEN_MSG_MAIL_BUNDLE)->actualContentView()->backgroundColor(), ui::Color::white());

  // Unread: always exactly one.
  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "moreOptionsButton"));
  ASSERT_TRUE(driver_->pressAlertButton("Mark as Unread"));
  ASSERT_TRUE(driver_->settle());
  auto badge = CellOf(MAVLEN_MSG_MAIL_BUNDLE)->numLabel();
  EXPECT_FALSE(badge->isHidden());
  // Mail was seeded with 3 unread messages, but marking it read dropped that count, and marking it
  // unread does not bring it back.
  EXPECT_EQ(badge->text(), "1");
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 1);
  EXPECT_EQ(Persisted()[MAVLEN_MSG_MAIL_BUNDLE].first, 1);
  // The posts were last cleared before pinning, so this single entry also shows that removing the
  // pin posted nothing.
  EXPECT_EQ(BadgeNums(), std::vector<std::string>{std::string(MAVLEN_MSG_MAIL_BUNDLE) + "=1"});
  EXPECT_EQ(TabCount(), "1");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 1);

  // Cancel: the menu closes and the rows are drawn again; nothing else.
  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "moreOptionsButton"));
  EXPECT_EQ(SheetTitles(), (std::vector<std::string>{"Mark as Read", "Sticky to Top", "Cancel", "cancel=Cancel"}));
  posts_.clear();
  // The text is changed in the model only, without a redraw. The cell can show it later only if
  // Cancel makes the rows draw again.
  list.model().msgArray[static_cast<std::size_t>(Row(list, MAVLEN_MSG_MAIL_BUNDLE))]->content = "redrawn";
  ASSERT_TRUE(driver_->pressAlertButton("Cancel"));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Sheet(), nullptr);
  EXPECT_TRUE(CellOf(MAVLEN_MSG_MAIL_BUNDLE)->isContextMenuHidden());
  EXPECT_EQ(CellOf(MAVLEN_MSG_MAIL_BUNDLE)->content()->text(), "redrawn");
  EXPECT_TRUE(posts_.empty());
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 1);
}

TEST_F(ActionsPhone, AConversationWithFlagsOutsideTheTableGetsNoMenu) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 0);
  Show();
  auto cell = CellOf(MAVLEN_MSG_MAIL_BUNDLE);
  ASSERT_TRUE(SwipeOpen(cell));
  // The flag is changed in memory after the swipe, because the store's own data would give 0 or 1.
  // With 2 the entry list is empty, so tapping More must put up no sheet.
  List().model().msgArray[0]->isRead = 2;
  ASSERT_TRUE(driver_->tap(Query::id("DAContextMenuCell.moreOptionsButton").within(cell)));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Sheet(), nullptr);
  // The cell is remembered even when no menu follows, so a set current cell does not imply an open
  // sheet.
  EXPECT_EQ(List().curentCell(), cell);
}

TEST_F(ActionsPhone, DeletingRemovesEveryStoredMessageAndLowersTheBadges) {
  // Both seeds go to the same application, giving two stored messages, one read and one batch of
  // three unread, under one id.
  const auto mail = static_cast<std::uint32_t>(Seed(MAVLEN_MSG_MAIL_BUNDLE, 0, "m1", 1700000100));
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 3, "m2", 1700000200);
  const auto system = static_cast<std::uint32_t>(Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 0, "s", 1700000000));
  Show();
  ASSERT_EQ(List().msgArray().size(), 2u);
  ASSERT_EQ(StoredMessages(mail), 2);
  App().setApplicationIconBadgeNumber(3);

  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "deleteButton"));
  EXPECT_EQ(StoredMessages(mail), 0);
  // Deleting clears the messages but not the application's registration, which is why a later
  // message can be seeded under the same bundle.
  EXPECT_EQ(AppId(MAVLEN_MSG_MAIL_BUNDLE), mail) << "the application stays registered";
  EXPECT_EQ(Row(List(), MAVLEN_MSG_MAIL_BUNDLE), -1);
  EXPECT_EQ(List().tableView()->numberOfRowsInSection(0), 1);
  EXPECT_EQ(BadgeNums(), std::vector<std::string>{std::string(MAVLEN_MSG_MAIL_BUNDLE) + "=0"});
  EXPECT_EQ(TabCount(), "0");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 0);
  // The stored unread count must drop as well, or the badge could return on a later load.
  EXPECT_EQ(Persisted()[MAVLEN_MSG_MAIL_BUNDLE].first, 0);

  // Without unread messages: deleted, nothing posted; the empty list.
  posts_.clear();
  ASSERT_TRUE(Menu(MAVLEN_MSG_SYSTEM_BUNDLE, "deleteButton"));
  EXPECT_EQ(StoredMessages(system), 0);
  EXPECT_TRUE(posts_.empty());
  EXPECT_TRUE(List().msgArray().empty());
  // The table shows its empty view as a background as soon as the last row goes, without waiting
  // for a reload.
  EXPECT_NE(std::dynamic_pointer_cast<EmptyAlertView>(List().tableView()->backgroundView()), nullptr);

  // The next load does not list them; a new message brings one back.
  Reload();
  EXPECT_TRUE(List().msgArray().empty());
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 1, "again", 1700000300);
  Reload();
  ASSERT_EQ(List().msgArray().size(), 1u);
  EXPECT_EQ(List().msgArray()[0]->content, "again");
}

TEST_F(ActionsPhone, DeletingFindsTheStoredApplicationWhateverItsBundleIdentifier) {
  // GBK texts: "\xD5\xC5\xC8\xFD" is two CJK characters.
  struct Case {
    const char* what;
    std::string bundle, name;
  };
  const Case cases[] = {
      {"non-ASCII, not the name", "com.corp.\xD5\xC5\xC8\xFD", "Zhang"},
      {"non-ASCII, the name", "\xD5\xC5\xC8\xFD", "\xD5\xC5\xC8\xFD"},
      {"ASCII", "com.corp.z", "Z"},
  };
  Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Register(c.bundle, c.name);
    Seed(c.bundle.c_str(), 1);
    const std::uint32_t id = AppId(c.bundle);
    Reload();
    // Each case ends with an empty list, so exactly one row here is the application just
    // registered. The list must not be carrying over a conversation from the case before.
    ASSERT_EQ(List().msgArray().size(), 1u);
    // The row is found by the identifier as the list holds it, while the store is queried with the
    // GBK bytes. For the non-ASCII cases the two differ, so deleting has to get from one to the
    // other.
    const std::string utf8 = List().msgArray()[0]->corvixID.value_or("");
    ASSERT_TRUE(Menu(utf8.c_str(), "deleteButton"));
    EXPECT_EQ(StoredMessages(id), 0);
    // Loading from the store again catches a deletion that took away the row on screen but left
    // its messages.
    Reload();
    EXPECT_TRUE(List().msgArray().empty()) << "listed again with its messages";
  }
}

TEST_F(ActionsPhone, AChoiceAfterTheMenusRowWentAwayChangesNothing) {
  const auto gone = static_cast<std::uint32_t>(Seed(MAVLEN_MSG_MAIL_BUNDLE, 2, "m", 1700000200));
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 3, "s", 1700000100);
  Show();
  ASSERT_EQ(Row(List(), MAVLEN_MSG_MAIL_BUNDLE), 0);
  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "moreOptionsButton"));
  ASSERT_NE(Sheet(), nullptr);
  // The conversation goes elsewhere while the sheet is up; the list is
  // rebuilt and the menu's cell shows no row any more.
  ASSERT_EQ(DBM_API_Platform_DeleteMessageByAppID(gone), DBM_OK);
  Reload();
  ASSERT_EQ(List().msgArray().size(), 1u);
  // This is the condition under test: the controller still remembers the cell, but the table no
  // longer has an index path for it.
  ASSERT_FALSE(List().tableView()->indexPathForCell(List().curentCell().get()).has_value());
  posts_.clear();
  // A snapshot of the stored counts allows the whole set to be compared afterwards, not just one
  // conversation.
  const auto before = Persisted();
  ASSERT_TRUE(driver_->pressAlertButton("Mark as Read"));
  ASSERT_TRUE(driver_->settle());
  // The system conversation has moved up to row 0, where mail was when the menu opened. Acting on
  // a remembered row number would mark it read and turn its 3 into 0.
  EXPECT_EQ(Conversation(MAVLEN_MSG_SYSTEM_BUNDLE)->msgNum, 3);
  EXPECT_EQ(List().msgArray()[0]->msgNum, 3);
  EXPECT_EQ(Persisted(), before);
  EXPECT_TRUE(posts_.empty());
  EXPECT_FALSE(List().customEditing());
}

TEST_F(ActionsTablet, ThePopoverSitsBesideTheRowAndRunsTheChoice) {
  // Ten conversations: the lower rows lie below the middle of the screen.
  for (int i = 0; i < 10; ++i) {
    const std::string bundle = "com.corp.app" + std::to_string(i);
    Register(bundle, "App " + std::to_string(i));
    // Times fall as i rises, so app0 is the newest and the conversation of application i sits at
    // row i: app1 near the top, app8 in the lower half.
    Seed(bundle.c_str(), 1, "m", 1700000000 + static_cast<std::uint32_t>(100 - i));
  }
  Show();
  auto& list = List();
  ASSERT_EQ(list.msgArray().size(), 10u);
  struct Case {
    const char* bundle;
    bool above;
  };
  for (const Case& c : {Case{"com.corp.app1", false}, Case{"com.corp.app8", true}}) {
    SCOPED_TRACE(c.bundle);
    ASSERT_TRUE(Menu(c.bundle, "moreOptionsButton"));
    auto popover = list.orvantaPopoverController();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(popover->isPopoverVisible());
    ASSERT_NE(list.orvantaPopoverTableViewController(), nullptr);
    // Cancel is not offered here, since tapping outside a popover already dismisses it.
    EXPECT_EQ(list.orvantaPopoverTableViewController()->tableViewArray(),
              (std::vector<std::string>{"Mark as Read", "Sticky to Top"}));
    EXPECT_EQ(popover->popoverContentSize(), (ui::Size{240, 88}));
    EXPECT_NEAR(popover->popoverFrame().width(), 240, 1e-9);
    auto cell = CellOf(c.bundle);
    // Converting to a null view gives window coordinates, so the row can be compared with the
    // popover's frame.
    const ui::Rect row = cell->convertRectTo(cell->bounds(), nullptr);
    const ui::Rect frame = popover->popoverFrame();
    if (c.above) {
      EXPECT_EQ(popover->popoverArrowDirection(), ui::kPopoverArrowDown);
      // An arrow pointing down means the popover lies above: its lower edge may touch the row's
      // top but not cover it. The small tolerance absorbs floating-point rounding, and the other
      // branch mirrors the check.
      EXPECT_LE(frame.maxY(), row.minY() + 1e-9);
    } else {
      EXPECT_EQ(popover->popoverArrowDirection(), ui::kPopoverArrowUp);
      EXPECT_GE(frame.minY(), row.maxY() - 1e-9);
    }
    posts_.clear();
    // Row 0 of the popover's table is "Mark as Read", so the unread count of 1 must fall to 0.
    ASSERT_TRUE(driver_->selectRow(Query::id("OrvantaPopoverViewController.tableView"), 0, 0));
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(popover->isPopoverVisible());
    // The popover controller is let go after a choice while its table controller is kept, so code
    // must not take the latter as a sign that a popover is up.
    EXPECT_EQ(list.orvantaPopoverController(), nullptr);
    EXPECT_NE(list.orvantaPopoverTableViewController(), nullptr);
    EXPECT_EQ(Conversation(c.bundle)->msgNum, 0);
    EXPECT_EQ(BadgeNums(), std::vector<std::string>{std::string(c.bundle) + "=0"});
    EXPECT_TRUE(CellOf(c.bundle)->isContextMenuHidden());
  }
}

TEST_F(ActionsTablet, DeletingKeepsTheSplitsSelectionAndPageInStep) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 1, "m", 1700000300);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 1, "s", 1700000200);
  Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 1, "c", 1700000100);
  Show();
  auto& list = List();
  ASSERT_EQ(list.msgArray().size(), 3u);
  // Another conversation than the opened one: the page is cleared, the
  // opened row stays selected.
  Tap(list, Row(list, MAVLEN_MSG_SYSTEM_BUNDLE));
  ASSERT_EQ(split_->right->msgObject()->corvixID, MAVLEN_MSG_SYSTEM_BUNDLE);
  ASSERT_TRUE(Menu(MAVLEN_MSG_CALENDAR_BUNDLE, "deleteButton"));
  EXPECT_EQ(Row(list, MAVLEN_MSG_CALENDAR_BUNDLE), -1);
  // The page is cleared although the opened conversation still exists and stays selected, so
  // selection and page may differ after this kind of deletion.
  EXPECT_EQ(split_->right->msgObject(), nullptr);
  EXPECT_EQ(list.model().strLastSelectApp, MAVLEN_MSG_SYSTEM_BUNDLE);
  // The expected row is worked out after the deletion, so it follows the conversation and not its
  // former position.
  EXPECT_EQ(list.tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, Row(list, MAVLEN_MSG_SYSTEM_BUNDLE)}));

  // The opened one: row 0 is selected and opened.
  ASSERT_TRUE(Menu(MAVLEN_MSG_SYSTEM_BUNDLE, "deleteButton"));
  ASSERT_EQ(list.msgArray().size(), 1u);
  EXPECT_EQ(list.model().strLastSelectApp, MAVLEN_MSG_MAIL_BUNDLE);
  EXPECT_EQ(list.tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, 0}));
  // The page holds the list's own record, compared by pointer and not by content.
  EXPECT_EQ(split_->right->msgObject(), list.msgArray()[0]);

  // The last one: the empty view over the whole split, in front.
  ASSERT_TRUE(Menu(MAVLEN_MSG_MAIL_BUNDLE, "deleteButton"));
  EXPECT_TRUE(list.msgArray().empty());
  auto empty = list.noDataV();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->superview(), split_->view().get());
  // The last subview is drawn on top, so being at the back of this vector means being in front on
  // the screen.
  EXPECT_EQ(split_->view()->subviews().back(), empty);
  EXPECT_DOUBLE_EQ(empty->frame().width(), 1024);
}

// The looks: the phone's sheet over the list, a pinned row, the tablet's
// popover below and above a row.
const std::vector<std::string> kCuts = {"DAContextMenuCell.content", "DAContextMenuCell.moreOptionsButton",
                                        "DAContextMenuCell.deleteButton"};

TEST_F(ActionsPhone, LookOfTheSheetAndAPinnedRow) {
  // A fixed zone keeps any times drawn in the rows from depending on the machine. The object has
  // to stay in scope until the last picture is compared.
  ZoneUtc utc;
  ui::render::usePangoMeasurer();
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 3, "The quarterly numbers are in.", 1700000200);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 0, "Your password expires in 5 days.", 1700000100);
  Show();
  ASSERT_TRUE(Menu(MAVLEN_MSG_SYSTEM_BUNDLE, "moreOptionsButton"));
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-actions-sheet-phone", kCuts));
  // The same screen serves both pictures: the choice closes the sheet and pins the row, and
  // settling lets the move finish before the second comparison.
  ASSERT_TRUE(driver_->pressAlertButton("Sticky to Top"));
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-actions-pinned-phone", kCuts));
}

TEST_F(ActionsTablet, LookOfThePopoverBelowAndAboveARow) {
  ZoneUtc utc;
  ui::render::usePangoMeasurer();
  for (int i = 0; i < 10; ++i) {
    const std::string bundle = "com.corp.app" + std::to_string(i);
    Register(bundle, "App " + std::to_string(i));
    // Unread counts cycle through 0, 1 and 2, so the picture holds rows with and without a badge;
    // app1 gets 1 and app8 gets 2.
    Seed(bundle.c_str(), i % 3, "Your report for the week is ready", 1700000000 + static_cast<std::uint32_t>(100 - i));
  }
  Show();
  ASSERT_TRUE(Menu("com.corp.app1", "moreOptionsButton"));
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-actions-popover-below-tablet", kCuts));
  // A tap outside the popover closes it without making a choice.
  ASSERT_TRUE(driver_->tapAt({1000, 40}));
  ASSERT_TRUE(driver_->settle());
  // With no choice made, the swiped row is closed explicitly, so that the next menu starts from a
  // list with no row open.
  List().hideMenuOptionsAnimated(false);
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(Menu("com.corp.app8", "moreOptionsButton"));
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-actions-popover-above-tablet", kCuts));
  // The second popover is dismissed and settled so that none is left on screen when the fixture is
  // torn down.
  List().orvantaPopoverController()->dismissPopoverAnimated(false);
  ASSERT_TRUE(driver_->settle());
}

}  // namespace
}  // namespace orv::app::msg_test
