// The store manager over the real bridge, label dispatcher, workspace core,
// MDM engine and the test gateway's store pages: the login screens' world
// (the app's resources, a key main window, the driver), the client's own
// bundle identifier, a fresh manager per test, the posts of the store's
// notifications as observers see them, and held gateway pages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/login/support/screen_world.h"
#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "app/shell/ports.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "mdm/interface/interface.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "support/gateway_command.h"
#include "support/ui_observer.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/login/session.h"
#include "workbench/policy/policy.h"

// Values in failure messages by their printed form.
namespace orv::platform {
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace orv::platform

namespace orv::app::store_test {

inline constexpr const char* kOwnBundleId = "com.example.orvanta";
inline constexpr const char* kOwnBundleVersion = "7.1.2";
inline constexpr const char* kListPage = "/mdm/u7/s9/Mdm/getapplist.html";
inline constexpr const char* kTypePage = "/mdm/u7/s9/Mdm/getapptype.html";
inline constexpr const char* kDownloadPage = "/mdm/u7/s9/Mdm/download";

// The engine's handler of one "mdm" request refused (answers "0") while
// this lives.
class RefusedMdmRequest {
 public:
  explicit RefusedMdmRequest(const char* name) {
    for (auto& entry : g_stMdmLabel) {
      if (std::strcmp(entry.acName, name) == 0) entry_ = &entry;
    }
    EXPECT_NE(entry_, nullptr) << name;
    if (entry_ == nullptr) return;
    saved_ = entry_->pfnFunc;
    entry_->pfnFunc = [](char*, uint32_t, char**, uint32_t*) -> uint32_t { return 1; };
  }
  ~RefusedMdmRequest() {
    if (entry_ != nullptr) entry_->pfnFunc = saved_;
  }
  RefusedMdmRequest(const RefusedMdmRequest&) = delete;
  RefusedMdmRequest& operator=(const RefusedMdmRequest&) = delete;

 private:
  std::remove_reference_t<decltype(g_stMdmLabel[0])>* entry_ = nullptr;
  decltype(g_stMdmLabel[0].pfnFunc) saved_ = nullptr;
};

// The engine's handler of one "mdm" request counted while this lives (one
// at a time); it still answers as before.
class CountedMdmRequest {
 public:
  explicit CountedMdmRequest(const char* name) {
    for (auto& entry : g_stMdmLabel) {
      if (std::strcmp(entry.acName, name) == 0) entry_ = &entry;
    }
    EXPECT_NE(entry_, nullptr) << name;
    if (entry_ == nullptr) return;
    calls_ = 0;
    saved_ = entry_->pfnFunc;
    entry_->pfnFunc = [](char* param, uint32_t length, char** reply, uint32_t* replyLength) -> uint32_t {
      ++calls_;
      return saved_(param, length, reply, replyLength);
    };
  }
  ~CountedMdmRequest() {
    if (entry_ != nullptr) entry_->pfnFunc = saved_;
  }
  CountedMdmRequest(const CountedMdmRequest&) = delete;
  CountedMdmRequest& operator=(const CountedMdmRequest&) = delete;
  static int calls() { return calls_.load(); }

 private:
  std::remove_reference_t<decltype(g_stMdmLabel[0])>* entry_ = nullptr;
  static inline decltype(g_stMdmLabel[0].pfnFunc) saved_ = nullptr;
  static inline std::atomic<int> calls_{0};
};

class StoreWorld : public login_test::ScreenWorld {
 protected:
  using ScreenWorld::ScreenWorld;

  void SetUp() override {
    savedMdm_ = g_stMavlenPolicyCfgSave.ulMdmEnable;
    std::filesystem::create_directories(rt_.root() + "/bundle");
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << kOwnBundleId << "</string><key>CFBundleVersion</key><string>" << kOwnBundleVersion
        << "</string></dict></plist>\n";
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    StoreCommand(R"("uid":"u7","sid":"s9")");
    UseConfig("");
    StartScreens();
    ASSERT_TRUE(driver_->settle());
  }
  void TearDown() override {
    heard_.clear();
    Mavlen_Pelmora_SetMailFlag(0);
    shell::RunByThirdAppNum.store(0);
    {
      std::lock_guard lock(g_mutexDetectAppRunnable);
      Mavlen_FreeAppList(&g_stMavlenCTX.stAppInfo.stAppListHead);
      g_stMavlenCTX.stAppInfo.ulNum = 0;
    }
    SettleScreens();
    ReleaseScreens();
    MdmWorld::TearDown();
    // After the engine's threads (an accepted install's watch reads it).
    g_stMavlenPolicyCfgSave.ulMdmEnable = savedMdm_;
  }
  // A phone whose model names the simulator (the development device's paths).
  static platform::DeviceProfile SimulatorPhone() {
    auto p = platform::DeviceProfile::phone();
    p.model = "iPhone Simulator";
    return p;
  }

  static AppStoreManager& Manager() { return AppStoreManager::sharedManager(); }

