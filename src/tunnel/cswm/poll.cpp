// The poll loop of the CSWM task and the resumes of broken connections.
//
// TLS connection states (flags): established -> lost (read/write error,
// network gone, select error, unanswered resume request, new address) ->
// reconnect (one non-blocking TCP connect step per pass) -> new session ->
// handshaking (one handshake step per pass) -> established, with a resume
// request sent. A failed handshake step goes back to reconnect.
#include <errno.h>
#include <string.h>
#include <sys/select.h>

#include <openssl/err.h>

#include "base/vos/kernel/vos_owner.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/cswm/cswm_priv.h"

using namespace orv::cswm;

namespace {

constexpr uint32_t kDeleteGraceSeconds = 4;
constexpr uint32_t kPermitAfterSeconds = 3;
constexpr uint32_t kMaxResumeInterval = 64;
constexpr uint32_t kFirstResumeInterval = 8;
constexpr int kUdpBacklogLimit = 100;
constexpr int kUdpBacklogDrop = 61;

CSWM_CONN_S* NextOf(CSWM_CONN_S* conn) {
  ListLock lock;
  return conn->pstNext;
}

CSWM_CONN_S* FirstConn(CSWM_CTX_S* ctx) {
  ListLock lock;
  return ctx->pstConnList;
}

// True when the TLS connection can be read without the socket: a whole
// record (or a close or error) waits in the read-ahead buffer. A partial
// record there needs the socket's next bytes; counting it as readable kept
// the task polling with a zero time-out at full CPU until they came.
bool TlsRecordWaiting(CSWM_CONN_S* c) {
  if (c->ulType != CSWM_CONN_TLS || c->pstSslCtx == nullptr || c->pstSslCtx->pstSsl == nullptr) return false;
  SSL* ssl = c->pstSslCtx->pstSsl;
  if (SSL_has_pending(ssl) == 0) return false;
  if (SSL_pending(ssl) > 0 || SSL_is_init_finished(ssl) == 0) return true;
  char byte = 0;
  const int rc = SSL_peek(ssl, &byte, 1);
  if (rc > 0) return true;
  const int why = SSL_get_error(ssl, rc);
  ERR_clear_error();
  return why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE;
}

void ReleaseOutput(CSWM_CONN_S* conn, int limit) {
  for (int i = 0; limit < 0 || i < limit; ++i) {
    CSWM_OUTPUT_IOBUF_S* buf = nullptr;
    {
      ListLock lock;
      if (conn->pstOutputList == nullptr) return;
      buf = CSWM_DelOutputIOBufFromConn(conn);
    }
    CSWM_FreeIOBufAndDataBuf(buf);
  }
}

void ClearBypassAndLocal() {
  const CSWM_TUNNEL_HOOKS_S& t = Tunnel();
  auto clear = t.pfnClearBypassSession;
  auto ip = t.pfnSetLocalPrivateIP;
  auto port = t.pfnSetLocalPrivatePort;
  if (clear != nullptr) clear();
  if (ip != nullptr) ip(0);
  if (port != nullptr) port(0);
}

bool NetworkUsable() { return VOS_GetNetState() == 0; }

// The work lock given up for a wait, and the wake-ups the pass held so far
// made: a thread may write its own output meanwhile.
class WaitOutsideWork {
 public:
  explicit WaitOutsideWork(std::unique_lock<std::mutex>& work) : work_(work) {
    work_.unlock();
    VOS_WakeBatchFlush();
  }
  ~WaitOutsideWork() { work_.lock(); }
  WaitOutsideWork(const WaitOutsideWork&) = delete;
  WaitOutsideWork& operator=(const WaitOutsideWork&) = delete;

 private:
  std::unique_lock<std::mutex>& work_;
};

// A resume's TLS handshake that waits for the gateway's next bytes.
bool HandshakeWaitsToRead(CSWM_CONN_S* c) {
  if (c->ulType != CSWM_CONN_TLS || (c->ulFlags.load() & CSWM_FLAG_HANDSHAKING) == 0) return false;
  if (c->iSock < 0 || c->iSock >= FD_SETSIZE || c->pstSslCtx == nullptr) return false;
  SSL* ssl = c->pstSslCtx->pstSsl;
  return ssl != nullptr && SSL_want_read(ssl) != 0;
}

}  // namespace

