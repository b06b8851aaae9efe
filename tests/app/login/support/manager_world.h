// The login service's steps after a login over the real bridge, label
// dispatcher, workspace core and MDM engine with the test gateway: the
// service bound as the login flow port, the notice manager recording its
// returns to the login screen, and the automatic login's completion
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_port.h"
#include "app/login/support/alerts.h"
#include "app/login/support/screen_world.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/notification_center.h"
#include "support/gateway_command.h"
#include "support/ui_observer.h"

namespace orv::app::login_test {

class RecordingNotices : public shell::ports::Notices {
 public:
  void quitToLogin() override {
    ++quits;
    if (onQuit) onQuit();
    Notices::quitToLogin();
  }
  int quits = 0;
  std::function<void()> onQuit;
};

struct Completion {
  std::int64_t code = -1;
  platform::Value info;
  bool flag = true;
};

// The hint on screen in the hint centre's view, or null.
inline std::shared_ptr<HintView> ShownHint() {
  const auto& host = HintViewCenter::defaultCenter().showView();
  if (!host) return nullptr;
  for (const auto& v : host->subviews()) {
    if (auto hint = std::dynamic_pointer_cast<HintView>(v)) return hint;
  }
  return nullptr;
}

inline std::string Text(const char* key) { return platform::Bundle::main().localizedString(key); }

class ManagerWorld : public ScreenWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    Mavlen_Main_SetUgDeviceID("ug-1");
    StartScreens();
    UseCertAuth(0);
    shell::ports::resetAll();
    bindLoginManagerPort();
    shell::ports::bindNotices(notices_);
    HintViewCenter::resignKeyWindow(window_);
    M().clearLoginCache();
    M().setAutoLoginCallback([this](std::int64_t code, const platform::Value& info, bool flag) {
      completions_.push_back({code, info, flag});
    });
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    SettleScreens();
    ReleaseScreens();
    MdmWorld::TearDown();
  }

  // The bundle configuration's keychainCertAuth.
  void UseCertAuth(int value) {
    UseConfigFolder("config" + std::to_string(++configs_),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>keychainCertAuth</key><integer>" +
                        std::to_string(value) + "</integer></dict></plist>\n");
  }

  static LoginManager& M() { return LoginManager::shareManage(); }

  // A command of the test gateway; its answer.
  static platform::Value Gw(const std::string& cmd, const std::string& members = {}) {
    return orv::test::GatewayCommand(*gw_, cmd, members);
  }
  // The requests of `path` the enrolment pages kept since the last call.
  static std::vector<platform::Value> EnrolRequests(const std::string& path) {
    std::vector<platform::Value> out;
    const platform::Value kept = Gw("enrol", R"("clear":true)");
    for (const platform::Value& r : kept["requests"].asArray()) {
      if (r["path"].asString() == path) out.push_back(r);
    }
    return out;
  }
  // How many binding checks reached the gateway since the last call.
  static std::size_t BindChecks() {
    std::size_t n = 0;
    const platform::Value kept = Gw("enrol", R"("clear":true)");
    for (const platform::Value& r : kept["requests"].asArray()) {
      const std::string path = r["path"].asString();
      n += path == "/orvantacheckassetbind.html" || path == "/orvantacheckassetbindafterlogin.html" ? 1 : 0;
    }
    return n;
  }

  // Whether the service still waits for a reply of `tag`.
  static bool Awaited(const std::string& tag) {
    for (const std::string& label : platform::NotificationCenter::defaultCenter().liveRegistrations()) {
      if (label.find(tag) != std::string::npos) return true;
    }
    return false;
  }

  static ::testing::AssertionResult PumpFor(const char* what, const std::function<bool()>& done) {
    if (orv::test::UiObserver::PumpUntil(done)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out waiting for " << what;
  }
  std::shared_ptr<RecordingNotices> notices_ = std::make_shared<RecordingNotices>();
  std::vector<Completion> completions_;
  int configs_ = 0;
};

}  // namespace orv::app::login_test
