// The workspace home over the real chain: the engine's self-defined
// information (the core's copy of the test gateway's page), the store
// manager's workspace items and installs, the installed-apps registry, a
// test configuration, inside the kit's navigation controller in a key
// window on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/base_action_sheet.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_side_view_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/support/alerts.h"
#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/recommend_app_view_controller.h"
#include "app/store/store_port.h"
#include "app/store/support/store_world.h"
#include "platform/bundle.h"
#include "platform/sandbox.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"
#include "platform/user_defaults.h"
#include "support/uncut_golden.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/settings/adv.h"

namespace orv::app::store_test {
namespace {

namespace fs = std::filesystem;
using platform::Value;

// Plist entries.
std::string Bool(const char* key, bool on) {
  // The fragment is pasted as text into the configuration a test hands to UseConfig, so fragments
  // can be joined with +. Nothing is escaped here: Bool("showAddButtonInAppCenter", true) yields
  // <key>showAddButtonInAppCenter</key><true/>, and a key holding < or & would break the plist.
  return std::string("<key>") + key + "</key>" + (on ? "<true/>" : "<false/>");
}
// The list holds one entry with an address of its own, while the gateway's package has two
// pictures. The advert tests rely on that difference in size and content to tell which source
// filled the banner.
const char* kConfiguredAdverts =
    "<key>customAdvertisementInWorkShop</key><array>"
    "<dict><key>advertise</key><string>poster2.jpg</string><key>url</key><string>https://c.example/</string></dict>"
    "</array>";

// An empty name falls back to the path, so each item made here has a text to show. Type 1 items
// pass into the list without a scheme that opens, unlike the type 0 items of the native test.
Value Web(const std::string& path, const std::string& name = "") {
  return Value::dict({{"path", path}, {"type", 1}, {"flag", 1}, {"name", name.empty() ? path : name}});
}

class Home : public StoreWorld {
 protected:
  using StoreWorld::StoreWorld;
  // The test's own references go before StoreWorld is taken down, so a screen they still hold is
  // not left to outlive the world it observes. The count poll is stopped as well: it belongs to
  // the process, not to the screen, and a shown web item may have started it.
  void TearDown() override {
    if (navigation_) navigation_.reset();
    home_.reset();
    Mavlen_API_RequestMsgNum_StopTiming();
    StoreWorld::TearDown();
  }

  // The home made as the root navigation makes it, shown in the window;
  // its layout built from the first self-defined reply.
  void Show() {
    // The request goes out in init and the layout waits for its reply, so configuration, ports and
    // gateway answers must be in place before this call. An ASSERT in here leaves just this
    // helper; the calling test runs on.
    home_ = AppCenterViewController::init();
    navigation_ = std::make_shared<BaseNavigationController>(home_);
    window_->setRootViewController(navigation_);
    ASSERT_TRUE(Until([&] { return home_->appMenuView() != nullptr; })) << "the layout after the first reply";
    ASSERT_TRUE(driver_->settle());
  }
  // The core keeps the gateway's information with this "is_show".
  void CoreKeeps(const std::string& isShow) {
    // The core writes under g_homePath while the screen reads under the sandbox's documents, so
    // the second is linked to the first. The target directory is made before the link, because
    // fs::exists follows links: with a missing target it would answer false on a second call, and
    // creating the link again would throw.
    const std::string documents = platform::Sandbox::current().documents();
    fs::create_directories(std::string(g_homePath) + "/Orvanta");
    fs::create_directories(documents);
    if (!fs::exists(documents + "/Orvanta")) {
      fs::create_directory_symlink(std::string(g_homePath) + "/Orvanta", documents + "/Orvanta");
    }
    // The strings join into one JSON member list; for "0" the command carries
    // "package":"posters","is_show":"0". The value stays a text, since the tests also send texts
    // other than "0" and "1".
    orv::test::GatewayCommand(*gw_, "adv", R"("package":"posters","is_show":")" + isShow + "\"");
    // The flag is raised just for the request below and put back to 0 afterwards, so the requests
    // a test makes later do not run with it still set.
    g_stMavlenCTX.ulNewGatewayVersion.store(1);
    Mavlen_API_GetSelfDefinedInfo();
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
  }
  // The notice manager's posts of the core's notices.
  static void InfoNotice(const Value& info) {
    // The information travels in userInfo under "object", with no notification object. Callers
    // read the stored state right after this call, as delivery happens inside post; the change of
    // the views comes on a later main turn.
    platform::NotificationCenter::defaultCenter().post(kHomeRefreshWorkShopInfoNotification, nullptr,
                                                       Value::dict({{"object", info}}));
  }
  // The workspace items as the manager posts them.
  static void Items(const Value& items) {
    // Delivery is synchronous, so Shown() may be read on the very next line. The grid can lag
    // behind the list, which is why some tests settle the driver before they read Grid() or tap an
    // icon.
    platform::NotificationCenter::defaultCenter().post(kAppCenterShouldUpdataMenuViews, nullptr,
                                                       Value::dict({{"object", items}}));
  }
  static void Post(const char* name, AppListModelPtr model) {
    // The notification object is the address of this parameter, which ends with the call, so it
    // must not be kept by address. A null model still arrives as a non-null address that holds an
    // empty pointer; two tests post exactly that and expect no change.
    platform::NotificationCenter::defaultCenter().post(name, &model);
  }
  static AppListModelPtr Record(const std::string& identifier, const std::string& scheme, bool installing = false) {
    // An empty identifier or scheme leaves the field unset instead of storing an empty text, which
    // lets a test post a record known by one of the two alone. The name is set in either case, and
    // is "App " when there is no identifier.
    auto model = std::make_shared<AppListModel>();
    if (!identifier.empty()) model->setIdentifier(Value(identifier));
    if (!scheme.empty()) model->setCfbundleurlschemes(Value(scheme));
    model->setAppName(Value("App " + identifier));
    model->setInstalling(installing);
    return model;
  }
  std::vector<std::string> Shown() const {
    // The paths come in list order, fixed apps and the add entry included. A missing list and an
    // empty one both give an empty result, so a test that must tell them apart looks at appData()
    // itself.
    std::vector<std::string> out;
    if (home_->appData()) {
      for (const auto& i : *home_->appData()) out.push_back(appFieldText(i->path()));
    }
    return out;
  }
  std::vector<std::string> Grid() const {
    // This reads the grid's own items, not the screen's list, so comparing it with Shown() proves
    // that a change reached both. The layout must exist: before the first reply appMenuView() is
    // null and is dereferenced here.
    std::vector<std::string> out;
    if (home_->appMenuView()->menuItems()) {
      for (const auto& i : *home_->appMenuView()->menuItems()) out.push_back(appFieldText(i->path()));
    }
    return out;
  }
  std::shared_ptr<MenuItem> ItemAt(const std::string& path) const {
    // The first match wins, which matters where two items share a path, as the two fixed mail
    // entries do. The list must exist already; an unknown path gives null, which callers check
    // before they use the item.
    for (const auto& i : *home_->appData()) {
      if (appFieldText(i->path()) == path) return i;
    }
    return nullptr;
  }

  // The navigation controller and, through it, the window hold the home too. A test that wants the
  // screen destroyed has to replace the window's root and reset both of these members; resetting
  // one of them is not enough.
  std::shared_ptr<AppCenterViewController> home_;
  std::shared_ptr<BaseNavigationController> navigation_;
};

class TabletHome : public Home {
 protected:
  // The device is handed over at construction, because the world is set up for it before the test
  // body runs.
  TabletHome() : Home(platform::DeviceProfile::pad()) {}
};

// ---- Construction and life cycle ----

TEST_F(Home, ConstructionObservesInOrderAndAsksTheInformationBeforeAnyLayout) {
  UseConfig(Bool("showRecommendAppButton", true));
  auto& centre = platform::NotificationCenter::defaultCenter();
  Manager();  // the manager's own observers are not the screen's
  // The baseline is taken after Manager() has been called, so the difference measured below
  // belongs to the screen alone. Taken earlier, it would also count what the manager registers
  // when it is first made.
  const size_t before = centre.registrationCount();
  home_ = AppCenterViewController::init();
  // The whole vector is compared, so the order of registration is part of the check and not just
  // the set of names. The tablet's additional name is absent here.
  const std::vector<std::string> phone = {"appCenter_notification_addItem",
                                          "appCenter_notification_removeItem",
                                          "workShopTitleUpdateNotification",
                                          "updateNavigationBarTitleWhenConnectChanged",
                                          "AppCenterShouldUpdataAppBadgeNum",
                                          "AppCenterShouldUpdataMenuViews",
                                          "refreshWorkShopInfoNotification",
                                          "refreshWorkShopAdvertiseNotification",
                                          "checkVersion",
                                          "AppCenterShouldUpdateAppOrWebBadgeNum",
                                          "resetTheBadgeNumberInAppCenterVC"};
  EXPECT_EQ(home_->observedNames(), phone);
  // The screen reports 11 names and the centre must have grown by the same 11. This catches a name
  // that is recorded without being registered, or registered twice.
  EXPECT_EQ(centre.registrationCount(), before + phone.size());
  EXPECT_TRUE(home_->isViewLoaded());
  EXPECT_EQ(shell::parkedBlockCount(), 1u) << "the self-defined request is out";
  EXPECT_EQ(home_->appMenuView(), nullptr);
  // The field reads the opposite way to its name: 1 means the area is hidden and 0 means it is
  // shown, as the gateway spells it. Before the first reply the state is hidden.
  EXPECT_EQ(home_->isShowAdvertise(), 1);
  ASSERT_TRUE(Until([&] { return home_->appMenuView() != nullptr; }));
  ASSERT_NE(home_->appUpdateTag(), nullptr);
  EXPECT_TRUE(home_->appUpdateTag()->isHidden());
  // The phone does not follow the recommendation: the dot stays hidden.
  platform::NotificationCenter::defaultCenter().post(kAppStoreManageUpdateRecommendApp, nullptr,
                                                     Value::dict({{"ret", "1"}}));
  EXPECT_TRUE(home_->appUpdateTag()->isHidden());

  // Destroyed, the screen leaves no observer behind.
  home_.reset();
  // This works because home_ is the sole owner here: the screen was never put in a window or a
  // navigation controller, so the reset destroys it at once and its observers must go with it.
  EXPECT_EQ(centre.registrationCount(), before);
}

TEST_F(TabletHome, TheTabletFollowsTheRecommendationDotAndTheButtonOpensTheRecommendedApps) {
  UseConfig(Bool("showRecommendAppButton", true));
  Show();
  // These are the phone's 11 names plus the recommendation notice, which sits third, between the
  // removal of an item and the title update.
  ASSERT_EQ(home_->observedNames().size(), 12u);
  EXPECT_EQ(home_->observedNames()[2], "appStoreManageUpdateRecommendApp");
  const auto dot = home_->appUpdateTag();
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->frame(), (ui::Rect{17, 2, 6, 6}));
  platform::NotificationCenter::defaultCenter().post(kAppStoreManageUpdateRecommendApp, nullptr,
                                                     Value::dict({{"ret", "1"}}));
  EXPECT_FALSE(dot->isHidden());
  // A post without userInfo counts as no recommendation and hides the dot again, so the dot
  // follows the latest notice and does not stay lit once it has been shown.
  platform::NotificationCenter::defaultCenter().post(kAppStoreManageUpdateRecommendApp, nullptr);
  EXPECT_TRUE(dot->isHidden());

