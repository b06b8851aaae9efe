// The security tracker of an SDK context as after a login at the test
// gateway, and the events its uploads carry. The key space, the SDK
// context and its user "alice" are the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/value.h"
#include "support/gateway.h"

namespace orv::test {

class SecTrackerEnv {
 public:
  // Starts the gateway and the tracker (failures are the test's).
  void Start();
  // The security switch follows the watch log's state.
  static void SetWatchLog(bool on);
  // Switches the watch log off and ends the tracker's worker, which must
  // end before the runtime it runs on.
  static void Stop();
  // Records still waiting in the tracker's folder.
  static std::string Waiting();
  // The events of the uploads the gateway took since the last call: one
  // list of events per upload, from its records' operation texts.
  std::vector<std::vector<platform::Value>> Posted();

  Gateway gw;

 private:
  size_t posted_ = 0;
};

}  // namespace orv::test
