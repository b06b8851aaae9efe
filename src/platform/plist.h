// Property lists to and from Value.
//
// XML: our own strict reader and writer. A malformed document is an error
// with a message, never a partial value: one root value inside <plist>,
// every dict key followed by exactly one value, integers that are whole
// decimal (or 0x) numbers within int64, reals that are whole numbers (or
// nan/inf forms), dates of the form 2017-03-27T12:00:00Z, strict base64,
// only the five XML entities and character references, UTF-8 text.
// Binary ("bplist00"): over libplist, read and written.
//
// Writing refuses null and opaque objects (a property list cannot hold
// them).
//
// Owner: any thread (pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace orv::platform {

// Reads XML or binary, by the document's first bytes.
std::optional<Value> readPlist(std::string_view bytes, std::string* error = nullptr);
std::optional<Value> readXmlPlist(std::string_view text, std::string* error = nullptr);
std::optional<Value> readBinaryPlist(std::string_view bytes, std::string* error = nullptr);

std::optional<std::string> writeXmlPlist(const Value& v, std::string* error = nullptr);
std::optional<std::string> writeBinaryPlist(const Value& v, std::string* error = nullptr);

// Base64 as property lists use it (the writer wraps lines itself).
std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// nullopt unless the text is well-formed base64 (white space ignored).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace orv::platform
