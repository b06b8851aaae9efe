// Plain-file helpers the workspace core uses beside the logs.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/log/log_service.h"

// Wraps POSIX file calls so that 0 means success and 1 failure, the existence test included. The
// descriptor functions neither open nor close anything; the caller keeps ownership.
// Orvanta_API_GetFileLen also rewinds, so an Orvanta_API_ReadFile that follows it starts at the
// first byte.
uint32_t Orvanta_Service_DeleteFile(const char* path) {
  if (path == nullptr) return 1;
  return remove(path) == 0 ? 0 : 1;
}

uint32_t Orvanta_Service_WriteFile(int fd, const void* data, uint32_t length) {
  if (fd < 0 || (data == nullptr && length != 0)) return 1;
  const auto* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < length) {
    // One write may take only part of the data: if 4096 of 10000 bytes go out, the next pass sends
    // the remaining 5904 from offset 4096.
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t Orvanta_API_GetFileLen(int fd, uint32_t* length) {
  if (fd < 0 || length == nullptr) return 1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX)
    return 1;
  if (lseek(fd, 0, SEEK_SET) < 0) return 1;
  *length = static_cast<uint32_t>(st.st_size);
  return 0;
}

uint32_t Orvanta_API_ReadFile(int fd, uint32_t size, void* buffer) {
  if (fd < 0 || (buffer == nullptr && size != 0)) return 1;
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file before size bytes counts as failure, though the buffer already holds what was
    // read.
    if (n <= 0) return 1;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t Orvanta_Service_IsExist(const char* path) {
  if (path == nullptr) return 1;
  // Tests read permission, so a file that exists but cannot be read also gives 1.
  return access(path, R_OK) == 0 ? 0 : 1;
}
