// The device's reported orientation: kept, then told to the observers of
// the installed runtime's notification centre.
#include "platform/device.h"
#include "platform/notification_center.h"

namespace orv::platform {

void Device::reportOrientation(DeviceOrientation o) {
  orientation_.store(static_cast<int>(o));
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
}

}  // namespace orv::platform
