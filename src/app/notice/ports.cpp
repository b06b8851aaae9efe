#include "app/notice/ports.h"

#include <mutex>

#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "platform/ui/navigation_bar.h"

namespace orv::app::notice_ports {
namespace {

struct ScreensSlot {
  std::mutex mu;
  std::shared_ptr<DeviceScreens> bound;
};
ScreensSlot& slot() {
  static ScreensSlot s;
  return s;
}

}  // namespace

void BlackAndWhiteList::setItemList(platform::Value items) {
  itemList_ = std::move(items);
  // An emptied list on screen: nothing is left to act on.
  const bool empty = itemList_.type() != platform::Value::Type::kArray || itemList_.count() == 0;
  if (empty && isViewLoaded() && view()->window() != nullptr) dismissAndAcknowledge();
}

void BlackAndWhiteList::viewDidLoad() {
  BaseViewController::viewDidLoad();
  const char* titleKey = checkState_ == "white" ? "MDM_NOTINSTALL" : "MDM_NOTUNINSTALL";
  setTitle(notice_priv::L(titleKey));
  if (!showBackButton_) return;
  auto button = ui::make<BackButton>();
  button->setIdentifier("BlackAndWhiteList.backButton");
  std::weak_ptr<ui::ViewController> weak = selfVc();
  button->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto self = std::dynamic_pointer_cast<BlackAndWhiteList>(weak.lock())) self->back();
      },
      ui::kTouchUpInside);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
}

void BlackAndWhiteList::back() { dismissAndAcknowledge(); }

void BlackAndWhiteList::dismissAndAcknowledge() {
  if (dismissing_) return;
  dismissing_ = true;
  dismissViewControllerAnimated(true, [] { NoticeManager::sharedManager().setNextMsg("99"); });
}

std::shared_ptr<BlackAndWhiteList> DeviceScreens::blackAndWhiteViewController() {
  recorder_.record("blackAndWhiteViewController");
  return ui::make<BlackAndWhiteList>();
}

std::shared_ptr<ui::ViewController> DeviceScreens::BugPostViewController() {
  recorder_.record("BugPostViewController");
  return ui::make<BaseViewController>();
}

void bindDeviceScreens(std::shared_ptr<DeviceScreens> screens) {
  std::lock_guard lk(slot().mu);
  slot().bound = std::move(screens);
}

std::shared_ptr<DeviceScreens> deviceScreens() {
  std::lock_guard lk(slot().mu);
  if (!slot().bound) slot().bound = std::make_shared<DeviceScreens>();
  return slot().bound;
}

}  // namespace orv::app::notice_ports
