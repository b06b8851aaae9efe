// The notice world as the login, location and app-list reactions are
// watched: whether the login screen is up, the bridge's replies handled,
// and a return to a workspace without screens or queued notices between
// cases of a table.
#pragma once

#include <string>

#include "app/kit/base_navigation_controller.h"
#include "app/login/login_view_controller.h"
#include "app/login/support/alerts.h"
#include "app/notice/notice_names.h"
#include "app/notice/support/notice_world.h"

namespace orv::app::notice_test {

class NoticeFlow : public NoticeWorld {
 protected:
  using NoticeWorld::NoticeWorld;

  void SetUp() override {
    NoticeWorld::SetUp();
    if (HasFatalFailure()) return;
    Hear(kDidReturnToLoginNotification);
  }
  // A login navigation on the chain presented from the main window's root.
  bool LoginUp() const {
    for (auto vc = window_->rootViewController()->presentedViewController(); vc; vc = vc->presentedViewController()) {
      auto nav = std::dynamic_pointer_cast<BaseNavigationController>(vc);
      if (nav && !nav->viewControllers().empty() &&
          std::dynamic_pointer_cast<LoginViewController>(nav->viewControllers().front())) {
        return true;
      }
    }
    return false;
  }
  bool Presented() const { return window_->rootViewController()->presentedViewController() != nullptr; }
  size_t Returns() const {
    size_t n = 0;
    for (const auto& p : posts_) n += p.name == kDidReturnToLoginNotification;
    return n;
  }
  // Every request answered and the clock moved on.
  void Answered() {
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil([] { return orv::test::UiObserver::RequestsAnswered(); }));
    driver_->advance(1);
    ASSERT_TRUE(driver_->settle());
  }
  // Back to a workspace without alert, presented screens or queued notices.
  void Reset() {
    if (auto alert = login_test::ShownAlert()) {
      ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
    }
    Answered();
    MDM_API_ClearMsgCodeQueue();
    if (Presented()) window_->rootViewController()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(driver_->settle());
    Answered();
    if (Presented()) window_->rootViewController()->dismissViewControllerAnimated(false);
    ASSERT_TRUE(driver_->settle());
    posts_.clear();
  }
};

}  // namespace orv::app::notice_test
