// The screenshot audit's JPEG of a 1,080 x 1,920 picture (the highest
// quality in tenths, from 1.0 down to 0.1, whose JPEG fits 300,000 bytes)
// against plain libjpeg finding the same JPEG the simplest way: one encode
// per step down from 1.0 until it fits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// After <cstdio>: the library's header needs size_t and FILE declared.
#include <jpeglib.h>

#include "sdk/mdm/sdk_mdm.h"

namespace {

// A screen: smooth gradients and blocks, with a detailed band (a photo or
// dense text) over the top rows.
orv::sdk::ScreenPicture Screen(double detailedShare) {
  const uint32_t w = 1080, h = 1920;
  orv::sdk::ScreenPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<uint8_t>(x * 255 / w);
      px[1] = static_cast<uint8_t>(y * 255 / h);
      px[2] = static_cast<uint8_t>(((x / 8) ^ (y / 8)) & 1 ? 200 : 40);
    }
  std::mt19937 gen(7);
  const size_t detailed = static_cast<size_t>(h * detailedShare) * w * 3;
  for (size_t i = 0; i < detailed; ++i) p.rgb[i] = static_cast<uint8_t>(gen());
  return p;
}

// libjpeg alone, with the library's defaults at the given quality.
std::vector<uint8_t> PlainEncode(const orv::sdk::ScreenPicture& p, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.rgb.data() + static_cast<size_t>(cinfo.next_scanline) * p.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// The same answer by steps of 0.1 from 1.0: the first that fits, or the
// one at 0.1 when none does.
std::vector<uint8_t> PlainStepDown(const orv::sdk::ScreenPicture& p, int* tenths) {
  std::vector<uint8_t> jpeg;
  for (*tenths = 10; *tenths >= 1; --*tenths) {
    jpeg = PlainEncode(p, *tenths * 10);
    if (jpeg.size() <= orv::sdk::kScreenshotMaxBytes) break;
  }
  if (*tenths == 0) *tenths = 1;
  return jpeg;
}

struct Case {
  const char* name;
  double detailedShare;
};
const Case kCases[] = {
    {"screen_plain", 0.0},
    {"screen_detailed_band", 0.12},
    {"screen_detailed_half", 0.5},
};

void Ours(benchmark::State& state, const Case& c) {
  const orv::sdk::ScreenPicture p = Screen(c.detailedShare);
  int tenths = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> jpeg = orv::sdk::ScreenshotJpeg(p, &tenths);
    bytes = jpeg.size();
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["quality_tenths"] = tenths;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void Ref(benchmark::State& state, const Case& c) {
  const orv::sdk::ScreenPicture p = Screen(c.detailedShare);
  // Both must give the same JPEG, or the figure compares other work.
  int oursTenths = 0;
  int tenths = 0;
  if (PlainStepDown(p, &tenths) != orv::sdk::ScreenshotJpeg(p, &oursTenths) || tenths != oursTenths) {
    return state.SkipWithError("the steps give another JPEG than ours");
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> jpeg = PlainStepDown(p, &tenths);
    bytes = jpeg.size();
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["quality_tenths"] = tenths;
  state.counters["bytes"] = static_cast<double>(bytes);
}

const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), Ours, c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ref/") + c.name).c_str(), Ref, c)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
