// The registration core shared by NotificationCenter and Observable: a list
// of callbacks with RAII Registrations.
//
// Owner: any thread. Core::mu_ guards the entries and their delivery counts.
// Deliveries run on the delivering thread without mu_ held. Removing an
// entry (Registration destroyed or reset, removeIf) takes it out at once, so
// no delivery starts after it, and then waits until deliveries to it running
// on other threads have returned; a delivery on the removing thread itself
// (removal from inside the callback, or from a nested delivery) is not waited
// for, so that never deadlocks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::platform {

class ObserverList {
 public:
  // What a registration asks for.
  struct Subscription {
    std::string name;              // empty: any
    const void* object = nullptr;  // null: any
    const void* observer = nullptr;
    std::string label;
    std::function<void(const void*)> fn;
  };
  struct Entry {
    explicit Entry(Subscription s) : sub(std::move(s)) {}
    Subscription sub;
    std::uint64_t id = 0;
    // A delivery raises `active` and then checks `removed`; a removal sets
    // `removed` and then waits for `active` (seq_cst, so one of the two sees
    // the other). Waiters sleep on Core::idle under Core::mu.
    std::atomic<bool> removed{false};
    std::atomic<int> active{0};
  };
  struct Core {
    std::mutex mu;
    std::condition_variable idle;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries;  // registration order
    // The entries as a list, rebuilt on every change: a delivery takes one
    // reference to it instead of one per entry.
    std::shared_ptr<const std::vector<std::shared_ptr<Entry>>> snapshot =
        std::make_shared<const std::vector<std::shared_ptr<Entry>>>();
    std::uint64_t nextId = 1;
    void remove(std::uint64_t id);
    void rebuildLocked();
  };

  ObserverList() : core_(std::make_shared<Core>()) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;
  std::shared_ptr<Core> core() const { return core_; }

  std::uint64_t add(Subscription sub);
  // Calls every entry that matches, in registration order, with `payload`;
  // entries removed before their turn are skipped. Returns how many ran.
  std::size_t deliver(const std::function<bool(const Subscription&)>& match, const void* payload);
  // Removes every entry that matches (waiting as described above).
  std::size_t removeIf(const std::function<bool(const Subscription&)>& match);
  std::size_t size() const;
  std::vector<std::string> labels() const;

 private:
  std::shared_ptr<Core> core_;
};

// Keeps one registration alive; destroying (or reset()) removes it.
class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<ObserverList::Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
  ~Registration() { reset(); }
  Registration(Registration&& o) noexcept : core_(std::move(o.core_)), id_(std::exchange(o.id_, 0)) {}
  Registration& operator=(Registration&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void reset() {
    if (id_ == 0) return;
    if (auto core = core_.lock()) core->remove(id_);
    id_ = 0;
    core_.reset();
  }
  bool active() const { return id_ != 0; }
  // Leaves the registration in place for good: only a removal by observer
  // (NotificationCenter::removeObserver) ends it.
  void release() {
    id_ = 0;
    core_.reset();
  }

 private:
  std::weak_ptr<ObserverList::Core> core_;
  std::uint64_t id_ = 0;
};

}  // namespace orv::platform