  // The tap goes through the driver and not by calling the handler, so the button has to be on
  // screen and reachable in the bar for the page to open.
  ASSERT_TRUE(driver_->tap(platform::testing::Query::id("AppCenterViewController.recommendButton")));
  ASSERT_TRUE(driver_->settle());
  auto top = std::dynamic_pointer_cast<RecommendAppViewController>(navigation_->topViewController());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->navigationItem().title(), platform::Bundle::main().localizedString("APPSTORE_RECOMMENDTITLE"));
}

TEST_F(Home, WithoutTheRecommendButtonThereIsNoRightItemAndNoDot) {
  UseConfig(Bool("showRecommendAppButton", false));
  Show();
  EXPECT_EQ(home_->navigationItem().rightBarButtonItem(), nullptr);
  // Null is stronger than hidden: with the button configured on, the phone has a dot that exists
  // and stays hidden, while without the button none is made.
  EXPECT_EQ(home_->appUpdateTag(), nullptr);
}

TEST_F(Home, AppearingAppliesTheBufferOnlyWithoutItemsAndFollowsTheSwipeAndBarColours) {
  std::vector<bool> swipes;
  // The observer writes into swipes by reference. reg is declared after swipes and is therefore
  // destroyed before it when the test ends.
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      kBaseSideViewControllerSwipShouldBeenAdd, nullptr,
      [&](const platform::Notification& n) { swipes.push_back(n.userInfo["object"].asBool()); });
  Show();
  // Comparing the whole vector checks the number of posts too: appearing sends a single true,
  // leaving adds one false, and coming back adds one more true.
  EXPECT_EQ(swipes, std::vector<bool>{true});
  EXPECT_EQ(ui::UiContext::current().statusBar().style, 1);
  EXPECT_EQ(navigation_->navigationBarBackgroundColor(),
            shell::Config::getColorByFirstKey("workSpaceNavigationBar", "background"));
  EXPECT_TRUE(home_->appData()) << "the layout applied the (absent) buffer";
  // The list exists although no data has come, because a null buffer still builds one. isDataLoad
  // stays false until real data arrives, and the unread counts lean on that difference further
  // down.
  EXPECT_FALSE(home_->isDataLoad());

  // Leaving: the swipe off and the kit's colours.
  navigation_->pushViewController(std::make_shared<ui::ViewController>(), false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(swipes, (std::vector<bool>{true, false}));
  EXPECT_EQ(ui::UiContext::current().statusBar().style, 0);
  EXPECT_NE(navigation_->navigationBarBackgroundColor(),
            shell::Config::getColorByFirstKey("workSpaceNavigationBar", "background"));

  // Back with items present: the buffer is not applied again.
  WriteNavigation({{"Web", "https://w.example/", "all", 1}});
  // The home is covered by another screen at this point, yet the manager's post reaches it and
  // rebuilds its list. Coming back therefore finds items present and has no reason to read the
  // buffer.
  LoadWorkspace();
  const auto fingerprint = home_->menuDatasSHA256();
  EXPECT_NE(fingerprint, std::optional<std::string>("0")) << "the manager's post rebuilt the list";
  // The comparison at the end goes by pointer and not by content, so a rebuild that produced equal
  // items would fail it as well.
  const auto before = home_->appData();
  navigation_->popViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(swipes, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(home_->appData(), before);
}

TEST_F(Home, AHomeAppearingBeforeItsLayoutAppliesTheBufferOnceAndTheNewGridGetsIt) {
  WriteNavigation({{"Web", "https://w.example/", "all", 1}});
  LoadWorkspace();
  // A null buffer would make the rest pass for the wrong reason, so the test first makes certain
  // that the manager holds the workspace before any home exists.
  ASSERT_FALSE(Manager().appCenterBuffer().isNull());
  // Show() cannot be used here, as it waits for the layout. The steps are spelled out so that the
  // list can be looked at between appearing and the first reply.
  home_ = AppCenterViewController::init();
  navigation_ = std::make_shared<BaseNavigationController>(home_);
  window_->setRootViewController(navigation_);
  // Shown before the first reply: the list is built with no grid yet.
  ASSERT_TRUE(home_->appData());
  EXPECT_EQ(home_->appMenuView(), nullptr);
  ASSERT_TRUE(Until([&] { return home_->appMenuView() != nullptr; }));
  EXPECT_EQ(Grid(), std::vector<std::string>{"https://w.example/"}) << "the layout's grid got the list";
}

TEST_F(Home, TheTitleCarriesTheConnectionStateAlsoWhileHidden) {
  Show();
  home_->setTitle("Orvanta");
  // The observer is given the address of an optional text, so that a missing title can be told
  // from an empty one. The text must live until post returns, hence the named variable.
  const std::optional<std::string> work = "Work";
  platform::NotificationCenter::defaultCenter().post(kHomeWorkShopTitleUpdateNotification, &work);
  const std::string offline = platform::Bundle::main().localizedString("ORVANTA_OFFLINE");
  const std::string connecting = platform::Bundle::main().localizedString("ORVANTA_CONNECTING");
  EXPECT_EQ(home_->title(), "Work" + offline) << "state 0";
  // Of these states 0 and 2 add a suffix, while 1 and 5 add none. Each row starts from the
  // previous row's title, so "Work" for 1 straight after 2 shows that the text is rebuilt from the
  // stored base and not appended to what was on screen.
  for (const auto& [status, shown] : std::vector<std::pair<int, std::string>>{
           {2, "Work" + connecting}, {1, "Work"}, {0, "Work" + offline}, {5, "Work"}}) {
    shell::ports::loginFlow()->observedState()->setCurNetStatus(status);
    EXPECT_EQ(home_->title(), shown) << status;
  }
  // Hidden behind another screen, it still follows.
  navigation_->pushViewController(std::make_shared<ui::ViewController>(), false);
  ASSERT_TRUE(driver_->settle());
  shell::ports::loginFlow()->observedState()->setCurNetStatus(2);
  EXPECT_EQ(home_->title(), "Work" + connecting);
  // A nil title: the shown title, suffix and all, becomes the base.
  const std::optional<std::string> none;
  platform::NotificationCenter::defaultCenter().post(kHomeWorkShopTitleUpdateNotification, &none);
  EXPECT_EQ(home_->navTitle(), "Work" + connecting);
  // The state is still 2, so the suffix is added to a base that already ends in it and the text
  // stands there twice. The test pins this result down.
  EXPECT_EQ(home_->title(), "Work" + connecting + connecting);
}

// ---- Adverts ----

TEST_F(Home, TheFirstReplyDecidesTheAdvertAreaByIsShowElseByTheConfiguration) {
  struct Case {
    const char* what;
    const char* isShow;  // null: the core keeps no information
    bool configShows;
    bool shown;
    bool gatewayList;  // else the configured adverts
  };
  // The two rows without information have to stay first. CoreKeeps leaves its information in the
  // core and nothing in the loop takes it back, so a null row placed after one of the others would
  // no longer test the missing decision.
  const Case cases[] = {
      // The core keeps no information yet, then the gateway's.
      {"no decision, configured on", nullptr, true, true, false},
      {"no decision, configured off", nullptr, false, false, false},
      {"shown by the gateway", "0", false, true, true},
      {"hidden", "1", true, false, false},
      {"another text hides", "2", true, false, false},
  };
  const std::string adv = platform::Sandbox::current().documents() + "/Orvanta/adv/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The configuration is set the opposite way to the gateway in the rows where the gateway
    // decides, so the result shows which of the two was followed. The configured adverts are
    // present in each row, also where they must not be used.
    UseConfig(Bool("showAdvertisementInWorkShop", c.configShows) + kConfiguredAdverts);
    if (c.isShow) CoreKeeps(c.isShow);
    Show();
    EXPECT_EQ(home_->isShowAdvertise(), c.shown ? 0 : 1);
    ASSERT_EQ(home_->advertisementV() != nullptr, c.shown);
    const ui::Rect bounds = home_->view()->bounds();
    if (c.shown) {
      const double h = AdvertisementView::getAdvertisementHeight();
      // The banner keeps a 320 to 180 proportion over the full width: a width of 320 gives 180,
      // and one of 640 would give 360. The grid takes the rest, starting at h with the height
      // bounds minus h.
      EXPECT_EQ(h, 180.0 * bounds.width() / 320);
      EXPECT_EQ(home_->advertisementV()->frame(), (ui::Rect{0, 0, bounds.width(), h}));
      EXPECT_EQ(home_->advertisementV()->bottomHeight(), 27);
      EXPECT_EQ(home_->advertisementV()->layer().shadowOpacity, 0.4);
      EXPECT_EQ(home_->appMenuView()->frame(), (ui::Rect{0, h, bounds.width(), bounds.height() - h}));
      const auto& datas = home_->advertisementV()->advertiseDatas();
      ASSERT_FALSE(datas.empty());
      if (c.gatewayList) {
        // The path runs through the link that CoreKeeps made under the documents. Two entries, the
        // first of them s1.png, mean the gateway's package was read and not the configured list of
        // one.
        EXPECT_EQ(datas[0]->imagePath, adv + "s1.png");
        EXPECT_EQ(datas.size(), 2u);
      } else {
        ASSERT_EQ(datas.size(), 1u);
        EXPECT_EQ(datas[0]->url, "https://c.example/");
      }
    } else {
      EXPECT_EQ(home_->appMenuView()->frame(), bounds);
    }
    // The screen of this row must be gone before the next one is made, or it would go on observing
    // and would hear the next row's notices. The window's root is replaced first because it holds
    // the navigation controller, and through that the home.
    window_->setRootViewController(std::make_shared<ui::ViewController>());
    navigation_.reset();
    home_.reset();
    ASSERT_TRUE(driver_->settle());
  }
}

TEST_F(Home, AFailedReplyFallsBackToTheConfigurationAndStillLaysOut) {
  UseConfig(Bool("showAdvertisementInWorkShop", true) + kConfiguredAdverts);
  CoreKeeps("1");
  // The core keeps "hide" and the configuration says "show", so a visible banner proves that the
  // refused request fell back to the configuration. The object has to exist before Show(), because
  // init sends the request.
  RefusedMdmRequest refused("mdm_getselfdefinedinfo");
  Show();
  EXPECT_EQ(home_->isShowAdvertise(), 0);
  ASSERT_NE(home_->advertisementV(), nullptr);
  EXPECT_EQ(home_->advertisementV()->advertiseDatas().size(), 1u);
}

