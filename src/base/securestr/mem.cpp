// Bounded memory copy, move and fill. Checks first, then the C library does
// the bulk of the work.
#include <cstdint>
#include <cstring>

#include "base/securestr/securec.h"
#include "base/securestr/short_copy.h"

namespace {

bool RangesOverlap(const void* a, const void* b, size_t count) {
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb ? pb - pa < count : pa - pb < count;
}

// The checks memcpy_s and memmove_s share; returns -1 when the copy may go on.
int CheckCopy(void* dest, size_t destMax, const void* src, size_t count) {
  if (destMax == 0 || destMax > SECUREC_MAX_SIZE) return SECUREC_ERANGE;
  if (dest == nullptr) return SECUREC_EINVAL;
  if (src == nullptr) {
    std::memset(dest, 0, destMax);
    return SECUREC_EINVAL_AND_RESET;
  }
  if (count > destMax) {
    std::memset(dest, 0, destMax);
    return SECUREC_ERANGE_AND_RESET;
  }
  if (dest == src || count == 0) return SECUREC_EOK;
  return -1;
}

}  // namespace

int memcpy_s(void* dest, size_t destMax, const void* src, size_t count) {
  const int rc = CheckCopy(dest, destMax, src, count);
  if (rc >= 0) return rc;
  if (RangesOverlap(dest, src, count)) {
    std::memset(dest, 0, destMax);
    return SECUREC_EOVERLAP_AND_RESET;
  }
  if (count <= 64) {
    orv::securestr::ShortCopy(static_cast<unsigned char*>(dest), static_cast<const unsigned char*>(src), count);
  } else {
    std::memcpy(dest, src, count);
  }
  return SECUREC_EOK;
}

int memmove_s(void* dest, size_t destMax, const void* src, size_t count) {
  const int rc = CheckCopy(dest, destMax, src, count);
  if (rc >= 0) return rc;
  std::memmove(dest, src, count);
  return SECUREC_EOK;
}

int memset_s(void* dest, size_t destMax, int c, size_t count) {
  if (destMax == 0 || destMax > SECUREC_MAX_SIZE) return SECUREC_ERANGE;
  if (dest == nullptr) return SECUREC_EINVAL;
  if (count > destMax) {
    // The fill of the whole destination is the result here: nothing is reset.
    std::memset(dest, c, destMax);
    return SECUREC_ERANGE_AND_RESET;
  }
  std::memset(dest, c, count);
  return SECUREC_EOK;
}
