// The gateway settings list (with the keyboard up on a phone), the
// diagnosis list and an introduction page with its dots, on a phone and on
// a tablet; and the introduction pages as the app shell shows them through
// the bound View port: which paths make pages, the dots, a rotation and the
// fling past the last page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/entry/app_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/login_setting.h"
#include "app/logintime/diagnose_view_controller.h"
#include "app/logintime/logintime_ports.h"
#include "app/logintime/new_property_introduce_view.h"
#include "app/logintime/setting_cell.h"
#include "app/logintime/setting_list_view_controller.h"
#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "platform/sandbox.h"
#include "platform/user_defaults.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using platform::testing::Query;
using test::KitWorld;
using test::Measure;

// The profile comes by value, so pinning the system version changes only this copy and not the
// caller's. With the virtual clock, time moves when a test calls driver.advance, which is what
// lets the tests below check moments such as 0.1 s exactly.
platform::Runtime::Options LookDevice(platform::DeviceProfile profile) {
  platform::Runtime::Options options;
  options.virtualClock = true;
  profile.systemVersion = "8.1";
  options.device = profile;
  return options;
}

// A screen on a navigation stack in a key window.
struct OnStack {
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<BaseNavigationController> nav;
};

// The screen goes on top of a plain root controller and without animation, so it is in place once
// the driver settles. The result holds the window and the stack; the caller keeps it for as long
// as it works with the screen.
OnStack Push(std::shared_ptr<ui::ViewController> screen, KitWorld& world) {
  OnStack s;
  s.window = ui::make<ui::Window>();
  s.nav = std::make_shared<BaseNavigationController>(std::make_shared<BaseViewController>());
  s.window->setRootViewController(s.nav);
  s.window->makeKeyAndVisible();
  s.nav->pushViewController(std::move(screen), false);
  EXPECT_TRUE(world.driver.settle());
  return s;
}

