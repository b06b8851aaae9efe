// Small XML tokenizer: a state machine over the caller's text (states in
// xml.h). Scans never read at or past doc->size; the text is written only
// after the whole document has parsed (one NUL after each token's text), so a
// failed parse leaves it untouched.
//
// A parse succeeds only when the scan ends outside every element, between
// items: a text that stops inside a tag, a declaration, a comment or a
// processing instruction fails.
#include "base/tools/xml.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte from 0x80 up counts, so UTF-8 names pass without being decoded; a digit, hyphen or
// colon cannot start a name.
constexpr bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

// Bytes that end a name. Digits, colons, hyphens and dots are left out, so "ns:item-1" is read as
// one name.
struct DelimiterTable {
  bool is[256] = {};
  constexpr DelimiterTable() {
    for (unsigned char c : std::string_view(" \t\r\n<>/!&=?'[]{}\"\\")) is[c] = true;
  }
};
constexpr DelimiterTable kDelimiters;

// A token's word packs kind in bits 0-3, depth in bits 4-11 and length from bit 12 up. Depth 2 and
// length 5 give 0x5020 plus the kind: shifting by 4 and masking gives 2, shifting by 12 gives 5.
constexpr uint32_t Kind(uint32_t word) { return word & 0xF; }
constexpr uint32_t Depth(uint32_t word) { return (word >> 4) & 0xFF; }
constexpr uint32_t Length(uint32_t word) { return word >> 12; }

// The handler of the current state consumes its part of the text, sets the next state and returns
// false to fail the parse. All progress lives in the document, and tokens are added and elements
// opened or closed only in Emit.
class Tokenizer {
 public:
  explicit Tokenizer(EXML_DOC_S& doc) : d_(doc), text_(reinterpret_cast<unsigned char*>(doc.text)) {}

  bool Run() {
    if (!StartMark()) return false;
    d_.state = EXML_STATE_OUTSIDE;
    while (d_.state != EXML_STATE_FAILED) {
      bool ok = true;
      switch (d_.state) {
        case EXML_STATE_OUTSIDE:
          SkipSpace();
          // The only successful exit. Empty or blank text also gets here, with no token and the
          // root still -1.
          if (AtEnd()) return d_.depth == 0;
          ok = Peek() == '<';
          ++d_.pos;
          d_.state = EXML_STATE_LT;
          break;
        case EXML_STATE_LT: ok = AfterLt(); break;
        case EXML_STATE_START_NAME: ok = StartName(); break;
        case EXML_STATE_END_NAME: ok = EndName(); break;
        case EXML_STATE_CONTENT: ok = Content(); break;
        case EXML_STATE_IN_TAG: ok = InTag(); break;
        case EXML_STATE_ATTR_VALUE: ok = AttrValue(); break;
        case EXML_STATE_PI: ok = Instruction(); break;
        case EXML_STATE_BANG: ok = Bang(); break;
        default: ok = false; break;
      }
      if (!ok) d_.state = EXML_STATE_FAILED;
    }
    return false;
  }

