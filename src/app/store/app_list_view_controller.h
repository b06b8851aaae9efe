// The store's categories screen: one tab per category the gateway
// publishes and under it one page of that category's apps. It shows the
// saved categories (or the built-in three) until fresh ones arrive,
// rebuilds its tabs only when the list really changed (its SHA-256
// fingerprint), shows a waiting view while the app list loads (once per
// screen), and opens a tapped app's detail page on a phone or hands it to
// the tablet host.
//
// Owner: main. The screen is its own pager data source and delegate (held
// without ownership: they are the pager itself).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/kit/view_pager.h"
#include "app/store/app_list_model.h"
#include "platform/notification_center.h"
#include "platform/value.h"

namespace orv::app {

namespace categories {

// The tab title of a category: its "name" when the first preferred
// language is a Chinese one, else its "path".
std::string tabTitle(const platform::Value& category, const platform::Value& languages);

// The categories used when none are saved: office, tool, other.
platform::Value builtInCategories();

// The fingerprint of a category list: the SHA-256 of its pretty JSON as 64
// lower-case hex digits, "0" for none.
std::string fingerprint(const platform::Value& list);

}  // namespace categories

class AppListViewController : public ViewPagerController, public ViewPagerDataSource, public ViewPagerDelegate {
 public:
  static constexpr const char* kTrackerAction = "viewPager:contentViewControllerForTabAtIndex:";

  AppListViewController();
  ~AppListViewController() override;

  // The tablet host's reaction to a tapped app.
  std::function<void(const AppListModelPtr&)> didWhenCellClickedForIPad;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;

  void showLockViewWhenLoadAppList();
  void dissMissLockView();
  void loadLocalData();
  void updataData();
  void reloadDataBySHA256();
  void appStoreUpdateTypeNotification(const platform::Notification& notification);

  const platform::Value& appTypeList() const { return _appTypeList; }
  const std::string& typsDataSHA256() const { return _typsDataSHA256; }
  bool shouldShowLockView() const { return _shouldShowLockView; }
  const std::shared_ptr<HintView>& lockView() const { return _lockView; }
  // How often the tabs and pages were rebuilt for a new list.
  size_t rebuilds() const { return rebuilds_; }

  // The pager's data source.
  unsigned numberOfTabsForViewPager(ViewPagerController& pager) override;
  std::shared_ptr<ui::View> viewForTabAtIndex(ViewPagerController& pager, unsigned index) override;
  bool answersContentViewController() const override { return true; }
  std::shared_ptr<ui::ViewController> contentViewControllerForTabAtIndex(ViewPagerController& pager,
                                                                         unsigned index) override;
  // The pager's delegate.
  bool answersValueForOption() const override { return true; }
  double valueForOption(ViewPagerController& pager, unsigned option, double fallback) override;
  bool answersColorForComponent() const override { return true; }
  ui::Color colorForComponent(ViewPagerController& pager, unsigned component, ui::Color fallback) override;

 private:
  void cellClicked(const AppListModelPtr& model);

  platform::Value _appTypeList;
  std::string _typsDataSHA256;
  bool _hadLoadOldAppTypeData = false;
  bool _shouldShowLockView = false;
  std::shared_ptr<HintView> _lockView;
  size_t rebuilds_ = 0;
  std::vector<platform::Registration> observers_;
};

}  // namespace orv::app
