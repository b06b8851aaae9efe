/*
 * Keeps the gesture lock's lasting state as text items in a key-space group and its short-lived
 * state in atomics. Items pass through readItem and writeItem, numbers as decimal text, under the
 * user name read afresh from the base configuration for each operation. A gesture is stored only
 * as a hash, so checking one means hashing the typed gesture and comparing. The saved password and
 * the auto-login value take another path, through the login record, with the base configuration as
 * fallback for auto-login. The snapshot at the end renders on main and blurs on the calling
 * thread.
 */
#include "sdk/ui/gesture_lock_configuration_agent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/diagnose/log.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_records.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/ui/gesture_lock_hash.h"
#include "sdk/ui/image_effects.h"
#include "sdk/ui/sdk_ui_log.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk {

namespace {

// Login records must go back through the API's own free function, so the pointer type carries that
// call and early returns release the record too.
struct LoginParamFree {
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const { Orvanta_API_FreeLoginParam(p); }
};
using LoginParamPtr = std::unique_ptr<ORVANTA_LOGIN_PARAM_S, LoginParamFree>;

// The pointer borrows the optional's text and is good only while that optional lives.
const char* userOrNull(const std::optional<std::string>& user) { return user ? user->c_str() : nullptr; }

// The item's text; none when missing or unreadable (logged).
std::optional<std::string> readItem(const std::optional<std::string>& user, const char* key) {
  char* value = nullptr;
  const int rc = KeySpace_API_ReadGroupItem(kGestureLockGroup, key, &value, userOrNull(user), 0);
  // Ownership is taken before the return code is checked, so a buffer handed out by a failing call
  // is freed too.
  std::unique_ptr<char, decltype(&std::free)> owned(value, &std::free);
  if (rc != 0) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: read %s failed, ret=%d", key, rc);
    return std::nullopt;
  }
  // Success without a buffer counts as missing and is not logged.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool writeItem(const std::optional<std::string>& user, const char* key, const std::string& value) {
  const int rc = KeySpace_API_WriteGroupItem(kGestureLockGroup, key, value.c_str(), userOrNull(user));
  if (rc != 0) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: write %s failed, ret=%d", key, rc);
    return false;
  }
  return true;
}

// Optional blanks and sign, then digits up to the first non-digit; text
// without digits reads 0.
int64_t decimalValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// `missing` is returned only when readItem gives nothing. Odd text still counts as a number:
// "12ab" gives 12 and "abc" gives 0, whatever `missing` is.
int64_t readNumber(const std::optional<std::string>& user, const char* key, int64_t missing) {
  const std::optional<std::string> text = readItem(user, key);
  return text ? decimalValue(*text) : missing;
}

// The base configuration with a new auto-login value, written to its file.
bool setBaseAutoLogin(uint32_t value) {
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base) return false;
  // The published record is shared and const, so the change goes into a copy that replaces it.
  // Publishing comes before the sync, which takes no argument; when the sync fails, the new value
  // stays published in memory and the result is false.
  auto changed = std::make_shared<ORVANTA_BASE_CONFIG_S>(*base);
  changed->ulAutoLogin = value;
  config::PublishBase(std::move(changed));
  const int rc = Orvanta_SDK_Config_SyncBaseConfig();
  if (rc != 0) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: write base config failed, ret=%d", rc);
    return false;
  }
  return true;
}

LoginParamPtr savedLoginParam(const std::string& user) {
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  const int rc = KeySpace_API_GetLoginParam(user.c_str(), &raw);
  // Wrapped before the check, so a record returned along with an error is still released.
  LoginParamPtr param(raw);
  if (rc != 0) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: get login param failed, ret=%d", rc);
    return nullptr;
  }
  return param;
}

// The saved login record's auto-login value through the SDK configuration,
// or, without a saved record, the base configuration's.
bool changeAutoLogin(const std::optional<std::string>& user, uint32_t value) {
  if (!user) return false;
  LoginParamPtr param = savedLoginParam(*user);
  // A record that could not be read lands here too, since savedLoginParam gives null for both
  // cases.
  if (!param) return setBaseAutoLogin(value);
  param->ulAutoLogin = value;
  const int rc = Orvanta_SDK_Config_SaveLoginParam(param.get());
  // A failed save is only logged: true means that a login record was found and the save was tried.
  if (rc != 0) WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: save login param failed, ret=%d", rc);
  return true;
}