TEST_F(Home, TheInformationNoticeSlidesTheAreaInAndOutAndIgnoresRepeats) {
  UseConfig(Bool("showAdvertisementInWorkShop", false) + kConfiguredAdverts);
  Show();
  ASSERT_EQ(home_->advertisementV(), nullptr);
  const ui::Rect bounds = home_->view()->bounds();
  const double h = AdvertisementView::getAdvertisementHeight();
  const Value show = Value::dict({{"isShow", "0"}});

  // Nil: nothing.
  platform::NotificationCenter::defaultCenter().post(kHomeRefreshWorkShopInfoNotification, nullptr);
  EXPECT_EQ(home_->isShowAdvertise(), 1);

  InfoNotice(show);
  // State and view change at different times: isShowAdvertise() is already 0 when the post
  // returns, while the banner is made on a later main turn. A second notice arriving in between is
  // thus compared with the new state.
  EXPECT_EQ(home_->isShowAdvertise(), 0);
  EXPECT_EQ(home_->advertisementV(), nullptr) << "the change waits for a later main turn";
  platform::MainQueue::shared().runUntilIdle();
  // Holding the banner keeps it alive after the screen drops it. Its missing superview can then be
  // checked, and a later banner cannot be given the same address, so the inequality further down
  // means a new object.
  auto banner = home_->advertisementV();
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(banner->frame(), (ui::Rect{0, 0, bounds.width(), h}));
  EXPECT_EQ(home_->appMenuView()->frame(), (ui::Rect{0, h, bounds.width(), bounds.height() - h}));

  // A repeat changes nothing, not even the list.
  const auto datas = home_->advertiseDatas();
  InfoNotice(Value::dict({{"isShow", "0"}, {"advertiseDatas", Value::array({Value::dict({{"fileName", "x.png"}})})}}));
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(home_->advertiseDatas());
  EXPECT_EQ(home_->advertiseDatas()->size(), datas->size());

  // Hide: the list is cleared, the banner slides up and goes.
  InfoNotice(Value::dict({{"isShow", "1"}}));
  EXPECT_FALSE(home_->advertiseDatas());
  // Settling lets the slide finish. The list is cleared as soon as the notice is posted, but the
  // banner is taken away at the end of the movement, and the grid has the full bounds again by
  // then.
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(home_->advertisementV(), nullptr);
  EXPECT_EQ(banner->superview(), nullptr);
  EXPECT_EQ(home_->appMenuView()->frame(), bounds);

  // Shown again: a new banner from the hidden frame.
  InfoNotice(show);
  platform::MainQueue::shared().runUntilIdle();
  ASSERT_NE(home_->advertisementV(), nullptr);
  EXPECT_NE(home_->advertisementV(), banner);
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(home_->advertisementV()->frame(), (ui::Rect{0, 0, bounds.width(), h}));
}

TEST_F(Home, ThePictureRefreshReloadsTheListAndNeverMovesTheArea) {
  UseConfig(kConfiguredAdverts);
  CoreKeeps("0");
  Show();
  const auto banner = home_->advertisementV();
  ASSERT_NE(banner, nullptr);
  const ui::Rect frame = banner->frame();
  ASSERT_EQ(banner->advertiseDatas().size(), 2u);

  // The gateway now hides: the state is stored, the banner stays.
  CoreKeeps("1");
  platform::NotificationCenter::defaultCenter().post(kHomeRefreshWorkShopAdvertiseNotification, nullptr);
  // The refresh asks the core anew and its reply comes later. Without this wait the checks below
  // would still see the state from before the refresh.
  ASSERT_TRUE(Answered());
  ASSERT_TRUE(driver_->settle());
  // The stored state is now 1 while the banner is still up. The hiding notice that follows says 1
  // too, so it counts as a repeat and is ignored, which is why the banner survives it.
  EXPECT_EQ(home_->isShowAdvertise(), 1);
  EXPECT_EQ(home_->advertisementV(), banner);
  EXPECT_EQ(banner->frame(), frame);
  // A hiding notice then changes nothing.
  InfoNotice(Value::dict({{"isShow", "1"}}));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(home_->advertisementV(), banner);
}

// ---- Items ----

TEST_F(Home, NilDataShowsTheFixedAppsAndTheAddEntryOnceAndTheSameDataTwiceKeepsSingleChanges) {
  UseConfig(Bool("showAddButtonInAppCenter", true) +
            "<key>customAppsInWorkShop</key><array><dict><key>name</key><string>Mail&amp;Youjian</string>"
            "<key>path</key><string>fixedmail</string><key>icon</key><string>appIcon.png</string>"
            "<key>show</key><true/></dict></array>");
  Show();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"fixedmail", "orvanta.addapp"}));
  EXPECT_EQ(Grid(), Shown());
  // The plist entity decodes to a plain ampersand, so the configured name reads Mail&Youjian, and
  // the item here takes the part before the sign.
  EXPECT_EQ(ItemAt("fixedmail")->name(), Value("Mail"));
  EXPECT_EQ(ItemAt("orvanta.addapp")->name(), Value(platform::Bundle::main().localizedString("ADD_APP")));
  EXPECT_FALSE(home_->isDataLoad());
  const auto list = home_->appData();
  // A null was already applied when the home appeared, so this is the second one. The pointer
  // comparison below shows that the list was not rebuilt with equal items.
  home_->updataMenuByDatas(Value());
  EXPECT_EQ(home_->appData(), list) << "a second nil does nothing";

  const Value data = Value::array({Web("https://a.example/"), Web("https://b.example/")});
  Items(data);
  EXPECT_TRUE(home_->isDataLoad());
  EXPECT_EQ(Shown(),
            (std::vector<std::string>{"fixedmail", "https://a.example/", "https://b.example/", "orvanta.addapp"}));
  Post(kAppCenterAddItemNotification, Record("com.n", "newapp"));
  Post(kAppCenterRemoveItemNotification, Record("", "https://a.example/"));
  // From fixedmail, a, b and the add entry, newapp goes in just before the add entry and a is
  // taken out by a record whose scheme equals the web item's path. That leaves fixedmail, b,
  // newapp and the add entry.
  const std::vector<std::string> changed = {"fixedmail", "https://b.example/", "newapp", "orvanta.addapp"};
  EXPECT_EQ(Shown(), changed);
  // The data is compared with the data last posted and not with the list as it now stands. If the
  // list were compared, this repeat would bring a back and lose newapp.
  Items(data);
  EXPECT_EQ(Shown(), changed) << "the same data keeps the single changes";
  Items(Value::array({Web("https://c.example/")}));
  // Different data rebuilds the list from the fixed apps, the new data and the add entry, so the
  // single changes made before it are gone.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"fixedmail", "https://c.example/", "orvanta.addapp"}));
}

TEST_F(Home, NativeItemsShowOnlyWhenTheirSchemeOpens) {
  UseConfig("");
  // The app must be on the device before the items come, because whether a native scheme opens is
  // asked while the list is built.
  InstallApp("com.inst", "inst");
  Show();
  Items(Value::array({Value::dict({{"path", "inst"}, {"type", 0}, {"name", "In"}}),
                      Value::dict({{"path", "absent"}, {"type", 0}, {"name", "Out"}}), Web("https://w.example/")}));
  // inst stays because its scheme opens and absent is dropped because nothing answers to it. The
  // web item is not put to that question.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"inst", "https://w.example/"}));
}

TEST_F(Home, SingleAddsUpdateInPlaceInsertBeforeTheAddEntryAndSkipHiddenApps) {
  UseConfig(Bool("showAddButtonInAppCenter", true) +
            "<key>appHideInWorkShop</key><array><string>com.hidden</string></array>");
  Show();
  EXPECT_EQ(Shown(), std::vector<std::string>{"orvanta.addapp"});
  Post(kAppCenterAddItemNotification, Record("com.x", "x1"));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"x1", "orvanta.addapp"}));
  Post(kAppCenterAddItemNotification, Record("com.y", "y1"));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"x1", "y1", "orvanta.addapp"}));
  EXPECT_EQ(Grid(), Shown());

  // The same package again: in place, renamed, no longer installing.
  const auto held = ItemAt("x1");
  // The flag is raised by hand so that the false at the end proves the second record cleared it.
  // The pointer comparison shows that the item was updated and not replaced, so whoever holds it
  // keeps a valid item.
  held->setInstalling(true);
  auto again = Record("com.x", "x1");
  again->setAppName(Value("Renamed"));
  Post(kAppCenterAddItemNotification, again);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"x1", "y1", "orvanta.addapp"}));
  EXPECT_EQ(ItemAt("x1"), held);
  EXPECT_EQ(held->name(), Value("Renamed"));
  EXPECT_FALSE(held->isInstalling());

  // Hidden packages and records without a scheme change nothing.
  Post(kAppCenterAddItemNotification, Record("com.hidden", "h1"));
  // An item's path comes from the record's scheme. Without one there is nothing to open or to find
  // the item by later, so the record is passed over.
  Post(kAppCenterAddItemNotification, Record("com.z", ""));
  Post(kAppCenterAddItemNotification, nullptr);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"x1", "y1", "orvanta.addapp"}));

  // Removals: by scheme, by identifier against the path, none unknown.
  Post(kAppCenterRemoveItemNotification, Record("", "y1"));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"x1", "orvanta.addapp"}));
  // A record without a scheme is matched by its identifier against the paths. That rule reaches
  // the add entry as well, since its path is a plain text like the others.
  Post(kAppCenterRemoveItemNotification, Record("orvanta.addapp", ""));
  EXPECT_EQ(Shown(), std::vector<std::string>{"x1"});
  Post(kAppCenterRemoveItemNotification, Record("com.none", "none"));
  Post(kAppCenterRemoveItemNotification, nullptr);
  EXPECT_EQ(Shown(), std::vector<std::string>{"x1"});
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Grid(), Shown());
}

TEST_F(Home, WithoutTheAddEntryAnAppOnAnEmptyListIsAppendedAndTheTerminalRecordRemovesItsEntry) {
  UseConfig("");
  Show();
  Post(kAppCenterAddItemNotification, Record("com.x", "x1"));
  EXPECT_EQ(Shown(), std::vector<std::string>{"x1"});
  Items(Value::array({Value::dict({{"path", kTerminalPath}, {"type", 2}, {"name", "Device"}})}));
  EXPECT_EQ(Shown(), std::vector<std::string>{kTerminalPath});
  // This built-in entry has no scheme of its own, so the record names it by putting the path into
  // the identifier, the second way of matching a removal.
  Post(kAppCenterRemoveItemNotification, Record(kTerminalPath, ""));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(Home, TheMailAppsFixedItemsJoinOnceWhenItIsInstalledAndLeaveTogether) {
  // Two fixed entries share the path pelmora, are configured not to show and wait for the app to
  // be installed. The third one is shown from the start and fixes the place against which their
  // insertion is checked.
  UseConfig(
      "<key>PelmoraInfo</key><dict><key>URL Schemes</key><string>pelmora</string></dict>"
      "<key>customAppsInWorkShop</key><array>"
      "<dict><key>name</key><string>Mail</string><key>path</key><string>pelmora</string>"
      "<key>show</key><false/><key>showAfterInstalled</key><true/></dict>"
      "<dict><key>name</key><string>Calendar</string><key>path</key><string>pelmora</string>"
      "<key>show</key><false/><key>showAfterInstalled</key><true/></dict>"
      "<dict><key>name</key><string>Shown</string><key>path</key><string>kept</string>"
      "<key>show</key><true/></dict>"
      "</array>");
  Show();
  EXPECT_EQ(Shown(), std::vector<std::string>{"kept"});
  Post(kAppCenterAddItemNotification, Record("com.nolvex.pelmora", "pelmora"));
  // One record brings in both waiting entries, ahead of the item already there, and adds no
  // separate third item for the app itself. A repeated record finds them present and leaves the
  // count at 3.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"pelmora", "pelmora", "kept"}));
  Post(kAppCenterAddItemNotification, Record("com.nolvex.pelmora", "pelmora"));
  EXPECT_EQ(Shown().size(), 3u) << "not doubled";
  // A fixed-shown path is never removed by a record.
  Post(kAppCenterRemoveItemNotification, Record("", "kept"));
  EXPECT_EQ(Shown().size(), 3u);
  // One removal takes out each entry with that path. Stopping at the first match would leave the
  // second mail entry behind for an app that is gone.
  Post(kAppCenterRemoveItemNotification, Record("com.nolvex.pelmora", "pelmora"));
  EXPECT_EQ(Shown(), std::vector<std::string>{"kept"});
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Grid(), Shown());
}

