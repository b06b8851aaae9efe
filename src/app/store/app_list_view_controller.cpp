// Owner: main.
#include "app/store/app_list_view_controller.h"

#include <utility>

#include "app/kit/idiom.h"
#include "app/kit/tracker_manager.h"
#include "app/shell/hook_log.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_store_manager.h"
#include "app/store/app_table_view_controller.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_values.h"
#include "platform/json.h"
#include "platform/ui/label.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/user_defaults.h"

namespace orv::app {

using platform::Value;

namespace {

// These are matched as prefixes, so a tag with a region such as "zh-Hans-CN" counts, while a bare
// "zh" does not.
constexpr const char* kChineseLanguagePrefixes[] = {"zh-Hans", "zh-Hant", "zh-HK", "zh-MO", "zh-TW"};

}  // namespace

namespace categories {

// Only the first language decides. With "zh-Hans-CN" first, the office category is titled 办公; with
// "en-US" first and Chinese second it is titled office. A missing or empty language list also
// gives the path.
std::string tabTitle(const Value& category, const Value& languages) {
  bool chinese = false;
  if (languages.type() == Value::Type::kArray && !languages.asArray().empty()) {
    const std::string first = appFieldText(languages.asArray().front());
    for (const char* prefix : kChineseLanguagePrefixes) chinese = chinese || first.starts_with(prefix);
  }
  return appFieldText(category[chinese ? "name" : "path"]);
}

// Each entry needs both keys: tabTitle picks one of them for the label, and the path also tells
// the tab's page which category it lists.
Value builtInCategories() {
  return Value(Value::Array{Value::dict({{"name", "办公"}, {"path", "office"}}),
                            Value::dict({{"name", "工具"}, {"path", "tool"}}),
                            Value::dict({{"name", "其他"}, {"path", "other"}})});
}

std::string fingerprint(const Value& list) {
  if (list.isNull()) return "0";
  platform::JsonWriteOptions pretty;
  pretty.pretty = true;
  // The layout options are part of what is hashed, so a change to them alters the fingerprint of
  // an unchanged list.
  const auto json = platform::writeJson(list, pretty);
  return storeSha256Hex(json ? *json : std::string());
}

}  // namespace categories

AppListViewController::AppListViewController() = default;

// The registrations are dropped in the destructor body, while the screen's other members still
// exist.
AppListViewController::~AppListViewController() { observers_.clear(); }

void AppListViewController::viewDidLoad() {
  ViewPagerController::viewDidLoad();
  // This must be set before the observers and the request check below, because
  // showLockViewWhenLoadAppList does nothing while it is false.
  _shouldShowLockView = true;
  _hadLoadOldAppTypeData = false;

  // The handlers hold the screen weakly, so a registration does not keep it alive. Locking the
  // pointer inside the handler keeps the screen in place for the length of that call.
  std::weak_ptr<AppListViewController> weak = std::static_pointer_cast<AppListViewController>(selfVc());
  auto& centre = platform::NotificationCenter::defaultCenter();
  using Handler = void (*)(AppListViewController&, const platform::Notification&);
  // The handler type is a plain function pointer, so the lambdas passed here cannot capture and
  // get the screen as their first argument instead.
  const auto on = [&](const char* name, Handler handler) {
    observers_.push_back(centre.addObserver(name, nullptr, [weak, handler](const platform::Notification& n) {
      if (auto self = weak.lock()) handler(*self, n);
    }));
  };
  on(AppStoreManagerBeginUpdateApplistNotification,
     [](auto& self, const auto&) { self.showLockViewWhenLoadAppList(); });
  on(AppStoreManagerEndUpdateApplistNotification, [](auto& self, const auto&) { self.dissMissLockView(); });
  on(AppStoreManagerAppTypeUpdateNotification,
     [](auto& self, const auto& n) { self.appStoreUpdateTypeNotification(n); });

  // The pager holds its data source and delegate strongly; these are the
  // pager itself, so they own nothing.
  dataSource = std::shared_ptr<ViewPagerDataSource>(std::shared_ptr<void>(), static_cast<ViewPagerDataSource*>(this));
  // An owning pointer here would be a cycle from the screen to itself, and the screen would never
  // be destroyed.
  delegate = std::shared_ptr<ViewPagerDelegate>(std::shared_ptr<void>(), static_cast<ViewPagerDelegate*>(this));

  if (!isPad()) navigationItem().setTitle(storeText("APPSTORE_CATEGORIES"));
  // A request that began before this screen was observing has already sent its begin notification,
  // so the manager is asked directly.
  if (AppStoreManager::sharedManager().appListIsRequsting()) showLockViewWhenLoadAppList();
  // Has to run before updataData, whose first step draws the local list and is skipped when there
  // is none.
  loadLocalData();
  updataData();
}

void AppListViewController::viewWillAppear(bool animated) {
  ViewPagerController::viewWillAppear(animated);
  if (auto* tabs = tabBarController()) tabs->navigationItem().setTitle(storeText("APPSTORE_CATEGORIES"));
}

void AppListViewController::viewWillLayoutSubviews() {
  ViewPagerController::viewWillLayoutSubviews();
  if (_lockView) _lockView->reSetPositionInView(view());
}

void AppListViewController::showLockViewWhenLoadAppList() {
  // _lockView is not reset after it is dismissed, so a later begin notification finds it set and
  // shows nothing.
  if (!_shouldShowLockView || _lockView) return;
  _lockView = HintView::initLockViewWithTitle(storeText("COMMON_UPDATING"), false);
  _lockView->showInView(view());
}

void AppListViewController::dissMissLockView() {
  // Kept: no second waiting view for this screen.
  if (_lockView) _lockView->dissmissLockView();
}

void AppListViewController::loadLocalData() {
  if (!_appTypeList.isNull()) return;
  const Value saved = platform::UserDefaults::standard().arrayForKey(AppTypeLocalDataArrayKey);
  // A missing entry, one of another type and an empty array are treated alike, so the screen
  // starts with at least one tab.
  const bool none = saved.type() != Value::Type::kArray || saved.asArray().empty();
  _appTypeList = none ? categories::builtInCategories() : saved;
}

// Runs at load and again on each category notification. It draws the local list once, then takes
// the manager's categories or requests them, and last makes sure that the app list has been
// requested.
void AppListViewController::updataData() {
  if (!_hadLoadOldAppTypeData && !_appTypeList.isNull()) {
    ORV_NATIVE_LOG(4, "updataData begin to load local appType data");
    reloadDataBySHA256();
    _hadLoadOldAppTypeData = true;
  }
  auto& manager = AppStoreManager::sharedManager();
  if (manager.appTypeBuffer().isNull()) {
    ORV_NATIVE_LOG(4, "updataData appStoreData is nil,begin request new data");
    std::weak_ptr<AppListViewController> weak = std::static_pointer_cast<AppListViewController>(selfVc());
    manager.getAppTypeListAndCallBack([weak](const Value& reply) {
      auto self = weak.lock();
      // A failed reply leaves the tabs already on screen as they are.
      if (!self || !storeReadsTrue(reply["ret"])) return;
      self->_appTypeList = AppStoreManager::sharedManager().appTypeBuffer();
      self->reloadDataBySHA256();
    });
  } else {
    ORV_NATIVE_LOG(4, "updataData reload new Data");
    // Adopting the buffer on every call is cheap for the pager, since reloadDataBySHA256 drops a
    // list with an unchanged fingerprint.
    _appTypeList = manager.appTypeBuffer();
    reloadDataBySHA256();
  }
  // Only a missing catalogue is requested here. One that arrived empty counts as present, and from
  // then on the waiting view is no longer raised.
  if (!manager.buffe()) {
    manager.getAppListAndCallBack(nullptr);
  } else {
    _shouldShowLockView = false;
  }
}

void AppListViewController::reloadDataBySHA256() {
  std::string sha = categories::fingerprint(_appTypeList);
  // The stored fingerprint is empty only before the first build, as a computed one is "0" or 64
  // digits, so the first call always builds.
  if (!_typsDataSHA256.empty() && _typsDataSHA256 == sha) return;
  // Stored before the reload, so a call made during the rebuild with the same list returns at
  // once.
  _typsDataSHA256 = std::move(sha);
  ++rebuilds_;
  reloadData();
}

void AppListViewController::appStoreUpdateTypeNotification(const platform::Notification&) { updataData(); }

unsigned AppListViewController::numberOfTabsForViewPager(ViewPagerController&) {
  // Anything but an array gives no tabs, which keeps the indexed lookups below within a real list.
  return _appTypeList.type() == Value::Type::kArray ? static_cast<unsigned>(_appTypeList.asArray().size()) : 0;
}

std::shared_ptr<ui::View> AppListViewController::viewForTabAtIndex(ViewPagerController&, unsigned index) {
  auto label = ui::make<ui::Label>();
  label->setBackgroundColor(ui::Color::white());
  label->setFont(ui::Font::systemFont(15));
  label->setText(
      categories::tabTitle(_appTypeList[index], platform::UserDefaults::standard().arrayForKey("AppleLanguages")));
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setTextColor(ui::Color::black());
  // Sizing comes after the font and text are set, because it measures them.
  label->sizeToFit();
  return label;
}

std::shared_ptr<ui::ViewController> AppListViewController::contentViewControllerForTabAtIndex(ViewPagerController&,
                                                                                              unsigned index) {
  auto page = std::make_shared<AppTableViewController>();
  page->alertTextWhenEmpty = storeText("APPSTORE_NO_APPLICATION_FOUND");
  // The pager keeps its pages, and the page keeps this handler. A strong reference to the screen
  // would close that circle.
  std::weak_ptr<AppListViewController> weak = std::static_pointer_cast<AppListViewController>(selfVc());
  page->didWhenCellClicked = [weak](const AppListModelPtr& model) {
    if (auto self = weak.lock()) self->cellClicked(model);
  };
  // The path is handed over last, once the empty text and the tap handler are in place.
  page->setTypePath(_appTypeList[index]["path"]);
  return page;
}

double AppListViewController::valueForOption(ViewPagerController&, unsigned option, double fallback) {
  switch (option) {
    case kViewPagerOptionTabLocation:
      return 1.0;
    case kViewPagerOptionStartFromSecondTab:
    case kViewPagerOptionCenterCurrentTab:
      return 0;
    // Options not named above keep the value the pager proposes.
    default:
      return fallback;
  }
}

ui::Color AppListViewController::colorForComponent(ViewPagerController&, unsigned component, ui::Color fallback) {
  // Components run from 0 to 1, and the decimal literals avoid integer division: 39.0 / 255 is
  // about 0.153, where 39 / 255 would be 0.
  if (component == kViewPagerComponentIndicator) return ui::Color::rgba(39.0 / 255, 119.0 / 255, 250.0 / 255, 1);
  return fallback;
}

void AppListViewController::cellClicked(const AppListModelPtr& model) {
  // A phone's tap is counted as a usage event.
  if (!isPad()) {
    // The name is used when it has text, else oriappName; with no record the label reads "(null)".
    // An empty name with oriappName "Mail" gives "did selected app (Mail)".
    const Value shownName = model && !storeIsEmptyText(model->appName()) ? model->appName()
                            : model                                      ? model->oriappName()
                                                                         : Value();
    const std::string label = std::string(kTrackerAction) + ": did selected app (" + appFieldText(shownName) + ")";
    TrackerManager::shareManager().trackerEventWithCategory("orvanta.appShop", kTrackerAction, label.c_str());
  }
  showTappedApp(*this, didWhenCellClickedForIPad, model);
}

}  // namespace orv::app
