// The table of description-image names per package.
#include "workbench/mdmhooks/images.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/process_hooks.h"
#include "workbench/context/log.h"

// Keeps a table of packages, where each node owns a list of image names with a download flag and a
// show count. The lists are rings whose links sit inside the nodes: an empty head points to
// itself, and a node is found by subtracting its link's offset. MDM_APP_InitHashName must run
// before the table is used. A caller then holds g_mtHashName to find or add a package, and the
// merge takes that node's list mutex for each name.
KVY_DLIST_S g_HashName[MDM_IMAGE_HASH_BUCKETS];
pthread_mutex_t g_mtHashName;

namespace {

// Tells a restart from the first start: before the first one the bucket links are zero, and the
// freeing loop would follow a null link.
bool g_hashReady = false;

// With the error-checking type, a relock by the owner or an unlock by another thread returns a
// code, which the lock helpers turn into a logged exit instead of a hang.
void InitErrorCheck(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

const char* LockErrorText(int error) {
  switch (error) {
    case EPERM: return "The current thread does not own the mutex.";
    case EDEADLK: return "The current thread already owns the mutex.";
    case EINVAL: return "The value specified by mutex does not refer to an initialized mutex object.";
    default: return "Unknown error.";
  }
}

[[noreturn]] void Fail(const char* what, int rc) {
  char line[160];
  std::snprintf(line, sizeof line, "%s error(%d:%s) !", what, rc, LockErrorText(rc));
  MAVLEN_LOG(ORVANTA_LOG_CRITICAL, "%s", line);
  orv::platform::logLine(line);
  orv::platform::exitProcess(1);
  std::abort();
}

// The node must be out of its bucket and both mutexes unlocked. It owns its list, so the names go
// before the list that holds their head.
void FreeHashNode(MDM_IMAGE_HASH_NODE_S* node) {
  if (node->pstImageList != nullptr) Orvanta_Util_FreeImageList(&node->pstImageList->stHead);
  delete node->pstImageList;
  pthread_mutex_destroy(&node->stListMutex);
  pthread_mutex_destroy(&node->stDownloadMutex);
  delete node;
}

}  // namespace

// Valid only for a link inside a name node, not for a list head. With 128 name bytes and two
// 4-byte fields in front, stList lies at offset 136, so a link at address 1136 gives the node at
// 1000.
MDM_IMAGE_NAME_NODE_S* MDM_ImageNodeOf(KVY_DLIST_S* link) {
  return reinterpret_cast<MDM_IMAGE_NAME_NODE_S*>(reinterpret_cast<char*>(link) -
                                                  offsetof(MDM_IMAGE_NAME_NODE_S, stList));
}

MDM_IMAGE_HASH_NODE_S* MDM_HashNodeOf(KVY_DLIST_S* link) {
  return reinterpret_cast<MDM_IMAGE_HASH_NODE_S*>(reinterpret_cast<char*>(link) -
                                                  offsetof(MDM_IMAGE_HASH_NODE_S, stBucket));
}

void MDM_Image_Lock(pthread_mutex_t* mutex) {
  const int rc = pthread_mutex_lock(mutex);
  if (rc != 0) Fail("lock", rc);
}

void MDM_Image_Unlock(pthread_mutex_t* mutex) {
  const int rc = pthread_mutex_unlock(mutex);
  if (rc != 0) Fail("unlock", rc);
}

bool MDM_App_IsSafeName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  return std::strpbrk(name, "/\\") == nullptr && std::strstr(name, "..") == nullptr;
}

uint32_t MDM_APP_GetHashValue(const char* packageName) {
  uint32_t h = 0;
  if (packageName == nullptr) return 0;
  // "ab" gives 97, then 97 * 131 + 98 = 12805, and 12805 mod 128 is bucket 5. The cast gives bytes
  // above 127 the same value where char is signed. Wrapping at 32 bits does not change the bucket,
  // as 128 divides 2^32.
  for (size_t i = 0; i < 256 && packageName[i] != '\0'; ++i) h = h * 131 + static_cast<unsigned char>(packageName[i]);
  return h % MDM_IMAGE_HASH_BUCKETS;
}

// Takes no lock and destroys the mutex itself on a restart, so no other thread may be using the
// table then.
void MDM_APP_InitHashName(void) {
  // A start after a stop (tests) frees what the last one kept.
  if (g_hashReady) {
    for (KVY_DLIST_S& bucket : g_HashName) {
      while (bucket.next != &bucket) {
        KVY_DLIST_S* link = bucket.next;
        KVY_DList_DelInit(link);
        FreeHashNode(MDM_HashNodeOf(link));
      }
    }
    pthread_mutex_destroy(&g_mtHashName);
  }
  for (KVY_DLIST_S& bucket : g_HashName) KVY_DList_HeadInit(&bucket);
  InitErrorCheck(&g_mtHashName);
  g_hashReady = true;
}

MDM_IMAGE_NAME_LIST_S* MDM_APP_NewImageList(void) {
  auto* list = new (std::nothrow) MDM_IMAGE_NAME_LIST_S{};
  if (list != nullptr) KVY_DList_HeadInit(&list->stHead);
  return list;
}

