// Whether the tests run in CI, where a real-peer test that cannot set up its
// peer fails instead of skipping.
#pragma once

#include <cstdlib>
#include <cstring>

namespace orv::test {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace orv::test
