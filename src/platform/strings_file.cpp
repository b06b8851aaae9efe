// The .strings reader of bundle.h.
#include "platform/bundle.h"
#include "platform/plist.h"
#include "platform/text.h"

namespace orv::platform {
namespace {

// One forward cursor, i_, shared by the helpers: each that succeeds leaves it just past what it
// consumed, and a failure anywhere abandons the whole parse. The text is only viewed, so it must
// outlive the parser.
class StringsParser {
 public:
  explicit StringsParser(std::string_view s) : s_(s) {}

  std::optional<Value::Dict> parse() {
    Value::Dict out;
    for (;;) {
      if (!skip()) return std::nullopt;
      if (i_ == s_.size()) return out;
      std::string key, value;
      if (!token(key) || !skip() || !expect('=') || !skip() || !token(value) || !skip() || !expect(';')) {
        return std::nullopt;
      }
      // A key given twice keeps its last value.
      out.insert_or_assign(std::move(key), Value(std::move(value)));
    }
  }

 private:
  bool expect(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // White space and comments; false for an unterminated comment.
  bool skip() {
    for (;;) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
      // substr is valid at i_ == size(), where it gives an empty view, so the end of the text
      // needs no check of its own.
      if (s_.substr(i_, 2) == "/*") {
        const auto end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return false;
        i_ = end + 2;
      } else if (s_.substr(i_, 2) == "//") {
        const auto end = s_.find('\n', i_);
        // A line comment may end the text without a newline.
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
      } else {
        return true;
      }
    }
  }
  bool token(std::string& out) {
    if (i_ >= s_.size()) return false;
    if (s_[i_] != '"') {
      // An unquoted word.
      const std::size_t start = i_;
      // '/' belongs to a word, so comment marks count only between tokens: a//b is one word.
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '.' ||
                                s_[i_] == '-' || s_[i_] == '$' || s_[i_] == ':' || s_[i_] == '/')) {
        ++i_;
      }
      out = std::string(s_.substr(start, i_ - start));
      return !out.empty();
    }
    ++i_;
    // Collected as UTF-16 so that the two halves of a pair, \UD83D then \UDE00, stand side by side
    // before fromUtf16 sees them.
    std::u16string u;
    std::string pending;  // raw UTF-8 bytes not yet converted
    // Raw bytes wait here so that a multi-byte character is converted whole. An escaped unit must
    // flush first, or it would land ahead of the text before it.
    auto flush = [&] {
      u += toUtf16(pending);
      pending.clear();
    };
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] != '\\') {
        pending += s_[i_++];
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case 'n': pending += '\n'; break;
        case 't': pending += '\t'; break;
        case 'r': pending += '\r'; break;
        case '"': pending += '"'; break;
        case '\\': pending += '\\'; break;
        case 'U':
        case 'u': {
          // Exactly four hex digits are needed: 00e9 builds 0, 0, 0xe, 0xe9.
          if (i_ + 4 > s_.size()) return false;
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
          }
          flush();
          u += static_cast<char16_t>(v);  // surrogate pairs come as two escapes
          break;
        }
        // Another escaped character stands for itself.
        default: pending += e; break;
      }
    }
    if (!expect('"')) return false;
    flush();
    out = fromUtf16(u);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Value::Dict> parseStringsFile(std::string_view bytes) {
  std::string text;
  // A byte order mark selects UTF-16; without one the bytes are taken as UTF-8, less their own
  // mark if present.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    const bool little = bytes[0] == '\xFF';
    std::u16string u;
    // A lone last byte is dropped. After FF FE, the bytes 41 00 give 0x0041.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      u += static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
    }
    text = fromUtf16(u);
  } else {
    text = std::string(bytes.substr(bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0));
  }
  // "bplist" counts only at the very start, "<plist" anywhere, since an XML header may come before
  // it.
  if (text.rfind("bplist", 0) == 0 || text.find("<plist") != std::string::npos) {
    auto v = readPlist(text);
    if (!v || v->type() != Value::Type::kDict) return std::nullopt;
    return v->asDict();
  }
  return StringsParser(text).parse();
}

}  // namespace orv::platform
