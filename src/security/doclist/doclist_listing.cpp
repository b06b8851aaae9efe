// The document centre's listings as JSON: a folder's entries (type 0) or the
// starred documents of an area (type 1).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "security/doclist/doclist_priv.h"

namespace doclist {
namespace {

// Escapes text for use inside a JSON string. Bytes from 0x80 upwards pass through unchanged, so
// UTF-8 names keep their encoding.
void AppendEscaped(std::string* out, std::string_view text) {
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 would be negative and fall under the c < 0x20 test;
    // the cast prevents that.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          *out += u;
        } else {
          *out += ch;
        }
    }
  }
}

// Writes each value as a quoted string, numbers included. The key is not escaped, so it must be
// plain text such as a literal.
void AppendMember(std::string* out, const char* key, std::string_view value, bool first = false) {
  if (!first) *out += ',';
  *out += '"';
  *out += key;
  *out += "\":\"";
  AppendEscaped(out, value);
  *out += '"';
}

std::string Unsigned(unsigned long v) { return std::to_string(v); }

// Sets star to 0 on the documents found in the area's star list; the others keep the value the
// caller gave them. Stored entries are relative, so each is joined to the home path first, and a
// match needs docs whose paths begin with that same home spelling.
bool JudgeStarMarks(const std::string& folder, std::vector<Doc>* docs) {
  std::vector<Doc> starred;
  if (!FSM_API_ReadFileInfoList(ListFilePath(IsUserDataArea(folder), ListKind::kStar), &starred))
    return false;
  const std::string home = Home();
  for (Doc& d : *docs) {
    for (const Doc& s : starred) {
      if (d.path == JoinPath(home, s.path)) {
        d.star = 0;
        break;
      }
    }
  }
  return true;
}

// Builds one Doc for each visible entry of the folder and then marks the starred ones. A failed
// stat of a single entry, or an unreadable star list, fails the whole listing.
bool FSM_API_GetCurrentDirInfo(const std::string& folder, std::vector<Doc>* docs) {
  FSM_DirListNode* list = nullptr;
  if (FSM_API_ReadDirList(folder.c_str(), &list) != 1) return false;
  std::vector<FSM_DirEntry> entries;
  for (FSM_DirListNode* n = list; n != nullptr; n = n->next) entries.push_back(n->entry);
  FSM_API_FREE_DIRLIST(list);
  std::reverse(entries.begin(), entries.end());  // the store's listing order
  for (const FSM_DirEntry& e : entries) {
    if (!std::strcmp(e.name, ".") || !std::strcmp(e.name, "..") || !std::strcmp(e.name, ".DS_Store"))
      continue;
    Doc d;
    d.path = JoinPath(folder, e.name);
    d.fileName = FileNameOf(d.path);
    d.type = static_cast<int32_t>(e.type);
    if (!FSM_API_GetFileCreateDate(d.path, &d)) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_GetCurrentDirInfo ,FSM_API_Stat error.");
      return false;
    }
    long size = kvy_getsize(d.path.c_str());
    // A size error (-1) is shown as 0, since the cast would otherwise turn it into 4294967295.
    d.size = size < 0 ? 0 : static_cast<uint32_t>(size);
    // Only folders are counted; files keep the zero defaults of Doc.
    if (d.type == FSM_DIRENT_DIR) FSM_API_GetDirNumAndFileNum(d.path, &d);
    d.star = 1;
    docs->push_back(std::move(d));
  }
  return JudgeStarMarks(folder, docs);
}

// Turns the area's star list into full records, in list order. areaPath serves only to choose the
// area; it does not limit the result to one folder.
bool FSM_API_GetStarMarkFileInfo(const std::string& areaPath, std::vector<Doc>* docs) {
  std::vector<Doc> starred;
  if (!FSM_API_ReadFileInfoList(ListFilePath(IsUserDataArea(areaPath), ListKind::kStar), &starred))
    return false;
  const std::string home = Home();
  for (Doc& s : starred) {
    Doc d;
    d.path = JoinPath(home, s.path);
    // Documents deleted behind our back stay in the list but are not shown.
    if (kvy_access(d.path.c_str(), F_OK) != 0) continue;
    d.fileName = FileNameOf(d.path);
    if (!FSM_API_GetFileCreateDate(d.path, &d)) {
      DOCLOG(ORVANTA_LOG_ERR, "FSM_API_GetStarMarkFileInfo ,FSM_API_Stat error.");
      return false;
    }
    long size = kvy_getsize(d.path.c_str());
    if (size <= 0) DOCLOG(ORVANTA_LOG_DEBUG, "FSM_API_GetStarMarkFileInfo, size 0: %s", d.path.c_str());
    d.size = size < 0 ? 0 : static_cast<uint32_t>(size);
    d.type = FSM_DIRENT_FILE;
    d.star = 0;
    docs->push_back(std::move(d));
  }
  return true;
}

}  // namespace

