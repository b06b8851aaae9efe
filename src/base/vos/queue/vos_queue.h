// Numbered message queues (ids 1 to 200) and the registry of four-character
// object names.
//
// A queue is a ring of fixed-size entries. Non-blocking queues (mode 4)
// only report full or empty; blocking queues (mode 9 or 10) also let a
// reader or writer wait, with the global lock fully released meanwhile.
// A wait is decided from the queue's count under the global lock, so mixed
// waiting and no-wait users never disagree about what is queued, and a
// queue deleted under a waiter ends the wait with an error.
//
// The layer-level calls (VOS_Log_*) return error numbers 0x200015EE; the
// WYX-style calls (VOS_Que_*) return the WYX bits of VOS_QueErrToWyx.
#pragma once

#include <cstdint>

// A queue message of the layer: four pointer-sized words. Fixed forms:
// timer expiry {0, timer id, routine, argument}; IPC notice {1, payload,
// length, 0}.
struct VOS_QUE_MSG_S {
  uintptr_t aulMsg[4];
};

inline constexpr uint32_t VOS_QUE_MAX_ID = 200;
inline constexpr uint32_t VOS_QUE_DEFAULT_CAPACITY = 100;
inline constexpr uint32_t VOS_QUE_MSG_SIZE = sizeof(VOS_QUE_MSG_S);

// Creation modes.
inline constexpr uint32_t VOS_QUE_MODE_NONBLOCK = 4;
inline constexpr uint32_t VOS_QUE_MODE_BLOCK = 8;  // flag bit making a blocking queue

// VOS_Que_Read / VOS_Que_Write flags.
inline constexpr uint32_t VOS_QUE_WAIT = 0x40000000;
inline constexpr uint32_t VOS_QUE_NOWAIT_FLAG = 0x80000000;
// VOS_Log_Que_* flag byte.
inline constexpr uint32_t VOS_QUE_LOG_WAIT = 0x10;
inline constexpr uint32_t VOS_QUE_LOG_HEAD = 0x40;

// Error numbers (module 0x15).
inline constexpr uint32_t VOS_ERRNO_QUE_ARG = 0x20001500;
inline constexpr uint32_t VOS_ERRNO_QUE_FULLTABLE = 0x20001501;
inline constexpr uint32_t VOS_ERRNO_QUE_NAME = 0x20001503;
inline constexpr uint32_t VOS_ERRNO_QUE_NOMEM = 0x20001504;
inline constexpr uint32_t VOS_ERRNO_QUE_SEM_NOTEMPTY = 0x20001505;
inline constexpr uint32_t VOS_ERRNO_QUE_SEM_NOTFULL = 0x20001506;
inline constexpr uint32_t VOS_ERRNO_QUE_NOTUSED = 0x20001507;
inline constexpr uint32_t VOS_ERRNO_QUE_DEL_NOTEMPTY = 0x20001508;
inline constexpr uint32_t VOS_ERRNO_QUE_DEL_NOTFULL = 0x20001509;
inline constexpr uint32_t VOS_ERRNO_QUE_DEL_BOTH = 0x2000150A;
inline constexpr uint32_t VOS_ERRNO_QUE_BADID = 0x2000150B;
inline constexpr uint32_t VOS_ERRNO_QUE_EMPTY = 0x2000150C;
inline constexpr uint32_t VOS_ERRNO_QUE_FULL = 0x2000150D;
inline constexpr uint32_t VOS_ERRNO_QUE_READWAIT = 0x2000150E;
inline constexpr uint32_t VOS_ERRNO_QUE_WRITEWAIT = 0x2000150F;
inline constexpr uint32_t VOS_ERRNO_QUE_NOTBLOCKING = 0x20001510;

// Layer level.
uint32_t VOS_Log_Que_Create(const char* name, uint32_t capacity, uint32_t msgSize,
                            uint32_t flags, uint32_t* id);
uint32_t VOS_Log_Que_Read(uint32_t id, void* dst, uint32_t length, uint32_t flags,
                          uint32_t timeoutMs, uint32_t* outLength);
uint32_t VOS_Log_Que_Write(uint32_t id, const void* src, uint32_t length, uint32_t flags,
                           uint32_t timeoutMs);
uint32_t VOS_Log_Que_Delete(uint32_t id);
uint32_t VOS_Log_Que_GetMsgNum(uint32_t id, uint32_t* count);
uint32_t VOS_Log_GetMaxNum(uint32_t id, uint32_t* capacity);
uint32_t VOS_Log_Que_CheckIDValid(uint32_t id);

// WYX level. Messages are one VOS_QUE_MSG_S (four words).
uint32_t VOS_Que_Create(const char* name, uint32_t capacity, uint32_t mode, uint32_t* id);
uint32_t VOS_Que_Read(uint32_t id, uintptr_t msg[4], uint32_t flags, uint32_t timeoutMs);
uint32_t VOS_Que_Write(uint32_t id, const uintptr_t msg[4], uint32_t flags, uint32_t timeoutMs);
uint32_t VOS_Que_Delete(uint32_t id);  // the layer error number, untranslated
uint32_t VOS_Que_GetMsgNum(uint32_t id, uint32_t* count);
uint32_t VOS_Que_GetMaxNum(uint32_t id, uint32_t* capacity);
uint32_t VOS_Que_CheckIDValid(uint32_t id);
uint32_t VOS_QueErrToWyx(uint32_t err);

// Mode word of a queue (4, 9 or 10), 0 when not in use. For diagnostics.
uint32_t VOS_Que_GetMode(uint32_t id);

// Name registry (four bytes compared as one word). 0 success, 1 failure.
uint32_t VOS_NameRegInit(void);
uint32_t VOS_Reg_Name(const char name[4]);
uint32_t VOS_Unreg_Name(const char name[4]);
uint32_t VOS_Gen_Name(char name[4]);
// 1 when the name is registered.
uint32_t VOS_Name_IsReg(const char name[4]);
