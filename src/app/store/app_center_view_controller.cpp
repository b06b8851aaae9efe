/*
 * Creates the workspace screen, keeps its title and bar colours current, and lays out its banner
 * and item grid. init sets the weak self pointer, then the observers, then loads the view, which
 * starts getSelfDefined. From then on notifications drive the screen, routed by addObservers to
 * member functions through that weak pointer. UIInit rebuilds the whole layout from the stored
 * advert and item data, so it can run again after either changes. Appearing and disappearing
 * switch the bar colours and the banner's animation in pairs.
 */
#include "app/store/app_center_view_controller.h"

#include <utility>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_side_view_controller.h"
#include "app/kit/idiom.h"
#include "app/kit/tracker_manager.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "app/store/app_center_model.h"
#include "app/store/app_store_manager.h"
#include "app/store/recommend_app_view_controller.h"
#include "app/store/store_names.h"
#include "platform/bundle.h"
#include "platform/ui/controls.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

using platform::Notification;

std::shared_ptr<AppCenterViewController> AppCenterViewController::init() {
  auto screen = std::make_shared<AppCenterViewController>();
  // Must come before addObservers: each handler copies weakSelf_ when it is registered, and a copy
  // taken too early would stay empty and drop its notifications.
  screen->weakSelf_ = screen;
  screen->addObservers();
  // Touching the view loads it: the self-defined information is asked now.
  if (const auto colour = shell::Config::getColorByKey("workSpaceBackground")) {
    screen->view()->setBackgroundColor(*colour);
  } else {
    // Both branches call view(), so loading does not depend on a configured colour.
    screen->view();
  }
  return screen;
}

// Leaves weakSelf_ empty and registers nothing. The observers and button callbacks lock weakSelf_,
// so a screen built without init would not react to them.
AppCenterViewController::AppCenterViewController() = default;

// By now the last strong reference is gone, so a handler that still fires fails to lock and does
// nothing.
AppCenterViewController::~AppCenterViewController() {
  observers_.clear();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // The poll aims at this screen: it ends with it.
  if (_installTimer != 0) platform::MainQueue::shared().cancel(_installTimer);
}

void AppCenterViewController::addObservers() {
  auto& centre = platform::NotificationCenter::defaultCenter();
  using Handler = void (*)(AppCenterViewController&, const Notification&);
  // The handlers capture nothing and so convert to plain function pointers; the screen reaches
  // them as an argument. Locking the weak copy first keeps the screen alive until the handler
  // returns, and a notification that comes after its end is ignored.
  const auto on = [&](const char* name, Handler handler) {
    observers_.push_back(centre.addObserver(
        name, nullptr,
        [weak = weakSelf_, handler](const Notification& n) {
          if (auto self = weak.lock()) handler(*self, n);
        },
        this));
    observedNames_.emplace_back(name);
  };
  on(kAppCenterAddItemNotification, [](auto& self, const auto& n) { self.addItemForAppCenter(n); });
  on(kAppCenterRemoveItemNotification, [](auto& self, const auto& n) { self.removeItemForAppCenter(n); });
  // Registered on a pad alone, so observedNames_ ends with twelve names there and eleven on other
  // devices.
  if (isPad()) {
    on(kAppStoreManageUpdateRecommendApp, [](auto& self, const auto& n) { self.appStoreManageUpdateRecommendApp(n); });
  }
  on(kHomeWorkShopTitleUpdateNotification, [](auto& self, const auto& n) { self.workShopUpdateTitle(n); });
  on(shell::kUpdateNavigationBarTitleNotification, [](auto& self, const auto&) { self.updateNavigationBarTitle(); });
  on(kHomeAppCenterShouldUpdataAppBadgeNum, [](auto& self, const auto& n) { self.updateAppBadge(n); });
  on(kAppCenterShouldUpdataMenuViews, [](auto& self, const auto& n) { self.updateMenuViews(n); });
  on(kHomeRefreshWorkShopInfoNotification, [](auto& self, const auto& n) { self.refreshWorkShopInfo(n); });
  on(kHomeRefreshWorkShopAdvertiseNotification,
     [](auto& self, const auto&) { self.updateAdvertiseWhenDownloadNewImage(); });
  on(kHomeCheckVersionNotification, [](auto& self, const auto&) { self.checkVersion(); });
  // Passed by address because the method also takes null. The address is good only while the
  // handler runs, so it must not be kept.
  on(kHomeAppCenterShouldUpdateAppOrWebBadgeNum, [](auto& self, const auto& n) { self.updateAppOrWebBadge(&n); });
  on(kHomeResetTheBadgeNumberInAppCenterVC, [](auto& self, const auto&) { self.resetTheBadgeNum(); });
}

