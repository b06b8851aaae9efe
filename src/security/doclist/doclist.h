// Document layer over the encrypted file store: stdio-like wrappers with the
// convention 1 = success, folder listings, and the document centre's
// functions (recent-download and star-mark lists, JSON listings, moves,
// renames and removals). Paths are plain paths of the store; stored list
// entries are relative to g_homePath and begin with "Orvanta".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "security/fsm/fsm.h"

typedef struct FSM_DirListNode {
  struct FSM_DirListNode* next;
  FSM_DirEntry entry;
} FSM_DirListNode;

typedef struct FSM_FileInfoNode {
  struct FSM_FileInfoNode* next;
  char path[512];
  char localPath[512];  // new path of a moved or renamed document
  char fileName[256];
  int32_t type;         // 0 folder, 1 file (FSM_DirEntry codes)
  uint32_t fileNum;
  uint32_t dirNum;
  uint32_t changeTime;  // seconds since 1970
  char date[64];        // "%04d-%02d-%02d", local time
  uint32_t size;
  int32_t star;         // 0 starred, 1 not starred
} FSM_FileInfoNode;

// ---- wrappers: 1 success, 0 failure unless stated ----------------------------

FSM_FileHandle* FSM_API_OpenFile(const char* path, const char* mode);
int FSM_API_CloseFile(FSM_FileHandle* h);
size_t FSM_API_ReadFile(void* buffer, size_t size, FSM_FileHandle* h);       // bytes read
// Every byte from the handle's position to the end of the file.
std::string FSM_API_ReadRest(FSM_FileHandle* h);
int FSM_API_ReadLine(char* buffer, int size, FSM_FileHandle* h);             // kvy_readline's result
size_t FSM_API_WriteFile(const void* buffer, size_t length, FSM_FileHandle* h);  // bytes written
int FSM_API_SeekFile(FSM_FileHandle* h, long offset, int origin);
long FSM_API_TellFile(FSM_FileHandle* h);
int FSM_API_CreateDir(const char* path);
int FSM_API_CreateDirIfNotExist(const char* path);
int FSM_API_CreateDirEx(const char* path);
int FSM_API_IsExist(const char* path);
long FSM_API_GetFileSize(const char* path);  // plain size, -1 on error
int FSM_API_RemoveEx(const char* path);      // file or whole folder tree
int FSM_API_GetErrNo(void);
// Creates or opens (read-write, not truncating, 0600) and writes the bytes;
// 1 only when the open, the write and the close (which seals the file) all
// succeed.
int FSM_API_WriteFileContentEx(const char* path, const void* bytes, uint32_t length);

// ---- listings ------------------------------------------------------------------

// New list of every entry (with "." and ".."), each new node at the head.
int FSM_API_ReadDirList(const char* folder, FSM_DirListNode** list);
int FSM_API_FREE_DIRLIST(FSM_DirListNode* list);
int FSM_API_FREE_DIRINFOLIST(FSM_FileInfoNode* list);

// ---- document centre -------------------------------------------------------------

// type 0: the folder's entries; type 1: the starred documents of the path's
// area. *json is a new malloc'ed text (free with free()), *length its length.
// 1 with the listing; 0 with the failure answer; 0 and nothing for a missing
// argument.
int FSM_API_GetDirListInfo(const char* path, int type, char** json, uint32_t* length);

// Request: paths each followed by "&nxsp". operation 0 stars, 1 unstars.
int FSM_API_SetFileStarMark(const char* request, int operation, void* reserved);

// Moves the requested files and folders into destFolder; 1 when the request
// could be parsed. *failedCount receives the number of requested documents
// that could not be moved completely (a folder that moved only in part keeps
// its source and counts here); missing sources are skipped and not counted.
int FSM_API_TransferFile(const char* request, const char* destFolder, uint32_t* failedCount);

int FSM_API_DocManagerRename(const char* oldPath, const char* newPath);
int FSM_API_DocManagerRemove(const char* path);
