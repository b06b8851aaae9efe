// GBK <-> UCS-2 <-> UTF-8, and GB 18030 -> UTF-8. UCS-2 units are in host
// order (selector 0); GBK is the two-byte part of GB 18030 plus ASCII.
//
// Every conversion either converts its whole input or fails: a code missing
// from the table, malformed UTF-8, a lone surrogate or an output that cannot
// hold the result gives -1, never a silently shortened text.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/tools/string_tools.h"

namespace {

using orv::tools::GbkPair;

constexpr int kHostOrder = 0;

constexpr bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Results are reported as int: never let a count pass INT_MAX.
constexpr size_t CapToInt(size_t n) { return std::min<size_t>(n, INT_MAX); }

std::optional<uint16_t> LookUpGbk(unsigned lead, unsigned trail) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail == 0x7F || trail > 0xFE) return {};
  // The codes form a full grid (190 trail bytes per lead byte), so the
  // table sorted by code is indexed directly.
  const size_t index = (lead - 0x81) * 190 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
  const GbkPair pair = orv::tools::GbkTableByCode()[index];
  if (pair.gbk != ((lead << 8) | trail)) return {};
  return pair.ucs;
}

// Start of each high-byte bucket in the table sorted by unit: a lookup
// searches only the units sharing its high byte (at most 256).
const std::array<uint16_t, 257>& UnitBuckets() {
  static const std::array<uint16_t, 257> buckets = [] {
    std::array<uint16_t, 257> b{};
    const auto table = orv::tools::GbkTableByUnit();
    size_t k = 0;
    for (size_t high = 0; high <= 256; ++high) {
      while (k < table.size() && (table[k].ucs >> 8) < high) ++k;
      b[high] = static_cast<uint16_t>(k);
    }
    return b;
  }();
  return buckets;
}

std::optional<uint16_t> LookUpUnit(uint16_t unit) {
  const auto& buckets = UnitBuckets();
  const GbkPair* base = orv::tools::GbkTableByUnit().data() + buckets[unit >> 8];
  const GbkPair* end = orv::tools::GbkTableByUnit().data() + buckets[(unit >> 8) + 1];
  size_t n = static_cast<size_t>(end - base);
  if (n == 0) return {};
  // Branch-free binary search: mispredicted branches would dominate.
  while (n > 1) {
    const size_t half = n / 2;
    base = base[half].ucs < unit ? base + half : base;
    n -= half;
  }
  base += base->ucs < unit ? 1 : 0;
  if (base == end || base->ucs != unit) return {};
  return base->gbk;
}

// GBK bytes (stopping early at a NUL) -> units. Units written, or -1.
long GbkToUcs2(std::string_view gbk, uint16_t* out, size_t outUnits) {
  size_t n = 0;
  for (size_t i = 0; i < gbk.size() && gbk[i] != '\0';) {
    if (n >= outUnits) return -1;
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80) {
      out[n++] = lead;
      ++i;
      continue;
    }
    if (i + 1 >= gbk.size()) return -1;  // lead byte without its trail byte
    const auto unit = LookUpGbk(lead, static_cast<unsigned char>(gbk[i + 1]));
    if (!unit) return -1;
    out[n++] = *unit;
    i += 2;
  }
  return static_cast<long>(n);
}

// Bytes of a code point's UTF-8 form (never a surrogate here).
constexpr size_t Utf8Size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes cp's UTF-8 form, Utf8Size(cp) bytes, at out.
void PutUtf8(uint32_t cp, char* out) {
  const size_t size = Utf8Size(cp);
  if (size == 1) {
    out[0] = static_cast<char>(cp);
    return;
  }
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (size_t k = size - 1; k > 0; --k, cp >>= 6) out[k] = static_cast<char>(0x80 | (cp & 0x3F));
  out[0] = static_cast<char>(kLead[size] | cp);
}

// Units (stopping early at a zero unit) -> UTF-8. Bytes written, or -1.
long Ucs2ToUtf8(std::span<const uint16_t> units, char* out, size_t outSize) {
  size_t o = 0;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    uint32_t cp = units[i];
    if (IsHighSurrogate(cp)) {
      if (i + 1 >= units.size() || !IsLowSurrogate(units[i + 1])) return -1;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00u);
    } else if (IsLowSurrogate(cp)) {
      return -1;
    }
    if (outSize - o < Utf8Size(cp)) return -1;
    PutUtf8(cp, out + o);
    o += Utf8Size(cp);
  }
  return static_cast<long>(o);
}

// Four-byte codes: b1 and b3 in 0x81-0xFE, b2 and b4 digits.
constexpr bool IsFourByteDigit(unsigned b) { return b >= 0x30 && b <= 0x39; }
constexpr bool IsFourByteLetter(unsigned b) { return b >= 0x81 && b <= 0xFE; }

// Linear index of 0x90308130, the code of U+10000.
constexpr uint32_t kSupplementaryStart = (0x90 - 0x81) * 12600;

// The character of a four-byte code's linear index, if it stands for one.
std::optional<uint32_t> FourByteCharacter(uint32_t index) {
  if (index < orv::tools::kGb18030BmpCodeCount) {
    const auto ranges = orv::tools::Gb18030FourByteRanges();
    // The last range starting at or before index.
    const auto next = std::upper_bound(ranges.begin(), ranges.end(), index,
                                       [](uint32_t i, orv::tools::Gb18030Range r) { return i < r.index; });
    const auto& range = *(next - 1);
    return range.ucs + (index - range.index);
  }
  if (index >= kSupplementaryStart && index - kSupplementaryStart <= 0xFFFFF) {
    return 0x10000 + (index - kSupplementaryStart);
  }
  return {};
}