// Runs inside init, at its first view() call, so weakSelf_ and the observers are already in place
// when getSelfDefined starts.
void AppCenterViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  getSelfDefined();
}

void AppCenterViewController::didReceiveMemoryWarning() { BaseViewController::didReceiveMemoryWarning(); }

void AppCenterViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (_advertisementV) _advertisementV->startAnimation();
  auto& manager = AppStoreManager::sharedManager();
  // Fills a list that is still unset from what the manager already holds. Once _appData is set,
  // returning to the screen does not apply the buffer again here.
  if (!_appData) {
    const Value buffer = manager.appCenterBuffer();
    if (!buffer.isNull()) updataMenuByDatas(buffer);
  }
  manager.checkViolationInfoHitMsg();
  resetNavigationBarByBlueColor(true);
  // Paired with the post of false in viewWillDisappear: the side swipe is asked for only while
  // this screen is the one showing.
  platform::NotificationCenter::defaultCenter().post(kBaseSideViewControllerSwipShouldBeenAdd, nullptr,
                                                     Value::dict({{"object", Value(true)}}));
}

void AppCenterViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  if (_advertisementV) _advertisementV->stopAnimation();
  resetNavigationBarByBlueColor(false);
  platform::NotificationCenter::defaultCenter().post(kBaseSideViewControllerSwipShouldBeenAdd, nullptr,
                                                     Value::dict({{"object", Value(false)}}));
}

void AppCenterViewController::resetNavigationBarByBlueColor(bool on) {
  // The cast gives null without a navigation controller and also with one of another class. The
  // bar is then left alone, but the status bar style still changes.
  auto* navigation = dynamic_cast<BaseNavigationController*>(navigationController());
  if (on) {
    if (navigation) {
      navigation->resetNavigationBarByBackgoundColor(
          shell::Config::getColorByFirstKey("workSpaceNavigationBar", "background"), std::nullopt,
          shell::Config::getColorByFirstKey("workSpaceNavigationBar", "title"));
    }
    ui::UiContext::current().statusBar().style = 1;
  } else {
    if (navigation) navigation->resetNavigationBarByBackgoundColor(std::nullopt, std::nullopt, std::nullopt);
    ui::UiContext::current().statusBar().style = 0;
  }
}

void AppCenterViewController::workShopUpdateTitle(const Notification& notification) {
  // The cast is unchecked: a poster must pass the address of a std::optional<std::string>, since
  // any other type would be read as one. A null address clears _navTitle, and the update below
  // then falls back to the navigation item's title.
  const auto* title = static_cast<const std::optional<std::string>*>(notification.object);
  _navTitle = title ? *title : std::nullopt;
  updateNavigationBarTitle();
}

void AppCenterViewController::updateNavigationBarTitle() {
  const std::int64_t status = shell::ports::loginFlow()->observedState()->curNetStatus().get();
  // Remembers the title the first time none was given. While _navTitle is set, each call starts
  // from it and not from the text last shown, so a change from offline to connecting does not
  // build on the offline title.
  if (!_navTitle) _navTitle = navigationItem().title();
  const auto& bundle = platform::Bundle::main();
  const std::string title = appcenter::titleWithStatus(*_navTitle, status, bundle.localizedString("ORVANTA_OFFLINE"),
                                                       bundle.localizedString("ORVANTA_CONNECTING"));
  setTitle(title);
  ORV_NATIVE_LOG(5, "workspace title %s", title.c_str());
}

void AppCenterViewController::setUpAdvertView(AdvertisementView& banner, double bottomHeight) {
  banner.setIdentifier("AppCenterViewController.advertisementV");
  banner.setBottomHeight(bottomHeight);
  banner.setBackgroundColor(ui::Color::white());
  banner.setAutoresizingMask(ui::kFlexibleWidth);
  auto& layer = banner.layer();
  // With no offset and a radius of 1 the shadow is a thin, even edge on all sides of the banner.
  layer.shadowColor = ui::Color::black();
  layer.shadowOpacity = 0.4;
  layer.shadowOffset = {0, 0};
  layer.shadowRadius = 1;
}

