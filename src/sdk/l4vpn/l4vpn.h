// Tunnel control of the SDK.
#pragma once

// 0; 1 when the tunnel library fails.
int Orvanta_L4VPN_DestroyTunnel(void);
// Creates the tunnel now; 1 while the tunnel creation is not built.
int Orvanta_API_CreateTunnel(void);
// Starts the background tunnel creation when the tunnel applies.
void Orvanta_API_CreateTunnelAsyn(void);