  // The configuration: these plist entries (<key>...</key> pairs) only.
  void UseConfig(const std::string& entries) {
    static int made = 0;
    UseConfigFolder(
        "config" + std::to_string(++made),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n");
  }

  // The store pages' scripted state; the answer.
  static platform::Value StoreCommand(const std::string& members) {
    return orv::test::GatewayCommand(*gw_, "store", members);
  }
  // The gateway's catalogue (its command channel reads one line). Flags are
  // JSON booleans, as the engine reads them.
  static void SetCatalogue(std::string itemsJson) {
    std::erase(itemsJson, '\n');
    StoreCommand("\"catalogue\":" + itemsJson);
  }
  // The detail page of `packageURL` names these description pictures; the
  // download page serves each by its extension (a picture for .png .jpg
  // .gif .bmp).
  static void ServeDetail(const std::string& packageURL, const std::vector<std::string>& pictures) {
    platform::Value::Array names;
    for (const auto& p : pictures) names.emplace_back(p);
    const platform::Value detail = platform::Value::dict(
        {{"isJsonNormal", "true"},
         {"appInfoDetail", platform::Value::dict({{"updateTime", "2026-01-01"},
                                                  {"os", "ios"},
                                                  {"osVersion", "9"},
                                                  {"description", "pictures"},
                                                  {"descriptionImages", platform::Value(std::move(names))}})}});
    const platform::Value details = platform::Value::dict({{packageURL, *platform::writeJson(detail)}});
    StoreCommand("\"details\":" + *platform::writeJson(details));
  }
  // Where the engine keeps a package's description picture.
  std::string PicturePath(const std::string& packageName, const std::string& picture) const {
    return home_ + "/OrvantaIconDownload/" + packageName + "/" + picture;
  }
  // The gateway's navigation apps as the core keeps them (the engine's
  // workspace list reads them): schemes as "appschema://<path>".
  struct NavApp {
    std::string name;
    std::string path;
    std::string devicetype;
    std::int32_t type = 0;
  };
  void WriteNavigation(const std::vector<NavApp>& apps) {
    const std::string folder = home_ + "/Orvanta/Icon";
    for (const std::string& dir : {home_ + "/Orvanta", folder}) {
      if (kvy_access(dir.c_str(), F_OK) != 0) {
        ASSERT_EQ(kvy_mkdir(dir.c_str()), 0) << dir;
      }
    }
    KVY_DLIST_S head;
    KVY_DList_HeadInit(&head);
    for (const NavApp& app : apps) {
      auto* a = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
      std::snprintf(a->aucName, sizeof a->aucName, "%s", app.name.c_str());
      std::snprintf(a->aucPath, sizeof a->aucPath, "%s", app.path.c_str());
      std::snprintf(a->aucIconPath, sizeof a->aucIconPath, "%s/%s.png", folder.c_str(), app.name.c_str());
      std::snprintf(a->aucDeviceType, sizeof a->aucDeviceType, "%s", app.devicetype.c_str());
      a->ulType = app.type;
      KVY_DList_AddPrev(&a->stLink, &head);
    }
    EXPECT_EQ(Mavlen_SaveAppList((folder + "/gateapplist").c_str(), &head), 0u);
    Mavlen_FreeAppList(&head);
  }
  // The workspace items fetched once through the manager; the reply its
  // block got (null when it was not called).
  platform::Value LoadWorkspace() {
    platform::Value got;
    bool done = false;
    Manager().getAppStoreAndCallBack([&](const platform::Value& reply) {
      got = reply;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; })) << "the workspace reply";
    return got;
  }
  // The items' "flag:path" in order.
  static std::vector<std::string> FlagPaths(const platform::Value& items) {
    std::vector<std::string> out;
    for (const auto& i : items.asArray()) out.push_back(appFieldText(i["flag"]) + ":" + appFieldText(i["path"]));
    return out;
  }

  // The app-list pages the gateway received.
  static size_t ListRequests() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == kListPage ? 1 : 0;
    return n;
  }
  // The next reply of `path` held until Release(gate), then `body`.
  static void Hold(const std::string& method, const std::string& path, const std::string& gate, const std::string& body,
                   bool repeat = false) {
    orv::test::GatewayPageReply held;
    held.body = body;
    held.gate = gate;
    ASSERT_TRUE(gw_->SetPage(method, path, {held}, repeat));
  }
  static void Release(const std::string& gate) { ASSERT_TRUE(gw_->ReleasePage(gate)); }

