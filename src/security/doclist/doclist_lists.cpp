// Document lists: request parsing, list files and path updates in lists.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "security/doclist/doclist_priv.h"
#include "security/doclist/mavlen.h"

namespace doclist {

// Used by DOCLOG, whose format prints the value with %lu.
unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

// strnlen keeps the read inside g_homePath even if the array has no terminator. A home of "/"
// stays "/".
std::string Home() {
  std::string home(g_homePath, strnlen(g_homePath, sizeof g_homePath));
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Puts exactly one slash after the folder: "/a//" and "b" give "/a/b", "/" and "b" give "/b". An
// empty folder also yields "/b".
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string p(folder);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p != "/") p += '/';
  p += name;
  return p;
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // 255 bytes plus a terminator fit the fileName[256] field of FSM_FileInfoNode.
  if (name.size() > 255) name.resize(255);
  return name;
}

// Searching after the home path matters when home itself contains the product name: with home
// "/data/Orvanta", the path "/data/Orvanta/Orvanta/x" gives "Orvanta/x", not "Orvanta/Orvanta/x".
std::string StoredPath(std::string_view path) {
  size_t from = 0;
  std::string home = Home();
  if (!home.empty() && home != "/") {
    size_t at = path.find(home);
    if (at != std::string_view::npos) from = at + home.size();
  }
  size_t product = path.find(kProduct, from);
  if (product == std::string_view::npos) return {};
  return std::string(path.substr(product));
}

bool IsSameOrBelow(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (folder.empty()) return false;
  if (path == folder) return true;
  if (folder == "/") return path.starts_with('/');
  // The slash test keeps siblings apart: "a/bc" starts with "a/b" but is not below it. The size
  // test comes first so that the index is in range.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A plain substring search, so it accepts stored paths, absolute paths and whole request texts
// alike.
bool IsUserDataArea(std::string_view text) {
  return text.find(kUserDataArea) != std::string_view::npos;
}

std::string ListFilePath(bool userData, ListKind kind) {
  const char* name = kind == ListKind::kStar
                         ? (userData ? "StarMarkFileInfo.txt" : "EncStarMarkFileInfo.txt")
                         : (userData ? "RecentDownloadFileInfo.txt" : "EncRecentDownloadFileInfo.txt");
  return JoinPath(JoinPath(Home(), kListFolder), name);
}

// Decides by trying to open the path as a directory, so a missing path, or a folder that cannot be
// opened, also reads as false.
bool IsFolder(const std::string& path) {
  FSM_DirHandle* dir = kvy_opendir(path.c_str());
  if (dir == nullptr) return false;
  kvy_closedir(dir);
  return true;
}

// Cuts the request at each separator and stores the paths relative, last one first. A request
// without a separator succeeds with an empty result.
bool FSM_API_GetReqContent(const char* request, std::vector<Doc>* out) {
  out->clear();
  if (request == nullptr) return false;
  std::string_view rest(request);
  const std::string home = Home();
  std::vector<Doc> parsed;
  for (;;) {
    size_t sep = rest.find(kSeparator);
    if (sep == std::string_view::npos) break;  // text after the last separator is ignored
    // Looks at all the remaining text, not just the current path. Once home no longer occurs,
    // parsing ends and the paths found so far are kept.
    if (!home.empty() && rest.find(home) == std::string_view::npos) break;
    std::string stored = StoredPath(rest.substr(0, sep));
    // One path without the product directory rejects the whole request; out stays empty because
    // results are gathered in parsed.
    if (stored.empty()) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_GetReqContent, no product directory in request");
      return false;
    }
    // Cut before the file name is taken, so that name and path agree.
    if (stored.size() > kPathMax) stored.resize(kPathMax);
    Doc d;
    d.fileName = FileNameOf(stored);
    d.path = std::move(stored);
    parsed.push_back(std::move(d));
    rest.remove_prefix(sep + kSeparator.size());
  }
  out->assign(std::make_move_iterator(parsed.rbegin()), std::make_move_iterator(parsed.rend()));
  return true;
}

// Loads a list file completely before parsing it. out is filled only on full success, so callers
// never see half a list.
bool FSM_API_ReadFileInfoList(const std::string& listPath, std::vector<Doc>* out) {
  out->clear();
  // Cleared so that an ENOENT left by an earlier call cannot make this list look absent.
  errno = 0;
  if (kvy_access(listPath.c_str(), F_OK) != 0) {
    int sysErr = errno;
    // Only a list that is really absent reads as empty; any other failure
    // (store not ready, no keys) must not let a rewrite drop the entries.
    if (kvy_file_geterrno() == FSM_ERR_SYSTEM && sysErr == ENOENT) {
      DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_ReadFileInfoList, file is not exist.");
      return true;
    }
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadFileInfoList, access error %d", kvy_file_geterrno());
    return false;
  }
  FSM_FileHandle* h = kvy_fopen(listPath.c_str(), "r");
  if (h == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadFileInfoList, open error %d", kvy_file_geterrno());
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = kvy_fread(chunk, 1, sizeof chunk, h)) > 0) text.append(chunk, n);
  // A read count of 0 means either end or error, and only the error code tells them apart. It is
  // taken before the close so that it reflects the read.
  bool complete = kvy_file_geterrno() == FSM_EOF;
  if (kvy_fclose(h) != 0 || !complete) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadFileInfoList, read error %d", kvy_file_geterrno());
    return false;
  }
  std::vector<Doc> docs;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // Checked before the copy into the fixed buffer; the limit leaves one zero byte as terminator.
    if (end - pos > MAVLEN_STRIP_BUFFER_LEN - 1) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadFileInfoList, line too long");
      return false;
    }
    char line[MAVLEN_STRIP_BUFFER_LEN] = {};
    std::memcpy(line, text.data() + pos, end - pos);
    Mavlen_Strip_String(line);
    if (line[0] == '\0') break;  // the first empty line ends the list
    std::string_view lv(line);
    size_t sep = lv.find(kSeparator);
    // Failing here, rather than skipping the line, stops EditList from rewriting the list without
    // that entry.
    if (sep == std::string_view::npos) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_ReadFileInfoList, line without separator");
      return false;
    }
    Doc d;
    d.path = std::string(lv.substr(0, std::min(sep, kPathMax)));
    d.fileName = FileNameOf(d.path);
    docs.push_back(std::move(d));
    // Without a final line break, end is text.size(), so pos passes the end and the loop stops.
    pos = end + 1;
  }
  *out = std::move(docs);
  return true;
}

