// Location managers and their simulator (owner: main; see the header).
#include "platform/location_manager.h"

#include <algorithm>

#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"

namespace orv::platform {

LocationSimulator& LocationSimulator::shared() { return Runtime::current().locationSimulator(); }

void LocationSimulator::setAuthorizationStatus(int status) {
  // Setting the current status again leaves a showing prompt up and posts nothing.
  if (status == status_) return;
  status_ = status;
  // A changed status settles the question, so a showing prompt goes away unanswered and a later
  // answerPrompt() returns false.
  prompt_ = kAuthorizationStatusNotDetermined;
  tellAuthorization();
}

bool LocationSimulator::answerPrompt(bool allow) {
  if (!promptShowing()) return false;
  // prompt_ holds the status that was asked for, so allowing an "always" request gives 3 and a
  // "when in use" request 4, while refusing either gives 2. It must be read before the next line
  // clears it.
  const int granted = allow ? prompt_ : static_cast<int>(kAuthorizationStatusDenied);
  prompt_ = kAuthorizationStatusNotDetermined;
  status_ = granted;
  tellAuthorization();
  return true;
}

void LocationSimulator::tellAuthorization() {
  const int status = status_;
  for (LocationManager* m : managers_) {
    // The status is captured now, so two quick changes reach the delegate as two calls with their
    // own values. The manager is the owner, which lets its destructor cancel the post before the
    // raw pointer dangles.
    main_.post(
        [m, status] {
          if (m->delegate_) m->delegate_->didChangeAuthorizationStatus(*m, status);
        },
        m);
  }
}

void LocationSimulator::pushFix(Location fix) {
  // Stamped before the held check, so a held fix carries the time it was pushed, not the time it
  // was released.
  if (fix.timestamp == WallTime{}) fix.timestamp = main_.clock().wallNow();
  Event e{true, fix, 0};
  if (held_) {
    heldEvents_.push_back(e);
    return;
  }
  deliver(e);
}

void LocationSimulator::pushError(int code) {
  Event e{false, {}, code};
  if (held_) {
    heldEvents_.push_back(e);
    return;
  }
  deliver(e);
}

void LocationSimulator::hold(bool held) {
  held_ = held;
  while (!held_ && !heldEvents_.empty()) {
    Event e = heldEvents_.front();
    heldEvents_.pop_front();
    deliver(e);
  }
}

void LocationSimulator::deliver(const Event& e) {
  for (LocationManager* m : managers_) {
    // Receivers are chosen at delivery: a manager that starts later does not get this event. For
    // held events that moment is the release, not the push.
    if (!m->updating()) continue;
    main_.post([m, e] { m->onEvent(e.isFix, e.fix, e.code); }, m->eventsOwner());
  }
}

LocationManager::LocationManager() : sim_(LocationSimulator::shared()), main_(Runtime::current().mainQueue()) {
  sim_.managers_.push_back(this);
}

LocationManager::~LocationManager() {
  // Leaving the list first means no new event can pick this manager. Both owners are then
  // cancelled, because authorisation news and denials are posted under the manager and simulator
  // events under eventsOwner().
  std::erase(sim_.managers_, this);
  main_.cancelAll(this);
  main_.cancelAll(eventsOwner());
}

bool LocationManager::locationServicesEnabled() { return LocationSimulator::shared().servicesEnabled(); }

int LocationManager::authorizationStatus() { return LocationSimulator::shared().authorizationStatus(); }

void LocationManager::request(int wanted) {
  const char* key = wanted == kAuthorizationStatusAuthorizedAlways ? "NSLocationAlwaysUsageDescription"
                                                                   : "NSLocationWhenInUseUsageDescription";
  if (Bundle::main().objectForInfoDictionaryKey(key).asString().empty()) {
    logLine(std::string("location: authorisation request ignored, Info.plist has no ") + key);
    return;
  }
  // The first request wins: while its prompt shows, a second one does not change what the prompt
  // would grant.
  if (sim_.status_ != kAuthorizationStatusNotDetermined || sim_.promptShowing()) return;
  sim_.prompt_ = wanted;
}

// Not determined counts as allowed, so a start made before the user answers is remembered and
// takes effect once access is granted.
bool LocationManager::allowed() const {
  return sim_.enabled_ &&
         (sim_.status_ == kAuthorizationStatusAuthorizedAlways ||
          sim_.status_ == kAuthorizationStatusAuthorizedWhenInUse || sim_.status_ == kAuthorizationStatusNotDetermined);
}

void LocationManager::start(bool oneShot) {
  if (!allowed()) {
    // Posted under the manager rather than eventsOwner(), so a stop made before it runs does not
    // drop the error.
    main_.post(
        [this] {
          if (delegate_) delegate_->didFailWithError(*this, kLocationErrorDenied);
        },
        this);
    return;
  }
  (oneShot ? oneShot_ : updating_) = true;
}

void LocationManager::startUpdatingLocation() { start(false); }

void LocationManager::requestLocation() { start(true); }

void LocationManager::stopUpdatingLocation() {
  updating_ = false;
  oneShot_ = false;
  main_.cancelAll(eventsOwner());  // fixes already on their way; authorisation news still arrive
}

void LocationManager::onEvent(bool isFix, const Location& fix, int code) {
  // Several events may be queued before the first one runs. For a one-shot request the first ends
  // it and the rest stop here.
  if (!updating()) return;
  // Not determined lets a manager start, but nothing arrives before the
  // user allows it.
  if (sim_.status_ == kAuthorizationStatusNotDetermined) return;
  // Cleared before the delegate is called, so a requestLocation() made inside the callback stays
  // in force. Continuous updating is untouched.
  oneShot_ = false;
  if (isFix) {
    // Stored before the delegate call, so location() already returns this fix inside the callback.
    last_ = fix;
    hasLocation_ = true;
    if (delegate_) delegate_->didUpdateLocations(*this, {fix});
  } else if (delegate_) {
    delegate_->didFailWithError(*this, code);
  }
}

}  // namespace orv::platform
