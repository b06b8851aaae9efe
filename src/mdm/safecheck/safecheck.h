// The background safe-check sequence, the MDM profile check and the requests
// of the login-time safety check and the device-management screen.
#pragma once

#include <cstdint>

// ---- Built by later work (pending.cpp until then) ----
// 0 when the MDM profile is in place or the check does not apply, 1 when the
// user must install it.
uint32_t MDM_API_CheckMDMCofig(void);