 private:
  bool AtEnd() {
    if (d_.pos < d_.size) return false;
    d_.atEnd = -1;
    return true;
  }
  unsigned char Peek() const { return text_[d_.pos]; }  // only when !AtEnd()
  bool Follows(std::string_view s) const {
    return d_.size - d_.pos >= s.size() && memcmp(text_ + d_.pos, s.data(), s.size()) == 0;
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) ++d_.pos;
  }
  // Offset of the first `s` at or after pos, or size.
  uint32_t Find(std::string_view s) const {
    const std::string_view rest(reinterpret_cast<const char*>(text_) + d_.pos, d_.size - d_.pos);
    const size_t at = rest.find(s);
    return at == std::string_view::npos ? d_.size : d_.pos + static_cast<uint32_t>(at);
  }
  // Evaluated after an END token has been emitted, so closing the root already counts as depth 0
  // and leads back outside.
  uint32_t NextState() const { return d_.depth > 0 ? EXML_STATE_CONTENT : EXML_STATE_OUTSIDE; }

  bool StartMark() {
    if (d_.size >= 3 && text_[0] == 0xEF && text_[1] == 0xBB && text_[2] == 0xBF) {
      d_.bomKind = 2;
      d_.pos = 3;
    } else if (d_.size >= 2 && ((text_[0] == 0xFF && text_[1] == 0xFE) ||
                                (text_[0] == 0xFE && text_[1] == 0xFF))) {
      d_.bomKind = 3;  // UTF-16 is not supported
      d_.state = EXML_STATE_FAILED;
      return false;
    }
    return true;
  }

  // Reads a name at pos; false when none starts there.
  bool ReadName(uint32_t* offset, uint32_t* length) {
    if (AtEnd() || !IsNameStart(Peek())) return false;
    const uint32_t start = d_.pos;
    while (!AtEnd() && !kDelimiters.is[Peek()]) ++d_.pos;
    *offset = start;
    *length = d_.pos - start;
    return true;
  }
  bool NextIsOneOf(std::string_view chars) {
    return !AtEnd() && chars.find(static_cast<char>(Peek())) != std::string_view::npos;
  }

  bool AfterLt() {
    if (AtEnd()) return false;
    const unsigned char c = Peek();
    if (c == '!' || c == '/' || c == '?') {
      ++d_.pos;
      d_.state = c == '!' ? EXML_STATE_BANG : c == '/' ? EXML_STATE_END_NAME : EXML_STATE_PI;
      return true;
    }
    if (IsSpace(c) || c == '<' || c == '>') return false;
    d_.state = EXML_STATE_START_NAME;
    return true;
  }

  bool StartName() {
    uint32_t off = 0, len = 0;
    if (!ReadName(&off, &len) || NextIsOneOf("!&")) return false;
    if (!Emit(EXML_TOKEN_START, off, len)) return false;
    // Kept because "/>" has no name of its own: InTag closes the element with this span.
    d_.nameOffset = off;
    d_.nameLength = len;
    SkipSpace();
    d_.state = EXML_STATE_IN_TAG;
    return true;
  }

  bool EndName() {
    uint32_t off = 0, len = 0;
    if (!ReadName(&off, &len) || NextIsOneOf("!/")) return false;
    if (!Emit(EXML_TOKEN_END, off, len)) return false;
    SkipSpace();
    if (AtEnd() || Peek() != '>') return false;
    ++d_.pos;
    d_.state = NextState();
    return true;
  }

  bool Content() {
    // The mark is taken before blanks are skipped, so text keeps its leading blanks while a run of
    // blanks alone gives no token. In "<a> x</a>" mark is 3, pos 4 and lt 5, and the token covers
    // 2 bytes from offset 3.
    d_.mark = d_.pos;
    SkipSpace();
    const uint32_t lt = Find("<");
    // Content is read only inside an element, so without another "<" that element is never closed.
    if (lt == d_.size) return false;
    if (d_.pos < lt && !Emit(EXML_TOKEN_TEXT, d_.mark, lt - d_.mark)) return false;
    d_.pos = lt + 1;
    d_.state = EXML_STATE_LT;
    return true;
  }

  bool InTag() {
    if (Follows("/>")) {
      d_.pos += 2;
      if (!Emit(EXML_TOKEN_END, d_.nameOffset, d_.nameLength)) return false;
      d_.state = NextState();
      return true;
    }
    if (Follows(">")) {
      ++d_.pos;
      d_.state = EXML_STATE_CONTENT;
      return true;
    }
    uint32_t off = 0, len = 0;
    if (!ReadName(&off, &len)) return false;
    SkipSpace();
    if (AtEnd() || Peek() != '=') return false;
    ++d_.pos;
    if (!Emit(EXML_TOKEN_ATTR_NAME, off, len)) return false;
    SkipSpace();
    if (AtEnd() || (Peek() != '\'' && Peek() != '"')) return false;
    d_.quote = static_cast<char>(Peek());
    ++d_.pos;
    d_.state = EXML_STATE_ATTR_VALUE;
    return true;
  }

  bool AttrValue() {
    const uint32_t start = d_.pos;
    while (!AtEnd() && Peek() != static_cast<unsigned char>(d_.quote)) {
      if (Peek() == '<') return false;
      ++d_.pos;
    }
    if (AtEnd()) return false;
    if (!Emit(EXML_TOKEN_ATTR_VALUE, start, d_.pos - start)) return false;
    ++d_.pos;
    SkipSpace();
    if (AtEnd()) return false;
    if (Peek() == '>') {
      ++d_.pos;
      d_.state = EXML_STATE_CONTENT;
    } else {
      d_.state = EXML_STATE_IN_TAG;
    }
    return true;
  }

  bool Instruction() {
    uint32_t off = 0, len = 0;
    if (!ReadName(&off, &len) || NextIsOneOf("!&/")) return false;
    // The target's terminator goes right behind it: that byte must not
    // belong to the content.
    if (AtEnd() || !(IsSpace(Peek()) || Follows("?>"))) return false;
    if (!Emit(EXML_TOKEN_PI_TARGET, off, len)) return false;
    SkipSpace();
    const uint32_t close = Find("?>");
    if (close == d_.size) return false;
    if (close > d_.pos && !Emit(EXML_TOKEN_PI_CONTENT, d_.pos, close - d_.pos)) return false;
    d_.pos = close + 2;
    d_.state = NextState();
    return true;
  }

  bool SkipTo(std::string_view opener, std::string_view closer) {
    // Stepping over the opener first keeps its bytes from serving as the closer: in "<!-->" the
    // second hyphen and the ">" do not end the comment. Skipped sections give no tokens.
    d_.pos += static_cast<uint32_t>(opener.size());
    const uint32_t close = Find(closer);
    if (close == d_.size) return false;
    d_.pos = close + static_cast<uint32_t>(closer.size());
    d_.state = NextState();
    return true;
  }

  bool Bang() {
    if (Follows("[CDAT")) return SkipTo("[CDAT", "]>");
    if (Follows("DOCTYPE")) return SkipTo("DOCTYPE", ">");
    if (Follows("--")) return SkipTo("--", "->");
    return false;
  }

  // START is recorded at the depth before it opens and END at the depth after it closes, so the
  // two match. In "<a><b>x</b></a>" a gets 0, b 1 and x 2, the END of b 1 and that of a 0;
  // attributes, like text, sit one level below their element. The lookups further down rest on
  // this.
  bool Emit(uint32_t kind, uint32_t offset, uint32_t length) {
    if (length > EXML_MAX_TOKEN_LENGTH) return false;
    uint32_t depth = d_.depth;
    if (kind == EXML_TOKEN_START) {
      if (d_.depth == 0 && d_.root != -1) return false;  // one root only
      if (d_.depth >= EXML_MAX_DEPTH) return false;
    } else if (kind == EXML_TOKEN_END) {
      if (d_.depth == 0) return false;
      // The innermost open element must bear the same name, byte for byte, letter case included.
      const EXML_OPEN_S& open = d_.stack[d_.depth - 1];
      if (Length(open.word) != length || memcmp(text_ + open.offset, text_ + offset, length) != 0) {
        return false;
      }
      depth = d_.depth - 1;
    }
    const uint32_t index = d_.tokenCount;
    // Chunks are allocated when first reached and are not moved, so growth copies nothing. With
    // 256 tokens per chunk, index 600 falls in chunk 2, slot 88.
    const uint32_t chunk = index / d_.tokensPerChunk;
    if (chunk >= EXML_MAX_CHUNKS) return false;
    if (d_.chunks[chunk] == nullptr) {
      d_.chunks[chunk] = static_cast<EXML_TOKEN_S*>(calloc(d_.tokensPerChunk, sizeof(EXML_TOKEN_S)));
      if (d_.chunks[chunk] == nullptr) return false;
    }
    const uint32_t word = kind | (depth << 4) | (length << 12);
    d_.chunks[chunk][index % d_.tokensPerChunk] = {word, offset};
    ++d_.tokenCount;
    if (kind == EXML_TOKEN_START) {
      if (d_.depth == 0) d_.root = static_cast<int32_t>(index);
      d_.stack[d_.depth++] = {word, offset};
    } else if (kind == EXML_TOKEN_END) {
      --d_.depth;
    }
    return true;
  }

  EXML_DOC_S& d_;
  unsigned char* text_;
};

