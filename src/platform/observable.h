// Observable<T>: a value whose observers are told on every set (equal
// values included), optionally once at registration with the current value.
//
// Owner: any thread. mu_ guards the value; observers run on the setting
// thread without it, with the registration rules of observer_list.h.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "platform/observer_list.h"

namespace orv::platform {

template <class T>
class Observable {
 public:
  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lk(mu_);
    return value_;
  }
  void set(T v) {
    {
      std::lock_guard lk(mu_);
      value_ = v;
    }
    list_.deliver([](const ObserverList::Subscription&) { return true; }, &v);
  }
  // As set(), answering the value it replaced: a compare and a store in
  // one hold, so concurrent setters each see the value their store ended.
  T exchange(T v) {
    T old;
    {
      std::lock_guard lk(mu_);
      old = std::exchange(value_, v);
    }
    list_.deliver([](const ObserverList::Subscription&) { return true; }, &v);
    return old;
  }
  [[nodiscard]] Registration observe(std::function<void(const T&)> fn, bool callWithCurrent = false) {
    if (callWithCurrent) fn(get());
    ObserverList::Subscription e;
    e.label = "observable";
    e.fn = [fn = std::move(fn)](const void* payload) { fn(*static_cast<const T*>(payload)); };
    const auto id = list_.add(std::move(e));
    return Registration(list_.core(), id);
  }
  std::size_t observerCount() const { return list_.size(); }

 private:
  mutable std::mutex mu_;
  T value_;
  ObserverList list_;
};

}  // namespace orv::platform
