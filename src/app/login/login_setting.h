// The client's gateway settings in memory: loaded and saved through the
// workspace core (the core owns the file), the gateway policy fetched and its
// first consequences applied (default lock time, the terminal page, the
// gesture lock's auto-login flag, the workspace title, the client-certificate
// check), and the engine told which state the screens are in.
//
// Owner: main. Replies of the bridge arrive on main; the certificate check
// and the violation-state restore run on the background queue and touch
// only what they return to main (the check) or the user defaults (restore).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "platform/notification_center.h"
#include "platform/value.h"

namespace orv::app {

inline constexpr const char* kLoginSettingDidReadNotification = "LoginSettingDidAfterReadSettingDataNofication";
inline constexpr const char* kPolicyBackNotification = "OnGetGetwayPolicyBackNotification";
inline constexpr const char* kWorkTitleNotification = "workShopTitleUpdateNotification";
inline constexpr const char* kSavedLanguageKey = "saved_current_language_key";
inline constexpr const char* kDebugEnReadKey = "OrvantaDefaultDebugEnHadBeenRead";
inline constexpr const char* kRestoreSuccessKey = "MDM_API_RestoreIllegalActStateAndTimeForGateWaySuccess";

class LoginSetting : public std::enable_shared_from_this<LoginSetting> {
 public:
  // ret 1 is success; data is the reply's "outputdata" (null for none).
  using Callback = std::function<void(std::int64_t ret, const platform::Value& data)>;

  // The runtime's one object, made on first use.
  static LoginSetting& shareManage();
  static std::shared_ptr<LoginSetting> shared();
  // The runtime's one object when it was made already, else null; made
  // nothing (read on main).
  static LoginSetting* existing();
  LoginSetting();
  ~LoginSetting();
  LoginSetting(const LoginSetting&) = delete;
  LoginSetting& operator=(const LoginSetting&) = delete;

  // "mavlen/mavlen_getGateWay"; the reply is handed over, not merged.
  void getGateWaySettingsWithCallback(Callback callback);
  void onGetGatewaySettings(std::int64_t ret, const platform::Value& data);
  // Every key of `settings` into the dictionary, then the read notice; a
  // null or non-dictionary value does nothing.
  void applyGateway(const platform::Value& settings);
  // One key, memory only; a null value does nothing.
  void applyGateway(const platform::Value& value, const std::string& key);
  // "mavlen/mavlen_saveGateWay" with `info` unchanged; null sends nothing.
  void saveGateWaySettingsWithInfo(const platform::Value& info, Callback callback);
  void onSaveGatewaySettings(std::int64_t ret, const platform::Value& data);
  void saveSettings();
  // "mavlen/mavlen_getGateWayPolicy"; the policy sequence on its reply.
  void getPolicyWithcallback(Callback callback);
  void onGetPolicy(std::int64_t ret, const platform::Value& data);
  // "mdm/mdm_currentOrvantaState": "1" login screen, "2" safety check next,
  // "3" workspace.
  void setOrvantaStateWithInfo(const std::string& state);
  // The workspace title request and its reply.
  void getSelfDefined();
  void onSelfDefinedInfoCallBack(std::int64_t ret, const platform::Value& data);
  std::optional<std::string> getWorkTitle() const { return workTitle_; }
  // Every observer-form reply: dispatched by the end of its name.
  void onGatewaySettingsCallback(const platform::Notification& n);
  void checkNeedRestoreIllegalActStateAndTime();

  // The value, or `defaultValue` when it is missing or an empty text.
  platform::Value getSettingWithKey(const std::string& key, const platform::Value& defaultValue) const;
  std::string settingText(const std::string& key, const std::string& defaultValue) const;
  // The live dictionary.
  platform::Value::Dict& getSetting() { return setting_; }
  void setSavedLanguage(const std::string& language);
  std::optional<std::string> savedLanguage() const;
  // The defaults of the configuration, or null when the current addresses
  // stay.
  platform::Value getTheDefaultSettingInfo();
  std::string getSafeCheckMode();
  // "mavlen/mavlen_saveDebugEn"; a reply with ret 1 keeps the switch.
  void saveDebugEn(bool on);

  const std::string& deviceId() const { return deviceId_; }
  void setWorkTitle(std::optional<std::string> title) { workTitle_ = std::move(title); }
  const platform::Value& diagnoseData() const { return diagnoseData_; }
  void setDiagnoseData(platform::Value data) { diagnoseData_ = std::move(data); }
  bool thirdPartyCheck() const { return thirdPartyCheck_; }
  void setThirdPartyCheck(bool on) { thirdPartyCheck_ = on; }
  const std::optional<std::string>& srcUrlScheme() const { return srcUrlScheme_; }
  void setSrcUrlScheme(std::optional<std::string> scheme) { srcUrlScheme_ = std::move(scheme); }

  // The configuration read for the defaults and the debug switch (tests give
  // their own; the process's by default). Must outlive this object's use.
  void useConfig(const shell::Config* config) { config_ = config; }

 private:
  platform::NotificationCenter::Callback replyHandler();
  void request(const std::string& module, const std::string& function, const shell::Params& params);
  void policySequence(std::int64_t ret, const platform::Value& data);
  void certificateCheck(std::int64_t ret);
  const shell::Config& config() const;

  platform::Value::Dict setting_;
  Callback blockBackWhenGetSettings_;
  Callback blockBackWhenSaveSettings_;
  Callback blockBackWhenGetPolicy_;
  bool thirdPartyCheck_ = false;
  std::string deviceId_;
  std::optional<std::string> workTitle_;
  platform::Value diagnoseData_;
  std::optional<std::string> srcUrlScheme_ = std::string();
  const shell::Config* config_ = nullptr;
};

// The login flow port's settings members bound to the runtime's LoginSetting;
// the login manager's members keep the port's defaults.
class LoginSettingPort : public shell::ports::LoginFlow {
 public:
  void getGateWaySettingsWithCallback(Reply reply) override;
  void applyGateway(const platform::Value& settings) override;
  platform::Value getTheDefaultSettingInfo() override;
  void saveGateWaySettingsWithInfo(const platform::Value& info, Reply reply) override;
  platform::Value getSettingWithKey(const std::string& key, const platform::Value& defaultValue) override;
  void getPolicyWithcallback(Result reply) override;
  std::string getSafeCheckMode() override;
  bool thirdPartyCheck() override;
  void setThirdPartyCheck(bool on) override;
  std::optional<std::string> srcUrlScheme() override;
  void setSrcUrlScheme(const std::optional<std::string>& url) override;
  void applyGatewayForKey(const platform::Value& value, const std::string& key) override;
  void saveSettings() override;
  void setOrvantaStateWithInfo(const std::string& state) override;
};

// Binds a LoginSettingPort as the shell's login flow port.
void bindLoginSettingPort();

}  // namespace orv::app
