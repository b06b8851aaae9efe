// Key-management library, base layer: host callbacks, start and stop, locks,
// memory helpers, a sorted pointer array, calendar date-times, file copy with
// a two-file safe write, and digest/HMAC integrity checks.
//
// The library is C-shaped: every entry point returns 0 or one of the positive
// codes below and never throws.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t WSEC_BYTE;
typedef uint32_t WSEC_UINT32;
typedef uint32_t WSEC_ERR_T;
typedef int WSEC_BOOL;
typedef void* WSEC_HANDLE;  // an opaque file handle or crypto context

enum : int { WSEC_FALSE = 0, WSEC_TRUE = 1 };

// Codes shared by the whole library (key store and data protection add theirs
// in kmc.h and sdp.h).
enum : WSEC_ERR_T {
  WSEC_SUCCESS = 0,
  WSEC_FAILURE = 1,
  WSEC_ERR_OPEN_FILE_FAIL = 11,
  WSEC_ERR_WRI_FILE_FAIL = 13,
  WSEC_ERR_MALLOC_FAIL = 51,
  WSEC_ERR_MEMCPY_FAIL = 52,
  WSEC_ERR_MEMCLONE_FAIL = 55,
  WSEC_ERR_CRPTO_LIB_FAIL = 101,
  WSEC_ERR_GEN_HASH_CODE_FAIL = 102,
  WSEC_ERR_HASH_NOT_MATCH = 103,
  WSEC_ERR_HMAC_FAIL = 105,
  WSEC_ERR_HMAC_AUTH_FAIL = 106,
  WSEC_ERR_GET_RAND_FAIL = 107,
  WSEC_ERR_PBKDF2_FAIL = 108,
  WSEC_ERR_ENCRPT_FAIL = 109,
  WSEC_ERR_DECRPT_FAIL = 110,
  WSEC_ERR_INVALID_ARG = 151,
  WSEC_ERR_OUTPUT_BUFF_NOT_ENOUGH = 152,
  WSEC_ERR_INPUT_BUFF_NOT_ENOUGH = 153,
  WSEC_ERR_NOT_INITIALIZED = 155,
  WSEC_ERR_GET_CURRENT_TIME_FAIL = 201,
  WSEC_ERR_ALREADY_RUNNING = 254,
};

// ---- Host callbacks --------------------------------------------------------

typedef void* (*WSEC_FP_MemAlloc)(size_t size);
typedef void (*WSEC_FP_MemFree)(void* block);
typedef int (*WSEC_FP_MemCmp)(const void* a, const void* b, size_t length);

typedef WSEC_HANDLE (*WSEC_FP_Fopen)(const char* path, const char* mode);
typedef int (*WSEC_FP_Fclose)(WSEC_HANDLE stream);
typedef size_t (*WSEC_FP_Fread)(void* buffer, size_t itemSize, size_t count, WSEC_HANDLE stream);
typedef size_t (*WSEC_FP_Fwrite)(const void* buffer, size_t itemSize, size_t count,
                                 WSEC_HANDLE stream);
typedef int (*WSEC_FP_Fflush)(WSEC_HANDLE stream);
typedef int (*WSEC_FP_Fremove)(const char* path);
typedef int (*WSEC_FP_Fgetc)(WSEC_HANDLE stream);
typedef char* (*WSEC_FP_Fgets)(char* buffer, int size, WSEC_HANDLE stream);
typedef long (*WSEC_FP_Ftell)(WSEC_HANDLE stream);
typedef int (*WSEC_FP_Fseek)(WSEC_HANDLE stream, long offset, int origin);
typedef int (*WSEC_FP_Feof)(WSEC_HANDLE stream);
typedef int (*WSEC_FP_Ferror)(WSEC_HANDLE stream);

// A lock handle is a word the host fills (it usually carries a pointer).
typedef int (*WSEC_FP_CreateLock)(uintptr_t* lock);  // non-zero on success
typedef void (*WSEC_FP_DestroyLock)(uintptr_t lock);
typedef void (*WSEC_FP_Lock)(uintptr_t lock);
typedef void (*WSEC_FP_Unlock)(uintptr_t lock);

