// The workspace icon: its size and frames on phone and tablet whatever
// frame is asked for, the one-count badge, the installing veil, the
// configuration from a workspace item and from a store record, and its
// picture from a file, a bundle resource or the shipped default; the
// store's fetch of a missing store-app picture through the real manager and
// the test gateway, and a re-pathed icon that an older load cannot
// overwrite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/store/menu_item.h"
#include "app/store/support/store_world.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/codec.h"
#include "platform/ui/image.h"
#include "security/doclist/mavlen.h"
#include "support/log_tail.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using platform::Value;

// The picture an icon shows, by file name ("" for none).
std::string PictureFile(const MenuItem& item) {
  const auto image = item.appIcon()->image();
  return image ? std::filesystem::path(image->path()).filename().string() : std::string();
}

// Pumps main until the icon shows the picture of that file name.
bool Shows(const MenuItem& item, const std::string& file) {
  return platform::MainQueue::shared().runUntil([&] { return PictureFile(item) == file; }, std::chrono::seconds(20));
}

// The file of the shipped default picture at the device's scale.
std::string DefaultPicture() { return std::filesystem::path(ui::Image::named("appIcon")->path()).filename().string(); }

TEST(MenuItemLayout, SizeAndFramesByDeviceKindWhateverFrameIsGiven) {
  struct Case {
    platform::Idiom idiom;
    ui::Rect self, picture, name, badge;
    double nameFont, badgeFont, coverRadius;
  };
  const Case cases[] = {
      {platform::Idiom::kPhone, {0, 0, 106, 100}, {23, 0, 60, 60}, {0, 70, 106, 35}, {66, -7, 26, 18}, 13, 10, 10},
      {platform::Idiom::kPad, {0, 0, 110, 135}, {15, 0, 80, 80}, {0, 90, 110, 40}, {73, -9, 30, 22}, 16, 13, 13},
  };
  for (const auto& c : cases) {
    test::KitWorld world(c.idiom);
    const auto item = MenuItem::initWithFrame({40, 50, 500, 20});
    SCOPED_TRACE(c.self.width());
    EXPECT_EQ(item->frame(), c.self);
    EXPECT_EQ(MenuItem::getItemSize(), c.self.size);
    EXPECT_EQ(item->iconBgV()->frame(), c.picture);
    EXPECT_EQ(item->appIcon()->frame(), c.picture);
    EXPECT_EQ(item->coverView()->frame(), c.picture);
    EXPECT_EQ(item->coverView()->layer().cornerRadius, c.coverRadius);
    EXPECT_EQ(item->appIcon()->layer().cornerRadius, 10);
    EXPECT_EQ(item->titleLab()->frame(), c.name);
    EXPECT_EQ(item->titleLab()->font().pointSize, c.nameFont);
    EXPECT_EQ(item->badgeLab()->frame(), c.badge);
    EXPECT_EQ(item->badgeLab()->font().pointSize, c.badgeFont);
    EXPECT_TRUE(item->badgeLab()->font().bold);
    EXPECT_EQ(item->badgeLab()->layer().cornerRadius, c.badge.height() / 2);
    EXPECT_TRUE(item->badgeLab()->isHidden());
    // The touch square lies over everything else and carries the press.
    EXPECT_EQ(item->subviews().back(), item->iconBgV());
    ASSERT_EQ(item->iconBgV()->gestureRecognizers().size(), 1u);
    EXPECT_EQ(item->longPress()->minimumPressDuration, 0.5);
    EXPECT_FALSE(item->autoresizesSubviews());
  }
}

TEST(MenuItemBadge, ShowsOneCountTheFirstTakingPrecedence) {
  test::KitWorld world;
  // Each step: which count is set to what, then the badge's text ("" hidden).
  struct Step {
    bool first;
    std::int32_t count;
    std::string shown;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{true, 0, ""}},
      {{true, 1, "1"}},
      {{true, 99, "99"}},
      {{true, 100, "99+"}},
      {{false, 250, "99+"}},
      {{false, -3, ""}},
      // First 2, second 7: 2; second 9: still 2; first 0: hidden until the
      // next second-count update, which shows 9.
      {{true, 2, "2"}, {false, 7, "2"}, {false, 9, "2"}, {true, 0, ""}, {false, 9, "9"}},
  };
  for (const auto& steps : sequences) {
    const auto item = MenuItem::init();
    for (const auto& s : steps) {
      if (s.first) {
        item->setHintMsg(s.count);
      } else {
        item->setUnReadNum(s.count);
      }
      SCOPED_TRACE((s.first ? "first " : "second ") + std::to_string(s.count));
      EXPECT_EQ(item->badgeLab()->isHidden(), s.shown.empty());
      if (!s.shown.empty()) {
        EXPECT_EQ(item->badgeLab()->text(), s.shown);
      }
    }
  }
  orv::test::LogTail log;
  const auto item = MenuItem::initWithName(Value("Mail"), Value());
  item->setHintMsg(4);
  item->setUnReadNum(11);
  EXPECT_NE(log.take().find("badge of Mail: first count 4, second count 11"), std::string::npos);
}

