// Text functions of the workspace core that every request handler uses:
// reading one value of a screen's request text, UTF-8 <-> GBK (the gateway
// speaks GBK), URL encoding, splitting, an XML item, version comparison and
// reading a whole store file. Heap results are malloc'ed; the caller frees
// them. All are re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "security/fsm/fsm.h"

// Longest value Mavlen_GetReqContent returns.
inline constexpr uint32_t MAVLEN_REQ_CONTENT_MAX = 16384;

// The value of `key` in a request text of "key=value" entries joined by
// "&nxsp". A key matches only at the start of the text or right after a
// separator, and only when "=" follows it; a key text ending in "=" meets the
// request's "==". Null when absent, for a last value that is empty or too
// long, or without memory; a value before a separator is cut to the maximum.
char* Mavlen_GetReqContent(const char* request, const char* key);
// The whole value of `key` (entries found as above), however long; an empty
// value counts as present. False when the key is absent or an argument null.
bool Mavlen_GetReqContentWhole(const char* request, const char* key, std::string* out);

// 0 with *out = a new GBK text in length + 1 zeroed bytes; 1 on null
// arguments, a character outside GBK, or no memory.
uint32_t Orvanta_API_Utf8ToGBK(const char* utf8, uint32_t length, char** out);
// 0 with *out = a new UTF-8 text in 2 * length + 2 zeroed bytes; 1 on null
// arguments, a malformed text or no memory.
uint32_t Orvanta_API_GBKToUtf8(const char* gbk, uint32_t length, char** out);
// 0 with *out = the URL-encoded GBK form of the text; 1 when the conversion
// or the encoding fails.
uint32_t Orvanta_API_Utf8ToGBKandUrlEncode(const char* utf8, char** out);
// printf into a string sized from its content.
std::string Mavlen_FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs that a long text was handed over, without the text itself.
void Orvanta_API_PrintLongStr(const char* text);
// 0 with the text between the first "<name>" and the first "</name>"; 1 when
// a tag is missing, the value is empty or misplaced, or it does not fit.
uint32_t Orvanta_API_ParseXmlItem(const char* text, const char* name, char* out, uint32_t outSize);
// 1 when the offered version is newer than the own one (byte-wise text
// comparison; "2.2.10xx" up to "2.2.1069" never counts as newer), else 0.
uint32_t Orvanta_API_CheckVersionUpdate(const char* offered, const char* own);

// Splits at any of the separator characters not preceded by `escape`; empty
// pieces are skipped; the last of maxPieces pieces takes the rest. Trailing
// white space of the text is removed in place. A new array of *count new
// texts (the empty array for an empty text); null for a null count or text.
char** mSplit(char* text, const char* separators, int maxPieces, int* count, char escape);
// Frees the texts and the array, and clears the pointer.
void mSplitFree(char*** pieces, int count);

// The whole open store file as a new NUL-terminated text; *count its bytes.
char* Orvanta_Util_ReadThirdAppFile(FSM_FileHandle* file, uint32_t* count);

// Percent-encodes up to `length` bytes of text (or to its terminator) into
// dest: letters, digits and ' ( ) * - . _ ~ stay. Stops once the written
// length has reached `limit`, so up to two bytes past it may be written; no
// terminator. *written the length. 0, or 1 for a missing pointer.
uint32_t urlEncode(const char* text, uint32_t length, char* dest, uint32_t limit, uint32_t* written);
