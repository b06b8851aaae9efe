// Owner: main (the re-fetch's wait: the global background queue).
#include "app/store/app_search_model.h"

#include <chrono>

#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

using platform::Value;

int AppStoreManagerReSearch = 0;

namespace {

// ASCII letters: the platform has no wider case map, and other bytes of a
// UTF-8 name then match exactly.
std::string lowerCased(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::optional<std::string> AppSearchModel::cutKey(std::string_view key) {
  // The limit counts UTF-16 units, not bytes, and a key of exactly 258 units is left alone.
  if (platform::utf16Length(key) <= kMaxKeyUnits) return std::nullopt;
  std::u16string units = platform::toUtf16(key);
  std::size_t keep = kMaxKeyUnits;
  // A lead surrogate as the last unit kept: its pair goes with it.
  if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
  // For a key of 300 units, 258 are kept. If unit 257, counted from 0, is a lead surrogate, 257
  // are kept, as half a pair has no valid UTF-8 form.
  units.resize(keep);
  return platform::fromUtf16(units);
}

AppSearchModel::AppList AppSearchModel::matches(const AppList& list, std::string_view key) {
  AppList out;
  // An empty text is found at position 0 of every name, so without this test an empty key would
  // return the whole list.
  if (key.empty()) return out;
  const std::string needle = lowerCased(std::string(key));
  for (const auto& record : list) {
    if (!record) continue;
    if (lowerCased(appFieldText(record->appName())).find(needle) != std::string::npos) out.push_back(record);
  }
  return out;
}

AppSearchModel::AppList AppSearchModel::search(std::string_view key) {
  const auto catalogue = AppStoreManager::sharedManager().buffe();
  return catalogue ? matches(*catalogue, key) : AppList{};
}

void AppSearchModel::handleThirdAppUpdate(const AppListModelPtr& model) {
  AppStoreManager::sharedManager().installSoftware(model, nullptr);
}

void AppSearchModel::showHint() {
  if (searchLoadView_) return;  // held even after its time-out: no second one
  searchLoadView_ =
      HintView::initLockViewWithTitle(platform::Bundle::main().localizedString("COMMON_UPDATING"), false, kHintSeconds);
  searchLoadView_->show();
}

void AppSearchModel::found(const AppListModelPtr& model) {
  ORV_NATIVE_LOG(4, "searchAppByPath found %s", appFieldText(model->identifier()).c_str());
  handleThirdAppUpdate(model);
  screen_.showFoundApp(model);
  // Clearing the pending package lets checkThirdUrlSearch go back to the key search.
  thirdUrlPath_.reset();
  if (searchLoadView_) searchLoadView_->dissmissLockView();
  // Letting go of the hint allows showHint to raise a new one for the next package.
  searchLoadView_.reset();
}

void AppSearchModel::searchAppByPath(const std::string& packageName) {
  ORV_NATIVE_LOG(1, "searchAppByPath %s", packageName.c_str());
  // A second package while one is pending does not replace it.
  if (!thirdUrlPath_) thirdUrlPath_ = packageName;
  if (hintBeforeView_) showHint();
  // The package stays pending here, and checkThirdUrlSearch can take it up again later.
  if (!screen_.searchViewLoaded()) {
    ORV_NATIVE_LOG(4, "searchAppByPath: the view is not loaded yet");
    return;
  }
  if (!hintBeforeView_) showHint();

  auto& manager = AppStoreManager::sharedManager();
  if (auto model = manager.getModelFromAppListByPackageName(Value(packageName))) {
    found(model);
    return;
  }
  const auto catalogue = manager.buffe();
  // Only a catalogue with records can prove that the app is absent. A missing or empty one leads
  // to the delayed request instead.
  if (catalogue && !catalogue->empty()) {
    ORV_NATIVE_LOG(4, "the store has no app %s", packageName.c_str());
    if (packageName != MAVLEN_MSG_MAIL_BUNDLE) return;
    thirdUrlPath_ = packageName;
    // The mail package gets a second lookup, under the identifier given in the configuration,
    // since the store may list it under that one.
    const Value info = shell::IOSSupport::config().pelmoraInfo();
    const Value& identifier = info[kPelmoraUrlIdentifierKey];
    if (identifier.type() != Value::Type::kString || identifier.asString().empty()) return;
    if (auto model = manager.getModelFromAppListByPackageName(identifier)) found(model);
    return;
  }
  scheduleReFetch();
}

void AppSearchModel::scheduleReFetch() {
  if (AppStoreManagerReSearch != 0) return;
  // Set before the dispatch, so further searches during the four-second wait do not schedule
  // another request.
  AppStoreManagerReSearch = 1;
  // The wait blocks its thread, so it must not run on main.
  platform::BackgroundQueue::global().dispatch([] {
    platform::sleepFor(std::chrono::seconds(kReFetchSeconds));
    // The manager moves the request to main.
    AppStoreManager::sharedManager().getAppListAndCallBack(nullptr);
  });
}

void AppSearchModel::checkThirdUrlSearch() {
  const auto catalogue = AppStoreManager::sharedManager().buffe();
  if (thirdUrlPath_ && catalogue && !catalogue->empty()) {
    // A copy is needed: searchAppByPath takes its argument by reference, and found resets
    // thirdUrlPath_ while that call is still running.
    const std::string pending = *thirdUrlPath_;
    searchAppByPath(pending);
    return;
  }
  // With an empty field there is no key search to repeat, so the new catalogue changes nothing
  // here.
  if (!screen_.searchKey().empty()) screen_.searchData();
}

}  // namespace orv::app
