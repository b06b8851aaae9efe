// The gateway certificate check of one TLS context, for every connection to
// the gateway (the SDK's and the core's requests, the uploads, the tunnel):
// the chain against the runtime's system CA certificates plus the tunnel's
// CA table (the built-in ones and those the application configures), the
// leaf against the host name, or the IP address of a gateway given as one,
// or an alternate host name the caller names.
//
// Owner: any thread; the CA table is read under its own lock.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace orv::sdk {

// Sets `ctx` up for a connection to `urlHost` (a name or an address), or,
// when given, to `altHost` (may be null; must outlive `ctx`): the CA table
// joins its store, that name or address goes into its verification
// parameters, peer verification is required and GatewayTrust_Verify becomes
// its certificate check. 0; 1 when there is no name to check.
int GatewayTrust_SetUp(SSL_CTX* ctx, const std::string& urlHost, const char* altHost);

// GatewayTrust_SetUp for the host of a libcurl transfer's URL (`curl`: the
// transfer, as its TLS context callback gets it).
int GatewayTrust_SetUpTransfer(void* curl, SSL_CTX* ctx, const char* altHost);

// The verdict of one handshake (1 accepts): the chain, then the leaf against
// `altHost` when given, else the verification parameters' address or host
// names; with no name at all the certificate is refused.
int GatewayTrust_Verify(X509_STORE_CTX* store, void* altHost);

// The CA table added to a certificate store; false when one failed.
bool GatewayTrust_AddCaTable(SSL_CTX* ctx);

}  // namespace orv::sdk
