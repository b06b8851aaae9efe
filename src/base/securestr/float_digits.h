// Private: exact decimal digits of a binary floating value, produced on
// demand. Repeated division of the integer part in floating point loses
// digits for large values, so the digits here come from integer arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::securestr {

class ExactDigits {
 public:
  // value = mantissa * 2^exponent (mantissa may be 0).
  ExactDigits(uint64_t mantissa, int exponent);

  // Decimal digits of the integer part, no leading zeros ("" for zero):
  // writes them at `out` (room for IntegerLength()) and returns the count.
  size_t IntegerLength() const { return intLen_; }
  size_t WriteInteger(char* out) const;

  // Next digit of the fraction, '0' to '9' (zeros once it is exhausted).
  char NextFraction();

 private:
  static constexpr int kMaxFracLimbs = 520;  // 16,445 fraction bits of the 80-bit format
  static constexpr int kMaxIntLimbs = 560;   // 4,933 digits in 1e9 limbs

  void RefillChunk();

  // Integer part: small values in intSmall_, larger ones in base-1e9 limbs.
  uint64_t intSmall_ = 0;
  bool intBig_ = false;
  uint32_t intLimbs_[kMaxIntLimbs];
  int intCount_ = 0;
  size_t intLen_ = 0;

  // Fraction: either k <= 60 bits in fracSmall_, or 32-bit limbs whose binary
  // point sits above the top limb.
  int fracBits_ = 0;
  uint64_t fracSmall_ = 0;
  bool fracBig_ = false;
  uint32_t fracLimbs_[kMaxFracLimbs];
  int fracLo_ = 0, fracCount_ = 0;
  char chunk_[9];
  int chunkPos_ = 9;
};

}  // namespace orv::securestr