  // Pumps main (replies delivered) until `pred` holds (bounded).
  static bool Until(const std::function<bool()>& pred) {
    return platform::MainQueue::shared().runUntil(pred, std::chrono::seconds(60));
  }
  // Every bridge request answered and its reply handled. The engine waits for
  // a screenshot download in steps on the clock: a request that began such a
  // wait before the download finished is answered once the clock moves on.
  static ::testing::AssertionResult Answered() {
    if (orv::test::UiObserver::PumpMovingClock([] { return shell::parkedBlockCount() == 0; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "still waiting for " << ::testing::PrintToString(shell::parkedRequests());
  }

  // Records the posts of `name` from now on.
  struct Heard {
    std::string name;
    const void* object;
    platform::Value userInfo;
    bool onMain;
  };
  void Hear(const std::string& name) {
    heard_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this, name](const platform::Notification& n) {
          posts_.push_back({name, n.object, n.userInfo, platform::MainQueue::shared().isMainThread()});
        }));
  }
  size_t Posts(const std::string& name) const {
    size_t n = 0;
    for (const auto& p : posts_) n += p.name == name ? 1 : 0;
    return n;
  }
  std::vector<std::string> PostNames() const {
    std::vector<std::string> out;
    for (const auto& p : posts_) out.push_back(p.name);
    return out;
  }

  // The gateway policy's MDM switch as the saved policy holds it.
  // Put back when the world ends.
  static void SetMdm(bool on) { g_stMavlenPolicyCfgSave.ulMdmEnable = on ? 1 : 0; }
  // An app on the device answering `scheme`.
  void InstallApp(const std::string& bundleId, const std::string& scheme) {
    ASSERT_TRUE(rt_.runtime().urlOpener().installedApps().registerApp(bundleId, {scheme}));
  }

  // The tunnel's state as the store reads it (1: online).
  static platform::Observable<std::int64_t>& Net() {
    return shell::ports::loginFlow()->observedState()->curNetStatus();
  }
  static void MdmCommand(const std::string& members) { orv::test::GatewayCommand(*gw_, "mdm", members); }
  // The engine's next "installapp" answers: a plist the device sent, or a
  // failed gateway post.
  static void InstallAnswers(const std::string& reply) { MdmCommand(R"("ioscmd":{"installapp":)" + reply + "}"); }

  // The apps the gateway was asked to install (or uninstall), in order: the
  // identifier, else the store id.
  static std::vector<std::string> InstallsAsked(const std::string& command = "installapp") {
    std::vector<std::string> out;
    for (const auto& r : gw_->PageRequests()) {
      if (r.path != "/ioscmd.html") continue;
      std::map<std::string, std::string> values;
      std::size_t at = 0;
      while (at <= r.query.size()) {
        std::size_t end = r.query.find('&', at);
        if (end == std::string::npos) end = r.query.size();
        const std::string pair = r.query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) values[pair.substr(0, eq)] = pair.substr(eq + 1);
        at = end + 1;
      }
      if (values["ioscmd"] != command) continue;
      out.push_back(values.count("identifier") ? values["identifier"] : values["iTunesStoreID"]);
    }
    return out;
  }

  // The engine's notice text as the notice manager gets it from the channel
  // (numbers as their text).
  static platform::Value InstallNotice(const std::string& packageName, const std::string& storeId, int state) {
    const std::string text = R"({"msgCode":"mdm_install","packageName":")" + packageName + R"(","iTunesStoreID":")" +
                             storeId + R"(","state":)" + std::to_string(state) + R"(,"appName":"A","appType":"t"})";
    return shell::dictionaryByHandleJsonString(text);
  }
  // ... handed over as the notice manager does.
  static void HandInstallNotice(const std::string& packageName, const std::string& storeId, int state) {
    shell::ports::appStore()->onInstall(InstallNotice(packageName, storeId, state));
  }

  static platform::Value SchemeMap() {
    return platform::UserDefaults::standard().dictionaryForKey(kIdentifierUrlSchemeDictionaryKey);
  }
  static std::vector<std::string> Identifiers(const AppStoreManager::AppListRef& list) {
    std::vector<std::string> out;
    if (list) {
      for (const auto& m : *list) out.push_back(appFieldText(m->identifier()));
    }
    return out;
  }

  // The catalogue fetched once through the manager; the reply its block got.
  platform::Value LoadCatalogue() {
    platform::Value got;
    bool done = false;
    Manager().getAppListAndCallBack([&](const platform::Value& reply) {
      got = reply;
      done = true;
    });
    EXPECT_TRUE(Until([&] { return done; })) << "the app-list reply";
    return got;
  }

  // The text of the hint on screen ("" for none).
  static std::string HintText() {
    const auto& host = HintViewCenter::defaultCenter().showView();
    if (!host) return "";
    for (const auto& v : host->subviews()) {
      if (auto hint = std::dynamic_pointer_cast<HintView>(v)) return hint->showText().value_or("");
    }
    return "";
  }
  // The texts of the calls a port recorded, in order.
  static std::vector<std::string> CallTexts(const shell::ports::Recorder& recorder) {
    std::vector<std::string> out;
    for (const auto& c : recorder.calls()) out.push_back(c.text);
    return out;
  }

  std::vector<Heard> posts_;

 private:
  std::vector<platform::Registration> heard_;
  std::uint32_t savedMdm_ = 0;
};

}  // namespace orv::app::store_test
