// Files of the SDK log: creation, opening, writing and rotation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/securestr/securec.h"
#include "platform/runtime.h"
#include "sdk/log/sdk_log.h"

namespace {

constexpr size_t kPathMax = 255;

bool Readable(const char* path) { return access(path, R_OK) == 0; }

// "%s%s" when the folder already ends with "/", else "%s/%s".
bool JoinPath(char* out, size_t size, const char* folder, const char* name) {
  const size_t len = strlen(folder);
  const char* sep = (len > 0 && folder[len - 1] == '/') ? "" : "/";
  return sprintf_s(out, size, "%s%s%s", folder, sep, name) >= 0;
}

bool CopyPath(char* out, size_t size, int n, const ORVANTA_SDK_LOG_FILE_S* record) {
  char name[256];
  if (sprintf_s(name, sizeof name, "%d_%s", n, record->fileName) < 0) return false;
  return sprintf_s(out, size, "%s/%s", record->folder, name) >= 0;
}

bool MakeDir(const char* path) {
  if (Readable(path)) return true;
  return mkdir(path, 0700) == 0 || errno == EEXIST;
}

// Closes the stream, if any (the record's lock is held).
void CloseStream(ORVANTA_SDK_LOG_FILE_S* record) {
  if (record->stream != nullptr) (void)fclose(record->stream);
  record->stream = nullptr;
  record->position = 0;
  record->atEnd = false;
}

// A file removed under an open stream (the folder deleted, say) would take
// every later line into an unlinked file: drop the stream so the path is
// opened, and re-created, again. Asked at most once a second of clock time:
// an fstat per line costs as much as the line's write.
void DropIfUnlinked(ORVANTA_SDK_LOG_FILE_S* record) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       orv::platform::Runtime::current().clock().now().time_since_epoch())
                       .count();
  if (record->stream == nullptr || now - record->linkCheckMs < 1000) return;
  record->linkCheckMs = now;
  struct stat st {};
  if (record->stream != nullptr && (fstat(fileno(record->stream), &st) != 0 || st.st_nlink == 0))
    CloseStream(record);
}

}  // namespace

uint32_t Orvanta_SDK_Service_CreateDirEx(const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  char dir[kPathMax + 1];
  if (strnlen(path, kPathMax + 1) > kPathMax) return 1;
  (void)strcpy_s(dir, sizeof dir, path);
  size_t len = strlen(dir);
  if (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) dir[--len] = '\0';
  uint32_t failed = 0;
  for (size_t i = 1; i < len; ++i) {
    if (dir[i] != '/' && dir[i] != '\\') continue;
    const char keep = dir[i];
    dir[i] = '\0';
    if (!MakeDir(dir)) failed = 1;
    dir[i] = keep;
  }
  if (!MakeDir(dir)) failed = 1;
  return failed;
}

uint32_t Orvanta_SDK_Service_CreateFile(const char* path) {
  if (path == nullptr) return 1;
  FILE* file = fopen(path, "wb+");
  if (file == nullptr) return 1;
  (void)fclose(file);
  return 0;
}

uint32_t Orvanta_SDK_Service_CreatFileInPlantFormEx(const char* folder, const char* fullPath) {
  if (folder == nullptr || fullPath == nullptr) return 1;
  if (!Readable(folder)) (void)Orvanta_SDK_Service_CreateDirEx(folder);
  if (Readable(fullPath)) return 0;
  return Orvanta_SDK_Service_CreateFile(fullPath);
}

uint32_t Orvanta_SDK_Service_CreatFileInPlantForm(const char* folder, const char* name) {
  if (folder == nullptr || name == nullptr) return 1;
  char path[512];
  if (!JoinPath(path, sizeof path, folder, name)) return 1;
  return Orvanta_SDK_Service_CreatFileInPlantFormEx(folder, path);
}

uint32_t Orvanta_SDK_Service_KeepLogFullPath(ORVANTA_SDK_LOG_FILE_S* record, const char* folder,
                                            const char* name) {
  if (record == nullptr || folder == nullptr || name == nullptr) return 1;
  if (sprintf_s(record->fullPath, sizeof record->fullPath, "%s/%s", folder, name) < 0) return 1;
  if (strcpy_s(record->folder, sizeof record->folder, folder) != 0) return 1;
  if (strcpy_s(record->fileName, sizeof record->fileName, name) != 0) return 1;
  return 0;
}

