// The reset of the SDK network status before a tunnel creation.
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/netstatus/netstatus_priv.h"

void Orvanta_SDK_ResetNetStatus(void) { orv::sdk::netstatus::SetSdkNetStatus(0); }
