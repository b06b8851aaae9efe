// Cipher service of the tunnel and the secure storage: key records turned
// into a pair of cipher contexts, the two-slot keys of the encrypted UDP
// channel and its bypass pair, the app cipher behind the app-encrypted text,
// MD5 in hexadecimal, the client-certificate and private-key readers. Also
// the public API's digest and Base64 calls and the tunnel library's
// initialisation state they are guarded by: the key space and the file store
// use them below the tunnel layer.
//
// Every data call works on a private copy of an initialised context, so each
// frame or text starts again from the key's IV and shared pairs are only
// read. Results: 0 success, 1 failure, 2000 bad parameter or length, 2001
// output too small.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include "security/cipher/cert_record.h"

// Shared key record (also used by the app-encrypted text and the key space).
// The cipher takes as many key and IV bytes from the front as it needs; the
// two lengths are only filled by the root-key mode of the app text.
struct Orvanta_CipherKey {
  unsigned char key[128];
  unsigned char iv[128];
  uint32_t cipherId;  // OpenSSL object number; 427 is AES-256-CBC
  uint32_t keyLen;
  uint32_t ivLen;
};

inline constexpr uint32_t ORVANTA_CIPHER_AES_256_CBC = 427;

enum : int {
  CMTM_CRYPTO_OK = 0,
  CMTM_CRYPTO_ERR = 1,
  CMTM_CRYPTO_ERR_PARAM = 2000,
  CMTM_CRYPTO_ERR_OUT_SHORT = 2001,
};

// An encrypt and a decrypt context made from one key; released as a whole.
struct CMTM_CryptoCtx {
  EVP_CIPHER_CTX* encCtx;
  EVP_CIPHER_CTX* decCtx;
};

// Flag bits of byte 0 of a UDP channel frame (6-byte header, then payload).
enum : uint8_t {
  CMTM_FRAME_ENCRYPTED = 0x10,
  CMTM_FRAME_BYPASS = 0x20,
  CMTM_FRAME_SLOT1 = 0x40,
  CMTM_FRAME_RTP_COMPRESSED = 0x80,
};
inline constexpr uint32_t CMTM_FRAME_HEADER_LEN = 6;

// Length of the block the gateway encrypts under a new UDP key.
inline constexpr uint32_t CMTM_KEY_CHECK_BLOCK_LEN = 32;

// ---- context pairs and block calls ----
int CMTM_CryptoKeyInit(const Orvanta_CipherKey* key, CMTM_CryptoCtx* out);
int CMTM_CryptoCtxFree(CMTM_CryptoCtx* pair);
int CMTM_EncryptFill(const char* in, uint32_t inLength, uint32_t blockSize, char* out,
                     uint32_t* length);
int CMTM_CryptoEncrypt(const char* in, uint32_t inLength, char* out, uint32_t* outLength,
                       EVP_CIPHER_CTX* encCtx);
int CMTM_CryptoDecrypt(const char* in, uint32_t inLength, char* out, uint32_t* outLength,
                       EVP_CIPHER_CTX* encCtx, EVP_CIPHER_CTX* decCtx);

// ---- UDP channel ----
// direction 1 encrypts, anything else decrypts. 0 or 1.
int CMTM_Crypto(int direction, int bypass, const unsigned char* in, uint32_t inLength,
                unsigned char* out, uint32_t* outLength);
// Installs a new UDP key once the gateway's 32-byte check block decrypts to
// the agreed check text under it. 0 or 1; a refused key changes nothing.
int CMTM_UdpsKeyUpdate(const Orvanta_CipherKey* key, const char* checkBlock);
// Block size of the cipher of the last installed UDP key (0 before any).
int CMTM_GetCtxBlockSize(uint32_t* out);
// Makes a pair for the bypass peer from raw key and IV bytes (at most 128 of
// each are used) into *out.
int CMTM_API_InitBypassCtx(uint32_t cipherId, const void* key, int keyLength, const void* iv,
                           int ivLength, CMTM_CryptoCtx* out);

// Seams for the tunnel manager and the bypass peer. The channel's pairs are
// owned here; frames in flight keep the pair they started with alive.
// Takes ownership of *pair (nulled) as the channel's bypass pair. 0 or 1.
int CMTM_InstallBypassCtx(CMTM_CryptoCtx* pair);
// Tunnel teardown: releases the pairs of both slots and makes slot 1
// current, so that the next tunnel's first key goes to slot 0.
void CMTM_UdpsCryptoRelease(void);
// Current UDP key slot (0 or 1).
uint32_t CMTM_UdpsCurrentSlot(void);

