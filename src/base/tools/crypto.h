// Digest, cipher and certificate-verification calls passed through to the
// TLS library under the product's own names, so that other modules do not
// call it directly. Results are the library's, except where noted.
#pragma once

#include <openssl/evp.h>
#include <openssl/types.h>

#include <cstddef>

EVP_MD_CTX* Orvanta_EVP_MD_CTX_create(void);
void Orvanta_EVP_MD_CTX_destroy(EVP_MD_CTX* ctx);
// MD5, fetched from the provider once and reused.
const EVP_MD* Orvanta_EVP_md5(void);
int Orvanta_EVP_DigestInit(EVP_MD_CTX* ctx, const EVP_MD* type);
int Orvanta_EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count);
int Orvanta_EVP_DigestFinal(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size);

// AES-256-CBC, fetched from the provider once and reused.
const EVP_CIPHER* Orvanta_EVP_aes_256_cbc(void);
// One-shot cipher call: 1 on success, 0 on failure (whatever the library's
// own convention for the cipher at hand).
int Orvanta_EVP_Cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                       unsigned int inl);
// New context initialised for cipher, key, iv and direction (1 encrypt,
// 0 decrypt), or NULL (logged).
EVP_CIPHER_CTX* Orvanta_EVP_CipherInit(const EVP_CIPHER* cipher, const unsigned char* key,
                                       const unsigned char* iv, int encrypt);
// Wipes the context's key material and frees it; the reset's result (0 for
// null).
int Orvanta_EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX* ctx);

unsigned char* Orvanta_SHA1(const unsigned char* data, size_t count, unsigned char* md);
unsigned char* Orvanta_SHA256(const unsigned char* data, size_t count, unsigned char* md);

// Needs libssl at link time.
void Orvanta_SSL_CTX_set_cert_verify_callback(SSL_CTX* ctx,
                                              int (*callback)(X509_STORE_CTX*, void*),
                                              void* arg);
