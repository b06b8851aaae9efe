// The one pass-through into libssl, alone so that users of the digest and
// cipher calls do not need libssl at link time.
#include <openssl/ssl.h>

#include "base/tools/crypto.h"

void Orvanta_SSL_CTX_set_cert_verify_callback(SSL_CTX* ctx,
                                              int (*callback)(X509_STORE_CTX*, void*),
                                              void* arg) {
  SSL_CTX_set_cert_verify_callback(ctx, callback, arg);
}
