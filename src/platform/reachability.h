// Network reachability: the platform's status (0 none, 1 Wi-Fi, 2 WWAN) for
// "the internet", and "kNetworkReachabilityChangedNotification" posted on
// main with the Reachability as its object whenever the status a started
// notifier last saw changes.
//
// The status comes from a ReachabilitySource the runtime holds: Scripted
// (tests set it) or Kernel (reachability_kernel.h: rtnetlink events).
//
// Owner: a Reachability lives on main (create, start, stop, destroy there);
// sources are told about changes on any thread and hand them over through
// the main queue. ScriptedReachability::mu_ guards its status and network.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/observer_list.h"

namespace orv::platform {

class MainQueue;
class NotificationCenter;

enum NetworkStatus : int { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

// The Wi-Fi network the device is joined to (captive-network info).
struct WifiNetwork {
  std::string ssid;
  std::string bssid;
};

class ReachabilitySource {
 public:
  virtual ~ReachabilitySource() = default;
  virtual NetworkStatus status() const = 0;
  // The joined Wi-Fi network, when the source knows one.
  virtual std::optional<WifiNetwork> currentNetwork() const { return std::nullopt; }
  // `fn` runs (on the source's thread) after every change it sees.
  [[nodiscard]] Registration subscribe(std::function<void()> fn);

 protected:
  void changed();

 private:
  ObserverList changes_;
};

// Tests set the status and, for Wi-Fi, the joined network.
class ScriptedReachability : public ReachabilitySource {
 public:
  explicit ScriptedReachability(NetworkStatus status = NotReachable, std::optional<WifiNetwork> wifi = std::nullopt);
  NetworkStatus status() const override;
  std::optional<WifiNetwork> currentNetwork() const override;
  // Tells subscribers even when nothing changed (the platform's flags may
  // change under the same status).
  void set(NetworkStatus status, std::optional<WifiNetwork> wifi = std::nullopt);

 private:
  mutable std::mutex mu_;
  NetworkStatus status_;
  std::optional<WifiNetwork> wifi_;
};

class Reachability {
 public:
  Reachability(std::shared_ptr<ReachabilitySource> source, MainQueue& main, NotificationCenter& center);
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Reachability of the internet through the installed runtime's source.
  static std::unique_ptr<Reachability> forInternet();

  NetworkStatus currentReachabilityStatus() const { return source_->status(); }
  // The status of a notification's object when it is a live Reachability
  // (the object of kReachabilityChangedNotification); nullopt for any other
  // object, which does not answer the question.
  static std::optional<NetworkStatus> statusOfObject(const void* object);
  // True once started (again: no second registration).
  bool startNotifier();
  void stopNotifier();

 private:
  void onChangeOnMain();

  std::shared_ptr<ReachabilitySource> source_;
  MainQueue& main_;
  NotificationCenter& center_;
  Registration registration_;
  NetworkStatus last_ = NotReachable;  // main only
};

}  // namespace orv::platform
