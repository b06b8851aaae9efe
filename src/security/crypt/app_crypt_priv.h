// Steps of the app-encrypted text shared by its files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/cipher/cipher.h"

// Key selection: fills the record with the app key for cipher id 427 (any
// other id leaves it untouched and gives 1); zero and 1 while the ready flag
// is 0 or when the root key cannot be unprotected, so no cipher call ever
// runs under a key that is not the app key.
int Orvanta_GetEncryptKey(Orvanta_CipherKey* key);
// Root-key mode: the app key unprotected from the installed root key record
// into key (capacities 128); 1 and a zero record on any failure.
int Orvanta_GetRootEncryptKey(Orvanta_CipherKey* key);
// Sets the ready flag (the end of a successful Orvanta_SetRootKey).
void Orvanta_MarkAppKeyReady(void);
// The legacy key: the byte-wise OR of two key pieces and of two IV pieces.
void Orvanta_GetOldKey(Orvanta_CipherKey* key);
// One cipher call each; 1 at once while the ready flag is 0.
int Orvanta_EncryptInner(const char* in, uint32_t length, char* out, uint32_t* outLength);
int Orvanta_DecryptInner(const char* in, uint32_t length, char* out, uint32_t* outLength);
bool Orvanta_AppKeyReady(void);

// Legacy key steps: each ORs one key piece and one IV piece into the record.
void Orvanta_Generate256BitsEncryptKeyPart1(Orvanta_CipherKey* key);
void Orvanta_Generate256BitsEncryptKeyPart2(Orvanta_CipherKey* key);
// ORs at most 128 bytes of src into dest.
void Orvanta_ComposeEncryptKey(unsigned char* dest, const unsigned char* src, size_t length);
