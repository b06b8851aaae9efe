// The login service's observed state: every set is told, the tunnel state
// posts the title update on main only when it changed, and the LoginFlow
// port hands out one state for as long as it is bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::app::shell {
namespace login_state_test {

class ObservedState : public ::testing::Test {
 protected:
  void SetUp() override {
    ports::resetAll();
    state = ports::loginFlow()->observedState();
    titleUpdates = platform::NotificationCenter::defaultCenter().addObserver(
        kUpdateNavigationBarTitleNotification, nullptr, [this](const platform::Notification& n) {
          posts.push_back(platform::MainQueue::shared().isMainThread() && n.object == nullptr);
        });
  }
  void TearDown() override { ports::resetAll(); }

  platform::testing::ScopedRuntime rt;
  std::shared_ptr<LoginObservedState> state;
  std::vector<bool> posts;  // each post: on main without object
  platform::Registration titleUpdates;
};

TEST_F(ObservedState, TheTunnelStatePostsTheTitleUpdateOnMainOnlyWhenItChanged) {
  state->setCurNetStatus(0);
  rt.main().runUntilIdle();
  EXPECT_TRUE(posts.empty());

  state->setCurNetStatus(1);
  EXPECT_EQ(posts, std::vector<bool>{true});  // before the setter returned
  state->setCurNetStatus(1);
  rt.main().runUntilIdle();
  EXPECT_EQ(posts.size(), 1u);

  std::thread worker([this] { state->setCurNetStatus(2); });
  worker.join();
  EXPECT_EQ(state->curNetStatus().get(), 2);
  EXPECT_EQ(posts.size(), 1u);  // waits for the next main turn
  rt.main().runUntilIdle();
  EXPECT_EQ(posts, (std::vector<bool>{true, true}));
}

TEST_F(ObservedState, ObserversHearEverySetOnTheSettingThread) {
  std::vector<std::string> heard;
  auto onMain = [] { return platform::MainQueue::shared().isMainThread(); };
  auto a = state->isLogin().observe([&](const bool& v) { heard.push_back(std::string("isLogin ") + (v ? "1" : "0")); });
  auto b = state->isLoginFlow().observe([&](const bool& v) { heard.push_back(std::string("flow ") + (v ? "1" : "0")); });
  auto c = state->isInBeginAnimation().observe(
      [&](const bool& v) { heard.push_back(std::string("splash ") + (v ? "1" : "0")); });
  bool workerSawItself = false;
  auto d = state->curNetStatus().observe([&](const std::int64_t& v) {
    heard.push_back("net " + std::to_string(v));
    if (v == 2) workerSawItself = !onMain();
  });
  state->setIsLogin(false);  // equal values are told too
  ports::loginFlow()->observedState()->setIsLogin(true);
  ports::loginFlow()->observedState()->setIsLoginFlow(true);
  state->setIsInBeginAnimation(true);
  state->setCurNetStatus(0);
  ports::loginFlow()->observedState()->setCurNetStatus(1);
  std::thread worker([this] { state->setCurNetStatus(2); });
  worker.join();
  rt.main().runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::string>{"isLogin 0", "isLogin 1", "flow 1", "splash 1", "net 0", "net 1",
                                             "net 2"}));
  EXPECT_TRUE(workerSawItself);
  // The port hands out the same state every time; a newly bound flow owns
  // a fresh one.
  EXPECT_EQ(ports::loginFlow()->observedState(), state);
  ports::bindLoginFlow(std::make_shared<ports::LoginFlow>());
  const auto fresh = ports::loginFlow()->observedState();
  EXPECT_NE(fresh, state);
  EXPECT_FALSE(fresh->isLogin().get());
  EXPECT_EQ(fresh->curNetStatus().get(), 0);
}

}  // namespace login_state_test
}  // namespace orv::app::shell
