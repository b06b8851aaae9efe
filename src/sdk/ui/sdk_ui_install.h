// Puts the SDK's user interface under the SDK services: from this call on,
// the services' hints reach the hint of this component; what is not built
// here yet still records in the stand-ins. The host calls it once at start,
// on main.
#pragma once

void Orvanta_SDK_UI_Install();
