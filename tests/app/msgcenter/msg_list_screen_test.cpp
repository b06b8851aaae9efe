// The conversation list screen on phone and tablet over the real message
// store, engine and test gateway: the rows and their badges, the empty
// views, opening a conversation (pushed on the phone, the split's right
// pane on the tablet), the tablet's kept selection, the notices that fetch
// or rebuild, and the split's geometry and leaving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_navigation_controller.h"
#include "app/msgcenter/msg_list_view_controller.h"
#include "app/msgcenter/msg_split_view_controller.h"
#include "app/msgcenter/support/msg_list_screen.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/render/renderer.h"
#include "support/uncut_golden.h"

namespace orv::app::msg_test {
namespace {

using Queue = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

TEST_F(MsgListPhone, BadgesShowTheCountWidenedFromTwoDigitsAndCappedAt99) {
  auto list = ShowList();
  struct Case {
    std::int32_t count;
    const char* text;
    bool hidden;
    double width;
  };
  const Case cases[] = {{0, "0", true, 20},    {9, "9", false, 20},     {10, "10", false, 28},
                        {99, "99", false, 28}, {100, "99+", false, 28}, {250, "99+", false, 28}};
  for (const Case& c : cases) {
    auto m = std::make_shared<MsgLast>();
    m->setAppName("App " + std::to_string(c.count));
    m->corvixID = "com.example.a" + std::to_string(c.count);
    m->msgNum = c.count;
    list->model().msgArray.push_back(m);
  }
  list->tableView()->reloadData();
  ASSERT_TRUE(driver_->settle());
  double centre = -1;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto cell = Cell(*list, static_cast<long>(i));
    ASSERT_NE(cell, nullptr) << c.count;
    EXPECT_EQ(cell->numLabel()->text(), c.text) << c.count;
    EXPECT_EQ(cell->numLabel()->isHidden(), c.hidden) << c.count;
    EXPECT_DOUBLE_EQ(cell->numLabel()->frame().width(), c.width) << c.count;
    EXPECT_EQ(list->msgArray()[i]->isRead, c.count == 0 ? 1 : 0) << c.count;
    // Widened equally on both sides: the centre stays.
    const double mid = cell->numLabel()->frame().midX();
    if (centre < 0) centre = mid;
    EXPECT_DOUBLE_EQ(mid, centre) << c.count;
    EXPECT_DOUBLE_EQ(list->heightForRowAtIndexPath(*list->tableView(), {0, static_cast<long>(i)}), 64);
  }
  // A reused cell from "12" to "3" is back at the one-digit width.
  list->model().msgArray.resize(1);
  list->model().msgArray[0]->msgNum = 12;
  list->tableView()->reloadData();
  ASSERT_TRUE(driver_->settle());
  auto first = Cell(*list, 0);
  EXPECT_DOUBLE_EQ(first->numLabel()->frame().width(), 28);
  list->model().msgArray[0]->msgNum = 3;
  list->tableView()->reloadData();
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Cell(*list, 0), first);
  EXPECT_EQ(first->numLabel()->text(), "3");
  EXPECT_DOUBLE_EQ(first->numLabel()->frame().width(), 20);
}

TEST_F(MsgListPhone, RowsShowTheConversationAndTheAppsOwnIcon) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2, "mail summary", 1700000000);
  Script(R"("count_list":"{\"items\":[]}")");
  auto list = ShowList();
  Reload();
  ASSERT_EQ(list->msgArray().size(), 1u);
  auto cell = Cell(*list, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->content()->text(), "mail summary");
  EXPECT_EQ(cell->appName()->text(), list->msgArray()[0]->appName().value_or(""));
  EXPECT_FALSE(cell->chatdate()->text().empty());
  EXPECT_EQ(cell->headImage()->image(), list->msgArray()[0]->headImage);
  // The app's own bundle identifier: the "Icon" picture.
  auto own = std::make_shared<MsgLast>();
  own->corvixID = platform::Bundle::main().bundleIdentifier();
  own->headImage = list->msgArray()[0]->headImage;
  list->model().msgArray = {own};
  list->tableView()->reloadData();
  ASSERT_TRUE(driver_->settle());
  const auto icon = Cell(*list, 0)->headImage()->image();
  ASSERT_NE(icon, nullptr);
  EXPECT_NE(icon, own->headImage);
  EXPECT_DOUBLE_EQ(icon->size().width, 60);
}

