// Bounded formatter that logs its failures; apart from the other text tools
// because it needs the bounded functions and the tunnel logger.
#include <cstdarg>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "base/tools/string_tools.h"

int Tools_safe_snprintf_s(unsigned long line, char* buffer, size_t bufferSize, size_t count,
                          const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int written = vsnprintf_s(buffer, bufferSize, count, format, ap);
  va_end(ap);
  if (written < 0) {
    TLOG(DIAG_LEVEL_ERR, "snprintf_s error! please check input [%lu] [%lu] [%lu]", line,
         static_cast<unsigned long>(bufferSize), static_cast<unsigned long>(count));
    return 0;
  }
  return written;
}
