// Comparing a render with its reviewed golden PNG in golden/: per channel
// within 2, at most 0.1 % of the pixels beyond; a failure writes the actual
// image and a diff image (beyond in red over a faint copy) and names them;
// ORV_UPDATE_GOLDEN=1 rewrites the golden.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/draw/codec.h"
#include "render_test.h"

namespace orv::platform::ui::test {

inline ::testing::AssertionResult matchesGoldenPng(const Bitmap& actual, const std::string& name) {
  const std::string golden = std::string(ORV_TEST_DATA_DIR) + "/golden/" + name + ".png";
  const char* update = std::getenv("ORV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    writeBytes(golden, *encodePng(actual));
    return ::testing::AssertionSuccess();
  }
  auto bytes = readFileBytes(golden);
  std::optional<Bitmap> want;
  if (bytes) want = decodePng(*bytes);
  const std::string outDir = (std::filesystem::temp_directory_path() / "orv-golden").string();
  std::filesystem::create_directories(outDir);
  const std::string actualPath = outDir + "/" + name + ".actual.png", diffPath = outDir + "/" + name + ".diff.png";
  // The render and the diff are encoded only for a failure: a PNG of a whole
  // screen costs more than the comparison.
  if (!want) {
    writeBytes(actualPath, *encodePng(actual));
    return ::testing::AssertionFailure() << "no golden " << golden << "; the render is " << actualPath;
  }
  if (want->width != actual.width || want->height != actual.height) {
    writeBytes(actualPath, *encodePng(actual));
    return ::testing::AssertionFailure() << name << ": " << actual.width << "x" << actual.height
                                         << " against the golden's " << want->width << "x" << want->height
                                         << "; the render is " << actualPath;
  }
  const auto beyondAt = [&](int x, int y) {
    const std::uint8_t* a = actual.row(y) + static_cast<std::size_t>(x) * 4;
    const std::uint8_t* g = want->row(y) + static_cast<std::size_t>(x) * 4;
    for (int c = 0; c < 4; ++c) {
      if (std::abs(a[c] - g[c]) > 2) return true;
    }
    return false;
  };
  // Row by row over the bytes: the test code is built unoptimised, where a
  // call per pixel is most of a large screen's comparison.
  long beyond = 0;
  const std::size_t rowBytes = static_cast<std::size_t>(actual.width) * 4;
  for (int y = 0; y < actual.height; ++y) {
    const std::uint8_t* a = actual.row(y);
    const std::uint8_t* g = want->row(y);
    for (std::size_t i = 0; i < rowBytes; i += 4) {
      beyond += std::abs(a[i] - g[i]) > 2 || std::abs(a[i + 1] - g[i + 1]) > 2 || std::abs(a[i + 2] - g[i + 2]) > 2 ||
                std::abs(a[i + 3] - g[i + 3]) > 2;
    }
  }
  const long allowed = static_cast<long>(actual.width) * actual.height / 1000;
  if (beyond <= allowed) {
    std::filesystem::remove(actualPath);
    return ::testing::AssertionSuccess();
  }
  auto diff = *Bitmap::make(actual.width, actual.height);
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const auto ghost = static_cast<std::uint8_t>(255 - (255 - actual.at(x, y)[0]) / 6);
      diff.set(x, y,
               beyondAt(x, y) ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                              : std::array<std::uint8_t, 4>{ghost, ghost, ghost, 255});
    }
  }
  writeBytes(actualPath, *encodePng(actual));
  writeBytes(diffPath, *encodePng(diff));
  return ::testing::AssertionFailure() << name << ": " << beyond << " pixels differ beyond 2 (at most " << allowed
                                       << "); actual " << actualPath << ", diff " << diffPath;
}

}  // namespace orv::platform::ui::test
