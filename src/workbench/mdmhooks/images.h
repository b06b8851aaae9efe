// The description images of store apps, per package: the names a detail
// reply listed, their download flags and show counts, in a table of 128
// buckets by package name. The downloads themselves are the engine's.
//
// Lock order: g_mtHashName, then a node's list mutex; a node's download
// mutex before its list mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/tools/list.h"

inline constexpr uint32_t MDM_IMAGE_HASH_BUCKETS = 128;

enum : uint32_t {
  MDM_IMAGE_FLAG_NEW = 0,
  MDM_IMAGE_FLAG_FAILED = 1,
  MDM_IMAGE_FLAG_DOWNLOADED = 2,
  MDM_IMAGE_FLAG_DOWNLOADING = 3,
};

struct MDM_IMAGE_NAME_NODE_S {
  char acImageName[128];
  // Written under the list mutex; the download pass's "downloaded" and the
  // image request's read go without it.
  std::atomic<uint32_t> ulFlag;
  uint32_t ulShowCount;  // detail replies that listed it minus requests answered
  KVY_DLIST_S stList;
};

struct MDM_IMAGE_NAME_LIST_S {
  char acFolder[256];  // <home>/OrvantaIconDownload/<package>
  KVY_DLIST_S stHead;
};

struct MDM_IMAGE_HASH_NODE_S {
  KVY_DLIST_S stBucket;
  char acPackageName[256];
  MDM_IMAGE_NAME_LIST_S* pstImageList;
  pthread_mutex_t stListMutex;      // error-checking; guards the name list
  pthread_mutex_t stDownloadMutex;  // error-checking; one pass at a time
};

extern KVY_DLIST_S g_HashName[MDM_IMAGE_HASH_BUCKETS];
extern pthread_mutex_t g_mtHashName;  // error-checking

MDM_IMAGE_NAME_NODE_S* MDM_ImageNodeOf(KVY_DLIST_S* link);
MDM_IMAGE_HASH_NODE_S* MDM_HashNodeOf(KVY_DLIST_S* link);

// h = h * 131 + byte over at most 256 bytes, mod 128.
uint32_t MDM_APP_GetHashValue(const char* packageName);
// Empty buckets and the table's mutex (nodes of an earlier start are freed).
void MDM_APP_InitHashName(void);
// A new node at the tail of its bucket, the caller holding g_mtHashName:
// 0, or 1 for bad arguments or no memory.
uint32_t MDM_APP_AddImageHeadtoHash(const char* packageName, MDM_IMAGE_NAME_LIST_S* list,
                                    MDM_IMAGE_HASH_NODE_S** out);
// The package's node (first exact match), the caller holding g_mtHashName.
MDM_IMAGE_HASH_NODE_S* MDM_APP_FindHashNode(const char* packageName);
// A new, empty name list.
MDM_IMAGE_NAME_LIST_S* MDM_APP_NewImageList(void);
// A new name node (flag 0, show count 1), or null.
MDM_IMAGE_NAME_NODE_S* MDM_APP_NewImageNode(const char* name);

// Merges the new names into the node's list under its list mutex: a name
// present gains a show, a new one is appended. 0, or 1.
uint32_t Orvanta_Util_CompareWithOldImageNameList(MDM_IMAGE_HASH_NODE_S* node, MDM_IMAGE_NAME_LIST_S* list,
                                                  KVY_DLIST_S* newNames);
// Undoes a merge; the caller holds the list mutex.
void Orvanta_Util_FreeImageNodeInOldImageNameList(MDM_IMAGE_NAME_LIST_S* list, KVY_DLIST_S* newNames);
// Frees every node of a name list head: 0, or 1 at a broken link (the head
// is then reset).
uint32_t Orvanta_Util_FreeImageList(KVY_DLIST_S* head);
MDM_IMAGE_NAME_NODE_S* MDM_APP_GetImageNodeByImgName(const char* name, MDM_IMAGE_NAME_LIST_S* list);

// A name taken from gateway or screen text is used only when it is not
// empty and holds no "/", "\" or "..".
bool MDM_App_IsSafeName(const char* name);

// Lock helpers: a failed lock or unlock is logged and ends the process.
void MDM_Image_Lock(pthread_mutex_t* mutex);
void MDM_Image_Unlock(pthread_mutex_t* mutex);
