// Location services: LocationManager as the app uses it, and the
// LocationSimulator that plays the device's side (the user's answer to the
// authorisation prompt, fixes, errors, a receiver that holds its answers).
//
// Authorisation status: 0 not determined, 1 restricted, 2 denied, 3 always,
// 4 when in use. A request prompts only while the status is not determined
// and only when the main bundle's Info dictionary has the matching usage
// key ("NSLocationAlwaysUsageDescription" or
// "NSLocationWhenInUseUsageDescription"); without it the request is
// ignored (and logged), as on the platform. Errors: 0 location unknown,
// 1 denied, 2 network.
//
// Owner: main. Managers and the simulator live and are called on main;
// every delegate call is posted to main (owner: the manager), so it runs in
// a later turn, never inside the call that caused it.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace orv::platform {

class LocationManager;
class MainQueue;

enum AuthorizationStatus : int {
  kAuthorizationStatusNotDetermined = 0,
  kAuthorizationStatusRestricted = 1,
  kAuthorizationStatusDenied = 2,
  kAuthorizationStatusAuthorizedAlways = 3,
  kAuthorizationStatusAuthorizedWhenInUse = 4,
};

enum LocationError : int { kLocationErrorLocationUnknown = 0, kLocationErrorDenied = 1, kLocationErrorNetwork = 2 };

struct Location {
  double latitude = 0;
  double longitude = 0;
  double horizontalAccuracy = 0;  // metres
  WallTime timestamp{};           // set from the clock when pushed without one
};

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void didUpdateLocations(LocationManager&, const std::vector<Location>&) {}
  virtual void didFailWithError(LocationManager&, int /*code*/) {}
  virtual void didChangeAuthorizationStatus(LocationManager&, int /*status*/) {}
};

class LocationSimulator {
 public:
  explicit LocationSimulator(MainQueue& main) : main_(main) {}
  // The installed runtime's simulator.
  static LocationSimulator& shared();

  bool servicesEnabled() const { return enabled_; }
  void setServicesEnabled(bool enabled) { enabled_ = enabled; }
  int authorizationStatus() const { return status_; }
  // Sets the status without a prompt (settings changed); managers are told.
  void setAuthorizationStatus(int status);
  // A prompt is showing (some manager asked).
  bool promptShowing() const { return prompt_ != kAuthorizationStatusNotDetermined; }
  // The user answers the prompt: the status asked for, or denied. False when
  // no prompt is showing.
  bool answerPrompt(bool allow);

  // A fix for every manager updating now (one-shot requests end with it).
  void pushFix(Location fix);
  void pushError(int code);
  // While held, pushed fixes and errors wait; releasing delivers them in order.
  void hold(bool held);

 private:
  friend class LocationManager;
  struct Event {
    bool isFix;
    Location fix;
    int code;
  };
  void deliver(const Event& e);
  void tellAuthorization();

  MainQueue& main_;
  bool enabled_ = true;
  int status_ = kAuthorizationStatusNotDetermined;
  int prompt_ = kAuthorizationStatusNotDetermined;  // the status a showing prompt would grant
  bool held_ = false;
  std::deque<Event> heldEvents_;
  std::vector<LocationManager*> managers_;
};

class LocationManager {
 public:
  LocationManager();
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  static bool locationServicesEnabled();
  static int authorizationStatus();

  void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
  void requestAlwaysAuthorization() { request(kAuthorizationStatusAuthorizedAlways); }
  void requestWhenInUseAuthorization() { request(kAuthorizationStatusAuthorizedWhenInUse); }
  // Denied, restricted or services off: the delegate gets error 1.
  void startUpdatingLocation();
  void stopUpdatingLocation();
  // One fix (or one error), then it stops by itself.
  void requestLocation();
  bool updating() const { return updating_ || oneShot_; }
  // The last fix delivered, if any.
  const Location* location() const { return hasLocation_ ? &last_ : nullptr; }

 private:
  friend class LocationSimulator;
  void request(int wanted);
  bool allowed() const;
  void start(bool oneShot);
  void onEvent(bool isFix, const Location& fix, int code);  // main, posted
  // Fixes and errors are posted under this owner, so stopping drops them
  // without dropping authorisation changes.
  const void* eventsOwner() const { return &last_; }

  LocationSimulator& sim_;
  MainQueue& main_;
  LocationManagerDelegate* delegate_ = nullptr;
  bool updating_ = false;
  bool oneShot_ = false;
  bool hasLocation_ = false;
  Location last_;
};

}  // namespace orv::platform