bool orv::cswm::Ended(const CSWM_CONN_S* conn) { return (conn->ulFlags.load() & CSWM_FLAG_DELETE) != 0; }

bool orv::cswm::OutputEmpty(CSWM_CONN_S* conn) {
  ListLock lock;
  return conn->pstOutputList == nullptr;
}

int CSWM_SSLResume(CSWM_CONN_S* conn) {
  if (conn == nullptr) {
    WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "CSWM_SSLResume_CheckPara", __LINE__,
             "Parameter error! at ssl resume.");
    return 1;
  }
  CSWM_SSL_CTX_S* rec = conn->pstSslCtx;
  if (rec == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ctx is NULL!");
    return 1;
  }
  if (!NetworkUsable() && conn->iSock == -1 &&
      (conn->ulFlags.load() & CSWM_FLAG_RECONNECT) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at ssl resume.");
    return 1;
  }
  if ((conn->ulFlags.load() & CSWM_FLAG_LOST) != 0) {
    CSWM_ConnUpdateFlags(conn, CSWM_FLAG_LOST | CSWM_FLAG_RECONNECT, CSWM_FLAG_RECONNECT);
    ChangeStatus(2, 0);
    ClearBypassAndLocal();
  }
  if ((conn->ulFlags.load() & CSWM_FLAG_RECONNECT) != 0) {
    CMTM_PROXY_INFO_S proxy;
    ReadProxyInfo(&proxy);
    if (proxy.usProxyType != 0 && rec->iSock == -1) {
      int error = -100;
      auto connect = Proxy().pfnConnectWithProxy;
      if (connect == nullptr ||
          connect(rec, conn->ulGatewayAddr.load(), conn->usGatewayPort, &proxy, &error) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Connect with Proxy was Failed!");
        WipeProxyInfo(&proxy);
        return 1;
      }
      TLOG(DIAG_LEVEL_NOTICE, "Connect with Proxy was done when SSL resume!");
    }
    WipeProxyInfo(&proxy);
    if (rec->iSock == -1) {
      // conn->iSock may hold the socket of a connect still in progress.
      int failed = 0;
      if (CSWM_TcpNonBlockReconnect(conn, &failed) != 0) {
        return failed != 0 ? 1 : 0;
      }
      rec->iSock = conn->iSock;
    }
    conn->iSock = rec->iSock;
    CSWM_ConnUpdateFlags(conn, CSWM_FLAG_RECONNECT | CSWM_FLAG_NEW_SESSION, CSWM_FLAG_NEW_SESSION);
  }
  if (CSWM_TLSReHandShake(conn) != 0) {
    if ((conn->ulFlags.load() & CSWM_FLAG_RECONNECT) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Connect to kvy with SSLV3 or TLSV1 was failed!");
      if (conn->iSock >= 0) VOS_CloseSocket(conn->iSock);
      conn->iSock = -1;
      rec->iSock = -1;
    }
    return 1;
  }
  if ((conn->ulFlags.load() & CSWM_FLAG_HANDSHAKING) != 0) return 0;
  // The queued frames belonged to the broken stream.
  ReleaseOutput(conn, -1);
  if (conn->pvDeframer != nullptr) DeframerOf(conn).Reset();
  CSWM_ConnUpdateFlags(conn, CSWM_FLAG_RECONNECT | CSWM_FLAG_HANDSHAKING, 0);
  auto send = Tunnel().pfnSendResumeTunnelRequestMsg;
  if (send == nullptr || send() != 0) {
    CSWM_ConnUpdateFlags(conn, 0, CSWM_FLAG_LOST);
    return 1;
  }
  CSWM_ConnUpdateFlags(conn, 0, CSWM_FLAG_ESTABLISHED);
  return 0;
}