// Starts from an empty root, so a repeated call replaces the old banner and grid instead of
// stacking new ones over them.
void AppCenterViewController::UIInit() {
  auto root = view();
  while (!root->subviews().empty()) root->subviews().back()->removeFromSuperview();

  if (const auto left = navigationItem().leftBarButtonItem()) {
    // A left item whose custom view is not a button keeps its look.
    if (auto button = std::dynamic_pointer_cast<ui::Button>(left->customView)) {
      button->setImage(ui::Image::named("tabMenu_back_white"), ui::kStateNormal);
    }
  }

  if (shell::IOSSupport::config().showRecommendAppButton()) {
    // A 6-point square with a corner radius of 3 is a round dot. It spans x 17 to 23 in the
    // 28-point button, so it sits near the upper right corner. It is made anew, and hidden, on
    // each rebuild.
    _appUpdateTag = ui::make<ui::View>(ui::Rect{17, 2, 6, 6});
    _appUpdateTag->setIdentifier("AppCenterViewController.appUpdateTag");
    _appUpdateTag->layer().cornerRadius = 3;
    _appUpdateTag->setBackgroundColor(ui::Color::rgba(250 / 255.0, 133 / 255.0, 20 / 255.0));
    _appUpdateTag->setHidden(true);
    auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 28, 28});
    button->setIdentifier("AppCenterViewController.recommendButton");
    button->setBackgroundColor(ui::Color::clear());
    button->setImage(ui::Image::named("recommendStar_white"), ui::kStateNormal);
    // The button ends up in this screen's own navigation item, so a strong capture here would make
    // the screen keep itself alive.
    std::weak_ptr<AppCenterViewController> weak = weakSelf_;
    button->addTarget(
        weak,
        [weak](ui::Control&, const ui::Event*) {
          if (auto self = weak.lock()) self->showRecommendViewController();
        },
        ui::kTouchUpInside);
    button->addSubview(_appUpdateTag);
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
  }

  const bool pad = isPad();
  const double bottom = appcenter::advertBottomHeight(pad);
  const double advertHeight = AdvertisementView::getAdvertisementHeight();
  const ui::Rect b = root->bounds();
  // Without stored adverts the banner is still made, with an empty list.
  if (_isShowAdvertise == appcenter::kAdvertShown) {
    _advertisementV = AdvertisementView::initWithFrame({0, 0, b.width(), advertHeight},
                                                       _advertiseDatas.value_or(AdvertisementView::Datas{}));
    setUpAdvertView(*_advertisementV, bottom);
    root->addSubview(_advertisementV);
  }
  // The grid takes the whole root unless a banner claims the top.
  ui::Rect gridFrame{0, 0, b.width(), b.height()};
  bool gridAdvert = false;
  if (_isShowAdvertise != appcenter::kAdvertHidden && _advertisementV) {
    const double h = _advertisementV->bounds().height();
    // The banner's height is taken off the top and off the height: with 320 × 480 bounds and a
    // banner of 120 the grid becomes {0, 120, 320, 360}, still ending at the bottom edge.
    gridFrame = {0, h, b.width(), b.height() - h};
    gridAdvert = true;
  }
  _appMenuView = MenuView::initWithFrame(gridFrame, gridAdvert);
  _appMenuView->setIdentifier("AppCenterViewController.appMenuView");
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  _appMenuView->setDidWhenAppClicked([weak](MenuView&, const std::shared_ptr<MenuItem>& item) {
    auto self = weak.lock();
    if (!self) return;
    self->enterNextViewControllerByWorkModel(item);
    // Built after the launch call, from the item's name: "Mail" gives "appIconClickListener
    // webApp:Mail". A null item is tolerated here and gives the text of an empty value.
    const std::string label = "appIconClickListener webApp:" + appFieldText(item ? item->name() : Value());
    TrackerManager::shareManager().trackerEventWithCategory("Orvanta:UI_WORKSHOP", "appIconClickListener",
                                                            label.c_str());
  });
  _appMenuView->setDidWhenAppLongClicked([weak](MenuView&, const std::shared_ptr<MenuItem>& item) {
    if (auto self = weak.lock()) self->appItemLongClicked(item);
  });
  root->addSubview(_appMenuView);
  // A list applied before this grid existed is not lost to the same-data
  // skip below.
  if (_appData) _appMenuView->setMenuItems(_appData);
  updataMenuByDatas(AppStoreManager::sharedManager().appCenterBuffer());
}

// Without a navigation controller the tap does nothing, and no recommendation screen is created.
void AppCenterViewController::showRecommendViewController() {
  if (auto* navigation = navigationController()) {
    navigation->pushViewController(RecommendAppViewController::init(), true);
  }
}

}  // namespace orv::app
