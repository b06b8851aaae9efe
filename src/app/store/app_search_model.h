// What the phone's and the tablet's search screens share: the key search
// over the manager's catalogue, the cut of an over-long key, and the search
// for a package another app handed over (kept pending until the catalogue
// lists it, then installed or updated), with the one delayed re-fetch of the
// catalogue per process.
//
// Owner: main, except the re-fetch's 4-second wait, which runs on the global
// background queue and hands the request to the manager, which moves it to
// main.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/store/app_list_model.h"

namespace orv::app {

// 1 once the delayed catalogue request has been scheduled; never reset.
// Main only. The two search screens never exist together (one per idiom):
// one flag serves both.
extern int AppStoreManagerReSearch;

// What a search screen does for the model.
class AppSearchScreen {
 public:
  virtual ~AppSearchScreen() = default;
  virtual bool searchViewLoaded() const = 0;
  // The search field's text, as the key search reads it.
  virtual std::string searchKey() const = 0;
  // The key search run again with the field's text.
  virtual void searchData() = 0;
  // The handed-over app was found: shown in the field and the results.
  virtual void showFoundApp(const AppListModelPtr& model) = 0;
};

class AppSearchModel {
 public:
  using AppList = std::vector<AppListModelPtr>;
  static constexpr std::size_t kMaxKeyUnits = 258;
  static constexpr double kHintSeconds = 15;
  static constexpr int kReFetchSeconds = 4;

  // The key cut to its first 258 UTF-16 units, one unit earlier where the
  // cut would split a surrogate pair; nullopt when the key fits.
  static std::optional<std::string> cutKey(std::string_view key);
  // The records of `list` whose name, lower-cased, contains the key,
  // lower-cased, in list order; an empty key matches nothing.
  static AppList matches(const AppList& list, std::string_view key);
  // The same over the manager's catalogue (none without one).
  static AppList search(std::string_view key);

  // The phone shows the wait hint before it knows whether its view is
  // loaded; the tablet only once it is.
  explicit AppSearchModel(AppSearchScreen& screen, bool hintBeforeView)
      : screen_(screen), hintBeforeView_(hintBeforeView) {}

  const std::optional<std::string>& thirdUrlPath() const { return thirdUrlPath_; }
  const std::shared_ptr<HintView>& searchLoadView() const { return searchLoadView_; }

  // A package handed over by another app (the root navigation's call).
  void searchAppByPath(const std::string& packageName);
  // On every new catalogue: the pending package searched again when the
  // catalogue has records, else the key search follows the new list.
  void checkThirdUrlSearch();
  // Install or update through the manager (no completion block).
  static void handleThirdAppUpdate(const AppListModelPtr& model);

 private:
  void showHint();
  void found(const AppListModelPtr& model);
  static void scheduleReFetch();

  AppSearchScreen& screen_;
  const bool hintBeforeView_;
  std::optional<std::string> thirdUrlPath_;
  std::shared_ptr<HintView> searchLoadView_;
};

}  // namespace orv::app