void refreshGuardCodeFlag() { GetSdkUi()->gestureLockRefreshCodeExists(); }

}  // namespace

std::shared_ptr<OrvantaGestureLockConfigurationAgent> OrvantaGestureLockConfigurationAgent::getInstance() {
  return platform::Runtime::current().attached<OrvantaGestureLockConfigurationAgent>(
      [] { return std::make_shared<OrvantaGestureLockConfigurationAgent>(); });
}

// A missing configuration, a missing name and an empty name all give none, so callers test one
// case. The name is copied out and stays valid when another base configuration is published.
std::optional<std::string> OrvantaGestureLockConfigurationAgent::readUserName() const {
  const std::shared_ptr<const ORVANTA_BASE_CONFIG_S> base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base || !base->userName || base->userName->empty()) return std::nullopt;
  return *base->userName;
}

// A single pass without the salt, so its result is not the form in which setGestureLockCode stores
// a gesture.
std::string OrvantaGestureLockConfigurationAgent::SHA256ForGestureLock(const std::string& text) {
  return GestureLockHashPass(text);
}

// One-way despite the name: this hash is both what gets stored and what a typed gesture is
// compared by.
std::string OrvantaGestureLockConfigurationAgent::encrptyForGestureLock(const std::string& text) {
  return GestureLockHash(text);
}

bool OrvantaGestureLockConfigurationAgent::setGestureLockCode(const std::string& code) {
  const bool ok = writeItem(readUserName(), kGestureCodeKey, encrptyForGestureLock(code));
  refreshGuardCodeFlag();
  return ok;
}

// Returns the stored hash, not the gesture. The mark left by deleteGestureLockCode is the hash of
// "0", a 64-character text, so it passes this filter and isExistGestureLockCode has to catch it.
std::optional<std::string> OrvantaGestureLockConfigurationAgent::getGestureLockCode() const {
  std::optional<std::string> text = readItem(readUserName(), kGestureCodeKey);
  if (!text || text->empty() || *text == "null" || *text == "0") return std::nullopt;
  return text;
}

// The item stays in the key space, overwritten with the hash of "0" as the mark for "no code".
void OrvantaGestureLockConfigurationAgent::deleteGestureLockCode() {
  setGestureLockCode("0");
  refreshGuardCodeFlag();
}

// Without a stored code the answer is false for any input, and the 1000 passes are skipped.
bool OrvantaGestureLockConfigurationAgent::verifyGestureLockCode(const std::string& code) const {
  const std::optional<std::string> stored = getGestureLockCode();
  return stored && *stored == encrptyForGestureLock(code);
}

// After a deletion the item still has a value, but that value verifies against "0", so the answer
// is false. With a value present, each call reads the item twice and runs the full hash.
bool OrvantaGestureLockConfigurationAgent::isExistGestureLockCode() const {
  return getGestureLockCode().has_value() && !verifyGestureLockCode("0");
}

int OrvantaGestureLockConfigurationAgent::getCodeErrorTimes() const {
  return static_cast<int>(readNumber(readUserName(), kGestureCodeErrorTimeKey, -1));
}

// Zero is written out, not left to a missing item: from 0 the first increase gives 1, while a
// missing item reads -1 and would give 0.
bool OrvantaGestureLockConfigurationAgent::setCodeErrorTimesToZero() {
  return writeItem(readUserName(), kGestureCodeErrorTimeKey, "0");
}

bool OrvantaGestureLockConfigurationAgent::increaseCodeErrorTimes() {
  return writeItem(readUserName(), kGestureCodeErrorTimeKey, std::to_string(getCodeErrorTimes() + 1));
}