TEST(SettingScreensLook, SettingsAndDiagnosisOnEachDevice) {
  struct Case {
    const char* name;
    platform::DeviceProfile device;
  } cases[] = {
      {"phone", platform::DeviceProfile::phone()},
      {"tablet", platform::DeviceProfile::pad()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each device gets its own world, so the settings are written anew in each round. The stored
    // level "1" goes with the diagnosis switch that is expected to be on further down.
    KitWorld world(LookDevice(c.device), Measure::kPainted);
    LoginSetting::shareManage().getSetting()["internetAddress"] = platform::Value("gw.example.test:443");
    LoginSetting::shareManage().getSetting()["logLevelEn"] = platform::Value("1");
    auto screen = std::make_shared<SettingListViewController>();
    OnStack s = Push(screen, world);
    const bool phone = c.device.idiom == platform::Idiom::kPhone;
    if (phone) {
      // The keyboard up over the intranet row being typed.
      auto cell = std::dynamic_pointer_cast<SettingCell>(screen->myTableView()->cellForRowAtIndexPath({0, 2}));
      ASSERT_TRUE(cell);
      // The query is narrowed to this cell, so the text lands in row 2 whichever other rows have a
      // field with the same id.
      ASSERT_TRUE(world.driver.type(Query::id("SettingCell.inputField").within(cell), "10.0.0.1"));
      world.driver.advance(0.5);
    }
    EXPECT_EQ(screen->myTableView()->numberOfRowsInSection(0), 5);
    EXPECT_TRUE(world.expectGolden(*s.window, std::string("setting_list_") + c.name));
    // The typing cell went out of scope with the block above, so it is looked up again. The field
    // gives up the keyboard before row 4, the last of the five, is chosen.
    if (phone) std::dynamic_pointer_cast<SettingCell>(screen->myTableView()->cellForRowAtIndexPath({0, 2}))
                   ->resignFirstResponderForTextfield();
    world.driver.advance(0.5);

    ASSERT_TRUE(world.driver.selectRow(Query::id("SettingListViewController.myTableView"), 0, 4));
    world.driver.advance(1);
    auto diagnosis = std::dynamic_pointer_cast<DiagNoseViewController>(s.nav->topViewController());
    ASSERT_TRUE(diagnosis);
    EXPECT_TRUE(diagnosis->diagCell()->switchValue());
    EXPECT_TRUE(world.expectGolden(*s.window, std::string("diagnose_list_") + c.name));
    // The window is hidden and the driver settled while this round's world still exists. The stack
    // is declared after the world and is therefore released before it.
    s.window->setHidden(true);
    world.driver.settle();
  }
}

// The shell's start-up check over a configuration naming `paths`, with the
// login-time View bound.
class IntroducePages : public ::testing::Test {
 protected:
  // gtest builds fixtures without arguments, and the world takes its measure and device at
  // construction. A suite that needs others derives from this class and passes them here, as the
  // two picture suites at the end do.
  explicit IntroducePages(Measure measure = Measure::kFixed,
                          platform::DeviceProfile device = platform::DeviceProfile::phone())
      : world_(LookDevice(device), measure) {}

  // The window has to be key before a check runs, because the pages are looked for among its
  // subviews. The ports are bound before the View.
  void SetUp() override {
    window_ = ui::make<ui::Window>();
    window_->setRootViewController(std::make_shared<ui::ViewController>());
    window_->makeKeyAndVisible();
    ASSERT_TRUE(world_.driver.settle());
    bindLoginTimePorts();
    shell::ports::bindView(std::make_shared<AppView>());
    platform::UserDefaults::standard().removeObjectForKey("showIntroduceViewVersion");
    std::filesystem::create_directories(Home());
    // The same picture as in the bundle, reached by an absolute path, so the two differ only in
    // where they lie. copy_file refuses an existing target here, so the folder must not hold
    // own.png yet.
    std::filesystem::copy_file(world_.rt.root() + "/bundle/padchange.png", Home() + "/own.png");
  }
  void TearDown() override {
    window_->setHidden(true);
    world_.driver.settle();
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
  }

  // The Documents folder inside the sandbox's home, not the home itself.
  static std::string Home() { return platform::Sandbox::current().home() + "/Documents"; }

  // The check of the app shell, the pages it left in the key window.
  std::shared_ptr<NewPropertyIntroduceView> Check(const std::vector<std::string>& paths) {
    // Each check writes to a numbered folder of its own (appconfig1, appconfig2 and so on), so
    // several checks in one test never read each other's configuration.
    const std::string dir = world_.rt.root() + "/appconfig" + std::to_string(++configs_);
    std::filesystem::create_directories(dir);
    std::string images;
    // Paths enter the XML as they are, so they must not contain characters such as & or <.
    for (const auto& p : paths) images += "<string>" + p + "</string>";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Config reads the folder.
    std::ofstream(dir + "/config.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>customIntroducePage</key>"
           "<dict><key>show</key><true/><key>introduceImages</key><array>"
        << images << "</array></dict></dict></plist>\n";
    shell::Config config(dir);
    auto delegate = std::make_shared<shell::AppDelegate>(config);
    // An earlier check in the same test leaves the version behind. Removing it makes every check
    // start alike, and lets the expectation below prove that this very check wrote it.
    platform::UserDefaults::standard().removeObjectForKey("showIntroduceViewVersion");
    delegate->checkIntroducePage();
    EXPECT_TRUE(platform::UserDefaults::standard().stringForKey("showIntroduceViewVersion").has_value())
        << "the version is kept whether or not pages showed";
    world_.driver.settle();
    return Shown();
  }

  // Looks at the window's direct subviews only and gives null when no pages are there, which also
  // serves to show that a dismissed view has left the window.
  std::shared_ptr<NewPropertyIntroduceView> Shown() const {
    for (const auto& v : window_->subviews()) {
      if (auto pages = std::dynamic_pointer_cast<NewPropertyIntroduceView>(v)) return pages;
    }
    return nullptr;
  }

  // Declared before the window, so the world is destroyed after it.
  KitWorld world_;
  std::shared_ptr<ui::Window> window_;
  int configs_ = 0;
};

TEST_F(IntroducePages, OnlyBundlePicturesAfterTheFirstMakePages) {
  EXPECT_EQ(Check({"padchange.png"}), nullptr) << "one path";
  EXPECT_EQ(Check({Home() + "/own.png", Home() + "/own.png", Home() + "/own.png"}), nullptr) << "all files";
  EXPECT_EQ(Check({"padchange.png", "padchange.png"}), nullptr) << "the first again";
  EXPECT_EQ(Check({"padchange.png", "missing.png"}), nullptr) << "nothing found";
  EXPECT_FALSE(NewPropertyIntroduceView::hasPic({"padchange.png", Home() + "/own.png"}));
  EXPECT_TRUE(NewPropertyIntroduceView::hasPic({"padchange.png", "loginLogo.png"}));
  const auto calls = shell::ports::view()->recorder().calls();
  ASSERT_FALSE(calls.empty());
  // The last check above showed nothing, yet its call was recorded: the shell hands the paths over
  // and the View decides whether they make pages.
  EXPECT_EQ(calls.back().text, "showIntroducePages padchange.png missing.png");

  // A bundle picture lets the file paths in as pages too.
  auto pages = Check({"padchange.png", Home() + "/own.png", "loginLogo.png"});
  ASSERT_TRUE(pages);
  // Three paths less the first leave two pages, and index 0 is the file from Documents.
  EXPECT_EQ(pages->imageArray().size(), 2u);
  EXPECT_TRUE(pages->imageArray()[0]->image() != nullptr) << "the file is read";
  EXPECT_TRUE(pages->introduceBg()->image() != nullptr);
  pages->removeFromSuperview();
}

TEST_F(IntroducePages, AMissingPictureIsSkippedAndARotationKeepsThePage) {
  auto pages = Check({"padchange.png", "loginLogo.png", "missing.png", "setting_off.png"});
  ASSERT_TRUE(pages);
  const double w = pages->bounds().width();
  ASSERT_GT(w, 0);
  // Of four paths the first is no page and missing.png is not found, which leaves loginLogo.png
  // and setting_off.png. The latter sits at w, directly after the former, with no gap for the
  // missing one.
  EXPECT_EQ(pages->imageArray().size(), 2u);
  EXPECT_EQ(pages->pageControl()->numberOfPages(), 2);
  EXPECT_EQ(pages->contentScrollView()->contentSize().width, 2 * w);
  EXPECT_EQ(pages->imageArray()[1]->frame().origin.x, w);
  EXPECT_EQ(pages->imageArray()[1]->contentMode(), ui::ContentMode::kCenter);

  // A swipe to the second page moves the dot when it comes to rest.
  ASSERT_TRUE(world_.driver.pan(Query::id("NewPropertyIntroduceView.contentScrollView"), {-w * 0.6, 0}, 800));
  world_.driver.advance(2);
  EXPECT_EQ(pages->contentScrollView()->contentOffset().x, w);
  EXPECT_EQ(pages->pageControl()->currentPage(), 1);
  EXPECT_FALSE(pages->isBeginToMissSelf());

  ASSERT_TRUE(world_.driver.rotate(ui::InterfaceOrientation::kLandscapeLeft, false));
  world_.driver.settle();
  const double w2 = pages->bounds().width();
  EXPECT_NE(w2, w);
  // Every later path counts again after a rotation, found or not.
  EXPECT_EQ(pages->contentScrollView()->contentSize().width, 3 * w2);
  // Three later paths give a content width of three pages, while the second picture found still
  // lies at one width and not at two.
  EXPECT_EQ(pages->imageArray()[1]->frame().origin.x, w2);
  EXPECT_EQ(pages->pageControl()->frame().origin.y, pages->bounds().height() - 20);
  EXPECT_EQ(pages->contentScrollView()->contentOffset().x, w2) << "the same page on screen";
  pages->removeFromSuperview();
}

TEST_F(IntroducePages, AFlingPastTheLastPageFadesTheViewOutOnce) {
  auto pages = Check({"padchange.png", "loginLogo.png", "setting_off.png"});
  ASSERT_TRUE(pages);
  const double w = pages->bounds().width();
  ASSERT_TRUE(world_.driver.pan(Query::id("NewPropertyIntroduceView.contentScrollView"), {-w * 0.6, 0}, 800));
  world_.driver.advance(2);
  ASSERT_EQ(pages->pageControl()->currentPage(), 1);
  EXPECT_FALSE(pages->isBeginToMissSelf()) << "a swipe to the last page stays";
  // The last page is already showing, so this drag pulls beyond the end of the content.
  ASSERT_TRUE(world_.driver.pan(Query::id("NewPropertyIntroduceView.contentScrollView"), {-w * 0.5, 0}, 1500));
  EXPECT_FALSE(pages->isBeginToMissSelf()) << "not before 0.1 s";
  world_.driver.advance(0.15);
  EXPECT_TRUE(pages->isBeginToMissSelf());
  EXPECT_TRUE(Shown()) << "fading";
  // A second fling while it fades (the faded view takes no touch, so the
  // scroll view's report stands for it) starts nothing more.
  pages->scrollViewWillBeginDecelerating(*pages->contentScrollView());
  // cancelAll returns how many waiting tasks it dropped for this owner. Zero means the first
  // dismissal has already run and the second report queued none.
  EXPECT_EQ(world_.rt.main().cancelAll(pages.get()), 0u) << "no second dismissal waits";
  world_.driver.advance(0.3);
  // By now 0.45 s have passed since the fling: the 0.1 s wait and the fade are both over. The
  // test's own pointer keeps the view alive, so its alpha can still be read after it left the
  // window.
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_EQ(pages->alpha(), 0);
}

class IntroducePagesLook : public IntroducePages {
 protected:
  IntroducePagesLook() : IntroducePages(Measure::kPainted) {}
};

TEST_F(IntroducePagesLook, APageWithItsDots) {
  // The first path makes no page, so tabBar.png stands in front to let padchange.png be the first
  // page in the picture.
  auto pages = Check({"tabBar.png", "padchange.png", "loginLogo.png"});
  ASSERT_TRUE(pages);
  EXPECT_TRUE(world_.expectGolden(*window_, "introduce_page_phone"));
  pages->removeFromSuperview();
}

class IntroducePagesTabletLook : public IntroducePages {
 protected:
  IntroducePagesTabletLook() : IntroducePages(Measure::kPainted, platform::DeviceProfile::pad()) {}
};

TEST_F(IntroducePagesTabletLook, APageWithItsDots) {
  auto pages = Check({"tabBar.png", "padchange.png", "loginLogo.png"});
  ASSERT_TRUE(pages);
  EXPECT_TRUE(world_.expectGolden(*window_, "introduce_page_tablet"));
  pages->removeFromSuperview();
}

}  // namespace
}  // namespace orv::app
