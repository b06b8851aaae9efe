#include "app/logintime/device_register_model.h"


namespace orv::app {

std::string DeviceRegisterModel::agreementText() const {
  return LoginModel::agreementContent(content ? platform::Value::dict({{"content", *content}}) : platform::Value());
}

AgreementStep DeviceRegisterModel::agreeStep(const platform::Value& orgGroup) const {
  // The screen is the agreement: its organisation test is the one the login
  // screen runs when the agreement is hidden.
  return LoginModel::agreementStep(true, isRegistered, orgGroup);
}

RegisterWay DeviceRegisterModel::registerWay(std::int64_t defaultAutoRegister,
                                             const std::optional<std::string>& assetcodeEn) {
  if (defaultAutoRegister != 1) return RegisterWay::kForm;
  return assetcodeEn.value_or("") == "0" ? RegisterWay::kAutomatic : RegisterWay::kForm;
}

RegisterOutcome DeviceRegisterModel::registerOutcome(std::int64_t code, const platform::Value& reply) {
  RegisterOutcome outcome = DeviceInputModel::registerOutcome(code, reply);
  if (outcome.reaction == RegisterReaction::kCountCode) outcome = {};
  return outcome;
}

}  // namespace orv::app