// Returns null unless the parse is done, which makes lookups fail before a parse, after a failed
// one and after EXML_restore_text; a null past the last token also ends the callers' loops.
const EXML_TOKEN_S* TokenAt(const EXML_DOC_S* doc, int index) {
  if (doc == nullptr || doc->state != EXML_STATE_DONE || index < 0 ||
      static_cast<uint32_t>(index) >= doc->tokenCount) {
    return nullptr;
  }
  const auto i = static_cast<uint32_t>(index);
  return &doc->chunks[i / doc->tokensPerChunk][i % doc->tokensPerChunk];
}

const EXML_TOKEN_S* ElementAt(const EXML_DOC_S* doc, int index) {
  const EXML_TOKEN_S* t = TokenAt(doc, index);
  return t != nullptr && Kind(t->word) == EXML_TOKEN_START ? t : nullptr;
}

// Walks forward from the element at `index` until its end token; returns the
// first token of `kind` at depth + 1, or -1.
int FindInside(const EXML_DOC_S* doc, int index, uint32_t kind) {
  const EXML_TOKEN_S* element = ElementAt(doc, index);
  if (element == nullptr) return -1;
  const uint32_t depth = Depth(element->word);
  for (int j = index + 1; const EXML_TOKEN_S* t = TokenAt(doc, j); ++j) {
    const uint32_t k = Kind(t->word);
    // Descendants further down have a greater depth and match neither test. From a in
    // "<a><b/>x</a>", the search for text passes over both tokens of b and returns x.
    if (k == EXML_TOKEN_END && Depth(t->word) == depth) return -1;
    if (k == kind && Depth(t->word) == depth + 1) return j;
  }
  return -1;
}

}  // namespace

