// Every line of the tunnel logger while an instance lives (header-only: the
// test's own library brings the logger). One instance at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnose/log.h"

namespace orv::test {

class LogCapture {
 public:
  LogCapture() {
    Clear();
    Diagnose_API_SetLogCallBackPtr(&LogCapture::Sink);
  }
  ~LogCapture() {
    Diagnose_API_SetLogCallBackPtr(nullptr);
    Clear();
  }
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

  // True when a line so far contains `text`; the lines are kept.
  bool Has(const std::string& text) const { return Count(text) > 0; }

  // How many lines so far contain `text`.
  size_t Count(const std::string& text) const {
    std::lock_guard lk(Mu());
    return static_cast<size_t>(std::count_if(Lines().begin(), Lines().end(),
                                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  // The lines so far, in order; they are forgotten.
  std::vector<std::string> TakeAll() {
    std::lock_guard lk(Mu());
    return std::exchange(Lines(), {});
  }

  // A copy of the lines so far, in order.
  std::vector<std::string> Snapshot() const {
    std::lock_guard lk(Mu());
    return Lines();
  }

  void Clear() {
    std::lock_guard lk(Mu());
    Lines().clear();
  }

 private:
  // Never destroyed: a capture held at namespace scope ends after
  // function-local statics at exit, and the logger may still write then.
  static std::mutex& Mu() {
    static auto* mu = new std::mutex;
    return *mu;
  }
  static std::vector<std::string>& Lines() {
    static auto* lines = new std::vector<std::string>;
    return *lines;
  }
  static int Sink(const char* line, uint32_t length, uint32_t) {
    std::lock_guard lk(Mu());
    Lines().emplace_back(line, length);
    return 0;
  }
};

}  // namespace orv::test
