// The mail composer, the Open-In menu and the share sheet (owners in
// system_sheets.h).
#include "platform/ui/system_sheets.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"

namespace orv::platform::ui {

namespace {

// What the driver reaches: the visible menu and the last share sheet.
struct SheetRecords {
  std::weak_ptr<DocumentInteractionController> menu;
  std::weak_ptr<ActivityViewController> activity;
};

// The records are attached to the current runtime instead of living in a static, so they belong to
// that runtime.
SheetRecords& records() {
  return *Runtime::current().attached<SheetRecords>([] { return std::make_shared<SheetRecords>(); });
}

}  // namespace

bool MailComposeViewController::canSendMail() { return Device::current().profile().mailAccount; }

void MailComposeViewController::addAttachmentData(std::string data, std::string mimeType, std::string fileName) {
  attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

void MailComposeViewController::finish(int result, const std::optional<std::string>& error) {
  ORV_UI_ASSERT_MAIN("MailComposeViewController::finish");
  // Set before the delegate is called, so finished() is already true inside the callback.
  finished_ = true;
  // The composer stays alive through the call even when the delegate
  // releases its last reference.
  auto keep = selfVc();
  if (auto d = mailComposeDelegate.lock()) d->mailComposeControllerDidFinishWithResult(*this, result, error);
}

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(
    std::string url) {
  // Presenting and dismissing call shared_from_this, so a controller has to be owned by a
  // shared_ptr, as it is here.
  return std::make_shared<DocumentInteractionController>(std::move(url));
}

bool DocumentInteractionController::presentOpenInMenuFromRect(const Rect& rect, View* inView, bool /*animated*/) {
  ORV_UI_ASSERT_MAIN("DocumentInteractionController::presentOpenInMenuFromRect");
  // Checked before any state changes, so a misplaced call leaves a menu that is already up as it
  // was.
  if (inView == nullptr || inView->window() == nullptr) {
    reportMisuse("an Open-In menu presented in a view outside every window");
    return false;
  }
  // A menu already up is dismissed first and its delegate told. This happens before the lookup, so
  // when no app is found the old menu is gone all the same.
  if (visible_) dismissMenuAnimated(false);
  // The type comes only from setUTI and is not worked out from the URL. Without one the registry
  // is not asked and the result is false.
  auto apps = uti_.empty() ? std::vector<std::string>{} : UrlOpener::shared().installedApps().appsForDocumentType(uti_);
  if (apps.empty()) return false;
  apps_ = std::move(apps);
  rect_ = rect;
  view_ = inView->self();
  visible_ = true;
  records().menu = shared_from_this();
  return true;
}

void DocumentInteractionController::dismissMenuAnimated(bool /*animated*/) {
  // A second dismissal stops here, so the delegate hears one dismissal per showing.
  if (!visible_) return;
  visible_ = false;
  apps_.clear();
  auto keep = shared_from_this();
  // Another controller may have presented its menu since, and its record must survive this
  // dismissal.
  if (records().menu.lock() == keep) records().menu.reset();
  // Called last, with the state already cleared, so the delegate may present again from inside the
  // callback.
  if (auto d = delegate.lock()) d->documentInteractionControllerDidDismissOpenInMenu(*this);
}

bool DocumentInteractionController::chooseApplication(const std::string& bundleId) {
  ORV_UI_ASSERT_MAIN("DocumentInteractionController::chooseApplication");
  if (!visible_ || std::find(apps_.begin(), apps_.end(), bundleId) == apps_.end()) return false;
  // Covers all three delegate calls, any of which may release the last outside reference.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->documentInteractionControllerWillBeginSendingToApplication(*this, bundleId);
  // The delegate hears willBegin, then the dismissal, then didEnd. If it dismissed the menu itself
  // during willBegin, this call does nothing and didEnd still follows.
  dismissMenuAnimated(true);
  // The delegate is locked afresh, since the earlier calls may have replaced or released it.
  if (auto d = delegate.lock()) d->documentInteractionControllerDidEndSendingToApplication(*this, bundleId);
  return true;
}

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::visibleMenu() {
  return records().menu.lock();
}

const std::vector<std::string>& ActivityViewController::builtInActivityTypes() {
  static const std::vector<std::string> types = {
      kActivityTypeAirDrop,         kActivityTypeMessage,          kActivityTypeMail,
      kActivityTypePostToFacebook,  kActivityTypePostToTwitter,    kActivityTypePostToWeibo,
      kActivityTypePostToFlickr,    kActivityTypePostToVimeo,      kActivityTypePostToTencentWeibo,
      kActivityTypeAssignToContact, kActivityTypeSaveToCameraRoll, kActivityTypeAddToReadingList,
      kActivityTypePrint,           kActivityTypeCopyToPasteboard,
  };
  return types;
}

ActivityViewController::ActivityViewController(std::vector<Value> items,
                                               std::vector<std::string> /*applicationActivities*/)
    : items_(std::move(items)) {
  const auto& device = Device::current();
  // Version 8.0 itself counts, as only an ascending result is ruled out: a tablet on 7.1 gets no
  // popover and one on 8.0 does. The choice is made once, at construction.
  if (device.userInterfaceIdiom() == Idiom::kPad &&
      compareVersions(device.systemVersion(), "8.0") != Ordering::kAscending) {
    popover_ = std::make_unique<PopoverPresentationController>();
  }
}

// Walking the built-in list keeps its order, and an excluded name that is not in it has no effect.
// Excluding mail and print leaves 12 of the 14.
std::vector<std::string> ActivityViewController::offeredActivityTypes() const {
  std::vector<std::string> offered;
  for (const auto& t : builtInActivityTypes()) {
    if (std::find(excluded_.begin(), excluded_.end(), t) == excluded_.end()) offered.push_back(t);
  }
  return offered;
}

bool ActivityViewController::pick(const std::optional<std::string>& type) {
  ORV_UI_ASSERT_MAIN("ActivityViewController::pick");
  // A cancel skips this check. A type not offered returns before the handler runs, and the sheet
  // stays up.
  if (type) {
    const auto offered = offeredActivityTypes();
    if (std::find(offered.begin(), offered.end(), *type) == offered.end()) return false;
  }
  auto keep = selfVc();
  // The handler gets (type, true) for a pick and (nullopt, false) for a cancel.
  if (completionWithItemsHandler) completionWithItemsHandler(type, type.has_value());
  // Tested after the handler, which may have dismissed the sheet itself; a sheet in transition or
  // not presented is left alone.
  if (presentingViewController() && !isBeingPresented() && !isBeingDismissed()) dismissViewControllerAnimated(true);
  return true;
}

std::shared_ptr<ActivityViewController> ActivityViewController::lastShown() { return records().activity.lock(); }

void ActivityViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The record is made when the view loads, so constructing a sheet does not change lastShown().
  // It is weak and turns null once the sheet is released.
  records().activity = std::static_pointer_cast<ActivityViewController>(selfVc());
}

}  // namespace orv::platform::ui
