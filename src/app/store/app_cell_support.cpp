#include "app/store/app_cell_support.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/kit/tracker_manager.h"
#include "app/shell/file_data_manager.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/url_opener.h"
#include "workbench/policy/policy.h"

namespace orv::app {

using platform::Value;

bool storeMdmEnabled() { return Mavlen_API_GetMdmEnablePolicy() == 0; }

std::string storeText(const char* key) { return platform::Bundle::main().localizedString(key); }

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
  auto show = [&main, apply = std::move(apply), model = request.model](std::shared_ptr<ui::Image> image,
                                                                       const char* resource) {
    main.post([apply, model, image = std::move(image), resource] {
      apply(model, image ? image : ui::Image::named(resource));
    });
  };
  platform::BackgroundQueue::global().dispatch([request = std::move(request), show = std::move(show), store] {
    if (request.mustUninstall) {
      show(nullptr, "violationApp.png");
      return;
    }
    const Value gateway = request.model->gatewayIconURL();
    const Value path = request.preferGateway && !storeIsEmptyText(gateway) ? gateway : request.model->iconURL();
    const std::string file = path.isNull() ? std::string() : appFieldText(path);
    // The engine keeps downloaded icons in its encrypted store, whose files
    // the plain file system may not show by their names.
    std::optional<std::string> stored;
    std::error_code error;
    if (!file.empty()) stored = shell::FileDataManager::contentsOfFileWithPath(file);
    const bool plain = !file.empty() && std::filesystem::exists(file, error);
    if (stored || plain) {
      std::shared_ptr<ui::Image> image;
      if (stored && !stored->empty()) {
        image = ui::Image::withData(std::vector<std::uint8_t>(stored->begin(), stored->end()));
      }
      if (!image && plain) image = ui::Image::fromFile(file);
      show(std::move(image), "appIcon.png");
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
