// Puts the SDK's user interface under the SDK services: from this call on,
// the services' hints and watermark calls reach the hint and the watermark
// of this component, the gesture lock's state reaches its store and its
// starts, resets and auto-login default reach its guard; what is not built
// here yet (the login screen, the alerts of the services) still records in
// the stand-ins. The
// host calls it once at start, on main.
#pragma once

void Orvanta_SDK_UI_Install();