TEST_F(MsgListPhone, OpeningMarksReadPostsOneBadgeAndPushesThePage) {
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 4, "m", 1700000200);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 1, "s", 1700000100);
  Script(R"("count_list":"{\"items\":[]}")");
  auto list = ShowList();
  Reload();
  ASSERT_EQ(list->msgArray().size(), 2u);
  EXPECT_TRUE(list->model().currentVC);
  posts_.clear();
  const long mail = Row(*list, MAVLEN_MSG_MAIL_BUNDLE);
  Tap(*list, mail);
  const auto badges = Posts(kAppCenterShouldUpdateAppOrWebBadgeNum);
  ASSERT_EQ(badges.size(), 1u);
  ASSERT_EQ(badges[0].object.count(), 1u);
  EXPECT_EQ(badges[0].object[0]["num"].asString(), "0");
  EXPECT_EQ(badges[0].object[0]["appBundleID"].asString(), MAVLEN_MSG_MAIL_BUNDLE);
  EXPECT_EQ(TabCount(), "1");
  EXPECT_EQ(App().applicationIconBadgeNumber(), 1);
  EXPECT_EQ(Conversation(MAVLEN_MSG_MAIL_BUNDLE)->msgNum, 0);
  EXPECT_EQ(list->model().strLastSelectApp, MAVLEN_MSG_MAIL_BUNDLE);
  auto page = std::dynamic_pointer_cast<UIMsgDetailViewController>(nav_->topViewController());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->msgObject(), list->msgArray()[static_cast<std::size_t>(mail)]);
  // The list stays current while the page is over it: a rebuild keeps the
  // open conversation read.
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 6);
  Reload();
  EXPECT_EQ(list->msgArray()[static_cast<std::size_t>(Row(*list, MAVLEN_MSG_MAIL_BUNDLE))]->msgNum, 0);

  // Back on the list; opening one without unread messages posts nothing
  // and still marks it read (an upload queued).
  nav_->popViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(list->model().strLastSelectApp.empty());
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 0);
  Reload();
  posts_.clear();
  Tap(*list, Row(*list, MAVLEN_MSG_SYSTEM_BUNDLE));
  EXPECT_TRUE(Posts(kAppCenterShouldUpdateAppOrWebBadgeNum).empty());
  EXPECT_TRUE(Posts(kMMReceiveTabMenuNumNotificaton).empty());
  EXPECT_EQ(Persisted().count("Orvanta"), 1u);
  // selectTheRightCell changes nothing on the phone.
  nav_->popViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  list->selectTheRightCell(true);
  EXPECT_FALSE(list->tableView()->indexPathForSelectedRow().has_value());
  EXPECT_EQ(nav_->topViewController(), list);
}

