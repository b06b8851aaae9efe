// Socket records and the socket table (VSOCK task).
#include <cstring>

#include "base/diagnose/log.h"
#include "tunnel/vsock/vsock_priv.h"

// Returns a record open for both directions, or null when memory runs out. It belongs to no table
// yet, and its lFd must be set to a positive descriptor before VSOCK_SocketTbl_Insert accepts it.
VSOCK_SOCKET_S* VSOCK_Socket_Create(void) {
  auto* s = static_cast<VSOCK_SOCKET_S*>(VSOCK_UtlMalloc(sizeof(VSOCK_SOCKET_S)));
  if (s == nullptr) return nullptr;
  s->ucState = VSOCK_CAN_RECV | VSOCK_CAN_SEND;
  s->stDefaultTimeout = {VSOCK_DEFAULT_TIMEOUT, 0};
  s->stSendTimeout = {VSOCK_NO_TIMEOUT, VSOCK_NO_TIMEOUT};
  s->stRecvTimeout = {VSOCK_NO_TIMEOUT, VSOCK_NO_TIMEOUT};
  return s;
}

void VSOCK_Socket_Delete(VSOCK_SOCKET_S* socket) {
  if (socket == nullptr) return;
  VSOCK_Socket_Close(socket);
  VSOCK_UtlFree(socket);
}

VSOCK_SOCKET_TBL_S* VSOCK_SocketTbl_Create(void) {
  auto* t = static_cast<VSOCK_SOCKET_TBL_S*>(VSOCK_UtlMalloc(sizeof(VSOCK_SOCKET_TBL_S)));
  if (t == nullptr) return nullptr;
  t->ppstSockets = static_cast<VSOCK_SOCKET_S**>(VSOCK_UtlCalloc(VSOCK_TABLE_STEP, sizeof(VSOCK_SOCKET_S*)));
  if (t->ppstSockets == nullptr) {
    VSOCK_UtlFree(t);
    return nullptr;
  }
  t->ulCapacity = VSOCK_TABLE_STEP;
  return t;
}

void VSOCK_SocketTbl_Delete(VSOCK_SOCKET_TBL_S* table) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->ulCapacity; ++i) {
    VSOCK_SOCKET_S* s = table->ppstSockets[i];
    if (s == nullptr) continue;
    // Sockets left open at shutdown are closed in the stack too.
    wyx_close(s->lFd);
    // Slot i holds descriptor i + 1. Removal also frees the record, so lFd has to be read for the
    // stack's close before this call.
    VSOCK_SocketTbl_Remove(table, static_cast<int32_t>(i + 1));
  }
  VSOCK_UtlFree(table->ppstSockets);
  VSOCK_UtlFree(table);
}

// On success the table owns the record and VSOCK_SocketTbl_Remove frees it; on an error the record
// stays with the caller.
int VSOCK_SocketTbl_Insert(VSOCK_SOCKET_TBL_S* table, VSOCK_SOCKET_S* socket) {
  if (table == nullptr || socket == nullptr || socket->lFd <= 0) {
    TLOG(DIAG_LEVEL_WARN, "SocketTbl_Insert Parameter error");
    return WYX_EINVAL;
  }
  const auto fd = static_cast<uint32_t>(socket->lFd);
  if (fd >= table->ulCapacity) {
    // Rounds up to a multiple of the step strictly above fd, because VSOCK_SocketTbl_Get refuses a
    // descriptor equal to the capacity. If the step were 10, fd 10 would give 20 / 10 * 10 = 20.
    const uint32_t capacity = (fd + VSOCK_TABLE_STEP) / VSOCK_TABLE_STEP * VSOCK_TABLE_STEP;
    auto* grown = static_cast<VSOCK_SOCKET_S**>(VSOCK_UtlCalloc(capacity, sizeof(VSOCK_SOCKET_S*)));
    if (grown == nullptr) {
      TLOG(DIAG_LEVEL_WARN, "Extending new socket table cannot allocate memory!");
      return VSOCK_ENOMEM;
    }
    // The old array goes only once its pointers are copied, so a failed allocation leaves the
    // table as it was.
    std::memcpy(grown, table->ppstSockets, table->ulCapacity * sizeof(VSOCK_SOCKET_S*));
    VSOCK_UtlFree(table->ppstSockets);
    table->ppstSockets = grown;
    table->ulCapacity = capacity;
  }
  if (table->ppstSockets[fd - 1] != nullptr) {
    TLOG(DIAG_LEVEL_WARN, "The socket in Socket table had existed !");
    return VSOCK_EEXIST;
  }
  table->ppstSockets[fd - 1] = socket;
  ++table->ulCount;
  return 0;
}

VSOCK_SOCKET_S* VSOCK_SocketTbl_Get(VSOCK_SOCKET_TBL_S* table, int32_t fd) {
  if (table == nullptr || fd <= 0 || static_cast<uint32_t>(fd) >= table->ulCapacity) {
    TLOG(DIAG_LEVEL_WARN, "Parameter error");
    return nullptr;
  }
  return table->ppstSockets[fd - 1];
}

int VSOCK_SocketTbl_Remove(VSOCK_SOCKET_TBL_S* table, int32_t fd) {
  // A descriptor equal to the capacity passes here, since VSOCK_SocketTbl_Delete gives i + 1 for
  // the last slot.
  if (table == nullptr || fd <= 0 || static_cast<uint32_t>(fd) > table->ulCapacity) {
    TLOG(DIAG_LEVEL_WARN, "Parameter error!at socket tbl remove");
    return WYX_EINVAL;
  }
  VSOCK_SOCKET_S* s = table->ppstSockets[fd - 1];
  if (s == nullptr) return VSOCK_ENOTSOCK;
  // Emptied before the record is freed, so the slot never points at freed memory. Pointers got
  // earlier from VSOCK_SocketTbl_Get dangle after this.
  table->ppstSockets[fd - 1] = nullptr;
  --table->ulCount;
  VSOCK_Socket_Delete(s);
  return 0;
}

// The record returned still belongs to the table; null means no global info or no such socket.
VSOCK_SOCKET_S* VSOCK_SocketOf(int32_t fd) {
  VSOCK_GLOBAL_INFO_S* gi = g_pstGlobalInfo.load();
  if (gi == nullptr) return nullptr;
  return VSOCK_SocketTbl_Get(gi->pstSocketTbl, fd);
}
