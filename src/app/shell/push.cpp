// The push channel's end: the device token for the workspace core, the
// payload (message-centre reload, gateway message fetch, the page to open,
// an MDM command waiting at the gateway), the target of a push message, the
// acknowledgement of the cores' notices, the SDK's network messages and the
// app-store refresh. Main thread; the work started runs on the cores'
// threads.
#include <algorithm>
#include <cstring>

#include "app/inbound/inbound.h"
#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "base/log/log_service.h"
#include "mdm/monitor/monitor.h"
#include "platform/url_opener.h"
#include "workbench/context/context.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app::shell {

namespace {

// Turns the app delegate's push callbacks into core state, posted notifications and page openings.
// A registration's outcome, the device token or the word "error", goes through StoreToken into the
// shared core context, under its mutex and cut to the field's size. A received payload is read
// once; its alert, aps part and command are then handled one after another, so one push can
// trigger several steps. A page opens through a posted notification or, when the payload carries a
// link, through pushMessageOpenUrl. The bridge calls made here pass empty callbacks, so their
// results are dropped.
void StoreToken(const void* bytes, std::size_t length) {
  std::lock_guard lk(g_mtMavlenCTX);
  const std::size_t n = std::min(length, sizeof g_stMavlenCTX.acPushToken);
  std::memcpy(g_stMavlenCTX.acPushToken, bytes, n);
}

}  // namespace

// The token is stored as the raw bytes received, not as hex text, so a registered token must not
// be read as a C string.
void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(platform::Application&,
                                                                   const std::vector<std::uint8_t>& token) {
  StoreToken(token.data(), token.size());
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(platform::Application&, const std::string& error) {
  const std::string text = "devicetoken Error: " + error;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "application deviceToken err = %s", text.c_str());
  static constexpr char kError[] = "error";
  // sizeof counts the terminating NUL, so six bytes are copied and the field reads as the C string
  // "error" after a failed registration.
  StoreToken(kError, sizeof kError);
}

void AppDelegate::didReceiveRemoteNotification(platform::Application& app, const platform::Value& payload) {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "didReceiveRemoteNotification msg_getNewMsgFromNotification");
  const inbound::PushPayload read = inbound::readPushPayload(payload);
  if (read.emptyAlert) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "didReceiveRemoteNotificationWithUserInfo:%s", payload.description().c_str());
    platform::NotificationCenter::defaultCenter().post(kReloadMsgCenterNotification);
  }
  const platform::Value& openUrl = read.openUrl;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "zero--userInfo = %s,openUrlStr = %s", payload.description().c_str(),
                 openUrl.description().c_str());
  // The fetch and the page opening both need an aps part and a logged-in user; the reload above
  // and the command below do not.
  if (read.hasAps && ports::loginFlow()->observedState()->isLogin().get()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "didReceiveRemoteNotification Mavlen_API_RequestMsg_Thread enter");
    Mavlen_API_RequestMsg_Thread();
    // On iOS a tap on a notice brings the app up while it is still inactive, whereas a push
    // arriving during use finds it active. Only the inactive case opens a page, so a user at work
    // is not moved away.
    if (app.applicationState() == platform::ApplicationState::kInactive) {
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG,
                     "didReceiveRemoteNotification goto appDelegate_didRemoteNotification_gotoMessage");
      if (openUrl.isNull()) {
        const platform::Value& apps = config_.defaultApps();
        if (apps.type() == platform::Value::Type::kArray) {
          for (const auto& entry : apps.asArray()) {
            const platform::Value& path = entry["path"];
            // The type test comes first, so asString is called on text only; entries with a
            // missing or non-text path are passed over.
            if (path.type() != platform::Value::Type::kString || path.asString() != kPageNotification) continue;
            const platform::Value page =
                platform::Value::dict({{"pagename", entry["show"].asBool() ? "noticeCenter" : "AppCenter"}});
            platform::NotificationCenter::defaultCenter().post(kHandleThirdUrlNotification, nullptr, page);
          }
        }
      } else {
        ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "zero--i am here");
        pushMessageOpenUrl(openUrl);
      }
    }
  }
  if (read.command) {
    const std::string& text = *read.command;
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "didReceiveRemoteNotification pushmessage = %s", text.c_str());
    // Commands are counted, not queued: two "cmd" pushes raise the counter by 2. The match is
    // exact, so other text is only logged.
    if (text == "cmd") {
      // The engine's monitor takes units off on its own thread.
      g_ulPushCommandNumber.fetch_add(1);
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "didReceiveRemoteNotification there is no cmd or alert in the message");
    }
  }
}

void AppDelegate::pushMessageOpenUrl(const platform::Value& openUrl) {
  const auto read = inbound::readPushTarget(openUrl);
  if (!read) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "openUrl separated error");
    return;
  }
  const std::string& text = openUrl.asString();
  const std::string& type = read->type;
  const std::string& target = read->target;
  const Handle root = rootViewController_;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "zero--urlType = %s, urlPath = %s", read->typeAsGiven.c_str(), target.c_str());
  if (type == "appurl") {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "Notice type = appurl");
    ports::rootNavigation()->showWebAppByUrl(root, target, "WebApp", 1, 1000);
    return;
  }
  if (type != "appschema") return;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "Notice type = appschema");
  const auto messages = ports::messages();
  // Scheme and options are parsed from the whole link text, not from the target that appurl uses.
  const std::string scheme = messages->parseUrlScheme(text).value_or("");
  const auto options = messages->parseUrlOptions(text);
  Params params = {{"path", scheme}, {"serviceType", "0"}};
  if (options && !options->empty()) params.emplace_back("options", *options);
  if (platform::UrlOpener::shared().canOpenURL(scheme + "://")) {
    AdptBridge::calltag("mdm/mdm_RunApp", params, [](const platform::Value&) {});
  } else {
    ports::view()->setDefaultPath(root, kPageWorkShop);
  }
}

void AppDelegate::setNextMsg(const std::optional<std::string>& id) {
  if (!id || id->empty()) return;
  AdptBridge::calltag("mdm/mdm_setMsgDone", {{"id", *id}}, [](const platform::Value&) {});
}

void AppDelegate::handleMessage(sdk::SDKMessage* message) {
  // The setting may be one text or a collection: a text counts when non-empty, anything else when
  // count() is above 0. With no SSID configured the message is dropped.
  const platform::Value& ssids = config_.intarnetSSID();
  const bool configured = ssids.type() == platform::Value::Type::kString ? !ssids.asString().empty()
                                                                        : ssids.count() > 0;
  if (!configured) return;
  // A null message still posts the notification, with a null object, so observers must cope with
  // an absent SSID.
  const platform::Value ssid = message != nullptr ? platform::Value(message->arg2) : platform::Value();
  platform::NotificationCenter::defaultCenter().post(kIntarnetSSIDChangedNotification, nullptr,
                                                     platform::Value::dict({{"object", ssid}}));
}

void AppDelegate::refreshAppstore() {
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "refreshAppstore begin");
  // The app list is requested from the type list's callback, so the second request starts only
  // once the first has called back.
  ports::appStore()->getAppTypeListAndCallBack([] { ports::appStore()->getAppListAndCallBack(nullptr); });
}

}  // namespace orv::app::shell