TEST_F(MsgListPhone, TheEmptyListShowsTheNoNotificationsViewAsBackground) {
  auto list = ShowList();
  Reload();
  auto empty = std::dynamic_pointer_cast<EmptyAlertView>(list->tableView()->backgroundView());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type(), 2);
  EXPECT_EQ(TabCount(), "0");
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 1);
  Script(R"("count_list":"{\"items\":[]}")");
  Reload();
  EXPECT_EQ(std::dynamic_pointer_cast<EmptyAlertView>(list->tableView()->backgroundView()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ui::ImageView>(list->tableView()->backgroundView()), nullptr);
}

TEST_F(MsgListPhone, GatewayNoticesFetchOnlyForTheLastMessageWhileLoggedIn) {
  auto list = ShowList();
  const auto fetches = [] {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == "/mdm/u7/s9/Mdm/mavlenGetMsg.html" ? 1 : 0;
    return n;
  };
  const auto fetchEnded = [&] {
    return orv::test::Eventually([&] {
      driver_->advance(1);
      return !Mavlen_Msg_FetchRunning();
    });
  };
  const size_t before = fetches();
  SetLogin(true, 0);
  Post(kGateWayMsgNotification, Value::dict({{"count", "2"}}));
  EXPECT_FALSE(Mavlen_Msg_FetchRunning());
  Post(kGateWayMsgNotification, Value::dict({{"count", "1"}}));
  ASSERT_TRUE(fetchEnded());
  EXPECT_EQ(fetches(), before + 1);
  // Offline return to the foreground: a fetch, the icon badge untouched.
  App().setApplicationIconBadgeNumber(5);
  Post(kMsgRootViewWillAppear);
  ASSERT_TRUE(fetchEnded());
  EXPECT_EQ(fetches(), before + 2);
  EXPECT_EQ(App().applicationIconBadgeNumber(), 5);
}

TEST_F(MsgListPhone, TheSplitGoneNoticeKeepsTheListCurrentWhileAConversationIsOpen) {
  auto list = ShowList();
  list->model().strLastSelectApp = "x";
  Post(kMRIsCurrentVCNotificaton, Value::dict({{kMsgObjectKey, "0"}}));
  EXPECT_TRUE(list->model().currentVC);
  list->model().strLastSelectApp.clear();
  Post(kMRIsCurrentVCNotificaton, Value::dict({{kMsgObjectKey, "0"}}));
  EXPECT_FALSE(list->model().currentVC);
  Post(kMRIsCurrentVCNotificaton, Value::dict({{kMsgObjectKey, "1"}}));
  EXPECT_TRUE(list->model().currentVC);
}

TEST_F(MsgListTablet, TheSplitsPanesAndItsLeaving) {
  auto split = ShowSplit();
  ASSERT_NE(split->left, nullptr);
  ASSERT_NE(split->right, nullptr);
  EXPECT_DOUBLE_EQ(split->view()->bounds().width(), 1024);
  const auto l = split->left->view()->frame();
  const auto r = split->right->view()->frame();
  EXPECT_NEAR(l.width(), 408.6, 1e-9);
  EXPECT_NEAR(r.origin.x, 409.6, 1e-9);
  EXPECT_NEAR(r.width(), 614.4, 1e-9);
  EXPECT_EQ(split->right->msgObject(), nullptr);
  // First of its stack: no back button.
  EXPECT_EQ(split->navigationItem().leftBarButtonItem(), nullptr);

  // Pushed: the back button; leaving tells the list first.
  auto pushed = std::make_shared<UIMsgViewController_iPad>();
  nav_->pushViewController(pushed, false);
  ASSERT_TRUE(driver_->settle());
  ASSERT_NE(pushed->navigationItem().leftBarButtonItem(), nullptr);
  bool listToldBeforePop = false;
  auto watch = platform::NotificationCenter::defaultCenter().addObserver(
      kMRIsCurrentVCNotificaton, nullptr,
      [&](const platform::Notification&) { listToldBeforePop = nav_->topViewController() == pushed; });
  pushed->popTheViewController(nullptr);
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(listToldBeforePop);
  EXPECT_EQ(nav_->topViewController(), split);
  ASSERT_FALSE(Posts(kMRIsCurrentVCNotificaton).empty());
  EXPECT_EQ(Posts(kMRIsCurrentVCNotificaton).back().object.asString(), "0");
}

TEST_F(MsgListTablet, OpeningFillsTheRightPaneAndTheSelectionSurvivesReloads) {
  Script(R"("count_list":"{\"items\":[]}")");
  auto split = ShowSplit();
  auto& list = *split->left;
  // The empty list: the no-notifications view over the whole split.
  Reload();
  ASSERT_NE(list.noDataV(), nullptr);
  EXPECT_EQ(list.noDataV()->superview(), split->view().get());
  EXPECT_DOUBLE_EQ(list.noDataV()->frame().width(), 1024);
  const auto emptyView = list.noDataV();
  // Listed from empty while current: row 0 selected and opened.
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 2, "m", 1700000200);
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 3, "s", 1700000100);
  Reload();
  ASSERT_EQ(list.msgArray().size(), 2u);
  EXPECT_EQ(list.noDataV(), emptyView);
  EXPECT_EQ(emptyView->superview(), nullptr);
  EXPECT_EQ(list.tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, 0}));
  ASSERT_NE(split->right->msgObject(), nullptr);
  EXPECT_EQ(split->right->msgObject()->corvixID, MAVLEN_MSG_MAIL_BUNDLE);
  // Open the second; it stays selected over reloads without reopening.
  const long system = Row(list, MAVLEN_MSG_SYSTEM_BUNDLE);
  Tap(list, system);
  EXPECT_EQ(split->right->msgObject()->corvixID, MAVLEN_MSG_SYSTEM_BUNDLE);
  const auto opened = split->right->msgObject();
  Reload();
  EXPECT_EQ(list.tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, Row(list, MAVLEN_MSG_SYSTEM_BUNDLE)}));
  EXPECT_EQ(split->right->msgObject(), opened);
  // The opened one gone: row 0 selected and opened.
  list.model().strLastSelectApp = "com.gone.app";
  list.selectTheRightCell(true);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(list.tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, 0}));
  EXPECT_EQ(split->right->msgObject(), list.msgArray()[0]);

  // Deleting every message of the open conversation: its row goes, the
  // selection empties, the empty view is made anew over the split.
  list.model().strLastSelectApp = MAVLEN_MSG_SYSTEM_BUNDLE;
  Post(kMsgListUpdateNotificaton,
       Value::dict({{kMsgObjectKey, Value::dict({{"corvixID", MAVLEN_MSG_SYSTEM_BUNDLE}})}}));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Row(list, MAVLEN_MSG_SYSTEM_BUNDLE), -1);
  ASSERT_NE(list.noDataV(), nullptr);
  EXPECT_NE(list.noDataV(), emptyView);
}

