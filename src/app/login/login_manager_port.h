// The shell's login flow port bound to the real service: every login
// manager member of the port answers from the runtime's LoginManager; the
// settings members stay those of LoginSettingPort. Each call is also kept
// in the port's record, as the shell's tests read it.
//
// Owner: main, as the port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login/login_setting.h"

namespace orv::app {

class LoginManagerPort : public LoginSettingPort {
 public:
  std::shared_ptr<shell::LoginObservedState> observedState() override;
  void setFirstLogin(bool on) override;
  void setSrcPackageName(const std::string& name) override;
  void setIsAutoLogin(bool on) override;
  std::uint64_t itSSOLoginIndex() override;
  void setItSSOLoginIndex(std::uint64_t index) override;
  platform::Value getITSSOInfo() override;
  void setNextLoginUseITSSO(bool on) override;
  bool needUpdateITSSOInfo() override;
  void saveITSSOInfoByUserInfo(const platform::Value& info) override;
  std::string getK7Pwd() override;
  void setIsRunByThirdAppUpdate(bool on) override;
  bool isRunByThirdAppUpdate() override;
  void setCurNetStatusErrCode(std::int64_t code) override;
  bool isLogoutingDevice() override;
  bool offlinelogin() override;
  std::int64_t chkcertEnable() override;
  std::string icon() override;
  void setIcon(const std::string& path) override;
  std::optional<std::string> mailAddr() override;
  std::vector<std::string> factorTypes() override;
  std::vector<std::string> phoneNumbers() override;
  std::int64_t registerType() override;
  void setRegisterType(std::int64_t type) override;
  platform::Value registerInfoFromBind() override;
  std::string assetcodeEn() override;
  void setIsBind(bool on) override;
  void clearFullNameAndOrgName() override;
  void loginWithInfo(const platform::Value& info, LoginReply reply) override;
  void checkSelfVersionWithInfo(const platform::Value& info, Reply reply) override;
  void updateWithInfo(const platform::Value& info, Result reply) override;
  void checkBindWithInfo(const platform::Value& info, Reply reply) override;
  void registerWithInfo(const platform::Value& info, Reply reply) override;
  void getAssetGroupsWithInfo(const platform::Value& info, std::function<void()> done) override;
  void bindLogoutWithInfo(const platform::Value& info, Reply reply) override;
  void checkbindaccede() override;
  platform::Value getDefaultRegisterInfo() override;
  void saveRegisterInfo(const platform::Value& checkBindReply) override;
  void applyRegisterInfoFromBind(const platform::Value& value, const std::string& key) override;
  void setManualLoginForFailedByCheckBindResult(bool on) override;
  void clearLoginCache() override;
  bool isAutoLoginValid(const platform::Value& launch) override;
  void autoLoginWithDict(const platform::Value& dict, Reply reply) override;
  void waitNavigationWithInfo(const platform::Value& info, Result reply) override;
  void loginForwardPublicWithCallback(Page reply) override;
  std::string getLoginUserName() override;
  bool isIntarnetSSID(const platform::Value& ssid) override;
  std::int64_t getNetStatusType() override;
};

// Binds a LoginManagerPort as the shell's login flow port.
void bindLoginManagerPort();

}  // namespace orv::app
