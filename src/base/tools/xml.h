// Small non-validating XML tokenizer over a caller's buffer. The text is not
// copied: tokens are (kind, depth, length, offset) words, and a successful
// parse writes a NUL after every token's text so that names and texts read as
// C strings inside the caller's buffer. Entity references stay verbatim;
// comments, CDATA sections and document-type declarations are skipped.
//
// A document is used by one thread at a time.
#pragma once

#include <cstdint>

// Token kinds.
enum : uint32_t {
  EXML_TOKEN_START = 0,      // element start; text = name
  EXML_TOKEN_END = 1,        // element end (also for a self-closing element); text = name
  EXML_TOKEN_TEXT = 2,       // text content, surrounding white space kept
  EXML_TOKEN_ATTR_NAME = 3,
  EXML_TOKEN_ATTR_VALUE = 4,  // without the quotes
  EXML_TOKEN_PI_TARGET = 5,
  EXML_TOKEN_PI_CONTENT = 6,
};

// Parse states.
enum : uint32_t {
  EXML_STATE_START = 0,
  EXML_STATE_OUTSIDE = 1,
  EXML_STATE_LT = 2,
  EXML_STATE_START_NAME = 3,
  EXML_STATE_END_NAME = 4,
  EXML_STATE_CONTENT = 5,
  EXML_STATE_IN_TAG = 6,
  EXML_STATE_ATTR_VALUE = 7,
  EXML_STATE_PI = 8,
  EXML_STATE_BANG = 9,
  EXML_STATE_FAILED = 10,
  EXML_STATE_DONE = 11,
};

inline constexpr uint32_t EXML_MAX_CHUNKS = 64;
inline constexpr uint32_t EXML_MAX_DEPTH = 128;
inline constexpr uint32_t EXML_MAX_TOKEN_LENGTH = 0xFFFFF;  // the 20-bit length field

// Word 0: kind (bits 0-3), depth (bits 4-11), length (bits 12-31).
// Word 1: offset of the token's text in the document text.
struct EXML_TOKEN_S {
  uint32_t word;
  uint32_t offset;
};

struct EXML_OPEN_S {
  uint32_t word;  // the element start's word 0
  uint32_t offset;
};

struct EXML_DOC_S {
  char* text;
  uint32_t ownsText;  // closing frees the text (never set by the constructor)
  uint32_t size;
  uint32_t pos;
  uint32_t mark;
  uint32_t nameOffset;  // start tag being read, for a self-closing end
  uint32_t nameLength;
  int32_t atEnd;  // -1 once a scan reached the end of the text
  uint32_t state;
  char quote;
  uint32_t bomKind;  // 0 none, 2 UTF-8 mark, 3 UTF-16 mark
  int32_t root;
  EXML_TOKEN_S* chunks[EXML_MAX_CHUNKS];
  uint32_t tokensPerChunk;
  uint32_t tokenCount;
  EXML_OPEN_S stack[EXML_MAX_DEPTH];
  uint32_t depth;
  uint32_t keepText;  // EXML_keep_text was asked
  char* overwritten;  // then the byte under each token's terminator
};

EXML_DOC_S* EXML_createbystr(char* text, uint32_t size);
int EXML_parse(EXML_DOC_S* doc);  // -1 on success, 0 on failure
void EXML_close(EXML_DOC_S* doc);
// Asked before EXML_parse: the parse remembers the bytes its terminators
// replace, and EXML_restore_text puts them back (the caller's text reads
// as it came; the document's names and texts are then unusable). 0, or 1
// when asked too late or without memory for the record (then nothing can
// be restored).
int EXML_keep_text(EXML_DOC_S* doc);
int EXML_restore_text(EXML_DOC_S* doc);
int EXML_root(const EXML_DOC_S* doc);
const char* EXML_get_name(const EXML_DOC_S* doc, int index);
const char* EXML_get_text(const EXML_DOC_S* doc, int index);
int EXML_firstchild(const EXML_DOC_S* doc, int index);
int EXML_nextsibling(const EXML_DOC_S* doc, int index);

// Token inspection of a parsed document (tests, diagnostics): the token
// count, or -1 for a document that has not parsed; EXML_token_at returns 0,
// or -1 for such a document or an index out of range.
int EXML_token_count(const EXML_DOC_S* doc);
int EXML_token_at(const EXML_DOC_S* doc, int index, uint32_t* kind, uint32_t* depth,
                  uint32_t* offset, uint32_t* length);
