/*
 * Forwards the shell's login flow calls to the shared LoginManager. Setters and requests first go
 * to the LoginFlow base, then to the manager, whose answer is the one returned; simple getters go
 * straight to the manager. For requests the base gets a null callback, so the caller's reply is
 * left for the manager alone to run. Where the port's reply type is narrower than the manager's, a
 * small lambda drops the extra arguments.
 */
#include "app/login/login_manager_port.h"

#include <utility>

#include "app/login/login_manager.h"

namespace orv::app {

namespace {

// Looked up on each call and never stored, so the port keeps no reference to a manager that could
// go stale.
LoginManager& Manager() { return LoginManager::shareManage(); }

}  // namespace

std::shared_ptr<shell::LoginObservedState> LoginManagerPort::observedState() { return Manager().observedState(); }

// The pattern of the setters here: the base is told first, then the manager, both with the same
// value. Leaving out the second call would record the change without the login code seeing it.
void LoginManagerPort::setFirstLogin(bool on) {
  LoginFlow::setFirstLogin(on);
  Manager().setFirstLogin(on);
}
void LoginManagerPort::setSrcPackageName(const std::string& name) {
  LoginFlow::setSrcPackageName(name);
  Manager().setSrcPackageName(name);
}
void LoginManagerPort::setIsAutoLogin(bool on) {
  LoginFlow::setIsAutoLogin(on);
  Manager().setIsAutoLogin(on);
}
// Read from the manager and not from the base's copy, since the manager's own login code may move
// the value without passing through this port.
std::uint64_t LoginManagerPort::itSSOLoginIndex() { return Manager().itSSOLoginIndex(); }
void LoginManagerPort::setItSSOLoginIndex(std::uint64_t index) {
  LoginFlow::setItSSOLoginIndex(index);
  Manager().setItSSOLoginIndex(index);
}
platform::Value LoginManagerPort::getITSSOInfo() { return Manager().getITSSOInfo(); }
void LoginManagerPort::setNextLoginUseITSSO(bool on) {
  LoginFlow::setNextLoginUseITSSO(on);
  Manager().setNextLoginUseITSSO(on);
}
bool LoginManagerPort::needUpdateITSSOInfo() { return Manager().needUpdateITSSOInfo(); }
void LoginManagerPort::saveITSSOInfoByUserInfo(const platform::Value& info) {
  LoginFlow::saveITSSOInfoByUserInfo(info);
  Manager().saveITSSOInfoByUserInfo(info);
}
// An absent password and an empty one look the same to the shell. The icon, asset code, factor
// types and phone numbers are flattened in the same way.
std::string LoginManagerPort::getK7Pwd() { return Manager().getK7Pwd().value_or(""); }
void LoginManagerPort::setIsRunByThirdAppUpdate(bool on) {
  LoginFlow::setIsRunByThirdAppUpdate(on);
  Manager().setIsRunByThirdAppUpdate(on);
}
bool LoginManagerPort::isRunByThirdAppUpdate() { return Manager().isRunByThirdAppUpdate(); }
void LoginManagerPort::setCurNetStatusErrCode(std::int64_t code) {
  LoginFlow::setCurNetStatusErrCode(code);
  Manager().setCurNetStatusErrCode(code);
}
bool LoginManagerPort::isLogoutingDevice() { return Manager().isLogoutingDevice(); }
bool LoginManagerPort::offlinelogin() { return Manager().offlinelogin(); }
std::int64_t LoginManagerPort::chkcertEnable() { return Manager().chkcertEnable(); }
std::string LoginManagerPort::icon() { return Manager().icon().value_or(""); }
void LoginManagerPort::setIcon(const std::string& path) {
  LoginFlow::setIcon(path);
  Manager().setIcon(path);
}
// Unlike its neighbours, this keeps the optional, so a caller can still tell a missing address
// from an empty one.
std::optional<std::string> LoginManagerPort::mailAddr() { return Manager().mailAddr(); }
std::vector<std::string> LoginManagerPort::factorTypes() { return Manager().factorTypes().value_or(std::vector<std::string>{}); }
std::vector<std::string> LoginManagerPort::phoneNumbers() {
  return Manager().phoneNumbers().value_or(std::vector<std::string>{});
}
std::int64_t LoginManagerPort::registerType() { return Manager().registerType(); }
void LoginManagerPort::setRegisterType(std::int64_t type) {
  LoginFlow::setRegisterType(type);
  Manager().setRegisterType(type);
}
platform::Value LoginManagerPort::registerInfoFromBind() { return Manager().registerInfoFromBind(); }
std::string LoginManagerPort::assetcodeEn() { return Manager().assetcodeEn().value_or(""); }
void LoginManagerPort::setIsBind(bool on) {
  LoginFlow::setIsBind(on);
  Manager().setIsBind(on);
}
void LoginManagerPort::clearFullNameAndOrgName() {
  LoginFlow::clearFullNameAndOrgName();
  Manager().clearFullNameAndOrgName();
}
// The reply is handed over unwrapped, so the flag that comes with the code and data reaches the
// caller; checkBindWithInfo and autoLoginWithDict drop it.
void LoginManagerPort::loginWithInfo(const platform::Value& info, LoginReply reply) {
  LoginFlow::loginWithInfo(info, nullptr);
  Manager().loginWithInfo(info, std::move(reply));
}

void LoginManagerPort::checkSelfVersionWithInfo(const platform::Value& info, Reply reply) {
  LoginFlow::checkSelfVersionWithInfo(info, nullptr);
  Manager().checkSelfVersionWithInfo(info, std::move(reply));
}
void LoginManagerPort::updateWithInfo(const platform::Value& info, Result reply) {
  LoginFlow::updateWithInfo(info, nullptr);
  // The lambda is non-empty even when reply is empty, so the manager finds a callback to run
  // either way. The test for an empty reply therefore has to be made inside; calling an empty
  // std::function would throw.
  Manager().updateWithInfo(info, [reply = std::move(reply)](std::int64_t code, const platform::Value&) {
    if (reply) reply(code);
  });
}
void LoginManagerPort::checkBindWithInfo(const platform::Value& info, Reply reply) {
  LoginFlow::checkBindWithInfo(info, nullptr);
  // Only the trailing flag is dropped; the code and data pass through unchanged.
  Manager().checkBindWithInfo(info, [reply = std::move(reply)](std::int64_t code, const platform::Value& data, bool) {
    if (reply) reply(code, data);
  });
}
void LoginManagerPort::registerWithInfo(const platform::Value& info, Reply reply) {
  LoginFlow::registerWithInfo(info, nullptr);
  Manager().registerWithInfo(info, std::move(reply));
}
// done is told neither the code nor the list. The manager's onGetAssetGroup stores the list before
// it runs the callback, and runs it after a failure too, when the list is empty.
void LoginManagerPort::getAssetGroupsWithInfo(const platform::Value& info, std::function<void()> done) {
  LoginFlow::getAssetGroupsWithInfo(info, nullptr);
  Manager().getAssetGroupsWithInfo(info, [done = std::move(done)](std::int64_t, const platform::Value&) {
    if (done) done();
  });
}
void LoginManagerPort::bindLogoutWithInfo(const platform::Value& info, Reply reply) {
  LoginFlow::bindLogoutWithInfo(info, nullptr);
  Manager().bindLogoutWithInfo(info, std::move(reply));
}
void LoginManagerPort::checkbindaccede() {
  LoginFlow::checkbindaccede();
  Manager().checkbindaccede();
}
// The base's return value is ignored here, as in the other queries that call it: the call is made
// for its record, and the manager gives the answer.
platform::Value LoginManagerPort::getDefaultRegisterInfo() {
  LoginFlow::getDefaultRegisterInfo();
  return Manager().getDefaultRegisterInfo();
}
void LoginManagerPort::saveRegisterInfo(const platform::Value& checkBindReply) {
  LoginFlow::saveRegisterInfo(checkBindReply);
  Manager().saveRegisterInfo(checkBindReply);
}
void LoginManagerPort::applyRegisterInfoFromBind(const platform::Value& value, const std::string& key) {
  LoginFlow::applyRegisterInfoFromBind(value, key);
  Manager().applyRegisterInfoFromBind(value, key);
}
void LoginManagerPort::setManualLoginForFailedByCheckBindResult(bool on) {
  LoginFlow::setManualLoginForFailedByCheckBindResult(on);
  Manager().setManualLoginForFailedByCheckBindResult(on);
}
void LoginManagerPort::clearLoginCache() {
  LoginFlow::clearLoginCache();
  Manager().clearLoginCache();
}

bool LoginManagerPort::isAutoLoginValid(const platform::Value& launch) {
  LoginFlow::isAutoLoginValid(launch);
  return Manager().isAutoLoginValid(launch);
}
void LoginManagerPort::autoLoginWithDict(const platform::Value& dict, Reply reply) {
  LoginFlow::autoLoginWithDict(dict, nullptr);
  LoginManager::FlagCallback done;
  // Wrapped only when there is a reply, so an empty one reaches the manager as an empty callback.
  // The wrappers in the neighbouring methods hide that difference.
  if (reply) done = [reply = std::move(reply)](std::int64_t code, const platform::Value& data, bool) { reply(code, data); };
  Manager().autoLoginWithDict(dict, std::move(done));
}
void LoginManagerPort::waitNavigationWithInfo(const platform::Value& info, Result reply) {
  LoginFlow::waitNavigationWithInfo(info, nullptr);
  Manager().waitNavigationWithInfo(info, [reply = std::move(reply)](std::int64_t code, const platform::Value&, bool) {
    if (reply) reply(code);
  });
}
void LoginManagerPort::loginForwardPublicWithCallback(Page reply) {
  LoginFlow::loginForwardPublicWithCallback(nullptr);
  // The manager runs this before its own method returns, and before it posts the safe-check
  // notification, so the caller's page handler is entered during this call.
  Manager().loginForwardPublicWithCallback([reply = std::move(reply)](const std::string& page) {
    if (reply) reply(page);
  });
}
std::string LoginManagerPort::getLoginUserName() {
  LoginFlow::getLoginUserName();
  return Manager().getLoginUserName();
}
bool LoginManagerPort::isIntarnetSSID(const platform::Value& ssid) {
  LoginFlow::isIntarnetSSID(ssid);
  // A value that is not text becomes an absent name, which keeps "no network name" apart from an
  // empty one.
  const std::optional<std::string> name =
      ssid.type() == platform::Value::Type::kString ? std::optional<std::string>(ssid.asString()) : std::nullopt;
  return Manager().isIntarnetSSID(name);
}
std::int64_t LoginManagerPort::getNetStatusType() {
  LoginFlow::getNetStatusType();
  return Manager().getNetStatusType();
}

// The shell receives the port as a shared pointer, and nothing here keeps another reference. Calls
// reach LoginManager only once this has run.
void bindLoginManagerPort() { shell::ports::bindLoginFlow(std::make_shared<LoginManagerPort>()); }

}  // namespace orv::app