TEST_F(Home, WithMdmOffAnInstallingAppIsPolledEveryTwoSecondsUntilItsSchemeOpens) {
  UseConfig("");
  // With MDM on, an installing item waits for the engine's notice instead. The polling therefore
  // starts just with MDM off, on a real device, for a record marked as installing.
  SetMdm(false);
  Show();
  Post(kAppCenterAddItemNotification, Record("com.p", "poll1", true));
  const auto item = ItemAt("poll1");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isInstalling());
  EXPECT_TRUE(home_->installTimerRunning());
  // The clock moves in three steps of 2 seconds, so three polls have found the scheme closed by
  // now. The timer must survive each of those failures.
  for (int i = 0; i < 3; ++i) driver_->advance(2.0);
  EXPECT_TRUE(item->isInstalling()) << "the scheme does not open yet";
  EXPECT_TRUE(home_->installTimerRunning());
  InstallApp("com.p", "poll1");
  // The last poll was at 6 seconds and the next is due at 8. After 1.9 seconds the item must still
  // be installing although the app is already there, and the remaining 0.1 brings the poll that
  // ends both the flag and the timer.
  driver_->advance(1.9);
  EXPECT_TRUE(item->isInstalling()) << "before the next poll";
  driver_->advance(0.1);
  EXPECT_FALSE(item->isInstalling());
  EXPECT_FALSE(home_->installTimerRunning());
}

TEST_F(Home, NoPollWithMdmOnOrOnTheSimulator) {
  UseConfig("");
  SetMdm(true);
  Show();
  Post(kAppCenterAddItemNotification, Record("com.p", "poll1", true));
  // The item keeps its installing mark, so the missing timer is not explained by a finished
  // install. In the end to end test the mark is taken away by the engine's notice.
  EXPECT_TRUE(ItemAt("poll1")->isInstalling());
  EXPECT_FALSE(home_->installTimerRunning());
}

class SimulatorHome : public Home {
 protected:
  // The simulator differs from the phone by its device profile alone, which has to be chosen
  // before the world is set up.
  SimulatorHome() : Home(SimulatorPhone()) {}
};

TEST_F(SimulatorHome, NoPollOnTheSimulatorEvenWithMdmOff) {
  UseConfig("");
  // With MDM off and an installing record a real phone would start the poll, so the device is the
  // one thing left that can prevent it here.
  SetMdm(false);
  Show();
  Post(kAppCenterAddItemNotification, Record("com.p", "poll1", true));
  EXPECT_FALSE(home_->installTimerRunning());
}

TEST_F(Home, AScreenReleasedWhilePollingLeavesNoTimerBehind) {
  UseConfig("");
  SetMdm(false);
  Show();
  Post(kAppCenterAddItemNotification, Record("com.p", "poll1", true));
  ASSERT_TRUE(home_->installTimerRunning());
  std::weak_ptr<AppCenterViewController> weak = home_;
  // The address is taken while the screen lives and later serves purely as the key under which
  // queued blocks were registered. It is never dereferenced after the screen is gone.
  const void* address = home_.get();
  window_->setRootViewController(std::make_shared<ui::ViewController>());
  navigation_.reset();
  home_.reset();
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(weak.expired()) << "the poll holds the screen weakly";
  // cancelAll returns how many blocks it found for that owner. Zero means the destruction had
  // already cleared them, so this call tidies up nothing itself.
  EXPECT_EQ(platform::MainQueue::shared().cancelAll(address), 0u) << "the poll ended with the screen";
  // The clock runs on without reaching the gone screen (ASan sees any use).
  driver_->advance(10);
}

// ---- End to end ----

TEST_F(Home, AnAppInstalledFromTheCatalogueJoinsBeforeTheAddEntryVeiledUntilTheEnginesNotice) {
  UseConfig(Bool("showAddButtonInAppCenter", true));
  SetMdm(true);
  shell::ports::loginFlow()->observedState()->curNetStatus().set(1);
  // The port is shared beyond this test, so it is bound here and unbound in the last line. The
  // engine's notice is later fed in through it, along the way it would take in the running app.
  bindAppStorePort();
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"state":"caninstall","cfbundleurlschemes":"a1",)"
               R"("plist":"https://x/a.plist","isMDMInstall":true,"appVersion":"1.0"}])");
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  Show();
  // The gateway is told to answer the install command with Success before the install is asked
  // for. The app is still not on the device afterwards; success means that the command was
  // accepted, so the item stays veiled.
  orv::test::GatewayCommand(*gw_, "mdm", R"("ioscmd":{"installapp":{"plist":{"Status":"Success","Identifier":"x"}}})");
  bool replied = false;
  Manager().installSoftware(Manager().getModelFromAppListByPackageName(Value("com.a")),
                            [&](const Value&) { replied = true; });
  ASSERT_TRUE(Until([&] { return replied; }));
  ASSERT_TRUE(Answered());
  // The manager posts the addition on its own once the install is accepted, so no notice is posted
  // by hand in this test. The record's scheme a1 became the item's path.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a1", "orvanta.addapp"}));
  const auto item = ItemAt("a1");
  EXPECT_TRUE(item->isInstalling());
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(item->iconBgV()->backgroundColor(), ui::Color::white(0, 0.3)) << "the installing veil";

  const std::string notice =
      R"({"msgCode":"mdm_install","packageName":"com.a","iTunesStoreID":"","state":1,"appName":"A","appType":"t"})";
  // The notice names the package com.a and no scheme, so the item at a1 has to be found by its
  // package. The list stays as it was; just the installing mark and the veil go.
  shell::ports::appStore()->onInstall(*platform::readJson(notice));
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(item->isInstalling());
  EXPECT_EQ(item->iconBgV()->backgroundColor(), ui::Color::clear());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"a1", "orvanta.addapp"}));
  shell::ports::bindAppStore(nullptr);
}

// ---- The core's message counts ----

// A suite of its own, so CTest runs it in a process of its own: the start
// is once per process.
class HomeCountThread : public Home {};

TEST_F(HomeCountThread, AShownWebItemStartsTheCoresCountPollOncePerProcess) {
  // The flag belongs to the process and is not reset by a new screen. If another test had shown a
  // web item earlier in the same process, the once-only start could no longer be seen.
  ASSERT_FALSE(AppCenterViewController::countThreadStarted()) << "run apart (CTest runs each suite in its own process)";
  UseConfig("");
  InstallApp("com.inst", "inst");
  Show();
  const auto polls = [&] {
    size_t n = 0;
    // Each count notice from the core arrives as a message whose msgCode is updatenum, so the
    // number of those messages stands for the number of polls.
    for (const auto& r : ui_->received()) n += r.userInfo["msgCode"] == Value("updatenum") ? 1 : 0;
    return n;
  };
  Items(Value::array({Value::dict({{"path", "inst"}, {"type", 0}, {"name", "Native"}})}));
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_FALSE(AppCenterViewController::countThreadStarted()) << "native items ask no counts";
  Items(Value::array({Web("https://w.example/")}));
  EXPECT_TRUE(AppCenterViewController::countThreadStarted());
  ASSERT_TRUE(Until([&] { return polls() == 1; })) << "the poll's first count notice";
  // Stopped, the poll would send again if it were started again.
  Mavlen_API_RequestMsgNum_StopTiming();
  Items(Value::array({Web("https://other.example/")}));
  ASSERT_TRUE(Answered());
  platform::MainQueue::shared().runUntilIdle();
  // The poll was stopped by hand and a second web item came in. A start on each web item would
  // have sent another notice, so a count still at 1 shows that the first start was the last.
  EXPECT_EQ(polls(), 1u);
}

using platform::testing::Query;

std::string Localized(const char* key) { return platform::Bundle::main().localizedString(key); }

// ---- Counts ----

// The message centre's port with its menu entry hidden or shown.
class ScriptedMessages : public shell::ports::Messages {
 public:
  // The value is read on each call and not fixed at binding, so a test can switch the menu entry
  // between two posts on the same home.
  bool hidden = false;
  bool hiddenNotification() override { return hidden; }
};

// A built-in item (shown whatever opens) with a package name.
Value Nav(const std::string& path, const std::string& name, const std::string& packageName) {
  return Value::dict({{"path", path}, {"type", 2}, {"flag", 1}, {"name", name}, {"packageName", packageName}});
}
// One unread entry as the message centre posts it.
Value Unread(const std::string& bundle, const std::string& num, const std::string& appID = "9") {
  // num and appID are texts, as they come from the message centre. They reappear in the recorded
  // call: Unread("com.gone", "1") with the default appID is marked read as "markRead com.gone 9 1
  // 0 1", where the id is followed by the appID and the number.
  return Value::dict({{"appBundleID", bundle}, {"num", num}, {"appID", appID}, {"appName", "Conversation"}});
}

