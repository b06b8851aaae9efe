#include "app/entry/app_view.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_screens.h"
#include "app/kit/base_side_view_controller.h"
#include "app/kit/begin_animation_view.h"
#include "app/kit/copy_guard.h"
#include "app/kit/hint_view.h"
#include "app/kit/view_extensions.h"
#include "app/login/login_setting.h"
#include "app/login/login_view_controller.h"
#include "app/login/ports.h"
#include "app/logintime/new_property_introduce_view.h"
#include "app/notice/notice_names.h"
#include "app/shell/hook_log.h"
#include "app/store/app_center_view_controller.h"
#include "platform/bundle.h"
#include "platform/notification_center.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using Handle = shell::ports::View::Handle;

std::string H(Handle h) { return std::to_string(h); }
std::string B(bool on) { return on ? "1" : "0"; }

// The text the user reads for one of the shell's keys (a key without an
// entry shows as itself; no key, no text).
std::string Text(const std::string& key) {
  return key.empty() ? std::string() : platform::Bundle::main().localizedString(key);
}
std::optional<std::string> OptionalText(const std::string& key) {
  if (key.empty()) return std::nullopt;
  return Text(key);
}

}  // namespace

AppView::AppView() = default;

// The UI's end (the host's stop, the test driver's) hides the window first.
AppView::~AppView() = default;

Handle AppView::handleOf(const std::shared_ptr<ui::Responder>& object) {
  if (!object) return 0;
  const void* address = object.get();
  if (const auto it = handles_.find(address); it != handles_.end()) {
    const auto entry = objects_.find(it->second);
    if (entry != objects_.end() && entry->second.object.lock() == object) return it->second;
    // An object that died left its address to this one: a new handle.
    if (entry != objects_.end()) objects_.erase(entry);
    handles_.erase(it);
  }
  // Entries of objects that are gone are dropped as new ones come.
  for (auto it = objects_.begin(); it != objects_.end();) {
    if (it->second.object.expired()) {
      handles_.erase(it->second.address);
      it = objects_.erase(it);
    } else {
      ++it;
    }
  }
  const Handle handle = nextHandle();
  objects_[handle] = Entry{object, address};
  handles_[address] = handle;
  return handle;
}

std::shared_ptr<ui::Responder> AppView::object(Handle handle, const char* member) const {
  const auto it = objects_.find(handle);
  auto found = it == objects_.end() ? nullptr : it->second.object.lock();
  if (!found && member != nullptr) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "%s: handle %llu names nothing", member, static_cast<unsigned long long>(handle));
  }
  return found;
}

std::shared_ptr<ui::ViewController> AppView::controller(Handle handle) const {
  return std::dynamic_pointer_cast<ui::ViewController>(object(handle, nullptr));
}

std::shared_ptr<ui::View> AppView::view(Handle handle) const {
  return std::dynamic_pointer_cast<ui::View>(object(handle, nullptr));
}

// ---- Lock views and alerts ----

Handle AppView::showLockView(const std::string& title, bool lock, double timeOutSeconds) {
  auto hint = HintView::initLockViewWithTitle(OptionalText(title), lock, timeOutSeconds);
  const Handle handle = handleOf(hint);
  recorder().record("showLockView " + title + " lock=" + B(lock) +
                    " timeOut=" + std::to_string(static_cast<int>(timeOutSeconds)) + " hint=" + H(handle));
  hint->show();
  return handle;
}

void AppView::dismissLockView(Handle hint) {
  recorder().record("dismissLockView " + H(hint));
  if (hint == 0) return;
  if (auto shown = std::dynamic_pointer_cast<HintView>(object(hint, "dismissLockView"))) shown->dissmissLockView();
}

void AppView::showAlert(const std::string& title, const std::string& message, const std::string& button) {
  recorder().record("showAlert " + title + " " + message + " " + button);
  BaseAlertView::initWithTitle(OptionalText(title), OptionalText(message), OptionalText(button))->show();
}

void AppView::showAlertWithButtons(const std::string& title, const std::string& message, const std::string& cancel,
                                   const std::vector<std::string>& others, AlertPressed pressed) {
  std::string text = "showAlert " + title + " " + message + " " + cancel;
  for (const auto& o : others) text += " " + o;
  recorder().record(std::move(text));
  std::vector<std::string> otherTexts;
  for (const auto& o : others) otherTexts.push_back(Text(o));
  auto alert = BaseAlertView::initWithTitle(OptionalText(title), OptionalText(message), OptionalText(cancel),
                                            std::move(otherTexts));
  if (pressed) {
    alert->didWhenSelectButtonClicked([pressed = std::move(pressed)](long index) { pressed(static_cast<int>(index)); });
  }
  alert->show();
}

