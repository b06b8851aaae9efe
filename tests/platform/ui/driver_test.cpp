// The test driver: finding views, taps that a cover takes, the tree dump
// against a reviewed golden text, and the hint panel fixture.
#include <gtest/gtest-spi.h>

#include "fixtures/hint_panel.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// Puts a settings screen in a navigation controller, lays an alert-level window over it, and
// checks what the test driver finds, touches, dumps and reports there. Queries match the
// identifiers, texts and tag set in viewDidLoad, and the button's touch-up-inside handler raises
// logouts, which shows whether a tap really arrived. SetUp shows both windows and settles before a
// test body runs; the tests then add their own covers, hint panels and handlers to the same
// screen.
struct SettingsViewController : ViewController {
  std::shared_ptr<Label> titleLab, hiddenLab;
  std::shared_ptr<Button> logoutBtn;
  int logouts = 0;
  void viewDidLoad() override {
    setTitle("Settings");
    view()->setBackgroundColor(Color::white());
    titleLab = make<Label>(Rect(16, 20, 200, 21));
    titleLab->setIdentifier("SettingsViewController.titleLab");
    titleLab->setText("Account");
    view()->addSubview(titleLab);
    hiddenLab = make<Label>(Rect(16, 50, 200, 21));
    hiddenLab->setIdentifier("SettingsViewController.hiddenLab");
    hiddenLab->setText("Not shown");
    hiddenLab->setHidden(true);
    view()->addSubview(hiddenLab);
    logoutBtn = make<Button>(ButtonType::kSystem, Rect(16, 100, 343, 44));
    logoutBtn->setIdentifier("SettingsViewController.logoutBtn");
    logoutBtn->setTitle("Log out", kStateNormal);
    logoutBtn->setTag(7);
    // The handler keeps a bare this, and weak_from_this() is empty unless a shared_ptr already
    // owns the controller, so create it with make_shared as SetUp does.
    logoutBtn->addTarget(weak_from_this(), [this](Control&, const Event*) { ++logouts; }, kTouchUpInside);
    view()->addSubview(logoutBtn);
  }
};

// gtest builds a new fixture for each test, so logouts starts at 0 and a view added by one test is
// gone in the next.
class DriverTest : public UiTest {
 protected:
  void SetUp() override {
    settings = std::make_shared<SettingsViewController>();
    window = make<Window>();
    window->setRootViewController(std::make_shared<NavigationController>(settings));
    window->makeKeyAndVisible();
    alertWindow = make<Window>();
    alertWindow->setWindowLevel(kWindowLevelAlert);
    alertWindow->setUserInteractionEnabled(false);  // lets touches through to the screen
    auto alertText = make<Label>(Rect(40, 300, 295, 21));
    alertText->setIdentifier("AlertView.messageLab");
    alertText->setText("Connection lost");
    // Faint but still visible to the driver: the kind query expects this label as its first match.
    alertText->setAlpha(0.3);
    alertWindow->addSubview(alertText);
    alertWindow->setHidden(false);
    // A fatal failure here skips the test body, so no test runs against a screen that is still
    // moving.
    ASSERT_TRUE(driver.settle());
  }
  // gtest calls this even when SetUp failed fatally, which is why both windows are created before
  // the assertion there.
  void TearDown() override {
    window->setHidden(true);
    alertWindow->setHidden(true);
  }

  std::shared_ptr<SettingsViewController> settings;
  std::shared_ptr<Window> window, alertWindow;
};

TEST_F(DriverTest, FindsByIdTextTagAndKind) {
  struct Case {
    const char* name;
    Query query;
    // Null means that the query must match nothing.
    std::shared_ptr<View> expected;
  } cases[] = {
      {"id", Query::id("SettingsViewController.titleLab"), settings->titleLab},
      {"text of a label", Query::text("Account"), settings->titleLab},
      {"text of a button, not its title label", Query::text("Log out"), settings->logoutBtn},
      {"tag", Query::tag(7), settings->logoutBtn},
      {"kind, top window first", Query::kind<Label>(), alertWindow->subviews().front()},
      {"kind within a view: the front-most", Query::kind<Label>().within(settings->view()),
       settings->logoutBtn->titleLabel()},
      {"hidden not found", Query::id("SettingsViewController.hiddenLab"), nullptr},
      {"hidden when asked", Query::id("SettingsViewController.hiddenLab").includeHidden(), settings->hiddenLab},
      {"the title the navigation bar shows",  Query::text("Settings"),
       std::static_pointer_cast<NavigationController>(window->rootViewController())->navigationBar().titleLabel()},
  };
  for (const auto& c : cases) EXPECT_EQ(driver.find(c.query), c.expected) << c.name;
  // Front to back, hidden ones skipped.
  EXPECT_EQ(driver.findAll(Query::kind<Label>().within(settings->view())),
            (std::vector<std::shared_ptr<View>>{settings->logoutBtn->titleLabel(), settings->titleLab}));
  // The window's root is the navigation controller; the driver has to look through it to the
  // screen it shows.
  EXPECT_EQ(driver.topViewController(), settings);
}

TEST_F(DriverTest, TapReachesTheButtonAndACoverFailsIt) {
  EXPECT_TRUE(driver.tap(Query::id("SettingsViewController.logoutBtn")));
  EXPECT_EQ(settings->logouts, 1);

  // As large as the window and added last, so it lies over the whole screen, button included.
  auto splash = make<View>(window->bounds());
  splash->setIdentifier("BeginAnimationView.self");
  window->addSubview(splash);
  const auto result = driver.tap(Query::text("Log out"));
  EXPECT_FALSE(result);
  // The failure has to name the view that took the touch, so that a reader can tell a cover from a
  // missing button.
  EXPECT_NE(std::string(result.message()).find("reached View id=BeginAnimationView.self"), std::string::npos)
      << result.message();
  EXPECT_NE(std::string(result.message()).find("(dump: "), std::string::npos);
  // Still 1 from the first tap: the covered tap must fail without running the handler.
  EXPECT_EQ(settings->logouts, 1);
  EXPECT_FALSE(driver.tap(Query::text("No such text")));
}

