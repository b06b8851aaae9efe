// Test helpers: parse a copy of a document and list its tokens.
#pragma once

#include <string>
#include <vector>

#include "base/tools/xml.h"

namespace orv::test {

struct Token {
  uint32_t kind;
  uint32_t depth;
  std::string text;
  bool operator==(const Token&) const = default;
};

std::string ToString(const Token& t);
std::string ToString(const std::vector<Token>& tokens);

// A document over its own buffer; the buffer is exactly the document's bytes
// followed by a guard that parsing must never touch.
class ParsedDoc {
 public:
  explicit ParsedDoc(const std::string& text);
  ~ParsedDoc() { EXML_close(doc_); }
  ParsedDoc(const ParsedDoc&) = delete;
  ParsedDoc& operator=(const ParsedDoc&) = delete;

  bool ok() const { return ok_; }
  EXML_DOC_S* doc() const { return doc_; }
  // Tokens with their text sliced from an untouched copy of the input.
  std::vector<Token> tokens() const;
  std::string buffer() const { return std::string(buffer_.data(), size_); }
  bool guardIntact() const;

 private:
  std::string original_;
  std::vector<char> buffer_;
  uint32_t size_;
  EXML_DOC_S* doc_;
  bool ok_;
};

}  // namespace orv::test
