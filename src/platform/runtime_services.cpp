// The runtime's lazily made services and their part of the teardown audit.
#include "platform/runtime.h"

namespace orv::platform {

void Runtime::auditServices(std::vector<std::string>& problems) { (void)problems; }

}  // namespace orv::platform
