// sprintf_s on the log formats the client prints most, against snprintf;
// memcpy_s and strcpy_s on short copies, against memcpy and strcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/securestr/securec.h"

namespace {

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// The first pass prints "VO-ViZ 2026-12-12 5:7:15:123456 Level[INFO] magic[23130 864192]:". The
// numbers are not zero-padded, and each %lu needs an unsigned long argument.
constexpr const char kLogHeader[] = "VO-ViZ %d-%d-%d %d:%d:%d:%lu Level[%s] magic[%lu %lu]:";
constexpr const char kSourceLine[] = "%s:%d %s";
// Takes one offset, sixteen byte values and one text, in that order; with a 16-character text the
// line is 78 characters long.
constexpr const char kHexLine[] =
    "%08x  %02x %02x %02x %02x %02x %02x %02x %02x  %02x %02x %02x %02x %02x %02x %02x %02x  |%s|";
// The first pass gives "rtt 12.346 ms loss   0.4% rate 1.23456e+07": a fixed precision, a padded
// width and a switch to exponent form.
constexpr const char kFloats[] = "rtt %.3f ms loss %5.1f%% rate %g";

// kOurs is a compile-time constant, so choosing the function costs nothing in the loop. Both calls
// must keep the same arguments, or the pair compares different work.
template <bool kOurs>
void LogHeader(benchmark::State& state) {
  char buf[256];
  unsigned long tick = 123456;
  for (auto _ : state) {
    const int n = kOurs ? sprintf_s(buf, sizeof(buf), kLogHeader, 2026, 12, 12, 5, 7, 15, tick,
                                    "INFO", 0x5a5aUL, tick * 7)
                        : std::snprintf(buf, sizeof(buf), kLogHeader, 2026, 12, 12, 5, 7, 15, tick,
                                        "INFO", 0x5a5aUL, tick * 7);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    ++tick;
  }
}

template <bool kOurs>
void SourceLine(benchmark::State& state) {
  char buf[256];
  int line = 100;
  for (auto _ : state) {
    const int n = kOurs ? sprintf_s(buf, sizeof(buf), kSourceLine, "tunnel_session.cpp", line,
                                    "keep-alive sent to gateway")
                        : std::snprintf(buf, sizeof(buf), kSourceLine, "tunnel_session.cpp", line,
                                        "keep-alive sent to gateway");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    // The number gains a fourth digit after 900 passes, when it goes from 999 to 1000.
    ++line;
  }
}

template <bool kOurs>
void HexLine(benchmark::State& state) {
  char buf[256];
  unsigned char b[16];
  // The cast keeps the low eight bits: i = 6 gives 233 (e9), i = 7 gives 270, stored as 14 and
  // printed as 0e, so zero padding is exercised too.
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(i * 37 + 11);
  unsigned offset = 0;
  for (auto _ : state) {
    // The % in the last text is copied as it stands, because the text is an argument to %s and not
    // part of the format.
    const int n = kOurs
        ? sprintf_s(buf, sizeof(buf), kHexLine, offset, b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                    b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], "..%.a.b..c...d.e")
        : std::snprintf(buf, sizeof(buf), kHexLine, offset, b[0], b[1], b[2], b[3], b[4], b[5],
                        b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
                        "..%.a.b..c...d.e");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    // One row covers 16 bytes. The unsigned offset wraps to 0 past its top value, and %08x keeps
    // it eight digits wide.
    offset += 16;
  }
}

template <bool kOurs>
void Floats(benchmark::State& state) {
  char buf[256];
  double rtt = 12.3456;
  for (auto _ : state) {
    const int n = kOurs ? sprintf_s(buf, sizeof(buf), kFloats, rtt, 0.42, rtt * 1e6)
                        : std::snprintf(buf, sizeof(buf), kFloats, rtt, 0.42, rtt * 1e6);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    // A step of 0.001 changes the last decimal that %.3f prints.
    rtt += 0.001;
  }
}

// n must not exceed 64, the size of both arrays. It arrives at run time, so the compiler cannot
// turn memcpy into a move of one fixed size.
template <bool kOurs>
void ShortMemcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  char src[64];
  char dst[64];
  std::memset(src, 'a', sizeof(src));
  for (auto _ : state) {
    // Makes the compiler assume src may have changed, so the copy cannot be moved out of the loop.
    benchmark::DoNotOptimize(src);
    if constexpr (kOurs) {
      benchmark::DoNotOptimize(memcpy_s(dst, sizeof(dst), src, n));
    } else {
      benchmark::DoNotOptimize(std::memcpy(dst, src, n));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <bool kOurs>
void ShortStrcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // One byte more than the longest argument: at n = 64 the terminator goes to src[64].
  char src[65];
  char dst[65];
  std::memset(src, 'a', n);
  src[n] = '\0';
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    if constexpr (kOurs) {
      benchmark::DoNotOptimize(strcpy_s(dst, sizeof(dst), src));
    } else {
      benchmark::DoNotOptimize(std::strcpy(dst, src));
    }
    benchmark::ClobberMemory();
  }
  // Counts the characters without the terminator, so n = 64 is reported as 64 bytes though 65 are
  // copied.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(LogHeader<true>)->Name("ours/sprintf_log_header");
BENCHMARK(LogHeader<false>)->Name("ref/sprintf_log_header");
BENCHMARK(SourceLine<true>)->Name("ours/sprintf_source_line");
BENCHMARK(SourceLine<false>)->Name("ref/sprintf_source_line");
BENCHMARK(HexLine<true>)->Name("ours/sprintf_hex_dump_line");
BENCHMARK(HexLine<false>)->Name("ref/sprintf_hex_dump_line");
BENCHMARK(Floats<true>)->Name("ours/sprintf_floats");
BENCHMARK(Floats<false>)->Name("ref/sprintf_floats");

// Both sides take the same sizes so that each has its counterpart. A size above 64 would first
// need larger arrays in the two copy benchmarks.
BENCHMARK(ShortMemcpy<true>)->Name("ours/memcpy_s")->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(ShortMemcpy<false>)->Name("ref/memcpy_s")->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(ShortStrcpy<true>)->Name("ours/strcpy_s")->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(32)->Arg(64);
BENCHMARK(ShortStrcpy<false>)->Name("ref/strcpy_s")->Arg(1)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(32)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
