// Connections and their output lists, and the entry points through which the
// tunnel manager creates, feeds, resumes and destroys them.
//
// Lock: g_pstListSection guards the connection list and every output list.
// Flags are atomics changed only by read-modify-write (CSWM_ConnUpdateFlags).
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/diagnose/statistics.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/cswm/cswm_priv.h"

// Holds the TLS and UDP connections of one context, each with a queue of packets waiting to be
// sent. A create call resolves the address, connects, fills a record and then lists it under the
// list lock; senders queue buffers on it and wake the connection task. Destroy and resume calls
// only set flags and wake the task, while CSWM_DelConn does the actual unlisting, closing and
// freeing. Functions holding the list lock call others that take it again, so that lock has to be
// re-entrant.
std::atomic<CSWM_CTX_S*> g_pstCSWMCTX{nullptr};
std::atomic<uint32_t> g_ulCSWMConnNumber{0};
// Bit 0 stands for a TLS connection and bit 1 for a UDP one.
std::atomic<uint32_t> g_ulConnMask{0};
std::atomic<VOS_SPL_EX_S*> g_pstListSection{nullptr};
std::atomic<uint16_t> g_usCreatUDPCount{0};
std::atomic<uint32_t> g_bTunnelSuspend{0};
std::atomic<uint32_t> g_ulTunnelResumeReqStartTime{0};
std::atomic<uint32_t> g_ulTunnelResumeReqInterval{8};
std::atomic<uint32_t> g_biPhoneReconnectFlag{1};
std::atomic<uint32_t> g_biPhoneNotifyFlg{0};

using namespace orv::cswm;

// A failed exchange reloads old, so the new value is worked out afresh and no other thread's
// change is lost. Clearing comes before setting, so a bit in both masks ends up set: flags 101
// with clear 011 and set 010 give 110. Returns the flags as stored.
uint32_t CSWM_ConnUpdateFlags(CSWM_CONN_S* conn, uint32_t clear, uint32_t set) {
  uint32_t old = conn->ulFlags.load();
  while (!conn->ulFlags.compare_exchange_weak(old, (old & ~clear) | set)) {
  }
  return (old & ~clear) | set;
}

void CSWM_MarkConnLost(CSWM_CONN_S* conn) {
  CSWM_ConnUpdateFlags(conn, CSWM_FLAG_ESTABLISHED | CSWM_FLAG_LOST, CSWM_FLAG_LOST);
}

// ---- output buffers -----------------------------------------------------------

CSWM_OUTPUT_IOBUF_S* CSWM_AllocIOBuf(const void* data, uint32_t length, uint32_t dataMarker) {
  if (data == nullptr || length == 0) return nullptr;
  // One block per packet: the record, then its bytes.
  void* block = std::malloc(sizeof(CSWM_OUTPUT_IOBUF_S) + length);
  if (block == nullptr) return nullptr;
  auto* buf = new (block) CSWM_OUTPUT_IOBUF_S{};
  // buf + 1 is the first byte past the record, where the packet's bytes begin.
  buf->pcData = reinterpret_cast<char*>(buf + 1);
  std::memcpy(buf->pcData, data, length);
  buf->ulLength = length;
  buf->ulDataMarker = dataMarker;
  return buf;
}

void CSWM_FreeIOBufAndDataBuf(CSWM_OUTPUT_IOBUF_S* buf) {
  std::free(buf);  // the bytes share the record's block
}

