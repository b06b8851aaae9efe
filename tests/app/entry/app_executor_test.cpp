// The app mode's commands on the application: the life cycle, URLs, pushes,
// the scripted network and the end of the run, each answered through the
// control channel as the program answers it.
#include "app/entry/app_executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/json.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::app {
namespace {

using platform::ApplicationState;

// Feeds text command lines to one AppExecutor through answerControlLine and compares each answer,
// the delegate calls it caused and, where a row has a check, the state left behind. The delegate
// records each callback as a short string in order, so a whole transition compares as one list.
// All commands share one application and one scripted network, so a command's result depends on
// those before it.
class Delegate : public platform::AppDelegate {
 public:
  std::vector<std::string> calls;
  void applicationWillResignActive(platform::Application&) override { calls.push_back("resign"); }
  void applicationDidEnterBackground(platform::Application&) override { calls.push_back("background"); }
  void applicationWillEnterForeground(platform::Application&) override { calls.push_back("foreground"); }
  void applicationDidBecomeActive(platform::Application&) override { calls.push_back("active"); }
  bool openURL(platform::Application&, const std::string& url, const std::string&, const platform::Value&) override {
    calls.push_back("url " + url);
    return url.rfind("orvantaapp:", 0) == 0;
  }
  void didReceiveRemoteNotification(platform::Application&, const platform::Value& payload) override {
    calls.push_back("push " + platform::writeJson(payload).value_or("?"));
  }
};

TEST(AppExecutor, EachCommandAnswersAndReachesTheApplication) {
  platform::testing::ScopedRuntime rt;
  auto& app = platform::Application::sharedApplication();
  Delegate delegate;
  app.setDelegate(&delegate);
  auto network = std::make_shared<platform::ScriptedReachability>(platform::ReachableViaWiFi,
                                                                  platform::WifiNetwork{"lab", AppExecutor::kBssid});
  int ends = 0;
  // The lambda holds `ends` by reference, so the counter is declared before the executor and
  // outlives it.
  AppExecutor executor(app, network, [&] { ++ends; });

  // Before the launch the life cycle has nothing to act on.
  EXPECT_EQ(answerControlLine("bg", executor), "error: the app has not launched\n");
  EXPECT_EQ(answerControlLine("url orvantaapp://x", executor), "error: the app has not launched\n");
  app.testing().launch();
  delegate.calls.clear();

  struct Case {
    const char* line;
    const char* answer;
    std::vector<std::string> calls;  // of the delegate
    std::function<void()> check;
  };
  // Row order matters: the first "fg" is refused because the launched app is not in the
  // background, the second "bg" because the first already put it there, and the later "fg" makes
  // it active again for the rows that follow.
  const std::vector<Case> cases = {
      {"fg", "error: the app is not in the background\n", {}, {}},
      {"bg",
       "ok\n",
       {"resign", "background"},
       [&] { EXPECT_EQ(app.applicationState(), ApplicationState::kBackground); }},
      {"bg", "error: the app is in the background already\n", {}, {}},
      {"fg", "ok\n", {"foreground", "active"}, [&] { EXPECT_EQ(app.applicationState(), ApplicationState::kActive); }},
      {"url orvantaapp://login?username=alice", "ok\n", {"url orvantaapp://login?username=alice"}, {}},
      {"url other://x", "error: the app did not open other://x\n", {"url other://x"}, {}},
      {"push {\"aps\":{\"alert\":\"hi\"}}", "ok\n", {"push {\"aps\":{\"alert\":\"hi\"}}"}, {}},
      {"push [1]", "error: push: the payload is not a JSON object\n", {}, {}},
      {"net none",
       "ok\n",
       {},
       [&] {
         EXPECT_EQ(network->status(), platform::NotReachable);
         EXPECT_FALSE(network->currentNetwork());
       }},
      {"net wwan", "ok\n", {}, [&] { EXPECT_EQ(network->status(), platform::ReachableViaWWAN); }},
      {"net wifi Guest network",
       "ok\n",
       {},
       [&] {
         EXPECT_EQ(network->status(), platform::ReachableViaWiFi);
         // Guards the dereference below; a failure here returns from this lambda only, so the loop
         // carries on.
         ASSERT_TRUE(network->currentNetwork());
         // The name keeps its space: the rest of the line after "wifi " is the network name.
         EXPECT_EQ(network->currentNetwork()->ssid, "Guest network");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    delegate.calls.clear();
    EXPECT_EQ(answerControlLine(c.line, executor), c.answer);
    EXPECT_EQ(delegate.calls, c.calls);
    // Rows with {} hold an empty std::function, which would throw if called.
    if (c.check) c.check();
  }
  // No row above may end the run, so the count of 1 below comes from quit alone.
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(executor.quitting());

  // quit answers, ends the run once, and a repeat asks nothing more.
  EXPECT_EQ(answerControlLine("quit", executor), "ok\n");
  EXPECT_EQ(answerControlLine("quit", executor), "ok\n");
  EXPECT_TRUE(executor.quitting());
  EXPECT_EQ(ends, 1);
  // Drains the main queue while the executor, the delegate and `ends` are still alive.
  rt.main().runUntilIdle();
  // The delegate is a local, so the shared application lets go of it before it is destroyed.
  app.setDelegate(nullptr);
}

}  // namespace
}  // namespace orv::app
