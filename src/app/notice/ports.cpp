/*
 * Holds the replaceable sets of screens that notices and web apps open, and the default behaviour
 * of those screens. Callers fetch a set with deviceScreens or browserScreens, and a recording
 * default is made on the first request if none is bound. The list screen reports its end to
 * NoticeManager, and the browser screen to its delegate. In both, a flag keeps a close that is
 * already running from being started twice.
 */
#include "app/notice/ports.h"

#include <mutex>

#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app::notice_ports {
namespace {

struct ScreensSlot {
  std::mutex mu;
  std::shared_ptr<DeviceScreens> bound;
};
// A function-local static is built on first use, and the language makes that construction
// thread-safe, so binding works at any point of the start-up.
ScreensSlot& slot() {
  static ScreensSlot s;
  return s;
}

struct BrowserSlot {
  std::mutex mu;
  std::shared_ptr<BrowserScreens> bound;
};
BrowserSlot& browserSlot() {
  static BrowserSlot s;
  return s;
}

}  // namespace

void BlackAndWhiteList::setItemList(platform::Value items) {
  itemList_ = std::move(items);
  // An emptied list on screen: nothing is left to act on.
  const bool empty = itemList_.type() != platform::Value::Type::kArray || itemList_.count() == 0;
  // isViewLoaded is tested first, so view() is asked only for a view that already exists. A list
  // emptied before the screen is in a window is just stored and acknowledges nothing.
  if (empty && isViewLoaded() && view()->window() != nullptr) dismissAndAcknowledge();
}

// Reads the check state and the back button flag once, so both must be set before the view loads;
// the setters do not touch a loaded screen. A check state other than "white" gets the uninstall
// title.
void BlackAndWhiteList::viewDidLoad() {
  BaseViewController::viewDidLoad();
  const char* titleKey = checkState_ == "white" ? "MDM_NOTINSTALL" : "MDM_NOTUNINSTALL";
  setTitle(notice_priv::L(titleKey));
  if (!showBackButton_) return;
  auto button = ui::make<BackButton>();
  button->setIdentifier("BlackAndWhiteList.backButton");
  // The screen holds the button through its navigation item, so a strong pointer in the button's
  // action would form a cycle and keep the screen alive.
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

// The flag is never cleared: one screen acknowledges at most once, even if its list is emptied
// while the back button's dismissal is running. The acknowledgement waits for the dismissal to
// complete and does not use the screen, which may be gone by then.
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

// After a null, the next deviceScreens() makes a new default with a new recorder. The old set may
// be destroyed here under the lock, so its destructor must not call deviceScreens(), which takes
// the same mutex.
void bindDeviceScreens(std::shared_ptr<DeviceScreens> screens) {
  std::lock_guard lk(slot().mu);
  slot().bound = std::move(screens);
}

std::shared_ptr<DeviceScreens> deviceScreens() {
  std::lock_guard lk(slot().mu);
  if (!slot().bound) slot().bound = std::make_shared<DeviceScreens>();
  return slot().bound;
}

SecWebScreen::SecWebScreen(std::string url, std::string topTitle, bool ssoFlag)
    : url_(std::move(url)), topTitle_(std::move(topTitle)), ssoFlag_(ssoFlag) {
  // Uses the member, because the parameter has been moved from.
  setTitle(topTitle_);
}

// A refused id leaves an earlier accepted one in place.
bool SecWebScreen::registerShareToWeChatAppID(const std::string& appId) {
  if (appId.empty()) return false;
  shareAppId_ = appId;
  return true;
}

bool SecWebScreen::setSharePlatformDomain(const std::optional<std::string>& domain) {
  if (!domain || domain->empty()) return false;
  shareDomain_ = domain;
  return true;
}

// Repeated calls are ignored until didClose clears the flag. The callback holds the screen weakly
// and tells nobody if the screen has gone.
void SecWebScreen::dismissSecWebViewConttroller() {
  if (closing_) return;
  closing_ = true;
  std::weak_ptr<ui::ViewController> weak = selfVc();
  auto told = [weak] {
    if (auto self = std::dynamic_pointer_cast<SecWebScreen>(weak.lock())) self->didClose(1);
  };
  if (presentingViewController()) {
    dismissViewControllerAnimated(true, told);
  } else if (auto nav = navigationController()) {
    // The delegate is told as soon as the pop has been started, whereas a presented screen tells
    // it from the dismissal's completion.
    nav->popViewControllerAnimated(true);
    told();
  } else {
    // A screen that is neither presented nor pushed still tells the delegate; otherwise a web app
    // request waiting for this close would not run.
    told();
  }
}

void SecWebScreen::didClose(long type) {
  // Cleared before the delegate is told, so the screen is already out of its closing state when
  // the delegate's code runs.
  closing_ = false;
  if (auto d = delegate.lock()) d->webAppDidFinishClose(type);
}

std::shared_ptr<SecWebScreen> BrowserScreens::makeSecWebViewController(const std::string& url,
                                                                       const std::string& title, bool ssoFlag) {
  recorder_.record("SecWebViewController " + url + " " + title + " " + (ssoFlag ? "1" : "0"));
  return ui::make<SecWebScreen>(url, title, ssoFlag);
}

void BrowserScreens::setSSOCallback(shell::K7CookieManager&) { recorder_.record("setSSOCallback"); }

void bindBrowserScreens(std::shared_ptr<BrowserScreens> screens) {
  std::lock_guard lk(browserSlot().mu);
  browserSlot().bound = std::move(screens);
}

// The test and the creation share one lock, so two threads asking at once get the same default.
std::shared_ptr<BrowserScreens> browserScreens() {
  std::lock_guard lk(browserSlot().mu);
  if (!browserSlot().bound) browserSlot().bound = std::make_shared<BrowserScreens>();
  return browserSlot().bound;
}

}  // namespace orv::app::notice_ports
