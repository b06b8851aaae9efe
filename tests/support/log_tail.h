// The app-wide log service of one test process, written to a fresh folder at
// debug level, and what a test's calls appended to its developer log. The
// service opens its files once per process: a child forked after the first
// LogTail writes to the same log, so a test reading a child's lines makes
// its LogTail before the fork.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log/log_service.h"

namespace orv::test {

class LogTail {
 public:
  // Starts reading at the log's current end.
  LogTail() : path_(std::string(Folder()) + "/orvanta_log.txt"), start_(Size()) {}

  // Everything logged since construction (or the last take).
  std::string take() {
    if (Size() < start_) start_ = 0;  // the service began a new file
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::ostringstream out;
    out << in.rdbuf();
    // Moves on by what was read, not to the size measured afterwards: a line
    // another thread appends meanwhile is read by the next take.
    std::string text = out.str();
    start_ += text.size();
    return text;
  }

 // The folder of both logs (the user log is "user_log.txt" beside it).
  static std::string folder() { return Folder(); }

 private:
  // A plain array: it outlives the exit handler that removes the folder.
  static const char* Folder() {
    static char dir[] = "/tmp/orv-log-XXXXXX";
    static const bool made = [] {
      if (::mkdtemp(dir) == nullptr) std::abort();
      Orvanta_Service_Init(dir, nullptr);
      // The level is the test's; without the service's level-file thread a
      // test can still fork a child from a single-threaded process.
      Orvanta_Service_StopLevelThread();
      Orvanta_API_SetLoglevel(ORVANTA_LOG_DEBUG);
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      });
      return true;
    }();
    (void)made;
    return dir;
  }
  size_t Size() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }

  std::string path_;
  size_t start_;
};

}  // namespace orv::test
