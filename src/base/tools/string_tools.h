// Text tools of the C cores: trimming, replace-all, a small XML item
// extractor, a logging bounded formatter, percent-encoding, Base64,
// case-insensitive comparison, a growing reallocation, the GBK <-> UCS-2 <->
// UTF-8 conversions used towards the gateway and a GB 18030 decoder. No
// function keeps state; all are re-entrant. Heap results are malloc'ed: the
// caller free()s them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// ---- text tools ----

// In place: cut at the first CR, then at the first LF, strip leading and
// trailing blanks and tabs.
void Tools_String_Trim(char* text);

// Replaces every pattern by replacement inside a buffer of bufferSize bytes
// (only when the replacement is not shorter than the pattern); cuts the text
// at the first occurrence whose replacement would not fit. Returns text.
char* Tools_String_StrToJson(char* text, const char* pattern, const char* replacement,
                             unsigned int bufferSize);

// Copies the text between the first "<name>" and the first "</name>" into out.
// 0, or 1 when a tag is missing, misplaced, or the text does not fit.
int Tools_String_ParseXmlItem(const char* xml, const char* name, char* out, unsigned int outSize);

// vsnprintf_s that logs its failures with the caller's line. Length written,
// or 0 on failure.
int Tools_safe_snprintf_s(unsigned long line, char* buffer, size_t bufferSize, size_t count,
                          const char* format, ...) __attribute__((format(printf, 5, 6)));

// Byte-order selector for the code-page functions (always 0: host order).
int Tools_String_GetLocalEndian(void);

// Results of Tools_String_URLEncode.
enum : int {
  TOOLS_URLENCODE_OK = 0,
  TOOLS_URLENCODE_BAD_ARG = 1,
  TOOLS_URLENCODE_TRUNCATED = 2,  // output full before the source ended
};

// Percent-encodes src (up to a NUL or srcLen bytes) into out; no terminator.
// *outLen receives the bytes written.
int Tools_String_URLEncode(const char* src, unsigned int srcLen, char* out, unsigned int outSize,
                           unsigned int* outLen);

// Heap buffer holding the percent-encoding of src; *outLen its length.
char* Orvanta_String_URLEncode(const char* src, unsigned int srcLen, unsigned int* outLen);

// Standard Base64 with padding, NUL-terminated heap text.
char* Tools_String_Code_Base64(const unsigned char* data, unsigned int len);
// The same encoding into a caller's buffer of at least (len + 2) / 3 * 4 + 1
// bytes; returns the characters written before the terminator.
size_t Tools_String_Base64EncodeTo(const unsigned char* data, size_t len, char* out);

// Lenient Base64 decoder: heap buffer of the decoded bytes plus a terminator;
// *outCount (when given) the number of decoded bytes. Text from outside (a
// peer, a file) goes through the strict decoder below instead.
unsigned char* Tools_String_Decode_Base64(const char* text, unsigned int len,
                                          unsigned int* outCount);
// Strict standard Base64: whole groups of four, "=" only as the last one or
// two characters, nothing else outside the alphabet. With skipSpace the
// blanks and line breaks of wrapped text (space, tab, CR, LF) are passed
// over. Heap buffer of the decoded bytes plus a terminator, *outCount (when
// given) the number of decoded bytes; null on malformed text or no memory.
unsigned char* Tools_String_Base64DecodeStrict(const char* text, size_t len, size_t* outCount,
                                               bool skipSpace);
// Decodes len characters of text in place, skipping every character outside
// the standard alphabet ("=" included); a tail of 2 or 3 characters gives 1
// or 2 bytes. Returns the bytes written (no terminator).
size_t Tools_String_Base64DecodeSkipping(char* text, size_t len);

// The file store's variant: "+" for 62, "-" for 63 (safe in file names), "="
// padding. Encodes into a buffer of at least (len + 2) / 3 * 4 + 1 bytes;
// returns the characters written before the terminator.
size_t Tools_String_StoreBase64EncodeTo(const unsigned char* data, size_t len, char* out);
// Strict decoder of the variant: whole groups of four, "=" only as the last
// one or two characters, nothing outside the alphabet. Writes at most
// len / 4 * 3 bytes to out; false on malformed text.
bool Tools_String_StoreBase64DecodeTo(const char* text, size_t len, unsigned char* out,
                                      size_t* outCount);

