// App-encrypted text: the printable form in which every layer keeps its small
// secrets. Plain bytes are zero-filled to whole AES blocks, encrypted with
// AES-256-CBC under the app key from a fixed IV, followed by one fill-count
// byte, and Base64-encoded (standard alphabet, "=" padding, no line breaks).
// Equal plain bytes always give equal text.
//
// Nothing works until Orvanta_SetRootKey has run once at start-up. Functions
// return 0 for success and 1 for failure; returned texts and buffers are
// malloc'ed and belong to the caller (free()).
#pragma once

#include <cstdint>

#include "security/cipher/cipher.h"  // Orvanta_CipherKey

// New NUL-terminated text for length (>= 1) plain bytes.
int Orvanta_EncryptAndEncode(const char* plain, uint32_t length, char** outText);
// New buffer with the plain bytes, always followed by a zero byte, and their
// length.
int Orvanta_DecodeAndDecrypt(const char* text, char** outBuffer, uint32_t* outLength);
// The same two operations under the names the app shell's share link and
// launch-URL handler use.
int Orvanta_EncryptAndEncodeForWeChat(const char* plain, uint32_t length, char** outText);
int Orvanta_DecodeAndDecryptForWeChat(const char* text, char** outBuffer, uint32_t* outLength);

// Start-up, called once by the file store's key initialisation: sets the
// ready flag. With the key-source switch at 0 the built-in legacy key serves
// and the arguments are not read. With the switch at 1 (root-key mode) the
// arguments are the protected (key-management cipher text) forms of the root
// key and IV, at most 128 bytes each; given none, a new random root key is
// made and protected, and the store keeps it from Orvanta_GetRootKey. 1 when
// the root key cannot be set (lengths over 128, no random bytes, the
// key-management library not started); the ready flag then stays 0.
int Orvanta_SetRootKey(const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                       uint32_t ivLength);
// The root key record (protected key and IV with their lengths); null outside
// root-key mode or before Orvanta_SetRootKey. Never freed while the process
// runs.
Orvanta_CipherKey* Orvanta_GetRootKey(void);
// Key-source switch: 0 built-in legacy key (the default), 1 root-key mode.
int Orvanta_API_GetUseKmcCfg(void);
// Sets the key-source switch; start-up only, before Orvanta_SetRootKey.
// 1 for a value other than 0 or 1, or once the ready flag is set.
int Orvanta_SetUseKmcCfg(int value);
// Fills the record with the protected forms of the legacy key (32 bytes) and
// IV (16 bytes) and cipher id 427, to migrate an old installation into
// root-key mode. 1 (record untouched) when the library cannot protect them.
int Orvanta_GetOldEncryptKey(Orvanta_CipherKey* key);
// count bytes from the key-management library's random source; 1 for a null
// buffer, a count of 0 (nothing done) or a failing source.
int Orvanta_GetSecurityRandom(unsigned char* buffer, uint32_t count);
