// Choice of the reachable gateway address (internet or intranet side) and
// its answer record.
#pragma once

#include <cstdint>

#include "security/keyspace/keyspace.h"

// The answer: domain and address texts owned by the record (malloc'd; the
// caller frees them with it) and the port.
struct ORVANTA_INET_ADDRESS_S {
  char* pcDomain;
  char* pcAddress;
  uint32_t ulPort;
};

// 0 with a new record for the gateway info's current side; 1 on a missing
// argument, without the SDK's runtime record, or no memory.
int Orvanta_GetCurrentHostAndPort(const ORVANTA_GATEWAY_INFO_S* info, ORVANTA_INET_ADDRESS_S** out);
