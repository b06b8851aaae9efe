// Helpers shared by the proxy exchanges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tunnel/proxy/proxy.h"

namespace orv::proxy {

// Blocking TCP connection to address:port (host order) with the receive
// time-out set; the socket, or -1.
int ConnectBlocking(uint32_t address, uint16_t port);
// Applies the configured receive time-out to s.
void ApplyRecvTimeout(int s);
// Sends all bytes; true when all were taken.
bool SendAll(int s, const void* data, size_t length);
// One receive with g_iProxySock set to s during the wait.
long RecvWaiting(int s, void* buffer, size_t length);
void CloseSock(int* s);
void Wipe(void* data, size_t length);
void DottedText(uint32_t address, char out[16]);
int (*InfoReader())(CMTM_PROXY_INFO_S*);
void ReportKind(uint16_t kind);

}  // namespace orv::proxy
