// A real limit on new threads for a test process: while a NoNewThreads
// lives, the process may start no thread or process (RLIMIT_NPROC at 0), so
// every thread start fails with EAGAIN, the library's and libcurl's alike;
// the destructor lifts it. Root is exempt from that limit: a root test
// process first becomes "nobody" for good with RunAsNobody. Process-wide:
// use both in a forked child (RunInChild).
#pragma once

#include <sys/resource.h>

#include <string>

namespace orv::test {

// Root only (a no-op otherwise): hands `folder` and everything in it to
// "nobody", then makes the process "nobody" (its user and group ids; no
// capabilities left). True when the process runs unprivileged.
bool RunAsNobody(const std::string& folder);

class NoNewThreads {
 public:
  NoNewThreads();
  ~NoNewThreads();
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

  // The limit holds: a thread started now fails. False when the process
  // could not be limited (the cause is on standard error).
  bool holds() const { return holds_; }

 private:
  rlimit saved_{};
  bool set_ = false;
  bool holds_ = false;
};

}  // namespace orv::test
