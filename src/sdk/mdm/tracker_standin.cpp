/*
 * Keeps sent events and upload requests in memory for tests to read back. The tracker starts
 * disabled and drops whatever is sent until it is enabled, as well as events that hold no
 * dictionary. Uploads sit in a separate list under their own mutex, so resetting the tracker
 * leaves them in place.
 */
#include "sdk/mdm/tracker_standin.h"

namespace orv::sdk::trackerstandin {

TrackerEvent::TrackerEvent(const char* category, const char* action, const char* label,
                           const platform::Value::Dict* operation) {
  if (category == nullptr || action == nullptr || label == nullptr) return;
  platform::Value::Dict d;
  d["category"] = platform::Value(category);
  d["action"] = platform::Value(action);
  d["label"] = platform::Value(label);
  if (operation != nullptr) {
    // Runs after the three fixed keys are set, so an operation entry named "label" replaces the
    // label argument.
    for (const auto& [k, v] : *operation) d[k] = v;
  }
  dict_ = std::move(d);
}

SecTracker& SecTracker::getInstance() {
  static SecTracker instance;
  return instance;
}

bool SecTracker::enable() const {
  std::lock_guard lk(mu_);
  return enable_;
}

void SecTracker::send(const TrackerEvent* event) {
  std::lock_guard lk(mu_);
  if (!enable_ || event == nullptr || !event->mDict()) return;
  sent_.push_back(*event->mDict());
}

void SecTracker::setEnable(bool on) {
  std::lock_guard lk(mu_);
  enable_ = on;
}

std::vector<platform::Value::Dict> SecTracker::sent() const {
  std::lock_guard lk(mu_);
  return sent_;
}

void SecTracker::reset() {
  std::lock_guard lk(mu_);
  enable_ = false;
  sent_.clear();
}

namespace {
std::mutex g_uploadMu;
// Hands out a reference to the shared list, so callers hold g_uploadMu for as long as they use it.
std::vector<std::pair<uint32_t, uint32_t>>& uploads() {
  static std::vector<std::pair<uint32_t, uint32_t>> list;
  return list;
}
}  // namespace

int UploadLog(uint32_t delaySeconds, uint32_t kind) {
  std::lock_guard lk(g_uploadMu);
  uploads().emplace_back(delaySeconds, kind);
  return 0;
}

std::vector<std::pair<uint32_t, uint32_t>> Uploads() {
  std::lock_guard lk(g_uploadMu);
  return uploads();
}

void ClearUploads() {
  std::lock_guard lk(g_uploadMu);
  uploads().clear();
}

}  // namespace orv::sdk::trackerstandin
