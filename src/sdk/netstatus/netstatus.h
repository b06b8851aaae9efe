// Network status of the SDK: the device's reachability, the tunnel's status
// and the keep-alive of the tunnel library.
#pragma once

#include <cstdint>

using OrvantaNetChangeCallback = int (*)(uint32_t oldStatus, uint32_t newStatus, uint32_t error);

// 0; 1 when the device status cannot be read.
int Orvanta_API_InitNetStatus(void);
int Orvanta_API_SetNetStatusManagerChangeCallback(OrvantaNetChangeCallback callback);
// The callback the start-up installs; returns 1.
int Orvanta_API_Native_NetChangeCallback(uint32_t oldStatus, uint32_t newStatus, uint32_t error);
// Keep-alive callback of the tunnel library.
void Orvanta_KeepAlive(void);
