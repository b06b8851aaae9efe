// File functions of the abstraction layer. Failures are recorded as the
// layer's last error and returned.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/osal/vos_osal.h"

namespace {


bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates `dir` unless it is readable already; true when it exists afterwards.
bool EnsureDir(const std::string& dir) {
  if (::access(dir.c_str(), R_OK) == 0) return true;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  struct stat st {};
  // errno is tested before stat can overwrite it. EEXIST covers a directory that is there but
  // unreadable, or that someone else created since the first check.
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t VOS_CreateDirEx(const char* path) {
  if (path == nullptr) return VOS_FAIL(VOS_ERRNO_FILE_NULLARG);
  // A longer path would be cut, and a cut path names some other directory.
  std::string p(path, ::strnlen(path, VOS_PATH_MAX_LEN + 1));
  // The copy above reads at most one character beyond the limit, which is enough to tell a path
  // that is too long.
  if (p.size() > VOS_PATH_MAX_LEN) return 1;
  if (!p.empty() && IsSeparator(p.back())) p.pop_back();
  if (p.empty()) return 1;
  bool ok = true;
  // Starting at 1 skips a leading separator, which would give an empty prefix. "/a/b/c" tries
  // "/a", then "/a/b", and the full path after the loop.
  for (size_t i = 1; i < p.size(); ++i) {
    // EnsureDir stands before `&& ok` so that later levels are still tried after a failure, while
    // the failure is kept in the result.
    if (IsSeparator(p[i])) ok = EnsureDir(p.substr(0, i)) && ok;
  }
  ok = EnsureDir(p) && ok;
  return ok ? 0 : 1;
}

uint32_t VOS_IsExist(const char* path) {
  if (path == nullptr) return VOS_FAIL(VOS_ERRNO_FILE_NULLARG);
  return ::access(path, R_OK) == 0 ? 0 : 1;
}

uint32_t VOS_OpenFile(const char* path, FILE** file) {
  if (path == nullptr || file == nullptr) return VOS_FAIL(VOS_ERRNO_FILE_NULLARG);
  *file = nullptr;
  // This mode needs an existing file that can be read and written; it neither creates nor
  // truncates.
  FILE* f = std::fopen(path, "rb+");
  if (f == nullptr) return VOS_FAIL(VOS_ERRNO_FILE_OPEN);
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return VOS_FAIL(VOS_ERRNO_FILE_OPEN);
  }
  *file = f;
  return 0;
}

uint32_t VOS_ReadFile(FILE* file, void* buffer, uint32_t length, uint32_t* count) {
  if (file == nullptr || buffer == nullptr || count == nullptr) return VOS_FAIL(VOS_ERRNO_FILE_NULLARG);
  *count = static_cast<uint32_t>(std::fread(buffer, 1, length, file));
  return 0;
}

uint32_t VOS_CloseFile(FILE* file) {
  if (file == nullptr) return VOS_FAIL(VOS_ERRNO_FILE_NULLARG);
  return std::fclose(file) == 0 ? 0 : VOS_FAIL(VOS_ERRNO_FILE_CLOSE);
}

uint32_t VOS_GetFileSize(const char* path, uint32_t* size) {
  if (path == nullptr || size == nullptr) return 1;
  struct stat st {};
  // A size beyond 32 bits is refused and not cut. Failures here return 1 without recording an
  // error, and `*size` stays untouched.
  if (::stat(path, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) return 1;
  *size = static_cast<uint32_t>(st.st_size);
  return 0;
}