class HomeCounts : public Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    // An ASSERT that fails in the base SetUp leaves that function alone, so the derived one has to
    // look for the failure itself before it goes on with a half-made world.
    if (HasFatalFailure()) return;
    // The binding comes before any home is made, as the tests call Show() themselves, so the
    // screen meets this port from its first unread entry on.
    shell::ports::bindMessages(messages_);
  }
  // A web item, two items of one package (one whose path is a package
  // name) with one name, and a single item.
  static Value CountItems() {
    // Each item is a trap for a wrong match: the web item has a package name that must not count,
    // com.two looks like a package but is a path, and both Twin items have the same package in
    // different spellings. Solo gives the plain case.
    return Value::array({Value::dict({{"path", "https://Mail.Example/Box"},
                                      {"type", 1},
                                      {"flag", 1},
                                      {"name", "Mail"},
                                      {"packageName", "mailbox"}}),
                         Nav("com.two", "Twin", "Com.Pkg"), Nav("other", "Twin", "com.pkg"),
                         Nav("solo", "Solo", "org.solo")});
  }
  static void PostUnread(const Value& entries) {
    // This notice fills unReadNum and the one below fills hintMsg. The two constants look much
    // alike, and swapping them would send the entries to the wrong count.
    platform::NotificationCenter::defaultCenter().post(kHomeAppCenterShouldUpdateAppOrWebBadgeNum, nullptr,
                                                       Value::dict({{"object", entries}}));
  }
  static void PostUpdates(const Value& entries) {
    platform::NotificationCenter::defaultCenter().post(kHomeAppCenterShouldUpdataAppBadgeNum, nullptr,
                                                       Value::dict({{"object", entries}}));
  }
  std::vector<std::int32_t> Unreads() const {
    // The numbers stand in list order, one for each item, the add entry included. With that entry
    // configured the vector is one longer than the items posted, which explains the trailing 0 in
    // one of the tests.
    std::vector<std::int32_t> out;
    for (const auto& i : *home_->appData()) out.push_back(i->unReadNum());
    return out;
  }
  std::vector<std::int32_t> Updates() const {
    std::vector<std::int32_t> out;
    for (const auto& i : *home_->appData()) out.push_back(i->hintMsg());
    return out;
  }
  std::vector<std::string> MarkedRead() const {
    std::vector<std::string> out;
    // rfind with start 0 can match at the beginning only, so this is a test for the prefix. Other
    // calls on the port are left out, and the order of the remaining ones is kept.
    for (const auto& text : CallTexts(messages_->recorder())) {
      if (text.rfind("markRead", 0) == 0) out.push_back(text);
    }
    return out;
  }

  std::shared_ptr<ScriptedMessages> messages_ = std::make_shared<ScriptedMessages>();
};

