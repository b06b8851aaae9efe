// Shared fixture of the tunnel logger tests: every test starts from the
// logger's start-up state with a capturing sink.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/diagnose/statistics.h"

namespace orv::test {

struct CapturedLine {
  std::string text;
  // The length the logger passed, kept beside the text, which is copied up to its NUL, so a test
  // can check that both agree.
  uint32_t length;
  uint32_t level;
};

class CapturingSink {
 public:
  static int Sink(const char* line, uint32_t length, uint32_t level) {
    std::lock_guard lock(mutex_);
    lines_.push_back({line, length, level});
    return 0;
  }
  // Empties the store as it returns it, so a second call yields only the lines logged since the
  // first.
  static std::vector<CapturedLine> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<CapturedLine> lines_;
};

class DiagnoseTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // Runs before and after each test, since the logger's settings are not tied to a fixture object.
  // The sink is removed first and the captured lines are dropped last, so no line of one test
  // shows up in the next.
  static void Reset() {
    Diagnose_API_SetLogCallBackPtr(nullptr);
    Diagnose_SetLogLevel(0);
    Diagnose_ClearModuleLogLevels();
    Diagnose_SetClock(nullptr);
    g_ulStatisticSwitch.store(0);
    Diagnose_ResetStatistics();
    Diagnose_SetRtpStates(DIAG_RTP_STATE_ONE, DIAG_RTP_STATE_ONE);
    Diagnose_SetUdpDetectJudge(nullptr);
    Diagnose_SetSipPortSource(nullptr);
    Diagnose_SetTunnelReadySource(nullptr);
    CapturingSink::Take();
  }
  static void Capture() { Diagnose_API_SetLogCallBackPtr(&CapturingSink::Sink); }
};

}  // namespace orv::test