// The list's look: a pinned, an unread ("99+") and the system conversation
// on the phone, the empty list; the split with a conversation open and the
// empty split on the tablet.
// The long summary ends in "…"; the swipe menu's titles sit hidden under
// the row.
const std::vector<std::string> kRowCuts = {"DAContextMenuCell.content", "DAContextMenuCell.moreOptionsButton",
                                           "DAContextMenuCell.deleteButton"};

TEST_F(MsgListPhone, LookOfTheListAndTheEmptyList) {
  ZoneUtc utc;
  ui::render::usePangoMeasurer();
  auto list = ShowList();
  Reload();
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-list-empty-phone"));
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 2, "Your password expires in 5 days.", 1700000300);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 150, "The quarterly numbers are in, please have a look before Friday.", 1700000200);
  Pin(Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 0, "Team meeting moved to 14:00", 1600000000));
  Script(R"("count_list":"{\"items\":[]}")");
  Reload();
  ASSERT_EQ(list->msgArray().size(), 3u);
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-list-phone", kRowCuts));
}

TEST_F(MsgListTablet, LookOfTheSplitOpenAndEmpty) {
  ZoneUtc utc;
  ui::render::usePangoMeasurer();
  Script(R"("count_list":"{\"items\":[]}")");
  auto split = ShowSplit();
  Reload();
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-split-empty-tablet"));
  Seed(MAVLEN_MSG_SYSTEM_BUNDLE, 2, "Your password expires in 5 days.", 1700000300);
  Seed(MAVLEN_MSG_MAIL_BUNDLE, 150, "The quarterly numbers are in, please have a look before Friday.", 1700000200);
  Pin(Seed(MAVLEN_MSG_CALENDAR_BUNDLE, 0, "Team meeting moved to 14:00", 1600000000));
  Reload();
  ASSERT_EQ(split->left->msgArray().size(), 3u);
  ASSERT_NE(split->right->msgObject(), nullptr);
  EXPECT_TRUE(orv::test::MatchesUncutScreen("msg-split-tablet", kRowCuts));
}

}  // namespace
}  // namespace orv::app::msg_test

