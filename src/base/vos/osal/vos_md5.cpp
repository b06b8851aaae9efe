// MD5 message digest (RFC 1321).
#include <cstring>

#include "base/vos/osal/vos_osal.h"

namespace {

// Left-rotation amounts by step, one row per round; each round repeats its four amounts.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32), the RFC's table T.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// `n` must be 1 to 31, since a shift by 32 is undefined; the table's values run from 4 to 23.
constexpr uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

template <typename F>
inline void Step(F f, uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, uint32_t s) {
  a = b + Rotl(a + f(b, c, d) + x + t, s);
}
// Selects bit by bit: where b is 1 the result is c, elsewhere d. This form saves an operation over
// (b & c) | (~b & d).
constexpr auto kF = [](uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); };
// The same selection with d choosing: b where d is 1, elsewhere c.
constexpr auto kG = [](uint32_t b, uint32_t c, uint32_t d) { return c ^ (d & (b ^ c)); };
constexpr auto kH = [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; };
constexpr auto kI = [](uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); };

// Four steps of one round; the message word of step i is x[(first + i * stride) % 16].
template <typename F>
inline void Quad(F f, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16], uint32_t i,
                 uint32_t first, uint32_t stride) {
  // The registers trade roles between the four calls and no values are moved around; after four
  // steps each has been updated once and the order is back at a, b, c, d.
  Step(f, a, b, c, d, x[(first + stride * i) % 16], kT[i], kShift[i]);
  Step(f, d, a, b, c, x[(first + stride * (i + 1)) % 16], kT[i + 1], kShift[i + 1]);
  Step(f, c, d, a, b, x[(first + stride * (i + 2)) % 16], kT[i + 2], kShift[i + 2]);
  Step(f, b, c, d, a, x[(first + stride * (i + 3)) % 16], kT[i + 3], kShift[i + 3]);
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Words are put together byte by byte as little-endian, so the result depends neither on the
    // host's byte order nor on the alignment of `block`.
    x[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) | (uint32_t{block[4 * i + 2]} << 16) |
           (uint32_t{block[4 * i + 3]} << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t i = 0; i < 16; i += 4) Quad(kF, a, b, c, d, x, i, 0, 1);
  // Each round reads all 16 words in its own order. Here i = 16 gives (1 + 80) % 16 = 1, followed
  // by 6, 11 and 0.
  for (uint32_t i = 16; i < 32; i += 4) Quad(kG, a, b, c, d, x, i, 1, 5);
  for (uint32_t i = 32; i < 48; i += 4) Quad(kH, a, b, c, d, x, i, 5, 3);
  for (uint32_t i = 48; i < 64; i += 4) Quad(kI, a, b, c, d, x, i, 0, 7);
  // The block's result is added to the previous state, which chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(VOS_MD5_CTX* context) {
  if (context == nullptr) return;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof(context->buffer));
}

// Can be called repeatedly with pieces of any split; bytes short of a full block wait in the
// buffer for the next call.
void MD5Update(VOS_MD5_CTX* context, const uint8_t* data, uint32_t length) {
  if (context == nullptr || (data == nullptr && length != 0)) return;
  // The message length is kept in bits, so dividing by 8 and taking the remainder of 64 gives the
  // bytes waiting in the buffer.
  uint32_t used = (context->count[0] >> 3) & 0x3F;
  const uint64_t bits = (uint64_t{context->count[1]} << 32 | context->count[0]) + (uint64_t{length} << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  uint32_t i = 0;
  // With 60 bytes waiting and 100 new ones, 4 complete the buffer, 64 are hashed straight from
  // `data`, and the last 32 go to the start of the buffer.
  if (used + length >= 64) {
    i = 64 - used;
    std::memcpy(context->buffer + used, data, i);
    Transform(context->state, context->buffer);
    for (; i + 64 <= length; i += 64) Transform(context->state, data + i);
    used = 0;
  }
  if (length > i) std::memcpy(context->buffer + used, data + i, length - i);
}

void MD5Final(uint8_t digest[16], VOS_MD5_CTX* context) {
  if (context == nullptr || digest == nullptr) return;
  uint8_t bits[8];
  // The length is saved before padding, because the MD5Update calls below also advance the count.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(context->count[0] >> (8 * i));
    bits[4 + i] = static_cast<uint8_t>(context->count[1] >> (8 * i));
  }
  static constexpr uint8_t kPad[64] = {0x80};
  const uint32_t used = (context->count[0] >> 3) & 0x3F;
  // Padding ends 8 bytes short of a block so that the length completes it. With 10 bytes waiting
  // 46 are added; with 60 there is no room left, so 60 are added and the length lands in the next
  // block.
  MD5Update(context, kPad, used < 56 ? 56 - used : 120 - used);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (8 * j));
  }
  // The context held key material for the signature option.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(context);
  // Writing through a volatile pointer keeps the compiler from dropping the wipe as dead stores.
  // The context needs MD5Init before it is used again.
  for (size_t k = 0; k < sizeof(*context); ++k) wipe[k] = 0;
}
