/*
 * Parses a private copy of the text once, in the constructor, and turns the parser's output into
 * printable tokens. tokens() applies the parser's offsets to the unmodified original, and
 * guardIntact() checks the bytes just past the size the parser was given.
 */
#include "xml_tokens.h"

#include <cstring>

namespace orv::test {

namespace {
constexpr char kGuard[] = "<GUARD>";  // would parse as a tag if it were read
}

std::string ToString(const Token& t) {
  return std::to_string(t.kind) + ":" + std::to_string(t.depth) + ":" + t.text;
}

std::string ToString(const std::vector<Token>& tokens) {
  std::string s;
  for (const Token& t : tokens) s += ToString(t) + "\n";
  return s;
}

ParsedDoc::ParsedDoc(const std::string& text)
    : original_(text), size_(static_cast<uint32_t>(text.size())) {
  buffer_.assign(text.begin(), text.end());
  // sizeof counts the terminating NUL, so eight bytes follow the document, outside the size passed
  // on below.
  buffer_.insert(buffer_.end(), kGuard, kGuard + sizeof kGuard);
  doc_ = EXML_createbystr(buffer_.data(), size_);
  ok_ = doc_ != nullptr && EXML_parse(doc_) == -1;
}

std::vector<Token> ParsedDoc::tokens() const {
  std::vector<Token> out;
  const int count = EXML_token_count(doc_);
  for (int i = 0; i < count; ++i) {
    uint32_t kind = 0, depth = 0, offset = 0, length = 0;
    if (EXML_token_at(doc_, i, &kind, &depth, &offset, &length) != 0) break;
    out.push_back({kind, depth, original_.substr(offset, length)});
  }
  return out;
}

bool ParsedDoc::guardIntact() const {
  return memcmp(buffer_.data() + size_, kGuard, sizeof kGuard) == 0;
}

}  // namespace orv::test
