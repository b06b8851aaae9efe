// The fixture of the view layer's tests: a fresh runtime on a virtual clock
// and the driver (declared after it, so the UI ends before the audit).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::platform::ui::test {

class UiTest : public ::testing::Test {
 protected:
  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
};

// Records calls in order ("A willAppear").
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string s) { calls.push_back(std::move(s)); }
  std::string joined() const {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : ", ") + c;
    return out;
  }
};

}  // namespace orv::platform::ui::test
