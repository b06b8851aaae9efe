// The strict XML property-list reader (plist.h): a small recursive-descent
// parser over the text, so that every malformed piece is an error.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/plist.h"
#include "platform/text.h"

namespace orv::platform {
namespace {

// Bounds the recursion in value(), so deeply nested input ends in an error instead of running out
// of stack.
constexpr int kMaxDepth = 512;

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && isWs(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWs(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Goes through UTF-16, where code points from 0x10000 up need a surrogate pair. 0x1F600 less
// 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00. The caller has
// already refused surrogates and values above 0x10FFFF.
void appendUtf8(unsigned long cp, std::string& out) {
  if (cp < 0x10000) {
    out += fromUtf16(std::u16string(1, static_cast<char16_t>(cp)));
  } else {
    cp -= 0x10000;
    const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
    out += fromUtf16(std::u16string_view(pair, 2));
  }
}

// In a tag that readTag() accepts, close and empty are not both set.
struct Tag {
  std::string name;
  bool close = false;
  bool empty = false;  // <name/>
};

// A single cursor, i_, moves forward through the text and stays within its size, so the substr()
// calls cannot throw. The reader holds a view, so the text must outlive it, and one object reads
// one document.
class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  // Reads the prolog, the opening tag, one value and the closing tag in that order. skipMisc()
  // returns nothing, so an error it meets surfaces at the next readTag().
  std::optional<Value> document() {
    if (!isValidUtf8(s_)) return fail("text is not UTF-8"), std::nullopt;
    // Steps over a UTF-8 byte order mark.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    skipMisc(true);
    Tag t;
    if (!readTag(t) || t.close || t.empty || t.name != "plist") return fail("expected <plist>"), std::nullopt;
    skipMisc(false);
    if (!readTag(t)) return std::nullopt;
    // A closing tag here means that <plist> was empty.
    if (t.close) return fail("a property list holds one value"), std::nullopt;
    Value v;
    if (!value(t, v, 0)) return std::nullopt;
    skipMisc(false);
    if (!readTag(t) || !t.close || t.name != "plist") return fail("expected </plist>"), std::nullopt;
    skipMisc(false);
    // An unterminated comment at the end also lands here, since skipMisc() left i_ in front of it;
    // fail() then keeps the earlier message.
    if (i_ != s_.size()) return fail("text after </plist>"), std::nullopt;
    return v;
  }
  const std::string& error() const { return err_; }

 private:
  // Keeps the first message only, as later failures are mostly its consequences. It returns false
  // so that callers can fail and return in one statement. The offset counts bytes.
  bool fail(const std::string& what) {
    if (err_.empty()) err_ = what + " at offset " + std::to_string(i_);
    return false;
  }
  bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }
  bool skipPast(std::string_view end) {
    const auto pos = s_.find(end, i_);
    if (pos == std::string_view::npos) return fail("unterminated markup");
    i_ = pos + end.size();
    return true;
  }
  // White space, comments and (in the prolog) declarations.
  void skipMisc(bool prolog) {
    for (;;) {
      while (i_ < s_.size() && isWs(s_[i_])) ++i_;
      if (starts("<!--")) {
        if (!skipPast("-->")) return;
      } else if (prolog && starts("<?")) {
        if (!skipPast("?>")) return;
      } else if (prolog && starts("<!DOCTYPE")) {
        // The declaration ends at the first '>'. Its contents are not read, so entities declared
        // there stay unknown to readText().
        if (!skipPast(">")) return;
      } else {
        return;
      }
    }
  }
  // Reads one tag and leaves i_ just past its '>'. It skips no white space before the '<', so
  // callers run skipMisc() first where space is allowed.
  bool readTag(Tag& t) {
    t = Tag{};
    // Stops here if skipMisc() failed just before, so parsing does not carry on past a broken
    // comment.
    if (!err_.empty()) return false;
    if (i_ >= s_.size() || s_[i_] != '<') return fail("expected a tag");
    ++i_;
    if (i_ < s_.size() && s_[i_] == '/') {
      t.close = true;
      ++i_;
    }
    const std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
    t.name = std::string(s_.substr(start, i_ - start));
    if (t.name.empty()) return fail("expected a tag name");
    // Attributes are allowed on <plist> only, and are not read.
    while (i_ < s_.size() && s_[i_] != '>' && s_[i_] != '/') {
      if (t.name != "plist" && !isWs(s_[i_])) return fail("unexpected attribute on <" + t.name + ">");
      // Jumps to the closing quote so that a '>' or '/' inside the attribute's value does not end
      // the tag.
      if (s_[i_] == '"') {
        const auto q = s_.find('"', i_ + 1);
        if (q == std::string_view::npos) return fail("unterminated attribute");
        i_ = q;
      }
      ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '/') {
      // Refuses a tag such as </dict/>.
      if (t.close) return fail("malformed tag");
      t.empty = true;
      ++i_;
    }
    if (i_ >= s_.size() || s_[i_] != '>') return fail("unterminated tag");
    ++i_;
    return true;
  }
  // Character data up to the next tag, entities decoded.
  bool readText(std::string& out) {
    // Stops at the '<' of the next tag without consuming it, which leaves that tag for closeOf().
    // A comment is dropped and the text on both sides joins: a<!--x-->b reads as ab.
    for (;;) {
      if (i_ >= s_.size()) return fail("unterminated element");
      if (starts("<![CDATA[")) {
        const auto end = s_.find("]]>", i_);
        if (end == std::string_view::npos) return fail("unterminated CDATA");
        // The opening mark is 9 characters long: with i_ at 10 and end at 22, this takes 3
        // characters from 19. They are copied as they stand, so an & in them is not decoded.
        out += s_.substr(i_ + 9, end - i_ - 9);
        i_ = end + 3;
        continue;
      }
      if (starts("<!--")) {
        if (!skipPast("-->")) return false;
        continue;
      }
      const char c = s_[i_];
      if (c == '<') return true;
      if (c == '&') {
        const auto semi = s_.find(';', i_);
        // The limit keeps a stray & from pairing with a semicolon far away; the longest plain
        // reference, &#x10FFFF; has its semicolon at distance 9.
        if (semi == std::string_view::npos || semi - i_ > 12) return fail("malformed entity");
        const std::string_view name = s_.substr(i_ + 1, semi - i_ - 1);
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
          const bool hex = name[1] == 'x';
          const std::string digits(name.substr(hex ? 2 : 1));
          char* end = nullptr;
          errno = 0;
          const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
          // Zero and the surrogate range are not characters that XML allows. The test of the first
          // digit is needed because strtoul would itself accept leading space or a sign, as in
          // &#-5;.
          if (digits.empty() || *end || errno || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
              !std::isxdigit(static_cast<unsigned char>(digits[0])))
            return fail("bad character reference");
          appendUtf8(cp, out);
        } else {
          return fail("unknown entity &" + std::string(name) + ";");
        }
        i_ = semi + 1;
        continue;
      }
      out += c;
      ++i_;
    }
  }
  // The closing tag must start exactly at i_, so even a space inside <true> </true> is an error.
  bool closeOf(const std::string& name) {
    Tag t;
    if (!readTag(t)) return false;
    if (!t.close || t.name != name) return fail("expected </" + name + ">");
    return true;
  }
  // An empty element such as <string/> succeeds and leaves text as it was, which is empty for the
  // callers here.
  bool textElement(const Tag& open, std::string& text) {
    if (open.empty) return true;
    return readText(text) && closeOf(open.name);
  }

