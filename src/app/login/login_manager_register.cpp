// The registration data the binding check and the registration screens
// share, the registration request with its certificate fields, its result
// shown as a hint, the agreement's acceptance and the asset-group list.
#include <string>
#include <tuple>
#include <utility>

#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/device.h"
#include "platform/user_defaults.h"
#include "security/deviceid/device_id.h"
#include "security/engines/engines.h"
#include "workbench/context/context.h"

namespace orv::app {

using platform::Value;

namespace {

bool IsDictValue(const Value& v) { return v.type() == Value::Type::kDict; }

}  // namespace

// Puts the login state back to its starting point. The two empty dictionaries matter:
// saveRegisterInfo fills orgGroup and assetGroup only where they already exist. The automatic
// login's callback becomes one that does nothing, so a later call of it cannot reach the earlier
// caller.
void LoginManager::clearLoginCache() {
  setFirstLogin(true);
  setOfflinelogin(false);
  setFromThirdPart(false);
  setIsBind(false);
  setIsAutoLogin(false);
  setRegisterInfoFromBind(Value::dict({{"orgGroup", Value(Value::Dict{})}, {"assetGroup", Value(Value::Dict{})}}));
  blockBackWhenAutoLogin_ = [](std::int64_t, const Value&, bool) {};
}

// Sets one entry and keeps the others. A null value changes nothing, so it cannot be used to clear
// an entry.
void LoginManager::applyRegisterInfoFromBind(const Value& value, const std::string& key) {
  if (value.isNull()) return;
  Value info = registerInfoFromBind();
  if (!IsDictValue(info)) info = Value(Value::Dict{});
  setRegisterInfoFromBind(info.with(key, value));
}

// Merges the reply's checkresult into the shared registration data, renaming keys on the way. A
// missing or empty checkresult leaves the data untouched.
void LoginManager::saveRegisterInfo(const Value& reply) {
  if (!IsDictValue(reply)) return;
  const Value& c = reply["checkresult"];
  if (!IsDictValue(c) || c.count() == 0) return;
  Value info = registerInfoFromBind();
  if (!IsDictValue(info)) info = Value(Value::Dict{});
  // An absent or null source entry returns the target unchanged, so an earlier value survives a
  // reply that does not mention it.
  auto copy = [&c](Value target, const char* from, const char* to) {
    return c.contains(from) && !c[from].isNull() ? target.with(to, c[from]) : target;
  };
  info = copy(info, "assetType", "assetType");
  // The nested choices are kept only where their dictionaries exist.
  for (const auto& [nested, name, id] : {std::tuple{"orgGroup", "organiseName", "organiseId"},
                                          std::tuple{"assetGroup", "groupName", "groupId"}}) {
    if (!IsDictValue(info[nested])) continue;
    // For example, organiseName "Sales" and organiseId "7" become orgGroup {"text": "Sales",
    // "value": "7"}; if only the id came, the old text would stay.
    info = info.with(nested, copy(copy(info[nested], name, "text"), id, "value"));
  }
  info = copy(info, "assetNumber", "assetNumber");
  info = copy(info, "registrationCode", "assetCode");
  info = copy(info, "assetUsername", "assetUser");
  info = copy(info, "assetIdentifier", "assetIdentifier");
  // Stored under the key that getDefaultRegisterInfo reads back; the two names have to stay equal.
  info = copy(info, "mailAddress", "assetEmailAddress");
  info = copy(info, "assetDescription", "assetDescription");
  setRegisterInfoFromBind(info);
}

// Only the mail address comes from the saved data. The user name is the device profile's name, not
// the login account, and a missing device id is sent as empty text.
Value LoginManager::getDefaultRegisterInfo() const {
  const Value saved = registerInfoFromBind();
  const Value& mail = saved["assetEmailAddress"];
  Value info = Value::dict({{"assetType", "1"},
                            {"assetNumber", "BYOD"},
                            {"assetCode", ""},
                            {"organizationId", "0"},
                            {"assetGroupId", "0"},
                            {"userName", platform::Device::current().profile().name},
                            {"assetEmailAddress", mail.isNull() ? Value("") : mail},
                            {"assetDescription", ""},
                            {"deviceId", MdmDeviceIdInfo::getDeviceID().value_or("")}});
  // The check-in values are added only when the gateway version call returns exactly 1; any other
  // result sends the plain set.
  if (Orvanta_IsNewGatewayVersion() != 1) return info;
  return withCheckInValues(info);
}

// All four keys are present in the result: a missing value is logged and set to empty text instead
// of being left out.
Value LoginManager::withCheckInValues(Value info) {
  const Value managed = platform::UserDefaults::standard().dictionaryForKey(shell::kManagedCopyKey);
  const struct {
    const char* from;
    const char* to;
    const char* missing;
  } checkIn[] = {{"Token", "token", "token is nil"},
                 {"UnlockToken", "unlockToken", "unlockToken is nil"},
                 {"Topic", "topic", "topic is nil"},
                 {"PushMagic", "pushMagic", "pushMagic is nil"}};
  for (const auto& k : checkIn) {
    const Value& v = managed[k.from];
    if (v.isNull()) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "%s", k.missing);
      info = info.with(k.to, "");
    } else {
      info = info.with(k.to, v);
    }
  }
  return info;
}

