// The SDK's HTTP client: a pool of transfer handles over the tunnel
// library's HTTP layer, and the gateway certificate check of its TLS
// connections.
#pragma once

struct x509_store_ctx_st;

// 0; -100 when the pool cannot be made.
int Orvanta_HttpClient_API_Init(void);
void Orvanta_HttpClient_API_Fini(void);
// Chain verdict for the gateway's certificate (1 accepts).
int Orvanta_iOS_ssl_app_verify_callback(x509_store_ctx_st* ctx, void* hostName);
