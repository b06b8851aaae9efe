// NetStatusManager: the device network watcher of the SDK.
#include "sdk/product/net_status_manager.h"

#include <chrono>
#include <cstring>

#include "base/diagnose/log.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/wifi_info.h"

namespace orv::sdk {

namespace {

constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";
// Sets the spacing of the looks at the device network after the app becomes active, and
// kActivePollLimit sets how long they go on.
constexpr auto kActivePollPeriod = std::chrono::milliseconds(500);
constexpr auto kActivePollLimit = std::chrono::seconds(15);

std::mutex g_instanceLock;  // guards g_instance
std::shared_ptr<NetStatusManager> g_instance;

// Clears the whole buffer first and copies at most its size minus one, so a longer name is cut and
// the last byte stays zero as the terminator.
void CopySsid(ORVANTA_DEVICE_NET_STATUS_S* record, const std::string& ssid) {
  std::memset(record->acSSID, 0, sizeof(record->acSSID));
  std::strncpy(record->acSSID, ssid.c_str(), sizeof(record->acSSID) - 1);
}

}  // namespace

// Creation and init both run under g_instanceLock, so two first callers get the same started
// object. The mutex is not recursive: code reached from init must not call getInstance,
// existingInstance or releaseInstance on this thread.
std::shared_ptr<NetStatusManager> NetStatusManager::getInstance() {
  std::lock_guard lk(g_instanceLock);
  if (!g_instance) {
    g_instance = std::make_shared<NetStatusManager>();
    // Kept out of the constructor because weak_from_this yields an empty pointer until a
    // shared_ptr owns the object, and the observers would then never find their manager.
    g_instance->init();
  }
  return g_instance;
}

std::shared_ptr<NetStatusManager> NetStatusManager::existingInstance() {
  std::lock_guard lk(g_instanceLock);
  return g_instance;
}

void NetStatusManager::releaseInstance() {
  std::shared_ptr<NetStatusManager> gone;
  {
    std::lock_guard lk(g_instanceLock);
    // The swap empties g_instance under the lock, but gone outlives the inner block. If it holds
    // the last reference, the destructor and its stopNotifier run after the lock is released.
    gone.swap(g_instance);
  }
}

NetStatusManager::NetStatusManager() = default;

NetStatusManager::~NetStatusManager() {
  if (reachability_) reachability_->stopNotifier();
}

void NetStatusManager::init() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observers capture a weak pointer, so their closures do not keep the manager alive, and a
  // notification that arrives after its end does nothing.
  std::weak_ptr<NetStatusManager> weak = weak_from_this();
  reachabilityObserver_ = center.addObserver(
      platform::kReachabilityChangedNotification, nullptr,
      [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->reachabilityChanged(note);
      },
      this);
  reachability_ = platform::Reachability::forInternet();
  reachability_->startNotifier();
  activeObserver_ = center.addObserver(
      kDidBecomeActive, nullptr,
      [weak](const platform::Notification& note) {
        if (auto self = weak.lock()) self->UIApplicationWillEnterForeground(note);
      },
      this);
  Orvanta_API_SetNetStatusManagerChangeCallback(Orvanta_API_Native_NetChangeCallback);
}

uint32_t NetStatusManager::convertNetStatus(int reachability) {
  switch (reachability) {
    case platform::NotReachable:
      return ORVANTA_DEVICE_NET_UNREACHABLE;
    case platform::ReachableViaWiFi:
      return ORVANTA_DEVICE_NET_WIFI;
    case platform::ReachableViaWWAN:
      return ORVANTA_DEVICE_NET_CELLULAR;
    default:
      return ORVANTA_DEVICE_NET_OTHER;
  }
}

uint32_t NetStatusManager::getCurNetStatus() {
  // Before init has made the watcher, 0 is converted, which gives the unreachable status.
  return convertNetStatus(reachability_ ? static_cast<int>(reachability_->currentReachabilityStatus()) : 0);
}

platform::Value NetStatusManager::fetchSSIDInfo() {
  const platform::Value interfaces = platform::WifiInfo::supportedInterfaces();
  for (std::size_t i = 0; i < interfaces.count(); ++i) {
    platform::Value info = platform::WifiInfo::copyCurrentNetworkInfo(interfaces[i].asString());
    if (!info.isNull() && info.count() > 0) return info;
  }
  return {};
}

std::string NetStatusManager::getWifiSSID() {
  const platform::Value info = fetchSSIDInfo();
  // Missing information and a missing SSID entry both come back as an empty string, which
  // getDeviceNetStatus tests.
  return !info.isNull() && info.contains("SSID") ? info["SSID"].asString() : std::string();
}

ORVANTA_DEVICE_NET_STATUS_S* NetStatusManager::getDeviceNetStatus() {
  auto* record = new ORVANTA_DEVICE_NET_STATUS_S{};
  record->ulStatus = getCurNetStatus();
  if (record->ulStatus == ORVANTA_DEVICE_NET_WIFI) {
    const std::string ssid = getWifiSSID();
    // Wi-Fi without a readable name is no network the SDK can tell apart.
    if (ssid.empty()) record->ulStatus = ORVANTA_DEVICE_NET_OTHER;
    CopySsid(record, ssid);
  }
  return record;
}

