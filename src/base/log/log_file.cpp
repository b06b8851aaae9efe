// One log file: open on demand, rotate past 2 MiB, write whole lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log/log_engine.h"

namespace orv::log {

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxFolder = 255;
constexpr size_t kMaxFullPath = 511;

bool WriteAll(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Creates every missing level of the folder with mode 0700.
bool MakeFolders(const std::string& folder) {
  std::string partial;
  partial.reserve(folder.size());
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || (folder[i] == '/' && i > 0)) {
      if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (i < folder.size()) partial.push_back(folder[i]);
  }
  return true;
}

}  // namespace

LogFile::~LogFile() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

bool LogFile::Setup(std::string_view folder, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (ready_.load(std::memory_order_relaxed)) return true;
  if (folder.empty() || name.empty() || folder.size() > kMaxFolder || name.size() > kMaxName)
    return false;
  std::string full = std::string(folder) + "/" + std::string(name);
  if (full.size() > kMaxFullPath) return false;
  folder_ = folder;
  name_ = name;
  fullPath_ = std::move(full);
  fd_ = -1;
  enabled_ = 1;
  rotatedCount_ = 0;
  ready_.store(true, std::memory_order_release);
  return true;
}

uint32_t LogFile::RotatedCount() const {
  std::lock_guard lock(mutex_);
  return rotatedCount_;
}

std::string LogFile::CopyPath(uint32_t n) const {
  return folder_ + "/" + std::to_string(n) + "_" + name_;
}

void LogFile::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool LogFile::CreateFreshLocked() {
  CloseLocked();
  if (!MakeFolders(folder_)) return false;
  fd_ = open(fullPath_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

bool LogFile::OpenOrCreateLocked(struct stat* st) {
  if (fd_ >= 0) {
    // A file removed under us (the folder deleted, say) would swallow every
    // later line into an unlinked inode: drop it and open the path again.
    if (fstat(fd_, st) == 0 && st->st_nlink > 0) return true;
    CloseLocked();
  }
  fd_ = open(fullPath_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  // Folder or file missing: make both again; the caller still writes its
  // line into the new file.
  if (fd_ < 0 && !CreateFreshLocked()) return false;
  if (fstat(fd_, st) == 0) return true;
  CloseLocked();
  return false;
}

void LogFile::RotateLocked() {
  (void)remove(CopyPath(maxCopies_ - 1).c_str());
  for (uint32_t n = maxCopies_ - 1; n-- > 0;) {
    const std::string to = CopyPath(n + 1);
    (void)remove(to.c_str());
    (void)rename(CopyPath(n).c_str(), to.c_str());
  }
  const std::string first = CopyPath(0);
  (void)remove(first.c_str());
  (void)rename(fullPath_.c_str(), first.c_str());
  if (rotatedCount_ < maxCopies_) ++rotatedCount_;
}

int LogFile::Write(std::string_view line) {
  if (!Ready()) return 1;
  std::lock_guard lock(mutex_);
  if (enabled_ != 1) return 0;
  struct stat st {};
  if (!OpenOrCreateLocked(&st)) return 1;
  if (st.st_size > kRotateAbove) {
    CloseLocked();
    RotateLocked();
    (void)remove(fullPath_.c_str());
    // The line that found the file full opens the fresh one.
    if (!CreateFreshLocked()) return 1;
  }
  // Opened for appending: every write lands at the end.
  if (!WriteAll(fd_, line)) {
    CloseLocked();
    return 1;
  }
  return 0;
}

}  // namespace orv::log