// Fills changeTime and date from the ctime field of the store's stat. On failure date is left
// untouched, and callers give up their listing.
bool FSM_API_GetFileCreateDate(const std::string& path, Doc* doc) {
  FSM_FileStat st{};
  if (kvy_stat(path.c_str(), &st) != 0) return false;
  doc->changeTime = st.ctime;
  time_t t = static_cast<time_t>(st.ctime);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  char date[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give 2024-03-05.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  doc->date = date;
  return true;
}

// Counts direct children only, without descending into subfolders. A folder that cannot be listed
// reports 0 and 0 rather than failing the caller.
void FSM_API_GetDirNumAndFileNum(const std::string& path, Doc* doc) {
  doc->fileNum = 0;
  doc->dirNum = 0;
  FSM_DirListNode* list = nullptr;
  if (FSM_API_ReadDirList(path.c_str(), &list) != 1) return;
  for (FSM_DirListNode* n = list; n != nullptr; n = n->next) {
    if (!std::strcmp(n->entry.name, ".") || !std::strcmp(n->entry.name, "..")) continue;
    if (n->entry.type == FSM_DIRENT_FILE) ++doc->fileNum;
    if (n->entry.type == FSM_DIRENT_DIR) ++doc->dirNum;
  }
  FSM_API_FREE_DIRLIST(list);
}

// Builds the success answer, in which "success" is "0". An empty vector gives an empty "files"
// array, so a folder without entries still differs from the failure answer.
std::string FSM_API_AssembleJson(const std::vector<Doc>& docs) {
  std::string out = "{\"success\":\"0\",\"files\":[";
  bool firstDoc = true;
  for (const Doc& d : docs) {
    if (!firstDoc) out += ',';
    firstDoc = false;
    out += '{';
    AppendMember(&out, "filePath", d.path, true);
    AppendMember(&out, "fileName", d.fileName);
    AppendMember(&out, "isDir", Unsigned(static_cast<uint32_t>(d.type)));
    AppendMember(&out, "fileNum", Unsigned(d.fileNum));
    AppendMember(&out, "dirNum", Unsigned(d.dirNum));
    AppendMember(&out, "fileDate", d.date);
    AppendMember(&out, "fileSize", Unsigned(d.size));
    AppendMember(&out, "hasStar", Unsigned(static_cast<uint32_t>(d.star)));
    out += '}';
  }
  out += "]}";
  return out;
}

// The "1" here means failure, the reverse of the return codes of the public functions.
std::string FailureJson() { return "{\"success\":\"1\",\"files\":[]}"; }

}  // namespace doclist

using namespace doclist;

// Produces a text even when the listing fails, so after a return of 0 with valid arguments the
// caller must still free *json. Only when malloc fails is *json null and *length 0.
int FSM_API_GetDirListInfo(const char* path, int type, char** json, uint32_t* length) {
  if (path == nullptr || json == nullptr || length == nullptr) {
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_GetDirListInfo param NULL");
    return 0;
  }
  std::vector<Doc> docs;
  bool ok = false;
  if (type == 0) {
    ok = FSM_API_GetCurrentDirInfo(path, &docs);
  } else if (type == 1) {
    ok = FSM_API_GetStarMarkFileInfo(path, &docs);
  } else {
    // ok stays false here, so an unknown type gets the failure answer too.
    DOCLOG(ORVANTA_LOG_ERR, "FSM_API_GetDirListInfo bad type %d", type);
  }
  // Documents gathered before a failure are dropped; a partial listing is not returned.
  std::string text = ok ? FSM_API_AssembleJson(docs) : FailureJson();
  // The extra byte holds the terminator, which *length does not count.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    *json = nullptr;
    *length = 0;
    return 0;
  }
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *json = copy;
  *length = static_cast<uint32_t>(text.size());
  return ok ? 1 : 0;
}
