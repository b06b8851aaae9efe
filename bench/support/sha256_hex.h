// A text's SHA-256 as lower-case hex through OpenSSL: the references' own
// fingerprint, apart from the client's digest helpers.
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace orv::bench {

inline std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (const unsigned char b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

}  // namespace orv::bench
