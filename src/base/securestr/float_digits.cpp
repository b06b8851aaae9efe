// Exact decimal expansion of mantissa * 2^exponent. The integer part is
// built in base 1e9 by doubling; the fraction is read 9 digits at a time by
// multiplying the binary fraction by 1e9 and taking what crosses the point.
#include "base/securestr/float_digits.h"

#include <bit>

namespace orv::securestr {

namespace {

// Produces the decimal digits of a binary floating value using integers only. The constructor
// splits the value into an integer part and a fraction, and each goes into one 64-bit word or,
// when too large for that, into an array of limbs. WriteInteger leaves the object unchanged, while
// NextFraction uses the fraction up, so its digits can be read once and in order.
constexpr uint32_t kBillion = 1000000000;

size_t DecimalLength(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

ExactDigits::ExactDigits(uint64_t mantissa, int exponent) {
  if (mantissa == 0) return;
  const int tz = std::countr_zero(mantissa);
  mantissa >>= tz;
  exponent += tz;

  if (exponent >= 0) {
    if (exponent + std::bit_width(mantissa) <= 64) {
      intSmall_ = mantissa << exponent;
      intLen_ = DecimalLength(intSmall_);
      return;
    }
    intBig_ = true;
    intLimbs_[0] = static_cast<uint32_t>(mantissa % kBillion);
    intLimbs_[1] = static_cast<uint32_t>(mantissa / kBillion % kBillion);
    intLimbs_[2] = static_cast<uint32_t>(mantissa / kBillion / kBillion);
    intCount_ = intLimbs_[2] != 0 ? 3 : intLimbs_[1] != 0 ? 2 : 1;
    while (exponent > 0) {
      // 29 is the largest step whose carry stays below 1e9 (2^29 = 536870912, 2^30 = 1073741824),
      // so a single new limb can hold it.
      const int step = exponent > 29 ? 29 : exponent;
      exponent -= step;
      uint64_t carry = 0;
      for (int i = 0; i < intCount_; ++i) {
        const uint64_t v = (static_cast<uint64_t>(intLimbs_[i]) << step) + carry;
        intLimbs_[i] = static_cast<uint32_t>(v % kBillion);
        carry = v / kBillion;
      }
      if (carry != 0) intLimbs_[intCount_++] = static_cast<uint32_t>(carry);
    }
    // 2^64 takes three limbs with 18 on top: 2 + 9 * 2 = 20 digits.
    intLen_ = DecimalLength(intLimbs_[intCount_ - 1]) + 9 * static_cast<size_t>(intCount_ - 1);
    return;
  }

  // 2.5 arrives as 5 * 2^-1: k is 1, the integer part is 5 >> 1 = 2 and the fraction keeps the low
  // bit.
  const int k = -exponent;
  if (k < 64) {
    intSmall_ = mantissa >> k;
    if (intSmall_ != 0) intLen_ = DecimalLength(intSmall_);
    mantissa &= (uint64_t{1} << k) - 1;
  }
  if (mantissa == 0) return;
  fracBits_ = k;
  // NextFraction multiplies by 10, and a fraction below 2^60 keeps that product within 64 bits.
  if (k <= 60) {
    fracSmall_ = mantissa;
    return;
  }
  // Align the fraction so the binary point sits above limb fracCount_ - 1.
  fracBig_ = true;
  fracCount_ = (k + 31) / 32;
  const int shift = fracCount_ * 32 - k;
  for (int i = 0; i < fracCount_; ++i) fracLimbs_[i] = 0;
  const int limb = shift / 32, bit = shift % 32;
  const unsigned __int128 wide = static_cast<unsigned __int128>(mantissa) << bit;
  for (int i = 0; i < 3 && limb + i < fracCount_; ++i) {
    fracLimbs_[limb + i] = static_cast<uint32_t>(wide >> (32 * i));
  }
  fracLo_ = limb;
}

size_t ExactDigits::WriteInteger(char* out) const {
  if (intLen_ == 0) return 0;
  if (!intBig_) {
    uint64_t v = intSmall_;
    for (size_t i = intLen_; i-- > 0;) {
      out[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    return intLen_;
  }
  size_t pos = intLen_;
  for (int i = 0; i < intCount_; ++i) {
    uint32_t v = intLimbs_[i];
    // Lower limbs print all nine digits, zeros included; the top one prints only the digits left
    // over.
    const int n = i == intCount_ - 1 ? static_cast<int>(intLen_ - 9 * static_cast<size_t>(i)) : 9;
    for (int d = 0; d < n; ++d) {
      out[--pos] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return intLen_;
}

char ExactDigits::NextFraction() {
  if (fracBits_ == 0) return '0';
  if (!fracBig_) {
    if (fracSmall_ == 0) return '0';
    fracSmall_ *= 10;
    const char d = static_cast<char>('0' + (fracSmall_ >> fracBits_));
    fracSmall_ &= (uint64_t{1} << fracBits_) - 1;
    return d;
  }
  if (chunkPos_ == 9) RefillChunk();
  return chunk_[chunkPos_++];
}

// The carry out of the top limb is below 1e9 and holds the next nine digits, padded on the left: 5
// gives "000000005". fracLo_ moves past low limbs that became zero, so later refills do less work.
void ExactDigits::RefillChunk() {
  uint64_t carry = 0;
  for (int i = fracLo_; i < fracCount_; ++i) {
    const uint64_t v = static_cast<uint64_t>(fracLimbs_[i]) * kBillion + carry;
    fracLimbs_[i] = static_cast<uint32_t>(v);
    carry = v >> 32;
  }
  while (fracLo_ < fracCount_ && fracLimbs_[fracLo_] == 0) ++fracLo_;
  auto top = static_cast<uint32_t>(carry);
  for (int i = 8; i >= 0; --i) {
    chunk_[i] = static_cast<char>('0' + top % 10);
    top /= 10;
  }
  chunkPos_ = 0;
}

}  // namespace orv::securestr
