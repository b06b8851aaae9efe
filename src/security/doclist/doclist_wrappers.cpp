// stdio-like wrappers over the store with the document layer's 1 = success.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "security/doclist/doclist_priv.h"

// Forwards file, directory and error calls to the kvy_ functions, turning a zero status into 1 and
// a non-zero one into 0, while handles, counts and positions pass through unchanged. A handle from
// FSM_API_OpenFile goes through the read, write, seek and tell calls and ends at
// FSM_API_CloseFile. FSM_API_WriteFileContentEx opens, writes and closes in one call, and
// FSM_API_ReadDirList builds a heap list that the caller later hands to FSM_API_FREE_DIRLIST.
FSM_FileHandle* FSM_API_OpenFile(const char* path, const char* mode) {
  return kvy_fopen(path, mode);
}

int FSM_API_CloseFile(FSM_FileHandle* h) { return kvy_fclose(h) == 0 ? 1 : 0; }

// The element size of 1 makes the returned item count a byte count.
size_t FSM_API_ReadFile(void* buffer, size_t size, FSM_FileHandle* h) {
  return kvy_fread(buffer, 1, size, h);
}

// Reads from the current position until a read returns 0; 40000 remaining bytes can arrive as
// 16384, 16384 and 7232. Passing n to append keeps zero bytes in the data.
std::string FSM_API_ReadRest(FSM_FileHandle* h) {
  std::string bytes;
  char chunk[16384];
  for (size_t n; (n = FSM_API_ReadFile(chunk, sizeof chunk, h)) != 0;) bytes.append(chunk, n);
  return bytes;
}

int FSM_API_ReadLine(char* buffer, int size, FSM_FileHandle* h) {
  return kvy_readline(buffer, size, h);
}

size_t FSM_API_WriteFile(const void* buffer, size_t length, FSM_FileHandle* h) {
  return kvy_fwrite(buffer, 1, length, h);
}

int FSM_API_SeekFile(FSM_FileHandle* h, long offset, int origin) {
  return kvy_fseek(h, offset, origin) == 0 ? 1 : 0;
}

long FSM_API_TellFile(FSM_FileHandle* h) { return kvy_ftell(h); }

int FSM_API_CreateDir(const char* path) { return kvy_mkdir(path) == 0 ? 1 : 0; }

int FSM_API_CreateDirIfNotExist(const char* path) {
  if (path == nullptr) return 0;
  // An existing path returns 1 before kvy_mkdir is tried, so repeated calls succeed.
  if (kvy_access(path, F_OK) == 0) return 1;
  return kvy_mkdir(path) == 0 ? 1 : 0;
}

int FSM_API_CreateDirEx(const char* path) { return kvy_mkdir_ex(path) == 0 ? 1 : 0; }

int FSM_API_IsExist(const char* path) {
  return path != nullptr && kvy_access(path, F_OK) == 0 ? 1 : 0;
}

// A null path gives -1, which stays distinct from the size 0 of an empty file.
long FSM_API_GetFileSize(const char* path) { return path ? kvy_getsize(path) : -1; }

int FSM_API_RemoveEx(const char* path) {
  return path != nullptr && *path != '\0' && kvy_remove_ex(path) == 0 ? 1 : 0;
}

int FSM_API_GetErrNo(void) { return kvy_file_geterrno(); }

int FSM_API_WriteFileContentEx(const char* path, const void* bytes, uint32_t length) {
  if (path == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_WriteFileContentEx pcFileName NULL");
    return 0;
  }
  if (length > 0 && bytes == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_WriteFileContentEx content NULL, length %u", length);
    return 0;
  }
  FSM_FileHandle* h = kvy_fopen_ex(path, O_CREAT | O_RDWR, 0600);
  if (h == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_OpenFileEx error");
    return 0;
  }
  // A zero length skips the write and counts as success, but the handle is still closed below.
  bool ok = length == 0 || kvy_fwrite_ex(h, bytes, length) == length;
  if (!ok) DOCLOG(ORVANTA_LOG_ERR, "FSM_API_WriteFileEx error, path %s", path);
  // The close writes the file's tail; a failed close leaves an unreadable file.
  if (kvy_fclose_ex(h) != 0) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_CloseFileEx error, path %s", path);
    ok = false;
  }
  return ok ? 1 : 0;
}

int FSM_API_ReadDirList(const char* folder, FSM_DirListNode** list) {
  if (folder == nullptr || list == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadDirList param NULL");
    return 0;
  }
  *list = nullptr;
  FSM_DirHandle* dir = kvy_opendir(folder);
  if (dir == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadDirList opendir error, %s", folder);
    return 0;
  }
  FSM_DirListNode* head = nullptr;
  while (FSM_DirEntry* e = kvy_readdir(dir)) {
    auto* node = static_cast<FSM_DirListNode*>(std::calloc(1, sizeof(FSM_DirListNode)));
    if (node == nullptr) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadDirList no memory");
      FSM_API_FREE_DIRLIST(head);
      kvy_closedir(dir);
      return 0;
    }
    // The entry is copied into the node, so the list does not depend on the directory handle after
    // it is closed.
    node->entry = *e;
    node->entry.name[sizeof node->entry.name - 1] = '\0';
    // Prepending needs no tail pointer but reverses the order: entries read as a, b, c are listed
    // as c, b, a.
    node->next = head;
    head = node;
  }
  kvy_closedir(dir);
  *list = head;
  return 1;
}

int FSM_API_FREE_DIRLIST(FSM_DirListNode* list) {
  if (list == nullptr) DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_FREE_DIRLIST list NULL");
  while (list != nullptr) {
    // The link must be read before the node holding it is freed.
    FSM_DirListNode* next = list->next;
    std::free(list);
    list = next;
  }
  return 1;
}

int FSM_API_FREE_DIRINFOLIST(FSM_FileInfoNode* list) {
  if (list == nullptr) DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_FREE_DIRINFOLIST list NULL");
  while (list != nullptr) {
    FSM_FileInfoNode* next = list->next;
    std::free(list);
    list = next;
  }
  return 1;
}
