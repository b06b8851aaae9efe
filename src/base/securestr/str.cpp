// Bounded string copy and append. "Reset" for these functions means a
// terminator in the first byte of the destination.
#include <cstdint>
#include <cstring>

#include "base/securestr/securec.h"
#include "base/securestr/short_copy.h"

namespace {

// Half-open ranges [a, a + na) and [b, b + nb) share a byte.
bool Intersect(const char* a, size_t na, const char* b, size_t nb) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb ? pb - pa < na : pa - pb < nb;
}

// Short texts are the common case (names, numbers); inline moves beat the
// library call for them.
inline void CopyText(char* dest, const char* src, size_t n) {
  if (n <= 64) {
    orv::securestr::ShortCopy(reinterpret_cast<unsigned char*>(dest),
                              reinterpret_cast<const unsigned char*>(src), n);
  } else {
    std::memcpy(dest, src, n);
  }
}

inline int Reset(char* dest, int rc) {
  dest[0] = '\0';
  return rc;
}

bool BadSize(size_t destMax) { return destMax == 0 || destMax > SECUREC_MAX_SIZE; }

}  // namespace

int strcpy_s(char* dest, size_t destMax, const char* src) {
  if (BadSize(destMax)) return SECUREC_ERANGE;
  if (dest == nullptr) return SECUREC_EINVAL;
  if (src == nullptr) return Reset(dest, SECUREC_EINVAL_AND_RESET);
  const size_t len = strnlen(src, destMax);
  if (len == destMax) return Reset(dest, SECUREC_ERANGE_AND_RESET);
  if (dest == src) return SECUREC_EOK;
  if (Intersect(dest, len + 1, src, len + 1)) return Reset(dest, SECUREC_EOVERLAP_AND_RESET);
  CopyText(dest, src, len + 1);
  return SECUREC_EOK;
}

int strncpy_s(char* dest, size_t destMax, const char* src, size_t count) {
  if (BadSize(destMax)) return SECUREC_ERANGE;
  if (dest == nullptr) return SECUREC_EINVAL;
  if (src == nullptr) return Reset(dest, SECUREC_EINVAL_AND_RESET);
  if (count > SECUREC_MAX_SIZE) return Reset(dest, SECUREC_ERANGE_AND_RESET);
  if (count == 0) return Reset(dest, SECUREC_EOK);
  const size_t limit = count < destMax ? count : destMax;
  const size_t len = strnlen(src, limit);
  if (len == destMax) return Reset(dest, SECUREC_ERANGE_AND_RESET);
  if (dest == src) {
    dest[len] = '\0';
    return SECUREC_EOK;
  }
  // The source's terminator is read only when the text is shorter than count.
  const size_t srcSpan = len < count ? len + 1 : len;
  if (Intersect(dest, len + 1, src, srcSpan)) return Reset(dest, SECUREC_EOVERLAP_AND_RESET);
  CopyText(dest, src, len);
  dest[len] = '\0';
  return SECUREC_EOK;
}

namespace {

// Shared by strcat_s and strncat_s; count is the most characters to append.
int Append(char* dest, size_t destMax, const char* src, size_t count) {
  const size_t used = strnlen(dest, destMax);
  if (used == destMax) return Reset(dest, SECUREC_EINVAL_AND_RESET);
  const size_t room = destMax - used;  // includes the terminator's byte
  const size_t limit = count < room ? count : room;
  const size_t len = strnlen(src, limit);
  // Everything scanned or written in dest, against everything read from src.
  const size_t srcSpan = len < count ? len + 1 : len;
  if (Intersect(dest, used + len + 1, src, srcSpan)) {
    return Reset(dest, SECUREC_EOVERLAP_AND_RESET);
  }
  if (len == room) return Reset(dest, SECUREC_ERANGE_AND_RESET);
  CopyText(dest + used, src, len);
  dest[used + len] = '\0';
  return SECUREC_EOK;
}

}  // namespace

int strcat_s(char* dest, size_t destMax, const char* src) {
  if (BadSize(destMax)) return SECUREC_ERANGE;
  if (dest == nullptr) return SECUREC_EINVAL;
  if (src == nullptr) return Reset(dest, SECUREC_EINVAL_AND_RESET);
  return Append(dest, destMax, src, SIZE_MAX);
}

int strncat_s(char* dest, size_t destMax, const char* src, size_t count) {
  if (BadSize(destMax)) return SECUREC_ERANGE;
  if (dest == nullptr) return SECUREC_EINVAL;
  if (src == nullptr) return Reset(dest, SECUREC_EINVAL_AND_RESET);
  if (count > SECUREC_MAX_SIZE) return Reset(dest, SECUREC_ERANGE_AND_RESET);
  return Append(dest, destMax, src, count);
}
