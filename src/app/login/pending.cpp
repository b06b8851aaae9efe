// The steps of the login flow that come after the login reply and are not
// built yet: the own-version check and the binding's request.
// Each logs that it was reached and records its call; none answers.
#include "app/login/login_view_controller.h"
#include "app/login/pending.h"
#include "app/shell/channel.h"
#include "base/log/log_service.h"

namespace orv::app {

shell::ports::Recorder& pendingLoginCalls() {
  static shell::ports::Recorder recorder;
  return recorder;
}

void LoginViewController::checkVersion() {
  shell::WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_NOTICE, __func__, __LINE__, "checkVersion: not built yet");
  pendingLoginCalls().record("checkVersion");
}

void LoginViewController::equipmentBind() {
  shell::WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_NOTICE, __func__, __LINE__, "equipmentBind: not built yet");
  pendingLoginCalls().record("equipmentBind");
}

void LoginViewController::onCheckBind(std::int64_t ret, const platform::Value& data) {
  pendingLoginCalls().record("onCheckBind " + std::to_string(ret) + " " + data.description());
}

}  // namespace orv::app