// ---- The background cover ----

const std::shared_ptr<ui::ImageView>& AppView::orvantaMaskView() {
  if (!mask_) mask_ = ui::make<ui::ImageView>();
  mask_->setFrame(ui::Screen::main().bounds());
  return mask_;
}

void AppView::layMask(Handle window) {
  recorder().record("layMask " + H(window));
  // The cover goes on the key window, whichever window the shell names.
  auto key = ui::UiContext::current().keyWindow();
  if (!key) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "layMask: no key window");
    return;
  }
  const auto& mask = orvantaMaskView();
  key->addSubview(mask);
  key->bringSubviewToFront(mask);
}

void AppView::setMaskBlurredSnapshot(Handle window, double radius, bool clearTint, double saturation) {
  char text[128];
  std::snprintf(text, sizeof text, "setMaskBlurredSnapshot %llu radius=%.1f tint=%s saturation=%.1f",
                static_cast<unsigned long long>(window), radius, clearTint ? "clear" : "none", saturation);
  recorder().record(text);
  auto shown = std::dynamic_pointer_cast<ui::Window>(object(window, "setMaskBlurredSnapshot"));
  if (!shown) return;
  const auto& mask = orvantaMaskView();
  // The window as it is now, the cover already on it, at scale 1.
  const auto snapshot = ui::snapshotView(*shown, 1);
  if (!snapshot) return;
  const std::optional<ui::Color> tint = clearTint ? std::optional<ui::Color>(ui::Color::clear()) : std::nullopt;
  mask->setImage(ImageAddition::applyBlurWithRadius(*snapshot, radius, tint, saturation, nullptr));
  mask->setNeedsDisplay();
}

void AppView::liftMask() {
  recorder().record("liftMask");
  const auto& mask = orvantaMaskView();
  mask->removeFromSuperview();
  mask->setImage(nullptr);
}

// ---- The launch's views ----

void AppView::enableSwipeBack(int gestureType) {
  recorder().record("enableSwipeBack " + std::to_string(gestureType));
  if (gestureType != 1) {
    // Only the edge swipe is built; the shell asks for nothing else.
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "enableSwipeBack: gesture type %d ignored", gestureType);
    return;
  }
  SwipeBackTransition::enable();
}

std::shared_ptr<ui::ViewController> AppView::workspaceHome() {
  if (!home_) {
    auto home = AppCenterViewController::init();
    // Until the gateway's work title comes, the stored one or the product's
    // name.
    const auto title = LoginSetting::shareManage().getWorkTitle();
    home->setTitle(title && !title->empty() ? *title : Text("ORVANTA"));
    // The core fetches the information page on a thread of its own beside
    // the policy, so the policy's title request may find no stored page
    // yet: once the notice manager says the page is stored, the title is
    // asked again (the home itself reaches no login service).
    workTitleAgain_ = platform::NotificationCenter::defaultCenter().addObserver(
        kRefreshWorkShopInfoNotification, nullptr,
        [](const platform::Notification&) { LoginSetting::shareManage().getSelfDefined(); }, this);
    auto navigation = std::make_shared<BaseNavigationController>(std::move(home));
    navigation->setFlowName(0);
    home_ = std::move(navigation);
  }
  return home_;
}

Handle AppView::makeSideContainer(Handle root) {
  auto container = std::make_shared<BaseSideViewController>();
  // Until the root navigation is built the shell's root names nothing, and
  // the container holds the workspace home.
  auto content = controller(root);
  container->setRootViewController(content ? content : workspaceHome());
  const Handle handle = handleOf(container);
  recorder().record("makeSideContainer " + H(handle) + " root=" + H(root));
  // Nothing holds the container until the window does: keep it till then.
  pendingContainer_ = container;
  return handle;
}

Handle AppView::makeKeyAndVisibleWindow(Handle container) {
  auto root = controller(container);
  if (!root) object(container, "makeKeyAndVisibleWindow");
  if (window_) window_->setHidden(true);
  window_ = ui::make<ui::Window>(ui::Screen::main().bounds());
  if (root) window_->setRootViewController(root);
  pendingContainer_.reset();
  window_->makeKeyAndVisible();
  const Handle handle = handleOf(window_);
  recorder().record("makeKeyAndVisibleWindow " + H(handle) + " root=" + H(container));
  return handle;
}

void AppView::hintCenterResignKeyWindow(Handle window) {
  recorder().record("hintCenterResignKeyWindow " + H(window));
  if (auto shown = std::dynamic_pointer_cast<ui::Window>(object(window, "hintCenterResignKeyWindow"))) {
    HintViewCenter::resignKeyWindow(shown);
  }
}