// The dump is taken of what SetUp built, so a change to the fixture's views can also change the
// golden text.
TEST_F(DriverTest, DumpMatchesTheReviewedGolden) {
  const std::string path = std::string(ORV_TEST_DATA_DIR) + "/fixtures/settings_screen.dump.txt";
  EXPECT_TRUE(platform::testing::matchesGolden(driver.dump(), path));
}

TEST_F(DriverTest, HintPanelFromTheKitsNumbers) {
  // "Signing in" at 16 points: 10 × 8 = 80 wide, one line of 20; with the
  // spinner the panel is 2 × 6 + 80 + 25 = 117 by 2 × 6 + 20 = 32.
  auto host = settings->view();
  auto hint = make<HintPanelView>("Signing in", true);
  hint->showIn(host);
  // The spinner's 25 come before the text, so the label starts at 6 + 25 = 31.
  EXPECT_EQ(hint->label->frame(), Rect(31, 6, 80, 20));
  // The host is 375 wide: x = (375 − 117) / 2 = 129. Its centre line gives y = 603 − 100 − 32 / 2
  // = 487.
  EXPECT_EQ(hint->panel->frame(), Rect(129, 487, 117, 32));  // centre 100 above the bottom of 603

  // A long text wraps at W = 264 (33 characters); no spinner.
  auto wrapped = make<HintPanelView>("Checking the device before you sign in to the workspace", false);
  // "Checking the device before you" is 30 characters (240); the rest,
  // "sign in to the workspace", 24 (192).
  EXPECT_EQ(wrapped->label->frame().size, (Size{240, 40}));
  EXPECT_EQ(wrapped->panel->frame().size, (Size{252, 52}));

  // Rotation: the host follows the window, the hint the host, and the
  // panel keeps its margins' proportions.
  ASSERT_TRUE(driver.rotate(InterfaceOrientation::kLandscapeRight));
  driver.settle();
  // The window is now 375 high and the host still starts at 64, which leaves 375 − 64 = 311.
  EXPECT_EQ(host->frame(), Rect(0, 64, 667, 311));
  EXPECT_EQ(hint->frame(), Rect(0, 0, 667, 311));
  // x goes from 129 to 275. y loses about 249.04 of its 487 and ends near 237.96, a fraction that
  // needs the tolerance below.
  const Rect p = hint->panel->frame();
  EXPECT_DOUBLE_EQ(p.origin.x, 129 + 146);  // the 292 points wider shared by equal margins
  // Top margin 487 and bottom 84 share the 292 points lost in proportion.
  EXPECT_NEAR(p.origin.y, 487 - 292 * 487.0 / 571.0, 1e-9);
  EXPECT_EQ(p.size, (Size{117, 32}));
  EXPECT_TRUE(driver.find(Query::id("HintView.acitveView")));
  driver.rotate(InterfaceOrientation::kPortrait);
  driver.settle();
}


TEST_F(DriverTest, HeldTouchSendsEachPhaseToTheHitTestedControl) {
  std::vector<std::string> events;
  // The handlers are registered under this object; its value is never read, and it lives to the
  // end of the test.
  auto owner = std::make_shared<int>(0);
  const std::pair<unsigned, const char*> names[] = {
      {kTouchDown, "down"}, {kTouchDragExit, "exit"}, {kTouchDragEnter, "enter"},
      {kTouchUpInside, "up inside"}, {kTouchUpOutside, "up outside"}, {kTouchCancel, "cancel"}};
  for (const auto& [event, name] : names) {
    // The init capture gives each handler its own copy of the name pointer. These handlers join
    // the one from viewDidLoad, so logouts still counts.
    settings->logoutBtn->addTarget(owner, [&events, n = name](Control&, const Event*) { events.push_back(n); }, event);
  }
  auto touch = driver.press(Query::id("SettingsViewController.logoutBtn"));
  ASSERT_TRUE(touch);
  EXPECT_TRUE(settings->logoutBtn->isHighlighted());
  // A null target view means window coordinates, which the moves below are given in.
  const Rect f = settings->logoutBtn->convertRectTo(settings->logoutBtn->bounds(), nullptr);
  // 200 points below the bottom edge is far enough to count as leaving the button.
  touch.moveTo({f.midX(), f.maxY() + 200});
  EXPECT_FALSE(settings->logoutBtn->isHighlighted());
  // Coming back before the lift makes the release end as "up inside" instead of "up outside".
  touch.moveTo({f.midX(), f.midY()});
  touch.release();
  EXPECT_EQ(events, (std::vector<std::string>{"down", "exit", "enter", "up inside"}));
  EXPECT_EQ(settings->logouts, 1);

  events.clear();
  touch = driver.press(Query::id("SettingsViewController.logoutBtn"));
  touch.cancel();
  EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
  EXPECT_FALSE(settings->logoutBtn->isHighlighted());

  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // The reporter takes the failures recorded on this thread, so the one press raises lands in
    // the array and does not fail this test.
    EXPECT_FALSE(driver.press(Query::id("SettingsViewController.hiddenLab")));
  }
  // Checked after the inner scope closes, when gtest's normal reporter is back and this
  // expectation counts again.
  EXPECT_EQ(failures.size(), 1) << "a press on a view not on screen fails the test";
}

}  // namespace
}  // namespace orv::platform::ui::test