// Returns 0 when the buffer has been taken over, either queued or, on a closing connection, freed
// unsent. Returns 1 when it was refused, and then the caller still owns it.
int CSWM_AddOutputIOBufToConn(CSWM_CONN_S* conn, CSWM_OUTPUT_IOBUF_S* buf) {
  if (conn == nullptr || buf == nullptr) return 1;
  {
    ListLock lock;
    const uint32_t flags = conn->ulFlags.load();
    if ((flags & CSWM_FLAG_CLOSING) != 0) {
      CSWM_FreeIOBufAndDataBuf(buf);
      return 0;
    }
    if ((flags & CSWM_FLAG_DELETE) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Add to conn error for DELETE flag");
      return 1;
    }
    CSWM_OUTPUT_IOBUF_S* head = conn->pstOutputList;
    if (head == nullptr) {
      // The output list is a ring, so a lone buffer points at itself and head->pstPrev is the
      // tail.
      buf->pstPrev = buf->pstNext = buf;
      conn->pstOutputList = buf;
    } else {
      // Data goes to the tail. Control goes in front of all data but behind
      // earlier control frames (kept in order) and behind a frame already
      // partly on the TLS stream (frames must not interleave).
      CSWM_OUTPUT_IOBUF_S* at = head;
      bool wrapped = false;
      if (buf->ulDataMarker == CSWM_DATA_MARKER_CONTROL) {
        // With D1 partly sent and D2 behind it, a control frame goes between them. If D1 is alone,
        // the step comes back to head and wrapped marks the place as the tail.
        if (at->ulSent > 0) {
          at = at->pstNext;
          wrapped = at == head;
        }
        while (!wrapped && at->ulDataMarker == CSWM_DATA_MARKER_CONTROL) {
          at = at->pstNext;
          wrapped = at == head;
        }
      } else {
        wrapped = true;
      }
      // Inserts in front of at. In a ring, in front of head is also behind the tail, so both cases
      // share these four links and differ only in whether head moves.
      buf->pstPrev = at->pstPrev;
      buf->pstNext = at;
      at->pstPrev->pstNext = buf;
      at->pstPrev = buf;
      // Only a control frame that passes nothing becomes the new head. Without the wrapped test,
      // data meant for the tail would jump the queue.
      if (!wrapped && at == head) conn->pstOutputList = buf;
    }
  }
  if (HoldOutputWake(conn)) return 0;
  // The task itself (the stack's input it runs answers with ACKs, the
  // receives it answers standing in for VSOCK) looks at every output list
  // before its next select: no wake byte to itself.
  const uint32_t self = g_ulWYXTID_CSWM.load();
  if (self == 0 || VOS_GetOwnTaskID() != self) CSWM_API_NotifyLocalServerSocket();
  return 0;
}

namespace {

// Needs the list lock held and buf in this connection's ring. The buffer is not freed; it passes
// to whoever asked for it.
void Unlink(CSWM_CONN_S* conn, CSWM_OUTPUT_IOBUF_S* buf) {
  if (buf->pstNext == buf) {
    conn->pstOutputList = nullptr;
  } else {
    buf->pstPrev->pstNext = buf->pstNext;
    buf->pstNext->pstPrev = buf->pstPrev;
    if (conn->pstOutputList == buf) conn->pstOutputList = buf->pstNext;
  }
  buf->pstPrev = buf->pstNext = nullptr;
  // The mask keeps the index at 0 or 1, whatever the type field holds.
  Stats().bufsTaken[conn->ulType & 1].fetch_add(1, std::memory_order_relaxed);
}

// Unlinks the buffer that pick chooses from a non-empty output list, under
// the list lock; null when the arguments are bad, the list is empty (both
// logged) or pick finds none.
template <class Pick>
CSWM_OUTPUT_IOBUF_S* TakeOutput(CSWM_CONN_S* conn, bool argsOk, Pick pick) {
  // The callers work out argsOk before the call, so a null conn is turned away here before
  // anything reads it.
  if (!argsOk) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at delete IOBuf.");
    return nullptr;
  }
  ListLock lock;
  CSWM_OUTPUT_IOBUF_S* head = conn->pstOutputList;
  if (head == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The value of OutputIOBufList is NULL!");
    return nullptr;
  }
  CSWM_OUTPUT_IOBUF_S* buf = pick(head);
  if (buf != nullptr) Unlink(conn, buf);
  return buf;
}

}  // namespace

CSWM_OUTPUT_IOBUF_S* CSWM_DelOutputIOBufFromConn(CSWM_CONN_S* conn) {
  return TakeOutput(conn, conn != nullptr, [](CSWM_OUTPUT_IOBUF_S* head) { return head; });
}

