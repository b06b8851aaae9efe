// Process-wide state beside the SDK context that outlives it: the log
// callback set before the context exists, the CA-treatment callback, the
// gateway's entry version and the flag of a tunnel creation begun by the
// start. Any thread; atomics, the entry version under its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sdk/context/sdk_ctx.h"

void Orvanta_API_SetLogCallBack(OrvantaLogCallback callback);
// The sink an application gets when it sets none: writes warnings and
// errors (levels 1 and 2) to standard error and drops the rest; 0. An
// application that wants every line sets its own callback.
int Orvanta_DefaultConsoleLogCB(const char* text, uint32_t length, uint32_t level);
void Orvanta_API_SetCATreatCallback(void (*callback)(void));
// A copy of the gateway's entry version; empty when none.
std::string Orvanta_API_getEntryVersion(void);
void Orvanta_API_setEntryVersion(const char* version);

// Set when the start began the tunnel creation; the gateway authentication
// clears it when it ends.
uint32_t Orvanta_API_GetTunnelInit(void);
void Orvanta_SDK_SetTunnelInit(uint32_t value);

// The one opt-out of the gateway certificate check (off by default): on,
// the SDK's and the core's requests and the tunnel accept a certificate
// that cannot be verified, as the certificate switches decide (authGateway,
// the peer-verification request). For a deployment whose gateway cannot
// present a verifiable certificate; every start with it on logs a warning.
void Orvanta_API_SetAllowUnverifiedGateway(uint32_t on);
uint32_t Orvanta_API_GetAllowUnverifiedGateway(void);

namespace orv::sdk::env {
// The log callback kept until the start makes the context; the start
// installs it there.
extern std::atomic<OrvantaLogCallback> g_pfLogCBTemp;
extern std::atomic<void (*)(void)> g_spfCallback;
}  // namespace orv::sdk::env