void NetStatusManager::passOn(const ORVANTA_DEVICE_NET_STATUS_S& record) {
  // The message is delivered on this thread, so the application's handler has returned before the
  // status core hears of the change. Any status but Wi-Fi sends an empty name.
  SendSDKMessage(kSDKMessageNetChanged, record.ulStatus == ORVANTA_DEVICE_NET_WIFI ? record.acSSID : "");
  Orvanta_ProcDeviceNetChangeAsync(&record);
}

void NetStatusManager::reachabilityChanged(const platform::Notification&) {
  // Does not wait for the lock. A poll started by the app becoming active can hold it for about 15
  // s; events dropped meanwhile are covered by the poll, which reads the platform afresh on each
  // turn.
  std::unique_lock lk(notifyMu_, std::try_to_lock);
  if (!lk.owns_lock()) {
    TLOG(DIAG_LEVEL_NOTICE, "NetworkManager reachabilityChanged no ness");
    return;
  }
  ORVANTA_DEVICE_NET_STATUS_S record{};
  record.ulStatus = getCurNetStatus();
  if (record.ulStatus == ORVANTA_DEVICE_NET_WIFI) CopySsid(&record, getWifiSSID());
  TLOG(DIAG_LEVEL_NOTICE, "NetworkManager reachabilityChanged to %d, ssid:%s", static_cast<int>(record.ulStatus),
       record.acSSID);
  passOn(record);
}

void NetStatusManager::UIApplicationWillEnterForeground(const platform::Notification&) {
  std::weak_ptr<NetStatusManager> weak = weak_from_this();
  // The poll sleeps between looks, so it runs on the background queue and not on the thread that
  // posted the notification. Once self is locked, the manager lives until the poll ends.
  platform::BackgroundQueue::global().dispatch([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock lk(self->notifyMu_, std::try_to_lock);
    if (!lk.owns_lock()) {
      TLOG(DIAG_LEVEL_NOTICE, "NetworkManager UIApplicationWillBecomeActive no ness");
      return;
    }
    auto& clock = platform::Runtime::current().clock();
    const auto deadline = clock.now() + kActivePollLimit;
    while (true) {
      // Takes over the record that getDeviceNetStatus allocated, so each turn frees its own.
      std::unique_ptr<ORVANTA_DEVICE_NET_STATUS_S> record(self->getDeviceNetStatus());
      // A non-zero answer leads to the new-status branch, so here it means that the record differs
      // from the last one, whatever the function's name suggests.
      if (Orvanta_IsDeviceNetSameWithLast(record.get()) != 0) {
        TLOG(DIAG_LEVEL_NOTICE, "NetworkManager get new status to %d, ssid:%s", static_cast<int>(record->ulStatus),
             record->acSSID);
        self->passOn(*record);
        return;
      }
      // Tested after the look, so at least one look is made. If the looks took no time, they would
      // fall at 0, 0.5 and so on up to 15.0 s, 31 in all, and the last would end the loop.
      if (clock.now() >= deadline) break;
      clock.sleepFor(kActivePollPeriod);
    }
    TLOG(DIAG_LEVEL_NOTICE, "NetworkManager UIApplicationWillBecomeActive: no new status");
  });
}

void NetStatusManager::addNetChangeCallbackDelegate(const std::shared_ptr<SDKObject>& delegate) {
  if (!delegate) return;
  std::lock_guard lk(delegateMu_);
  // Compares object identity, so a delegate added twice is still called once per change. The list
  // holds strong references and keeps its delegates alive.
  for (const auto& d : delegates_) {
    if (d == delegate) return;
  }
  delegates_.push_back(delegate);
}

void NetStatusManager::procNetChangeNotifyWithOldStatus(uint32_t oldStatus, uint32_t newStatus, int32_t errCode) {
  // Stored before the delegates are called, so one that asks getNetStatus inside its callback
  // already gets the new status.
  sdkStatus_.store(newStatus);
  std::lock_guard lk(delegateMu_);
  for (const auto& d : delegates_) {
    // An object that does not implement the interface is skipped. The lock is held during the
    // call, so a callback must not add delegates or read or replace the list on this thread: that
    // would deadlock.
    if (auto* listener = dynamic_cast<NetStatusChangeDelegate*>(d.get())) {
      listener->onNetChangedWithOldStatus(oldStatus, newStatus, errCode);
    }
  }
}

std::vector<std::shared_ptr<SDKObject>> NetStatusManager::delegateArray() {
  std::lock_guard lk(delegateMu_);
  return delegates_;
}

void NetStatusManager::setDelegateArray(std::vector<std::shared_ptr<SDKObject>> delegates) {
  std::lock_guard lk(delegateMu_);
  delegates_ = std::move(delegates);
}

}  // namespace orv::sdk

int Orvanta_API_Native_NetChangeCallback(uint32_t oldStatus, uint32_t newStatus, int32_t error) {
  // Uses existingInstance so that a change reported before the manager is made, or after its
  // release, does not create one. The return value is the same either way.
  if (auto manager = orv::sdk::NetStatusManager::existingInstance()) {
    manager->procNetChangeNotifyWithOldStatus(oldStatus, newStatus, error);
  }
  return 1;
}
