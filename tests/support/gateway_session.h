// An SDK context pointed at the test gateway as after a login there.
#pragma once

#include <cstdint>

namespace orv::test {

// The saved login of "alice" names the gateway at 127.0.0.1:`port`; the
// runtime record (made when missing) holds user id 7, session s and that
// address as detected already, so no detection runs.
void UseGatewaySession(uint16_t port);
// The runtime record of UseGatewaySession alone, without the saved login.
void UseRuntimeSession(uint16_t port);
// Copies the device network into the runtime record (a change would start
// a gateway detection).
void SyncRuntimeNet();

}  // namespace orv::test