// Keeps the pointer without copying: the text must stay alive and writable while the document is
// used. calloc leaves ownsText 0, so a document as set up here does not free its text on
// EXML_close.
EXML_DOC_S* EXML_createbystr(char* text, uint32_t size) {
  if (text == nullptr && size != 0) return nullptr;
  auto* doc = static_cast<EXML_DOC_S*>(calloc(1, sizeof(EXML_DOC_S)));
  if (doc == nullptr) return nullptr;
  doc->text = text;
  doc->size = size;
  doc->state = EXML_STATE_OUTSIDE;
  doc->root = -1;
  // Larger texts get larger chunks, as the number of chunks is limited: 200000 bytes give 256 * (1
  // + 3) = 1024 tokens per chunk.
  doc->tokensPerChunk = 256u * (1u + size / 65536u);
  return doc;
}

// Returns -1 on success and 0 on failure, and a document gets one scan only: after a failure it
// cannot be parsed again.
int EXML_parse(EXML_DOC_S* doc) {
  if (doc == nullptr) return 0;
  if (doc->state == EXML_STATE_DONE) return -1;  // already cut into C strings
  if (doc->state != EXML_STATE_OUTSIDE || doc->pos != 0 || doc->tokenCount != 0) return 0;
  if (!Tokenizer(*doc).Run()) {
    doc->state = EXML_STATE_FAILED;
    return 0;
  }
  // Every terminator must land inside the text; check all before writing any.
  for (uint32_t i = 0; i < doc->tokenCount; ++i) {
    const EXML_TOKEN_S& t = doc->chunks[i / doc->tokensPerChunk][i % doc->tokensPerChunk];
    // Widened to 64 bits so the sum cannot wrap around and pass the test.
    if (static_cast<uint64_t>(t.offset) + Length(t.word) >= doc->size) {
      doc->state = EXML_STATE_FAILED;
      return 0;
    }
  }
  if (doc->keepText != 0 && doc->tokenCount != 0) {
    // Failure of this allocation does not fail the parse; EXML_restore_text then returns 1.
    doc->overwritten = static_cast<char*>(malloc(doc->tokenCount));
  }
  for (uint32_t i = 0; i < doc->tokenCount; ++i) {
    const EXML_TOKEN_S& t = doc->chunks[i / doc->tokensPerChunk][i % doc->tokensPerChunk];
    char& end = doc->text[t.offset + Length(t.word)];
    // The byte is saved before it is cut. In "<a/>" both tokens end at byte 2, so the first record
    // holds "/" and the second the zero already written.
    if (doc->overwritten != nullptr) doc->overwritten[i] = end;
    end = '\0';
  }
  doc->state = EXML_STATE_DONE;
  return -1;
}

