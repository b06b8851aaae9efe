// NetStatusManager: the one watcher of the device network. It observes the
// platform's reachability ("kNetworkReachabilityChangedNotification") and
// the app becoming active, hands every change to the SDK's network status
// core (with SDK message 2 and the Wi-Fi name first), and tells its
// delegates the old and new SDK network status.
//
// Owner: made, started and destroyed on main (the reachability watcher's
// owner). notifyMu_ serialises change handling and is only ever tried: an
// event that finds it held is dropped. delegateMu_ guards the delegate list
// and is held while delegates are called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/observer_list.h"
#include "platform/value.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/product/sdk_message.h"

namespace orv::platform {
class Reachability;
struct Notification;
}  // namespace orv::platform

// The callback the start-up installs: hands the change to NetStatusManager's
// delegates; returns 1.
int Orvanta_API_Native_NetChangeCallback(uint32_t oldStatus, uint32_t newStatus, int32_t error);

namespace orv::sdk {

class NetStatusChangeDelegate {
 public:
  virtual ~NetStatusChangeDelegate() = default;
  virtual void onNetChangedWithOldStatus(uint32_t oldStatus, uint32_t newStatus, int32_t errCode) = 0;
};

class NetStatusManager : public std::enable_shared_from_this<NetStatusManager> {
 public:
  // The single object, made and started on the first call (on main).
  static std::shared_ptr<NetStatusManager> getInstance();
  // Stops and forgets the single object (SDK clean-up, tests; on main).
  static void releaseInstance();
  // The single object when one was made, else null (any thread).
  static std::shared_ptr<NetStatusManager> existingInstance();

  NetStatusManager();
  ~NetStatusManager();
  NetStatusManager(const NetStatusManager&) = delete;
  NetStatusManager& operator=(const NetStatusManager&) = delete;

  // Observes reachability and becoming active, starts the watcher, installs
  // Orvanta_API_Native_NetChangeCallback.
  void init();
  // A new device record from the platform (caller frees).
  ORVANTA_DEVICE_NET_STATUS_S* getDeviceNetStatus();
  // Adds a delegate unless it is listed already.
  void addNetChangeCallbackDelegate(const std::shared_ptr<SDKObject>& delegate);
  void initWithDelegate(const std::shared_ptr<SDKObject>& delegate) { addNetChangeCallbackDelegate(delegate); }
  // The last SDK status given to delegates.
  uint32_t getNetStatus() const { return sdkStatus_.load(); }
  // Stores the new status and calls every delegate that implements
  // NetStatusChangeDelegate, under the delegate lock.
  void procNetChangeNotifyWithOldStatus(uint32_t oldStatus, uint32_t newStatus, int32_t errCode);
  // The first non-empty captive-network information, or null.
  platform::Value fetchSSIDInfo();
  // 0 -> 999, 1 (Wi-Fi) -> 0, 2 (cellular) -> 1, anything else 99.
  static uint32_t convertNetStatus(int reachability);
  uint32_t getCurNetStatus();
  std::string getWifiSSID();
  void reachabilityChanged(const platform::Notification& note);
  // Polls every 0.5 s for up to 15 s on the global queue for a changed
  // device network.
  void UIApplicationWillEnterForeground(const platform::Notification& note);
  // The stream pair's VoIP switches do nothing on this platform.
  void enableMailVOIP() {}
  void disableMailVOIP() {}
  std::vector<std::shared_ptr<SDKObject>> delegateArray();
  void setDelegateArray(std::vector<std::shared_ptr<SDKObject>> delegates);

 private:
  void passOn(const ORVANTA_DEVICE_NET_STATUS_S& record);

  std::unique_ptr<platform::Reachability> reachability_;
  platform::Registration reachabilityObserver_;
  platform::Registration activeObserver_;
  std::atomic<uint32_t> sdkStatus_{0};
  std::mutex notifyMu_;
  std::mutex delegateMu_;
  std::vector<std::shared_ptr<SDKObject>> delegates_;
};

// The SDK's localized text for a key: the SDK context's error texts of the
// user's language (through the hook), else the table "text" of the SDK
// resource bundle "orvantasdkBundle.bundle"; the key itself when neither
// has it.
using SDKErrorTextHook = bool (*)(const std::string& key, std::string* text);
void SetErrorTextHook(SDKErrorTextHook hook);
std::string valueForKey(const std::string& key);
// A translated text with its one object placeholder ("%1$@" or "%@")
// replaced by `value`; the text is never used as a printf format, so a
// stray or overridden '%' stays as it is.
std::string fillObjectPlaceholder(std::string text, const std::string& value);

}  // namespace orv::sdk