// Walks the ring once, comparing addresses without reading through buf, and returns null if the
// buffer is no longer queued. The do-while form lets head itself be compared before the walk stops
// on it.
CSWM_OUTPUT_IOBUF_S* CSWM_DelOutputIOBufFromConnEx(CSWM_CONN_S* conn, CSWM_OUTPUT_IOBUF_S* buf) {
  return TakeOutput(conn, conn != nullptr && buf != nullptr,
                    [buf](CSWM_OUTPUT_IOBUF_S* head) -> CSWM_OUTPUT_IOBUF_S* {
                      CSWM_OUTPUT_IOBUF_S* p = head;
                      do {
                        if (p == buf) return buf;
                        p = p->pstNext;
                      } while (p != head);
                      return nullptr;
                    });
}

// ---- connection list --------------------------------------------------------------

int CSWM_AddConnToCTX(CSWM_CONN_S* conn) {
  // Links conn at the front. Unlike the output rings, this list ends in null at both ends.
  ListLock lock;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (conn == nullptr || ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at add conn to ctx.");
    return 1;
  }
  conn->pstCtx = ctx;
  conn->pstPrev = nullptr;
  conn->pstNext = ctx->pstConnList;
  if (ctx->pstConnList != nullptr) ctx->pstConnList->pstPrev = conn;
  ctx->pstConnList = conn;
  g_ulCSWMConnNumber.fetch_add(1);
  g_ulConnMask.fetch_or(conn->ulType == CSWM_CONN_TLS ? 0x1u : 0x2u);
  return 0;
}

// The connection must be listed: there is no membership check, and the count goes down regardless.
int CSWM_DelConnFromCTX(CSWM_CONN_S* conn) {
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (conn == nullptr || ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at delete conn from ctx.");
    return 1;
  }
  ListLock lock;
  if (conn->pstPrev != nullptr) conn->pstPrev->pstNext = conn->pstNext;
  if (conn->pstNext != nullptr) conn->pstNext->pstPrev = conn->pstPrev;
  if (ctx->pstConnList == conn) ctx->pstConnList = conn->pstNext;
  conn->pstPrev = conn->pstNext = nullptr;
  g_ulCSWMConnNumber.fetch_sub(1);
  return 0;
}

namespace {

CSWM_CONN_S* NewConn() {
  void* mem = std::calloc(1, sizeof(CSWM_CONN_S));
  if (mem == nullptr) return nullptr;
  auto* conn = new (mem) CSWM_CONN_S{};
  // Descriptor 0 is valid, so the zeroed field must become -1 or cleanup would close a socket this
  // record never opened.
  conn->iSock = -1;
  return conn;
}

// Undoes NewConn: destructor first, then free, since the memory came from calloc. The socket, the
// TLS record and queued buffers are not released here, so callers deal with those beforehand.
void FreeConnRecord(CSWM_CONN_S* conn) {
  FreeDeframer(conn);
  conn->~CSWM_CONN_S();
  std::free(conn);
}

// Both transports' connections start established, serving themselves, and
// remember the proxy they were opened through.
void FillConn(CSWM_CONN_S* conn, uint32_t address, uint16_t port, int sock, CSWM_SERVE_FN serve,
              uint32_t type) {
  conn->ulGatewayAddr.store(address);
  conn->usGatewayPort = port;
  conn->iSock = sock;
  conn->pfnServe = serve;
  conn->pvServeArg = conn;
  conn->ulType = type;
  conn->ulFlags.store(CSWM_FLAG_ESTABLISHED);
  CMTM_PROXY_INFO_S proxy;
  ReadProxyInfo(&proxy);
  conn->usProxyKind = proxy.usProxyType;
  // The proxy details are needed only for their type, so the stack copy is wiped as soon as that
  // is read.
  WipeProxyInfo(&proxy);
}

// Lists conn in the context and publishes it in the context's slot, under the
// list lock. False when there is no context (or, with expected, when another
// context took its place meanwhile) or the add fails; the caller frees.
bool ListConn(CSWM_CONN_S* conn, CSWM_CTX_S* expected,
              std::atomic<CSWM_CONN_S*> CSWM_CTX_S::*slot) {
  // Held across the check, the add and the store, so nobody holding the lock sees a listed
  // connection whose slot is still unset.
  ListLock lock;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr || (expected != nullptr && ctx != expected)) return false;
  if (CSWM_AddConnToCTX(conn) != 0) return false;
  (ctx->*slot).store(conn);
  return true;
}

}  // namespace