int OrvantaGestureLockConfigurationAgent::getLoginCodeErrorTimes() const {
  return static_cast<int>(readNumber(readUserName(), kLoginCodeErrorTimeKey, -1));
}

bool OrvantaGestureLockConfigurationAgent::setLoginCodeErrorTimesToZero() {
  return writeItem(readUserName(), kLoginCodeErrorTimeKey, "0");
}

bool OrvantaGestureLockConfigurationAgent::increaseLoginCodeErrorTimes() {
  return writeItem(readUserName(), kLoginCodeErrorTimeKey, std::to_string(getLoginCodeErrorTimes() + 1));
}

// Looks at failed login passwords, not failed gestures: a count of 4 gives false, 5 gives true,
// and a missing counter (-1) gives false.
bool OrvantaGestureLockConfigurationAgent::getCodeErrorTimeReachLimiteStatus() const {
  return getLoginCodeErrorTimes() > 4;
}

bool OrvantaGestureLockConfigurationAgent::saveSDKAppLockTimeToKeychain(int seconds) {
  return writeItem(readUserName(), kSDKAppLockTimeKey, std::to_string(seconds));
}

int OrvantaGestureLockConfigurationAgent::getSDKAppLockTime() const {
  return static_cast<int>(readNumber(readUserName(), kSDKAppLockTimeKey, 0));
}

void OrvantaGestureLockConfigurationAgent::setSDKAppLockStatus(int status) {
  writeItem(readUserName(), kSDKAppStatusKey, std::to_string(status));
}

// A stored number other than 1 reads as 0, just like a missing item.
int OrvantaGestureLockConfigurationAgent::getSDKAppLockStatus() const {
  return readNumber(readUserName(), kSDKAppStatusKey, 0) == 1 ? 1 : 0;
}

