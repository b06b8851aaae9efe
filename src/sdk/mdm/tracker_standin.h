// Recording stand-in of the usage tracker's objects as the screenshot audit
// uses them (same operations as the tracker's own SecTracker and
// TrackerEvent, and its upload): what is sent is kept for tests, and the
// enable answer is set by them. The tracker replaces it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace orv::sdk::trackerstandin {

class TrackerEvent {
 public:
  // Category, action and label are required (null: the event stays empty);
  // the operation's entries follow them.
  TrackerEvent(const char* category, const char* action, const char* label,
               const platform::Value::Dict* operation = nullptr);
  const std::optional<platform::Value::Dict>& mDict() const { return dict_; }

 private:
  std::optional<platform::Value::Dict> dict_;
};

class SecTracker {
 public:
  static SecTracker& getInstance();
  bool enable() const;
  // Keeps the event's dictionary when enabled and the event is not empty.
  void send(const TrackerEvent* event);

  void setEnable(bool on);
  std::vector<platform::Value::Dict> sent() const;
  void reset();

 private:
  mutable std::mutex mu_;
  bool enable_ = false;
  std::vector<platform::Value::Dict> sent_;
};

// The tracker's immediate upload (delay in seconds, kind): kept; 0.
int UploadLog(uint32_t delaySeconds, uint32_t kind);
std::vector<std::pair<uint32_t, uint32_t>> Uploads();
void ClearUploads();

}  // namespace orv::sdk::trackerstandin
