// Null-tolerant string functions and conversions of the abstraction layer.
#include <climits>
#include <cstring>

#include "base/securestr/securec.h"
#include "base/vos/osal/vos_osal.h"

namespace {

// Compares, searches and converts C strings for callers that may pass null. The bounded and
// unbounded text comparisons settle nulls first, then share one byte loop that takes the bound and
// the case folding as arguments. The memory and secure comparisons have loops of their own because
// a null must not count as equal there. Folding adds 32 to A to Z alone, so 'A' (65) becomes 'a'
// (97) and bytes from 128 up stay unchanged.
constexpr unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Bounded comparison; `fold` selects case folding. Stops after a terminator.
int Compare(const char* a, const char* b, uint64_t n, bool fold) {
  const auto* ua = reinterpret_cast<const unsigned char*>(a);
  const auto* ub = reinterpret_cast<const unsigned char*>(b);
  for (uint64_t i = 0; i < n; ++i) {
    unsigned char ca = ua[i];
    unsigned char cb = ub[i];
    if (fold) {
      ca = Fold(ca);
      cb = Fold(cb);
    }
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    // Both texts end here, since the bytes are equal. If one ends first, its 0 differs from the
    // other's byte and the line above returns: "ab" against "abc" gives 0 - 99 = -99. Neither text
    // is read past its terminator.
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace

int VOS_strcmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return Compare(a, b, UINT64_MAX, false);
}

int VOS_strncmp(const char* a, const char* b, uint32_t n) {
  if (a == nullptr || b == nullptr) return 0;
  return Compare(a, b, n, false);
}

int VOS_stricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return Compare(a, b, UINT64_MAX, true);
}

int VOS_strnicmp(const char* a, const char* b, uint32_t n) {
  if (a == nullptr || b == nullptr || n == 0) return 0;
  return Compare(a, b, n, true);
}

// The difference is that of the bytes as unsigned characters: a signed
// 8-bit difference would flip sign once the bytes are 128 or more apart.
int VOS_StrNCmp(const char* a, const char* b, uint32_t n) {
  if (a == nullptr || b == nullptr) return 0;
  return Compare(a, b, n, false);
}

int VOS_MemCmp(const void* a, const void* b, uint32_t n) {
  if (n == 0) return 0;
  // Two nulls also give -1, so one missing digest does not match another.
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;  // never equal
  const auto* ua = static_cast<const unsigned char*>(a);
  const auto* ub = static_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < n; ++i) {
    if (ua[i] != ub[i]) return static_cast<int>(ua[i]) - static_cast<int>(ub[i]);
  }
  return 0;
}

int VOS_StrSecureEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  const size_t lb = std::strlen(b);
  // Walk b whole; stop reading a at its terminator without branching on data.
  unsigned diff = 0;
  size_t i = 0;
  bool aEnded = false;
  // The <= takes in b's terminator, which exposes a longer a: "abcd" against "abc" differs at i =
  // 3. A shorter a supplies 0 from its end onwards, so "ab" differs at i = 2.
  for (; i <= lb; ++i) {
    const unsigned char ca = aEnded ? 0 : static_cast<unsigned char>(a[i]);
    diff |= ca ^ static_cast<unsigned char>(b[i]);
    aEnded = aEnded || ca == 0;
  }
  return diff == 0 ? 1 : 0;
}

char* VOS_strchr(const char* text, int c) {
  if (text == nullptr) return nullptr;
  const auto ch = static_cast<char>(c);
  for (const char* p = text;; ++p) {
    if (*p == ch) return const_cast<char*>(p);
    if (*p == '\0') return nullptr;
  }
}

char* VOS_StrChr(const char* text, int c) { return VOS_strchr(text, c); }

char* VOS_StrRChr(const char* text, int c) {
  if (text == nullptr) return nullptr;
  const auto ch = static_cast<char>(c);
  const char* p = text + std::strlen(text);  // the terminator matches c == 0
  for (;; --p) {
    if (*p == ch) return const_cast<char*>(p);
    // Checked after the comparison, so the first character is examined too and p never moves
    // before text.
    if (p == text) return nullptr;
  }
}

char* VOS_strstr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  return const_cast<char*>(std::strstr(text, pattern));
}

uint32_t VOS_strlen(const char* text) { return text == nullptr ? 0 : static_cast<uint32_t>(std::strlen(text)); }

uint32_t VOS_StrLen(const char* text) { return VOS_strlen(text); }

void VOS_lowercase(char* text) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(Fold(static_cast<unsigned char>(*p)));
}

int32_t VOS_atol(const char* text, int32_t* value) {
  if (value == nullptr) return -1;
  *value = 0;
  if (text == nullptr) return -1;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // At most one sign has been skipped, so "--5" and "- 5" both fail here.
  if (*p < '0' || *p > '9') return -1;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // The limit is one above INT32_MAX to let the digits of -2147483648 through. Testing after
    // each digit also keeps v far inside 64 bits, however many digits follow.
    if (v > int64_t{INT32_MAX} + 1) return -1;  // does not fit
  }
  if (negative) v = -v;
  // Without a minus, 2147483648 passes the loop and is refused here.
  if (v > INT32_MAX) return -1;
  *value = static_cast<int32_t>(v);
  return 0;
}

char* VOS_IpAddrToStr(uint32_t address, char* buffer, uint32_t size) {
  // The longest text, four three-digit numbers and three dots, takes 15 characters and a
  // terminator, so the output fits once this check passes.
  if (buffer == nullptr || size <= 16) return nullptr;
  const int n = sprintf_s(buffer, size, "%d.%d.%d.%d", static_cast<int>(address >> 24),
                          static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                          static_cast<int>(address & 0xFF));
  return n < 0 ? nullptr : buffer;
}
