// The app-wide log service of one test process, written to a fresh folder at
// debug level, and what a test's calls appended to its developer log. The
// service opens its files once per process: a child forked after the first
// LogTail writes to the same log, so a test reading a child's lines makes
// its LogTail before the fork.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/log_service.h"

namespace orv::test {

class LogTail {
 public:
  // Starts reading at the log's current end, at debug level: the level is
  // the process's, and a workspace core started by an earlier test lowers
  // it from its gateway file.
  LogTail() : path_(std::string(Folder()) + "/orvanta_log.txt") {
    Orvanta_API_SetLoglevel(ORVANTA_LOG_DEBUG);
    Stat(path_, &ino_, &start_);
  }

  // Everything logged since construction (or the last take).
  std::string take() {
    std::string text;
    uint64_t ino = 0;
    size_t size = 0;
    Stat(path_, &ino, &size);
    if (ino != ino_) {
      // The service rotated the file: the rest of the one being read is its
      // first copy now, then the new file from its start.
      uint64_t copyIno = 0;
      size_t copySize = 0;
      const std::string copy = std::string(Folder()) + "/0_orvanta_log.txt";
      if (Stat(copy, &copyIno, &copySize) && copyIno == ino_) text = ReadFrom(copy, start_);
      ino_ = ino;
      start_ = 0;
    }
    // Moves on by what was read, not to the size measured afterwards: a line
    // another thread appends meanwhile is read by the next take.
    std::string fresh = ReadFrom(path_, start_);
    start_ += fresh.size();
    return text + fresh;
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
  static bool Stat(const std::string& path, uint64_t* ino, size_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *ino = static_cast<uint64_t>(st.st_ino);
    *size = static_cast<size_t>(st.st_size);
    return true;
  }
  static std::string ReadFrom(const std::string& path, size_t at) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::string path_;
  uint64_t ino_ = 0;
  size_t start_ = 0;
};

// The level names ("ERR", "MAIN_EVENT", ...) of the developer-log lines in
// `log` whose message ends in the words `text`, in order.
inline std::vector<std::string> LevelsOf(const std::string& log, const std::string& text) {
  std::vector<std::string> levels;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find("> [");
    const size_t close = line.find("] ", open);
    if (open == std::string::npos || close == std::string::npos || !line.ends_with(" " + text)) continue;
    levels.push_back(line.substr(open + 3, close - open - 3));
  }
  return levels;
}

}  // namespace orv::test