TEST_F(HomeCounts, UnreadEntriesMatchWebItemsByAddressAndOthersByPackageInAnyCase) {
  UseConfig("");
  Show();
  Items(CountItems());
  ASSERT_EQ(Shown(), (std::vector<std::string>{"https://Mail.Example/Box", "com.two", "other", "solo"}));
  struct Case {
    const char* name;
    bool hidden;
    Value entries;
    std::vector<std::int32_t> unread;
    std::vector<std::string> markedRead;
  };
  // In the first row COM.PKG equals com.pkg once case is ignored, which is the package of the
  // second and third item, so both get 4 and the vector reads 0, 4, 4, 0. The expected vectors
  // follow the list order checked above.
  const std::vector<Case> cases = {
      {"a package name in another case; both items of the package",
       false,
       Value::array({Unread("COM.PKG", "4")}),
       {0, 4, 4, 0},
       {}},
      {"a web address in another case",
       false,
       Value::array({Unread("https://mail.example/BOX", "3")}),
       {3, 0, 0, 0},
       {}},
      {"a native path equal to the id is not matched; hidden: read",
       true,
       Value::array({Unread("com.two", "2", "31")}),
       {0, 0, 0, 0},
       {"markRead com.two 31 2 0 1"}},
      {"a web item is not matched by its package name",
       true,
       Value::array({Unread("mailbox", "5", "32")}),
       {0, 0, 0, 0},
       {"markRead mailbox 32 5 0 1"}},
      {"hidden: an unmatched id is read as the gateway spelled it",
       true,
       Value::array({Unread("Com.None.App", "6", "33")}),
       {0, 0, 0, 0},
       {"markRead Com.None.App 33 6 0 1"}},
      {"shown message centre: an unmatched entry is left alone",
       false,
       Value::array({Unread("com.none", "5")}),
       {0, 0, 0, 0},
       {}},
      {"a later entry of the same app wins",
       false,
       Value::array({Unread("com.pkg", "2"), Unread("COM.Pkg", "7")}),
       {0, 7, 7, 0},
       {}},
      {"counts written as they came",
       true,
       Value::array({Unread("org.solo", "150"), Unread("com.pkg", "0")}),
       {0, 0, 0, 150},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one home, so the previous counts and kept entries are wiped first. The
    // recorder is cleared after the reset and not before, so that nothing the reset might call is
    // put down to the row.
    platform::NotificationCenter::defaultCenter().post(kHomeResetTheBadgeNumberInAppCenterVC, nullptr);
    messages_->recorder().clear();
    messages_->hidden = c.hidden;
    PostUnread(c.entries);
    EXPECT_EQ(Unreads(), c.unread);
    EXPECT_EQ(MarkedRead(), c.markedRead);
    // The entries are kept just as they came, unmatched ones and original spelling included,
    // because a later rebuild of the list applies them afresh.
    EXPECT_EQ(home_->appBadgeDatas(), c.entries);
  }
  // The last case's 150 is drawn in its short form.
  ASSERT_TRUE(driver_->settle());
  // The item holds the true number 150 while the label shorten it. The cases check the number, so
  // the short form belongs to the drawing alone.
  EXPECT_EQ(ItemAt("solo")->badgeLab()->text(), "99+");
  EXPECT_FALSE(ItemAt("solo")->badgeLab()->isHidden());
}

TEST_F(HomeCounts, UpdateCountsGoToTheFirstItemOfTheNameAndARebuildReappliesOnlyUnreadCounts) {
  UseConfig("");
  Show();
  Items(CountItems());
  // Numbers are accepted as text and as integers. Twin goes to the first item of that name and
  // skips the second, Nobody matches nothing, the empty and the missing name are passed over, and
  // Solo gets 2, which makes 0, 5, 0, 2.
  PostUpdates(
      Value::array({Value::dict({{"appName", "Twin"}, {"update", "5"}}),
                    Value::dict({{"appName", "Nobody"}, {"update", 1}}), Value::dict({{"appName", ""}, {"update", 3}}),
                    Value::dict({{"update", 8}}), Value::dict({{"appName", "Solo"}, {"update", 2}})}));
  EXPECT_EQ(Updates(), (std::vector<std::int32_t>{0, 5, 0, 2}));
  PostUnread(Value::array({Unread("com.pkg", "4")}));
  EXPECT_EQ(Unreads(), (std::vector<std::int32_t>{0, 4, 4, 0}));

  // A rebuild from other data: the kept unread entries again, no update
  // counts.
  Value::Array more = CountItems().asArray();
  // The additional item makes the data differ from the last post. Posting CountItems() unchanged
  // would be taken for a repeat, and no rebuild would happen.
  more.push_back(Nav("extra", "Extra", "COM.pkg"));
  Items(Value(std::move(more)));
  EXPECT_EQ(Unreads(), (std::vector<std::int32_t>{0, 4, 4, 0, 4}));
  // A rebuild makes new items that start from zero. Unread counts come back because the screen
  // keeps their entries, while update counts are written to the items and kept nowhere else.
  EXPECT_EQ(Updates(), (std::vector<std::int32_t>{0, 0, 0, 0, 0}));

  // The reset zeroes unread counts, keeps update counts and forgets the
  // entries: a later rebuild applies nothing.
  PostUpdates(Value::array({Value::dict({{"appName", "Twin"}, {"update", 6}})}));
  platform::NotificationCenter::defaultCenter().post(kHomeResetTheBadgeNumberInAppCenterVC, nullptr);
  EXPECT_EQ(Unreads(), (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(Updates(), (std::vector<std::int32_t>{0, 6, 0, 0, 0}));
  EXPECT_TRUE(home_->appBadgeDatas().isNull());
  // This data differs from the list with Extra in it, so the list is rebuilt again. The zeros thus
  // come from the forgotten entries and not from a skipped rebuild.
  Items(CountItems());
  EXPECT_EQ(Unreads(), (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST_F(HomeCounts, BeforeTheFirstLoadWithDataUnreadCountsWaitAndNothingIsMarkedRead) {
  UseConfig(Bool("showAddButtonInAppCenter", true));
  messages_->hidden = true;
  Show();
  ASSERT_FALSE(home_->isDataLoad());
  ASSERT_EQ(Shown(), std::vector<std::string>{"orvanta.addapp"});
  // The list holds just the add entry, so neither package can match yet. Marking them read now
  // would lose com.pkg's count, whose items are still to come; the entries are kept until the load
  // with data.
  PostUnread(Value::array({Unread("com.pkg", "4"), Unread("com.gone", "1")}));
  EXPECT_EQ(Unreads(), std::vector<std::int32_t>{0});
  EXPECT_TRUE(MarkedRead().empty());
  // The load with data applies them and reads what no icon shows.
  Items(CountItems());
  EXPECT_EQ(Unreads(), (std::vector<std::int32_t>{0, 4, 4, 0, 0}));
  EXPECT_EQ(MarkedRead(), std::vector<std::string>{"markRead com.gone 9 1 0 1"});
}

TEST_F(HomeCounts, AnEmptyListBeforeAnyDataMarksEveryHiddenEntryRead) {
  UseConfig("");
  messages_->hidden = true;
  Show();
  ASSERT_FALSE(home_->isDataLoad());
  ASSERT_TRUE(Shown().empty());
  // Here the list is empty, while in the test above it held the add entry. With no item at all the
  // entries are not held back: each is marked read at once, also before any data has come.
  PostUnread(Value::array({Unread("com.a", "3", "11"), Unread("https://w.example/", "2", "12")}));
  EXPECT_EQ(MarkedRead(),
            (std::vector<std::string>{"markRead com.a 11 3 0 1", "markRead https://w.example/ 12 2 0 1"}));
}

// ---- Taps ----

class HomeTaps : public Home {
 protected:
  using Home::Home;
  void SetUp() override {
    Home::SetUp();
    if (HasFatalFailure()) return;
    // Hints go to the app's window, as the app tells the hint centre.
    HintViewCenter::resignKeyWindow(window_);
  }
  // The home shown once the catalogue is loaded (the load's own workspace
  // reload is over before the test's items come).
  void Start(const std::string& config,
             const char* catalogue = R"([{"identifier":"com.cat","appName":"Cat","isSync":true,)"
                                     R"("cfbundleurlschemes":"incat"}])") {
    // The catalogue is loaded and answered before the home exists. A workspace reload arriving
    // later would replace the items that the test posts itself.
    UseConfig(config);
    SetCatalogue(catalogue);
    LoadCatalogue();
    ASSERT_TRUE(Answered());
    Show();
  }
  // A tap on the item's icon, its delayed report run.
  void TapItem(const std::string& path) {
    // The grid places new items on a later turn.
    ASSERT_TRUE(driver_->settle());
    const auto item = ItemAt(path);
    ASSERT_NE(item, nullptr) << path;
    // Icons share one id, so the query is limited to the item meant. The clock is then moved on
    // because the tap is reported after a short delay; without that step nothing would have been
    // opened yet.
    ASSERT_TRUE(driver_->tap(Query::id("MenuItem.iconBgV").within(item)));
    driver_->advance(0.2);
    ASSERT_TRUE(driver_->settle());
  }
  static std::vector<std::string> NoticeCalls() { return CallTexts(shell::ports::notices()->recorder()); }
  // The alert on screen as "message|button", "" for none; answered.
  std::string TakeAlert() {
    const auto alert = login_test::ShownAlert();
    if (!alert) return "";
    // A title is put in front with ": ", so an alert without one reads "message|button". The alert
    // is also answered by its first button, which makes a second call return "" unless a new alert
    // has come up.
    const std::string shown = (alert->alertTitle() ? *alert->alertTitle() + ": " : std::string()) +
                              alert->message().value_or("") + "|" +
                              (alert->buttonTitles().empty() ? "" : alert->buttonTitles()[0]);
    EXPECT_TRUE(login_test::PressAlert(*driver_, 0));
    return shown;
  }
};

TEST_F(HomeTaps, EachKindOfItemOpensItsWay) {
  InstallApp("com.nat", "nat1");
  // The native app is a configured one: it has no service type.
  // The catalogue's record has an install link, by which its details are
  // asked.
  Start(Bool("showAddButtonInAppCenter", true) +
            "<key>customAppsInWorkShop</key><array><dict><key>name</key><string>Native</string>"
            "<key>path</key><string>nat1</string><key>show</key><true/></dict></array>",
        R"([{"identifier":"com.cat","appName":"Cat","isSync":true,"cfbundleurlschemes":"incat",)"
        R"("plist":"https://x/cat.plist"}])");
  // opentype chooses how a web entry is opened and ssoEnable is passed along as the last argument.
  // The two good addresses differ in ssoEnable alone.
  auto web = [](const std::string& path, int opentype, int sso) {
    return Value::dict({{"path", path},
                        {"type", 1},
                        {"flag", 1},
                        {"name", "Web " + path},
                        {"opentype", opentype},
                        {"ssoEnable", sso}});
  };
  Items(Value::array({web("https://sso.example/", 1, 1), web("https://plain.example/", 1, 0), web("x-http-odd", 2, 0),
                      web("nativehttp", 0, 0), Value::dict({{"path", "incat"}, {"type", 2}, {"name", "In catalogue"}}),
                      Value::dict({{"path", "absent"}, {"type", 2}, {"name", "Nowhere"}}),
                      Value::dict({{"path", ""}, {"type", 2}, {"name", "Empty"}})}));
  ASSERT_TRUE(driver_->settle());
  // The page on top, then back to the home.
  const auto pushedPage = [&]() -> std::shared_ptr<ui::ViewController> {
    // The page is held by the returned pointer, so it can still be compared after the pop. Null
    // means that no page was pushed and the home is on top.
    const auto top = navigation_->topViewController();
    if (top == home_) return nullptr;
    navigation_->popViewControllerAnimated(false);
    EXPECT_TRUE(driver_->settle());
    return top;
  };

  // Web apps through the notice manager, sso by ssoEnable.
  TapItem("https://sso.example/");
  TapItem("https://plain.example/");
  EXPECT_EQ(NoticeCalls(),
            (std::vector<std::string>{"showWebAppByUrl https://sso.example/ Web https://sso.example/ 1",
                                      "showWebAppByUrl https://plain.example/ Web https://plain.example/ 0"}));
  // "http" anywhere with another opentype: an alert, nothing opened.
  TapItem("x-http-odd");
  EXPECT_EQ(TakeAlert(), Localized("open err!!") + "|" + Localized("COMMON_CONTINUE"));
  // This path contains http as well, but its opentype is 0 and not 2, so the user sees the
  // unsupported-type message instead of the opening error.
  TapItem("nativehttp");
  EXPECT_EQ(TakeAlert(), Localized("APPCENTER_NOT_SUPPORT_TYPE") + "|" + Localized("COMMON_CONTINUE"));
  EXPECT_EQ(NoticeCalls().size(), 2u);

  // The empty path does nothing.
  const auto& opened = rt_.runtime().urlOpener().openedURLs();
  // The number of catalogue requests is taken before the native taps, so the later checks count
  // what the store page asks for and not what the start loaded. opened is a reference and follows
  // the opener's list as it grows.
  const size_t lists = ListRequests();
  TapItem("");
  EXPECT_EQ(TakeAlert(), "");

  // An installed native app: the engine opens its scheme; "0" is kept.
  const auto native = ItemAt("nat1");
  // The item comes from the configuration, which gives no service type. The "0" found after the
  // tap was therefore written by the opening itself.
  ASSERT_TRUE(native->serviceType().isNull());
  TapItem("nat1");
  ASSERT_TRUE(Until([&] { return !opened.empty(); })) << "mdm_RunApp reached the engine";
  EXPECT_EQ(opened.back().rfind("nat1://", 0), 0u) << opened.back();
  EXPECT_EQ(native->serviceType(), Value("0"));
  ASSERT_TRUE(Answered());

  // Not installed: the store page with the catalogue's record, or with
  // none and the catalogue asked once more. The record's details carry no
  // screenshots, which the page would fetch (their own tests do).
  StoreCommand(
      R"("details":{"https://x/cat.plist":"{\"isJsonNormal\":\"true\",\"appInfoDetail\":{\"description\":\"Cat\"}}"})");
  TapItem("incat");
  auto detail = std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->topViewController());
  ASSERT_NE(detail, nullptr) << "the detail page pushed";
  ASSERT_NE(detail->model(), nullptr);
  EXPECT_EQ(detail->model()->identifier(), Value("com.cat"));
  // The page receives the scheme next to the record. In the case without a record the scheme is
  // the one thing it has to look the app up with.
  EXPECT_EQ(detail->bundleUrlScheme, Value("incat"));
  ASSERT_TRUE(Until([&] { return detail->model()->appDescription() == Value("Cat"); })) << "its details";
  // The record was already in the catalogue, so the page asks for the details alone and the number
  // of list requests is unchanged.
  EXPECT_EQ(ListRequests(), lists);
  EXPECT_EQ(pushedPage(), detail);
  TapItem("absent");
  detail = std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->topViewController());
  ASSERT_NE(detail, nullptr) << "the detail page pushed";
  EXPECT_EQ(detail->model(), nullptr);
  EXPECT_EQ(detail->bundleUrlScheme, Value("absent"));
  ASSERT_TRUE(Until([&] { return ListRequests() == lists + 1; })) << "one more catalogue request";
  ASSERT_TRUE(Answered());
  // The count is read again once everything has been answered. Until stops at the first moment the
  // number fits, so a second surplus request would show up here.
  EXPECT_EQ(ListRequests(), lists + 1);
  ASSERT_TRUE(driver_->settle());
  // The page waited for that catalogue (its own tests show the wait) and,
  // the app still missing, ends in the failure hint.
  EXPECT_FALSE(detail->observesCatalogueEnd());
  EXPECT_TRUE(Until([&] { return HintText() == Localized("APPSTORE_FAIL_GET_APP"); }));
  EXPECT_EQ(pushedPage(), detail);
  // Through all these taps a single address was opened, the installed app's. Neither the missing
  // apps nor the alerts reached the opener.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(HomeTaps, AnInstallingItemAndTheAddEntryWhileOffOrWithoutTheConfigurationDoNothing) {
  InstallApp("com.nat", "nat1");
  Start("");
  Items(Value::array({Value::dict({{"path", "nat1"}, {"type", 0}, {"name", "Native"}}),
                      Value::dict({{"path", "https://i.example/"}, {"type", 1}, {"opentype", 1}, {"name", "I"}}),
                      Value::dict({{"path", kHomeAddAppPath}, {"type", 2}, {"name", "Add"}})}));
  Hear(shell::kShowByPathNotification);
  // One native and one web item are marked, since the two kinds open in different ways and the
  // mark has to stop both before the ways part.
  for (const auto& path : {"nat1", "https://i.example/"}) ItemAt(path)->setInstalling(true);
  TapItem("nat1");
  TapItem("https://i.example/");
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(rt_.runtime().urlOpener().openedURLs().empty());
  EXPECT_TRUE(NoticeCalls().empty());
  // Without the configuration's add entry the path is a native app's: its
  // store page (no maker here), never the store.
  TapItem(kHomeAddAppPath);
  EXPECT_EQ(Posts(shell::kShowByPathNotification), 0u);
  EXPECT_EQ(TakeAlert(), "");
}

TEST_F(HomeTaps, TheAddEntryOpensTheStoreOnceItMayBeEnteredElseSaysOffline) {
  Start(Bool("showAddButtonInAppCenter", true));
  Hear(shell::kShowByPathNotification);
  // The store has not been entered in this world yet, so being offline is enough to keep it shut.
  // Once an entry has succeeded, the same state no longer does so.
  Net().set(0);
  TapItem(kHomeAddAppPath);
  EXPECT_EQ(TakeAlert(),
            Localized("COMMON_HINT") + ": " + Localized("OFFLINE_LOGIN_STATE") + "|" + Localized("COMMON_CONFIRM"));
  EXPECT_EQ(Posts(shell::kShowByPathNotification), 0u);
  Net().set(1);
  TapItem(kHomeAddAppPath);
  ASSERT_EQ(Posts(shell::kShowByPathNotification), 1u);
  EXPECT_EQ(posts_.back().userInfo["object"], Value("orvanta.appShop"));
  // Once entered, offline no longer keeps the store shut.
  Net().set(0);
  TapItem(kHomeAddAppPath);
  // The counter runs on through the test: the refused tap left it at 0, the first entry made it 1
  // and the offline entry afterwards makes it 2.
  EXPECT_EQ(Posts(shell::kShowByPathNotification), 2u);
  EXPECT_EQ(TakeAlert(), "");
}

TEST_F(HomeTaps, TheWifiRepairNeedsItsThreeValuesAndTheTunnel) {
  Start("");
  const auto entry = [](const std::string& name, int flag, int type, const std::string& path) {
    return Value::dict({{"path", path}, {"type", type}, {"flag", flag}, {"name", name}});
  };
  Items(Value::array({entry("Repair", 3, 2, "wifiRepair")}));
  // The detail pages pushed, each taken off again so the home stays on top.
  size_t details = 0;
  const auto popDetail = [&] {
    // The tap under test may push a store page or none. Doing nothing when another screen is on
    // top lets the same step be used for both outcomes, and the count tells them apart.
    if (!std::dynamic_pointer_cast<AppStoreCommentaryViewController>(navigation_->topViewController())) return;
    ++details;
    navigation_->popViewControllerAnimated(false);
    ASSERT_TRUE(driver_->settle());
  };
  CountedMdmRequest repairs("mdm_manualRepairWifi");

  // Offline: the hint for two seconds, nothing sent.
  Net().set(0);
  TapItem("wifiRepair");
  EXPECT_EQ(HintText(), Localized("SETTING_REPAIR_WIFI_FAILED_HINT_NOLVEX"));
  // The refusal happens before the observation begins. A flag left on here would have no reply to
  // clear it, since no request was sent.
  EXPECT_FALSE(home_->repairingWifi());
  driver_->advance(2.1);
  EXPECT_EQ(HintText(), "");
  EXPECT_EQ(CountedMdmRequest::calls(), 0);

  // Online: the engine repairs; its reply ends the observation.
  Net().set(1);
  TapItem("wifiRepair");
  ASSERT_TRUE(Until([&] { return !home_->repairingWifi(); })) << "the repair's reply";
  EXPECT_EQ(CountedMdmRequest::calls(), 1);
  // The return value is the number of observers removed. Zero shows that the reply had already
  // ended the observation, so the next repair starts from none.
  EXPECT_EQ(platform::NotificationCenter::defaultCenter().removeObserver(home_.get(), "mdm/mdm_manualRepairWifi"), 0u);
  popDetail();
  EXPECT_EQ(details, 0u);

  // Any value different: a native app (not installed: its store page).
  for (const Value& other :
       {entry("Flag", 1, 2, "wifiRepair"), entry("Type", 3, 1, "wifiRepair"), entry("Path", 3, 2, "wifirepair")}) {
    SCOPED_TRACE(appFieldText(other["name"]));
    // Each entry differs from the real one in a single value: flag 1 for 3, type 1 for 2, or a
    // small r in the path. The last one shows that the path is compared with regard to case.
    Items(Value::array({other}));
    TapItem(appFieldText(other["path"]));
    ASSERT_TRUE(Answered());
    // The counter still stands at the one repair from before, so none of the three near misses
    // reached the engine. Each opened a store page instead, which adds up to 3.
    EXPECT_EQ(CountedMdmRequest::calls(), 1);
    popDetail();
  }
  EXPECT_EQ(details, 3u);
}

// ---- Long press ----

class HomePress : public HomeTaps {
 protected:
  using HomeTaps::HomeTaps;
  // The catalogue and the installed list: com.m managed (m1), com.n not
  // managed (n1), both on the device and shown with an installing web
  // item and a built-in entry.
  void ShowInstalled() {
    UseConfig("");
    SetMdm(true);
    InstallApp("com.m", "m1");
    InstallApp("com.n", "n1");
    SetCatalogue(R"([{"identifier":"com.m","appName":"M","isSync":true,"cfbundleurlschemes":"m1"},)"
                 R"({"identifier":"com.n","appName":"N","isSync":true,"cfbundleurlschemes":"n1"}])");
    LoadCatalogue();
    ASSERT_TRUE(Answered());
    // The installed list is handed to the manager as a ready reply, so the test can choose
    // isManager for each app: "1" for com.m and "0" for com.n.
    Manager().installedReply(
        Value::dict(
            {{"ret", "1"},
             {"outputdata",
              Value::dict({{"items", *platform::readJson(
                                         R"([{"identifier":"com.m","cfbundleurlschemes":"m1","isManager":"1"},)"
                                         R"({"identifier":"com.n","cfbundleurlschemes":"n1","isManager":"0"}])")}})}}),
        nullptr);
    // The buffer is checked before the home is shown. If the reply had been refused, the tests
    // without a sheet would pass for lack of any record.
    ASSERT_EQ(Identifiers(Manager().installedBuffer()), (std::vector<std::string>{"com.m", "com.n"}));
    Show();
    // bym1 names the managed package com.m but has type 2. It lets a test show that the package
    // alone does not earn an item its uninstall.
    Items(Value::array(
        {Value::dict(
             {{"path", "m1"}, {"type", 0}, {"name", "Managed"}, {"packageName", "com.m"}, {"icon", "appIcon.png"}}),
         Value::dict({{"path", "n1"}, {"type", 0}, {"name", "Own"}, {"packageName", "com.n"}, {"icon", "appIcon.png"}}),
         Value::dict({{"path", "bym1"},
                      {"type", 2},
                      {"name", "Built in"},
                      {"packageName", "com.m"},
                      {"icon", "appIcon.png"}})}));
    ASSERT_TRUE(Answered());
    ASSERT_EQ(Shown(), (std::vector<std::string>{"m1", "n1", "bym1"}));
  }
  void Press(const std::string& path) {
    ASSERT_TRUE(driver_->settle());
    const auto item = ItemAt(path);
    ASSERT_NE(item, nullptr) << path;
    ASSERT_TRUE(driver_->longPress(Query::id("MenuItem.iconBgV").within(item)));
    ASSERT_TRUE(driver_->settle());
  }
  std::shared_ptr<BaseActionSheet> Sheet() const {
    // The result is null when no sheet is up, and both outcomes are used: the refusals expect null
    // and the others require the sheet.
    return std::dynamic_pointer_cast<BaseActionSheet>(driver_->find(Query::id("BaseActionSheet")));
  }
};

TEST_F(HomePress, OnlyAManagedNativeAppOffersItsUninstall) {
  ShowInstalled();
  struct Case {
    const char* name;
    std::function<void()> before;
    const char* path;
  };
  // The order of the rows matters. The third leaves m1 marked as installing, and the fourth clears
  // that mark before it turns MDM off, so that MDM is its only reason for refusing.
  const std::vector<Case> none = {
      {"installed but not managed", [] {}, "n1"},
      {"a built-in entry of a managed package", [] {}, "bym1"},
      {"installing", [&] { ItemAt("m1")->setInstalling(true); }, "m1"},
      {"MDM off",
       [&] {
         ItemAt("m1")->setInstalling(false);
         SetMdm(false);
       },
       "m1"},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.name);
    c.before();
    Press(c.path);
    EXPECT_EQ(Sheet(), nullptr);
  }
  // With MDM back on, the same item offers the sheet. This shows that the press itself works and
  // that the refusals above came from their conditions.
  SetMdm(true);
  Press("m1");
  const auto sheet = Sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), std::optional<std::string>("Managed"));
  EXPECT_EQ(sheet->buttonTitles(),
            (std::vector<std::string>{Localized("COMMON_CANCEL"), Localized("COMMON_UNINSTALL")}));
}

TEST_F(HomePress, OnlyTheUninstallButtonUninstallsThroughTheEngine) {
  ShowInstalled();
  struct Case {
    const char* name;
    std::function<::testing::AssertionResult()> answer;
  };
  const std::vector<Case> cancels = {
      {"cancel", [this] { return driver_->tap(Query::text(Localized("COMMON_CANCEL"))); }},
      {"a tap outside",
       [this] {
         const auto sheet = Sheet();
         // The point lies in the middle and 30 below the sheet view's upper edge, above the panel
         // with the buttons. The view covers more than its panel, so the tap lands on the sheet
         // and counts as leaving it.
         return driver_->tapAt({sheet->bounds().midX(), sheet->bounds().minY() + 30});
       }},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    Press("m1");
    ASSERT_NE(Sheet(), nullptr);
    ASSERT_TRUE(c.answer());
    ASSERT_TRUE(driver_->settle());
    EXPECT_EQ(Sheet(), nullptr);
  }
  // Outstanding requests are let through before the check, so an uninstall sent late by one of the
  // cancelled sheets would be seen as well.
  ASSERT_TRUE(Answered());
  EXPECT_TRUE(InstallsAsked("uninstallapp").empty());

  Press("m1");
  ASSERT_TRUE(driver_->tap(Query::text(Localized("COMMON_UNINSTALL"))));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(Sheet(), nullptr);
  EXPECT_TRUE(Until([] { return InstallsAsked("uninstallapp") == std::vector<std::string>{"com.m"}; }))
      << "the engine sent the uninstall";
  ASSERT_TRUE(Answered());
  EXPECT_EQ(HintText(), "");
}

TEST_F(HomePress, AnInstalledRecordGoneMeanwhileGivesAHintAndOneInstalledListRequest) {
  ShowInstalled();
  Press("m1");
  ASSERT_NE(Sheet(), nullptr);
  // The app leaves the catalogue and the installed list under the sheet.
  SetCatalogue(R"([{"identifier":"com.n","appName":"N","isSync":true,"cfbundleurlschemes":"n1"}])");
  // The reload happens while the sheet is open. The sheet was built for com.m and does not close
  // by itself, so the record must be looked up again when the button is pressed.
  LoadCatalogue();
  ASSERT_TRUE(Answered());
  const auto installed = Identifiers(Manager().installedBuffer());
  ASSERT_EQ(std::count(installed.begin(), installed.end(), "com.m"), 0);
  ASSERT_NE(Sheet(), nullptr);
  // The counter is made after the reload has been answered, so it holds what the button causes and
  // not the requests of the reload.
  CountedMdmRequest lists("mdm_alreadyInstalled");
  ASSERT_TRUE(driver_->tap(Query::text(Localized("COMMON_UNINSTALL"))));
  ASSERT_TRUE(driver_->settle());
  EXPECT_EQ(HintText(), Localized("APPSTORE_FAIL_GET_DETAIL"));
  ASSERT_TRUE(Until([] { return CountedMdmRequest::calls() == 1; })) << "the installed list asked again";
  ASSERT_TRUE(Answered());
  // The same number is checked twice on purpose: first that the request arrives, then, with all
  // replies in, that it was not sent a second time.
  EXPECT_EQ(CountedMdmRequest::calls(), 1);
  EXPECT_TRUE(InstallsAsked("uninstallapp").empty());
  driver_->advance(2.1);
  EXPECT_EQ(HintText(), "");
}

// ---- The self-update hint ----

// The login service's version check and upgrade, answered by the test.
class ScriptedLoginFlow : public shell::ports::LoginFlow {
 public:
  void checkSelfVersionWithInfo(const Value& info, Reply reply) override {
    // The base goes first because it writes the recorder entry the tests read, and because the
    // reply is still whole at that point. It is moved into the member afterwards, so the test can
    // answer whenever it likes.
    LoginFlow::checkSelfVersionWithInfo(info, reply);
    versionReply = std::move(reply);
  }
  void updateWithInfo(const Value& info, Result reply) override {
    // As above, the base is called while the reply is intact. Keeping the reply back lets a test
    // look at what the screen does before the upgrade has answered.
    LoginFlow::updateWithInfo(info, reply);
    upgradeReply = std::move(reply);
  }
  Reply versionReply;
  Result upgradeReply;
};

class HomeUpdate : public Home {
 protected:
  using Home::Home;
  void SetUp() override {
    Home::SetUp();
    if (HasFatalFailure()) return;
    // The measurer is chosen before Show() because texts are measured while the layout is made.
    // looks_ must already be set by the constructor; a test body would come too late.
    if (looks_) ui::render::usePangoMeasurer();
    HintViewCenter::resignKeyWindow(window_);
    shell::ports::bindLoginFlow(flow_);
    UseConfig("");
    Show();
  }
  // The check the login screens ask for, answered with `result` and `data`.
  void Check(std::int64_t result, const Value& data) {
    // The stored reply is cleared so that the check below proves a new request. A reply left over
    // from the previous call would hide a notice that asked for nothing.
    flow_->versionReply = nullptr;
    platform::NotificationCenter::defaultCenter().post(kHomeCheckVersionNotification, nullptr);
    ASSERT_TRUE(flow_->versionReply) << "the version check asked";
    flow_->versionReply(result, data);
    ASSERT_TRUE(driver_->settle());
  }
  static Value Reply(const char* forse, const char* net) {
    Value::Dict d{{"appVersion", "2.0"},
                  {"description", "Notes."},
                  {"packageURL", "https://u/p.ipa"},
                  {"appName", "Orvanta"},
                  {"identifier", "com.example.orvanta"},
                  {"appSize", "9"},
                  {"plist", "https://u/p.plist"}};
    // A null pointer leaves the key out altogether, which is another case than a text such as "0".
    // The rest of the reply is the same for each combination.
    if (forse) d["forseUpdate"] = Value(forse);
    if (net) d["netstate"] = Value(net);
    return Value(std::move(d));
  }
  void Dismiss() {
    // The alert is removed without its button, because pressing that would start the upgrade and
    // leave for the login screen in the middle of the table.
    if (const auto alert = login_test::ShownAlert()) BaseAlertViewCenter::defaultCenter().removeAlertView(alert.get());
    ASSERT_TRUE(driver_->settle());
  }

  std::shared_ptr<ScriptedLoginFlow> flow_ = std::make_shared<ScriptedLoginFlow>();
  bool looks_ = false;
};

TEST_F(HomeUpdate, OnlyAForcedUpdateWithANetworkShowsTheAlertAndNotWhenAnotherAppOpenedUs) {
  const std::string title = Localized("COMMON_NEW_VERSION_UPDATE_SOON") + "2.0";
  // The cast is needed: next to string literals a bare nullptr has a type of its own, and the
  // element type of the braced list could not be worked out.
  for (const char* forse : {"0", static_cast<const char*>(nullptr), "1"}) {
    for (const char* net : {"999", "1", "0"}) {
      for (const bool byOtherApp : {false, true}) {
        SCOPED_TRACE(std::string("forseUpdate ") + (forse ? forse : "missing") + ", netstate " + net +
                     (byOtherApp ? ", opened by another app" : ""));
        flow_->setIsRunByThirdAppUpdate(byOtherApp);
        Check(1, Reply(forse, net));
        const auto alert = login_test::ShownAlert();
        // Of the 18 combinations two show the alert: forseUpdate "1" with netstate "1" or "0",
        // when no other app opened this one. A missing forseUpdate counts like "0".
        const bool shows = forse && std::string(forse) == "1" && std::string(net) != "999" && !byOtherApp;
        ASSERT_EQ(alert != nullptr, shows);
        if (!alert) continue;
        EXPECT_EQ(alert->alertTitle(), std::optional<std::string>(title));
        EXPECT_EQ(alert->message(),
                  std::optional<std::string>(
                      std::string(net) == "1" ? "Notes." + Localized("COMMON_NEW_VERSION_UPDATE_SOON_G") : "Notes."));
        EXPECT_TRUE(alert->leftAlignMessage());
        EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{Localized("COMMON_UPDATE_SOON")});
        EXPECT_EQ(alert->backgroundTimeout(), 900);
        Dismiss();
      }
    }
  }
  flow_->setIsRunByThirdAppUpdate(false);
  // A failed check or one without data shows nothing.
  Check(0, Reply("1", "0"));
  Check(1, Value());
  EXPECT_EQ(login_test::ShownAlert(), nullptr);
  // The recorder was not cleared in this test, so the total covers 3 times 3 times 2 combinations
  // plus the two checks without an alert, which makes 20.
  const auto calls = CallTexts(flow_->recorder());
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "checkSelfVersionWithInfo " + Value::dict({{"appVersion", kOwnBundleVersion}}).description()),
            20)
      << "one check per notification, with the bundle's version";
}

