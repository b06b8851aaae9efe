// How the store reads the loosely typed values of replies and items: a
// truth value, an integer, an empty text. One reading for every file of the
// component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/tools/crypto.h"
#include "platform/text.h"
#include "platform/value.h"

namespace orv::app {

// A text by the platform's boolValue rule; a number when not 0.
inline bool storeReadsTrue(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString) return platform::boolValue(v.asString());
  return v.isNumber() && v.asDouble() != 0.0;
}

// A text by the platform's integerValue rule; a number truncated; else 0.
inline std::int64_t storeIntegerOf(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString) return platform::integerValue(v.asString());
  return v.isNumber() ? v.asInt() : 0;
}

// The SHA-256 of `bytes` as 64 lower-case hex digits: the store's
// fingerprints of records, lists and workspace data.
inline std::string storeSha256Hex(std::string_view bytes) {
  unsigned char digest[32];
  Orvanta_SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0f];
  }
  return hex;
}

// Missing, not a text, or the empty text.
inline bool storeIsEmptyText(const platform::Value& v) {
  return v.type() != platform::Value::Type::kString || v.asString().empty();
}

}  // namespace orv::app
