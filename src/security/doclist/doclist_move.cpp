// Moving documents into a folder, with renaming on a name clash. A folder's
// source is removed only when every entry of its tree moved; otherwise it
// stays and the move counts as failed, while the files that did move are
// recorded so the lists follow them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "security/doclist/doclist_priv.h"
#include "security/doclist/mavlen.h"

using namespace doclist;

namespace {

bool Exists(const std::string& path) { return kvy_access(path.c_str(), F_OK) == 0; }

std::string FreeTarget(const std::string& folder, const std::string& name, bool isFolder) {
  std::string target = JoinPath(folder, name);
  if (!Exists(target)) return target;
  size_t dot = name.rfind('.');
  bool split = !isFolder && dot != std::string::npos;
  std::string base = split ? name.substr(0, dot) : name;
  std::string ext = split ? name.substr(dot) : std::string();
  for (int n = 1; n < 100000; ++n) {
    target = JoinPath(folder, base + "(" + std::to_string(n) + ")" + ext);
    if (!Exists(target)) {
      DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_TransferFile,meet the same name ,change acSavePath=%s!",
             target.c_str());
      return target;
    }
  }
  return {};
}

// Streams the plain content of source into a new target, then removes the
// source. The target is removed again when the copy fails.
bool FSM_API_CopyFileToDestPath(const std::string& source, const std::string& target) {
  FSM_FileHandle* in = kvy_fopen_ex(source.c_str(), O_RDONLY, 0600);
  if (in == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_CopyFileToDestPath, open source error %d", kvy_file_geterrno());
    return false;
  }
  std::vector<char> content;
  char chunk[65536];
  size_t n;
  while ((n = kvy_fread_ex(in, chunk, sizeof chunk)) > 0) content.insert(content.end(), chunk, chunk + n);
  bool complete = kvy_file_geterrno() == FSM_EOF;
  kvy_fclose_ex(in);
  if (!complete) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_CopyFileToDestPath, read error %d", kvy_file_geterrno());
    return false;
  }
  if (FSM_API_WriteFileContentEx(target.c_str(), content.data(),
                                 static_cast<uint32_t>(content.size())) != 1) {
    kvy_remove(target.c_str());
    return false;
  }
  if (kvy_remove(source.c_str()) != 0) {
    // Both copies exist now; the document did not move.
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_CopyFileToDestPath, remove source error %d", kvy_file_geterrno());
    kvy_remove(target.c_str());
    return false;
  }
  return true;
}

struct TreeMove {
  bool complete = true;
  std::vector<Doc> movedFiles;  // stored old and new paths of files that moved
};

void RecordFile(const std::string& source, const std::string& target, TreeMove* result) {
  Doc d;
  d.type = FSM_DIRENT_FILE;
  d.path = StoredPath(source);
  d.localPath = StoredPath(target);
  if (!d.path.empty() && !d.localPath.empty()) result->movedFiles.push_back(std::move(d));
}

// Copies the tree of source into target (files are moved). false when a
// folder could not be made or listed; failed file moves only clear complete.
bool FSM_API_TransferFolder(const std::string& source, const std::string& target, int depth,
                            TreeMove* result) {
  if (depth > 64) return false;
  if (!Exists(target) && kvy_mkdir(target.c_str()) != 0) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_TransferFolder, mkdir error %s", target.c_str());
    return false;
  }
  FSM_DirListNode* list = nullptr;
  if (FSM_API_ReadDirList(source.c_str(), &list) != 1) return false;
  std::vector<FSM_DirEntry> entries;
  for (FSM_DirListNode* n = list; n != nullptr; n = n->next) entries.push_back(n->entry);
  FSM_API_FREE_DIRLIST(list);
  for (const FSM_DirEntry& e : entries) {
    if (!std::strcmp(e.name, ".") || !std::strcmp(e.name, "..")) continue;
    std::string from = JoinPath(source, e.name);
    std::string to = JoinPath(target, e.name);
    if (e.type == FSM_DIRENT_FILE) {
      if (FSM_API_CopyFileToDestPath(from, to)) {
        RecordFile(from, to, result);
      } else {
        result->complete = false;
      }
      continue;
    }
    if (!FSM_API_TransferFolder(from, to, depth + 1, result)) return false;
  }
  return true;
}

}  // namespace

int FSM_API_TransferFile(const char* request, const char* destFolder, uint32_t* failedCount) {
  if (request == nullptr || destFolder == nullptr || failedCount == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_TransferFile param NULL");
    return 0;
  }
  *failedCount = 0;
  std::vector<Doc> requested;
  if (!FSM_API_GetReqContent(request, &requested)) return 0;
  const std::string home = Home();
  const std::string dest(destFolder);
  // Updates grouped by the area of each document.
  std::map<bool, std::vector<Doc>> changes;
  for (Doc& doc : requested) {
    std::string source = JoinPath(home, doc.path);
    if (!Exists(source)) {
      DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_TransferFile, source not exist: %s", source.c_str());
      continue;
    }
    bool folder = IsFolder(source);
    if (folder && IsSameOrBelow(dest, source)) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_TransferFile, destination inside the folder: %s", source.c_str());
      ++*failedCount;
      continue;
    }
    std::string target = FreeTarget(dest, doc.fileName, folder);
    if (target.empty()) {
      ++*failedCount;
      continue;
    }
    bool area = IsUserDataArea(doc.path);
    if (folder) {
      TreeMove tree;
      bool copied = FSM_API_TransferFolder(source, target, 0, &tree);
      if (copied && tree.complete && MAVLEN_RemoveEx(source.c_str()) == 1) {
        doc.type = FSM_DIRENT_DIR;
        doc.localPath = StoredPath(target);
        changes[area].push_back(doc);
        continue;
      }
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_TransferFile, folder moved only in part: %s", source.c_str());
      ++*failedCount;
      auto& c = changes[area];
      c.insert(c.end(), tree.movedFiles.begin(), tree.movedFiles.end());
      continue;
    }
    if (!FSM_API_CopyFileToDestPath(source, target)) {
      ++*failedCount;
      continue;
    }
    doc.type = FSM_DIRENT_FILE;
    doc.localPath = StoredPath(target);
    changes[area].push_back(doc);
  }
  for (auto& [area, changed] : changes) {
    if (!UpdateBothLists(area, changed))
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_TransferFile, list update failed");
  }
  return 1;
}
