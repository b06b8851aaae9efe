// A suite's one start of the tunnel library as a GoogleTest environment: the
// tunnel manager's sleeps cut to 50 ms, and the tunnel log handed to the
// suite's sink while the library runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "base/diagnose/log.h"
#include "support/resources.h"
#include "support/tunnel_env.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cmtm/cmtm_udp.h"

namespace orv::test {

class TunnelSuiteEnv : public ::testing::Environment {
 public:
  TunnelSuiteEnv(GatewayOptions options, DiagnoseLogSink sink)
      : options_(std::move(options)), sink_(sink) {}

  void SetUp() override {
    CMTM_SetSleep(ShortSleep);
    error_ = library_.Start(options_);
    if (!error_.empty()) return;
    // Made once per process at the first registration and kept: made here,
    // before any test's resource baseline.
    CMTM_StartBypassExpiry();
    gateway_ = library_.gateway();
    Diagnose_API_SetLogCallBackPtr(sink_);
  }
  void TearDown() override {
    Diagnose_API_SetLogCallBackPtr(nullptr);
    library_.Stop();
    gateway_ = nullptr;
    CMTM_SetSleep(nullptr);
  }

  // Null when the start failed (error() says why).
  Gateway* gateway() const { return gateway_; }
  const std::string& error() const { return error_; }

 private:
  static void ShortSleep(uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

  GatewayOptions options_;
  DiagnoseLogSink sink_;
  TunnelLibrary library_;
  Gateway* gateway_ = nullptr;
  std::string error_;
};

// A test of a suite started by a TunnelSuiteEnv: fails in CI (skips
// elsewhere) when the environment did not start, and checks at teardown
// that the test left no resources behind. A fixture's own SetUp calls this
// one first and stops when Ready() is false; its TearDown calls this one
// last.
class TunnelSuiteTest : public ::testing::Test {
 protected:
  explicit TunnelSuiteTest(const TunnelSuiteEnv* env) : env_(env) {}
  void SetUp() override {
    if (env_->gateway() == nullptr) {
      if (InCi()) FAIL() << env_->error();
      GTEST_SKIP() << "test gateway not available: " << env_->error();
    }
    resources_.Start();
  }
  void TearDown() override { resources_.ExpectBack(); }
  bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }

 private:
  const TunnelSuiteEnv* env_;
  ResourceCheck resources_;
};

}  // namespace orv::test