int CSWM_UDPResume(CSWM_CONN_S* conn) {
  if (conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at udp resume.");
    return 1;
  }
  if ((conn->ulFlags.load() & CSWM_FLAG_LOST) != 0) {
    CSWM_ConnUpdateFlags(conn, CSWM_FLAG_LOST | CSWM_FLAG_RECONNECT, CSWM_FLAG_RECONNECT);
  }
  if (conn->iSock >= 0) {
    VOS_Shutdown(conn->iSock, SHUT_RDWR);
    VOS_CloseUdpSocket(conn->iSock);
    conn->iSock = -1;
    ClearBypassAndLocal();
  }
  auto name = Tunnel().pfnGetGatewayAddress;
  const char* text = name != nullptr ? name() : nullptr;
  if (text != nullptr && text[0] != '\0') {
    uint32_t address = 0;
    if (CSWM_GetIpAddressByName(text, &address) == 0) {
      conn->ulGatewayAddr.store(address);
    } else {
      TLOG(DIAG_LEVEL_ERR, "Failed to get IP Address!!");
    }
  }
  auto udpPort = Tunnel().pfnGetUdpServerPort;
  if (udpPort != nullptr && udpPort() != 0) conn->usGatewayPort = udpPort();
  int sock = -1;
  const int rc = CSWM_CreateUdpConnect(conn->ulGatewayAddr.load(), conn->usGatewayPort, &sock);
  const auto& st = Stats();
  const long depth = static_cast<long>(st.bufsQueued[1].load() - st.bufsTaken[1].load());
  if (depth > kUdpBacklogLimit) {
    ReleaseOutput(conn, kUdpBacklogDrop);
    TLOG(DIAG_LEVEL_NOTICE,
         "Clear output IOBufList when UDP output list depth is %d, witch is over 100.",
         static_cast<int>(depth));
  }
  if (rc == 0) {
    CSWM_ConnUpdateFlags(conn, CSWM_FLAG_RECONNECT | CSWM_FLAG_ESTABLISHED, CSWM_FLAG_ESTABLISHED);
    conn->iSock = sock;
    TLOG(DIAG_LEVEL_NOTICE, "Udp resume need detect when created new udp socket!");
    auto detect = Tunnel().pfnSetUdpDetectStatus;
    if (detect != nullptr) detect();
    return 0;
  }
  TLOG(DIAG_LEVEL_ERR, "Create UDP socket is failed!");
  return 1;
}

