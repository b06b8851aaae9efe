// Inter-task messages: tasks address each other by module number (0 to 87).
// A message is one reference-counted allocator block: a hidden header
// (IPC_MSG_HDR_S) followed by the payload; callers only see the payload.
// A send copies the payload into a new block for the receiver and hands it
// over through the module's queue (notice {1, copy, length, 0}) or its
// callback; the sender keeps and later frees its own block.
#pragma once

#include <cstdint>

inline constexpr uint32_t IPC_MAX_MODULE = 88;  // modules 0..87
inline constexpr uint32_t IPC_MID_CSWM = 77;
inline constexpr uint32_t IPC_MID_CMTM = 78;
inline constexpr uint32_t IPC_MID_DIAG = 80;

inline constexpr uint32_t IPC_MODE_QUEUE = 1;
inline constexpr uint32_t IPC_MODE_CALLBACK = 2;
inline constexpr uint32_t IPC_FLAG_SYNC = 0x4;
inline constexpr uint32_t IPC_MSG_KIND_ALLOC = 1;
inline constexpr uintptr_t IPC_QUE_NOTICE = 1;  // first word of a queue notice

// Results.
inline constexpr uint32_t IPC_ERR_NOTINIT = 1;
inline constexpr uint32_t IPC_ERR_NULLMSG = 2;
inline constexpr uint32_t IPC_ERR_MODULE = 5;
inline constexpr uint32_t IPC_ERR_NODE = 6;
inline constexpr uint32_t IPC_ERR_LENGTH = 9;
inline constexpr uint32_t IPC_ERR_NOTCREATED = 11;
inline constexpr uint32_t IPC_ERR_CREATED = 12;
inline constexpr uint32_t IPC_ERR_UNDELIVERED = 33;
inline constexpr uint32_t IPC_ERR_MODE = 34;
// Recorded error numbers (module 0x1D).
inline constexpr uint32_t VOS_ERRNO_IPC_NOTINIT = 0x20001D01;
inline constexpr uint32_t VOS_ERRNO_IPC_NULLMSG = 0x20001D02;
inline constexpr uint32_t VOS_ERRNO_IPC_MODULE = 0x20001D05;
inline constexpr uint32_t VOS_ERRNO_IPC_NODE = 0x20001D06;
inline constexpr uint32_t VOS_ERRNO_IPC_LENGTH = 0x20001D09;
inline constexpr uint32_t VOS_ERRNO_IPC_NOTCREATED = 0x20001D0B;
inline constexpr uint32_t VOS_ERRNO_IPC_CREATED = 0x20001D0C;
inline constexpr uint32_t VOS_ERRNO_IPC_MODE = 0x20001D22;

// Header before every payload. 32 bytes, so payloads keep the allocator's
// 16-byte alignment.
struct IPC_MSG_HDR_S {
  uint32_t ulSemId;       // semaphore of a synchronous send
  uint16_t usDstNum;      // destinations (1)
  uint16_t usFinished;    // destinations done
  uint8_t aucResult[4];   // per destination node: 1 delivered, 2 failed
  uint8_t ucKind;         // 1: allocated by IPC_AllocMsg
  uint8_t ucSync;         // 1: synchronous send
  uint16_t usSrcNode;
  uint16_t usSrcModule;
  uint16_t usDstNode;
  uint16_t usDstModule;   // bits 0-13 module, bits 14-15 priority
  uint8_t aucPad[2];
  uint32_t ulLength;      // payload bytes
  uint8_t aucReserved[4];
};
static_assert(sizeof(IPC_MSG_HDR_S) == 32, "payloads must stay 16-byte aligned");

inline constexpr uint8_t IPC_RESULT_DELIVERED = 1;
inline constexpr uint8_t IPC_RESULT_FAILED = 2;

// callback(1, destination module, source node, source module, payload, length);
// runs on the sender's thread and owns the payload copy.
using IPC_MSG_CALLBACK = uint32_t (*)(uint32_t type, uint32_t dstModule, uint32_t srcNode,
                                      uint32_t srcModule, void* payload, uint32_t length);

uint32_t IPC_Init(void);
uint32_t IPC_Create(uint32_t module, uint32_t mode, uint32_t queueId, IPC_MSG_CALLBACK callback);
uint32_t IPC_Delete(uint32_t module);
void* IPC_AllocMsg(uint32_t length);
uint32_t IPC_FreeMsg(void* payload);
// The payload must come from IPC_AllocMsg and `length` must not exceed its
// allocated length (else 33 with 0x20001D09 recorded).
uint32_t IPC_Send(uint32_t srcModule, uint32_t node, uint32_t dstModule, uint32_t flags,
                  void* payload, uint32_t length);

// Header of a payload (null for null). For receivers and diagnostics.
const IPC_MSG_HDR_S* IPC_GetMsgHeader(const void* payload);
