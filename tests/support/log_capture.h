// Every line of the tunnel logger while an instance lives (header-only: the
// test's own library brings the logger). One instance at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"

namespace orv::test {

class LogCapture {
 public:
  LogCapture() { Diagnose_API_SetLogCallBackPtr(&LogCapture::Sink); }
  ~LogCapture() { Diagnose_API_SetLogCallBackPtr(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when a line so far contains `text`; the lines are forgotten.
  bool Take(const std::string& text) {
    std::lock_guard lk(Mu());
    const bool found = std::any_of(Lines().begin(), Lines().end(),
                                   [&](const std::string& l) { return l.find(text) != std::string::npos; });
    Lines().clear();
    return found;
  }

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static int Sink(const char* line, uint32_t length, uint32_t) {
    std::lock_guard lk(Mu());
    Lines().emplace_back(line, length);
    return 0;
  }
};

}  // namespace orv::test
