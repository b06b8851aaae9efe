// The gateway's client-certificate check as the certificate setter uses it.
#pragma once

namespace orv::login {
// Orvanta_Gateway_Auth: 0 accepted or not required, -4000 no certificate,
// else the gateway's reason or the transport's error.
int GatewayCertCheck();
}  // namespace orv::login