Handle AppView::beginSplash() {
  auto splash = ui::make<BeginAnimationView>();
  const Handle handle = handleOf(splash);
  recorder().record("beginSplash " + H(handle));
  splash->beginAnimation();
  return handle;
}

void AppView::endSplash(Handle splash, std::function<void()> completion) {
  recorder().record("endSplash " + H(splash));
  if (auto running = std::dynamic_pointer_cast<BeginAnimationView>(object(splash, "endSplash"))) {
    running->endAnimationDid(std::move(completion));
  }
}

void AppView::installCopyGuard() {
  recorder().record("installCopyGuard");
  TextFieldValidCopy::validCopy();
  TextViewValidCopy::validCopy();
}

// ---- The login navigation ----

std::shared_ptr<ui::ViewController> AppView::fallbackPresenter() const {
  auto window = window_ ? window_ : ui::UiContext::current().keyWindow();
  if (!window) return nullptr;
  auto vc = window->rootViewController();
  while (vc && vc->presentedViewController() && !vc->isBeingPresented()) vc = vc->presentedViewController();
  return vc;
}

Handle AppView::presentLogin(Handle container, LoginMode mode, int flowName, bool animated, const std::string& content,
                             bool isRegistered, std::function<void()> completion) {
  auto presenter = controller(container);
  if (!presenter) {
    object(container, "presentLogin");
    presenter = fallbackPresenter();
  }
  auto login = LoginViewController::getLoginViewController();
  if (mode == LoginMode::kAgreement) {
    login->setIsRegistered(isRegistered);
    login->setContent(content);
    login->setShouldHideLogin(true);
  }
  auto navigation = std::make_shared<BaseNavigationController>(login);
  navigation->setFlowName(flowName);
  const Handle handle = handleOf(login);
  recorder().record(std::string("presentLogin ") + (mode == LoginMode::kAgreement ? "agreement" : "login") +
                    " on=" + H(container) + " flow=" + std::to_string(flowName) + " animated=" + B(animated) +
                    (mode == LoginMode::kAgreement ? " registered=" + B(isRegistered) + " content=" + content : ""));
  if (!presenter) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "presentLogin: no window to present on");
    return handle;
  }
  presenter->presentViewController(navigation, animated, std::move(completion));
  return handle;
}

Handle AppView::presentSafetyCheck(Handle container, int flowName) {
  recorder().record("presentSafetyCheck on=" + H(container) + " flow=" + std::to_string(flowName));
  auto presenter = controller(container);
  if (!presenter) presenter = fallbackPresenter();
  auto login = LoginViewController::getLoginViewController();
  auto navigation = std::make_shared<BaseNavigationController>(login);
  navigation->setFlowName(flowName);
  if (presenter) {
    presenter->presentViewController(navigation, false);
  } else {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "presentSafetyCheck: no window to present on");
  }
  navigation->pushViewController(loginTimeScreens()->makeSafetyCheckViewController(), false);
  return handleOf(login);
}

Handle AppView::topViewController() {
  recorder().record("topViewController");
  if (!window_) return 0;
  auto vc = window_->rootViewController();
  while (vc && vc->presentedViewController() && !vc->isBeingPresented()) vc = vc->presentedViewController();
  return handleOf(vc);
}

bool AppView::isLoginNavigation(Handle controller) {
  recorder().record("isLoginNavigation " + H(controller));
  const auto navigation = std::dynamic_pointer_cast<BaseNavigationController>(object(controller, "isLoginNavigation"));
  if (!navigation || navigation->viewControllers().empty()) return false;
  return std::dynamic_pointer_cast<LoginViewController>(navigation->viewControllers().front()) != nullptr;
}

void AppView::dismissLoginNavigation(Handle navigation) {
  recorder().record("dismissLoginNavigation " + H(navigation));
  if (auto shown = controller(navigation)) {
    shown->dismissViewControllerAnimated(false);
  } else {
    object(navigation, "dismissLoginNavigation");
  }
}

Handle AppView::topMostPresenter(Handle window) {
  recorder().record("topMostPresenter " + H(window));
  auto shown = std::dynamic_pointer_cast<ui::Window>(object(window, "topMostPresenter"));
  if (!shown) return 0;
  auto vc = shown->rootViewController();
  while (vc && vc->presentedViewController() && !vc->isBeingPresented()) vc = vc->presentedViewController();
  return handleOf(vc);
}

void AppView::showIntroducePages(const std::vector<std::string>& images) {
  std::string text = "showIntroducePages";
  for (const auto& i : images) text += " " + i;
  recorder().record(text);
  NewPropertyIntroduceView::showWithImagePaths(images);
}

}  // namespace orv::app
