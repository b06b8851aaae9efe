// The platform's notification centre: synchronous delivery on the posting
// thread, in registration order. An empty name or a null object in a
// registration means "any"; the object filter compares identity (the
// poster's address). Registering twice delivers twice. Removal by
// (observer, name, object) and during a post are safe: an observer removed
// before its turn in a post running now is not called.
//
// Owner: any thread posts and registers; see observer_list.h for the
// removal rules (a Registration destroyed while another thread delivers to
// it waits for that delivery; one destroyed inside its own callback does
// not).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/observer_list.h"
#include "platform/value.h"

namespace orv::platform {

struct Notification {
  std::string name;
  const void* object = nullptr;
  Value userInfo;
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  // The installed runtime's centre.
  static NotificationCenter& defaultCenter();

  // The registration lasts as long as the returned handle. `observer` only
  // serves removeObserver().
  [[nodiscard]] Registration addObserver(std::string name, const void* object, Callback fn,
                                         const void* observer = nullptr);
  void post(std::string name, const void* object = nullptr, Value userInfo = {});
  void post(const Notification& n);
  // Removes the observer's registrations for `name` (empty: all names) and
  // `object` (null: any object).
  std::size_t removeObserver(const void* observer, std::string_view name = {}, const void* object = nullptr);

  std::size_t registrationCount() const { return list_.size(); }
  // "name from observer" of every live registration (teardown accounting).
  std::vector<std::string> liveRegistrations() const { return list_.labels(); }

 private:
  ObserverList list_;
};

}  // namespace orv::platform
