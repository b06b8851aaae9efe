/*
 * Keeps the watermark and gesture-lock state that the SDK services read and change, and records
 * the calls for tests. Each singleton guards its own fields with its own mutex, while the
 * clear-user-info flag, the wrong-password count and the auto-login choice live outside the
 * process memory, in the key space and the user defaults. Starting the guard ties the parts
 * together: it needs a stored user, consults the SDK hook and the configuration's start flag, and
 * sets the lock status through the configuration object.
 */
#include "sdk/mdm/ui_standin.h"

#include <cstdlib>
#include <optional>

#include "platform/user_defaults.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/mdm/sdk_ui.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk::standin {

OrvantaWaterMarkManager& OrvantaWaterMarkManager::getInstance() {
  static OrvantaWaterMarkManager instance;
  return instance;
}

bool OrvantaWaterMarkManager::shouldShowWaterMarks() const {
  std::lock_guard lk(mu_);
  return show_;
}

bool OrvantaWaterMarkManager::shouldHideWaterMarkForTheMoment() const {
  std::lock_guard lk(mu_);
  return hidden_;
}

void OrvantaWaterMarkManager::hideWaterMarkForTheMoment() {
  std::lock_guard lk(mu_);
  hidden_ = true;
  calls_.push_back("hide");
}

void OrvantaWaterMarkManager::resumeWaterMark() {
  std::lock_guard lk(mu_);
  hidden_ = false;
  calls_.push_back("resume");
}

void OrvantaWaterMarkManager::showWaterMarkInnerIsWindowChange(bool windowChange) {
  std::lock_guard lk(mu_);
  // Only records the request: neither the show flag nor the hidden flag changes here.
  calls_.push_back(windowChange ? "show:1" : "show:0");
}

void OrvantaWaterMarkManager::setShouldShowWaterMarks(bool on) {
  std::lock_guard lk(mu_);
  show_ = on;
}

std::vector<std::string> OrvantaWaterMarkManager::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void OrvantaWaterMarkManager::reset() {
  std::lock_guard lk(mu_);
  show_ = hidden_ = false;
  calls_.clear();
}

OrvantaGestureLockConfigurationAgent& OrvantaGestureLockConfigurationAgent::getInstance() {
  static OrvantaGestureLockConfigurationAgent instance;
  return instance;
}

int OrvantaGestureLockConfigurationAgent::getAppLockStatus() const {
  std::lock_guard lk(mu_);
  return status_;
}

void OrvantaGestureLockConfigurationAgent::setAppLockStatus(int status) {
  std::lock_guard lk(mu_);
  status_ = status;
}

