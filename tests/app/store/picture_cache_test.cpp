// The decoded-picture cache of the store's rows: the same picture while a
// file is unchanged, a new one once it changed (plain files and files of
// the engine's encrypted store), its bounds in pictures and bytes, files it
// does not keep, many threads asking at once while a file is replaced, and a
// row bound back to an app showing the very picture it decoded before.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/store/app_cell_support.h"
#include "app/store/app_list_cell.h"
#include "app/store/support/cell_support.h"
#include "app/store/support/store_world.h"
#include "platform/ui/image.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"

namespace orv::app::store_test {
namespace {

using platform::Value;

// The PNG bytes of a one-colour picture of `px` pixels.
std::vector<std::uint8_t> Png(ui::Size px, double grey = 0.5) {
  auto bytes = ui::Image::withColor(px, ui::Color::white(grey))->pngData();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::vector<std::uint8_t>();
}

// Writes a plain file whole under another name first, so a reader sees the
// old file or the new one, never a part.
void WritePlain(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string next = path + ".next";
  std::ofstream(next, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::filesystem::rename(next, path);
}

std::size_t Bytes(ui::Size px) { return static_cast<std::size_t>(px.width * px.height) * 4; }

class PictureCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / "orv-pictures-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(PictureCacheFiles, BoundsInPicturesAndBytesDropTheLeastRecentlyUsed) {
  const ui::Size px{20, 10};  // 800 bytes decoded
  struct Case {
    const char* name;
    StorePictureCache::Bound bound;
    std::size_t kept;  // of five pictures asked in turn
  };
  const Case cases[] = {
      {"three pictures", {3, 1u << 20}, 3},
      {"two and a half pictures' bytes", {64, Bytes(px) * 5 / 2}, 2},
      {"a bound of no pictures", {0, 1u << 20}, 0},
  };
  for (int i = 0; i < 5; ++i) WritePlain(File(std::to_string(i) + ".png"), Png(px));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorePictureCache cache(c.bound);
    std::vector<std::shared_ptr<ui::Image>> first;
    for (int i = 0; i < 5; ++i) {
      const auto found = cache.pictureAt(File(std::to_string(i) + ".png"));
      ASSERT_TRUE(found.exists);
      ASSERT_TRUE(found.picture);
      EXPECT_EQ(found.picture->pixelSize(), px);
      first.push_back(found.picture);
      EXPECT_LE(cache.pictures(), c.bound.pictures);
      EXPECT_LE(cache.bytes(), c.bound.bytes);
    }
    EXPECT_EQ(cache.pictures(), c.kept);
    EXPECT_EQ(cache.bytes(), c.kept * Bytes(px));
    // The last ones asked are still there; the first was dropped.
    for (int i = 5 - static_cast<int>(c.kept); i < 5; ++i) {
      EXPECT_EQ(cache.pictureAt(File(std::to_string(i) + ".png")).picture, first[static_cast<std::size_t>(i)]) << i;
    }
    const auto again = cache.pictureAt(File("0.png")).picture;
    ASSERT_TRUE(again);
    EXPECT_NE(again, first[0]) << "decoded again";
    EXPECT_LE(cache.pictures(), c.bound.pictures);
  }
}

TEST_F(PictureCacheFiles, APictureLargerThanTheByteBoundIsShownButNotKept) {
  StorePictureCache cache({8, Bytes({20, 10})});
  WritePlain(File("small.png"), Png({20, 10}));
  WritePlain(File("large.png"), Png({40, 10}));
  const auto small = cache.pictureAt(File("small.png")).picture;
  const auto large = cache.pictureAt(File("large.png")).picture;
  ASSERT_TRUE(small && large);
  EXPECT_EQ(large->pixelSize(), (ui::Size{40, 10}));
  EXPECT_NE(cache.pictureAt(File("large.png")).picture, large);
  EXPECT_EQ(cache.pictureAt(File("small.png")).picture, small) << "the large one pushed nothing out";
  EXPECT_EQ(cache.pictures(), 1u);
}

TEST_F(PictureCacheFiles, MissingAndUndecodableFilesAreNeverKept) {
  StorePictureCache cache;
  std::ofstream(File("text.png")) << "not a picture";
  struct Case {
    const char* name;
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {"no file", File("missing.png"), false},
      {"no path", "", false},
      {"bytes that do not decode", File("text.png"), true},
      {"a folder", dir_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = cache.pictureAt(c.path);
    EXPECT_EQ(found.exists, c.exists);
    EXPECT_FALSE(found.picture);
    EXPECT_EQ(cache.pictures(), 0u);
  }
}

TEST_F(PictureCacheFiles, ThreadsAskingWhileAFileIsReplacedGetWholePicturesWithinTheBound) {
  // Six files over a bound of four, one of them replaced all along by a
  // picture of another size: every answer is one of that file's pictures.
  StorePictureCache cache({4, 1u << 20});
  const ui::Size sizes[] = {{8, 8}, {9, 8}, {10, 8}, {11, 8}, {12, 8}, {13, 8}};
  for (int i = 0; i < 6; ++i) WritePlain(File(std::to_string(i) + ".png"), Png(sizes[i]));
  const ui::Size replaced{40, 4};  // the largest of them
  const auto before = Png(sizes[0]);
  const auto after = Png(replaced);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread writer([&] {
    for (int n = 0; n < 200 && !stop; ++n) WritePlain(File("0.png"), n % 2 ? before : after);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      for (int n = 0; n < 300; ++n) {
        const int i = (n + t) % 6;
        const auto found = cache.pictureAt(File(std::to_string(i) + ".png"));
        const bool ok = found.exists && found.picture &&
                        (found.picture->pixelSize() == sizes[i] || (i == 0 && found.picture->pixelSize() == replaced));
        if (!ok) ++wrong;
        if (cache.pictures() > 4) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.pictures(), 4u);
  EXPECT_LE(cache.bytes(), 4 * Bytes(replaced));
}

// Files of the engine's encrypted store and plain files of the sandbox, in
// the store's world (its home and keys).
class PictureCacheStore : public CellWorld {
 protected:
  using CellWorld::CellWorld;

  // A store file written through the engine's store.
  static void WriteStored(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (kvy_access(folder.c_str(), F_OK) != 0) {
      ASSERT_EQ(kvy_mkdir(folder.c_str()), 0) << folder;
    }
    ASSERT_EQ(FSM_API_WriteFileContentEx(path.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size())), 1);
  }
};

TEST_F(PictureCacheStore, TheSamePictureWhileTheFileIsUnchangedAndANewOneOnceItChanged) {
  struct Case {
    const char* name;
    std::string path;
    bool stored;
  };
  const Case cases[] = {
      {"a plain file", rt_.root() + "/icons/plain.png", false},
      {"a file of the engine's store", IconFolder() + "/stored.png", true},
  };
  std::filesystem::create_directories(rt_.root() + "/icons");
  const auto small = Png({12, 12});
  const auto large = Png({24, 12}, 0.2);
  ASSERT_NE(small.size(), large.size());
  StorePictureCache cache;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto write = [&](const std::vector<std::uint8_t>& bytes) {
      if (c.stored) {
        WriteStored(c.path, bytes);
      } else {
        WritePlain(c.path, bytes);
      }
    };
    write(small);
    if (c.stored) {
      EXPECT_FALSE(std::filesystem::exists(c.path)) << "the store codes its file names";
    }
    const auto first = cache.pictureAt(c.path);
    ASSERT_TRUE(first.exists);
    ASSERT_TRUE(first.picture);
    EXPECT_EQ(first.picture->pixelSize(), (ui::Size{12, 12}));
    EXPECT_EQ(cache.pictureAt(c.path).picture, first.picture);
    write(large);
    const auto changed = cache.pictureAt(c.path).picture;
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->pixelSize(), (ui::Size{24, 12}));
    EXPECT_EQ(cache.pictureAt(c.path).picture, changed);
    // Gone: nothing is shown from memory.
    if (c.stored) {
      ASSERT_EQ(FSM_API_RemoveEx(c.path.c_str()), 1);
    } else {
      std::filesystem::remove(c.path);
    }
    const auto gone = cache.pictureAt(c.path);
    EXPECT_FALSE(gone.exists);
    EXPECT_FALSE(gone.picture);
  }
}

TEST_F(PictureCacheStore, ARowBoundBackToAnAppShowsThePictureItDecodedBefore) {
  const std::string a = IconFile("a.png", "Icon@2x.png");
  const std::string b = IconFile("b.png", "Icon@2x.png");
  auto first = Model("com.first", "caninstall", Value());
  first->setIconURL(Value(a));
  auto second = Model("com.second", "caninstall", Value());
  second->setIconURL(Value(b));
  auto row = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, "AppListCell");
  row->updateWithModel(first);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), "a.png"));
  const auto shown = row->iconImageView()->image();
  row->updateWithModel(second);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), "b.png"));
  row->updateWithModel(first);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), "a.png"));
  EXPECT_EQ(row->iconImageView()->image(), shown) << "not decoded again";
  // The file replaced: the row shows the new picture.
  std::filesystem::copy_file(rt_.root() + "/bundle/loginLogo@2x.png", a,
                             std::filesystem::copy_options::overwrite_existing);
  row->updateWithModel(second);
  ASSERT_TRUE(ShowsPicture(*row->iconImageView(), "b.png"));
  row->updateWithModel(first);
  ASSERT_TRUE(platform::MainQueue::shared().runUntil(
      [&] {
        const auto image = row->iconImageView()->image();
        return image && image->pixelSize() == ui::Size{320, 160};
      },
      std::chrono::seconds(20)));
}

}  // namespace
}  // namespace orv::app::store_test
