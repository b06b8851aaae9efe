// The abstraction layer's own small library: null-tolerant strings, a
// decimal conversion, an IPv4 formatter, a counted circular list with hash
// buckets on top, MD5 and a few file functions.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Strings -------------------------------------------------------------
// Comparisons return the difference of the first differing bytes taken as
// unsigned characters (0 when equal). The null-tolerant ones return 0 when
// either argument is null: that suits parsers looking for optional items,
// never credentials, tokens or ids -- compare those with VOS_StrSecureEqual
// or VOS_MemCmp, which never take a null for equal.
int VOS_strcmp(const char* a, const char* b);
int VOS_strncmp(const char* a, const char* b, uint32_t n);
int VOS_stricmp(const char* a, const char* b);               // A-Z folded to a-z
int VOS_strnicmp(const char* a, const char* b, uint32_t n);  // also 0 for n == 0
int VOS_StrNCmp(const char* a, const char* b, uint32_t n);
// n bytes of binary data (digests, keys). A null argument with n > 0 is
// unequal (non-zero).
int VOS_MemCmp(const void* a, const void* b, uint32_t n);
// 1 when both texts are given and equal, else 0; time depends only on the
// length of b (the secret side is a).
int VOS_StrSecureEqual(const char* a, const char* b);

char* VOS_strchr(const char* text, int c);  // c == 0 finds the terminator
char* VOS_StrChr(const char* text, int c);
char* VOS_StrRChr(const char* text, int c);
char* VOS_strstr(const char* text, const char* pattern);  // empty pattern: text
uint32_t VOS_strlen(const char* text);  // 0 for null as well
uint32_t VOS_StrLen(const char* text);
void VOS_lowercase(char* text);

// Decimal text ("%d": blanks, sign, digits, then anything) to an integer.
// 0, or -1 with 0 stored when there is no number or it does not fit.
int32_t VOS_atol(const char* text, int32_t* value);
// "a.b.c.d" of a host-order address, most significant byte first. Null for a
// null buffer or a size of 16 or less.
char* VOS_IpAddrToStr(uint32_t address, char* buffer, uint32_t size);

// ---- Counted circular list -----------------------------------------------
struct DLL_NODE_S {
  DLL_NODE_S* pstNext;
  DLL_NODE_S* pstPrev;
};
// The head is the sentinel: stHead.pstNext is the first node, stHead.pstPrev
// the last; both point at stHead when the list is empty.
struct DLL_S {
  DLL_NODE_S stHead;
  uintptr_t ulReserved;
  uint32_t ulCount;
};

void DLL_Init(DLL_S* list);
inline DLL_NODE_S* DLL_First(DLL_S* list) {
  return list->stHead.pstNext == &list->stHead ? nullptr : list->stHead.pstNext;
}
inline DLL_NODE_S* DLL_Next(DLL_S* list, DLL_NODE_S* node) {
  return node->pstNext == &list->stHead ? nullptr : node->pstNext;
}
void DLL_Insert_Tail(DLL_S* list, DLL_NODE_S* node);
void DLL_Insert(DLL_S* list, DLL_NODE_S* after, DLL_NODE_S* node);  // after null: first
void DLL_Insert_In_Middle(DLL_S* list, DLL_NODE_S* before, DLL_NODE_S* node, DLL_NODE_S* after);
// Unlinks only a consistently linked node, then clears its links; anything
// else (an unlinked or already removed node) is left alone.
void DLL_Delete(DLL_S* list, DLL_NODE_S* node);
DLL_NODE_S* DLL_Get(DLL_S* list);

// ---- Hash buckets (the caller computes the bucket index) ------------------
// Ordering: non-zero when the new node (key) belongs before `node`.
using HASH_ORDER_FN = int (*)(const void* key, DLL_NODE_S* node);
// Match: 0 when `node` is the one for `key`.
using HASH_COMPARE_FN = int (*)(const void* key, DLL_NODE_S* node);

// The buckets (ulBuckets counted list heads) follow the record in the same
// allocation; HASH_Bucket reaches them.
struct HASH_TABLE_S {
  uint32_t ulBuckets;
  HASH_ORDER_FN pfOrder;
};
inline DLL_S* HASH_Bucket(HASH_TABLE_S* table, uint32_t index) {
  return reinterpret_cast<DLL_S*>(table + 1) + index;
}
static_assert(sizeof(HASH_TABLE_S) % alignof(DLL_S) == 0);

HASH_TABLE_S* HASH_Create_Table(uint32_t buckets, HASH_ORDER_FN order);
void HASH_Delete_Table(HASH_TABLE_S* table);  // the nodes stay their owners'
DLL_NODE_S* HASH_Find_Node(HASH_TABLE_S* table, uint32_t index, const void* key, HASH_COMPARE_FN compare);
void HASH_Add_Node(HASH_TABLE_S* table, DLL_NODE_S* node, uint32_t index, const void* key);
void HASH_Delete_Node(HASH_TABLE_S* table, DLL_NODE_S* node, uint32_t index);

// ---- MD5 (RFC 1321) ------------------------------------------------------
struct VOS_MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];  // bit count, low word first
  uint8_t buffer[64];
};
void MD5Init(VOS_MD5_CTX* context);
void MD5Update(VOS_MD5_CTX* context, const uint8_t* data, uint32_t length);
void MD5Final(uint8_t digest[16], VOS_MD5_CTX* context);  // wipes the context

// ---- Files ---------------------------------------------------------------
inline constexpr uint32_t VOS_ERRNO_FILE_NULLARG = 0x20001A00;
inline constexpr uint32_t VOS_ERRNO_FILE_OPEN = 0x20001A07;
inline constexpr uint32_t VOS_ERRNO_FILE_CLOSE = 0x20001A0A;
inline constexpr uint32_t VOS_PATH_MAX_LEN = 255;

// Creates every missing directory of the path (mode 0700). 0 when all exist
// afterwards, 1 when a creation failed or the path is longer than 255.
uint32_t VOS_CreateDirEx(const char* path);
uint32_t VOS_IsExist(const char* path);  // 0 exists and readable, 1 not
uint32_t VOS_OpenFile(const char* path, FILE** file);  // "rb+", at the start
uint32_t VOS_ReadFile(FILE* file, void* buffer, uint32_t length, uint32_t* count);
uint32_t VOS_CloseFile(FILE* file);
// 0 and the size; 1 for null arguments, an unreadable path or a size that
// does not fit 32 bits.
uint32_t VOS_GetFileSize(const char* path, uint32_t* size);
