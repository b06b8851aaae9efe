// Shared by the task-tree tests: a log sink that keeps the message part of
// every line, short waits for the tree, and a fixture that restores the
// registrations afterwards.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/vos/diag/diag_task.h"
#include "base/vos/kernel/vos_task_helper.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "support/process.h"

namespace telvotest {

class LogCapture {
 public:
  static LogCapture& Get() {
    static LogCapture c;
    return c;
  }
  static int Sink(const char* line, uint32_t length, uint32_t) {
    std::string text(line, length);
    // Message part: after the header "... magic[tid line]:".
    const size_t magic = text.find("magic[");
    const size_t colon = magic == std::string::npos ? magic : text.find("]:", magic);
    if (colon != std::string::npos) text = text.substr(colon + 2);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard lk(Get().mu_);
    Get().lines_.push_back(text);
    return 0;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // Index of the first line starting with `prefix`, -1 when none.
  int Find(const std::string& prefix) {
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());  // no configuration file there
    Diagnose_API_SetLogCallBackPtr(LogCapture::Sink);
    Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
    LogCapture::Get().Clear();
    g_ulWYXRootPauseMs = 0;
  }
  void TearDown() override {
    for (uint32_t slot = WYX_SLOT_CSWM; slot <= WYX_SLOT_DIAG; ++slot) WYX_SetChainTask(slot, nullptr);
    WYX_SetTunnelHooks(nullptr);
    g_ulWYXRootPauseMs = 310;
    g_ulTelvoExitLimitMs = 10000;
    g_ulWYXProtectPeriodMs = 100;
    g_ulDiagStatPeriodMs = DIAG_STAT_PERIOD_MS;
    Diagnose_API_SetLogCallBackPtr(nullptr);
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }
  orv::test::TempDir docs_;
};

}  // namespace telvotest
