// The application's life cycle in the platform's order, the keep-alive
// handler on the virtual clock, push registration answers.
#include "platform/application.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// Writes every delegate call and every application notification into one
// journal, with the state the application reports at that moment.
class Journal : public AppDelegate {
 public:
  // Observes the seven notifications for this application only, as the object passed is &app_. The
  // handlers write through the same note as the delegate methods, so one list shows how the two
  // kinds of call interleave.
  explicit Journal(Application& app) : app_(app) {
    static const char* kNames[] = {
        "UIApplicationDidFinishLaunchingNotification",     "UIApplicationWillResignActiveNotification",
        "UIApplicationDidEnterBackgroundNotification",     "UIApplicationWillEnterForegroundNotification",
        "UIApplicationDidBecomeActiveNotification",        "UIApplicationWillTerminateNotification",
        "UIApplicationDidReceiveMemoryWarningNotification"};
    for (const char* name : kNames) {
      regs_.push_back(NotificationCenter::defaultCenter().addObserver(name, &app_, [this](const Notification& n) {
        // Cuts the common prefix and suffix: "UIApplicationDidBecomeActiveNotification" is noted
        // as "N:DidBecomeActive". A name added above must have both parts, as the lengths are
        // taken off unchecked.
        std::string shortName = n.name.substr(std::string("UIApplication").size());
        shortName.resize(shortName.size() - std::string("Notification").size());
        note("N:" + shortName);
      }));
    }
  }
  // What the delegate answers to the launch; a case sets it to false before launching to refuse
  // the URL.
  bool launchAnswer = true;
  std::vector<std::string> lines;

