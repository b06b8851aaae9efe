// Owner: any thread. getrandom first; OpenSSL's generator when the kernel
// has no such call.
#include "platform/secure_random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace orv::platform {

namespace {

bool fromKernel(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool fromOpenSsl(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const int chunk = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
  return true;
}

// A source that keeps rejecting is broken, not unlucky: each draw is
// rejected with a chance below one half.
constexpr int kMaxDraws = 64;

}  // namespace

bool secureRandom(void* buffer, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  if (n == 0) return true;
  if (fromKernel(out, n) || fromOpenSsl(out, n)) return true;
  std::memset(out, 0, n);
  return false;
}

std::optional<std::uint32_t> secureRandomIndex(std::uint32_t k) {
  return secureRandomIndex(k, [](void* b, std::size_t n) { return secureRandom(b, n); });
}

std::optional<std::uint32_t> secureRandomIndex(std::uint32_t k, const RandomSource& source) {
  const std::uint64_t range = std::uint64_t{k} + 1;
  // Values at or above the largest multiple of the range would make the low
  // residues more likely: they are drawn again.
  const std::uint64_t limit = (std::uint64_t{1} << 32) / range * range;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::uint32_t v = 0;
    if (!source(&v, sizeof v)) return std::nullopt;
    if (v < limit) return static_cast<std::uint32_t>(v % range);
  }
  return std::nullopt;
}

}  // namespace orv::platform