// Closes the transport but keeps the record, its place in the list and its queue. Fields are reset
// as they are released, so a second call does not close the socket again.
void CSWM_FreeResource(CSWM_CONN_S* conn) {
  if (conn == nullptr) return;
  if (conn->iSock >= 0) {
    VOS_Shutdown(conn->iSock, SHUT_RDWR);
    if (conn->ulType == CSWM_CONN_UDP) {
      VOS_CloseUdpSocket(conn->iSock);
    } else {
      VOS_CloseSocket(conn->iSock);
    }
  }
  conn->iSock = -1;
  if (conn->pstSslCtx != nullptr) {
    // The TLS record holds the same descriptor, which has just been closed; leaving the number
    // there could hit an unrelated socket that reuses it.
    conn->pstSslCtx->iSock = -1;
    FreeSslObjects(conn->pstSslCtx);
  }
  if (conn->pvDeframer != nullptr) DeframerOf(conn).Reset();
}

// Unlists the connection, empties its queue and clears its slot in one locked step, so later
// lookups through the context cannot reach it. Only then are the socket and memory released,
// outside this function's lock.
void CSWM_DelConn(CSWM_CONN_S* conn) {
  if (conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at delete conn.");
    return;
  }
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ctx is null!");
    return;
  }
  {
    ListLock lock;
    CSWM_DelConnFromCTX(conn);
    // Each call unlinks the head, so the loop ends; testing first avoids the error that taking
    // from an empty list would log.
    while (conn->pstOutputList != nullptr) {
      CSWM_FreeIOBufAndDataBuf(CSWM_DelOutputIOBufFromConn(conn));
    }
    if (ctx->pstSslConn.load() == conn) ctx->pstSslConn.store(nullptr);
    if (ctx->pstUdpConn.load() == conn) ctx->pstUdpConn.store(nullptr);
  }
  CSWM_FreeResource(conn);
  std::free(conn->pstSslCtx);
  conn->pstSslCtx = nullptr;
  if (conn->ulType == CSWM_CONN_UDP) {
    g_ulConnMask.fetch_and(~0x2u);
  } else {
    g_ulConnMask.fetch_and(~0x1u);
    auto control = Proxy().pfnSocks5ControlSocket;
    auto close = Proxy().pfnSocks5CloseControl;
    if (control != nullptr && close != nullptr && control() >= 0 && control() != conn->iSock) {
      close();
    }
  }
  FreeConnRecord(conn);
  if (g_ulCSWMConnNumber.load() == 0) g_bCSWMIdleState.store(1);
}

// ---- entry points ------------------------------------------------------------------

int CSWM_API_CreateSSLConnect(char* gatewayAddress, uint16_t port, int* error) {
  if (gatewayAddress == nullptr || error == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! serIP[%s]",
         gatewayAddress != nullptr ? gatewayAddress : "");
    return 1;
  }
  if (g_pstCSWMCTX.load() == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Init unsuccessful, the value of CTX is NULL");
    *error = -100;
    return 1;
  }
  uint32_t address = 0;
  if (CSWM_GetIpAddressByName(gatewayAddress, &address) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed for get IP Address!!");
    *error = -1;
    return 1;
  }
  CSWM_SSL_CTX_S* rec = NewSslCtx();
  CSWM_CONN_S* conn = NewConn();
  if (rec == nullptr || conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Memory allocation failure!");
    // Either allocation may have succeeded alone; free accepts null, but FreeConnRecord reads the
    // record and needs the check.
    std::free(rec);
    if (conn != nullptr) FreeConnRecord(conn);
    *error = -100;
    return 1;
  }
  std::snprintf(rec->acHostName, sizeof rec->acHostName, "%s", gatewayAddress);
  int rc = CSWM_CreateSSLConnect(rec, address, port);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "SSL Connect unsuccessful: the value of errcode is %d", rc);
    FreeSslObjects(rec);
    std::free(rec);
    FreeConnRecord(conn);
    *error = rc;
    return 1;
  }
  // From here the connection owns rec, and CSWM_DelConn frees it. If listing fails, rec must still
  // be freed by hand, because FreeConnRecord leaves it alone.
  conn->pstSslCtx = rec;
  FillConn(conn, address, port, rec->iSock, CSWM_SSLServe, CSWM_CONN_TLS);
  if (!ListConn(conn, nullptr, &CSWM_CTX_S::pstSslConn)) {
    FreeSslObjects(rec);
    VOS_CloseSocket(rec->iSock);
    std::free(rec);
    FreeConnRecord(conn);
    *error = -100;
    return 1;
  }
  LogLocalAddress(conn->iSock, "login");
  return 0;
}

