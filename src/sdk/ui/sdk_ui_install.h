// Puts the SDK's user interface under the SDK services: from this call on,
// the services' hints and watermark calls reach the hint and the watermark
// of this component, and the gesture lock's state reaches its store; what
// is not built here yet (the screens, the alerts of the services, the lock
// guard) still records in the stand-ins. The
// host calls it once at start, on main.
#pragma once

void Orvanta_SDK_UI_Install();