// ---- app cipher and digest ----
// direction 1 encrypts (zero fill to whole blocks, one trailing fill-count
// byte), anything else decrypts. *outLength is the capacity in, the result
// length out.
int CMTM_CryptoForApp(int direction, const char* in, uint32_t inLength, char* out,
                      uint32_t* outLength, const Orvanta_CipherKey* key);
// MD5 of data as 32 lower-case hexadecimal characters (no terminator beyond
// the zeroed buffer); *outLength at least 32.
int CMTM_CalculateMD5(const char* data, int length, char* out, uint32_t* outLength);

// ---- public API: digest, Base64 and the library's state (see kvy_api.h) ----
// The tunnel library's process-wide initialisation state. Only KVY_API_InitEnv
// and KVY_API_CleanEnv move it; the state-guarded calls need KVY_INIT_READY.
enum : uint32_t {
  KVY_INIT_NONE = 0,
  KVY_INIT_RUNNING = 1,
  KVY_INIT_READY = 2,
  KVY_INIT_FAILED = 3,
  KVY_INIT_CLEANED = 4,
};
uint32_t KVY_GetInitState(void);
// Internal to the tunnel library (environment start-up and clean-up) and to
// tests.
void KVY_SetInitState(uint32_t state);
// Moves the state from `from` to `to` when it is `from`; false otherwise.
bool KVY_ExchangeInitState(uint32_t from, uint32_t to);

// MD5 of at most 1,024 bytes as 32 lower-case hexadecimal characters;
// *outLength in: capacity (>= 32), out: 32. 1 without a log line unless the
// library is ready; 2000 bad argument or length, 2001 output too short.
int KVY_API_MD5(const char* data, unsigned length, char* out, unsigned* outLength);

// Standard Base64 of length bytes into out with a terminating NUL. Needs
// outSize at least twice the length and at least the encoded length plus
// one. The encoded length, or 0 on failure.
int KVY_API_Base64Encode(const void* in, int length, char* out, int outSize);
// Decodes length characters of text in place, skipping characters outside
// the alphabet. The decoded length, or 0.
int KVY_API_Base64Decode(char* text, int length);

// ---- TLS client certificate ----
// Certificate records: KeySpace_CertInfo (cert_record.h), type 1 or 2
// certificate and key given apart, type 3 PKCS#12 holding both.

// Check codes returned through the import's out parameter.
enum : int {
  CMTM_CERT_CHECK_NO_KEY = 21,
  CMTM_CERT_CHECK_KEY_MISMATCH = 23,
  CMTM_CERT_CHECK_BAD_TYPE = 24,
  CMTM_CERT_CHECK_SUBJECT = 25,
  CMTM_CERT_CHECK_TOO_LONG = 26,
  CMTM_CERT_CHECK_CONTENT = 30,
};

// Installs the record's certificate and key as the client certificate the
// TLS client presents. 0, or 1 with *checkCode telling why where known.
int CMTM_API_ImportClientCACertFromFile(const KeySpace_CertInfo* record,
                                        const char* expectedSubject, int* checkCode);
// Frees the client certificate and key. 0.
int CMTM_API_CleanClientCert(void);
// The installed client certificate and key, each with a new reference the
// caller frees (both null when none). 0, or 1 when none is installed.
int CMTM_GetClientCert(X509** cert, EVP_PKEY** key);
// Parses a record without installing it; the caller frees both. 0 or 1.
int CMTM_ParseCert(const KeySpace_CertInfo* record, X509** cert, EVP_PKEY** key);

// DER first (any key type), else PEM with the pass phrase (empty when null).
EVP_PKEY* CMTM_GetPrivateKeyFromBuf(const char* bytes, int length, const char* passPhrase);
int CMTM_DecomposeClientPFXCert(const char* bytes, int length, const char* passPhrase,
                                X509** cert, EVP_PKEY** key);
int CMTM_CheckClientCACertInfo(const KeySpace_CertInfo* record, int* checkCode);
int CMTM_CheckSubject(X509* cert, const char* expected, int* checkCode);
// Subject and issuer as one text each: the last entry of the first name item
// present (common name, unit, organisation, e-mail, locality, state,
// country), cut to the size minus one.
int CMTM_GetCertInformation(X509* cert, char* subject, int subjectSize, char* issuer,
                            int issuerSize);
int CMTM_SSL_ExtratText_By_NID(X509_NAME* name, int nid, char* out, int size);
int CMTM_ASN1StringPrint(BIO* memoryBio, const ASN1_STRING* text);
// 0 when the certificate's signature algorithm reads as text, else 1.
int CMTM_CheckSignatureSHA1(X509* cert);
int CMTM_ImportPFXCertAndPrivateKey(const KeySpace_CertInfo* record, const char* expectedSubject,
                                    int* checkCode);
int CMTM_ImportCertAndPrivateKey(const KeySpace_CertInfo* record, const char* expectedSubject,
                                 int* checkCode);
