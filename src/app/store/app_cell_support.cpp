#include "app/store/app_cell_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/kit/tracker_manager.h"
#include "app/shell/file_data_manager.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/url_opener.h"
#include "workbench/policy/policy.h"

namespace orv::app {

using platform::Value;

bool storeMdmEnabled() { return Mavlen_API_GetMdmEnablePolicy() == 0; }

std::string storeLabelText(const Value& value) { return value.isNull() ? std::string() : appFieldText(value); }

std::string appDisplayName(const AppListModel& model) {
  const Value name = model.appName();
  if (!storeIsEmptyText(name)) return name.asString();
  const Value original = model.oriappName();
  return original.isNull() ? std::string("(null)") : appFieldText(original);
}

void trackStoreEvent(const char* action, const std::string& label) {
  TrackerManager::shareManager().trackerEventWithCategory(kAppShopPath, action, label.c_str());
}

std::string storeLabel(const char* format, const std::string& first, const std::string& second) {
  std::string out(format);
  for (const std::string* value : {&first, &second}) {
    const auto at = out.find("%@");
    if (at == std::string::npos) break;
    out.replace(at, 2, *value);
  }
  return out;
}

std::shared_ptr<ui::Image> storePictureAt(const std::string& path) {
  if (path.empty()) return nullptr;
  if (auto bytes = shell::FileDataManager::contentsOfFileWithPath(path); bytes && !bytes->empty()) {
    if (auto image = ui::Image::withData(std::vector<std::uint8_t>(bytes->begin(), bytes->end()))) return image;
  }
  return ui::Image::fromFile(path);
}

// Not in an unnamed namespace: the cache's entries hold them.
namespace picture_files {

// What a file looked like when its picture was read: missing, a regular
// file with these numbers, or something else (never kept).
struct FileStamp {
  enum Kind { kMissing, kRegular, kOther } kind = kMissing;
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

static std::int64_t Nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

static FileStamp StampOf(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    return {errno == ENOENT || errno == ENOTDIR ? FileStamp::kMissing : FileStamp::kOther};
  }
  if (!S_ISREG(s.st_mode)) return {FileStamp::kOther};
  return {FileStamp::kRegular,      std::uint64_t(s.st_dev), std::uint64_t(s.st_ino),
          std::uint64_t(s.st_size), Nanoseconds(s.st_mtim),  Nanoseconds(s.st_ctim)};
}

// Both files a picture may come from.
struct PictureSource {
  FileStamp stored, plain;
  bool operator==(const PictureSource&) const = default;
  bool keepable() const {
    return stored.kind != FileStamp::kOther && plain.kind != FileStamp::kOther &&
           (stored.kind == FileStamp::kRegular || plain.kind == FileStamp::kRegular);
  }
};

static PictureSource SourceOf(const std::string& path) {
  PictureSource source;
  if (auto disk = shell::FileDataManager::diskPathOfFileWithPath(path)) source.stored = StampOf(*disk);
  source.plain = StampOf(path);
  return source;
}

}  // namespace picture_files

namespace {

std::size_t PixelBytes(const ui::Image& image) {
  const ui::Size px = image.pixelSize();
  return static_cast<std::size_t>(std::max(0.0, px.width) * std::max(0.0, px.height)) * 4;
}

}  // namespace

struct StorePictureCache::State {
  struct Entry {
    std::string path;
    picture_files::PictureSource source;
    std::shared_ptr<ui::Image> picture;
    std::size_t bytes = 0;
  };
  mutable std::mutex lock;
  std::list<Entry> recent;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> byPath;
  std::size_t bytes = 0;

