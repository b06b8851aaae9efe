// The notice manager over the real bridge, label dispatcher, workspace core
// and MDM engine with its notice queue: the login screens' world (the app's
// resources, a key main window with a plain root, the driver), a fresh
// manager per test, notices posted as the shell's channel posts them and
// queued ones pushed into the engine's queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/notice/notice_manager.h"
#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "base/tools/queue.h"
#include "app/login/support/screen_world.h"
#include "mdm/violation/violation.h"
#include "platform/bundle.h"
#include "platform/notification_center.h"

namespace orv::app::notice_test {

// A risky-app notice queued behind the one under test: its prompt showing
// says the queue moved on.
inline constexpr const char* kRiskAppFollower = R"({"msgCode":"riskapp","state":"5"})";

class NoticeWorld : public login_test::ScreenWorld {
 protected:
  using ScreenWorld::ScreenWorld;

  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    if (g_pstMsgCodeQueue.load() == nullptr) {
      g_pstMsgCodeQueue.store(ORVANTA_Queue_Create());
      ownQueue_ = true;
    }
    UseConfigFolder("config", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
    StartScreens();
    ASSERT_TRUE(driver_->settle());
    NoticeManager::sharedManager();
  }
  void TearDown() override {
    heard_.clear();
    MDM_API_ClearMsgCodeQueue();
    SettleScreens();
    ReleaseScreens();
    if (ownQueue_) ORVANTA_Queue_Destroy(g_pstMsgCodeQueue.exchange(nullptr));
    MdmWorld::TearDown();
  }

  // A message key's text in the app's string tables.
  static std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }
  // A notice as the core hands it to the shell's channel.
  void Post(const std::string& json) {
    shell::setMessage(json.c_str());
    ASSERT_TRUE(driver_->settle());
  }
  // A notice into the engine's queue: shown when it is the head.
  static void Queue(const std::string& json) { EXPECT_EQ(MDM_API_PushMsgCodeIntoQueueOrSendToUI(json.c_str()), 0u); }
  static int Queued() { return g_pstMsgCodeQueue.load()->count; }
  // The notices the screens received so far, by code.
  std::vector<std::string> Received() const {
    std::vector<std::string> codes;
    for (const auto& r : ui_->received()) codes.push_back(r.userInfo["msgCode"].asString());
    return codes;
  }
  // Pumps main until n notices have reached the screens.
  bool ReceivedCount(size_t n) {
    return orv::test::UiObserver::PumpUntil([&] { return ui_->received().size() >= n; });
  }
  // Until `pred` holds: the bridge's replies delivered on main and the
  // clock moved on, so presentations end (a bounded number of rounds).
  bool Until(const std::function<bool()>& pred) {
    for (int round = 0; round < 40 && !pred(); ++round) {
      orv::test::UiObserver::PumpUntil([&] { return pred() || shell::parkedBlockCount() == 0; },
                                       std::chrono::seconds(5));
      driver_->advance(0.5);
    }
    return pred();
  }
  // Records the posts of `name` from now on (user info kept).
  void Hear(const std::string& name) {
    heard_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this](const platform::Notification& n) { posts_.push_back({n.name, n.userInfo}); }));
  }
  struct Post_ {
    std::string name;
    platform::Value userInfo;
  };
  std::vector<Post_> posts_;

 private:
  std::vector<platform::Registration> heard_;
  bool ownQueue_ = false;
};

}  // namespace orv::app::notice_test