// Writes one entry per line, for example "Orvanta/a.txt&nxsp". The temporary name is fixed for
// each list, so callers must hold that list's ListLock, as EditList does.
bool FSM_API_SaveFileInfoList(const std::string& listPath, const std::vector<Doc>& docs) {
  std::string text;
  for (const Doc& d : docs) {
    // A line break inside a path would split the entry on the next read.
    if (d.path.find_first_of("\r\n") != std::string::npos) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SaveFileInfoList, line break in path");
      return false;
    }
    // Read back, a path holding the separator would end early and name
    // another document: that entry is left out, the others are written.
    if (d.path.find(kSeparator) != std::string::npos) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SaveFileInfoList, a path holds the separator, the entry is left out.");
      continue;
    }
    text += d.path;
    text += kSeparator;
    text += '\n';
  }
  std::string folder = JoinPath(Home(), kListFolder);
  if (kvy_access(folder.c_str(), F_OK) != 0 && kvy_mkdir_ex(folder.c_str()) != 0) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SaveFileInfoList, create folder error %d",
           kvy_file_geterrno());
    return false;
  }
  // Written beside the list and renamed over it, so a failure midway never
  // leaves a truncated list.
  std::string tmp = listPath + ".tmp";
  FSM_FileHandle* h = kvy_fopen(tmp.c_str(), "w+");
  if (h == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SaveFileInfoList, open error %d", kvy_file_geterrno());
    return false;
  }
  // An empty list skips the write but still replaces the old file with an empty one.
  bool ok = text.empty() || kvy_fwrite(text.data(), 1, text.size(), h) == text.size();
  // The close stands first in the expression so that the handle is closed even after a failed
  // write.
  ok = kvy_fclose(h) == 0 && ok;
  ok = ok && kvy_rename(tmp.c_str(), listPath.c_str()) == 0;
  if (!ok) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SaveFileInfoList, write error %d", kvy_file_geterrno());
    kvy_remove(tmp.c_str());
  }
  return ok;
}

// Returns the one mutex belonging to this path, creating it on first use. Entries are never
// erased, so the reference stays valid, and registryLock is released before the caller locks the
// result.
std::mutex& ListLock(const std::string& listPath) {
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard g(registryLock);
  auto& slot = locks[listPath];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The mutex is not recursive: change must not call EditList for the same list, or the thread would
// block on itself.
bool EditList(const std::string& listPath,
              const std::function<bool(std::vector<Doc>*)>& change) {
  std::lock_guard g(ListLock(listPath));
  std::vector<Doc> docs;
  if (!FSM_API_ReadFileInfoList(listPath, &docs)) return false;
  // A change that returns false leaves the file as it was.
  if (!change(&docs)) return false;
  return FSM_API_SaveFileInfoList(listPath, docs);
}

// Applies the changes in order, so a later one sees paths already rewritten by an earlier one. A
// file change rewrites the first equal entry, a folder change every entry at or below the old
// path.
void FSM_API_ReplaceFilePath(std::vector<Doc>* list, const std::vector<Doc>& changed) {
  for (const Doc& c : changed) {
    if (c.localPath.empty() || c.path.empty()) continue;
    if (c.type == FSM_DIRENT_FILE) {
      for (Doc& d : *list) {
        if (d.path != c.path) continue;
        d.path = c.localPath;
        d.fileName = FileNameOf(d.path);
        break;
      }
      continue;
    }
    for (Doc& d : *list) {
      if (!IsSameOrBelow(d.path, c.path)) continue;
      std::string oldPrefix = c.path;
      while (oldPrefix.size() > 1 && oldPrefix.back() == '/') oldPrefix.pop_back();
      // With "Orvanta/a" moved to "Orvanta/b", the entry "Orvanta/a/x.txt" loses its first 9
      // characters and becomes "Orvanta/b/x.txt". Trailing slashes were trimmed from the prefix so
      // that the remainder keeps its leading slash.
      d.path = c.localPath + d.path.substr(oldPrefix.size());
      if (d.path.size() > kPathMax) d.path.resize(kPathMax);
      d.fileName = FileNameOf(d.path);
    }
  }
}

// For a folder, entries below it go as well; for a file, only exact matches.
void FSM_API_RemoveFilePath(std::vector<Doc>* list, std::string_view removed, bool folder) {
  std::erase_if(*list, [&](const Doc& d) {
    return folder ? IsSameOrBelow(d.path, removed) : d.path == removed;
  });
}

// The two lists are locked one after the other, never together, so another thread may briefly see
// one updated and the other not. The second is attempted even if the first fails.
bool UpdateBothLists(bool userData, const std::vector<Doc>& changed) {
  auto replace = [&](std::vector<Doc>* docs) {
    FSM_API_ReplaceFilePath(docs, changed);
    return true;
  };
  bool star = EditList(ListFilePath(userData, ListKind::kStar), replace);
  bool recent = EditList(ListFilePath(userData, ListKind::kRecent), replace);
  return star && recent;
}

}  // namespace doclist
