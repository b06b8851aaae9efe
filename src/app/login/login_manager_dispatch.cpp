#include <string>
#include <utility>

#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/login_priv.h"
#include "app/shell/bridge.h"

namespace orv::app {

using platform::Value;

namespace {

std::string ParamText(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : v.description(); }

// The reply code: the text of a number as it reads, a number as it is, 0
// when absent.
std::int64_t CodeOf(const Value& ret) {
  if (ret.type() == Value::Type::kString) return login_rules::integerOfText(ret.asString());
  if (ret.isNumber()) return ret.asInt();
  return 0;
}

}  // namespace

// Registrations outlive a runtime's object in the centre: they reach it
// through a weak reference.
platform::NotificationCenter::Callback LoginManager::replyHandler() {
  std::weak_ptr<LoginManager> weak = weak_from_this();
  return [weak](const platform::Notification& n) {
    if (auto self = weak.lock()) self->onLoginManagerCallback(n);
  };
}

// A key or value holding the bridge's pair separator is refused by the
// bridge itself: nothing is sent, the refusal is logged with the tag and the
// key, and {"ret": "0"} comes to this observer on a later main-queue turn,
// so the request's own handler reports the failure.
void LoginManager::sendObserved(const std::string& tag, const Value& dict) {
  shell::Params params;
  if (dict.type() == Value::Type::kDict) {
    for (const auto& [key, value] : dict.asDict()) params.emplace_back(key, ParamText(value));
  }
  shell::AdptBridge::calltag(tag, params, this, replyHandler());
}

void LoginManager::onLoginManagerCallback(const platform::Notification& n) {
  platform::NotificationCenter::defaultCenter().removeObserver(this, n.name);
  const std::int64_t code = CodeOf(n.userInfo["ret"]);
  const Value data = n.userInfo["outputdata"];
  const auto route = login_rules::routeOfReply(n.name);
  if (!route) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "onLoginManagerCallback %s dropped", n.name.c_str());
    return;
  }
  using login_rules::ReplyRoute;
  switch (*route) {
    case ReplyRoute::kLogin: onLogin(code, data); break;
    case ReplyRoute::kCheckBind: onCheckBind(code, data); break;
    case ReplyRoute::kSafetyStrategy: onCallback(code, data, blockBackWhenSafetyStrategy_); break;
    case ReplyRoute::kCheckEscape: onCallback(code, data, blockBackWhenCheckEscape_); break;
    case ReplyRoute::kCheckSelfVersion: onCheckSelfVersion(code, data); break;
    case ReplyRoute::kRegister: onRegister(code, data); break;
    case ReplyRoute::kUpgrade: onCallback(code, data, blockBackWhenUpdate_); break;
    case ReplyRoute::kBindLogout: onCallback(code, data, blockBackWhenBindLogout_); break;
    case ReplyRoute::kWaitNavigation: onWaitNavigation(code, data); break;
    case ReplyRoute::kGetAssetGroups: onGetAssetGroup(code, data); break;
  }
}

}  // namespace orv::app
