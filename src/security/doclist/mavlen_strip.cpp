#include <cstring>

#include "security/doclist/mavlen.h"

void Mavlen_Strip_String(char* text) {
  if (text == nullptr) return;
  // Never read past the documented buffer, even when the caller forgot the
  // terminator.
  size_t len = strnlen(text, MAVLEN_STRIP_BUFFER_LEN - 1);
  text[len] = '\0';
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      text[i] = '\0';
      len = i;
      break;
    }
  }
  size_t start = 0;
  while (start < len && (text[start] == ' ' || text[start] == '\t')) ++start;
  size_t end = len;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
}
