// The message manager over the real bridge, label dispatcher, MDM engine and
// workspace core with the user's encrypted message store: the app's
// resources in the bundle, a configuration of the test's (the message
// centre's side-menu entry shown, hidden or without "show"), conversations
// seeded as messages in the store, the test gateway's unread-count pages
// scripted through "enrol", and the login state set from a worker thread as
// the SDK sets it. The manager is made by the test (Manager()) after its
// configuration and user defaults are in place.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/login/support/screen_world.h"
#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_last.h"
#include "app/msgcenter/msg_names.h"
#include "app/shell/bridge.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "support/gateway_command.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/dbm/dbm.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app::msg_test {

using platform::Value;

class MsgWorld : public login_test::ScreenWorld {
 protected:
  using login_test::ScreenWorld::ScreenWorld;
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    {
      std::lock_guard g(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "alice");
    }
    std::snprintf(g_szUserName, sizeof g_szUserName, "alice");
    ASSERT_EQ(Mavlen_API_MsgCenter_Init(), 0u);
    Configure("<true/>");
    StartScreens();
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    heard_.clear();
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; }));
    EXPECT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, std::chrono::seconds(30)));
    SettleScreens();
    ReleaseScreens();
    DBM_API_Platform_UninitDB();
    g_szUserName[0] = '\0';
    MdmWorld::TearDown();
  }

  // The side menu's entry of the message centre in the configuration: its
  // "show" value as plist text (empty: no "show").
  void Configure(const std::string& show) {
    std::string entry = "<dict><key>path</key><string>orvanta.notification</string>";
    if (!show.empty()) entry += "<key>show</key>" + show;
    entry += "</dict>";
    UseConfigFolder("config",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>defaultApps</key><array><dict><key>path</key><string>orvanta.appShop</string>"
                    "<key>show</key><true/></dict>" +
                        entry + "</array></dict></plist>\n");
  }

  static MessageManager& Manager() { return MessageManager::sharedManager(); }

  // A message for the app of `bundle` (one of the store's built-in apps) and
  // its unread count set to `unread`; the app's row id.
  static std::int64_t Seed(const char* bundle, std::int32_t unread, const char* summary = "hello",
                           std::uint32_t date = 1700000000) {
    DBM_APP_INFO_S* row = nullptr;
    EXPECT_EQ(DBM_API_Platform_GetAppByBuddle(bundle, &row), DBM_OK);
    if (row == nullptr) return 0;
    const std::uint32_t appId = row->ulAppID;
    Mavlen_FreeAppInfo(row);
    DBM_MESSAGE_DETAIL_S m{};
    m.ulAppID = appId;
    m.ulDate = date;
    m.pcTitle = const_cast<char*>("");
    m.pcAbstract = const_cast<char*>(summary);
    m.pcAction = const_cast<char*>("appschema;mailbox");
    EXPECT_EQ(Mavlen_API_MsgCenter_InsertMessage(&m), DBM_OK);
    EXPECT_EQ(DBM_API_Platform_UpdateAppUnreadNumByAppID(appId, unread), DBM_OK);
    return appId;
  }

  // The store's conversation list as the screens read it.
  static std::vector<std::shared_ptr<MsgLast>> Conversations() {
    char* out = nullptr;
    Mavlen_API_TAG_Msg_GetAppLastMsgList(&out);
    const std::string text = out != nullptr ? out : "";
    std::free(out);
    std::vector<std::shared_ptr<MsgLast>> list;
    const auto read = platform::readJson(text);
    EXPECT_TRUE(read.has_value()) << text;
    if (!read) return list;
    for (const Value& item : (*read)["items"].asArray()) list.push_back(MsgLast::fromAppLastMsgItem(item));
    return list;
  }
  static std::shared_ptr<MsgLast> Conversation(const std::string& bundle) {
    for (auto& m : Conversations()) {
      if (m->corvixID == bundle) return m;
    }
    ADD_FAILURE() << "no conversation of " << bundle;
    return std::make_shared<MsgLast>();
  }

  // The enrolment pages' script; their kept requests of `path` (all of them
  // forgotten).
  static Value Script(const std::string& members) { return orv::test::GatewayCommand(*gw_, "enrol", members); }
  static std::vector<Value> Kept(const std::string& path) {
    std::vector<Value> out;
    const Value kept = Script(R"("clear":true)");
    for (const Value& r : kept["requests"].asArray()) {
      if (r["path"].asString() == path) out.push_back(r["fields"]);
    }
    return out;
  }
  static constexpr const char* kUpdatePage = "/mdm_updateUnreadCount.html";
  static constexpr const char* kCountListPage = "/mdm_getUnreadCountList.html";

  // The login state as the SDK sets it: on a thread of its own.
  static void SetLogin(bool login, std::int64_t net) {
    auto state = shell::ports::loginFlow()->observedState();
    std::thread sdk([&] {
      state->setIsLogin(login);
      state->setCurNetStatus(net);
    });
    sdk.join();
    platform::MainQueue::shared().runUntilIdle();
  }

  // Main pumped until every bridge request has had its reply.
  static bool Answered() {
    return orv::test::UiObserver::PumpUntil([] { return shell::parkedBlockCount() == 0; });
  }
  // The clock moved on by `seconds`, each reply asked for then handled.
  void Advance(double seconds) {
    driver_->advance(seconds);
    EXPECT_TRUE(Answered());
  }

  // The persisted queue: name -> (unread, read).
  static std::map<std::string, std::pair<std::int64_t, std::int64_t>> Persisted() {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    for (const Value& e : platform::UserDefaults::standard().arrayForKey(kMsgUploadQueuesKey).asArray()) {
      out[e["appid"].asString()] = {e["unreadmsgnum"].asInt(), e["readmsgnum"].asInt()};
    }
    return out;
  }

  // Records the posts of `name` from now on, with whether they came on
  // main.
  struct Heard {
    std::string name;
    Value object;
    bool onMain = false;
  };
  void Hear(const std::string& name) {
    heard_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this](const platform::Notification& n) {
          posts_.push_back({n.name, n.userInfo[kMsgObjectKey], platform::MainQueue::shared().isMainThread()});
        }));
  }
  std::vector<Heard> Posts(const std::string& name) const {
    std::vector<Heard> out;
    for (const auto& p : posts_) {
      if (p.name == name) out.push_back(p);
    }
    return out;
  }
  std::vector<Heard> posts_;

 private:
  std::vector<platform::Registration> heard_;
};

}  // namespace orv::app::msg_test
