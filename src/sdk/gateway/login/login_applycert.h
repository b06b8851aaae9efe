// Applying for a client certificate at the gateway and checking the
// certificate's binding.
#pragma once

#include <cstdint>

#include "security/cert/cert.h"
#include "security/keyspace/keyspace.h"

// Results of the application besides 0 and the gateway's reason number.
enum : int {
  ORVANTA_APPLYCERT_ERR_MEMORY = 1,  // or the key pair and request could not be made
  ORVANTA_APPLYCERT_ERR_PARAM = 2,   // null input or output, no subject
  ORVANTA_APPLYCERT_ERR_ENCODE = 3,  // the subject could not be encoded
  ORVANTA_APPLYCERT_ERR_NO_RUNTIME = 4,
  ORVANTA_APPLYCERT_ERR_TRANSFER = 5,   // failed request, status not 200, no body
  ORVANTA_APPLYCERT_ERR_NO_ANSWER = 6,  // neither certificate nor reason
};

// The gateway's client-certificate check, unchanged.
int Orvanta_API_Check_Cert_Bind(void);

// Makes a key pair and request for `info`'s subject, sends them to
// "applycert.html" and, when the gateway issues a certificate, fills `out`
// with the certificate and the RSA private key as PEM texts (types 1 and 1,
// no pass phrase; the caller frees both texts). 0, a code above or the
// gateway's reason.
int Orvanta_API_Apply_Certificate(const ORVANTA_CERT_REQ_INFO_S* info, KeySpace_CertInfo* out);

// The gateway's reply: 0 with `out` filled from the first <data> element
// and the request's PKCS#1 key (Base64), else the reason after
// "FailedReason", 6 without one, 5 without a body, 1 without memory.
int Orvanta_ApplyCert_ResultHandle(const char* body, const char* privateKeyBase64, KeySpace_CertInfo* out);

// PEM form of Base64 text: `header` (ending in a line feed), the text
// without blanks, tabs, CR and LF in lines of 64 characters each ending in
// a line feed, then `footer` without a line feed. New malloc'd text; null
// for a null or empty text, a length of 0 or less, or no header or footer.
char* CERT_AddInfo(const char* text, int32_t length, const char* header, const char* footer);
