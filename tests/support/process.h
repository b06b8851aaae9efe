// Helpers for tests that check our output against an independent tool
// (python3, iconv, uconv, openssl) run as a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test {

struct CommandResult {
  int status = -1;      // exit status, or -1 when the command could not run
  std::string output;   // everything the command wrote to stdout
};

// Runs `command` through /bin/sh, feeding `input` on stdin; returns stdout.
CommandResult RunCommand(const std::string& command, std::string_view input = {});

// Runs a Python 3 program given as text (stdin carries `input`).
CommandResult RunPython(const std::string& program, std::string_view input = {});

// Runs body in a forked child, where process-wide state (umask, the
// process's log service, a library's threads) can be changed freely;
// failures inside are printed by the child and fail the calling test. The
// child counts its own failures alone and reports its verdict through a pipe
// before it exits: the exit status would also carry a thread checker's
// report of a thread left unjoined. A race report stops the child before it
// writes (halt on error), and so fails the test too.
void RunInChild(const std::function<void()>& body);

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

// Files a test program makes with slow tools (openssl keys), made once a
// day for the whole build and shared by every test process: each case runs
// in a process of its own. `make` fills an empty folder; the finished set is
// renamed into place whole, so a process started beside another never sees
// half of one. Copies the set's files into `dest` (the caller's own, free to
// add to); false when `make` failed.
bool CopySharedFiles(const std::string& name, const std::string& dest,
                     const std::function<bool(const std::string& dir)>& make);

// A server or peer program running beside a test, in its own process group
// (its forked children go with it), output discarded; killed and reaped on
// destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A second network namespace held by a child process and joined to the
// caller's namespace by a veth pair: `near` (ours, `nearAddr`) and `far`
// (theirs, `farAddr`, default route through `nearAddr`). The caller's
// kernel forwards between its other devices and it. Needs root.
class FarNamespace {
 public:
  FarNamespace() = default;
  ~FarNamespace();
  FarNamespace(const FarNamespace&) = delete;
  FarNamespace& operator=(const FarNamespace&) = delete;
  // Empty on success, else why not. Addresses are "A.B.C.D/len".
  std::string Start(const std::string& near, const std::string& far, const std::string& nearAddr,
                    const std::string& farAddr);

 private:
  pid_t holder_ = -1;
};

}  // namespace orv::test
