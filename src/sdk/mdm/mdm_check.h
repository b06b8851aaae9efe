// The SDK side of the device-management check: the records it reads and
// the decisions made from them are sdk/config/mdm_records.h; this is the
// check that hands the active violations to SDKMdm's delegate.
#pragma once

#include "sdk/config/mdm_records.h"

// ---- background check ---------------------------------------------------------
// Starts a check on a thread of its own (none for the main app): with the
// policy's switch on, the stored results go to the delegate of SDKMdm with
// their details, and a result forbidding login destroys the tunnel.
void MDMSDK_API_Check(void);
// The check's body, on the calling thread.
void MDMSDK_DoCheck(void);
