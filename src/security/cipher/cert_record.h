// The record of a TLS client certificate and key. The key space stores it
// (KeySpace_API_SaveClientCert); the cipher service below it imports and
// parses it, so the record is defined here, under both.
#pragma once

#include <cstdint>

// Type 1 or 2: certificate and key given apart (each DER or PEM); type 3:
// PKCS#12 holding both. Certificate and key are kept with their given
// lengths; on reading the lengths are those of the stored bytes, each buffer
// followed by a zero byte.
struct KeySpace_CertInfo {
  char* pcCert;
  char* pcPriv;
  uint32_t ulCertLen;
  uint32_t ulPrivLen;
  uint16_t usCertType;
  uint16_t usPrivType;
  char* pcPass;
};