// A UDP connection that already exists counts as success and is kept, even if the address or port
// differs.
int CSWM_API_CreateUDPConnect(char* gatewayAddress, uint16_t port) {
  if (gatewayAddress == nullptr || port == 0) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error");
    return 1;
  }
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Init unsuccessful, the value of CTX is NULL");
    return 1;
  }
  if (ctx->pstUdpConn.load() != nullptr) return 0;
  uint32_t address = 0;
  if (CSWM_GetIpAddressByName(gatewayAddress, &address) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to get IP Address!!");
    return 1;
  }
  CSWM_CONN_S* conn = NewConn();
  if (conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Memory allocation failure!");
    return 1;
  }
  int sock = -1;
  int rc = CSWM_CreateUdpConnect(address, port, &sock);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "UDP Connect unsuccessful: the value of errocode is %d", rc);
    FreeConnRecord(conn);
    return 1;
  }
  FillConn(conn, address, port, sock, CSWM_UDPServe, CSWM_CONN_UDP);
  // Resolving and connecting run without the lock, so ctx is passed along and the listing is
  // refused if another context has replaced it.
  if (!ListConn(conn, ctx, &CSWM_CTX_S::pstUdpConn)) {
    VOS_CloseUdpSocket(conn->iSock);
    FreeConnRecord(conn);
    return 1;
  }
  return 0;
}

namespace {

// Passes on the result of the queueing call, so 1 means buf still belongs to the caller, also when
// there is no connection.
int AddToConn(CSWM_CONN_S* (*pick)(CSWM_CTX_S*), CSWM_OUTPUT_IOBUF_S* buf, uint32_t type) {
  if (buf == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! IOBuf is NULL");
    return 1;
  }
  ListLock lock;  // the connection cannot be deleted while we queue
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  CSWM_CONN_S* conn = ctx != nullptr ? pick(ctx) : nullptr;
  if (conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ctx is NULL!");
    return 1;
  }
  const int rc = CSWM_AddOutputIOBufToConn(conn, buf);
  if (rc == 0) Stats().bufsQueued[type].fetch_add(1, std::memory_order_relaxed);
  return rc;
}

}  // namespace

int CSWM_API_AddOutputIOBufToSSLConn(CSWM_OUTPUT_IOBUF_S* buf) {
  return AddToConn([](CSWM_CTX_S* c) { return c->pstSslConn.load(); }, buf, CSWM_CONN_TLS);
}

int CSWM_API_AddOutputIOBufToUDPConn(CSWM_OUTPUT_IOBUF_S* buf) {
  if (g_ulStatisticSwitch.load() != 0) Diagnose_API_RecordEndSendTimeofRTP();
  return AddToConn([](CSWM_CTX_S* c) { return c->pstUdpConn.load(); }, buf, CSWM_CONN_UDP);
}

// Only marks the connections; none is freed here. Clearing CLOSING together with setting DELETE
// makes later adds fail with 1 instead of quietly dropping the buffer.
int CSWM_API_DestroyTunnel(void) {
  {
    ListLock lock;
    CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
    if (ctx == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "The value of CTX was NULL!");
      return 1;
    }
    const uint32_t now = CSWM_NowSeconds();
    for (CSWM_CONN_S* c = ctx->pstConnList; c != nullptr; c = c->pstNext) {
      // Stored before the flag, so a thread that sees DELETE also finds the time that goes with
      // it.
      c->ulDeleteTime.store(now);
      CSWM_ConnUpdateFlags(c, CSWM_FLAG_DELETE | CSWM_FLAG_CLOSING, CSWM_FLAG_DELETE);
    }
    g_usCreatUDPCount.store(0);
  }
  CSWM_API_NotifyLocalServerSocket();
  return 0;
}

