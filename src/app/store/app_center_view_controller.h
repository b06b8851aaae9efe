// The workspace home: the title with the tunnel's connection state, the
// advert carousel across the top (the gateway's or the configured adverts)
// and below it the paged grid of the user's workspace items, built from the
// store manager's workspace data and the configuration's fixed apps, and
// kept in step with installs and removals.
//
// The view loads during construction, which asks the gateway's
// self-defined information; the layout is built on a later main turn after
// its reply. The install poll (MDM off) holds the screen weakly and ends
// with it. Icons carry update and unread counts; a tap launches an item, a
// long press offers to uninstall a managed app; a forced self-update shows
// an alert that leaves for the login screen.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/store/advertisement.h"
#include "app/store/advertisement_view.h"
#include "app/store/app_list_model.h"
#include "app/store/menu_item.h"
#include "app/store/menu_view.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"

namespace orv::app {

class AppCenterViewController : public BaseViewController {
 public:
  using Value = platform::Value;
  using Items = MenuView::Items;
  using ItemList = MenuView::ItemList;

  // The screen with its observers, its background and its view loaded.
  static std::shared_ptr<AppCenterViewController> init();
  AppCenterViewController();
  ~AppCenterViewController() override;

  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Bar colours and status-bar style of the workspace, or the kit's.
  void resetNavigationBarByBlueColor(bool on);
  // Object: the address of an optional title (nullopt or none: nil).
  void workShopUpdateTitle(const platform::Notification& notification);
  void updateNavigationBarTitle();
  void UIInit();
  void showRecommendViewController();

  // Adverts.
  void getSelfDefined();
  // Object: none; userInfo "object": the information dictionary.
  void refreshWorkShopInfo(const platform::Notification& notification);
  void updateAdvertiseWhenDownloadNewImage();
  void reSetUIWhenAdvertiseChanged();

  // Items.
  void updataMenuByDatas(const Value& datas);
  void updateMenuViews(const platform::Notification& notification);
  void addItemForAppCenter(const platform::Notification& notification);
  void removeItemForAppCenter(const platform::Notification& notification);
  bool hideAppInWorkShopByPackageName(const Value& packageName) const;
  std::string getAppNameForCustomApp(const std::string& name) const;
  void checkTimer();
  void checkIngInstallApp();
  void appStoreManageUpdateRecommendApp(const platform::Notification& notification);

  // The self-update hint: the version check and its reply (result, data).
  void checkVersion();
  void updateHintMessage(std::int64_t result, const Value& data);
  // Counts. Objects: userInfo "object" (update counts by name; unread
  // counts, kept for later rebuilds; nil notification: the kept ones again).
  void updateAppBadge(const platform::Notification& notification);
  void updateAppOrWebBadge(const platform::Notification* notification);
  void resetTheBadgeNum();
  // Taps and long presses.
  void enterNextViewControllerByWorkModel(const std::shared_ptr<MenuItem>& item);
  void appItemLongClicked(const std::shared_ptr<MenuItem>& item);
  void repairWifi();
  void repariEnterpriseWiFiCallBack(const Value& reply);

  // The screen's state, read by its owner and tests.
  const std::shared_ptr<AdvertisementView>& advertisementV() const { return _advertisementV; }
  const std::shared_ptr<MenuView>& appMenuView() const { return _appMenuView; }
  const std::shared_ptr<ui::View>& appUpdateTag() const { return _appUpdateTag; }
  bool isDataLoad() const { return _isDataLoad; }
  bool installTimerRunning() const { return _installTimer != 0; }
  std::int32_t isShowAdvertise() const { return _isShowAdvertise; }
  const std::optional<AdvertisementView::Datas>& advertiseDatas() const { return _advertiseDatas; }
  const ItemList& appData() const { return _appData; }
  const std::optional<std::string>& navTitle() const { return _navTitle; }
  const std::optional<std::string>& menuDatasSHA256() const { return _menuDatasSHA256; }
  const Value& pelmoraBundleID() const { return _pelmoraBundleID; }
  const Value& appBadgeDatas() const { return _appBadgeDatas; }
  // Whether the Wi-Fi repair's reply is awaited.
  bool repairingWifi() const { return repairingWifi_; }
  // The notification names observed, in registration order.
  const std::vector<std::string>& observedNames() const { return observedNames_; }
  // Whether the process started the core's message-count thread.
  static bool countThreadStarted();

 private:
  std::weak_ptr<AppCenterViewController> weakSelf() const { return weakSelf_; }
  void addObservers();
  void applyAdvertReply(const Value& reply, bool firstReply);
  void setUpAdvertView(AdvertisementView& view, double bottomHeight);
  void setGridItems();
  std::shared_ptr<MenuItem> makeItem(const Value& fields, const Value& serviceType) const;
  Value mailScheme() const;

  std::shared_ptr<AdvertisementView> _advertisementV;
  std::shared_ptr<MenuView> _appMenuView;
  std::shared_ptr<ui::View> _appUpdateTag;
  bool _isDataLoad = false;
  platform::TimerId _installTimer = 0;
  std::int32_t _isShowAdvertise = 1;
  std::optional<AdvertisementView::Datas> _advertiseDatas;
  ItemList _appData;
  std::optional<std::string> _navTitle;
  std::optional<std::string> _menuDatasSHA256;
  Value _appBadgeDatas;
  Value _pelmoraBundleID;
  bool repairingWifi_ = false;

  std::weak_ptr<AppCenterViewController> weakSelf_;
  std::vector<platform::Registration> observers_;
  std::vector<std::string> observedNames_;
};

}  // namespace orv::app
