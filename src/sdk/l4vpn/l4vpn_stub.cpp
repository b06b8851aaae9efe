// Stand-ins until the tunnel-control work replaces this file (the
// background creation moves to the tunnel-creation work): the destroy only
// passes to the tunnel library, no creation is started.
#include "base/diagnose/log.h"
#include "sdk/l4vpn/l4vpn.h"
#include "tunnel/api/kvy_api.h"

int Orvanta_L4VPN_DestroyTunnel(void) {
  TLOG(DIAG_LEVEL_NOTICE, "L4VPN Destroy Tunnel!");
  KVY_API_DestroyTunnel();
  return 0;
}

void Orvanta_API_CreateTunnelAsyn(void) {
  TLOG(DIAG_LEVEL_NOTICE, "CreateTunnelAsyn : tunnel creation not built yet, none started");
}

int Orvanta_API_CreateTunnel(void) {
  TLOG(DIAG_LEVEL_NOTICE, "CreateTunnel : tunnel creation not built yet");
  return 1;
}
