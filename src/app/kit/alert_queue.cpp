#include "app/kit/alert_queue.h"

#include <algorithm>

namespace orv::app {

AlertQueue::Added AlertQueue::add(AlertEntry entry) {
  if (contains(entry.id)) return Added::kAlreadyQueued;
  for (const auto& e : entries_) {
    if (e.key == entry.key) return Added::kDuplicate;
  }
  // The queue is always sorted: appending and sorting stably by level puts
  // the new entry after every entry of its level or lower, which is where
  // the upper bound of its level is.
  const auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.level,
                                   [](double level, const AlertEntry& e) { return level < e.level; });
  entries_.insert(at, std::move(entry));
  return Added::kAppended;
}

bool AlertQueue::remove(const void* id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AlertEntry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

const void* AlertQueue::check() const { return entries_.empty() ? nullptr : entries_.back().id; }

bool AlertQueue::contains(const void* id) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const AlertEntry& e) { return e.id == id; });
}

std::vector<const void*> AlertQueue::ids() const {
  std::vector<const void*> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.id);
  return out;
}

AlertQueue::KeyAnswer AlertQueue::windowBecameKey(bool alertWindowExists, bool isAlertWindow) const {
  if (alertWindowExists && !isAlertWindow && !entries_.empty()) return KeyAnswer::kCheck;
  if (isAlertWindow && entries_.empty()) return KeyAnswer::kHide;
  return KeyAnswer::kNothing;
}

}  // namespace orv::app