typedef struct {
  WSEC_FP_MemAlloc pfMemAlloc;
  WSEC_FP_MemFree pfMemFree;
  WSEC_FP_MemCmp pfMemCmp;
} WSEC_MEMORY_CALLBACK_S;

typedef struct {
  WSEC_FP_Fopen pfFopen;
  WSEC_FP_Fclose pfFclose;
  WSEC_FP_Fread pfFread;
  WSEC_FP_Fwrite pfFwrite;
  WSEC_FP_Fflush pfFflush;
  WSEC_FP_Fremove pfFremove;
  WSEC_FP_Fgetc pfFgetc;
  WSEC_FP_Fgets pfGets;
  WSEC_FP_Ftell pfFtell;
  WSEC_FP_Fseek pfFseek;
  WSEC_FP_Feof pfFeof;
  WSEC_FP_Ferror pfFerror;
} WSEC_FILE_CALLBACK_S;

typedef struct {
  WSEC_FP_CreateLock pfCreateLock;
  WSEC_FP_DestroyLock pfDestroyLock;
  WSEC_FP_Lock pfLock;
  WSEC_FP_Unlock pfUnlock;
} WSEC_LOCK_CALLBACK_S;

// 23 slots: memory (3), files (12), thread locks (4), process locks (4).
typedef struct {
  WSEC_MEMORY_CALLBACK_S stMemCallbacks;
  WSEC_FILE_CALLBACK_S stFileCallbacks;
  WSEC_LOCK_CALLBACK_S stThreadLockCallbacks;
  WSEC_LOCK_CALLBACK_S stProcLockCallbacks;
} WSEC_REG_FUNC_S;

// Primary and backup key-store file paths.
typedef struct {
  char* pszKeyStoreFile[2];
} KMC_KSF_NAME_S;

// Thread lock 0 guards the key store in memory, 1 the configuration; process
// lock 0 guards the key-store files.
enum : WSEC_UINT32 { WSEC_LOCK4KEYSTORE = 0, WSEC_LOCK4KMC_CFG = 1, WSEC_LOCK4KSF = 0 };

WSEC_ERR_T WSEC_RegFuncEx(const WSEC_REG_FUNC_S* pstCallbackFun);
WSEC_ERR_T WSEC_InitializeEx(WSEC_UINT32 eRoleType, const KMC_KSF_NAME_S* pstFileName,
                             const void* pReserved1, const void* pReserved2);
WSEC_ERR_T WSEC_FinalizeEx();

void WSEC_Lock(WSEC_UINT32 index);
void WSEC_Unlock(WSEC_UINT32 index);
void WSEC_ProcLock(WSEC_UINT32 index);
void WSEC_ProcUnlock(WSEC_UINT32 index);

// ---- Memory ----------------------------------------------------------------

void* WSEC_MemAlloc(size_t length);
void WSEC_MemFree(void* block);
int WSEC_MemCmp(const void* a, const void* b, size_t length);
char* WSEC_StringClone(const char* text);
void* WSEC_BuffClone(const void* bytes, size_t length);
void WSEC_Xor(const WSEC_BYTE* src, size_t srcLen, const WSEC_BYTE* mask, size_t maskLen,
              WSEC_BYTE* dest, size_t destLen);

// ---- Files through the callbacks --------------------------------------------

WSEC_HANDLE WSEC_Fopen(const char* path, const char* mode);
int WSEC_Fclose(WSEC_HANDLE stream);
size_t WSEC_Fread(void* buffer, size_t itemSize, size_t count, WSEC_HANDLE stream);
size_t WSEC_Fwrite(const void* buffer, size_t itemSize, size_t count, WSEC_HANDLE stream);
int WSEC_Fflush(WSEC_HANDLE stream);
int WSEC_Fremove(const char* path);
int WSEC_Fseek(WSEC_HANDLE stream, long offset, int origin);
int WSEC_Feof(WSEC_HANDLE stream);
int WSEC_Ferror(WSEC_HANDLE stream);

WSEC_BOOL WSEC_CopyFile(const char* from, const char* to);

// Writes files[0] with `writer`; on success copies it over every other path,
// on failure restores files[0] from files[1] and returns the writer's code.
typedef WSEC_ERR_T (*WSEC_WriteFile)(const char* path, void* argument);
WSEC_ERR_T WSEC_WriteFileS(void* context, const char* const* files, WSEC_UINT32 count,
                           WSEC_WriteFile writer, void* argument);

