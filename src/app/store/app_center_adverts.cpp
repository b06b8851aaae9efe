// The workspace home's advert area: whether it shows, which adverts, and
// its slide in and out when the gateway's decision changes.
#include <utility>

#include "app/kit/idiom.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/app_center_model.h"
#include "app/store/app_center_view_controller.h"
#include "app/store/store_request.h"
#include "app/store/store_values.h"
#include "platform/main_queue.h"

namespace orv::app {
namespace {

const char* kSelfDefinedTag = "mdm/mdm_getselfdefinedinfo";

bool hasIsShow(const platform::Value& info) {
  return info.type() == platform::Value::Type::kDict && info.asDict().count("isShow") != 0;
}

}  // namespace

void AppCenterViewController::getSelfDefined() {
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  sendStoreRequest(kSelfDefinedTag, {}, [weak](const Value& reply) {
    if (auto self = weak.lock()) self->applyAdvertReply(reply, true);
  });
}

void AppCenterViewController::updateAdvertiseWhenDownloadNewImage() {
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  sendStoreRequest(kSelfDefinedTag, {}, [weak](const Value& reply) {
    if (auto self = weak.lock()) self->applyAdvertReply(reply, false);
  });
}

void AppCenterViewController::applyAdvertReply(const Value& reply, bool firstReply) {
  const auto& config = shell::IOSSupport::config();
  const bool ok = storeIntegerOf(reply["ret"]) == 1;
  const Value info = reply["outputdata"];
  if (ok && hasIsShow(info)) {
    _isShowAdvertise = appcenter::advertStateOfShow(info["isShow"]);
    if (_isShowAdvertise == appcenter::kAdvertShown) {
      _advertiseDatas = appcenter::advertListOf(info, config.customAdvertisementInWorkShop());
      // The picture refresh hands the new list to a carousel on screen; it
      // never moves the area.
      if (!firstReply && _advertisementV) _advertisementV->updateByNewDatas(*_advertiseDatas);
    }
  } else if (firstReply) {
    _isShowAdvertise = config.showAdvertisementInWorkShop() ? appcenter::kAdvertShown : appcenter::kAdvertHidden;
    if (_isShowAdvertise == appcenter::kAdvertShown) {
      _advertiseDatas = appcenter::configuredAdverts(config.customAdvertisementInWorkShop());
    }
  }
  if (!firstReply) return;
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  platform::MainQueue::shared().post([weak] {
    if (auto self = weak.lock()) self->UIInit();
  });
}

void AppCenterViewController::refreshWorkShopInfo(const platform::Notification& notification) {
  const Value info = notification.userInfo["object"];
  if (info.isNull()) return;
  const auto& config = shell::IOSSupport::config();
  const std::int32_t state = appcenter::advertStateOf(info, config.showAdvertisementInWorkShop());
  if (state == _isShowAdvertise) return;
  _isShowAdvertise = state;
  if (state == appcenter::kAdvertHidden) {
    _advertiseDatas.reset();
  } else {
    ORV_NATIVE_LOG(5, "advertiseDatas %s", info["advertiseDatas"].description().c_str());
    _advertiseDatas = appcenter::advertListOf(info, config.customAdvertisementInWorkShop());
  }
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  platform::MainQueue::shared().post([weak] {
    if (auto self = weak.lock()) self->reSetUIWhenAdvertiseChanged();
  });
}

void AppCenterViewController::reSetUIWhenAdvertiseChanged() {
  const double bottom = appcenter::advertBottomHeight(isPad());
  const double h = AdvertisementView::getAdvertisementHeight();
  auto root = view();
  const ui::Rect b = root->bounds();
  const appcenter::AdvertFrames f = appcenter::advertFrames(b.width(), b.height(), h);
  const auto rect = [](const appcenter::Box& box) { return ui::Rect{box.x, box.y, box.width, box.height}; };
  const bool showing = _isShowAdvertise == appcenter::kAdvertShown;
  ui::Rect gridTarget = rect(f.gridFull);
  if (showing) {
    const AdvertisementView::Datas datas = _advertiseDatas.value_or(AdvertisementView::Datas{});
    if (_advertisementV) {
      _advertisementV->setBottomHeight(bottom);
      _advertisementV->setFrame(rect(f.hidden));
      _advertisementV->updateByNewDatas(datas);
    } else {
      _advertisementV = AdvertisementView::initWithFrame(rect(f.hidden), datas);
      setUpAdvertView(*_advertisementV, bottom);
    }
    root->addSubview(_advertisementV);
    gridTarget = rect(f.gridUnder);
  }
  const auto banner = _advertisementV;
  const auto grid = _appMenuView;
  const ui::Rect bannerTarget = rect(showing ? f.shown : f.hidden);
  std::weak_ptr<AppCenterViewController> weak = weakSelf_;
  ui::View::animate(
      0.3,
      [grid, banner, gridTarget, bannerTarget] {
        if (grid) grid->setFrame(gridTarget);
        if (banner) banner->setFrame(bannerTarget);
      },
      [weak, banner](bool) {
        auto self = weak.lock();
        if (!self || self->_isShowAdvertise != appcenter::kAdvertHidden) return;
        if (banner) banner->removeFromSuperview();
        if (self->_advertisementV == banner) self->_advertisementV.reset();
      });
}

}  // namespace orv::app
