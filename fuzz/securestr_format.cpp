// Format string and arguments from the input. sprintf_s and vsnprintf_s must
// never crash, never write outside the destination, and on success leave a
// terminated text of the reported length.
//
// Arguments: 8 doubles (all in registers on x86-64) and then pointer-sized
// words only, so every argument the core reads, whatever its type, comes from
// a value we passed. When the format holds an s, S or Z anywhere, every word
// is a pointer to a block that reads as a short text, a short wide text and a
// counted-string record; otherwise nothing is followed, and the words are
// integers from the input.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/securestr/securec.h"

namespace {

constexpr size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;
constexpr int kMaxArgsUsed = 16;  // each '%' or '*' uses at most one argument slot

struct alignas(16) Block {
  SECUREC_COUNTED_STRING_S record;  // 16 bytes; its padding ends the texts
  wchar_t tail[4];
};

char g_counted[65536 + 8];
Block g_block;

int CallVsnprintf(char* dest, size_t destMax, size_t count, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rc = vsnprintf_s(dest, destMax, count, format, ap);
  va_end(ap);
  return rc;
}

void CheckResult(const std::vector<unsigned char>& out, size_t destMax, size_t limit, int rc) {
  for (size_t i = destMax; i < out.size(); ++i) {
    if (out[i] != kGuardByte) std::abort();  // written past the destination
  }
  if (rc >= 0) {
    if (static_cast<size_t>(rc) > limit || out[rc] != 0) std::abort();
  } else if (out[0] != 0 && limit >= destMax) {
    std::abort();  // a failure that is not a cut to count leaves an empty text
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t destMax = 1 + data[0] % 96;
  const size_t count = data[1] % 128;
  double d[8];
  std::memset(d, 0, sizeof(d));
  size_t pos = 2;
  for (int i = 0; i < 8 && pos + 8 <= size && (data[2] & 1); ++i, pos += 8) {
    std::memcpy(&d[i], data + pos, 8);
  }
  std::string format(reinterpret_cast<const char*>(data + pos), size - pos);
  format.resize(strnlen(format.c_str(), format.size()));
  int slots = 0;
  for (char c : format) slots += (c == '%' || c == '*');
  if (slots > kMaxArgsUsed) return 0;

  std::memset(g_counted, 'z', sizeof(g_counted) - 8);
  std::memset(&g_block, 0, sizeof(g_block));  // padding included: it ends the texts
  g_block.record.length = static_cast<unsigned short>(data[1] * 257);
  g_block.record.buffer = g_counted;
  const bool followsPointers = format.find_first_of("sSZ") != std::string::npos;
  uintptr_t w[40];
  for (int i = 0; i < 40; ++i) {
    w[i] = reinterpret_cast<uintptr_t>(&g_block);
    if (!followsPointers) {
      w[i] = 0;
      std::memcpy(&w[i], data + (i * 7) % size, std::min<size_t>(sizeof(w[i]), size - (i * 7) % size));
    }
  }

#define ORV_PTRS w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], \
    w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25],   \
    w[26], w[27], w[28], w[29], w[30], w[31], w[32], w[33], w[34], w[35], w[36], w[37], w[38], w[39]
  std::vector<unsigned char> out(destMax + kGuard, kGuardByte);
  int rc = sprintf_s(reinterpret_cast<char*>(out.data()), destMax, format.c_str(), d[0], d[1], d[2],
                     d[3], d[4], d[5], d[6], d[7], ORV_PTRS);
  CheckResult(out, destMax, destMax - 1, rc);

  std::fill(out.begin(), out.end(), kGuardByte);
  rc = CallVsnprintf(reinterpret_cast<char*>(out.data()), destMax, count, format.c_str(), d[0], d[1],
                     d[2], d[3], d[4], d[5], d[6], d[7], ORV_PTRS);
  CheckResult(out, destMax, count < destMax ? count : destMax - 1, rc);
#undef ORV_PTRS
  return 0;
}
