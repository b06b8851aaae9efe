// A temporary home for the configuration record tests: the real encrypted
// store, the readers installed as at start-up, and every record zeroed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "security/doclist/mavlen.h"
#include "support/store_env.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/record.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/main.h"

namespace cfgtest {

class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fsmtest::FreshDir(std::string("cfg_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    ASSERT_EQ(Mavlen_read_init(), 0u);
    Orvanta_API_MemZeroGlobalLoginInfo();
  }
  void TearDown() override {
    Orvanta_API_MemZeroGlobalLoginInfo();
    g_homePath[0] = '\0';
  }
  std::string Path(const char* tail) const { return home_ + tail; }
  // The plain text of a store file, or "<missing>".
  std::string Stored(const char* tail) const {
    std::string text;
    return fsmtest::StoreRead(Path(tail), &text) ? text : "<missing>";
  }
  void Store(const char* tail, const std::string& text) const {
    Mavlen_Make_Dir((home_ + "/Orvanta/config").c_str());
    Mavlen_Make_Dir((home_ + "/Orvanta/encodeconfig").c_str());
    ASSERT_TRUE(fsmtest::StoreWrite(Path(tail), text));
  }

  std::string home_;
};

}  // namespace cfgtest
