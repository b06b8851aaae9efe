// The registration agreement's decisions: the text it shows, where agreeing
// leads (the binding acceptance, the asset groups first, or the
// registration), how the registration goes (the form or automatically) and
// what the automatic registration's answer asks of the screen.
//
// Owner: main. No view types: the screen carries out the answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/login/login_model.h"
#include "app/logintime/device_input_model.h"
#include "platform/value.h"

namespace orv::app {

enum class RegisterWay {
  kForm,       // push the registration form
  kAutomatic,  // register with the defaults, no form
};

class DeviceRegisterModel {
 public:
  std::optional<std::string> content;
  bool isRegistered = false;

  // `content` when it holds text, else the default agreement.
  std::string agreementText() const;
  // Where agreeing leads; `orgGroup` is the registration defaults'
  // "orgGroup" entry.
  AgreementStep agreeStep(const platform::Value& orgGroup) const;
  // The form unless registration is automatic and no asset code is
  // demanded: the code can only be typed on the form.
  static RegisterWay registerWay(std::int64_t defaultAutoRegister, const std::optional<std::string>& assetcodeEn);
  // The automatic registration's answer: as the form's, except that a
  // wrong asset code (state 9) asks nothing here.
  static RegisterOutcome registerOutcome(std::int64_t code, const platform::Value& reply);
};

}  // namespace orv::app
