// Per-task descriptor tables of the wyx_* calls.
#include <new>

#include "tunnel/stack/stack_priv.h"

namespace {
// Linked newest first; a task's table appears with its first descriptor and goes with its last.
SOCK_TCB_S* g_pTables = nullptr;
constexpr int16_t kGrowStep = 256;
}  // namespace

SOCK_TCB_S* Sock_FindTable(uint32_t task) {
  for (SOCK_TCB_S* t = g_pTables; t != nullptr; t = t->pNext) {
    if (t->ulTask == task) return t;
  }
  return nullptr;
}

int32_t Falloc(uint32_t task, SOCK_TCB_S** tablep, int32_t* fd) {
  SOCK_TCB_S* t = Sock_FindTable(task);
  const bool created = t == nullptr;
  if (t == nullptr) {
    t = static_cast<SOCK_TCB_S*>(SIM_Malloc(sizeof(SOCK_TCB_S)));
    if (t == nullptr) return WYX_ENOTABLEMEM;
    *t = SOCK_TCB_S{};
    t->ulTask = task;
    t->pNext = g_pTables;
    g_pTables = t;
  }
  *tablep = t;
  // sNextFree is the lowest free index, or sSize when the table is full; a new table has both at
  // 0, so it grows here too.
  if (t->sNextFree == t->sSize) {
    const int32_t newSize = t->sSize + kGrowStep;
    // Sizes step from 256 up to 3072; the next, 3328, is refused.
    if (newSize > static_cast<int32_t>(WYX_MAX_FDS)) return WYX_EMFILE;
    auto* e = static_cast<SOCK_FILE_S*>(SIM_Malloc(sizeof(SOCK_FILE_S) * static_cast<uint32_t>(newSize)));
    if (e == nullptr) {
      if (created) {
        // The new table is still the list head, so unlinking it needs no search.
        g_pTables = t->pNext;
        SIM_Free(t);
        *tablep = nullptr;
      }
      return WYX_ENOBUFS;
    }
    for (int32_t i = 0; i < newSize; ++i) e[i] = SOCK_FILE_S{};
    for (int32_t i = 0; i < t->sSize; ++i) e[i] = t->pEntries[i];
    // The entries have moved, so SOCK_FILE_S pointers taken before the growth are no longer valid.
    if (t->pEntries != nullptr) SIM_Free(t->pEntries);
    t->pEntries = e;
    t->sSize = static_cast<int16_t>(newSize);
  }
  // Index 0 is handed out as descriptor 1, so 0 can mean none.
  const int16_t idx = t->sNextFree;
  t->pEntries[idx] = SOCK_FILE_S{1, 0x03, 2, &g_stSocketOps, nullptr};
  ++t->sInUse;
  int16_t next = static_cast<int16_t>(idx + 1);
  while (next < t->sSize && (t->pEntries[next].ucInUse & 1) != 0) ++next;
  t->sNextFree = next;
  *fd = idx + 1;
  return 0;
}

void Ffree(SOCK_TCB_S* t, int32_t fd) {
  if (t == nullptr || fd < 1 || fd > t->sSize) return;
  const int16_t idx = static_cast<int16_t>(fd - 1);
  if ((t->pEntries[idx].ucInUse & 1) == 0) return;
  t->pEntries[idx] = SOCK_FILE_S{};
  --t->sInUse;
  // With sNextFree at 7, freeing descriptor 3 lowers it to 2; freeing descriptor 10 leaves it.
  if (idx < t->sNextFree) t->sNextFree = idx;
  // Releasing the last descriptor frees the table too, so the caller's pointer is dead afterwards.
  if (t->sInUse == 0) {
    for (SOCK_TCB_S** pp = &g_pTables; *pp != nullptr; pp = &(*pp)->pNext) {
      if (*pp == t) {
        *pp = t->pNext;
        break;
      }
    }
    SIM_Free(t->pEntries);
    SIM_Free(t);
  }
}

void Sock_ReleaseDescriptor(SOCKET_S* so) {
  if (so->pTable == nullptr || so->ulFd == 0) return;
  SOCK_TCB_S* t = so->pTable;
  const int32_t fd = static_cast<int32_t>(so->ulFd);
  // Clearing the binding first makes a repeated call return at the check above.
  so->pTable = nullptr;
  so->ulFd = 0;
  Ffree(t, fd);
}