// ---- Date-time ---------------------------------------------------------------

// 8 bytes, the form stored in the key-store files (year big-endian on disk).
typedef struct {
  uint16_t uwYear;
  uint8_t ucMonth;  // 1..12
  uint8_t ucDate;   // 1..31
  uint8_t ucHour;
  uint8_t ucMinute;
  uint8_t ucSecond;
  uint8_t ucWeek;  // 1 Monday .. 7 Sunday
} WSEC_SYSTIME_S;
static_assert(sizeof(WSEC_SYSTIME_S) == 8);

enum : WSEC_UINT32 {
  DATETIME_ADD_UNIT_SECOND = 0,
  DATETIME_ADD_UNIT_MINUTE = 1,
  DATETIME_ADD_UNIT_HOUR = 2,
  DATETIME_ADD_UNIT_DAY = 3,
  DATETIME_ADD_UNIT_MONTH = 4,
  DATETIME_ADD_UNIT_YEAR = 5,
};

WSEC_BOOL WSEC_GetUtcDateTime(WSEC_SYSTIME_S* pstNow);
WSEC_BOOL WSEC_DateTimeAdd(const WSEC_SYSTIME_S* pstBase, int32_t iAmount, WSEC_UINT32 eUnit,
                           WSEC_SYSTIME_S* pstResult);
void WSEC_CvtByteOrder4DateTime(WSEC_SYSTIME_S* pstDateTime);

// ---- Digests and HMACs over several parts ------------------------------------

typedef struct {
  const WSEC_BYTE* pBuff;
  WSEC_UINT32 nLen;
} WSEC_BUFF;

WSEC_BOOL WSEC_CreateHashCode(WSEC_UINT32 ulDigestAlg, const WSEC_BUFF* pParts,
                              WSEC_UINT32 ulPartNum, WSEC_BYTE* pOut, WSEC_UINT32* pulOutLen);
WSEC_ERR_T WSEC_ChkIntegrity(WSEC_UINT32 ulDigestAlg, const WSEC_BUFF* pParts,
                             WSEC_UINT32 ulPartNum, const WSEC_BYTE* pExpected,
                             WSEC_UINT32 ulExpectedLen);
WSEC_ERR_T WSEC_CreateHmacCode(WSEC_UINT32 ulHmacAlg, const WSEC_BUFF* pParts,
                               WSEC_UINT32 ulPartNum, const WSEC_BUFF* pKey, WSEC_BYTE* pOut,
                               WSEC_UINT32* pulOutLen);
WSEC_ERR_T WSEC_ChkHmacCode(WSEC_UINT32 ulHmacAlg, const WSEC_BUFF* pParts, WSEC_UINT32 ulPartNum,
                            const WSEC_BUFF* pKey, const WSEC_BYTE* pExpected);

// ---- Sorted pointer array ----------------------------------------------------

// The compare callback receives the addresses of two element pointers.
typedef int (*WSEC_ARR_PF_COMPARE)(const void* a, const void* b);
typedef void (*WSEC_ARR_PF_REMOVE)(void* element);

typedef struct WSEC_ARRAY_S* WSEC_ARRAY;

WSEC_ARRAY WSEC_ARR_Initialize(int iInitCapacity, int iGrowStep, WSEC_ARR_PF_COMPARE pfCompare,
                               WSEC_ARR_PF_REMOVE pfRemove);
WSEC_ARRAY WSEC_ARR_Finalize(WSEC_ARRAY arr);  // returns null
void WSEC_ARR_RemoveAll(WSEC_ARRAY arr);
void* WSEC_ARR_GetAt(WSEC_ARRAY arr, int index);
int WSEC_ARR_GetCount(WSEC_ARRAY arr);
int WSEC_ARR_AddOrderly(WSEC_ARRAY arr, void* element);           // position, or -1
int WSEC_ARR_InsertAt(WSEC_ARRAY arr, int index, void* element);  // position, or -1
void* WSEC_ARR_BinarySearch(WSEC_ARRAY arr, const void* key);
void WSEC_ARR_StdRemoveElement(void* element);
