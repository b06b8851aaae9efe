// The reset of the SDK network status before a tunnel creation.
#include "sdk/netstatus/netstatus.h"
#include "sdk/netstatus/netstatus_priv.h"

void Orvanta_SDK_ResetNetStatus(void) { orv::sdk::netstatus::SetSdkNetStatus(0); }
