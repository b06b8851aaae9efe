// The alert centre's rules: which alert is on screen, which wait behind it,
// which are dropped. Entries are ordered by ascending window level, stably,
// so among equal levels the newest is last; the last entry is the one to
// present. The view side (BaseAlertViewCenter) carries out the answers.
//
// Plain values: no view types. Owner: main (the centre's thread).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orv::app {

struct AlertEntry {
  const void* id = nullptr;  // the alert's identity
  double level = 0;          // its window level
  // Title, message and button titles as a list: alerts with the same list
  // are duplicates. Kept apart, so "ab" + "c" is not "a" + "bc".
  std::vector<std::string> key;
};

class AlertQueue {
 public:
  enum class Added {
    kAppended,       // queued and sorted: check the queue
    kAlreadyQueued,  // the same alert again: logged, nothing else
    kDuplicate,      // a queued alert has the same key: dropped silently
  };
  Added add(AlertEntry entry);
  // Takes the alert out; false when it was not queued.
  bool remove(const void* id);
  // The alert to present, or null: hide the window.
  const void* check() const;
  std::size_t count() const { return entries_.size(); }
  bool contains(const void* id) const;
  // The queued ids, first to last.
  std::vector<const void*> ids() const;

  // What a window becoming key asks of the centre.
  enum class KeyAnswer { kNothing, kCheck, kHide };
  KeyAnswer windowBecameKey(bool alertWindowExists, bool isAlertWindow) const;

 private:
  std::vector<AlertEntry> entries_;
};

}  // namespace orv::app
