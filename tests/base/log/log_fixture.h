// Shared helpers of the log service tests: a service over a fresh folder,
// file reading, a fixed clock and a forked child for process-wide state.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/log_engine.h"
#include "base/log/log_service.h"
#include "support/process.h"

namespace orv::test {

// A missing file reads as an empty string, so a test that must tell the two apart needs Exists.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, so creating the file also counts as a change of size.
inline off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns the text before each LF. A tail without LF is left out: "a\nb" gives just "a", so a line
// count covers finished lines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// 2026-03-07 04:05:06.789 UTC (epoch from Python's calendar.timegm).
inline void FixedClock(struct timeval* now) {
  now->tv_sec = 1772856306;
  // User log lines show this as .789, cut to milliseconds; developer log lines show whole seconds.
  now->tv_usec = 789123;
}

// Gives each test its own service over its own folder, already started. Called without arguments,
// Dev and User read a log back; called with a tag, level and format, they write to it.
class LogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stamps are compared as text, so the zone is fixed before the service starts.
    setenv("TZ", "UTC", 1);
    tzset();
    service_ = std::make_unique<log::LogService>();
    ASSERT_EQ(service_->Init(dir_.path().c_str(), nullptr), 0u);
  }
  void TearDown() override { service_.reset(); }

  std::string DevPath() const { return dir_.file("orvanta_log.txt"); }
  std::string UserPath() const { return dir_.file("user_log.txt"); }
  std::string Dev() const { return ReadAll(DevPath()); }
  std::string User() const { return ReadAll(UserPath()); }

  // The format attribute counts the hidden this as argument 1, which makes the format number 4 and
  // its values start at 5.
  void Dev(const char* tag, uint32_t level, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list ap;
    va_start(ap, format);
    service_->WriteDev(tag, level, format, ap);
    va_end(ap);
  }
  void User(const char* tag, uint32_t level, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list ap;
    va_start(ap, format);
    service_->WriteUser(tag, level, format, ap);
    va_end(ap);
  }
  // Takes no tag, since the text is written as it stands. The line goes to the developer log.
  void Ready(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list ap;
    va_start(ap, format);
    service_->WriteReady(level, format, ap);
    va_end(ap);
  }

  // Declared before the service so that it is destroyed after it; the folder outlives its user
  // even without TearDown.
  TempDir dir_;
  std::unique_ptr<log::LogService> service_;
};

}  // namespace orv::test
