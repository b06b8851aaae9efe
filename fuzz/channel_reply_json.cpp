// The tolerant reader of bridge replies, engine notices and gateway messages:
// no read past the input (handed over in place, exactly its size), and a text
// that is JSON reads as the strict reader reads it, without the rewrites.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/channel.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const orv::platform::Value read = orv::app::shell::dictionaryByHandleJsonString(text);
  const auto strict = orv::platform::readJson(text, {.allowFragments = true, .memberNumbersAsText = true});
  if (strict && read != *strict) std::abort();
  return 0;
}