TEST_F(HomeUpdate, TheButtonLeavesForTheLoginScreenAtOnceAndAFailedUpgradeIsHintedAfterwards) {
  for (const std::int64_t result : {0, 1}) {
    SCOPED_TRACE(result);
    // Both recorders are emptied for each round, because the checks below compare the complete
    // list of notices and the last call of the flow.
    shell::ports::notices()->recorder().clear();
    flow_->recorder().clear();
    Check(1, Reply("1", "0"));
    ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    EXPECT_EQ(login_test::ShownAlert(), nullptr);
    // The upgrade takes its values from the version reply, with identifier passed on as
    // packageName. The description and the two deciding fields are not handed over.
    const Value upgrade = Value::dict({{"packageURL", "https://u/p.ipa"},
                                       {"appName", "Orvanta"},
                                       {"packageName", "com.example.orvanta"},
                                       {"appVersion", "2.0"},
                                       {"appSize", "9"},
                                       {"plist", "https://u/p.plist"}});
    EXPECT_EQ(CallTexts(flow_->recorder()).back(), "updateWithInfo " + upgrade.description());
    EXPECT_EQ(CallTexts(shell::ports::notices()->recorder()), std::vector<std::string>{"quitToLogin"})
        << "before the upgrade's reply";
    ASSERT_TRUE(flow_->upgradeReply);
    // Time passes between leaving and the reply, so the failure arrives when the home has already
    // asked to go to the login screen. The hint must still appear then.
    driver_->advance(3);
    flow_->upgradeReply(result);
    ASSERT_TRUE(driver_->settle());
    // A result of 0 means that the upgrade failed and gives the hint, while 1 gives none. The hint
    // is gone after 2.1 seconds in both rounds, which also leaves the screen empty for the next
    // one.
    EXPECT_EQ(HintText(), result == 0 ? Localized("APPSTORE_FAIL_INSTALL_LINK") : "");
    driver_->advance(2.1);
    EXPECT_EQ(HintText(), "");
  }
}

