// Memory helpers and the sorted pointer array of the key-management library.
#include "security/kmc/wsec.h"

#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"

// Clones strings and buffers, XORs byte ranges and keeps a growable array of element pointers. The
// array stays sorted only if elements go in through WSEC_ARR_AddOrderly, which finds the position
// and leaves the shifting to WSEC_ARR_InsertAt; WSEC_ARR_BinarySearch depends on that order.
// Reserve makes room before each insertion. Clones belong to the caller, and null stands for empty
// input as well as for a failed allocation.
char* WSEC_StringClone(const char* text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const size_t len = std::strlen(text);
  auto* copy = static_cast<char*>(WSEC_MemAlloc(len + 2));
  if (copy == nullptr) return nullptr;
  if (memcpy_s(copy, len + 2, text, len) != SECUREC_EOK) {
    WSEC_MemFree(copy);
    return nullptr;
  }
  return copy;  // zero-filled, so terminated
}

void* WSEC_BuffClone(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return nullptr;
  void* copy = WSEC_MemAlloc(length);
  if (copy == nullptr) return nullptr;
  if (memcpy_s(copy, length, bytes, length) != SECUREC_EOK) {
    WSEC_MemFree(copy);
    return nullptr;
  }
  return copy;
}

// Works on the shortest of the three lengths: 32, 20 and 64 bytes give 20 output bytes, and the
// rest of dest is left untouched.
void WSEC_Xor(const WSEC_BYTE* src, size_t srcLen, const WSEC_BYTE* mask, size_t maskLen,
              WSEC_BYTE* dest, size_t destLen) {
  if (src == nullptr || mask == nullptr || dest == nullptr) return;
  size_t n = srcLen < maskLen ? srcLen : maskLen;
  if (destLen < n) n = destLen;
  for (size_t i = 0; i < n; ++i) dest[i] = static_cast<WSEC_BYTE>(src[i] ^ mask[i]);
}

// ---- Sorted pointer array ---------------------------------------------------

struct WSEC_ARRAY_S {
  void** items;
  int count;
  int capacity;
  int growStep;
  // Gets the addresses of two element pointers, as a qsort comparator over an array of pointers
  // does, so it must dereference twice to reach the elements.
  WSEC_ARR_PF_COMPARE compare;
  WSEC_ARR_PF_REMOVE remove;
};

namespace {

constexpr int kDefaultGrowStep = 16;

// Grows in whole steps: with capacity 16 and step 16, a request for 17 gives 32. On failure the
// old storage and its contents stay as they were.
bool Reserve(WSEC_ARRAY arr, int wanted) {
  if (wanted <= arr->capacity) return true;
  int cap = arr->capacity;
  while (cap < wanted) cap += arr->growStep;
  auto* items = static_cast<void**>(WSEC_MemAlloc(sizeof(void*) * static_cast<size_t>(cap)));
  if (items == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Allocate Memory(size=%u) fail.",
         static_cast<unsigned>(sizeof(void*) * static_cast<size_t>(cap)));
    return false;
  }
  if (arr->count > 0) {
    std::memcpy(items, arr->items, sizeof(void*) * static_cast<size_t>(arr->count));
  }
  WSEC_MemFree(static_cast<void*>(arr->items));
  arr->items = items;
  arr->capacity = cap;
  return true;
}

}  // namespace

WSEC_ARRAY WSEC_ARR_Initialize(int iInitCapacity, int iGrowStep, WSEC_ARR_PF_COMPARE pfCompare,
                               WSEC_ARR_PF_REMOVE pfRemove) {
  // The fields not set below rely on WSEC_MemAlloc returning zeroed memory: no items, count 0,
  // capacity 0.
  auto* arr = static_cast<WSEC_ARRAY>(WSEC_MemAlloc(sizeof(WSEC_ARRAY_S)));
  if (arr == nullptr) return nullptr;
  // The step must be positive, or the loop in Reserve would not end.
  arr->growStep = iGrowStep > 0 ? iGrowStep : kDefaultGrowStep;
  arr->compare = pfCompare;
  arr->remove = pfRemove;
  if (iInitCapacity > 0 && !Reserve(arr, iInitCapacity)) {
    WSEC_MemFree(arr);
    return nullptr;
  }
  return arr;
}

// Also releases the pointer storage, yet the array stays usable: the next insertion allocates
// again. Without a remove callback the elements themselves are not freed.
void WSEC_ARR_RemoveAll(WSEC_ARRAY arr) {
  if (arr == nullptr) return;
  if (arr->remove != nullptr) {
    for (int i = 0; i < arr->count; ++i) arr->remove(arr->items[i]);
  }
  WSEC_MemFree(static_cast<void*>(arr->items));
  arr->items = nullptr;
  arr->count = 0;
  arr->capacity = 0;
}

// Returns null so that the caller can clear its handle in the same statement.
WSEC_ARRAY WSEC_ARR_Finalize(WSEC_ARRAY arr) {
  if (arr != nullptr) {
    WSEC_ARR_RemoveAll(arr);
    WSEC_MemFree(arr);
  }
  return nullptr;
}

void* WSEC_ARR_GetAt(WSEC_ARRAY arr, int index) {
  if (arr == nullptr || index < 0 || index >= arr->count) return nullptr;
  return arr->items[index];
}

int WSEC_ARR_GetCount(WSEC_ARRAY arr) { return arr == nullptr ? 0 : arr->count; }

// An index equal to the count appends. On -1 the array has not taken the element, so the caller
// still has to release it.
int WSEC_ARR_InsertAt(WSEC_ARRAY arr, int index, void* element) {
  if (arr == nullptr || index < 0 || index > arr->count) return -1;
  if (!Reserve(arr, arr->count + 1)) return -1;
  std::memmove(arr->items + index + 1, arr->items + index,
               sizeof(void*) * static_cast<size_t>(arr->count - index));
  arr->items[index] = element;
  ++arr->count;
  return index;
}

int WSEC_ARR_AddOrderly(WSEC_ARRAY arr, void* element) {
  if (arr == nullptr || arr->compare == nullptr) return -1;
  // Before the first element that compares greater: equal elements keep the
  // order in which they were added.
  int lo = 0, hi = arr->count;
  // Adding another 3 to 1, 3, 3, 5: mid 2 holds 3, so lo becomes 3; mid 3 holds 5, so hi becomes
  // 3, and the new element goes in at index 3.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (arr->compare(&arr->items[mid], &element) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return WSEC_ARR_InsertAt(arr, lo, element);
}

// Among equal elements it returns the one the halving meets first, not necessarily the first in
// order: in 3, 3, 3 that is the middle one.
void* WSEC_ARR_BinarySearch(WSEC_ARRAY arr, const void* key) {
  if (arr == nullptr || arr->compare == nullptr) return nullptr;
  int lo = 0, hi = arr->count - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    // The address of key is passed so that the comparator sees the same double pointer as for a
    // stored element; key must therefore be laid out as the comparator expects of an element.
    const int c = arr->compare(&arr->items[mid], &key);
    if (c == 0) return arr->items[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

// Suits elements that are one WSEC_MemAlloc block; memory they point to is not released.
void WSEC_ARR_StdRemoveElement(void* element) { WSEC_MemFree(element); }