int64_t OrvantaGestureLockConfigurationAgent::elapsedTimeMillis() {
  const auto since = platform::Runtime::current().clock().now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

void OrvantaGestureLockConfigurationAgent::saveAppIdleTimeStart() { touchScreenTimeStart_ = elapsedTimeMillis(); }

// Writes the touch time noted earlier by saveAppIdleTimeStart, not the current time, then clears
// the guard's touch status.
void OrvantaGestureLockConfigurationAgent::saveAppIdleTimeStartToKeyChain() {
  writeItem(readUserName(), kAppIdleTimeStartKey, std::to_string(touchScreenTimeStart_.load()));
  GetSdkUi()->gestureLockSetTouchScreenStatus(false);
}

// Keeps the later of the two touches: with 5000 in memory, a stored 8000 wins and a stored 3000
// changes nothing. A missing item reads 0 and so cannot move a positive time back.
void OrvantaGestureLockConfigurationAgent::updateTouchScreenTimeFromKeyChainToRam() {
  const int64_t stored = readNumber(readUserName(), kAppIdleTimeStartKey, 0);
  if (stored > touchScreenTimeStart_) touchScreenTimeStart_ = stored;
}

// The cast cuts toward zero: 2999 ms gives 2 and -1500 ms gives -1.
int64_t OrvantaGestureLockConfigurationAgent::getAppIdleTime() const {
  return static_cast<int64_t>(static_cast<double>(elapsedTimeMillis() - touchScreenTimeStart_) / 1000);
}

void OrvantaGestureLockConfigurationAgent::setUnlockTimeToKeyChain() {
  writeItem(readUserName(), kSharedUnlockTimeKey, std::to_string(elapsedTimeMillis()));
}

int64_t OrvantaGestureLockConfigurationAgent::getUnlockTimeFromKeyChain() const {
  return readNumber(readUserName(), kSharedUnlockTimeKey, 0);
}

bool OrvantaGestureLockConfigurationAgent::setClearUserInfoStauts(bool on) {
  return writeItem(readUserName(), kClearUserInfoStatusKey, on ? "1" : "0");
}

// Exactly "1" means on; a missing or unreadable item or other text means off.
bool OrvantaGestureLockConfigurationAgent::getClearUserInfoStatus() const {
  const std::optional<std::string> text = readItem(readUserName(), kClearUserInfoStatusKey);
  return text && *text == "1";
}

// An empty code is refused before anything is read, so it can never equal an empty saved password.
bool OrvantaGestureLockConfigurationAgent::compareLoginCodeWithUserInputCode(const std::string& code) {
  if (code.empty()) return false;
  const std::optional<std::string> user = readUserName();
  if (!user) return false;
  // The key space answers a record for any named user; one without a
  // password is a user who never saved a login.
  LoginParamPtr param = savedLoginParam(*user);
  const char* saved = param && param->pstUserInfo != nullptr ? param->pstUserInfo->pcPassword : nullptr;
  if (saved == nullptr) {
    // A missing record, missing user info and a missing password all end here, and auto-login is
    // turned off in the base configuration as well.
    setBaseAutoLogin(0);
    return false;
  }
  return code == saved;
}

bool OrvantaGestureLockConfigurationAgent::disableAutoLogin() { return changeAutoLogin(readUserName(), 0); }

bool OrvantaGestureLockConfigurationAgent::setAutoLoginDefault() {
  return changeAutoLogin(readUserName(), ORVANTA_LOGIN_UNSET);
}

// False means only that there is no user. True covers a record with nothing to delete as well as
// saves that were tried, whatever they gave.
bool OrvantaGestureLockConfigurationAgent::deleteSavedLoginCode() {
  const std::optional<std::string> user = readUserName();
  if (!user) return false;
  LoginParamPtr param = savedLoginParam(*user);
  if (!param || param->pstUserInfo == nullptr) return true;
  ORVANTA_USER_INFO_S* info = param->pstUserInfo;
  if (info->pcPassword != nullptr) {
    std::memset(info->pcPassword, 0, std::strlen(info->pcPassword));
    std::free(info->pcPassword);
  }
  // The key space is given an empty password and the configuration save below a null one, so the
  // field changes between the two calls. Nulling it after the free keeps that save and the
  // record's release away from freed memory.
  info->pcPassword = strdup("");
  KeySpace_API_SaveLoginParam(param.get());
  std::free(info->pcPassword);
  info->pcPassword = nullptr;
  const int rc = Orvanta_SDK_Config_SaveLoginParam(param.get());
  if (rc != 0) WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: save login param failed, ret=%d", rc);
  return true;
}

void OrvantaGestureLockConfigurationAgent::resetGestrueLockConfiguration() {
  if (!readUserName()) {
    WriteLog(kSdkUiLogModule, kSdkUiLogNotice, __func__, __LINE__, "gesture lock: no user, nothing reset");
    return;
  }
  setCurrentAppLockStatus(false);
  setCodeErrorTimesToZero();
  setLoginCodeErrorTimesToZero();
  setAppLockStatus(false);
  setSDKAppLockStatus(0);
  saveSDKAppLockTimeToKeychain(0);
  deleteGestureLockCode();
}

std::shared_ptr<platform::ui::Image> OrvantaGestureLockConfigurationAgent::convertRootViewToImage() {
  namespace ui = platform::ui;
  std::shared_ptr<ui::Image> snapshot;
  // runSync returns once the block has run, which is what lets the block write to a local by
  // reference. A caller on another thread must not have main waiting for it, or neither could go
  // on.
  platform::MainQueue::shared().runSync([&] {
    // The platform keeps no delegate window: the first window stands for it.
    const std::vector<std::shared_ptr<ui::Window>> windows = ui::UiContext::current().windows();
    if (windows.empty()) return;
    ui::GraphicsContext context(ui::Screen::main().bounds().size, 1);
    if (!context.valid()) return;
    ui::renderInContext(*windows.front(), context);
    snapshot = context.image();
  });
  // An unusable graphics context ends here as well as an empty window list.
  if (!snapshot) {
    WriteLog(kSdkUiLogModule, kSdkUiLogError, __func__, __LINE__, "gesture lock: no window to snapshot");
    return nullptr;
  }
  return OrvantaUIImageAddition::applyBlurImage(*snapshot, 25, ui::Color::white(1.0, 0.7), 1.3, nullptr);
}

}  // namespace orv::sdk
