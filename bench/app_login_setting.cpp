// The gateway policy's reply handled by the login settings object on main:
// the merge of 30 keys, the lock time's default, the terminal's removal
// notice, the gesture lock's flag, the title request, the app-list and lock
// ports, the policy notice; beside the same reply posted to an empty block.
// Both register for the reply's name and post it, as the bridge delivers
// it, and run main until idle; ours also answers the title request the
// handler sends, as a refusing core does. The bound ports do nothing (their
// subsystems' work is theirs), and a saved violation state keeps the
// restore, a background job, out of the figure. The ratio is the settings
// object's own cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/login/login_setting.h"
#include "app/shell/ports.h"
#include "mdm/violation/violation.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"
#include "support/ui_runtime.h"

namespace {

using orv::platform::NotificationCenter;
using orv::platform::Value;
namespace ports = orv::app::shell::ports;

constexpr const char* kPolicyTag = "mavlen/mavlen_getGateWayPolicy";
constexpr const char* kTitleTag = "mdm/mdm_getselfdefinedinfo";

struct QuietNotices : ports::Notices {
  void uploadDeviceInfomation() override {}
};
struct QuietStore : ports::AppStore {
  void getAppListAndCallBack(std::function<void()>) override {}
  void getAppStoreAndCallBack(std::function<void()>) override {}
};
struct QuietLock : ports::GestureLock {
  void checkLockByGateWayPolicy() override {}
};

// The core's policy reply: its 29 keys and the errorCode, as the bridge
// hands them over.
Value PolicyReply() {
  Value::Dict data;
  const char* keys[] = {"secureMailEn", "permitSendMail", "attachmentForwardEn", "attachmentSaveEn",
                        "thirdpartymailEn", "attachmentSendEn", "extendWorkingFileEn", "onlineBrowseEn",
                        "secureMailLandMode", "secureBrowserEn", "autoLockOrvantaEn", "SimpleLockOrvantaSet",
                        "offlineLoginEn", "welcomePage", "accesscheckEn", "appStoreEn", "securePlatformEn",
                        "serverTypePolicy", "safecheckmode", "locationstate", "mdmconfigInstall", "mailProtocol"};
  for (const char* key : keys) data[key] = Value("1");
  data["errorCode"] = Value(0);
  data["lockOrvantaTime"] = Value("0");
  data["terminalEn"] = Value("0");
  data["welcomeName"] = Value("AppCenter");
  data["welcomeUrl"] = Value("null");
  data["welcomeIcon"] = Value("null");
  data["emailAddress"] = Value("alice@corp.example");
  return Value::dict({{"ret", "1"}, {"outputdata", Value(data)}});
}

class World {
 public:
  World() {
    ports::resetAll();
    ports::bindNotices(std::make_shared<QuietNotices>());
    ports::bindAppStore(std::make_shared<QuietStore>());
    ports::bindGestureLock(std::make_shared<QuietLock>());
    g_ulIllegalActFileExists.store(1);
  }
  ~World() {
    g_ulIllegalActFileExists.store(0);
    ports::resetAll();
  }

 private:
  orv::bench::BenchRuntime rt_;
};

void OursPolicyReply(benchmark::State& state) {
  World world;
  auto& centre = NotificationCenter::defaultCenter();
  auto& main = orv::platform::MainQueue::shared();
  orv::app::LoginSetting& s = orv::app::LoginSetting::shareManage();
  const Value reply = PolicyReply();
  const Value refused = Value::dict({{"ret", "0"}});
  const std::size_t registrations = centre.registrationCount();
  for (auto _ : state) {
    // The registration the request makes; the request itself is not sent.
    centre
        .addObserver(
            kPolicyTag, nullptr, [&s](const orv::platform::Notification& n) { s.onGatewaySettingsCallback(n); }, &s)
        .release();
    centre.post(kPolicyTag, nullptr, reply);
    // No dispatcher runs here: the title request the handler sent is
    // answered as a refusing core answers it, which takes its registration
    // away (left, the registrations would pile up over the iterations).
    centre.post(kTitleTag, nullptr, refused);
    main.runUntilIdle();
  }
  if (centre.registrationCount() != registrations) state.SkipWithError("registrations were left behind");
  // The reply went through the whole handler, not an early way out.
  const Value lock = s.getSettingWithKey("lockOrvantaTime", Value());
  if (lock.type() != Value::Type::kString || lock.asString() != "180") state.SkipWithError("the reply was not merged");
}

void RefEmptyBlock(benchmark::State& state) {
  World world;
  auto& centre = NotificationCenter::defaultCenter();
  auto& main = orv::platform::MainQueue::shared();
  const Value reply = PolicyReply();
  int observer = 0;
  long delivered = 0;
  for (auto _ : state) {
    centre
        .addObserver(
            kPolicyTag, nullptr,
            [&](const orv::platform::Notification& n) {
              centre.removeObserver(&observer, n.name);
              ++delivered;
            },
            &observer)
        .release();
    centre.post(kPolicyTag, nullptr, reply);
    main.runUntilIdle();
  }
  benchmark::DoNotOptimize(delivered);
}

}  // namespace

BENCHMARK(OursPolicyReply)->Name("ours/login_policy_reply_on_main")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefEmptyBlock)->Name("ref/login_policy_reply_on_main")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
