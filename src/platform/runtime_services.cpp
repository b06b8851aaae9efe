// The runtime's lazily made services and their part of the teardown audit.
#include "platform/runtime.h"

#include "platform/notification_center.h"

namespace orv::platform {

NotificationCenter& Runtime::notificationCenter() {
  std::call_once(centerOnce_, [this] { center_ = std::make_unique<NotificationCenter>(); });
  return *center_;
}

void Runtime::auditServices(std::vector<std::string>& problems) {
  if (center_) {
    for (const auto& label : center_->liveRegistrations()) problems.push_back("registration still alive: " + label);
  }
}

}  // namespace orv::platform
