// GBK <-> UTF-8 throughput against glibc iconv (GB18030) on the same text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "support/iconv_ref.h"

namespace {

// About 64 KiB of mixed text: mostly level-1 hanzi (B0A1-D7F9) with ASCII
// words between them, valid for every converter.
const std::string& GbkText() {
  // The text is built once, on the first call, and both directions share it. The fixed seed makes
  // every run convert the same bytes, so figures from different runs can be compared.
  static const std::string text = [] {
    std::mt19937 rng(1104);
    std::string s;
    while (s.size() < 64 * 1024) {
      if (rng() % 5 == 0) {
        s += " word ";
      } else {
        // Lead bytes run from 0xB0 to 0xB0 + 0x27 = 0xD7, trail bytes from 0xA1 to 0xA1 + 0x58 =
        // 0xF9. Stopping at F9 keeps the last row, D7, inside its assigned characters.
        s += static_cast<char>(0xB0 + rng() % 0x28);
        s += static_cast<char>(0xA1 + rng() % 0x59);
      }
    }
    return s;
  }();
  return text;
}

const std::string& Utf8Text() {
  static const std::string text = [] {
    char* out = nullptr;
    const std::string& gbk = GbkText();
    // The converter allocates the result and the caller frees it. A failure aborts, because the
    // UTF-8 benchmarks would have no input.
    if (Tools_String_GBKToUtf8(gbk.c_str(), static_cast<unsigned>(gbk.size()), &out) != 0) {
      std::abort();
    }
    std::string s(out);
    std::free(out);
    return s;
  }();
  return text;
}

void OursGbkToUtf8(benchmark::State& state) { orv::bench::RunGbkToUtf8(state, GbkText()); }

void RefGbkToUtf8(benchmark::State& state) { orv::bench::RunIconv(state, "UTF-8", "GB18030", GbkText()); }

void OursUtf8ToGbk(benchmark::State& state) {
  const std::string& in = Utf8Text();
  // A UTF-8 sequence never yields more UTF-16 units than it has bytes, so one unit per byte is
  // enough, with one more for the terminator.
  std::vector<uint16_t> units(in.size() + 1);
  std::vector<char> out(in.size() * 2 + 2);
  for (auto _ : state) {
    const int n = Orvanta_StrConv_Utf82Unicode(in.c_str(), units.data(),
                                               static_cast<unsigned>(in.size()), 0);
    if (n < 0) {
      state.SkipWithError("conversion failed");
      break;
    }
    // The second step takes no input length and needs this terminator. The check for a negative n
    // must come first, since n is the index here.
    units[static_cast<size_t>(n)] = 0;
    if (Orvanta_StrConv_Unicode2Gbk(units.data(), out.data(), static_cast<unsigned>(out.size()),
                                    0) < 0) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the UTF-8 bytes read, not the GBK bytes written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void RefUtf8ToGbk(benchmark::State& state) { orv::bench::RunIconv(state, "GB18030", "UTF-8", Utf8Text()); }

BENCHMARK(OursGbkToUtf8)->Name("ours/gbk_to_utf8");
BENCHMARK(RefGbkToUtf8)->Name("ref/gbk_to_utf8");
BENCHMARK(OursUtf8ToGbk)->Name("ours/utf8_to_gbk");
BENCHMARK(RefUtf8ToGbk)->Name("ref/utf8_to_gbk");

}  // namespace
BENCHMARK_MAIN();
