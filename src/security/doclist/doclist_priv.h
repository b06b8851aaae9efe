// Internals of the document layer. Lists are handled as vectors of Doc; the
// C record FSM_FileInfoNode exists only at the public edge.
//
// Locking: every read-change-rewrite of one list file holds that file's
// mutex (ListLock) for the whole cycle, so concurrent request threads never
// lose each other's updates. No other lock is held while one is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/log_service.h"
#include "security/doclist/doclist.h"

namespace doclist {

unsigned long ThreadId();

#define DOCLOG(level, fmt, ...)                                                              \
  Orvanta_API_Service_WriteLog("PSM", (level), "[%lu,%d] [%s] => " fmt, doclist::ThreadId(), \
                               __LINE__, __func__, ##__VA_ARGS__)

inline constexpr size_t kPathMax = 511;  // stored and requested paths are cut here
inline constexpr std::string_view kSeparator = "&nxsp";
inline constexpr std::string_view kProduct = "Orvanta";
inline constexpr std::string_view kUserDataArea = "Orvanta/download/attachment/UserData";
inline constexpr std::string_view kListFolder = "Orvanta/DocumentManagement";

struct Doc {
  std::string path;
  std::string localPath;
  std::string fileName;
  int32_t type = 0;
  uint32_t fileNum = 0;
  uint32_t dirNum = 0;
  uint32_t changeTime = 0;
  std::string date;
  uint32_t size = 0;
  int32_t star = 1;
};

enum class ListKind { kStar, kRecent };

// g_homePath without trailing "/".
std::string Home();
std::string JoinPath(std::string_view folder, std::string_view name);
std::string FileNameOf(std::string_view path);
// The path from its first "Orvanta" onwards (looked for after the home path
// when the path starts with it); empty when there is none.
std::string StoredPath(std::string_view path);
// True when path equals folder or lies below it ("/" boundary).
bool IsSameOrBelow(std::string_view path, std::string_view folder);
bool IsUserDataArea(std::string_view text);
// Absolute path of the list file of an area.
std::string ListFilePath(bool userData, ListKind kind);
bool IsFolder(const std::string& path);

// Request parsing: paths in reverse order of the request, relative.
bool FSM_API_GetReqContent(const char* request, std::vector<Doc>* out);

// List files. A missing file reads as an empty list. A path holding the
// separator is left out of a list written (logged).
bool FSM_API_ReadFileInfoList(const std::string& listPath, std::vector<Doc>* out);
bool FSM_API_SaveFileInfoList(const std::string& listPath, const std::vector<Doc>& docs);
std::mutex& ListLock(const std::string& listPath);
// Reads, changes and rewrites one list under its lock. false when reading or
// writing failed (the change is then not applied).
bool EditList(const std::string& listPath, const std::function<bool(std::vector<Doc>*)>& change);

void FSM_API_ReplaceFilePath(std::vector<Doc>* list, const std::vector<Doc>& changed);
void FSM_API_RemoveFilePath(std::vector<Doc>* list, std::string_view removed, bool folder);
// Applies path replacement to both lists of an area; false when one failed.
bool UpdateBothLists(bool userData, const std::vector<Doc>& changed);

// Listing details.
bool FSM_API_GetFileCreateDate(const std::string& path, Doc* doc);
void FSM_API_GetDirNumAndFileNum(const std::string& path, Doc* doc);
std::string FSM_API_AssembleJson(const std::vector<Doc>& docs);
std::string FailureJson();

}  // namespace doclist