MDM_IMAGE_NAME_NODE_S* MDM_APP_NewImageNode(const char* name) {
  if (name == nullptr) return nullptr;
  auto* node = new (std::nothrow) MDM_IMAGE_NAME_NODE_S{};
  if (node == nullptr) return nullptr;
  std::snprintf(node->acImageName, sizeof node->acImageName, "%s", name);
  node->ulFlag.store(MDM_IMAGE_FLAG_NEW);
  node->ulShowCount = 1;
  KVY_DList_HeadInit(&node->stList);
  return node;
}

uint32_t MDM_APP_AddImageHeadtoHash(const char* packageName, MDM_IMAGE_NAME_LIST_S* list,
                                    MDM_IMAGE_HASH_NODE_S** out) {
  if (packageName == nullptr || list == nullptr || out == nullptr) return 1;
  auto* node = new (std::nothrow) MDM_IMAGE_HASH_NODE_S{};
  if (node == nullptr) return 1;
  std::snprintf(node->acPackageName, sizeof node->acPackageName, "%s", packageName);
  node->pstImageList = list;
  InitErrorCheck(&node->stListMutex);
  InitErrorCheck(&node->stDownloadMutex);
  // Linked last, when both mutexes are ready. From here the node owns the list; after a return of
  // 1 it is still the caller's. Duplicates are not looked for, and a lookup stops at the first
  // match.
  KVY_DList_AddPrev(&node->stBucket, &g_HashName[MDM_APP_GetHashValue(packageName)]);
  *out = node;
  return 0;
}

MDM_IMAGE_HASH_NODE_S* MDM_APP_FindHashNode(const char* packageName) {
  if (packageName == nullptr) return nullptr;
  KVY_DLIST_S* bucket = &g_HashName[MDM_APP_GetHashValue(packageName)];
  for (KVY_DLIST_S* link = bucket->next; link != bucket; link = link->next) {
    MDM_IMAGE_HASH_NODE_S* node = MDM_HashNodeOf(link);
    if (std::strcmp(node->acPackageName, packageName) == 0) return node;
  }
  return nullptr;
}

MDM_IMAGE_NAME_NODE_S* MDM_APP_GetImageNodeByImgName(const char* name, MDM_IMAGE_NAME_LIST_S* list) {
  if (name == nullptr || list == nullptr) return nullptr;
  for (KVY_DLIST_S* link = list->stHead.next; link != &list->stHead; link = link->next) {
    MDM_IMAGE_NAME_NODE_S* node = MDM_ImageNodeOf(link);
    if (std::strcmp(node->acImageName, name) == 0) return node;
  }
  return nullptr;
}

// New nodes are copies, so newNames stays the caller's. With "a" at count 1, merging "a" and "b"
// leaves "a" at 2 and "b" at 1. If memory runs out, the names handled before that stay merged.
uint32_t Orvanta_Util_CompareWithOldImageNameList(MDM_IMAGE_HASH_NODE_S* node, MDM_IMAGE_NAME_LIST_S* list,
                                                  KVY_DLIST_S* newNames) {
  if (node == nullptr || list == nullptr || newNames == nullptr) return 1;
  for (KVY_DLIST_S* link = newNames->next; link != newNames; link = link->next) {
    const MDM_IMAGE_NAME_NODE_S* fresh = MDM_ImageNodeOf(link);
    MDM_Image_Lock(&node->stListMutex);
    MDM_IMAGE_NAME_NODE_S* old = MDM_APP_GetImageNodeByImgName(fresh->acImageName, list);
    if (old != nullptr) {
      ++old->ulShowCount;
    } else {
      MDM_IMAGE_NAME_NODE_S* added = MDM_APP_NewImageNode(fresh->acImageName);
      if (added == nullptr) {
        MDM_Image_Unlock(&node->stListMutex);
        return 1;
      }
      KVY_DList_AddPrev(&added->stList, &list->stHead);
    }
    MDM_Image_Unlock(&node->stListMutex);
  }
  return 0;
}

// Takes back one show per name: "a" at 2 drops to 1, "b" at 1 is unlinked and deleted. newNames
// must be a different list, as the loop still needs its links after the delete.
void Orvanta_Util_FreeImageNodeInOldImageNameList(MDM_IMAGE_NAME_LIST_S* list, KVY_DLIST_S* newNames) {
  if (list == nullptr || newNames == nullptr) return;
  for (KVY_DLIST_S* link = newNames->next; link != newNames; link = link->next) {
    MDM_IMAGE_NAME_NODE_S* old = MDM_APP_GetImageNodeByImgName(MDM_ImageNodeOf(link)->acImageName, list);
    if (old == nullptr) continue;
    if (old->ulShowCount < 2) {
      KVY_DList_DelInit(&old->stList);
      delete old;
    } else {
      --old->ulShowCount;
    }
  }
}

uint32_t Orvanta_Util_FreeImageList(KVY_DLIST_S* head) {
  if (head == nullptr) return 1;
  while (head->next != head) {
    KVY_DLIST_S* link = head->next;
    // A null link means the ring is broken. The nodes beyond it cannot be reached, so the head is
    // reset to empty.
    if (link == nullptr || link->next == nullptr) {
      KVY_DList_HeadInit(head);
      return 1;
    }
    KVY_DList_DelInit(link);
    delete MDM_ImageNodeOf(link);
  }
  return 0;
}
