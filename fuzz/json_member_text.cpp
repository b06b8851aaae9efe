// JSON reader with member numbers kept as their text: no read past the input
// (handed over in place, exactly its size), and whatever it accepts is the
// value the plain reading gives, member numbers aside, which must be the text
// of that same number.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/value.h"

namespace {

using orv::platform::Value;

bool SameNumber(const std::string& literal, const Value& number) {
  if (number.type() == Value::Type::kInt) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
    if (ec == std::errc() && end == literal.data() + literal.size()) return n == number.asInt();
  }
  const double d = std::strtod(literal.c_str(), nullptr);
  return number.type() == Value::Type::kInt ? d == static_cast<double>(number.asInt()) : d == number.asDouble();
}

// `member`: the value of an object member, read as text in the first mode.
bool Agrees(const Value& literal, const Value& plain, bool member) {
  const bool number = plain.type() == Value::Type::kInt || plain.type() == Value::Type::kDouble;
  if (member && number) return literal.type() == Value::Type::kString && SameNumber(literal.asString(), plain);
  if (literal.type() != plain.type()) return false;
  if (plain.type() == Value::Type::kArray) {
    const auto& a = literal.asArray();
    const auto& b = plain.asArray();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Agrees(a[i], b[i], false)) return false;
    }
    return true;
  }
  if (plain.type() == Value::Type::kDict) {
    const auto& a = literal.asDict();
    const auto& b = plain.asDict();
    if (a.size() != b.size()) return false;
    for (const auto& [key, item] : b) {
      const auto at = a.find(key);
      if (at == a.end() || !Agrees(at->second, item, true)) return false;
    }
    return true;
  }
  return literal == plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto literal = orv::platform::readJson(text, {.allowFragments = true, .memberNumbersAsText = true});
  if (!literal) return 0;
  const auto plain = orv::platform::readJson(text, {.allowFragments = true});
  if (!plain || !Agrees(*literal, *plain, false)) std::abort();
  return 0;
}
