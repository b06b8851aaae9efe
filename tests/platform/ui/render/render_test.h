// Helpers of the drawing and rendering tests: pixel probes with tolerances
// and Debian's python3 (PIL, numpy, scipy) as the independent peer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/draw/bitmap.h"
#include "platform/ui/draw/codec.h"
#include "support/process.h"

namespace orv::platform::ui::test {

using Rgba = std::array<int, 4>;

inline Rgba px(const Bitmap& b, int x, int y) {
  const auto p = b.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Every channel within `tol`.
inline ::testing::AssertionResult near(const Rgba& got, const Rgba& want, int tol = 2) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(got[i] - want[i]) > tol) {
      return ::testing::AssertionFailure() << "got (" << got[0] << "," << got[1] << "," << got[2] << "," << got[3]
                                           << ") want (" << want[0] << "," << want[1] << "," << want[2] << ","
                                           << want[3] << ") within " << tol;
    }
  }
  return ::testing::AssertionSuccess();
}

// Debian's interpreter, which the PIL, numpy and scipy packages install for.
inline orv::test::CommandResult debianPython(const std::string& program, const std::string& dir) {
  const std::string script = dir + "/peer.py";
  std::ofstream(script) << program;
  return orv::test::RunCommand("/usr/bin/python3 " + script + " 2>&1");
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Raw RGBA rows of a bitmap (no stride padding).
inline std::vector<std::uint8_t> rawRgba(const Bitmap& b) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < b.height; ++y) out.insert(out.end(), b.row(y), b.row(y) + b.width * 4);
  return out;
}

}  // namespace orv::platform::ui::test
