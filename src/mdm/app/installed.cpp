/*
 * Keeps the installed-app cache in two list slots and publishes one of them through pstCurrent.
 * Readers go through the walk or the read function under the shared lock, and the peek is built on
 * the walk. A refresh fills the slot that is not current, turns the pointer and empties the former
 * slot in a single exclusive hold, so a reader sees either the old list or the new one. The lists
 * own their records, which must come from malloc because they are released with free.
 * MDM_App_ResetInstalledState sets the slots up; before it has run, a walk finds nothing.
 */
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include <mutex>
#include <shared_mutex>

#include "mdm/app/app.h"

MDM_INSTALL_APP_LIST_S g_stInstallAppList;

namespace {

// Writers first: request threads walk the cache often, and a refresh
// waiting behind a stream of readers would otherwise wait without end. A
// walk therefore never takes the lock again inside itself (no peek from a
// walk's callback).
class CacheRwLock {
 public:
  CacheRwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // The kind must be the non-recursive one: glibc treats the plain writer-preferring kind like
    // the reader-preferring default, and a waiting refresh could then starve.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  // These four names are the ones std::unique_lock and std::shared_lock call, which lets the
  // functions below use the standard guards.
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// A function-local static is built on first use, and once even with several threads, so the lock
// does not depend on the order in which globals are constructed.
CacheRwLock& CacheLock() {
  static CacheRwLock lock;
  return lock;
}

void InitList(MDM_APP_INFO_LIST_S* list) {
  std::memset(list->acIsJsonNormal, 0, sizeof list->acIsJsonNormal);
  list->ulTotalCount = 0;
  list->ulUpgradeSoftwareNum = 0;
  KVY_DList_HeadInit(&list->stHead);
}

void FreeNodes(KVY_DLIST_S* head) {
  // A null next means the head was never set up. It is made an empty list here, since there is no
  // ring to follow.
  if (head->next == nullptr) {
    KVY_DList_HeadInit(head);
    return;
  }
  while (KVY_DLIST_S* link = KVY_DList_Remove(head)) std::free(MDM_AppInfoOf(link));
}

}  // namespace

void MDM_App_ResetInstalledState(void) {
  std::unique_lock lock(CacheLock());
  g_stInstallAppList.lSimCheckFlag.store(-1);
  g_stInstallAppList.lRootCheckFlag.store(-1);
  g_stInstallAppList.ulAccessCheckFlags.store(0);
  // The nodes go first: InitList resets the heads, and records still linked there would be lost
  // without being freed.
  FreeNodes(&g_stInstallAppList.stListA.stHead);
  FreeNodes(&g_stInstallAppList.stListB.stHead);
  InitList(&g_stInstallAppList.stListA);
  InitList(&g_stInstallAppList.stListB);
  g_stInstallAppList.pstCurrent = &g_stInstallAppList.stListA;
}

void MDM_App_FreeInstalledLists(void) {
  std::unique_lock lock(CacheLock());
  FreeNodes(&g_stInstallAppList.stListA.stHead);
  FreeNodes(&g_stInstallAppList.stListB.stHead);
  g_stInstallAppList.pstCurrent = &g_stInstallAppList.stListA;
}

void MDM_App_WalkInstalledList(const std::function<bool(const MDM_APP_INFO_S&)>& fn) {
  std::shared_lock lock(CacheLock());
  MDM_APP_INFO_LIST_S* list = g_stInstallAppList.pstCurrent;
  // Covers a walk made before the lists are set up, which then calls fn for nothing.
  if (list == nullptr || list->stHead.next == nullptr) return;
  for (KVY_DLIST_S* l = list->stHead.next; l != &list->stHead; l = l->next) {
    if (!fn(*MDM_AppInfoOf(l))) return;
  }
}

void MDM_App_ReadInstalledList(const std::function<void(MDM_APP_INFO_LIST_S*)>& fn) {
  std::shared_lock lock(CacheLock());
  if (g_stInstallAppList.pstCurrent != nullptr) fn(g_stInstallAppList.pstCurrent);
}

void MDM_App_WriteInstalledList(const std::function<void(MDM_APP_INFO_LIST_S*)>& fn) {
  std::unique_lock lock(CacheLock());
  if (g_stInstallAppList.pstCurrent != nullptr) fn(g_stInstallAppList.pstCurrent);
}

void MDM_App_SwapInstalledList(KVY_DLIST_S* nodes) { MDM_App_SwapInstalledListWith(nodes, {}); }

void MDM_App_SwapInstalledListWith(KVY_DLIST_S* nodes,
                                   const std::function<void(const MDM_APP_INFO_LIST_S*, KVY_DLIST_S*)>& prepare) {
  std::unique_lock lock(CacheLock());
  MDM_APP_INFO_LIST_S* current = g_stInstallAppList.pstCurrent;
  // With no current list yet, list A counts as the old one and the new nodes go into list B.
  if (current == nullptr) current = &g_stInstallAppList.stListA;
  // Runs before either list is touched, so prepare still finds the old records and the new nodes
  // complete.
  if (prepare && nodes != nullptr && nodes->next != nullptr) prepare(current, nodes);
  MDM_APP_INFO_LIST_S* spare =
      current == &g_stInstallAppList.stListA ? &g_stInstallAppList.stListB : &g_stInstallAppList.stListA;
  FreeNodes(&spare->stHead);
  uint32_t count = 0;
  if (nodes != nullptr && nodes->next != nullptr) {
    // The nodes are relinked, not copied, and counted on the way, so the total agrees with the
    // list even when prepare added or dropped some.
    while (KVY_DLIST_S* link = KVY_DList_Remove(nodes)) {
      KVY_DList_AddPrev(link, &spare->stHead);
      ++count;
    }
  }
  spare->ulTotalCount = count;
  g_stInstallAppList.pstCurrent = spare;
  // No walk can still be on these records, because a walk keeps the shared lock to its end and
  // this thread holds the exclusive one.
  FreeNodes(&current->stHead);
  current->ulTotalCount = 0;
}

MDM_APP_INFO_S* MDM_API_PeekInstalledAppInfoByIdentifier(const char* identifier) {
  if (identifier == nullptr) return nullptr;
  // One copy for each thread: a later hit on the same thread overwrites it, and a swap of the
  // lists does not touch it.
  thread_local MDM_APP_INFO_S copy;
  bool found = false;
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
    if (std::strcmp(app.acIdentifier, identifier) != 0) return true;
    // The byte copy also takes over the links of the cached node; they are reset below, before the
    // copy is handed out.
    std::memcpy(static_cast<void*>(&copy), &app, sizeof copy);
    found = true;
    return false;
  });
  if (!found) return nullptr;
  KVY_DList_HeadInit(&copy.stList);  // a copy is on no list
  return &copy;
}