uint32_t Orvanta_SDK_Service_SeekFile(FILE* stream, long offset, uint32_t whence, long* before) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (stream == nullptr || whence > 2) return 1;
  const long at = ftell(stream);
  if (at < 0) return 1;
  if (before != nullptr) *before = at;
  return fseek(stream, offset, kWhence[whence]) == 0 ? 0 : 1;
}

uint32_t Orvanta_SDK_Service_OpenFile(ORVANTA_SDK_LOG_FILE_S* record) {
  record->stream = fopen(record->fullPath, "rb+");
  if (record->stream == nullptr) return 1;
  if (Orvanta_SDK_Service_SeekFile(record->stream, 0, 0, nullptr) != 0) {
    CloseStream(record);
    return 1;
  }
  record->position = 0;
  record->atEnd = false;
  return 0;
}

uint32_t Orvanta_SDK_Service_RemoveFile(const char* path) {
  if (path == nullptr) return 1;
  return remove(path) == 0 ? 0 : 1;
}

void Orvanta_SDK_Service_RenameFile_ByNum(ORVANTA_SDK_LOG_FILE_S* record, int n) {
  char from[512];
  char to[512];
  if (n < 0) {
    if (strcpy_s(from, sizeof from, record->fullPath) != 0) return;
  } else if (!CopyPath(from, sizeof from, n, record)) {
    return;
  }
  if (!CopyPath(to, sizeof to, n + 1, record)) return;
  (void)Orvanta_SDK_Service_RemoveFile(to);
  (void)rename(from, to);
}

void Orvanta_SDK_Service_MoveFile(ORVANTA_SDK_LOG_FILE_S* record) {
  const auto max = static_cast<int>(record->maxCopies);
  char last[512];
  if (CopyPath(last, sizeof last, max - 1, record)) (void)Orvanta_SDK_Service_RemoveFile(last);
  for (int n = max - 2; n >= -1; --n) Orvanta_SDK_Service_RenameFile_ByNum(record, n);
  if (record->copies < record->maxCopies) ++record->copies;
}

uint32_t Orvanta_SDK_Service_WriteToFile(ORVANTA_SDK_LOG_FILE_S* record, const char* line, uint32_t length) {
  if (record == nullptr || line == nullptr) return 1;
  if (pthread_mutex_lock(&record->lock) != 0) return 1;
  struct Unlock {
    pthread_mutex_t* m;
    ~Unlock() { (void)pthread_mutex_unlock(m); }
  } unlock{&record->lock};

  if (record->enabled != 1) return 0;
  DropIfUnlinked(record);
  if (record->stream == nullptr && Orvanta_SDK_Service_OpenFile(record) != 0) {
    // This line is lost; the next one finds the file. Done under the lock,
    // so two writers never empty each other's new file.
    (void)Orvanta_SDK_Service_CreatFileInPlantFormEx(record->folder, record->fullPath);
    return 1;
  }
  if (record->position > ORVANTA_SDK_LOG_ROTATE_ABOVE) {
    // The line that found the file full is dropped.
    CloseStream(record);
    Orvanta_SDK_Service_MoveFile(record);
    (void)Orvanta_SDK_Service_RemoveFile(record->fullPath);
    (void)Orvanta_SDK_Service_CreateFile(record->fullPath);
    return 0;
  }
  // Only this record writes the file: after the first seek to the end every
  // written line leaves the stream at the end again.
  if (!record->atEnd) {
    if (Orvanta_SDK_Service_SeekFile(record->stream, 0, 2, nullptr) != 0 || (record->position = ftell(record->stream)) < 0) {
      CloseStream(record);
      return 1;
    }
    record->atEnd = true;
  }
  if (fwrite(line, 1, length, record->stream) == length && fflush(record->stream) == 0) {
    record->position += static_cast<long>(length);
    return 0;
  }
  CloseStream(record);
  return 1;
}
