// Keeps the socket layer's network activation on this machine: for the
// programs and suites that start the tunnel layer, whose start opens an
// activation connection (by default to an outside address that never
// answers).
#pragma once

#include "base/vos/socket/vos_socket.h"

// The activation target becomes the loopback's discard port (9), where
// nothing listens; the other seams are the real ones again
// (VOS_SocketSetSeams).
void VOS_SocketKeepActivationLocal(void);
