/*
 * Supplies login with screens that record how they are used. A LoginTimeScreens factory notes
 * which screen was asked for and returns a RecordedScreen, which logs its own creation and the
 * values set on it. One shared factory sits in a slot guarded by a mutex; bindLoginTimeScreens
 * replaces it and loginTimeScreens hands it out.
 */
#include "app/login/ports.h"

#include <mutex>

namespace orv::app {

RecordedScreen::RecordedScreen(std::string className, bool canDragBack)
    : className_(std::move(className)), canDragBack_(canDragBack) {
  // Reads the member, since the parameter has been moved from.
  setTitle(className_);
  recorder_.record("init");
}

void RecordedScreen::setContent(const std::optional<std::string>& content) {
  content_ = content;
  // A missing content is recorded as "nil", the same as the text "nil"; content_ keeps the
  // difference.
  recorder_.record("setContent " + content.value_or("nil"));
}

void RecordedScreen::setIsRegistered(bool registered) {
  isRegistered_ = registered;
  recorder_.record(std::string("setIsRegistered ") + (registered ? "YES" : "NO"));
}

std::shared_ptr<BaseViewController> LoginTimeScreens::makeSettingListViewController() {
  recorder_.record("SettingListViewController");
  return std::make_shared<RecordedScreen>("SettingListViewController", true);
}

std::shared_ptr<BaseViewController> LoginTimeScreens::makeDeviceRegisterViewController(
    const std::optional<std::string>& content, bool isRegistered) {
  recorder_.record("DeviceRegisterViewController");
  auto screen = std::make_shared<RecordedScreen>("DeviceRegisterViewController", false);
  screen->setContent(content);
  screen->setIsRegistered(isRegistered);
  return screen;
}

std::shared_ptr<BaseViewController> LoginTimeScreens::makeDeviceInputViewController() {
  recorder_.record("DeviceInputViewController");
  return std::make_shared<RecordedScreen>("DeviceInputViewController", false);
}

std::shared_ptr<BaseViewController> LoginTimeScreens::makeSafetyCheckViewController() {
  recorder_.record("SafetyCheckViewController");
  return std::make_shared<RecordedScreen>("SafetyCheckViewController", false);
}

namespace {

std::mutex g_screensMu;
// Callers must hold g_screensMu.
std::shared_ptr<LoginTimeScreens>& Slot() {
  static std::shared_ptr<LoginTimeScreens> slot;
  return slot;
}

}  // namespace

void bindLoginTimeScreens(std::shared_ptr<LoginTimeScreens> screens) {
  std::lock_guard lk(g_screensMu);
  // A null argument restores a default factory instead of emptying the slot.
  Slot() = screens ? std::move(screens) : std::make_shared<LoginTimeScreens>();
}

std::shared_ptr<LoginTimeScreens> loginTimeScreens() {
  std::lock_guard lk(g_screensMu);
  // Made on first use, so callers need no earlier bind and never get null.
  if (!Slot()) Slot() = std::make_shared<LoginTimeScreens>();
  return Slot();
}

}  // namespace orv::app
