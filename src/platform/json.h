// JSON text to and from Value, over json-c. Reading is strict (RFC 8259);
// the top level must be an array or a dict unless fragments are allowed.
// Writing refuses what JSON cannot hold (data, dates, objects, NaN and
// infinities) and a missing (nil) top-level object; compact or pretty.
// Integers stay int64 (larger ones read as doubles); doubles keep their
// shortest exact form; dict keys come out sorted.
//
// Owner: any thread (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace orv::platform {

// The platform reports every JSON failure with this code.
constexpr int kJsonErrorCode = 3840;
struct JsonError {
  int code = kJsonErrorCode;
  std::string message;
};

struct JsonReadOptions {
  bool allowFragments = false;
  // Every number that is the value of an object member reads as a string
  // holding its literal text ("1.50" stays "1.50"); numbers elsewhere keep
  // their types.
  bool memberNumbersAsText = false;
};
std::optional<Value> readJson(std::string_view text, JsonReadOptions options = {}, JsonError* error = nullptr);

struct JsonWriteOptions {
  bool pretty = false;
  bool allowFragments = false;
};
// `object` null stands for nil: always an error.
std::optional<std::string> writeJson(const Value* object, JsonWriteOptions options = {}, JsonError* error = nullptr);
inline std::optional<std::string> writeJson(const Value& object, JsonWriteOptions options = {},
                                            JsonError* error = nullptr) {
  return writeJson(&object, options, error);
}

}  // namespace orv::platform
