/*
 * Lets a test see how code behaves when no thread can be started. RunAsNobody first gives up root,
 * which the process limit does not bind, and hands over the test's folder; NoNewThreads then
 * lowers the limit for its lifetime and tries a thread to confirm it.
 */
#include "support/thread_limit.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace orv::test {
namespace {

constexpr uid_t kNobody = 65534;

bool ThreadStarts() {
  try {
    std::thread t([] {});
    t.join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

bool RunAsNobody(const std::string& folder) {
  if (getuid() != 0) return true;
  std::error_code ec;
  if (::chown(folder.c_str(), kNobody, kNobody) != 0) {
    std::fprintf(stderr, "RunAsNobody: chown %s: %s\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    (void)::lchown(it->path().c_str(), kNobody, kNobody);
  }
  // The user id goes last, because without root the process could no longer change its groups. The
  // drop lasts for the rest of the process.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
    std::fprintf(stderr, "RunAsNobody: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

NoNewThreads::NoNewThreads() {
  if (getrlimit(RLIMIT_NPROC, &saved_) != 0) {
    std::fprintf(stderr, "NoNewThreads: getrlimit: %s\n", std::strerror(errno));
    return;
  }
  rlimit none = saved_;
  // Only the soft limit drops; the hard one stays, so the destructor can raise it again without
  // root.
  none.rlim_cur = 0;
  if (setrlimit(RLIMIT_NPROC, &none) != 0) {
    std::fprintf(stderr, "NoNewThreads: setrlimit: %s\n", std::strerror(errno));
    return;
  }
  set_ = true;
  holds_ = !ThreadStarts();
  if (!holds_) std::fprintf(stderr, "NoNewThreads: a thread still starts (root is exempt: RunAsNobody first)\n");
}

NoNewThreads::~NoNewThreads() {
  if (set_) (void)setrlimit(RLIMIT_NPROC, &saved_);
}

}  // namespace orv::test
