// Shared between the tunnel control's files.
#pragma once

#include <cstddef>

#include "tunnel/api/kvy_api.h"

struct ORVANTA_SDK_CTX_S;

// New record from a template: callbacks set, the user name percent-encoded
// from a copy into its field; null on a missing template, no memory or a
// name whose encoding does not fit. Freed with FreeRecord.
KVY_REGISTER_INFO_S* Orvanta_L4VPN_CreateRegInfo(const KVY_REGISTER_INFO_S* info, ORVANTA_SDK_CTX_S* ctx);

namespace orv::sdk::l4vpn {
void WipeBytes(void* data, size_t size);
// Wipes and frees a record made here.
void FreeRecord(KVY_REGISTER_INFO_S* record);
// Connect type of the kept record after the -99/-7 toggle (0 <-> 2; 1
// stays); -1 without a kept record. *tellUser: the user is told.
int ToggleKeptConnectType(bool* tellUser);
void ForgetKept();
// Tracker begin time of a creation.
void MarkTunnelBegin();
}  // namespace orv::sdk::l4vpn
