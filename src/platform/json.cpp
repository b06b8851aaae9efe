/*
 * Converts between JSON text and Value, with json-c as parser and printer. Reading lets json-c
 * judge the text first, then rejects trailing text and non-finite numbers, and builds the Value
 * from json-c's tree. Where that tree has lost something (a number's literal text, an integer
 * beyond its range, a surrogate pair), LiteralReader goes through the same text again and builds
 * the Value itself. Writing goes the other way: toJson turns a Value into a json-c tree, which is
 * then printed. Errors go to an optional JsonError through fail(), and nothing is shared between
 * calls.
 */
#include "platform/json.h"

#include <json-c/json.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace orv::platform {
namespace {

// json_object_put gives up one reference and frees the tree with the last one. JSON null is a null
// pointer in json-c, so an empty JsonPtr is a valid value and not a sign of failure.
struct JsonFree {
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonFree>;

// Returns false so that a caller can fail in one statement; those that return an optional write
// `fail(...), std::nullopt`. A null `error` means the caller does not want the message.
bool fail(JsonError* error, std::string message) {
  if (error) *error = JsonError{kJsonErrorCode, std::move(message)};
  return false;
}

Value jsonToValue(json_object* o) {
  switch (json_object_get_type(o)) {
    case json_type_null: return Value();
    case json_type_boolean: return Value(json_object_get_boolean(o) != 0);
    case json_type_double: return Value(json_object_get_double(o));  // finite: checked by the reader
    case json_type_int: {
      // Beyond int64 json-c clamps; read those as doubles instead.
      const std::int64_t v = json_object_get_int64(o);
      // json_object_get_int64 stops at INT64_MAX, while the unsigned getter still tells the true
      // value up to UINT64_MAX. 9223372036854775808, one above INT64_MAX, therefore takes this
      // branch and becomes a double.
      if (v == INT64_MAX && json_object_get_uint64(o) != static_cast<std::uint64_t>(INT64_MAX)) {
        return Value(static_cast<double>(json_object_get_uint64(o)));
      }
      if (v == INT64_MIN || v == INT64_MAX) {
        const char* text = json_object_get_string(o);
        if (text && std::string_view(text) != std::to_string(v)) return Value(std::strtod(text, nullptr));
      }
      return Value(v);
    }
    case json_type_string:
      // The explicit length keeps a NUL inside the string, where a plain C string would end.
      return Value(std::string(json_object_get_string(o), static_cast<std::size_t>(json_object_get_string_len(o))));
    case json_type_array: {
      Value::Array items;
      const std::size_t n = json_object_array_length(o);
      items.reserve(n);
      for (std::size_t i = 0; i < n; ++i) items.push_back(jsonToValue(json_object_array_get_idx(o, i)));
      return Value(std::move(items));
    }
    case json_type_object: {
      Value::Dict d;
      json_object_object_foreach(o, key, val) { d.insert_or_assign(key, jsonToValue(val)); }
      return Value(std::move(d));
    }
  }
  return Value();
}

// Whether a number of the tree passes `test`.
bool anyNumber(json_object* o, bool (*test)(json_object*)) {
  switch (json_object_get_type(o)) {
    case json_type_double:
    case json_type_int: return test(o);
    case json_type_array:
      // Stops at the first number that passes, so the rest of the tree is not visited.
      for (std::size_t i = 0; i < json_object_array_length(o); ++i) {
        if (anyNumber(json_object_array_get_idx(o, i), test)) return true;
      }
      return false;
    case json_type_object: {
      json_object_object_foreach(o, key, val) {
        (void)key;
        if (anyNumber(val, test)) return true;
      }
      return false;
    }
    default: return false;
  }
}

// json-c reads NaN and Infinity even in strict mode; JSON has neither.
bool nonFinite(json_object* o) {
  return json_object_get_type(o) == json_type_double && !std::isfinite(json_object_get_double(o));
}

// An integer json-c may have clamped to its range: its value is read again
// from the text.
bool atIntegerLimit(json_object* o) {
  return json_object_get_type(o) == json_type_int &&
         (json_object_get_int64(o) == INT64_MIN || json_object_get_uint64(o) == UINT64_MAX);
}

// json-c 0.16 reads some valid surrogate pairs (\ud837\ude00) as U+FFFD: a
// text with a surrogate escape is read again from the text.
bool hasSurrogateEscape(std::string_view text) {
  // An escaped backslash followed by "ud8" matches too, though it is no surrogate escape. That
  // costs only a second reading, which gives the same string.
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        std::string_view("89abAB").find(text[i + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Builds the json-c tree for `v` from the leaves up. On failure it returns false and leaves `out`
// alone, and the JsonPtr of each unfinished container frees what was built so far. The return
// value must be checked, because an empty `out` is also what a null value produces.
bool toJson(const Value& v, JsonPtr& out, JsonError* error) {
  switch (v.type()) {
    case Value::Type::kNull: out.reset(json_object_new_null()); return true;
    case Value::Type::kBool: out.reset(json_object_new_boolean(v.asBool())); return true;
    case Value::Type::kInt: out.reset(json_object_new_int64(v.asInt())); return true;
    case Value::Type::kDouble: {
      const double d = v.asDouble();
      if (!std::isfinite(d)) return fail(error, "Invalid number value (NaN or infinity) in JSON write");
      // to_chars gives the shortest digits that read back as the same double, so 0.1 is written as
      // 0.1 and not as 0.10000000000000001. It adds no terminator, but json_object_new_double_s
      // takes a C string, hence the NUL; the buffer has ample room for it.
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      *r.ptr = '\0';
      out.reset(json_object_new_double_s(d, buf));
      return true;
    }
    case Value::Type::kString: {
      const auto& s = v.asString();
      out.reset(json_object_new_string_len(s.data(), static_cast<int>(s.size())));
      return true;
    }
    case Value::Type::kArray: {
      JsonPtr arr(json_object_new_array());
      for (const auto& item : v.asArray()) {
        JsonPtr child;
        if (!toJson(item, child, error)) return false;
        // The array takes over the child's reference, so the JsonPtr must release it; keeping it
        // would free the child twice.
        json_object_array_add(arr.get(), child.release());
      }
      out = std::move(arr);
      return true;
    }
    case Value::Type::kDict: {
      JsonPtr obj(json_object_new_object());
      // json-c prints names in the order they were added, so the output follows the order of
      // asDict().
      for (const auto& [key, item] : v.asDict()) {
        JsonPtr child;
        if (!toJson(item, child, error)) return false;
        json_object_object_add(obj.get(), key.c_str(), child.release());
      }
      out = std::move(obj);
      return true;
    }
    // Reached by the types JSON has no form for; one such item deep inside makes the whole write
    // fail.
    default: return fail(error, "Invalid type in JSON write (" + v.description() + ")");
  }
}

// Builds the value from text json-c has already accepted, because json-c
// keeps no number's literal text. json-c also takes forms beyond JSON (a
// single-quoted name, for one): whatever this reader does not know fails the
// read, and no step looks past the end of the text.
class LiteralReader {
 public:
  LiteralReader(std::string_view text, bool memberNumbersAsText)
      : t_(text), memberNumbersAsText_(memberNumbersAsText) {}
  // Succeeds only if nothing was refused and the whole text was used. Once set, bad_ is never
  // cleared, and the inner methods may return a partial or null Value after a refusal; this check
  // is what discards it.
  std::optional<Value> readAll() {
    Value v = read(false);
    skipSpace();
    if (bad_ || i_ != t_.size()) return std::nullopt;
    return v;
  }

 private:
  bool atEnd() const { return i_ >= t_.size(); }
  // The next character, or NUL (never valid here) at the end.
  char peek() const { return atEnd() ? '\0' : t_[i_]; }
  bool refuse() {
    bad_ = true;
    return false;
  }
  bool take(char c) {
    if (atEnd() || t_[i_] != c) return refuse();
    ++i_;
    return true;
  }
  bool word(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return refuse();
    i_ += w.size();
    return true;
  }
  // Reads one value at i_. `member` is true only for the direct value of an object's name: with
  // memberNumbersAsText_, {"a":1.50,"b":[1.50]} gives "1.50" for a, but the number 1.5 inside b.
  Value read(bool member) {
    skipSpace();
    switch (peek()) {
      case '{': return object();
      case '[': return array();
      case '"': return Value(string());
      case 't': return word("true") ? Value(true) : Value();
      case 'f': return word("false") ? Value(false) : Value();
      case 'n': return word("null"), Value();
      default: break;
    }
    const std::size_t start = i_;
    while (!atEnd() && std::string_view("+-.0123456789eE").find(t_[i_]) != std::string_view::npos) ++i_;
    const std::string_view literal = t_.substr(start, i_ - start);
    // No character fits a number, as with a single quote or the ']' after a trailing comma.
    if (literal.empty()) return refuse(), Value();
    if (member && memberNumbersAsText_) return Value(literal);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
    // Only a literal used up to its last character is an integer. "1e3" stops at the 'e', and
    // 9223372036854775808 is out of range, so both fall through to strtod and become doubles.
    if (ec == std::errc() && end == literal.data() + literal.size()) return Value(n);
    return Value(std::strtod(std::string(literal).c_str(), nullptr));
  }
  void skipSpace() {
    while (!atEnd() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  Value object() {
    ++i_;
    Value::Dict d;
    skipSpace();
    if (peek() == '}') return ++i_, Value(std::move(d));
    while (!bad_) {
      skipSpace();
      std::string key = string();
      // json-c keeps names as C strings: a name ends at a "\u0000" in both
      // readings.
      if (const std::size_t nul = key.find('\0'); nul != std::string::npos) key.resize(nul);
      skipSpace();
      if (!take(':')) break;
      // When a name occurs twice, the last value wins.
      d.insert_or_assign(std::move(key), read(true));
      skipSpace();
      if (peek() == '}') return ++i_, Value(std::move(d));
      // A missing comma sets bad_, which ends the loop. After a good one the loop expects another
      // name, so a trailing comma fails in string().
      take(',');
    }
    return Value();
  }
  Value array() {
    ++i_;
    Value::Array a;
    skipSpace();
    if (peek() == ']') return ++i_, Value(std::move(a));
    while (!bad_) {
      a.push_back(read(false));
      skipSpace();
      if (peek() == ']') return ++i_, Value(std::move(a));
      take(',');
    }
    return Value();
  }
  // The four hex digits at `at`, when there are four.
  bool hexAt(std::size_t at, unsigned* v) const {
    // Subtracting from the size, instead of adding to `at`, cannot wrap around. The check on `end`
    // below rejects fewer than four digits, such as "12g4".
    if (at > t_.size() || t_.size() - at < 4) return false;
    const char* first = t_.data() + at;
    const auto [end, ec] = std::from_chars(first, first + 4, *v, 16);
    return ec == std::errc() && end == first + 4;
  }
  // Appends a code point as UTF-8 in one to four bytes; U+1F600 takes the last branch and gives F0
  // 9F 98 80.
  static void put(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  std::string string() {
    std::string out;
    if (!take('"')) return out;
    while (!atEnd()) {
      const char c = t_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) break;
      const char e = t_[i_++];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'u': {
          unsigned u = 0;
          if (!hexAt(i_, &u)) return refuse(), out;
          i_ += 4;
          unsigned low = 0;
          if (u >= 0xD800 && u < 0xDC00 && t_.substr(i_, 2) == "\\u" && hexAt(i_ + 2, &low) && low >= 0xDC00 &&
              low < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i_ += 6;
          }
          if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
          put(out, u);
          break;
        }
        default: refuse(); return out;
      }
    }
    refuse();  // no closing quote
    return out;
  }

  std::string_view t_;
  bool memberNumbersAsText_;
  // Never beyond the size of t_: the methods test for the end or match the characters before they
  // advance, which also keeps substr from throwing.
  std::size_t i_ = 0;
  bool bad_ = false;
};

}  // namespace

std::optional<Value> readJson(std::string_view text, JsonReadOptions options, JsonError* error) {
  if (text.empty()) return fail(error, "No value."), std::nullopt;
  std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tok(json_tokener_new(), json_tokener_free);
  json_tokener_set_flags(tok.get(), JSON_TOKENER_STRICT);
  JsonPtr obj(json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size())));
  json_tokener_error err = json_tokener_get_error(tok.get());
  // A number at the very end (a bare top-level one) waits for more text: the
  // terminator ends it, and the whole text has then been read.
  const bool ended = err == json_tokener_continue;
  // After this second call the parser's end position counts within the one-byte terminator, not
  // within `text`. That is why the loop below starts at text.size() when `ended` is set.
  if (ended) {
    obj.reset(json_tokener_parse_ex(tok.get(), "", 1));
    err = json_tokener_get_error(tok.get());
  }
  // The error code decides, not `obj`, which is null for a valid "null" text.
  if (err != json_tokener_success) {
    const std::string what = err == json_tokener_continue ? "unexpected end of text" : json_tokener_error_desc(err);
    return fail(error, "JSON text is not valid: " + what), std::nullopt;
  }
  // Only white space may follow the value.
  for (std::size_t i = ended ? text.size() : json_tokener_get_parse_end(tok.get()); i < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return fail(error, "Garbage at end of JSON text"), std::nullopt;
    }
  }
  if (anyNumber(obj.get(), nonFinite)) return fail(error, "JSON text is not valid: NaN or infinity"), std::nullopt;
  Value v;
  // With this option the tree is of no use, since json-c has already turned the literals into
  // numbers, so a refusal by LiteralReader is an error. In the branch after it, a refusal falls
  // back to the tree.
  if (options.memberNumbersAsText) {
    auto literal = LiteralReader(text, true).readAll();
    if (!literal) return fail(error, "JSON text is not valid: a form beyond JSON"), std::nullopt;
    v = std::move(*literal);
  } else if (auto again = anyNumber(obj.get(), atIntegerLimit) || hasSurrogateEscape(text)
                              ? LiteralReader(text, false).readAll()
                              : std::nullopt) {
    v = std::move(*again);
  } else {
    v = jsonToValue(obj.get());
  }
  // Tested only after parsing, so malformed text is reported as such even when its top level is a
  // fragment.
  if (!options.allowFragments && v.type() != Value::Type::kArray && v.type() != Value::Type::kDict) {
    return fail(error, "JSON text did not start with array or object and option to allow fragments not set."),
           std::nullopt;
  }
  return v;
}

std::optional<std::string> writeJson(const Value* object, JsonWriteOptions options, JsonError* error) {
  if (!object) return fail(error, "Invalid (nil) object in JSON write"), std::nullopt;
  if (!options.allowFragments && object->type() != Value::Type::kArray && object->type() != Value::Type::kDict) {
    return fail(error, "Invalid top-level type in JSON write"), std::nullopt;
  }
  JsonPtr obj;
  if (!toJson(*object, obj, error)) return std::nullopt;
  // json-c writes '/' as "\/" with either set of flags, since JSON_C_TO_STRING_NOESCAPESLASH is
  // not given.
  const int flags = options.pretty ? (JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED) : JSON_C_TO_STRING_PLAIN;
  // The printed text belongs to `obj` and goes with it, so it is copied into the result.
  return std::string(json_object_to_json_string_ext(obj.get(), flags));
}

}  // namespace orv::platform