// Strict UTF-8 -> units: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, no cut-off sequence. Units written, or -1.
long Utf8ToUcs2(std::string_view text, uint16_t* out, size_t outUnits) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t len = text.size();
  size_t n = 0;
  for (size_t i = 0; i < len;) {
    const unsigned c = s[i];
    uint32_t cp;
    size_t extra;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return -1;  // continuation byte in lead position, C0/C1, F5-FF
    }
    if (len - i - 1 < extra) return -1;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned b = s[i + k];
      if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      if (outUnits - n < 2) return -1;
      cp -= 0x10000;
      out[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      if (outUnits - n < 1) return -1;
      out[n++] = static_cast<uint16_t>(cp);
    }
  }
  return static_cast<long>(n);
}

size_t UnitCount(const uint16_t* units) {
  size_t n = 0;
  while (units[n] != 0) ++n;
  return n;
}

}  // namespace

int Orvanta_StrConv_Gbk2Unicode(const char* gbk, uint16_t* out, unsigned int outSize,
                                int selector) {
  if (gbk == nullptr || out == nullptr || selector != kHostOrder) return -1;
  const long units = GbkToUcs2(gbk, out, CapToInt(outSize) / 2);
  return units < 0 ? -1 : static_cast<int>(units * 2);
}

int Orvanta_StrConv_Unicode2Gbk(const uint16_t* units, char* out, unsigned int outSize,
                                int selector) {
  if (units == nullptr || out == nullptr || selector != kHostOrder) return -1;
  const size_t size = CapToInt(outSize);
  size_t o = 0;
  for (size_t i = 0; units[i] != 0; ++i) {
    // Room for a whole two-byte code is checked before every unit.
    if (size < 2 || o > size - 2) return -1;
    const uint16_t u = units[i];
    if (u < 0x80) {
      out[o++] = static_cast<char>(u);
      continue;
    }
    const auto code = LookUpUnit(u);
    if (!code) return -1;
    out[o++] = static_cast<char>(*code >> 8);
    out[o++] = static_cast<char>(*code & 0xFF);
  }
  return static_cast<int>(o);
}

int Orvanta_StrConv_Unicode2Utf8(const uint16_t* units, char* out, unsigned int outSize,
                                 int selector) {
  if (units == nullptr || out == nullptr || selector != kHostOrder) return -1;
  const long n = Ucs2ToUtf8({units, UnitCount(units)}, out, CapToInt(outSize));
  return static_cast<int>(n);
}

int Orvanta_StrConv_Utf82Unicode(const char* utf8, uint16_t* out, unsigned int outUnits,
                                 int selector) {
  if (utf8 == nullptr || out == nullptr || selector != kHostOrder) return -1;
  const std::string_view text(utf8);
  if (2 * static_cast<size_t>(outUnits) < text.size()) return -1;
  return static_cast<int>(Utf8ToUcs2(text, out, CapToInt(outUnits)));
}

int Tools_String_GBKToUtf8(const char* gbk, unsigned int len, char** outText) {
  if (gbk == nullptr || outText == nullptr) return 1;
  const std::string_view text(gbk, strnlen(gbk, len));
  std::vector<uint16_t> units;
  try {
    units.resize(text.size() + 1);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  const long count = GbkToUcs2(text, units.data(), text.size());
  if (count < 0) return 1;
  // Units from the table are never surrogates.
  size_t size = 1;
  for (long i = 0; i < count; ++i) size += Utf8Size(units[i]);
  char* utf8 = static_cast<char*>(std::malloc(size));
  if (utf8 == nullptr) return 1;
  const long written = Ucs2ToUtf8({units.data(), static_cast<size_t>(count)}, utf8, size - 1);
  if (written < 0) {
    std::free(utf8);
    return 1;
  }
  utf8[written] = '\0';
  *outText = utf8;
  return 0;
}

namespace orv::tools {

std::optional<std::string> Gb18030ToUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t len = text.size();
  std::string out;
  out.reserve(len + len / 2);
  for (size_t i = 0; i < len;) {
    const unsigned lead = s[i];
    uint32_t cp;
    if (lead < 0x80) {
      cp = lead;
      i += 1;
    } else if (lead == 0x80 || lead == 0xFF || len - i < 2) {
      return std::nullopt;  // no code starts with these bytes; a lead byte alone
    } else if (IsFourByteDigit(s[i + 1])) {
      if (len - i < 4 || !IsFourByteLetter(s[i + 2]) || !IsFourByteDigit(s[i + 3])) return std::nullopt;
      const uint32_t index =
          ((lead - 0x81) * 10 + (s[i + 1] - 0x30)) * 1260 + (s[i + 2] - 0x81) * 10 + (s[i + 3] - 0x30);
      const auto found = FourByteCharacter(index);
      if (!found) return std::nullopt;
      cp = *found;
      i += 4;
    } else {
      const auto unit = LookUpGbk(lead, s[i + 1]);
      if (!unit) return std::nullopt;
      cp = *unit;
      i += 2;
    }
    char bytes[4];
    PutUtf8(cp, bytes);
    out.append(bytes, Utf8Size(cp));
  }
  return out;
}

}  // namespace orv::tools
