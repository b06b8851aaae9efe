// Helpers for tests that check our output against an independent tool
// (python3, iconv, uconv, openssl) run as a child process.
#pragma once

#include <string>
#include <string_view>

namespace orv::test {

struct CommandResult {
  int status = -1;      // exit status, or -1 when the command could not run
  std::string output;   // everything the command wrote to stdout
};

// Runs `command` through /bin/sh, feeding `input` on stdin; returns stdout.
CommandResult RunCommand(const std::string& command, std::string_view input = {});

// Runs a Python 3 program given as text (stdin carries `input`).
CommandResult RunPython(const std::string& program, std::string_view input = {});

// A fresh directory under $TMPDIR, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace orv::test
