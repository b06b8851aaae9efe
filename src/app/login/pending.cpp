// The steps of the login flow that come after the login reply and are not
// built yet: the binding's second factor and bind-state table, and the
// registration agreement.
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

void LoginViewController::gotoTreatyWithContent(const std::optional<std::string>& content, bool flag) {
  shell::WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_NOTICE, __func__, __LINE__,
                                  "gotoTreatyWithContent: not built yet");
  pendingLoginCalls().record("gotoTreatyWithContent " + content.value_or("nil") + " " + (flag ? "YES" : "NO"));
}

void LoginViewController::doMultiFactor(std::int64_t ret, const platform::Value& data) {
  pendingLoginCalls().record("doMultiFactor " + std::to_string(ret) + " " + data.description());
}

void LoginViewController::checkBindSuccess(std::int64_t ret, const platform::Value& data) {
  pendingLoginCalls().record("checkBindSuccess " + std::to_string(ret) + " " + data.description());
}

}  // namespace orv::app
