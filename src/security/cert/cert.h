// Certificate functions for the SDK services and the MDM engine: loading
// certificates from PEM or DER, trust stores of TLS contexts, the chain of a
// verification context as PEM texts, certificate names and dates, and RSA
// key pairs with PKCS#10 requests for enrolment. Every function logs through
// the tunnel logger; results are NULL, 0 or 1 as documented per function.
// Texts returned on the heap are freed with free().
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>

// Names of one certificate; each text NULL when absent. Dates are
// "YYYYMMDDHHMMSS".
struct Orvanta_CertNameInfo {
  char* pcIssuerO;
  char* pcIssuerOU;
  char* pcIssuerCN;
  char* pcNotAfter;
  char* pcNotBefore;
  char* pcSubjectO;
  char* pcSubjectOU;
  char* pcSubjectCN;
};

struct ORVANTA_CERT_REQ_INFO_S {
  char* pcChallengePwd;     // PKCS#9 challengePassword, or NULL
  uintptr_t aulReserved[3]; // not read here
  char* pcSubject;          // "CN=..., O=..., ..." (required)
  char* pcSubjectAltName;   // extension syntax ("DNS:a,email:b"), or NULL
};

// Base64 texts (standard alphabet, no line breaks), NUL-terminated.
struct ORVANTA_CERT_REQ_S {
  char* pcCsr;               // PKCS#10 request: the Base64 body of its PEM form
  uint32_t ulCsrLen;         // length of the PEM text before its armour was removed
  char* pcPrivateKey;        // DER RSAPrivateKey (PKCS#1)
  uint32_t ulPrivateKeyLen;  // text length
  char* pcPkcs8;             // DER PKCS#8 PrivateKeyInfo, unencrypted
  uint32_t ulPkcs8Len;
  char* pcPublicKey;         // DER RSAPublicKey (PKCS#1)
  uint32_t ulPublicKeyLen;
};

X509* Orvanta_Cert_X509_CreateFromBuffer(const unsigned char* buffer, int length);
// X509_cmp_time of notAfter against *time: -1 expired at that time, 1 valid,
// 0 comparison error; -1 also for unreadable certificates or a null time.
int Orvanta_Cert_X509_cmp_time(const unsigned char* buffer, int length, time_t* time);
int Orvanta_Cert_AddCertToSslctx(SSL_CTX* ctx, const unsigned char* buffer, int length);
// Heap PEM text with CR LF line ends and a footer ending in a single CR.
int Orvanta_Cert_i2p_X509(X509* x509, char** out);
int Orvanta_Cert_ParseX509StoreCtx(X509_STORE_CTX* ctx, char*** untrusted, int* untrustedCount, char*** issuers,
                                   int* issuerCount);
Orvanta_CertNameInfo* Orvanta_Cert_Get_Issuer_Name(const unsigned char* buffer, int length);
void Orvanta_Cert_NameInfo_free(Orvanta_CertNameInfo* info);
char* ASN1TimeToString(const ASN1_TIME* time);
int Orvanta_Cert_UseCert(SSL_CTX* ctx, X509* x509);
int Orvanta_Cert_UsePriv(SSL_CTX* ctx, EVP_PKEY* key);

ORVANTA_CERT_REQ_S* Orvanta_API_Cert_CreateCertReq(const ORVANTA_CERT_REQ_INFO_S* info);
void Orvanta_Cert_REQ_free(ORVANTA_CERT_REQ_S* req);
// 0 on success, 1 on failure; `text` receives a heap Base64 text.
int Orvanta_Cert_GetPkcs8BuffFromEVP_KEY(EVP_PKEY* key, char** text, uint32_t* length);
int Orvanta_Cert_GetPublicKeyBuffFromEVP_KEY(EVP_PKEY* key, char** text, uint32_t* length);
char* Orvanta_API_Cert_GetDecodePubKeyFromPriKey(const unsigned char* key, int length);
// The public key of a certificate (DER or PEM bytes) as the two functions
// above write it: a heap text, or null when the certificate does not read.
char* Orvanta_Cert_X509_GetPublicKeyText(const unsigned char* buffer, int length);
