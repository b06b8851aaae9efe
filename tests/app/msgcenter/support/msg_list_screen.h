// The conversation list screen's world: the message store world with the
// list shown in a navigation stack on the phone, or the split on a wide
// tablet, the badge notices heard, and helpers to reach rows and cells.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_navigation_controller.h"
#include "app/msgcenter/msg_list_view_controller.h"
#include "app/msgcenter/msg_split_view_controller.h"
#include "app/msgcenter/support/msg_world.h"
#include "platform/application.h"

namespace orv::app::msg_test {

inline platform::DeviceProfile WidePad() {
  auto p = platform::DeviceProfile::pad();
  p.screenWidth = 1024;
  p.screenHeight = 768;
  return p;
}

class MsgListScreen : public MsgWorld {
 protected:
  using MsgWorld::MsgWorld;
  void SetUp() override {
    MsgWorld::SetUp();
    if (HasFatalFailure()) return;
    Manager();
    Hear(kAppCenterShouldUpdateAppOrWebBadgeNum);
    Hear(kMMReceiveTabMenuNumNotificaton);
    Hear(kMRIsCurrentVCNotificaton);
  }
  static platform::Application& App() { return platform::Application::sharedApplication(); }
  static void Post(const std::string& name, Value userInfo = {}) {
    platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
  }
  // The phone's list as the side menu makes it (titled), in a navigation stack, shown.
  std::shared_ptr<UIMsgNavigationRootViewController> ShowList() {
    auto list = std::dynamic_pointer_cast<UIMsgNavigationRootViewController>(
        makeMessageCentreScreen(platform::Idiom::kPhone));
    nav_ = std::make_shared<BaseNavigationController>(list);
    window_->setRootViewController(nav_);
    EXPECT_TRUE(driver_->settle());
    return list;
  }
  // The tablet's split as the side menu makes it, as the first screen of a stack, shown.
  std::shared_ptr<UIMsgViewController_iPad> ShowSplit() {
    auto split = std::dynamic_pointer_cast<UIMsgViewController_iPad>(makeMessageCentreScreen(platform::Idiom::kPad));
    nav_ = std::make_shared<BaseNavigationController>(split);
    window_->setRootViewController(nav_);
    EXPECT_TRUE(driver_->settle());
    return split;
  }
  void Reload() {
    Post(kMsgReloadMsgCenterNotification);
    EXPECT_TRUE(Answered());
    EXPECT_TRUE(driver_->settle());
  }
  static std::shared_ptr<DAContextMenuCell> Cell(UIMsgNavigationRootViewController& list, long row) {
    return std::dynamic_pointer_cast<DAContextMenuCell>(list.tableView()->cellForRowAtIndexPath({0, row}));
  }
  static long Row(const UIMsgNavigationRootViewController& list, const char* bundle) {
    for (std::size_t i = 0; i < list.msgArray().size(); ++i) {
      if (list.msgArray()[i]->corvixID == bundle) return static_cast<long>(i);
    }
    return -1;
  }
  void Tap(UIMsgNavigationRootViewController& list, long row) {
    list.didSelectRowAtIndexPath(*list.tableView(), {0, row});
    EXPECT_TRUE(driver_->settle());
  }
  std::string TabCount() const {
    const auto posts = Posts(kMMReceiveTabMenuNumNotificaton);
    return posts.empty() ? "(none)" : posts.back().object[0]["num"].asString();
  }
  static void Pin(std::int64_t appId) {
    char* out = nullptr;
    const std::string in = "{\"appId\":" + std::to_string(appId) + ",\"topFlag\":1}";
    Mavlen_API_TAG_Msg_SetTopByAppID(in.c_str(), &out);
    ASSERT_NE(out, nullptr);
    std::free(out);
  }
  std::shared_ptr<BaseNavigationController> nav_;
};

class MsgListPhone : public MsgListScreen {};
class MsgListTablet : public MsgListScreen {
 protected:
  MsgListTablet() : MsgListScreen(WidePad()) {}
};

// Local time is UTC while it lives (the rows' times in the goldens).
class ZoneUtc {
 public:
  ZoneUtc() {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~ZoneUtc() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace orv::app::msg_test
