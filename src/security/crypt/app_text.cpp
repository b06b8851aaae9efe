// The app-encrypted text: cipher output plus fill count, in standard Base64.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "base/tools/string_tools.h"
#include "security/crypt/app_crypt.h"
#include "security/crypt/app_crypt_priv.h"

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Heap = std::unique_ptr<T, Free>;

// Decodes only the canonical Base64 our encoder writes (padding, no foreign
// characters, zero spare bits): a text that was altered must not silently
// decode to other bytes.
Heap<unsigned char> DecodeCanonical(const char* text, size_t length, uint32_t* count) {
  if (length > UINT32_MAX) return nullptr;
  size_t decoded = 0;
  Heap<unsigned char> bytes(Tools_String_Base64DecodeStrict(text, length, &decoded, false));
  if (bytes == nullptr) return nullptr;
  *count = static_cast<uint32_t>(decoded);
  // Spare bits of the last group must be zero too: the same text again.
  Heap<char> again(Tools_String_Code_Base64(bytes.get(), *count));
  if (again == nullptr || std::strlen(again.get()) != length ||
      std::memcmp(again.get(), text, length) != 0) {
    return nullptr;
  }
  return bytes;
}

}  // namespace

int Orvanta_EncryptAndEncode(const char* plain, uint32_t length, char** outText) {
  if (plain == nullptr || outText == nullptr || length == 0) {
    TLOG(DIAG_LEVEL_ERR, "EncryptAndEncode : invalid param, %p, %p, leng %lu",
         static_cast<const void*>(plain), static_cast<void*>(outText),
         static_cast<unsigned long>(length));
    return 1;
  }
  // Whole blocks plus one block of fill room plus the fill-count byte.
  const uint32_t capacity = (length & ~uint32_t{15}) + 17;
  if (capacity < length) {
    TLOG(DIAG_LEVEL_ERR, "EncryptAndEncode : InputLen is too long");
    return 1;
  }
  Heap<char> binary(static_cast<char*>(std::calloc(capacity, 1)));
  if (binary == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "EncryptAndEncode : out of memory");
    return 1;
  }
  uint32_t binaryLength = capacity;
  if (Orvanta_EncryptInner(plain, length, binary.get(), &binaryLength) != 0) {
    TLOG(DIAG_LEVEL_ERR, "EncryptAndEncode : failed to encrypt");
    return 1;
  }
  char* text = Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(binary.get()),
                                        binaryLength);
  if (text == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "EncryptAndEncode : Failure to encrypt info! Not enough memory!");
    return 1;
  }
  *outText = text;
  return 0;
}

int Orvanta_DecodeAndDecrypt(const char* text, char** outBuffer, uint32_t* outLength) {
  if (text == nullptr || outBuffer == nullptr || outLength == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "DecodeAndDecrypt : invalid param, %p, %p, %p",
         static_cast<const void*>(text), static_cast<void*>(outBuffer),
         static_cast<void*>(outLength));
    return 1;
  }
  const size_t textLength = std::strlen(text);
  uint32_t binaryLength = 0;
  Heap<unsigned char> binary = DecodeCanonical(text, textLength, &binaryLength);
  if (binary == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "DecodeAndDecrypt : failed to base code");
    return 1;
  }
  // The text is longer than its decoded bytes, so the plain bytes are always
  // followed by a zero byte.
  const auto capacity = static_cast<uint32_t>(textLength);
  if (capacity == 0) {
    TLOG(DIAG_LEVEL_ERR, "0 == ulOutBufLen");
    return 1;
  }
  Heap<char> plain(static_cast<char*>(std::calloc(capacity, 1)));
  if (plain == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "out of memory");
    return 1;
  }
  uint32_t plainLength = capacity;
  if (Orvanta_DecryptInner(reinterpret_cast<const char*>(binary.get()), binaryLength, plain.get(),
                           &plainLength) != 0) {
    memset_s(plain.get(), capacity, 0, capacity);
    return 1;
  }
  *outBuffer = plain.release();
  *outLength = plainLength;
  return 0;
}

int Orvanta_EncryptAndEncodeForWeChat(const char* plain, uint32_t length, char** outText) {
  return Orvanta_EncryptAndEncode(plain, length, outText);
}

int Orvanta_DecodeAndDecryptForWeChat(const char* text, char** outBuffer, uint32_t* outLength) {
  return Orvanta_DecodeAndDecrypt(text, outBuffer, outLength);
}