TEST(MenuItemState, InstallingVeilOnlyOnAChange) {
  test::KitWorld world;
  const auto item = MenuItem::init();
  EXPECT_FALSE(item->isInstalling());
  item->setInstalling(true);
  EXPECT_EQ(item->iconBgV()->backgroundColor(), ui::Color::white(0, 0.3));
  // A second YES does not apply the look again.
  item->iconBgV()->setBackgroundColor(ui::Color::white(1));
  item->setInstalling(true);
  EXPECT_EQ(item->iconBgV()->backgroundColor(), ui::Color::white(1));
  item->setInstalling(false);
  EXPECT_FALSE(item->isInstalling());
  EXPECT_EQ(item->iconBgV()->backgroundColor(), ui::Color::clear());
}

TEST(MenuItemState, ConfiguredFromAWorkspaceItemAndFromAStoreRecord) {
  test::KitWorld world;
  const auto item = MenuItem::init();
  item->setPackageName(Value("kept.when.absent"));
  item->setInstalling(true);
  item->conifgDataByDict(Value::dict({{"icon", "appIcon.png"},
                                      {"name", "Wiki"},
                                      {"path", "https://wiki.example"},
                                      {"opentype", "2"},
                                      {"flag", 1},
                                      {"type", "1"}}));
  EXPECT_EQ(item->name(), Value("Wiki"));
  EXPECT_EQ(item->titleLab()->text(), "Wiki");
  EXPECT_EQ(item->path(), Value("https://wiki.example"));
  EXPECT_EQ(item->opentype(), 2);
  EXPECT_EQ(item->flag(), 1);
  EXPECT_EQ(item->type(), 1);
  EXPECT_EQ(item->ssoEnable(), 0);
  EXPECT_FALSE(item->isInstalling());
  EXPECT_EQ(item->serviceType(), Value("0"));
  EXPECT_EQ(item->packageName(), Value("kept.when.absent"));

  auto record = std::make_shared<AppListModel>();
  record->setIconURL(Value("icons/plain.png"));
  record->setGatewayIconURL(Value("appIcon.png"));
  record->setAppName(Value("Expenses"));
  record->setCfbundleurlschemes(Value("expenses"));
  record->setInstalling(true);
  record->setIdentifier(Value("com.example.expenses"));
  const auto fromRecord = MenuItem::initWithData(appRecordValue(record));
  EXPECT_EQ(fromRecord->icon(), Value("appIcon.png")) << "the gateway's picture first";
  EXPECT_EQ(fromRecord->flag(), 2);
  EXPECT_EQ(fromRecord->name(), Value("Expenses"));
  EXPECT_EQ(fromRecord->path(), Value("expenses"));
  EXPECT_TRUE(fromRecord->isInstalling());
  EXPECT_EQ(fromRecord->type(), 0);
  EXPECT_EQ(fromRecord->serviceType(), Value("0"));
  EXPECT_EQ(fromRecord->packageName(), Value("com.example.expenses"));
  // Anything else: unconfigured.
  const auto plain = MenuItem::initWithData(Value(7));
  EXPECT_TRUE(plain->name().isNull());
  EXPECT_TRUE(plain->serviceType().isNull());
  // The two configured pictures are read on the background queue: they
  // arrive before the world ends.
  EXPECT_TRUE(platform::MainQueue::shared().runUntil(
      [&] { return item->appIcon()->image() && fromRecord->appIcon()->image(); }, std::chrono::seconds(20)));
}