  bool value(const Tag& open, Value& out, int depth);
  bool scalar(const Tag& open, Value& out);

  std::string_view s_;
  std::size_t i_ = 0;
  std::string err_;
};

// The caller has already read the opening tag; on success i_ stands just past the value's end. The
// root has depth 0 and each array or dict adds one for what it holds.
bool XmlReader::value(const Tag& open, Value& out, int depth) {
  if (depth > kMaxDepth) return fail("nesting too deep");
  if (open.close) return fail("unexpected </" + open.name + ">");
  if (open.name == "array") {
    Value::Array items;
    if (!open.empty) {
      for (;;) {
        skipMisc(false);
        Tag t;
        if (!readTag(t)) return false;
        // Any other closing tag goes on to value(), which refuses it.
        if (t.close && t.name == "array") break;
        Value item;
        if (!value(t, item, depth + 1)) return false;
        items.push_back(std::move(item));
      }
    }
    out = Value(std::move(items));
    return true;
  }
  if (open.name == "dict") {
    Value::Dict d;
    if (!open.empty) {
      for (;;) {
        skipMisc(false);
        Tag t;
        if (!readTag(t)) return false;
        if (t.close && t.name == "dict") break;
        if (t.close || t.name != "key") return fail("expected <key> in <dict>");
        std::string key;
        if (!textElement(t, key)) return false;
        skipMisc(false);
        if (!readTag(t)) return false;
        // Catches two keys in a row as well as a key right before </dict>, and names the key left
        // without a value.
        if (t.close || t.name == "key") return fail("key \"" + key + "\" has no value");
        Value item;
        if (!value(t, item, depth + 1)) return false;
        // A repeated key keeps its later value.
        d.insert_or_assign(std::move(key), std::move(item));
      }
    }
    out = Value(std::move(d));
    return true;
  }
  return scalar(open, out);
}

bool XmlReader::scalar(const Tag& open, Value& out) {
  if (open.name == "true" || open.name == "false") {
    if (!open.empty && !closeOf(open.name)) return false;
    out = Value(open.name == "true");
    return true;
  }
  std::string text;
  if (open.name == "string") {
    // Strings keep their surrounding white space; the numbers and dates below use the trimmed
    // copy.
    if (!textElement(open, text)) return false;
    out = Value(std::move(text));
    return true;
  }
  if (!textElement(open, text)) return false;
  const std::string t = trimmed(text);
  if (open.name == "integer") {
    const bool negative = !t.empty() && t[0] == '-';
    // The sign comes off before the base is chosen, so -0x10 becomes 10 in base 16 and then -16.
    // The base is passed explicitly, which keeps 010 at ten instead of octal eight.
    std::string digits = t.substr(!t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0);
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits = digits.substr(2);
    }
    // strtoull would accept a second sign or a space here, as in +-5, so the first character must
    // be a letter or digit. Wrong letters are caught by the end check.
    if (digits.empty() || !std::isalnum(static_cast<unsigned char>(digits[0]))) return fail("malformed integer");
    char* end = nullptr;
    errno = 0;
    const unsigned long long mag = std::strtoull(digits.c_str(), &end, base);
    if (*end || errno) return fail("malformed integer \"" + t + "\"");
    // The negative side reaches one further than the positive, to 2^63.
    if (negative ? mag > 9223372036854775808ULL : mag > 9223372036854775807ULL) {
      return fail("integer out of range \"" + t + "\"");
    }
    // Negating while still unsigned avoids signed overflow: 2^63 stays 2^63 and converts to the
    // lowest int64.
    out = Value(negative ? static_cast<long long>(0 - mag) : static_cast<long long>(mag));
    return true;
  }
  if (open.name == "real") {
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // The empty case needs its own test, since strtod then stops at the terminator just as after a
    // full match. Looking for x refuses hexadecimal floats, which strtod would take.
    if (t.empty() || *end || (t.find_first_of("xX") != std::string::npos)) return fail("malformed real \"" + t + "\"");
    out = Value(d);
    return true;
  }
  if (open.name == "date") {
    std::tm tm{};
    int y, mo, d, h, mi, s;
    char z = 0;
    int used = 0;
    // The form is exactly 20 characters; %n records how many were consumed and does not count
    // among the 7 conversions. Second 60 is let through for leap seconds.
    if (t.size() != 20 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z, &used) != 7 ||
        used != 20 || z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
      return fail("malformed date \"" + t + "\"");
    // tm counts years from 1900 and months from 0, so 2017-03 is stored as 117 and 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, as the Z demands; mktime would apply the local time zone.
    out = Value::date(std::chrono::system_clock::from_time_t(timegm(&tm)));
    return true;
  }
  if (open.name == "data") {
    // Takes the untrimmed text because base64Decode ignores white space itself.
    auto bytes = base64Decode(text);
    if (!bytes) return fail("malformed base64 in <data>");
    out = Value::data(std::move(*bytes));
    return true;
  }
  return fail("unknown element <" + open.name + ">");
}

}  // namespace

std::optional<Value> readXmlPlist(std::string_view text, std::string* error) {
  XmlReader r(text);
  auto v = r.document();
  // error is written only on failure and may be null.
  if (!v && error) *error = r.error();
  return v;
}

std::optional<Value> readPlist(std::string_view bytes, std::string* error) {
  // Compares just six bytes, so a binary list of another version gets the binary reader's message
  // instead of an XML error.
  if (bytes.substr(0, 6) == "bplist") return readBinaryPlist(bytes, error);
  return readXmlPlist(bytes, error);
}

}  // namespace orv::platform
