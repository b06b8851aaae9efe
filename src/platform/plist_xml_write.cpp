// The XML property-list writer (plist.h), and base64.
#include <charconv>
#include <cmath>
#include <ctime>

#include "platform/plist.h"
#include "platform/text.h"

namespace orv::platform {
namespace {

// Serializes a Value tree to property-list XML and converts bytes to and from base64.
// writeXmlPlist adds the prolog and closing tag around one call of the recursive write, which
// appends to a shared output string and calls itself for the items of arrays and dictionaries.
// Data values go through base64Encode on the way out. One value that the format cannot hold stops
// the whole recursion, and the caller then gets nullopt instead of partial text.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends v at the given depth, starting with its own tabs, so callers must not indent first. On
// false, out may already hold half of the tree and has to be discarded.
bool write(const Value& v, int level, std::string& out, std::string* error) {
  const std::string tabs(static_cast<std::size_t>(level), '\t');
  out += tabs;
  switch (v.type()) {
    case Value::Type::kBool: out += v.asBool() ? "<true/>\n" : "<false/>\n"; return true;
    case Value::Type::kInt: out += "<integer>" + std::to_string(v.asInt()) + "</integer>\n"; return true;
    case Value::Type::kDouble: {
      const double d = v.asDouble();
      std::string text;
      // std::to_chars would spell these values "nan" and "inf", so infinities need their signed
      // long form written by hand.
      if (std::isnan(d)) {
        text = "nan";
      } else if (std::isinf(d)) {
        text = d > 0 ? "+infinity" : "-infinity";
      } else {
        char buf[64];
        // Gives the shortest text that reads back to the same double, whatever the locale: 0.1
        // becomes "0.1". It writes no terminating zero, hence the assign up to r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        text.assign(buf, r.ptr);
      }
      out += "<real>" + text + "</real>\n";
      return true;
    }
    case Value::Type::kString:
      out += "<string>";
      out += markupEscape(v.asString());
      out += "</string>\n";
      return true;
    case Value::Type::kData: {
      const std::string b64 = base64Encode(v.asData());
      out += "<data>\n";
      // Lines hold at most 76 characters: 100 bytes encode to 136 characters, written as 76 and
      // 60. Empty data gives no line between the tags.
      for (std::size_t i = 0; i < b64.size(); i += 76) out += tabs + b64.substr(i, 76) + "\n";
      out += tabs + "</data>\n";
      return true;
    }
    case Value::Type::kDate: {
      // Floor rounds toward the past also before 1970: half a second before the epoch becomes -1,
      // not 0.
      const auto secs = std::chrono::floor<std::chrono::seconds>(v.asDate().time_since_epoch()).count();
      const std::time_t t = static_cast<std::time_t>(secs);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      out += std::string("<date>") + buf + "</date>\n";
      return true;
    }
    case Value::Type::kArray:
      if (v.count() == 0) {
        out += "<array/>\n";
        return true;
      }
      out += "<array>\n";
      for (const auto& item : v.asArray()) {
        if (!write(item, level + 1, out, error)) return false;
      }
      out += tabs + "</array>\n";
      return true;
    case Value::Type::kDict:
      if (v.count() == 0) {
        out += "<dict/>\n";
        return true;
      }
      out += "<dict>\n";
      for (const auto& [key, item] : v.asDict()) {
        // The key sits one tab deeper than its dict, level with the value that write indents for
        // itself.
        out += tabs + "\t<key>";
        out += markupEscape(key);
        out += "</key>\n";
        if (!write(item, level + 1, out, error)) return false;
      }
      out += tabs + "</dict>\n";
      return true;
    case Value::Type::kNull:
    case Value::Type::kObject:
      if (error) *error = "a property list cannot hold " + v.description();
      return false;
  }
  return false;
}

}  // namespace

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, with zeros for missing ones. The single byte 0x4D gives
    // 0x4D0000, whose top sextets are 19 and 16, so the result is "TQ==".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kB64[n & 63] : '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  std::string clean;
  for (const char c : text) {
    // Skips the line breaks and tabs that write puts inside data elements.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    clean += c;
  }
  // Unpadded text is refused; empty text passes and decodes to an empty vector.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    std::uint32_t n = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      int v;
      if (c == '=') {
        // Padding only at the very end, in the last one or two places.
        if (i + 4 != clean.size() || k < 2 || (k == 2 && clean[i + 3] != '=')) return std::nullopt;
        ++pad;
        v = 0;
      } else {
        // The length 64 keeps the array's terminating zero out of the search, so a zero character
        // in the text is refused.
        const char* p = std::char_traits<char>::find(kB64, 64, c);
        if (!p || pad) return std::nullopt;
        v = static_cast<int>(p - kB64);
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Each pad character drops one byte: "TQ==" gives n = 0x4D0000 and pad = 2, so only 0x4D is
    // stored.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::optional<std::string> writeXmlPlist(const Value& v, std::string* error) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n";
  if (!write(v, 0, out, error)) return std::nullopt;
  out += "</plist>\n";
  return out;
}

}  // namespace orv::platform