// ASCII a-z to upper case, in place.
void Tools_uppercase(char* text);

// Decimal text of value into buffer. 0, or -1 when it does not fit.
int Tools_ltoa(long value, char* buffer, unsigned int size);

// ASCII case-insensitive comparisons.
int Tools_String_Strnicmp(const char* a, const char* b, size_t n);
char* Tools_String_StriStr(const char* text, const char* needle);

// 0 when both null, 1 when exactly one is null, else strcmp.
int Tools_String_StrCmp(const char* a, const char* b);

// ---- secrets in log lines ----

// How a session id, token or similar secret may show in a log line: a few
// leading characters (none of a short one) and the length, "3fa8...(32)".
std::string Tools_String_MaskSecret(std::string_view secret);
// The text (a URL, a query, a request line) with the value of every secret
// parameter masked as above: "UserID", "SessionID", "password", "token",
// "ticket" and the like, any letter case, after "?", "&" or "&nxsp" or at the
// start; the user and session segments of "/mdm/<user>/<session>/" paths too.
std::string Tools_String_MaskUrlSecrets(std::string_view text);
// At most the first `head` characters of a document for a log line, secrets
// masked, followed by its length: "<?xml ...(2048 bytes)".
std::string Tools_String_LogHead(std::string_view document, size_t head = 64);

// Grows old (oldLen bytes) to a zero-filled block of newLen bytes in *outNew.
// 0, 2 bad argument, 3 no memory.
int Tools_realloc_s(void* old, size_t oldLen, void** outNew, size_t newLen);

// ---- code-page conversion (UCS-2 in host order; selector must be 0) ----

// GBK text up to its terminator -> UCS-2. Bytes written, or -1.
int Orvanta_StrConv_Gbk2Unicode(const char* gbk, uint16_t* out, unsigned int outSize,
                                int selector);
// UCS-2 up to a zero unit -> GBK. Bytes written, or -1.
int Orvanta_StrConv_Unicode2Gbk(const uint16_t* units, char* out, unsigned int outSize,
                                int selector);
// UCS-2 up to a zero unit -> UTF-8 (a surrogate pair becomes one 4-byte
// sequence). Bytes written, or -1.
int Orvanta_StrConv_Unicode2Utf8(const uint16_t* units, char* out, unsigned int outSize,
                                 int selector);
// UTF-8 up to its terminator -> UCS-2 (4-byte sequences become surrogate
// pairs). Units written, or -1.
int Orvanta_StrConv_Utf82Unicode(const char* utf8, uint16_t* out, unsigned int outUnits,
                                 int selector);

// GBK text (at most len bytes, or up to a terminator) -> NUL-terminated heap
// UTF-8 in *outText. 0, or 1 with *outText untouched.
int Tools_String_GBKToUtf8(const char* gbk, unsigned int len, char** outText);

namespace orv::tools {

// A blank of the trimming tools: space or tab.
inline constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One entry of the GBK code table: code = lead byte * 256 + trail byte.
struct GbkPair {
  uint16_t gbk;
  uint16_t ucs;
};

inline constexpr size_t kGbkCodeCount = 23940;

// The table sorted by GBK code, and the same pairs sorted by UCS-2 unit.
std::span<const GbkPair> GbkTableByCode();
std::span<const GbkPair> GbkTableByUnit();

// GB 18030 text (all of it, NULs included) -> UTF-8. ASCII bytes stand for
// themselves, two-byte codes go through the GBK table, four-byte codes of BMP
// characters through the range table below, and four-byte codes from
// 0x90308130 to 0xE3329A35 are U+10000 to U+10FFFF in order. nullopt for
// anything else: a lone 0x80 or 0xFF, a code cut off by the end, an invalid
// byte inside a code, or a four-byte code that stands for no character.
std::optional<std::string> Gb18030ToUtf8(std::string_view text);

// Four-byte codes of BMP characters, by linear index
// ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30: each
// range maps its first index to `ucs` and the following ones, up to the next
// range's first index, to the following units.
struct Gb18030Range {
  uint16_t index;
  uint16_t ucs;
};

inline constexpr size_t kGb18030BmpCodeCount = 39420;  // 0x81308130-0x8431A439

std::span<const Gb18030Range> Gb18030FourByteRanges();

}  // namespace orv::tools
