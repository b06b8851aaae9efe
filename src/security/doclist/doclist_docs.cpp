// Star marks, renames and removals, keeping both lists of an area in step.
#include <algorithm>

#include "security/doclist/doclist_priv.h"
#include "security/doclist/mavlen.h"

using namespace doclist;

// Adds or removes star entries by editing the star list through EditList, which holds that list's
// lock for the whole read, change and rewrite. The area is taken from the request text as a whole,
// so one call edits exactly one list file.
int FSM_API_SetFileStarMark(const char* request, int operation, void* reserved) {
  if (request == nullptr || reserved == nullptr || (operation != 0 && operation != 1)) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SetFileStarMark bad parameter");
    return 0;
  }
  std::vector<Doc> requested;
  if (!FSM_API_GetReqContent(request, &requested)) return 0;
  const std::string listPath = ListFilePath(IsUserDataArea(request), ListKind::kStar);
  bool ok = EditList(listPath, [&](std::vector<Doc>* list) {
    // GetReqContent returns the paths reversed: a request for A then B arrives as B, A. An empty
    // list therefore becomes B, A, while a list holding X becomes A, B, X, because the branch
    // below puts each path at the front.
    if (list->empty() && operation == 0) {
      // The requested paths become the list, in request-parse order.
      for (const Doc& r : requested) {
        bool seen = std::any_of(list->begin(), list->end(),
                                [&](const Doc& d) { return d.path == r.path; });
        if (!seen) list->push_back(r);
      }
      return true;
    }
    for (const Doc& r : requested) {
      auto it = std::find_if(list->begin(), list->end(),
                             [&](const Doc& d) { return d.path == r.path; });
      // Starring a listed path keeps its position, and unstarring an unlisted one changes nothing.
      if (operation == 0 && it == list->end()) {
        list->insert(list->begin(), r);
      } else if (operation == 1 && it != list->end()) {
        list->erase(it);
      }
    }
    return true;
  });
  if (!ok) DOCLOG(ORVANTA_LOG_ERR, "FSM_API_SetFileStarMark, list update failed");
  return ok ? 1 : 0;
}

int FSM_API_DocManagerRename(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_DocManagerRename param NULL");
    return 0;
  }
  if (kvy_rename(oldPath, newPath) != 0) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_DocManagerRenameDir,FSM_API_RenameDir error!");
    return 0;
  }
  Doc changed;
  // Probed at the new path because the old one is gone by now. The type decides whether only an
  // equal entry or also everything below it is rewritten.
  changed.type = IsFolder(newPath) ? FSM_DIRENT_DIR : FSM_DIRENT_FILE;
  changed.path = StoredPath(oldPath);
  changed.localPath = StoredPath(newPath);
  if (changed.path.empty() || changed.localPath.empty()) {
    DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_DocManagerRename, not a document path, lists unchanged");
    return 1;
  }
  if (!UpdateBothLists(IsUserDataArea(oldPath), {changed}))
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_DocManagerRename, list update failed");
  // The rename itself has succeeded, so a failed list update is only logged.
  return 1;
}

int FSM_API_DocManagerRemove(const char* path) {
  if (path == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_DocManagerRemove param NULL");
    return 0;
  }
  // Must be asked before the removal: afterwards the folder cannot be opened, and entries below it
  // would stay in the lists.
  bool folder = IsFolder(path);
  if (MAVLEN_RemoveEx(path) != 1) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_DocManagerRemove, MAVLEN_RemoveEx error!");
    return 0;
  }
  std::string stored = StoredPath(path);
  if (stored.empty()) return 1;
  bool userData = IsUserDataArea(path);
  auto drop = [&](std::vector<Doc>* docs) {
    FSM_API_RemoveFilePath(docs, stored, folder);
    return true;
  };
  // Both edits run before either result is tested, so a failure in one list does not keep the
  // other from being updated.
  bool star = EditList(ListFilePath(userData, ListKind::kStar), drop);
  bool recent = EditList(ListFilePath(userData, ListKind::kRecent), drop);
  if (!star || !recent) DOCLOG(ORVANTA_LOG_ERR, "FSM_API_DocManagerRemove, list update failed");
  return 1;
}
