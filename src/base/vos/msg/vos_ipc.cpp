// Inter-task messages: the module table and the local send. The module
// table is guarded by the global lock; a send runs on the sender's thread
// and never blocks (the per-send semaphore is given before it is taken).
#include "base/vos/msg/vos_ipc.h"

#include <array>
#include <atomic>
#include <cstring>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/kernel/vos_kernel_priv.h"
#include "base/vos/mbuf/sim_malloc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/sema4/vos_sema4.h"

namespace {

using orv::vos::GlobalGuard;

struct ModuleEntry {
  uint32_t inUse = 0;
  uint32_t mode = 0;
  uint32_t queueId = 0;
  IPC_MSG_CALLBACK callback = nullptr;
};

std::array<ModuleEntry, IPC_MAX_MODULE> g_IPC_stChCb;  // guarded by the global lock
std::atomic<uint32_t> g_IPC_ulFlgInit{0};

IPC_MSG_HDR_S* HeaderOf(void* payload) {
  return reinterpret_cast<IPC_MSG_HDR_S*>(static_cast<uint8_t*>(payload) - sizeof(IPC_MSG_HDR_S));
}

uint32_t FailIpc(uint32_t recorded, uint32_t result, const char* function, uint32_t line) {
  VOS_SetErrorNo_X(recorded, function, line);
  return result;
}
#define IPC_FAIL(recorded, result) FailIpc((recorded), (result), __func__, __LINE__)

// Hands a copy of the message to the destination module. 0 when delivered;
// otherwise the failure is recorded and the copy freed.
uint32_t DeliverLocal(const IPC_MSG_HDR_S& hdr, const void* payload, uint32_t length,
                      uint32_t dstModule) {
  if (length == 0 || length > hdr.ulLength) return IPC_FAIL(VOS_ERRNO_IPC_LENGTH, IPC_ERR_LENGTH);
  auto* block = static_cast<uint8_t*>(SIM_Malloc(static_cast<uint32_t>(sizeof(IPC_MSG_HDR_S)) + length));
  if (block == nullptr) return IPC_FAIL(VOS_ERRNO_IPC_LENGTH, IPC_ERR_LENGTH);
  auto* copyHdr = reinterpret_cast<IPC_MSG_HDR_S*>(block);
  std::memcpy(copyHdr, &hdr, sizeof(hdr));
  copyHdr->ucKind = IPC_MSG_KIND_ALLOC;
  copyHdr->ulLength = length;
  void* copy = block + sizeof(IPC_MSG_HDR_S);
  std::memcpy(copy, payload, length);

  ModuleEntry dst;
  {
    GlobalGuard lock;
    dst = g_IPC_stChCb[dstModule];
  }
  uint32_t rc = 0;
  if (dst.inUse == 0) {
    rc = IPC_FAIL(VOS_ERRNO_IPC_NOTCREATED, IPC_ERR_NOTCREATED);
  } else if (dst.mode == IPC_MODE_QUEUE) {
    if (dst.queueId == 0) {
      rc = IPC_FAIL(VOS_ERRNO_IPC_MODE, IPC_ERR_MODE);
    } else {
      const uintptr_t notice[4] = {IPC_QUE_NOTICE, reinterpret_cast<uintptr_t>(copy), length, 0};
      // The queue records its own error (full, deleted).
      rc = VOS_Que_Write(dst.queueId, notice, VOS_QUE_NOWAIT_FLAG, 0);
    }
  } else if (dst.mode == IPC_MODE_CALLBACK && dst.callback != nullptr) {
    dst.callback(1, dstModule, hdr.usSrcNode, hdr.usSrcModule, copy, length);
    return 0;  // the callback owns the copy
  } else {
    rc = IPC_FAIL(VOS_ERRNO_IPC_MODE, IPC_ERR_MODE);
  }
  if (rc != 0) SIM_Free(block);
  return rc;
}

}  // namespace

uint32_t IPC_Init(void) {
  GlobalGuard lock;
  if (g_IPC_ulFlgInit.load(std::memory_order_relaxed) == 0) {
    g_IPC_stChCb.fill(ModuleEntry{});
    g_IPC_ulFlgInit.store(1, std::memory_order_relaxed);
  }
  return 0;
}

uint32_t IPC_Create(uint32_t module, uint32_t mode, uint32_t queueId, IPC_MSG_CALLBACK callback) {
  if (g_IPC_ulFlgInit.load(std::memory_order_relaxed) == 0) {
    return IPC_FAIL(VOS_ERRNO_IPC_NOTINIT, IPC_ERR_NOTINIT);
  }
  if (module >= IPC_MAX_MODULE) return IPC_FAIL(VOS_ERRNO_IPC_MODULE, IPC_ERR_MODULE);
  GlobalGuard lock;
  ModuleEntry& e = g_IPC_stChCb[module];
  if (e.inUse != 0) return IPC_FAIL(VOS_ERRNO_IPC_CREATED, IPC_ERR_CREATED);
  e = ModuleEntry{1, mode, queueId, callback};
  return 0;
}