namespace {

// The key space's newest user, or nullopt when none is stored.
std::optional<std::string> storedUser() {
  char* user = nullptr;
  const int rc = KeySpace_API_GetDefaultUsername(&user);
  std::optional<std::string> out;
  // An empty name counts as no user, the same as a failed read.
  if (rc == 0 && user != nullptr && *user != '\0') out = user;
  // The key space hands over a heap buffer that is released here once copied; free accepts the
  // null left when nothing was returned.
  std::free(user);
  return out;
}

// The pointer borrows from the optional, so the optional must outlive the call that uses it.
// Callers therefore keep the user in a named local.
const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

void OrvantaGestureLockConfigurationAgent::setStartGestureLockInSDKInitStatus(bool on) {
  std::lock_guard lk(mu_);
  startInSDKInit_ = on;
}

bool OrvantaGestureLockConfigurationAgent::getStartGestureLockInSDKInitStatus() const {
  std::lock_guard lk(mu_);
  return startInSDKInit_;
}

bool OrvantaGestureLockConfigurationAgent::setClearUserInfoStauts(bool on) {
  const std::optional<std::string> user = storedUser();
  return KeySpace_API_WriteGroupItem(kGestureLockGroup, kGestureLockClearUserInfoKey, on ? "1" : "0", orNull(user)) == 0;
}

bool OrvantaGestureLockConfigurationAgent::getCodeErrorTimeReachLimiteStatus() const {
  const std::optional<std::string> user = storedUser();
  char* text = nullptr;
  const int rc = KeySpace_API_ReadGroupItem(kGestureLockGroup, kGestureLockLoginCodeErrorTimeKey, &text, orNull(user), 0);
  // A failed read or a missing item counts as zero, and so does text that does not begin with a
  // number. A stored "4" is still below the limit, "5" reaches it.
  const long count = (rc == 0 && text != nullptr) ? std::strtol(text, nullptr, 10) : 0;
  std::free(text);
  return count > 4;
}

void OrvantaGestureLockConfigurationAgent::reset() {
  std::lock_guard lk(mu_);
  status_ = 0;
  startInSDKInit_ = false;
}

OrvantaGestureLockAgent& OrvantaGestureLockAgent::getInstance() {
  static OrvantaGestureLockAgent instance;
  return instance;
}

int OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus() {
  const platform::Value v = platform::UserDefaults::standard().objectForKey(kGestureLockAutoLoginStatusKey);
  // A real boolean is accepted beside the text this class writes. The text match is exact, so
  // "yes" falls through to 2.
  if (v.type() == platform::Value::Type::kBool) return v.asBool() ? 1 : 0;
  if (v.type() == platform::Value::Type::kString) {
    if (v.asString() == "YES") return 1;
    if (v.asString() == "NO") return 0;
  }
  return 2;
}

void OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(bool on) {
  platform::UserDefaults::standard().setString(kGestureLockAutoLoginStatusKey, on ? "YES" : "NO");
}

bool OrvantaGestureLockAgent::startGestrueLock() {
  const std::optional<std::string> user = storedUser();
  if (!user) return false;
  auto& config = OrvantaGestureLockConfigurationAgent::getInstance();
  // The hook is copied into a local, so the null test and the call use the same pointer.
  const auto lockWhenInit = GetUpCalls().lockWhenInit;
  // Worked out before mu_ is taken, so the hook runs without this object's lock held.
  const bool wantLock =
      lockWhenInit != nullptr && lockWhenInit() && config.getStartGestureLockInSDKInitStatus();
  bool lockNow = false;
  {
    std::lock_guard lk(mu_);
    // Test and set happen under one lock, so two threads starting together cannot both lock. A
    // start that does not want the lock leaves the one chance unused: starts wanting no, yes, yes
    // are recorded as false, true, false.
    lockNow = wantLock && !lockedOnce_;
    if (lockNow) lockedOnce_ = true;
    starts_.push_back({*user, lockNow});
  }
  // Done after mu_ is released, so this object's mutex and the configuration's are not held
  // together.
  if (lockNow) config.setAppLockStatus(1);
  return true;
}

bool OrvantaGestureLockAgent::isExistGestureLockCode() {
  // The interface is asked before mu_ is taken, because an installed implementation may call back
  // into this object and std::mutex is not recursive.
  const bool exists = GetSdkUi()->isExistGestureLockCode();
  std::lock_guard lk(mu_);
  codeExists_ = exists;
  return exists;
}

void OrvantaGestureLockAgent::setTouchScreenStatus(bool touched) {
  std::lock_guard lk(mu_);
  touched_ = touched;
}

bool OrvantaGestureLockAgent::cachedCodeExists() const {
  std::lock_guard lk(mu_);
  return codeExists_;
}

bool OrvantaGestureLockAgent::touchScreenStatus() const {
  std::lock_guard lk(mu_);
  return touched_;
}

void OrvantaGestureLockAgent::resetGestureLockConfiguration() {
  std::lock_guard lk(mu_);
  // Only counts the request; the touch flag, the cached code flag and the once-only lock keep
  // their values.
  ++resets_;
}

int OrvantaGestureLockAgent::resets() const {
  std::lock_guard lk(mu_);
  return resets_;
}

std::vector<GestureLockStart> OrvantaGestureLockAgent::starts() const {
  std::lock_guard lk(mu_);
  return starts_;
}

void OrvantaGestureLockAgent::reset() {
  std::lock_guard lk(mu_);
  // Clears memory only. The auto-login user default and the configuration object's status and
  // start flag survive, so a test that needs them fresh has to clear them separately.
  lockedOnce_ = false;
  codeExists_ = false;
  touched_ = false;
  resets_ = 0;
  starts_.clear();
}

}  // namespace orv::sdk::standin
