// Choice of the reachable gateway address (internet or intranet side) and
// its answer record.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "security/keyspace/keyspace.h"

// The answer: domain and address texts owned by the record (malloc'd; the
// caller frees them with it) and the port.
struct ORVANTA_INET_ADDRESS_S {
  char* pcDomain;
  char* pcAddress;
  uint32_t ulPort;
};

// One address to probe: address in network order, port in host order.
struct ORVANTA_PROBE_ADDR_S {
  uint32_t ulAddress;
  uint16_t usPort;
};

// A connection still in progress; the list keeps the order of the attempts.
struct ORVANTA_PROBE_LINK_NODE_S {
  uint32_t ulAddress;
  int iSocket;
  ORVANTA_PROBE_LINK_NODE_S* pstNext;
};

struct OrvantaDetectSignal;

// The record one detection thread works on. `mutex` guards the reference
// count, the probe address and the state (0 detecting, 1 reachable, 2
// failed); the last holder to release it frees it.
struct ORVANTA_NET_DETECT_PARAM_S {
  char acDomain[256];
  uint32_t ulPort;
  char acResolved[32];
  uint32_t ulProbeAddress;
  uint32_t ulRefCount;
  std::mutex mutex;
  uint32_t ulState;
  std::shared_ptr<OrvantaDetectSignal> pstSignal;  // shared with the creator; told when the state ends
};

// 1 intranet chosen, 2 internet chosen, 0 when neither address is set.
// The choice is written into the runtime record.
uint32_t Orvanta_API_NetDetect(const ORVANTA_GATEWAY_INFO_S* info);
// 0 with a new record for the gateway info's current side (detecting again
// when the addresses or the device network changed); 1 on a missing
// argument, without the SDK's runtime record, or no memory.
int Orvanta_GetCurrentHostAndPort(const ORVANTA_GATEWAY_INFO_S* info, ORVANTA_INET_ADDRESS_S** out);
// The gateway's (tunnel's) configured addresses through
// Orvanta_GetCurrentHostAndPort; -1001 without a gateway configuration, 3
// when neither address is set.
int Orvanta_Gateway_GetCurrentGatewayAddress(ORVANTA_INET_ADDRESS_S** out);
int Orvanta_Gateway_GetCurrentTunnelAddress(ORVANTA_INET_ADDRESS_S** out);
// 0, or 1 for an empty text or without the runtime record.
int Orvanta_RuntimeSetDeviceID(const char* deviceId);

// Inner steps.
int Orvanta_InOutAddrNetDetect(const ORVANTA_GATEWAY_INFO_S* info, uint32_t* choice, char* detected,
                               uint32_t size);
ORVANTA_NET_DETECT_PARAM_S* Orvanta_CreateDetectParam(const char* domain, uint32_t port);
void Orvanta_ReleaseDetectParam(ORVANTA_NET_DETECT_PARAM_S* param);
// 0 with `out` set to the first address that connected within the time-out.
int OrvantaMavlen_Main_ProbeConnSpeedEx(const ORVANTA_PROBE_ADDR_S* addresses, uint32_t count, uint32_t* out,
                                        uint32_t timeoutSeconds);
int OrvantaMavlen_Main_AttemptToConnect(const ORVANTA_PROBE_ADDR_S* address, ORVANTA_PROBE_LINK_NODE_S** pending);
int OrvantaMavlen_Main_ConnectToTimeout(ORVANTA_PROBE_LINK_NODE_S** pending, uint32_t* out, uint32_t timeoutSeconds);
void Orvanta_SDK_SyncRuntime(const ORVANTA_GATEWAY_INFO_S* info, uint32_t choice, const char* detected);
// 0 when equal (an absent text equals an empty one).
int Orvanta_GatewayInfoAddressCmp(const char* a, const char* b);

namespace orv::sdk::login {
// Tests: the time-out of each detection thread's probe (10 s by default).
void SetDetectProbeTimeoutForTesting(uint32_t seconds);
// Tests: detection records not yet freed.
int LiveDetectParamsForTesting();
}  // namespace orv::sdk::login
