// The SDK's two channels to the application: SDKMessage carries a coded
// message to the delegate the application registered with the SDK context
// (code 2: the device network changed, arg2 the Wi-Fi name); SDKEventHandler
// turns the tunnel coming online into the notification
// "SDKEVENT_TUNNEL_ONLINE" and the app becoming active into a tunnel check.
//
// Delegates are SDKObjects; what one implements is asked with a cast, as the
// platform asks an object whether it responds to a selector.
//
// Owner: any thread. Messages and events are delivered on the sender's
// thread. The delegate hook is an atomic pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orv::sdk {

// Base of every object the application hands the SDK as a delegate.
class SDKObject {
 public:
  virtual ~SDKObject() = default;
};

class SDKMessage;

class SDKMessageHandlerDelegate {
 public:
  virtual ~SDKMessageHandlerDelegate() = default;
  virtual void handleMessage(SDKMessage* message) = 0;
};

inline constexpr int kSDKMessageNetChanged = 2;

class SDKMessage {
 public:
  SDKMessage() = default;
  // A message whose delegate is set (not retained).
  static std::shared_ptr<SDKMessage> initWithDelegate(const std::shared_ptr<SDKObject>& delegate);

  // Calls the own delegate's handleMessage: with `message` when the delegate
  // is alive and implements it; otherwise nothing.
  void SDKHandleMessage(SDKMessage* message);

  int msgCode = 0;
  int arg1 = 0;
  std::string arg2;
  std::shared_ptr<void> obj;
  std::weak_ptr<SDKObject> delegate;
};

// The SDK context's message delegate, read through a hook the context
// installs; no hook, or an empty answer, is a nil delegate.
using SDKMessageDelegateHook = std::shared_ptr<SDKObject> (*)();
void SetMessageDelegateHook(SDKMessageDelegateHook hook);
std::shared_ptr<SDKObject> GetMessageDelegate();

// Sends code and second argument to the context's message delegate on the
// calling thread (dropped when there is none).
void SendSDKMessage(int code, const std::string& arg2);

inline constexpr const char* kSDKEventTunnelOnline = "SDKEVENT_TUNNEL_ONLINE";

class SDKEventHandler {
 public:
  // Status 1 posts "SDKEVENT_TUNNEL_ONLINE" (no object) through the default
  // centre on the calling thread; other statuses are ignored.
  static void eventTunnelStatusChanged(int status);
  // Starts the tunnel's detect-and-reconnect thread and returns.
  void applicationDidBecomeActive(const void* notification);
  void viewDidLoad() {}
  void applicationDidEnterBackground(const void*) {}
  void applicationWillEnterForeground(const void*) {}
};

}  // namespace orv::sdk

// Tunnel-status hook target: forwards to SDKEventHandler.
void sdkEventNotifyTunnelStatus(int status);
