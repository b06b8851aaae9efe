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

#include "tunnel/cmtm/cmtm_crypto.h"  // Orvanta_CipherKey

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
// ready flag. The key source is the built-in legacy key; the root-key mode
// (protected key material) is not built, so the arguments are not read.
int Orvanta_SetRootKey(const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                       uint32_t ivLength);
// The root key record: null, as there is no root-key mode.
Orvanta_CipherKey* Orvanta_GetRootKey(void);
// Key-source switch: 0 built-in legacy key (this system), 1 root-key mode.
int Orvanta_API_GetUseKmcCfg(void);
