// Writing record files and small plain files whole, by replacement: the new
// text goes to a sibling which is then renamed over the old file, so a
// failure at any write leaves the previous file readable as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/vos/osal/vos_osal.h"
#include "security/fsm/fsm.h"
#include "workbench/context/log.h"
#include "workbench/context/record_priv.h"

namespace orv::mavlen {
namespace {

// Builds record text in memory and puts files in place by writing a sibling and renaming it.
// RecordText collects the lines, and its Text goes to ReplaceStoreFile, which writes through the
// driver held here, or the default one when this is null. ReplacePlainFile does the same with
// plain system calls and also syncs the data and the folder. In both, the rename comes only after
// write and close succeeded.
std::atomic<const FSM_FileDriver*> g_recordDriver{nullptr};

const FSM_FileDriver* Driver() {
  const FSM_FileDriver* driver = g_recordDriver.load();
  return driver != nullptr ? driver : FSM_GetLibcFileDriver();
}

// The sibling a file is written to before it replaces the file.
std::string Sibling(const char* path) { return std::string(path) + ".new"; }

void AppendLine(std::string& text, const char* key, const std::string& value, bool terminated) {
  text += key;
  text += " = ";
  for (char c : value) {
    if (c != '\r' && c != '\n') text += c;
  }
  if (terminated) text += "\r\n";
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write broken off by a signal is repeated, while a result of 0 counts as failure so the
    // loop cannot spin. After a short write of 4 out of 10 bytes, the next one starts at offset 4
    // with 6 bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncFolderOf(const char* path) {
  std::string folder(path);
  const size_t slash = folder.rfind('/');
  // "/a/b.cfg" gives "/a", "/b.cfg" gives "/" and "b.cfg" gives ".".
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // Failing here is not reported, since the new file is already in place by then.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

RecordText& RecordText::Add(const char* key, const char* value) {
  AppendLine(text_, key, value != nullptr ? value : "", true);
  return *this;
}

RecordText& RecordText::AddInt(const char* key, int64_t value) {
  AppendLine(text_, key, std::to_string(value), true);
  return *this;
}

RecordText& RecordText::AddUlong(const char* key, uint64_t value) {
  AppendLine(text_, key, std::to_string(value), true);
  return *this;
}

RecordText& RecordText::AddUnterminated(const char* key, int64_t value) {
  AppendLine(text_, key, std::to_string(value), false);
  return *this;
}

void RecordText::Wipe() {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores. It must come before clear, which sets the size to 0.
  volatile char* p = text_.data();
  for (size_t i = 0; i < text_.size(); ++i) p[i] = 0;
  text_.clear();
}

void SetRecordFileDriver(const FSM_FileDriver* driver) { g_recordDriver.store(driver); }

uint32_t ReplaceStoreFile(const char* path, const std::string& text) {
  if (path == nullptr) return 1;
  const FSM_FileDriver* driver = Driver();
  const std::string sibling = Sibling(path);
  FSM_OpenMode mode{"w", 0, 0};
  FSM_FileHandle* h = nullptr;
  if (FSM_OpenFile(driver, sibling.c_str(), &mode, &h) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "open record file failed, path = %s", sibling.c_str());
    return 1;
  }
  uint32_t written = 0;
  bool ok = text.empty() ||
            (FSM_WriteFile(driver, h, text.data(), static_cast<uint32_t>(text.size()), &written) == 0 &&
             written == text.size());
  // The close comes first in the condition so that it runs even after a failed write; its own
  // failure also stops the rename.
  ok = FSM_CloseFile(driver, &h) == 0 && ok;
  if (ok && kvy_rename(sibling.c_str(), path) == 0) return 0;
  MAVLEN_LOG(ORVANTA_LOG_ERR, "write record file failed, path = %s", path);
  kvy_remove(sibling.c_str());
  return 1;
}

uint32_t ReplacePlainFile(const char* path, const std::string& text) {
  if (path == nullptr) return 1;
  const std::string sibling = Sibling(path);
  // O_TRUNC drops whatever an interrupted earlier write left in the sibling.
  const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(sibling.c_str(), path) == 0) {
    SyncFolderOf(path);
    return 0;
  }
  ::unlink(sibling.c_str());
  return 1;
}

uint32_t ToNumber(const char* text) {
  int32_t value = 0;
  VOS_atol(text, &value);
  // A negative number wraps around: -1 becomes 4294967295.
  return static_cast<uint32_t>(value);
}

}  // namespace orv::mavlen
