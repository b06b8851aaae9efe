// Internals of the client-certificate files.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace cmtm {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Certificate from DER, else PEM; null when neither reads.
X509Ptr CertFromBuf(const char* bytes, int length);

// Loads the legacy provider beside the default one (PKCS#12 files of older
// tools use RC2-40 and 3DES); once per process.
void LoadLegacyProvider();

}  // namespace cmtm