// ---- Looks ----

class HomeLooks : public Home {
 protected:
  using Home::Home;
  void SetUp() override {
    Home::SetUp();
    if (HasFatalFailure()) return;
    ui::render::usePangoMeasurer();
  }
  // `count` web items with the shipped picture.
  static Value Apps(int count) {
    // Paths and names are numbered from 1, so the items stay distinct and can be told apart in the
    // picture. The icon is shipped with the app and needs no download.
    Value::Array items;
    for (int i = 1; i <= count; ++i) {
      items.push_back(Value::dict({{"path", "https://app" + std::to_string(i) + ".example/"},
                                   {"type", 1},
                                   {"name", "App " + std::to_string(i)},
                                   {"icon", "appIcon.png"}}));
    }
    return Value(std::move(items));
  }
  ::testing::AssertionResult Looks(const std::string& name) {
    home_->setTitle("Workspace");
    EXPECT_TRUE(Until([&] {
      // Icons are read in the background and the driver can settle before they are there.
      // Comparing at that moment would record empty icons on one run and full ones on another.
      for (const auto& i : *home_->appData()) {
        if (!i->appIcon()->image()) return false;
      }
      return true;
    })) << "every icon's picture";
    // The banner reads its pictures on the background queue too.
    if (const auto adverts = home_->advertisementV()) {
      EXPECT_TRUE(Until([&] {
        const auto& carousel = *adverts->carousel();
        // The wait covers the adverts now visible and no others, since pictures that are not on
        // screen do not affect the comparison.
        for (const long i : carousel.indexesForVisibleItems()) {
          const auto item = std::dynamic_pointer_cast<ui::ImageView>(carousel.itemViewAtIndex(i));
          if (!item || !item->image()) return false;
        }
        return true;
      })) << "every shown advert's picture";
    }
    EXPECT_TRUE(driver_->settle());
    return orv::test::MatchesUncutGolden(*navigation_->view(), name);
  }
};

TEST_F(HomeLooks, APhoneWithAdvertsAndTwoPagesOfIcons) {
  UseConfig(Bool("showAdvertisementInWorkShop", true) + Bool("showAddButtonInAppCenter", true) + kConfiguredAdverts);
  Show();
  // Fourteen apps and the add entry make 15 icons, which is more than one page of the phone's grid
  // holds while the banner takes the upper part.
  Items(Apps(14));
  ASSERT_TRUE(driver_->settle());
  EXPECT_GT(home_->appMenuView()->pageNum(), 1) << "two pages of icons";
  EXPECT_TRUE(Looks("home-phone-adverts"));
}

TEST_F(HomeLooks, APhoneWithoutAdverts) {
  UseConfig(Bool("showAddButtonInAppCenter", true));
  Show();
  Items(Apps(5));
  EXPECT_TRUE(Looks("home-phone-plain"));
}

class TabletHomeLooks : public HomeLooks {
 protected:
  TabletHomeLooks() : HomeLooks(platform::DeviceProfile::pad()) {}
};

TEST_F(TabletHomeLooks, ATabletInLandscapeWithTheRecommendDot) {
  UseConfig(Bool("showAdvertisementInWorkShop", true) + Bool("showRecommendAppButton", true) + kConfiguredAdverts);
  // The turn comes before Show(), so the first layout is already made for landscape and the
  // picture does not depend on how a portrait layout adapts.
  driver_->rotate(ui::InterfaceOrientation::kLandscapeLeft);
  Show();
  Items(Apps(8));
  platform::NotificationCenter::defaultCenter().post(kAppStoreManageUpdateRecommendApp, nullptr,
                                                     Value::dict({{"ret", "1"}}));
  EXPECT_TRUE(Looks("home-tablet-landscape"));
}

// The uninstall sheet over the home and the forced-update alert.
class PressLooks : public HomePress {
 protected:
  using HomePress::HomePress;
  void SetUp() override {
    HomePress::SetUp();
    if (HasFatalFailure()) return;
    // The tests call ShowInstalled later, so setting the measurer here still comes before any home
    // is laid out.
    ui::render::usePangoMeasurer();
  }
  void SheetLooks(const std::string& golden) {
    ShowInstalled();
    home_->setTitle("Workspace");
    ASSERT_TRUE(Until([&] {
      for (const auto& i : *home_->appData()) {
        if (!i->appIcon()->image()) return false;
      }
      return true;
    })) << "every icon's picture";
    // The icons have to be loaded before the press, since the sheet leaves parts of the home
    // visible behind it and those belong to the picture.
    Press("m1");
    ASSERT_NE(Sheet(), nullptr);
    ASSERT_TRUE(driver_->settle());
    // The whole screen is compared here, not navigation_->view() as for the plain home, so that
    // what lies over the home is in the picture too.
    EXPECT_TRUE(orv::test::MatchesUncutScreen(golden));
  }
};
class TabletPressLooks : public PressLooks {
 protected:
  TabletPressLooks() : PressLooks(platform::DeviceProfile::pad()) {}
};
class UpdateLooks : public HomeUpdate {
 protected:
  UpdateLooks() : UpdateLooks(platform::DeviceProfile::phone()) {}
  // The flag is set in the constructor body because SetUp reads it before the test runs. The
  // default constructor delegates here, so the phone and the tablet both get it.
  explicit UpdateLooks(const platform::DeviceProfile& device) : HomeUpdate(device) { looks_ = true; }
  void AlertLooks(const std::string& golden) {
    home_->setTitle("Workspace");
    // netstate "1" gives the longer message with its added sentence, so the picture covers the
    // fuller form of the alert.
    Check(1, Reply("1", "1"));
    ASSERT_NE(login_test::ShownAlert(), nullptr);
    ASSERT_TRUE(driver_->settle());
    EXPECT_TRUE(orv::test::MatchesUncutScreen(golden));
  }
};
class TabletUpdateLooks : public UpdateLooks {
 protected:
  TabletUpdateLooks() : UpdateLooks(platform::DeviceProfile::pad()) {}
};

TEST_F(PressLooks, TheUninstallSheetOverAPhoneHome) { SheetLooks("home-uninstall-sheet-phone"); }
TEST_F(TabletPressLooks, TheUninstallSheetOverATabletHome) { SheetLooks("home-uninstall-sheet-tablet"); }

TEST_F(UpdateLooks, TheForcedUpdateAlertOnAPhone) { AlertLooks("home-update-alert-phone"); }
TEST_F(TabletUpdateLooks, TheForcedUpdateAlertOnATablet) { AlertLooks("home-update-alert-tablet"); }

}  // namespace
}  // namespace orv::app::store_test
