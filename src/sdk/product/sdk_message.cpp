// SDK messages to the application's delegate, and the SDK events.
#include "sdk/product/sdk_message.h"

#include <atomic>

#include "base/diagnose/log.h"
#include "platform/notification_center.h"
#include "sdk/gateway/netstatus/netstatus.h"

namespace orv::sdk {

namespace {
std::atomic<SDKMessageDelegateHook> g_delegateHook{nullptr};
}  // namespace

std::shared_ptr<SDKMessage> SDKMessage::initWithDelegate(const std::shared_ptr<SDKObject>& delegate) {
  auto message = std::make_shared<SDKMessage>();
  message->delegate = delegate;
  return message;
}

void SDKMessage::SDKHandleMessage(SDKMessage* message) {
  // Holds the delegate alive for the length of the call. If it has gone, the pointer is null and
  // the cast yields null too, so the one check below covers both a dead delegate and one that
  // handles no messages.
  const std::shared_ptr<SDKObject> receiver = delegate.lock();
  auto* handler = dynamic_cast<SDKMessageHandlerDelegate*>(receiver.get());
  if (handler == nullptr) return;
  handler->handleMessage(message);
}

void SetMessageDelegateHook(SDKMessageDelegateHook hook) { g_delegateHook.store(hook); }

std::shared_ptr<SDKObject> GetMessageDelegate() {
  // Loaded once, so the pointer tested is the one called, even if another thread replaces the hook
  // in between.
  const SDKMessageDelegateHook hook = g_delegateHook.load();
  return hook != nullptr ? hook() : nullptr;
}

void SendSDKMessage(int code, const std::string& arg2) {
  const std::shared_ptr<SDKObject> receiver = GetMessageDelegate();
  auto message = SDKMessage::initWithDelegate(receiver);
  message->msgCode = code;
  message->arg2 = arg2;
  // The receiver above stays in scope until the handler returns. The message is released when this
  // function ends, so a handler must not keep the raw pointer for later.
  message->SDKHandleMessage(message.get());
}

void SDKEventHandler::eventTunnelStatusChanged(int status) {
  if (status != 1) return;
  TLOG(DIAG_LEVEL_NOTICE, "SDK event: tunnel is online");
  platform::NotificationCenter::defaultCenter().post(kSDKEventTunnelOnline);
}

void SDKEventHandler::applicationDidBecomeActive(const void*) { Orvanta_ReconnectTunnelUnsync(); }

}  // namespace orv::sdk

void sdkEventNotifyTunnelStatus(int status) { orv::sdk::SDKEventHandler::eventTunnelStatusChanged(status); }