void CSWM_Poll(void) {
  ORV_ASSERT_ON_TASK(g_ulWYXTID_CSWM.load());
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr) return;
  // Callers whose receives this pass answers are woken when it lets the
  // work lock go: their next send then finds it free.
  orv::vos::WakeBatch wakes;
  std::unique_lock work(WorkLock());
  Counters& st = Stats();
  st.passes.fetch_add(1, std::memory_order_relaxed);
  const bool idle = g_bCSWMIdleState.load() == 1;
  timeval tv{0, idle ? 0 : 10000};
  if (idle) tv.tv_sec = 1;

  fd_set readSet;
  fd_set writeSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  int maxFd = 0;
  bool pendingTls = false;
  const bool streamUp = VOS_GetConnected() == 0;
  for (CSWM_CONN_S* c = FirstConn(ctx); c != nullptr; c = NextOf(c)) {
    CSWM_ConnUpdateFlags(c, CSWM_FLAG_READABLE | CSWM_FLAG_WRITABLE, 0);
    if (HandshakeWaitsToRead(c)) {
      // Its next step as soon as the gateway answers, not after the time-out.
      FD_SET(c->iSock, &readSet);
      if (c->iSock > maxFd) maxFd = c->iSock;
      continue;
    }
    if ((c->ulFlags.load() & CSWM_FLAG_ESTABLISHED) == 0 || c->iSock < 0) continue;
    if (c->ulType == CSWM_CONN_TLS && !streamUp) continue;
    if (c->iSock >= FD_SETSIZE) continue;
    // A connection whose tunnel ended only finishes writing: what it still
    // receives belongs to the ended session, not to a sign-up begun since.
    if (!Ended(c)) {
      FD_SET(c->iSock, &readSet);
      st.readSet.fetch_add(1, std::memory_order_relaxed);
      if (TlsRecordWaiting(c)) pendingTls = true;
    }
    if (!OutputEmpty(c)) {
      FD_SET(c->iSock, &writeSet);
      st.writeSet.fetch_add(1, std::memory_order_relaxed);
    }
    if (c->iSock > maxFd) maxFd = c->iSock;
  }
  const int wake = ctx->iAcceptSock.load();
  if (g_bCSWMIdleMachineOk.load() == 1 && wake > 0 && wake < FD_SETSIZE) {
    FD_SET(wake, &readSet);
    if (wake > maxFd) maxFd = wake;
  } else {
    tv = {0, 10000};
  }
  if (pendingTls) tv = {0, 0};
  ctx->lTimeoutSec = tv.tv_sec;
  ctx->lTimeoutUsec = tv.tv_usec;

  if (maxFd == 0) {
    WaitOutsideWork wait(work);
    SleepMicros(10000);
  } else {
    g_ulRunThreadState.store(1);
    st.selects.fetch_add(1, std::memory_order_relaxed);
    int rc = 0;
    {
      WaitOutsideWork wait(work);
      rc = VOS_Select(maxFd + 1, &readSet, &writeSet, nullptr, &tv);
    }
    g_ulRunThreadState.store(2);
    if (rc < 0) {
      const int err = errno;
      TLOG(DIAG_LEVEL_ERR, "Select error! err:%d[%s]", err, strerror(err));
      for (CSWM_CONN_S* c = FirstConn(ctx); c != nullptr; c = NextOf(c)) CSWM_MarkConnLost(c);
      FD_ZERO(&readSet);
      FD_ZERO(&writeSet);
      WaitOutsideWork wait(work);
      SleepMicros(1'000'000);
    }
  }
  if (g_bCSWMIdleMachineOk.load() == 1 && wake > 0 && wake < FD_SETSIZE &&
      FD_ISSET(wake, &readSet)) {
    if (VOS_ReadNotifyLocalServerSocket(wake, ctx->pcDrainBuf, CSWM_BUF_SIZE) != 0) {
      g_bCSWMIdleState.store(0);
      g_bCSWMIdleMachineOk.store(0);
    }
    // Taken with the wake-up's own read-modify-write, so that the states
    // set before a wake-up it stands for are seen below.
    ctx->bWakePending.exchange(false);
  }
  // The stream again after the wait: a network marked down meanwhile is
  // acted on in this pass, not after the next wait.
  const bool streamStillUp = streamUp && VOS_GetConnected() == 0;

  CSWM_CONN_S* next = nullptr;
  for (CSWM_CONN_S* c = FirstConn(ctx); c != nullptr; c = next) {
    next = NextOf(c);
    st.visited.fetch_add(1, std::memory_order_relaxed);
    uint32_t flags = c->ulFlags.load();
    if ((flags & CSWM_FLAG_ESTABLISHED) != 0 && c->iSock >= 0 && c->iSock < FD_SETSIZE) {
      uint32_t set = 0;
      const bool tlsPending = TlsRecordWaiting(c);
      if ((FD_ISSET(c->iSock, &readSet) || (tlsPending && streamUp)) && !Ended(c)) set |= CSWM_FLAG_READABLE;
      if (FD_ISSET(c->iSock, &writeSet)) set |= CSWM_FLAG_WRITABLE;
      if ((set & CSWM_FLAG_READABLE) != 0) st.readable.fetch_add(1, std::memory_order_relaxed);
      if ((set & CSWM_FLAG_WRITABLE) != 0) st.writable.fetch_add(1, std::memory_order_relaxed);
      if (set != 0) {
        CSWM_ConnUpdateFlags(c, 0, set);
        if (c->pfnServe != nullptr) c->pfnServe(c->pvServeArg);
      }
    }
    flags = c->ulFlags.load();
    if ((flags & CSWM_FLAG_DELETE) != 0) {
      const bool rebuilding = (flags & (CSWM_FLAG_NEW_SESSION | CSWM_FLAG_HANDSHAKING)) != 0;
      if (OutputEmpty(c) || rebuilding) {
        TLOG(DIAG_LEVEL_NOTICE, "Delete conn in poll,conn type is [%lu]!",
             static_cast<unsigned long>(c->ulType));
        CSWM_DelConn(c);
      } else if (CSWM_NowSeconds() >= c->ulDeleteTime.load() + kDeleteGraceSeconds) {
        TLOG(DIAG_LEVEL_NOTICE, "Delete conn in poll,conn type is [%lu] when timeout!",
             static_cast<unsigned long>(c->ulType));
        CSWM_DelConn(c);
      }
      continue;
    }
    if (!streamStillUp && c->ulType == CSWM_CONN_TLS && (flags & CSWM_FLAG_ESTABLISHED) != 0) {
      CSWM_MarkConnLost(c);
      ChangeStatus(2, 0);
    }
    flags = c->ulFlags.load();
    if ((flags & CSWM_FLAG_LOST) != 0) CSWM_FreeResource(c);
    if (g_bTunnelSuspend.load() != 0) {
      WaitOutsideWork wait(work);
      SleepMicros(1'000'000);
      continue;
    }
    if ((flags & (CSWM_FLAG_DELETE | CSWM_FLAG_CLOSING)) != 0) continue;
    const bool broken =
        (flags & (CSWM_FLAG_LOST | CSWM_FLAG_RECONNECT | CSWM_FLAG_HANDSHAKING)) != 0;
    if (broken && c->ulType == CSWM_CONN_TLS) {
      g_bCSWMIdleState.store(0);
      g_ulRunThreadState.store(11);
      if (g_biPhoneReconnectFlag.load() == 1) {
        if (!NetworkUsable() && flags == CSWM_FLAG_LOST) {
          // Up to a second, back as soon as the network is: a forced
          // reconnect marks it down only for a moment.
          {
            WaitOutsideWork wait(work);
            VOS_WaitNetUsable(1000);
          }
          TLOG(DIAG_LEVEL_NOTICE, "waiting for useful network..........");
          continue;
        }
        if (CSWM_SSLResume(c) != 0 && (g_uliPhoneENomem.load() & CSWM_TCP_ERROR_BITS) != 0) {
          TLOG(DIAG_LEVEL_NOTICE, "Forbid iphone to resume next time!");
          g_uliPhoneENomemOccurTime.store(CSWM_NowSeconds());
          g_biPhoneReconnectFlag.store(0);
        }
      } else {
        const uint32_t now = CSWM_NowSeconds();
        const uint32_t at = g_uliPhoneENomemOccurTime.load();
        if (now >= at && now - at > kPermitAfterSeconds) {
          TLOG(DIAG_LEVEL_NOTICE, "Permit iphone to resume next time!");
          g_biPhoneReconnectFlag.store(1);
          g_uliPhoneENomem.fetch_and(~CSWM_TCP_ERROR_BITS);
        }
      }
      g_ulRunThreadState.store(12);
    } else if (broken) {
      g_bCSWMIdleState.store(0);
      g_ulRunThreadState.store(13);
      if (NetworkUsable()) CSWM_UDPResume(c);
      g_ulRunThreadState.store(14);
    } else if (c->ulType == CSWM_CONN_TLS && (flags & CSWM_FLAG_ESTABLISHED) != 0 &&
               g_ulTunnelResumeReqStartTime.load() != 0) {
      const uint32_t now = CSWM_NowSeconds();
      const uint32_t at = g_ulTunnelResumeReqStartTime.load();
      const uint32_t interval = g_ulTunnelResumeReqInterval.load();
      if (now < at || now - at > interval) {
        g_ulTunnelResumeReqStartTime.store(0);
        const uint32_t doubled = interval * 2;
        g_ulTunnelResumeReqInterval.store(doubled > kMaxResumeInterval ? kFirstResumeInterval
                                                                       : doubled);
        CSWM_MarkConnLost(c);
        TLOG(DIAG_LEVEL_ERR, "TunnelResumeReq Resend!");
      }
    }
  }
  if (g_bTunnelSuspend.load() == 0 && NetworkUsable()) {
    auto detect = Tunnel().pfnUdpResumeDetect;
    auto scan = Tunnel().pfnScanBypassSession;
    if (detect != nullptr) detect();
    if (scan != nullptr) scan();
  }
}
