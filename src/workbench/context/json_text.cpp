// The JSON escaping and element-value functions the core shares with the MDM
// engine.
#include <cstdio>
#include <cstring>

#include "base/log/log_service.h"
#include "base/tools/string_tools.h"
#include "workbench/context/context.h"

namespace {

// Escapes text for JSON in place and finds the value of a tagged element without copying it. The
// escaping walks a fixed table of pairs and passes each to the in-place replacer, bounded by the
// caller's buffer size. The lookup hands back a pointer into the caller's own text with a length;
// the value has no NUL of its own and is usable only while that text is.
struct SymbolPair {
  const char* symbol;
  const char* escaped;
};

// Applied in this order; backslashes, a lone CR and a lone LF stay as they are.
constexpr SymbolPair g_specialSymbolMap[] = {
    {"\"", "\\\""},
    {"\r\n", "\\r\\n"},
    {"\t", "\\t"},
};

// Holds a tag of up to 60 characters: the closing form adds "</", ">" and the NUL.
constexpr size_t kTagSize = 64;

}  // namespace

char* Orvanta_Util_StrToJson(char* text, const char* pattern, const char* replacement, uint32_t bufferSize) {
  if (text == nullptr || pattern == nullptr || replacement == nullptr) return nullptr;
  return Tools_String_StrToJson(text, pattern, replacement, bufferSize);
}

uint32_t Orvanta_Util_ReplaceSepcialSymbolForJson(char* text, uint32_t bufferSize) {
  if (text == nullptr) return 1;
  for (const SymbolPair& pair : g_specialSymbolMap) Orvanta_Util_StrToJson(text, pair.symbol, pair.escaped, bufferSize);
  return 0;
}

uint32_t Mavlen_Main_GetElementValue(const char* text, const char* tag, const char** value, uint32_t* valueLen) {
  if (text == nullptr || tag == nullptr || value == nullptr || valueLen == nullptr) {
    Orvanta_API_Service_WriteLog("Common", ORVANTA_LOG_ERR, "Mavlen_Main_GetElementValue para err");
    return 1;
  }
  char open[kTagSize];
  char close[kTagSize];
  std::snprintf(open, sizeof open, "<%s>", tag);
  std::snprintf(close, sizeof close, "</%s>", tag);
  const char* begin = std::strstr(text, open);
  const char* end = std::strstr(text, close);
  if (begin == nullptr || end == nullptr || end <= begin) {
    Orvanta_API_Service_WriteLog("Common", ORVANTA_LOG_DEBUG, "Mavlen_Main_GetElementValue %s not found", tag);
    return 1;
  }
  // For "<a>12</a>" and tag "a", begin is at 0, start at 3 and end at 5, so the length is 2;
  // "<a></a>" has start equal to end and counts as empty.
  const char* start = std::strchr(begin, '>') + 1;
  if (start >= end) {
    Orvanta_API_Service_WriteLog("Common", ORVANTA_LOG_DEBUG, "Mavlen_Main_GetElementValue %s is empty", tag);
    return 1;
  }
  *value = start;
  *valueLen = static_cast<uint32_t>(end - start);
  return 0;
}