void LoginManager::registerWithInfo(const Value& info, Callback callback) {
  // The copy is a non-const lvalue, so the next call picks the overload taking Value& and does not
  // come back here. It also keeps the added fields out of the caller's dictionary.
  Value copy = info;
  registerWithInfo(copy, std::move(callback));
}

// Writes the registration fields into the caller's own dictionary, and turns anything that is not
// a dictionary into one.
void LoginManager::registerWithInfo(Value& info, Callback callback) {
  blockBackWhenRegister_ = std::move(callback);
  if (!IsDictValue(info)) info = Value(Value::Dict{});
  if (shell::IOSSupport::config().keychainCertAuth() == 2) {
    const std::string serial = OrvantaSecKeyWrapper::getCertSeriaNum().value_or("");
    const std::string user = OrvantaSecKeyWrapper::getX509SubjectNameEntry("CN").value_or("");
    const std::string issuer = OrvantaSecKeyWrapper::getX509IssuerNameEntry("CN").value_or("");
    // onRegister can set the register type to 2 after a reply, so a first attempt that sent "3"
    // may be followed by one that sends "2". Without certificate authentication the stored type is
    // not consulted and "1" is sent.
    info = info.with("registerType", registerType() == 2 ? "2" : "3")
               .with("certSerialNum", serial)
               .with("certUser", user)
               .with("certIssuer", issuer)
               .with("certType", "2");
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "registerWithInfo certSerialNum=%s certUser=%s certIssuer=%s",
                   serial.c_str(), user.c_str(), issuer.c_str());
  } else {
    info = info.with("registerType", "1");
  }
  sendObserved("mdm/mdm_registerAsset", info);
}

void LoginManager::onRegister(std::int64_t code, const Value& data) {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "onRegister code=%lld data=%s", static_cast<long long>(code),
                 data.description().c_str());
  const bool present = IsDictValue(data);
  const login_rules::RegisterResult r = login_rules::registerResultOf(code, present, LoginModel::bindState(data));
  // Set before the callback at the end, so a registration started from that callback already sends
  // the new type.
  if (r.certRegisterType) setRegisterType(2);
  // A result without a message still asks for its (empty) hint.
  HintView::showUnLockViewWithTitle(r.messageKey ? L(*r.messageKey) : std::string(), r.seconds);
  onCallback(code, data, blockBackWhenRegister_);
}

void LoginManager::getAssetGroupsWithInfo(const Value& info, Callback callback) {
  blockBackWhenGetAssetGroup_ = std::move(callback);
  // Emptied before sending, so the previous list is not taken for the new one while the reply is
  // pending.
  setAssetGroup(Value(Value::Array{}));
  sendObserved("mdm/mdm_getAssetGroups", info);
}

void LoginManager::onGetAssetGroup(std::int64_t code, const Value& data) {
  if (code == 1) {
    // A successful reply without a filled dictionary skips this block and keeps the empty list set
    // when the request was sent.
    if (IsDictValue(data) && data.count() > 0) {
      const Value& list = data["data"];
      // Anything but a non-empty array is stored as an empty array, so after this step the asset
      // group is an array whatever the reply held.
      const bool filled = list.type() == Value::Type::kArray && list.count() > 0;
      setAssetGroup(filled ? list : Value(Value::Array{}));
    }
  } else {
    HintView::showUnLockViewWithTitle(L("MDM_FAILURE_GET_ASSETGROUP"), 2);
    setAssetGroup(Value(Value::Array{}));
  }
  // The callback gets the code and a null value; the list itself has to be read from the asset
  // group, which is why that is set first.
  if (blockBackWhenGetAssetGroup_) blockBackWhenGetAssetGroup_(code, Value());
}

}  // namespace orv::app
