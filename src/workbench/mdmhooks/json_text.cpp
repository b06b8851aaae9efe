// Small JSON text functions used without the JSON library: escaping a text
// for a JSON template, escaping the strings of a finished JSON text, reading
// one "key": value pair and one organisation or asset-group entry.
//
// Three escape sets live side by side and stay distinct: this file's full
// set for a text put into a template (control bytes included), the core's
// three pairs (Orvanta_Util_ReplaceSepcialSymbolForJson) for the strings of
// a finished text, and the JSON library's own output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

// The escape of one byte, or null for a byte copied as it is.
const char* EscapeOf(unsigned char c, char (&hex)[8]) {
  switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  if (c < 0x20) {
    // A raw control byte would make the text no JSON at all.
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    return hex;
  }
  return nullptr;
}

}  // namespace

uint32_t Orvanta_API_AppendStr(char** buffer, uint32_t* size, const char* text) {
  if (buffer == nullptr || *buffer == nullptr || size == nullptr || text == nullptr) return 1;
  const size_t used = std::strlen(*buffer);
  const size_t piece = std::strlen(text);
  if (used + piece + 1 < *size) {
    std::memcpy(*buffer + used, text, piece + 1);
    return 0;
  }
  const size_t grown = used + piece + 16;
  char* bigger = static_cast<char*>(std::calloc(grown, 1));
  if (bigger == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_AppendStr failed to malloc pcTmp.");
    return 1;
  }
  std::memcpy(bigger, *buffer, used);
  std::memcpy(bigger + used, text, piece + 1);
  std::free(*buffer);
  *buffer = bigger;
  *size = static_cast<uint32_t>(grown);
  return 0;
}

uint32_t Orvanta_API_ProcJsonSpecChar(const char* text, char** out) {
  if (text == nullptr || out == nullptr) return 1;
  // Sized from the content: each escape is known before anything is written.
  size_t need = 1;
  char hex[8];
  for (const char* p = text; *p != '\0'; ++p) {
    const char* e = EscapeOf(static_cast<unsigned char>(*p), hex);
    need += e != nullptr ? std::strlen(e) : 1;
  }
  char* buffer = static_cast<char*>(std::calloc(need + 1, 1));
  if (buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "When process json, failed to malloc %lu bytes!", static_cast<unsigned long>(need));
    return 1;
  }
  uint32_t size = static_cast<uint32_t>(need) + 1;
  // The buffer has room for every piece: AppendStr never grows it here.
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char* e = EscapeOf(static_cast<unsigned char>(*p), hex);
    if (e == nullptr) {
      buffer[n++] = *p;
      continue;
    }
    buffer[n] = '\0';
    if (Orvanta_API_AppendStr(&buffer, &size, e) != 0) {
      std::free(buffer);
      return 1;
    }
    n += std::strlen(e);
  }
  buffer[n] = '\0';
  *out = buffer;
  return 0;
}

uint32_t Orvanta_Util_ReplaceSepcialSymbolInJson(char* text, uint32_t bufferSize) {
  if (text == nullptr || bufferSize == 0) return 1;
  char* work = static_cast<char*>(std::calloc(bufferSize, 1));
  if (work == nullptr) return 1;
  const char* src = text;
  size_t n = 0;
  const size_t limit = bufferSize - 1;
  while (*src != '\0' && n < limit) {
    const char c = *src++;
    work[n++] = c;
    if (c != '"') continue;
    // A string runs to the next quote; a backslash does not protect it.
    const char* close = std::strchr(src, '"');
    if (close == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ReplaceSepcialSymbolInJson src string er");
      std::free(work);
      return 1;
    }
    const size_t length = static_cast<size_t>(close - src);
    const size_t room = limit - n;
    const size_t copied = length < room ? length : room;
    std::memcpy(work + n, src, copied);
    work[n + copied] = '\0';
    Orvanta_Util_ReplaceSepcialSymbolForJson(work + n, static_cast<uint32_t>(room + 1));
    n += std::strlen(work + n);
    if (n < limit) work[n++] = '"';
    src = close + 1;
  }
  work[n] = '\0';
  std::memcpy(text, work, n + 1);
  std::free(work);
  return 0;
}

uint32_t Orvanta_Util_GetTargetStr(const char* text, const char* key, char* buffer, uint32_t size) {
  if (text == nullptr || key == nullptr || buffer == nullptr || size == 0 || key[0] == '\0') return 1;
  const size_t keyLength = std::strlen(key);
  const char* at = std::strstr(text, key);
  while (at != nullptr && std::strncmp(at + keyLength, "\":", 2) != 0) at = std::strstr(at + keyLength, key);
  if (at == nullptr) return 1;
  const char* value = at + keyLength + 2;
  const char* end = nullptr;
  if (*value == '"') {
    ++value;
    end = std::strchr(value, '"');
  } else if (*value == '[') {
    ++value;
    end = std::strchr(value, ']');
  } else {
    end = std::strchr(value, ',');
    if (end == nullptr) end = std::strchr(value, '}');
  }
  if (end == nullptr) return 1;
  const size_t length = static_cast<size_t>(end - value);
  if (length > size - 1) return 1;
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  if (length == 0) MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Getting target str is null !");
  return 0;
}

uint32_t Orvanta_Util_ParseOneGroupInfo(uint32_t kind, const char* entry, MDM_GROUP_INFO_S* out) {
  if (entry == nullptr || out == nullptr) return 1;
  const char* idKey = nullptr;
  const char* nameKey = nullptr;
  const char* idError = nullptr;
  const char* nameError = nullptr;
  if (kind == 1) {
    idKey = "id", nameKey = "organiseName", idError = "get organiseId error.", nameError = "get organiseName error.";
  } else if (kind == 2) {
    idKey = "groupId", nameKey = "groupName", idError = "get groupId error.", nameError = "get groupName error.";
  } else {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "there is no this type.");
    return 1;
  }
  // "id" must not be found inside "groupId" and the like: the reader needs
  // the quote before the key too.
  const std::string quotedId = std::string("\"") + idKey;
  if (Orvanta_Util_GetTargetStr(entry, quotedId.c_str(), out->acId, sizeof out->acId) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s", idError);
    return 1;
  }
  const std::string quotedName = std::string("\"") + nameKey;
  if (Orvanta_Util_GetTargetStr(entry, quotedName.c_str(), out->acName, sizeof out->acName) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s", nameError);
    return 1;
  }
  Orvanta_Util_ReplaceSepcialSymbolForJson(out->acName, sizeof out->acName - 1);
  return 0;
}

uint32_t Orvanta_Util_GetLocalEndian(void) { return 0; }