TEST(MenuItemPicture, FileThenResourceByLastComponentAndNothingForAClearedPath) {
  test::KitWorld world;
  const std::string file = world.rt.root() + "/sandbox-pic@2x.png";
  std::filesystem::copy_file(std::string(ORV_SOURCE_DIR) + "/resources/app/checkbox_on@2x.png", file);
  const auto fromFile = MenuItem::initWithName(Value("A"), Value(file));
  ASSERT_TRUE(Shows(*fromFile, "sandbox-pic@2x.png"));
  // A name only, or a path whose folder does not exist: the bundle's
  // resource of the last component.
  for (const char* path : {"checkbox_off.png", "/no/such/folder/checkbox_off.png"}) {
    const auto fromResource = MenuItem::initWithName(Value("B"), Value(path));
    EXPECT_TRUE(Shows(*fromResource, "checkbox_off.png")) << path;
  }
  // Neither, for an entry that is not a store app: the default.
  const auto web = MenuItem::initWithData(
      Value::dict({{"icon", "/no/such/web.png"}, {"name", "Web"}, {"type", 1}, {"path", "https://w.example"}}));
  ASSERT_TRUE(Shows(*web, DefaultPicture()));
  // An absent path after a present one: no picture.
  fromFile->setIcon(Value());
  EXPECT_EQ(fromFile->appIcon()->image(), nullptr);
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(fromFile->appIcon()->image(), nullptr);
}

// The store's fetch through the real manager, engine and test gateway.
class MenuItemFetch : public store_test::StoreWorld {
 protected:
  static std::string IconFolder() { return std::string(g_homePath) + "/OrvantaIconDownload"; }
  static size_t Downloads() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += r.path == store_test::kDownloadPage ? 1 : 0;
    return n;
  }
  // The next download held at `gate`, then the delivered picture's bytes.
  static void HoldDownload(const std::string& gate) {
    const auto bytes = ui::readFileBytes(std::string(ORV_SOURCE_DIR) + "/resources/app/" + kDelivered);
    ASSERT_TRUE(bytes);
    orv::test::GatewayPageReply held;
    held.body_bytes = *bytes;
    held.gate = gate;
    ASSERT_TRUE(gw_->SetPage("GET", store_test::kDownloadPage, {held}));
  }
  static std::string Default() { return DefaultPicture(); }
  // The store gives the picture no file name of the sandbox: it is known
  // by its size (320 × 160 pixels, no other picture of these tests).
  static constexpr const char* kDelivered = "loginLogo@2x.png";
  static bool IsDelivered(const MenuItem& item) {
    const auto image = item.appIcon()->image();
    return image && image->pixelSize() == ui::Size{320, 160};
  }
  static bool ShowsDelivered(const MenuItem& item) {
    return platform::MainQueue::shared().runUntil([&] { return IsDelivered(item); }, std::chrono::seconds(20));
  }
};

TEST_F(MenuItemFetch, AStoreAppWithoutItsFileShowsTheDefaultUntilTheStoreDeliversIt) {
  HoldDownload("icon");
  const std::string path = IconFolder() + "/expenses.png";
  const auto item = MenuItem::initWithData(Value::dict({{"icon", path}, {"name", "Expenses"}, {"type", 0}}));
  ASSERT_TRUE(Shows(*item, Default())) << "the default at once";
  ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", store_test::kDownloadPage).size(), 1u);
  EXPECT_EQ(PictureFile(*item), Default());
  Release("icon");
  ASSERT_TRUE(ShowsDelivered(*item));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(Downloads(), 1u);
}

TEST_F(MenuItemFetch, AWebAppWithoutItsFileFetchesNothing) {
  // The path is set before the type in the configuration: the load decides
  // with the type the configuration gives.
  const auto item = MenuItem::initWithData(
      Value::dict({{"icon", IconFolder() + "/web.png"}, {"name", "Web"}, {"type", "2"}, {"path", "http://w"}}));
  ASSERT_TRUE(Shows(*item, Default()));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
  EXPECT_EQ(Downloads(), 0u);
}

TEST_F(MenuItemFetch, AnOlderLoadDoesNotOverwriteAPictureOfANewerPath) {
  HoldDownload("late");
  const auto item =
      MenuItem::initWithData(Value::dict({{"icon", IconFolder() + "/late.png"}, {"name", "Late"}, {"type", 0}}));
  ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", store_test::kDownloadPage).size(), 1u);
  // The item list re-paths the icon while its first fetch is out.
  item->setIcon(Value("checkbox_on.png"));
  ASSERT_TRUE(Shows(*item, "checkbox_on.png"));
  Release("late");
  ASSERT_TRUE(Answered());
  // The store delivered the older picture into its file: a fresh icon of
  // that path shows it, the re-pathed one keeps its own.
  const auto witness =
      MenuItem::initWithData(Value::dict({{"icon", IconFolder() + "/late.png"}, {"name", "Late"}, {"type", 0}}));
  ASSERT_TRUE(ShowsDelivered(*witness));
  platform::MainQueue::shared().runUntilIdle();
  EXPECT_EQ(PictureFile(*item), "checkbox_on.png");
}

}  // namespace
}  // namespace orv::app
