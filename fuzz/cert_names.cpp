// Certificate names and dates from untrusted bytes: no overrun on any
// certificate or time text; dates are 14 characters; PEM texts read back to
// the same certificate.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "security/cert/cert.h"

namespace {

void checkDate(const char* text) {
  if (text != nullptr && std::strlen(text) != 14) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // The bytes as the content of either kind of time.
  for (int type : {V_ASN1_UTCTIME, V_ASN1_GENERALIZEDTIME}) {
    ASN1_STRING* t = ASN1_STRING_type_new(type);
    if (t != nullptr && ASN1_STRING_set(t, data, static_cast<int>(size)) == 1) {
      char* text = ASN1TimeToString(t);
      checkDate(text);
      std::free(text);
    }
    ASN1_STRING_free(t);
  }
  // The bytes as a certificate.
  Orvanta_CertNameInfo* info = Orvanta_Cert_Get_Issuer_Name(data, static_cast<int>(size));
  if (info != nullptr) {
    checkDate(info->pcNotAfter);
    checkDate(info->pcNotBefore);
    Orvanta_Cert_NameInfo_free(info);
  }
  X509* cert = Orvanta_Cert_X509_CreateFromBuffer(data, static_cast<int>(size));
  if (cert != nullptr) {
    char* pem = nullptr;
    if (Orvanta_Cert_i2p_X509(cert, &pem) == 1) {
      X509* again = Orvanta_Cert_X509_CreateFromBuffer(reinterpret_cast<unsigned char*>(pem),
                                                       static_cast<int>(std::strlen(pem)));
      if (again == nullptr || X509_cmp(cert, again) != 0) std::abort();
      X509_free(again);
      std::free(pem);
    }
    X509_free(cert);
  }
  ERR_clear_error();
  return 0;
}