uint32_t IPC_Delete(uint32_t module) {
  if (g_IPC_ulFlgInit.load(std::memory_order_relaxed) == 0) {
    return IPC_FAIL(VOS_ERRNO_IPC_NOTINIT, IPC_ERR_NOTINIT);
  }
  if (module >= IPC_MAX_MODULE) return IPC_FAIL(VOS_ERRNO_IPC_MODULE, IPC_ERR_MODULE);
  GlobalGuard lock;
  ModuleEntry& e = g_IPC_stChCb[module];
  if (e.inUse == 0) return IPC_FAIL(VOS_ERRNO_IPC_NOTCREATED, IPC_ERR_NOTCREATED);
  e = ModuleEntry{};
  return 0;
}

void* IPC_AllocMsg(uint32_t length) {
  if (length == 0 || length > UINT32_MAX - sizeof(IPC_MSG_HDR_S)) return nullptr;
  auto* block = static_cast<uint8_t*>(SIM_Malloc(static_cast<uint32_t>(sizeof(IPC_MSG_HDR_S)) + length));
  if (block == nullptr) return nullptr;
  auto* hdr = reinterpret_cast<IPC_MSG_HDR_S*>(block);
  std::memset(hdr, 0, sizeof(*hdr));
  hdr->ucKind = IPC_MSG_KIND_ALLOC;
  hdr->ulLength = length;
  return block + sizeof(IPC_MSG_HDR_S);
}

uint32_t IPC_FreeMsg(void* payload) {
  if (payload == nullptr) return 0;
  IPC_MSG_HDR_S* hdr = HeaderOf(payload);
  if (hdr->ucKind == IPC_MSG_KIND_ALLOC) SIM_Free(hdr);
  return 0;
}

const IPC_MSG_HDR_S* IPC_GetMsgHeader(const void* payload) {
  if (payload == nullptr) return nullptr;
  return HeaderOf(const_cast<void*>(payload));
}

uint32_t IPC_Send(uint32_t srcModule, uint32_t node, uint32_t dstModule, uint32_t flags,
                  void* payload, uint32_t length) {
  if (g_IPC_ulFlgInit.load(std::memory_order_relaxed) == 0) {
    return IPC_FAIL(VOS_ERRNO_IPC_NOTINIT, IPC_ERR_NOTINIT);
  }
  if (srcModule >= IPC_MAX_MODULE || dstModule >= IPC_MAX_MODULE) {
    return IPC_FAIL(VOS_ERRNO_IPC_MODULE, IPC_ERR_MODULE);
  }
  if (payload == nullptr) return IPC_FAIL(VOS_ERRNO_IPC_NULLMSG, IPC_ERR_NULLMSG);
  {
    GlobalGuard lock;
    if (g_IPC_stChCb[srcModule].inUse == 0) {
      return IPC_FAIL(VOS_ERRNO_IPC_NOTCREATED, IPC_ERR_NOTCREATED);
    }
  }
  IPC_MSG_HDR_S* hdr = HeaderOf(payload);
  // Only blocks of IPC_AllocMsg carry a header we may read and count.
  if (hdr->ucKind != IPC_MSG_KIND_ALLOC || SIM_MEM_IncRef(hdr, __FILE__, __LINE__) != 0) {
    return IPC_FAIL(VOS_ERRNO_IPC_NULLMSG, IPC_ERR_NULLMSG);
  }
  // From here every exit drops the reference just taken.
  struct RefDrop {
    IPC_MSG_HDR_S* h;
    ~RefDrop() { SIM_Free(h); }
  } drop{hdr};

  if (node != 0) return IPC_FAIL(VOS_ERRNO_IPC_NODE, IPC_ERR_NODE);
  const bool sync = (flags & IPC_FLAG_SYNC) != 0;
  hdr->usDstNum = 1;
  hdr->usFinished = 0;
  hdr->aucResult[0] = 0;
  hdr->ucSync = sync ? 1 : 0;
  hdr->usSrcNode = 0;
  hdr->usSrcModule = static_cast<uint16_t>(srcModule);
  hdr->usDstNode = 0;
  const uint32_t priority = ((flags >> 16) - 1) & 0x3;
  hdr->usDstModule = static_cast<uint16_t>((dstModule & 0x3FFF) | (priority << 14));

  uint32_t sem = 0;
  if (sync) {
    const uint32_t rc = VOS_SmCCreate(nullptr, 0, 0xFFFFFFFFu, 0, &sem);
    if (rc != 0) return rc;
  }
  hdr->ulSemId = sem;

  const uint32_t delivered = DeliverLocal(*hdr, payload, length, dstModule);
  hdr->aucResult[0] = delivered == 0 ? IPC_RESULT_DELIVERED : IPC_RESULT_FAILED;
  ++hdr->usFinished;
  if (sync) {
    if (hdr->usFinished == hdr->usDstNum) VOS_SmV(sem);
    // Delivery is local, so the semaphore was given just above: the take
    // cannot block, and a try keeps a failure of this send as the last error
    // (a waiting P records one for callers outside the tasks).
    VOS_SmTryP(sem);
    VOS_SmDelete(sem);
  }
  return hdr->aucResult[0] == IPC_RESULT_DELIVERED ? 0 : IPC_ERR_UNDELIVERED;
}

#undef IPC_FAIL