// Accepted only between creation and parse, since the bytes are saved while the terminators are
// written.
int EXML_keep_text(EXML_DOC_S* doc) {
  if (doc == nullptr || doc->state != EXML_STATE_OUTSIDE || doc->tokenCount != 0) return 1;
  doc->keepText = 1;
  return 0;
}

int EXML_restore_text(EXML_DOC_S* doc) {
  if (doc == nullptr || doc->state != EXML_STATE_DONE) return 1;
  if (doc->tokenCount == 0) return 0;
  if (doc->overwritten == nullptr) return 1;
  // Backwards: where two tokens end at one byte, the first one's record
  // holds the byte as it came.
  for (uint32_t i = doc->tokenCount; i-- > 0;) {
    const EXML_TOKEN_S& t = doc->chunks[i / doc->tokensPerChunk][i % doc->tokensPerChunk];
    doc->text[t.offset + Length(t.word)] = doc->overwritten[i];
  }
  free(doc->overwritten);
  doc->overwritten = nullptr;
  doc->state = EXML_STATE_FAILED;  // names and texts are gone
  return 0;
}

// Names and texts handed out earlier point into the document's text, so where it is owned they end
// with this call.
void EXML_close(EXML_DOC_S* doc) {
  if (doc == nullptr) return;
  free(doc->overwritten);
  for (EXML_TOKEN_S* chunk : doc->chunks) free(chunk);
  if (doc->ownsText) free(doc->text);
  free(doc);
}

int EXML_root(const EXML_DOC_S* doc) {
  if (doc == nullptr || doc->state != EXML_STATE_DONE) return -1;
  return doc->root;
}

const char* EXML_get_name(const EXML_DOC_S* doc, int index) {
  const EXML_TOKEN_S* t = ElementAt(doc, index);
  return t != nullptr ? doc->text + t->offset : nullptr;
}

// Null means the index is no element, "" that it has no text directly inside. The text is returned
// as written: a reference such as "&amp;" is not decoded.
const char* EXML_get_text(const EXML_DOC_S* doc, int index) {
  if (ElementAt(doc, index) == nullptr) return nullptr;
  const int text = FindInside(doc, index, EXML_TOKEN_TEXT);
  return text >= 0 ? doc->text + TokenAt(doc, text)->offset : "";
}

int EXML_firstchild(const EXML_DOC_S* doc, int index) {
  return FindInside(doc, index, EXML_TOKEN_START);
}

int EXML_nextsibling(const EXML_DOC_S* doc, int index) {
  const EXML_TOKEN_S* element = ElementAt(doc, index);
  if (element == nullptr) return -1;
  const uint32_t depth = Depth(element->word);
  for (int j = index + 1; const EXML_TOKEN_S* t = TokenAt(doc, j); ++j) {
    // The element's own END has the same depth but is no START, so it is passed over; a lower
    // depth is the parent's END and closes the search. For the root the tokens simply run out.
    if (Depth(t->word) < depth) return -1;
    if (Kind(t->word) == EXML_TOKEN_START && Depth(t->word) == depth) return j;
  }
  return -1;
}

int EXML_token_count(const EXML_DOC_S* doc) {
  if (doc == nullptr || doc->state != EXML_STATE_DONE) return -1;
  return static_cast<int>(doc->tokenCount);
}

// Any output pointer may be null to leave that value out; offset counts bytes from the start of
// the text, a byte-order mark included.
int EXML_token_at(const EXML_DOC_S* doc, int index, uint32_t* kind, uint32_t* depth,
                  uint32_t* offset, uint32_t* length) {
  const EXML_TOKEN_S* t = TokenAt(doc, index);
  if (t == nullptr) return -1;
  if (kind != nullptr) *kind = Kind(t->word);
  if (depth != nullptr) *depth = Depth(t->word);
  if (offset != nullptr) *offset = t->offset;
  if (length != nullptr) *length = Length(t->word);
  return 0;
}
