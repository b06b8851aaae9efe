// The security files: read, write, delete, the migration from the old
// folder, the PEM marker helpers and the Wi-Fi data wipe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/wifi/wifi.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"
#include "workbench/shell/shell.h"

namespace {

// The two parts are joined without a separator, so the relative path has to bring its own leading
// slash. An empty result stands for a missing base folder or a null path, and callers test for it
// before they use the path.
std::string Standard(const char* relativePath) {
  const char* base = VOS_GetStandDirectory();
  if (base == nullptr || relativePath == nullptr) return {};
  return std::string(base) + relativePath;
}

// Every folder on the way to the file, made when missing.
void MakeParents(const std::string& path) {
  // The search starts at 1 to step over the root slash. For "/a/b/c.txt" it makes "/a" and then
  // "/a/b"; a last part with no slash after it is not made. Failures are not reported, so the
  // caller finds out by opening or testing the path.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (kvy_access(folder.c_str(), F_OK) != 0) kvy_mkdir(folder.c_str());
  }
}

bool Exists(const std::string& path) { return !path.empty() && kvy_access(path.c_str(), F_OK) == 0; }

// Removes a folder and what it holds.
int RemoveTree(const std::string& path) {
  FSM_FileStat st{};
  // The octal masks are the POSIX file type bits and the directory type. Anything that is not a
  // folder skips the listing and goes straight to the removal.
  if (kvy_stat(path.c_str(), &st) == 0 && (st.mode & 0170000) == 0040000) {
    // The names are gathered first and the handle closed before the recursion, so the folder is
    // not changed while it is being read and no handle stays open per level.
    std::string names;
    if (FSM_DirHandle* dir = kvy_opendir(path.c_str()); dir != nullptr) {
      while (FSM_DirEntry* entry = kvy_readdir(dir)) {
        if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
        names.append(entry->name).push_back('\0');
      }
      kvy_closedir(dir);
    }
    // Names lie one after another, each closed by a zero byte. For "a" and "bc" the string has 5
    // bytes: the loop visits 0 and 2, then reaches 5 and stops.
    for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
      const std::string name(names.c_str() + at);
      if (RemoveTree(path + "/" + name) != 0) return -1;
    }
  }
  // A folder that could not be opened yields no names, so control still arrives here and this
  // result tells the caller whether the removal worked.
  return kvy_remove(path.c_str());
}

}  // namespace

void MDM_FreeSecret(char* text) {
  if (text == nullptr) return;
  // Without volatile the compiler could drop writes to memory that is about to be freed. The wipe
  // ends at the first zero byte, so the argument must be terminated text from the heap.
  volatile char* p = text;
  while (*p != '\0') *p++ = '\0';
  std::free(text);
}

char* MDM_ReadFileAbsolutely(const char* path) {
  if (path == nullptr) return nullptr;
  FSM_FileHandle* file = kvy_fopen(path, "rb");
  if (file == nullptr) return nullptr;
  const std::string text = FSM_API_ReadRest(file);
  kvy_fclose(file);
  // The copy ends at the first zero byte of the content. An empty file gives an empty string, not
  // null, and the caller owns the result.
  return strndup(text.data(), std::strlen(text.c_str()));
}

uint32_t MDM_WriteFileAbsolutely(const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return 1;
  if (kvy_access(path, F_OK) == 0) kvy_remove(path);
  FSM_FileHandle* file = kvy_fopen(path, "wb");
  // The first open can fail because a folder is missing, so the parents are made and the open is
  // tried once more.
  if (file == nullptr) {
    MakeParents(path);
    file = kvy_fopen(path, "wb");
  }
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_WriteFileAbsolutely, cannot open %s", path);
    return 1;
  }
  const size_t length = std::strlen(text);
  const size_t written = length > 0 ? kvy_fwrite(text, 1, length, file) : 0;
  kvy_fclose(file);
  // Empty text leaves written at 0 and is reported as a failure, although the file has been
  // created by then.
  if (written == 0 || written != length) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_WriteFileAbsolutely, nothing written to %s", path);
    return 1;
  }
  return 0;
}

char* MDM_ReadSecurityFile(const char* relativePath) {
  const std::string path = Standard(relativePath);
  return path.empty() ? nullptr : MDM_ReadFileAbsolutely(path.c_str());
}

uint32_t MDM_WriteSecurityFile(const char* relativePath, const char* text) {
  const std::string path = Standard(relativePath);
  return path.empty() ? 1 : MDM_WriteFileAbsolutely(path.c_str(), text);
}

