// The store world as the app rows and the detail header meet it: MDM on,
// the tunnel online, the store port bound, a catalogue of two apps, records
// made for one test, icon files in the sandbox, the pictures shown, and a
// delegate of both rows that records what it hears.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/store/app_list_cell.h"
#include "app/store/commentary_head_cell.h"
#include "app/store/store_port.h"
#include "app/store/support/store_world.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/codec.h"
#include "platform/ui/image.h"
#include "security/doclist/mavlen.h"
#include "workbench/context/context.h"

namespace orv::app::store_test {

inline std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

// The file name of the picture an image view shows ("" for none or one
// made from bytes).
inline std::string PictureFile(const platform::ui::ImageView& view) {
  const auto image = view.image();
  return image ? std::filesystem::path(image->path()).filename().string() : std::string();
}
inline std::string DefaultPicture() {
  return std::filesystem::path(platform::ui::Image::named("appIcon.png")->path()).filename().string();
}
inline std::string ViolationPicture() {
  return std::filesystem::path(platform::ui::Image::named("violationApp.png")->path()).filename().string();
}
// Pumps main until the view shows the picture of that file name.
inline bool ShowsPicture(const platform::ui::ImageView& view, const std::string& file) {
  return platform::MainQueue::shared().runUntil([&] { return PictureFile(view) == file; }, std::chrono::seconds(20));
}

// Records the operations it answers, in words.
class Listener : public AppListCellDelegate, public CommentaryHeadCellDelegate {
 public:
  static inline const std::set<AppCellOperation> kAll = {AppCellOperation::kWillInstall,
                                                         AppCellOperation::kInstallReady,
                                                         AppCellOperation::kInstallResponseWithResult,
                                                         AppCellOperation::kInstallWithResult,
                                                         AppCellOperation::kUnInstallReady,
                                                         AppCellOperation::kUnInstallResponseWithResult,
                                                         AppCellOperation::kUnInstallWithResult};
  explicit Listener(std::set<AppCellOperation> answers) : answers_(std::move(answers)) {}

  std::vector<std::string> heard;
  bool allowInstall = true;

  bool answersOperation(AppCellOperation op) const override { return answers_.count(op) != 0; }
  bool appCellWillInstall(AppListCell&) override {
    heard.push_back("will install");
    return allowInstall;
  }
  void appCellInstallReady(AppListCell&) override { heard.push_back("ready"); }
  void appCellInstallResponseWithResult(AppListCell&, bool ok) override { Said("response", ok); }
  void appCellInstallWithResult(AppListCell&, bool ok) override { Said("installed", ok); }
  void appCellUnInstallReady(AppListCell&) override { heard.push_back("uninstall ready"); }
  void appCellUnInstallResponseWithResult(AppListCell&, bool ok) override { Said("uninstall response", ok); }
  void appCellUnInstallWithResult(AppListCell&, bool ok) override { Said("uninstalled", ok); }
  void appCellInstallReady(CommentaryHeadCell&) override { heard.push_back("ready"); }
  void appCellInstallResponseWithResult(CommentaryHeadCell&, bool ok) override { Said("response", ok); }
  void appCellInstallWithResult(CommentaryHeadCell&, bool ok) override { Said("installed", ok); }
  void appCellUnInstallReady(CommentaryHeadCell&) override { heard.push_back("uninstall ready"); }
  void appCellUnInstallResponseWithResult(CommentaryHeadCell&, bool ok) override { Said("uninstall response", ok); }
  void appCellUnInstallWithResult(CommentaryHeadCell&, bool ok) override { Said("uninstalled", ok); }

 private:
  void Said(const char* what, bool ok) { heard.push_back(std::string(what) + (ok ? " YES" : " NO")); }
  std::set<AppCellOperation> answers_;
};

// The catalogue of the row tests: an app with a scheme and one without.
inline constexpr const char* kCellCatalogue =
    R"([{"identifier":"com.a","appName":"A","isSync":true,"state":"caninstall","cfbundleurlschemes":"a1",)"
    R"("plist":"https://x/a.plist","isMDMInstall":true,"appVersion":"1.0"},)"
    R"({"identifier":"com.b","appName":"B","isSync":true,"state":"caninstall","plist":"https://x/b.plist",)"
    R"("isMDMInstall":true}])";

class CellWorld : public StoreWorld {
 protected:
  using StoreWorld::StoreWorld;

  void SetUp() override {
    StoreWorld::SetUp();
    if (HasFatalFailure()) return;
    SetMdm(true);
    Net().set(1);
    bindAppStorePort();
  }
  void TearDown() override {
    shell::ports::bindAppStore(nullptr);
    StoreWorld::TearDown();
  }

  void LoadTheCatalogue() {
    SetCatalogue(kCellCatalogue);
    LoadCatalogue();
    ASSERT_EQ(Manager().buffe()->size(), 2u);
    ASSERT_TRUE(Answered()) << "the installed list the load asks for";
  }
  static AppListModelPtr Record(const char* identifier) {
    return Manager().getModelFromAppListByPackageName(platform::Value(identifier));
  }
  // A record of this test only.
  static AppListModelPtr Model(const std::string& identifier, const char* state, const platform::Value& scheme,
                               const std::string& storeId = "") {
    auto m = std::make_shared<AppListModel>();
    m->setIdentifier(platform::Value(identifier));
    m->setAppName(platform::Value("App " + identifier));
    m->setState(platform::Value(state));
    m->setCfbundleurlschemes(scheme);
    if (!storeId.empty()) m->setITunesStoreID(platform::Value(storeId));
    return m;
  }
  // A copy of a bundle picture as an icon file of the sandbox, outside the
  // engine's store.
  std::string IconFile(const std::string& name, const std::string& bundled) {
    const std::string dir = rt_.root() + "/icons";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(rt_.root() + "/bundle/" + bundled, dir + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    return dir + "/" + name;
  }
  static std::string IconFolder() { return std::string(g_homePath) + "/OrvantaIconDownload"; }
  static size_t Downloads() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == kDownloadPage ? 1 : 0;
    return n;
  }
  // The next icon download held at `gate`, then the bytes of
  // "loginLogo@2x.png" (320 × 160 pixels, no other picture of these tests).
  static void HoldDownload(const std::string& gate) {
    const auto bytes = platform::ui::readFileBytes(std::string(ORV_SOURCE_DIR) + "/resources/app/loginLogo@2x.png");
    ASSERT_TRUE(bytes);
    orv::test::GatewayPageReply held;
    held.body_bytes = *bytes;
    held.gate = gate;
    ASSERT_TRUE(gw_->SetPage("GET", kDownloadPage, {held}));
  }
  static bool ShowsDelivered(const platform::ui::ImageView& view) {
    return platform::MainQueue::shared().runUntil(
        [&] {
          return view.image() && view.image()->pixelSize() == platform::ui::Size{320, 160};
        },
        std::chrono::seconds(20));
  }
};

}  // namespace orv::app::store_test