  void drop(std::list<Entry>::iterator at) {
    bytes -= at->bytes;
    byPath.erase(at->path);
    recent.erase(at);
  }
};

StorePictureCache::StorePictureCache(Bound bound) : bound_(bound), state_(std::make_unique<State>()) {}
StorePictureCache::~StorePictureCache() = default;

std::shared_ptr<StorePictureCache> StorePictureCache::shared() {
  return platform::Runtime::current().attached<StorePictureCache>([] { return std::make_shared<StorePictureCache>(); });
}

StorePictureCache::Found StorePictureCache::pictureAt(const std::string& path) {
  if (path.empty()) return {};
  // Looked at before the bytes are read: a file that changes meanwhile is
  // kept under its older look and so read again next time.
  const picture_files::PictureSource source = picture_files::SourceOf(path);
  State& st = *state_;
  {
    std::lock_guard l(st.lock);
    if (auto it = st.byPath.find(path); it != st.byPath.end()) {
      if (it->second->source == source) {
        st.recent.splice(st.recent.begin(), st.recent, it->second);
        return {true, it->second->picture};
      }
      st.drop(it->second);
    }
  }
  // The engine keeps downloaded icons in its encrypted store, whose files
  // the plain file system may not show by their names.
  const std::optional<std::string> stored = shell::FileDataManager::contentsOfFileWithPath(path);
  std::error_code error;
  const bool plain = std::filesystem::exists(path, error);
  if (!stored && !plain) return {};
  std::shared_ptr<ui::Image> picture;
  if (stored && !stored->empty()) {
    picture = ui::Image::withData(std::vector<std::uint8_t>(stored->begin(), stored->end()));
  }
  if (!picture && plain) picture = ui::Image::fromFile(path);
  if (!picture || !source.keepable()) return {true, picture};
  const std::size_t bytes = PixelBytes(*picture);
  if (bound_.pictures == 0 || bytes > bound_.bytes) return {true, picture};
  std::lock_guard l(st.lock);
  // Another thread may have read the same file meanwhile.
  if (auto it = st.byPath.find(path); it != st.byPath.end()) st.drop(it->second);
  while (!st.recent.empty() && (st.recent.size() >= bound_.pictures || st.bytes + bytes > bound_.bytes)) {
    st.drop(std::prev(st.recent.end()));
  }
  st.recent.push_front({path, source, picture, bytes});
  st.byPath.emplace(path, st.recent.begin());
  st.bytes += bytes;
  return {true, picture};
}

std::size_t StorePictureCache::pictures() const {
  std::lock_guard l(state_->lock);
  return state_->recent.size();
}

std::size_t StorePictureCache::bytes() const {
  std::lock_guard l(state_->lock);
  return state_->bytes;
}

void StorePictureCache::clear() {
  std::lock_guard l(state_->lock);
  state_->recent.clear();
  state_->byPath.clear();
  state_->bytes = 0;
}

std::string storeLastPathComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void chooseAppIcon(AppIconRequest request,
                   std::function<void(const AppListModelPtr& decidedFor, std::shared_ptr<ui::Image>)> apply) {
  if (!request.model) return;
  // What the work needs of this runtime is taken here on main: the runtime
  // may end while the work still runs.
  auto& main = platform::MainQueue::shared();
  std::weak_ptr<AppStoreManager> store = AppStoreManager::sharedManager().weak_from_this();
  std::shared_ptr<StorePictureCache> pictures = StorePictureCache::shared();
  auto show = [&main, apply = std::move(apply), model = request.model](std::shared_ptr<ui::Image> image,
                                                                       const char* resource) {
    main.post([apply, model, image = std::move(image), resource] {
      apply(model, image ? image : ui::Image::named(resource));
    });
  };
  platform::BackgroundQueue::global().dispatch(
      [request = std::move(request), show = std::move(show), store, pictures = std::move(pictures)] {
        if (request.mustUninstall) {
          show(nullptr, "violationApp.png");
          return;
        }
        const Value gateway = request.model->gatewayIconURL();
        const Value path = request.preferGateway && !storeIsEmptyText(gateway) ? gateway : request.model->iconURL();
        const std::string file = path.isNull() ? std::string() : appFieldText(path);
        if (auto found = pictures->pictureAt(file); found.exists) {
          show(std::move(found.picture), "appIcon.png");
          return;
        }
        show(nullptr, "appIcon.png");
        if (path.isNull() || request.model->iconDownloadTime() >= 3) return;
        // The manager counts the reply in the record and posts code 11 when
        // the file came.
        if (auto manager = store.lock()) {
          manager->getAppIconByInfo(Value::dict({{"imageName", storeLastPathComponent(file)}, {"imagePath", file}}),
                                    nullptr);
        }
      });
}

std::int32_t bindAppCellLines(const AppListModel& model, const AppCellLines& lines, const std::string& name) {
  lines.name.setText(name);
  const Value storeId = model.iTunesStoreID();
  if (!storeIsEmptyText(storeId)) {
    lines.version.setText(storeText("APPSTORE_APP_FROM_APPSTORE"));
  } else {
    lines.version.setText(storeText("COMMON_CURRENT_VERSION") + appFieldText(model.appVersion()));
    lines.size.setText(storeText("APPSTORE_SIZE") + appFieldText(model.appSize()) + lines.sizeUnit);
  }
  return AppStoreManager::sharedManager().getAppInstallStateByIdentifier(model.identifier(), storeId);
}

std::optional<Value> stateForInstallCode(const AppListModel& model, std::int32_t code,
                                         std::initializer_list<std::int32_t> ownState) {
  switch (code) {
    case 1:
      return Value("ready");
    case 2:
      return Value("installing");
    case 4:
      return Value("installed");
    default:
      break;
  }
  for (std::int32_t own : ownState) {
    if (own == code) return model.state();
  }
  return std::nullopt;
}

bool launchInstalledApp(const AppListModel& model, const char* action, const char* labelFormat) {
  const Value scheme = model.cfbundleurlschemes();
  if (!AppStoreManager::isNotNullForParam(scheme)) return false;
  if (!platform::Runtime::current().urlOpener().canOpenURL(scheme.asString() + "://")) return false;
  trackStoreEvent(action, storeLabel(labelFormat, action, appDisplayName(model)));
  sendStoreRequest("mdm/mdm_RunApp", {{"path", scheme.asString()}, {"serviceType", "0"}}, [](const Value&) {});
  return true;
}

}  // namespace orv::app