uint32_t MDM_DeleteSecurityFile(const char* relativePath) {
  const std::string folder = Standard(MDM_SECFILE_DIR);
  const std::string path = Standard(relativePath);
  if (folder.empty() || path.empty()) return 1;
  if (!Exists(folder)) {
    MakeParents(folder);
    // MakeParents returns nothing, so only this second look shows whether the folder is there now.
    if (!Exists(folder)) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_DeleteSecurityFile, no folder %s", folder.c_str());
      return 1;
    }
  }
  // A file that is already absent counts as deleted, which lets callers repeat the call.
  if (Exists(path) && kvy_remove(path.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_DeleteSecurityFile, cannot remove %s", relativePath);
    return 1;
  }
  return 0;
}

void MDM_MoveFileIfExist(const char* relativePath) {
  if (relativePath == nullptr) return;
  const std::string old = Standard((std::string("/Orvanta") + relativePath).c_str());
  const std::string now = Standard(relativePath);
  if (!Exists(old)) return;
  // A file already at the new place wins and the old one is dropped unread. When the copy fails
  // the function returns before the removal, so the old file is still there for a later call.
  if (!Exists(now)) {
    char* text = MDM_ReadFileAbsolutely(old.c_str());
    if (text == nullptr || MDM_WriteFileAbsolutely(now.c_str(), text) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_MoveFileIfExist, %s not copied", relativePath);
      MDM_FreeSecret(text);
      return;
    }
    MDM_FreeSecret(text);
  }
  kvy_remove(old.c_str());
}

void MDM_ProcOldFile(void) {
  for (const char* file : {MDM_SECFILE_CERT, MDM_SECFILE_PRIVATEKEY, MDM_SECFILE_WIFI, MDM_SECFILE_WIFI_USED,
                           MDM_SECFILE_DN, MDM_SECFILE_AUTOCERT}) {
    MDM_MoveFileIfExist(file);
  }
}

uint32_t MDM_GetLocalCert(const char* relativePath, unsigned char** data, uint32_t* length) {
  if (data == nullptr || length == nullptr) return 1;
  char* text = MDM_ReadSecurityFile(relativePath);
  if (text == nullptr) return 1;
  const size_t n = Tools_String_Base64DecodeSkipping(text, std::strlen(text));
  if (n == 0) {
    MDM_FreeSecret(text);
    return 1;
  }
  // The text was decoded in place. Base64 turns 4 characters into at most 3 bytes, so index n
  // still lies inside the buffer, which the caller now owns.
  text[n] = '\0';
  *data = reinterpret_cast<unsigned char*>(text);
  *length = static_cast<uint32_t>(n);
  return 0;
}

char* MDM_RemoveStringHeadAndTailAndEnterKey(const char* text, const char* head, const char* tail) {
  if (text == nullptr || head == nullptr || tail == nullptr) return nullptr;
  const char* begin = std::strstr(text, head);
  if (begin == nullptr) return nullptr;
  begin += std::strlen(head);
  // The tail is looked for only behind the head, so an earlier match cannot make the length
  // negative. With head "B" and tail "E", "B\nab\ncd\nE" gives "abcd"; the zeroed buffer supplies
  // the terminator.
  const char* end = std::strstr(begin, tail);
  if (end == nullptr) return nullptr;
  char* out = static_cast<char*>(std::calloc(static_cast<size_t>(end - begin) + 1, 1));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\r' && *p != '\n') out[n++] = *p;
  }
  return out;
}

char* MDM_AddStringHeadAndTailAndEnterKey(const char* body, const char* head, const char* tail) {
  if (body == nullptr || head == nullptr || tail == nullptr) return nullptr;
  std::string text = std::string(head) + "\n" + body + "\n" + tail;
  char* out = strdup(text.c_str());
  // The temporary may hold key text, so it is overwritten before its memory goes back.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = '\0';
  return out;
}

uint32_t MDM_DeleteWifiConfig(void) {
  uint32_t rc = 0;
  for (const char* file : {MDM_SECFILE_WIFI, MDM_SECFILE_WIFI_USED, MDM_SECFILE_AUTOCERT}) {
    // A failure is remembered but the loop goes on, so the other files are still deleted;
    // MDM_WipeWifiData instead stops at the first one.
    if (MDM_DeleteSecurityFile(file) != 0) rc = 1;
  }
  return rc;
}

uint32_t MDM_WipeWifiData(void) {
  for (const char* file : {MDM_SECFILE_WIFI, MDM_SECFILE_WIFI_USED, MDM_SECFILE_AUTOCERT}) {
    if (MDM_DeleteSecurityFile(file) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_WipeWifiData, %s not deleted", file);
      return 1;
    }
  }
  const std::string folder = Standard("/encodeconfig");
  if (Exists(folder) && RemoveTree(folder) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_WipeWifiData, the folder was not removed");
    return 1;
  }
  return 0;
}