int CSWM_API_DestroyUDPConnect(void) {
  {
    ListLock lock;
    CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
    CSWM_CONN_S* udp = ctx != nullptr ? ctx->pstUdpConn.load() : nullptr;
    if (udp == nullptr) return 1;
    udp->ulDeleteTime.store(CSWM_NowSeconds());
    CSWM_ConnUpdateFlags(udp, CSWM_FLAG_DELETE | CSWM_FLAG_CLOSING, CSWM_FLAG_DELETE);
  }
  CSWM_API_NotifyLocalServerSocket();
  return 0;
}

int CSWM_API_AddLastOutputIOBufToSSLConn(CSWM_OUTPUT_IOBUF_S* buf) {
  // Held over both calls, so no other packet can be queued between the last frame and the CLOSING
  // flag.
  ListLock lock;
  // At the tail, behind the packets queued before it (a control frame
  // would go ahead of them): the gateway ends the session on this frame
  // and reads nothing after it.
  if (buf != nullptr) buf->ulDataMarker = CSWM_DATA_MARKER_DATA;
  const int rc = CSWM_API_AddOutputIOBufToSSLConn(buf);
  if (rc == 0) CSWM_API_WaitForDestroyTunnel();
  return rc;
}

// Puts all connections, UDP included, into closing: what is queued stays queued, while new buffers
// are freed and reported as accepted. LOST and RECONNECT are cleared in the same exchange.
int CSWM_API_WaitForDestroyTunnel(void) {
  ListLock lock;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "The value of CTX was NULL!");
    return 1;
  }
  for (CSWM_CONN_S* c = ctx->pstConnList; c != nullptr; c = c->pstNext) {
    CSWM_ConnUpdateFlags(c, CSWM_FLAG_LOST | CSWM_FLAG_RECONNECT | CSWM_FLAG_CLOSING,
                         CSWM_FLAG_CLOSING);
  }
  return 0;
}

void CSWM_API_Resume(uint32_t gatewayAddress) {
  {
    ListLock lock;
    CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
    if (ctx == nullptr) return;
    for (CSWM_CONN_S* c = ctx->pstConnList; c != nullptr; c = c->pstNext) {
      // The new address goes in before the lost mark, so whoever sees the mark reads the new one.
      // Ports stay as they were.
      c->ulGatewayAddr.store(gatewayAddress);
      CSWM_MarkConnLost(c);
    }
  }
  CSWM_API_NotifyLocalServerSocket();
}

int CSWM_API_GetKvyUdpInfo(uint32_t* address, uint16_t* port) {
  if (address == nullptr || port == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! Get Kvy Udp Info!");
    return 1;
  }
  ListLock lock;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  CSWM_CONN_S* udp = ctx != nullptr ? ctx->pstUdpConn.load() : nullptr;
  if (udp == nullptr) {
    *address = 0;
    *port = 0;
    return 1;
  }
  *address = udp->ulGatewayAddr.load();
  *port = udp->usGatewayPort;
  return 0;
}

uint32_t CSWM_API_GetConnMask(void) { return g_ulConnMask.load(); }

// Returns the raw flag bits, or 0 when there is no TLS connection.
uint32_t CSWM_API_GetSSLconnFlg(void) {
  ListLock lock;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  CSWM_CONN_S* tls = ctx != nullptr ? ctx->pstSslConn.load() : nullptr;
  return tls != nullptr ? tls->ulFlags.load() : 0;
}

int CSWM_API_DropPacket(void) {
  return g_uliPhoneENomemOccurTime.load() != 0 && g_uliPhoneENomem.load() != 0 ? 1 : 0;
}

// Looks only at the queues, so a buffer already taken off for sending no longer counts. With no
// context there is nothing to wait for, and the answer is 1.
int CSWM_API_OutputSent(void) {
  ListLock lock;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) return 1;
  for (CSWM_CONN_S* c = ctx->pstConnList; c != nullptr; c = c->pstNext) {
    if (c->pstOutputList != nullptr) return 0;
  }
  return 1;
}

// The count drops when a connection is unlisted, which CSWM_DelConn does before it closes the
// socket.
int CSWM_API_ConnectionsGone(void) { return g_ulCSWMConnNumber.load() == 0 ? 1 : 0; }
