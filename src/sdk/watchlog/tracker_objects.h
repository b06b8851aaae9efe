// The tracker objects: Tracker (usage events, kind 0), SecTracker (security
// events, kind 1, on with the watch log) and TrackerEvent, the JSON text of
// one event. They build the texts; the C side stores and sends them.
//
// Owner: the singletons live for the process; their fields are guarded by
// their own lock, so any thread may send.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/value.h"

namespace orv::sdk {

class TrackerEvent {
 public:
  // Category, action and label are required (null: the event stays empty);
  // the operation's entries follow them, later ones replacing earlier ones.
  TrackerEvent(const char* category, const char* action, const char* label,
               const platform::Value::Dict* operation = nullptr);
  // Pretty-printed JSON; none for an empty event.
  std::optional<std::string> getString() const;
  const std::optional<platform::Value::Dict>& mDict() const { return dict_; }

 private:
  std::optional<platform::Value::Dict> dict_;
};

class Tracker {
 public:
  virtual ~Tracker() = default;
  // Singleton of kind 0, user info not wanted, basic info built at creation.
  static Tracker& getInstance();
  // Sets the flag on the singleton; when true, rebuilds and stores the
  // kind-0 basic info.
  static void shouldGetUserInfo(bool want);

  // The usage switch.
  virtual bool enable() const;
  // Builds the basic-info JSON into `basic` and returns it.
  std::string getBasicInfo();
  // Records the event as this object's kind with the current time.
  void send(const TrackerEvent* event);

  uint32_t type() const;
  void setType(uint32_t type);
  std::string basic() const;
  void setBasic(std::string basic);
  bool shouldGetUserInfo() const;
  void setShouldGetUserInfo(bool want);

 protected:
  Tracker(uint32_t type, bool userInfo);

 private:
  mutable std::mutex mu_;
  uint32_t type_;
  std::string basic_;
  bool userInfo_;
};

class SecTracker : public Tracker {
 public:
  // Its own singleton: kind 1, user info wanted.
  static SecTracker& getInstance();
  // The watch log's on/off flag.
  bool enable() const override;

 private:
  SecTracker();
};

// The basic-info fields other than the user's, for tests of the zone.
int32_t TrackerZoneHours();

}  // namespace orv::sdk

// Rebuild the basic info of kind 0 or 1 through the singletons and store it.
void GetBasicInfo(void);
void GetSecTrackerBasicInfo(void);
