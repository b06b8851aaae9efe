// The SDK log is one service per process: every scenario runs in a forked
// child over a fresh runtime (virtual clock, wall time 2017-03-27 12:00:00
// UTC) with the local zone five and a half hours east of UTC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/log/log_fixture.h"  // RunInChild, ReadAll, Lines, WriteText
#include "platform/testing/scoped_runtime.h"
#include "sdk/log/sdk_log.h"

namespace orv::sdk::test {

using orv::test::Lines;
using orv::test::ReadAll;
using orv::test::WriteText;

struct LogEnv {
  std::string dir;  // the log folder (not created before the start)
  platform::testing::ScopedRuntime* rt = nullptr;

  std::string File(const std::string& name) const { return dir + "/" + name; }
  std::string Dev() const { return ReadAll(File("orvanta_log.txt")); }
  std::string User() const { return ReadAll(File("user_log.txt")); }
  platform::VirtualClock& Clock() const { return static_cast<platform::VirtualClock&>(rt->runtime().clock()); }
};

// Runs `body` in a child; with `start` the service is started on env.dir
// first. The level thread is stopped before the runtime goes.
inline void InLogChild(const std::function<void(LogEnv&)>& body, bool start = true) {
  orv::test::RunInChild([&] {
    setenv("TZ", "ORV-05:30", 1);
    tzset();
    platform::testing::ScopedRuntime rt;
    LogEnv env{rt.root() + "/logs/sdk", &rt};
    if (start) {
      ASSERT_EQ(Orvanta_SDK_LOGService_Init(env.dir.c_str()), 0u);
    }
    body(env);
    Orvanta_SDK_LOGService_StopLevelThread();
  });
}

}  // namespace orv::sdk::test