namespace orv::app::msg_test {
namespace {

TEST_F(MsgListPhone, FetchedMessagesBecomeConversationsAndReachTheSideMenuTotal) {
  Hear(kRootViewControllerUpdateBackButton);
  platform::NotificationCenter::defaultCenter().post(
      kMMReceiveTabMenuHiddenNotificaton, nullptr,
      Value::dict({{kMsgObjectKey, Value::array({Value::dict({{"path", kPathNotification}, {"title", "t"}})})}}));
  auto list = ShowList();
  const std::string reply = gw_->Command(
      R"({"cmd":"msgc","messages":[)"
      R"({"msgID":1,"appName":"Pelmora","appBuddleID":"com.nolvex.pelmora","date":1700000001,"action":"open","msg":"one"},)"
      R"({"msgID":2,"appName":"Pelmora","appBuddleID":"com.nolvex.pelmora","date":1700000002,"action":"open","msg":"two"},)"
      R"({"msgID":3,"appName":"","appBuddleID":"","date":1700000003,"action":"","msg":"notice"}]})");
  ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  // The unread counts come from the gateway's count list.
  Script(R"("count_list":"{\"items\":[{\"appName\":\"com.nolvex.pelmora\",\"unreadCount\":2},)"
         R"({\"appName\":\"Orvanta\",\"unreadCount\":1}]}")");
  Mavlen_API_RequestMsg_Thread();
  ASSERT_TRUE(orv::test::Eventually([&] {
    driver_->advance(1);
    return !Mavlen_Msg_FetchRunning();
  }));
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(driver_->settle());
  ASSERT_EQ(list->msgArray().size(), 2u);
  // The message without an application went to the system conversation,
  // the newest first.
  EXPECT_EQ(list->msgArray()[0]->corvixID, MAVLEN_MSG_SYSTEM_BUNDLE);
  EXPECT_EQ(list->msgArray()[0]->content, "notice");
  EXPECT_EQ(list->msgArray()[1]->content, "two");
  EXPECT_EQ(list->msgArray()[1]->msgNum, 2);
  EXPECT_EQ(list->msgArray()[0]->msgNum, 1);
  EXPECT_EQ(TabCount(), "3");
  ASSERT_FALSE(Posts(kRootViewControllerUpdateBackButton).empty());
  EXPECT_EQ(Posts(kRootViewControllerUpdateBackButton).back().object.asString(), "3");
}

TEST_F(MsgListPhone, TheRootNavigationGetsTheListOnThePhoneAndTheSplitOnTheTablet) {
  for (const auto idiom : {platform::Idiom::kPhone, platform::Idiom::kPad}) {
    const auto screen = makeMessageCentreScreen(idiom);
    EXPECT_EQ(std::dynamic_pointer_cast<UIMsgNavigationRootViewController>(screen) != nullptr,
              idiom == platform::Idiom::kPhone);
    EXPECT_EQ(std::dynamic_pointer_cast<UIMsgViewController_iPad>(screen) != nullptr, idiom == platform::Idiom::kPad);
    EXPECT_EQ(screen->title(), platform::Bundle::main().localizedString("MENU_NOTICECENTER"));
    EXPECT_NE(screen->title(), "MENU_NOTICECENTER");
    EXPECT_DOUBLE_EQ(screen->view()->alpha(), 1);
  }
}

}  // namespace
}  // namespace orv::app::msg_test
