/*
 * Delivers named notifications to callbacks through a general observer list. Adding wraps a typed
 * callback in one that takes an untyped payload, and posting gives the list a filter and the
 * notification's address.
 */
#include "platform/notification_center.h"

#include <cstdio>

#include "platform/runtime.h"

namespace orv::platform {

NotificationCenter& NotificationCenter::defaultCenter() { return Runtime::current().notificationCenter(); }

Registration NotificationCenter::addObserver(std::string name, const void* object, Callback fn,
                                             const void* observer) {
  ObserverList::Subscription e;
  char who[32];
  std::snprintf(who, sizeof who, "%p", observer);
  e.label = "\"" + (name.empty() ? std::string("(any name)") : name) + "\" observed by " + who;
  e.name = std::move(name);
  e.object = object;
  e.observer = observer;
  // The cast holds because post() passes the list the address of a Notification.
  e.fn = [fn = std::move(fn)](const void* payload) { fn(*static_cast<const Notification*>(payload)); };
  const auto id = list_.add(std::move(e));
  return Registration(list_.core(), id);
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
  post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& n) {
  list_.deliver(
      [&](const ObserverList::Subscription& e) {
        // The wildcards belong to the subscription: one tied to an object is not reached by a post
        // with a null object.
        return (e.name.empty() || e.name == n.name) && (e.object == nullptr || e.object == n.object);
      },
      &n);
}

std::size_t NotificationCenter::removeObserver(const void* observer, std::string_view name, const void* object) {
  return list_.removeIf([&](const ObserverList::Subscription& e) {
    // Here the wildcards are the arguments instead, so removing by a given name leaves the same
    // observer's any-name subscription in place.
    return e.observer == observer && (name.empty() || e.name == name) && (object == nullptr || e.object == object);
  });
}

}  // namespace orv::platform