  bool didFinishLaunchingWithOptions(Application&, const Value&) override {
    note("didFinishLaunching");
    return launchAnswer;
  }
  void applicationWillResignActive(Application&) override { note("willResignActive"); }
  void applicationDidEnterBackground(Application&) override { note("didEnterBackground"); }
  void applicationWillEnterForeground(Application&) override { note("willEnterForeground"); }
  void applicationDidBecomeActive(Application&) override { note("didBecomeActive"); }
  void applicationWillTerminate(Application&) override { note("willTerminate"); }
  void applicationDidReceiveMemoryWarning(Application&) override { note("memoryWarning"); }
  bool openURL(Application&, const std::string& url, const std::string& source, const Value& annotation) override {
    // The annotation is added only when there is one, so a URL given at launch has no " +" part.
    note("openURL " + url + " from " + source + (annotation.isNull() ? "" : " +" + annotation.asString()));
    return true;
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(Application&, const std::vector<std::uint8_t>& t) override {
    // Only the length is kept: a token of 32 bytes becomes "token 32".
    note("token " + std::to_string(t.size()));
  }
  void didFailToRegisterForRemoteNotificationsWithError(Application&, const std::string& e) override {
    note("token error " + e);
  }
  void didReceiveRemoteNotification(Application&, const Value& payload) override {
    note("push " + payload["aps"]["alert"].asString());
  }

 private:
  void note(const std::string& what) {
    // The state is read during the call, so each line also proves whether the state changed before
    // or after the delegate was told: 0 is active, 1 inactive, 2 background.
    lines.push_back(what + " @" + std::to_string(static_cast<int>(app_.applicationState())));
  }
  Application& app_;
  // Held as long as the journal. The handlers capture this, so a Journal must not be copied or
  // moved while they are registered.
  std::vector<Registration> regs_;
};

// One row: drive takes the application through its steps and may clear the journal after the
// preparation; expected is the complete journal from there on, so a surplus call fails as well as
// a missing one.
struct LifeCycleCase {
  const char* name;
  std::function<void(Application::Testing&, Journal&)> drive;
  std::vector<std::string> expected;
};

TEST(ApplicationTest, LifeCycleRunsDelegateThenNotificationInThePlatformOrder) {
  // Some of the cases capture this by reference, so it has to outlive the table.
  const Value withUrl = Value::dict({{kLaunchOptionsURLKey, "orvanta://main?pageName=getlog"},
                                     {kLaunchOptionsSourceApplicationKey, "com.example.mail"}});
  // In each pair the delegate comes before the notification. The numbers show when the state
  // moves: it is already 1 at willResignActive and 2 at didEnterBackground, still 2 at
  // willEnterForeground, and 0 by didBecomeActive.
  const std::vector<LifeCycleCase> cases = {
      {"cold launch",
       [](auto& t, auto&) { EXPECT_TRUE(t.launch()); },
       {"didFinishLaunching @1", "N:DidFinishLaunching @1", "didBecomeActive @0", "N:DidBecomeActive @0"}},
      {"launch with a URL",
       [&](auto& t, auto&) { EXPECT_TRUE(t.launch(withUrl)); },
       {"didFinishLaunching @1", "N:DidFinishLaunching @1",
        "openURL orvanta://main?pageName=getlog from com.example.mail @1", "didBecomeActive @0",
        "N:DidBecomeActive @0"}},
      {"launch refusing its URL",
       [&](auto& t, auto& j) {
         // Must be set before the launch asks. The refusal makes launch return false and drops the
         // openURL line, yet the application still becomes active.
         j.launchAnswer = false;
         EXPECT_FALSE(t.launch(withUrl));
       },
       {"didFinishLaunching @1", "N:DidFinishLaunching @1", "didBecomeActive @0", "N:DidBecomeActive @0"}},
      {"background and foreground",
       [](auto& t, auto& j) {
         t.launch();
         // Drops the launch lines, which the first case already checks.
         j.lines.clear();
         t.enterBackground();
         t.enterForeground();
       },
       {"willResignActive @1", "N:WillResignActive @1", "didEnterBackground @2", "N:DidEnterBackground @2",
        "willEnterForeground @2", "N:WillEnterForeground @2", "didBecomeActive @0", "N:DidBecomeActive @0"}},
      {"URL while in the background",
       [](auto& t, auto& j) {
         t.launch();
         t.enterBackground();
         j.lines.clear();
         // Opening a URL brings the application forward by itself: the URL arrives in state 1,
         // after the foreground notification and before didBecomeActive.
         EXPECT_TRUE(t.openURL("orvanta://appcenter", "com.example.other", "note"));
       },
       {"willEnterForeground @2", "N:WillEnterForeground @2",
        "openURL orvanta://appcenter from com.example.other +note @1", "didBecomeActive @0", "N:DidBecomeActive @0"}},
      {"terminate from the foreground",
       [](auto& t, auto& j) {
         t.launch();
         j.lines.clear();
         // The warning leaves the state at 0. Terminating an active application first makes it
         // resign, so willTerminate sees 1; from the background, in the next case, there is no
         // such step and it sees 2.
         t.memoryWarning();
         t.terminate();
       },
       {"memoryWarning @0", "N:DidReceiveMemoryWarning @0", "willResignActive @1", "N:WillResignActive @1",
        "willTerminate @1", "N:WillTerminate @1"}},
      {"terminate from the background",
       [](auto& t, auto& j) {
         t.launch();
         t.enterBackground();
         j.lines.clear();
         t.terminate();
       },
       {"willTerminate @2", "N:WillTerminate @2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case launches, and an application can be launched only once, so each gets a runtime of
    // its own. It is declared first so that it outlives the journal that observes through it.
    testing::ScopedRuntime rt;
    Application& app = Application::sharedApplication();
    Journal journal(app);
    app.setDelegate(&journal);
    c.drive(app.testing(), journal);
    EXPECT_EQ(journal.lines, c.expected);
  }
}

// One application passes through its stages, not launched, launched and terminated, and takes a
// step that is wrong in each. The misuse has to be announced before the step that causes it.
TEST(ApplicationTest, StepsTheAppCannotTakeAreMisuse) {
  testing::ScopedRuntime rt;
  Application& app = Application::sharedApplication();
  rt.expectMisuse("enterBackground before launch");
  app.testing().enterBackground();
  // The refused step must not have moved the state to background.
  EXPECT_EQ(app.applicationState(), ApplicationState::kInactive);
  app.testing().launch();
  rt.expectMisuse("launched twice");
  EXPECT_FALSE(app.testing().launch());
  app.testing().terminate();
  EXPECT_TRUE(app.terminated());
  rt.expectMisuse("enterForeground after terminate");
  app.testing().enterForeground();
}

TEST(ApplicationTest, KeepAliveHandlerFiresEveryPeriodOnTheClockAndRefusesShortPeriods) {
  testing::ScopedRuntime rt;
  Application& app = Application::sharedApplication();
  int fired = 0;
  // Just under the 600 s minimum: refused, and no handler is left behind. Exactly 600 is accepted
  // below.
  EXPECT_FALSE(app.setKeepAliveTimeout(599.9, [&] { ++fired; }));
  EXPECT_FALSE(app.hasKeepAliveHandler());
  ASSERT_TRUE(app.setKeepAliveTimeout(600, [&] { ++fired; }));
  rt.main().advance(599s);
  EXPECT_EQ(fired, 0);
  rt.main().advance(1s);
  EXPECT_EQ(fired, 1);
  // The clock goes from 600 to 1800 s in one step, and the handler still runs for each period
  // passed, at 1200 and at 1800, which makes 3.
  rt.main().advance(1200s);
  EXPECT_EQ(fired, 3);
  // A new handler replaces the old one and starts its own period.
  int second = 0;
  ASSERT_TRUE(app.setKeepAliveTimeout(900, [&] { ++second; }));
  // The new period runs from 1800 to 2700 s. The old handler would have been due at 2400, so fired
  // staying at 3 shows that it is gone.
  rt.main().advance(900s);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(second, 1);
  app.testing().launch();
  app.testing().terminate();  // the handler goes with the process
  EXPECT_FALSE(app.hasKeepAliveHandler());
  // Two more periods of 900 s, in which a surviving handler would have raised the count to 3.
  rt.main().advance(1800s);
  EXPECT_EQ(second, 1);
}

TEST(ApplicationTest, PushRegistrationIsAnsweredOnlyWhenAskedAndPayloadsReachTheDelegate) {
  testing::ScopedRuntime rt;
  Application& app = Application::sharedApplication();
  Journal journal(app);
  app.setDelegate(&journal);
  app.testing().launch();
  journal.lines.clear();
  // Nothing was asked for yet, so the answer is turned down and the delegate hears nothing.
  EXPECT_FALSE(app.testing().registrationSucceeds({1, 2, 3}));
  app.registerForRemoteNotifications();
  EXPECT_TRUE(app.testing().registrationSucceeds(std::vector<std::uint8_t>(32, 7)));
  // The success above used up the request; another answer needs a new registration, as the next
  // line makes.
  EXPECT_FALSE(app.testing().registrationFails("again"));
  app.registerForRemoteNotifications();
  EXPECT_TRUE(app.testing().registrationFails("no network"));
  app.testing().receiveRemoteNotification(Value::dict({{"aps", Value::dict({{"alert", "cmd"}})}}));
  // The whole journal: the two refused answers left no line, and every accepted one arrived while
  // the application was active.
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"token 32 @0", "token error no network @0", "push cmd @0"}));
  app.setApplicationIconBadgeNumber(4);
  app.scheduleLocalNotification(Value::dict({{"alertBody", "x"}}));
  EXPECT_EQ(app.scheduledLocalNotifications().size(), 1u);
  app.cancelAllLocalNotifications();
  EXPECT_TRUE(app.scheduledLocalNotifications().empty());
  // Cancelling the local notifications leaves the badge number as it was set.
  EXPECT_EQ(app.applicationIconBadgeNumber(), 4);
}

}  // namespace
}  // namespace orv::platform
