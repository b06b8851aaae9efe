// Serving the connections (CSWM task only): TLS reads cut into frames, TLS
// writes with their offsets kept, UDP datagrams both ways with the device's
// send-error throttling.
#include <errno.h>

#include <memory>

#include "base/diagnose/statistics.h"
#include "base/vos/kernel/vos_owner.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/cswm/cswm_priv.h"

using namespace orv::cswm;

namespace orv::cswm {

CswmDeframer& DeframerOf(CSWM_CONN_S* conn) {
  if (conn->pvDeframer == nullptr) conn->pvDeframer = new CswmDeframer();
  return *static_cast<CswmDeframer*>(conn->pvDeframer);
}

void FreeDeframer(CSWM_CONN_S* conn) {
  delete static_cast<CswmDeframer*>(conn->pvDeframer);
  conn->pvDeframer = nullptr;
}

}  // namespace orv::cswm

namespace {

// Bounds one pass's writes so that reads and the other connections get
// their turn under a steady stream of output.
constexpr int kWritesPerPass = 256;

// The frames of one read pass reach the stack's input together, run by
// this task when the pass ends rather than handed to the stack's task.
class PacketBatch {
 public:
  PacketBatch() : hooks_(Tunnel()) {
    if (hooks_.pfnBeginPacketBatch != nullptr) hooks_.pfnBeginPacketBatch();
  }
  ~PacketBatch() {
    if (hooks_.pfnBeginPacketBatch != nullptr && hooks_.pfnEndPacketBatch != nullptr) hooks_.pfnEndPacketBatch();
  }
  PacketBatch(const PacketBatch&) = delete;
  PacketBatch& operator=(const PacketBatch&) = delete;

 private:
  CSWM_TUNNEL_HOOKS_S hooks_;
};

// The register request is out and its answer awaited.
bool SigningUp() {
  auto waiting = Tunnel().pfnIsWaitingRegisterResponse;
  return waiting != nullptr && waiting() != 0;
}

void SignUpFault(int fault) {
  if (auto report = Tunnel().pfnSignUpFault) report(fault);
}

void LearnLocalPort(int sock) {
  auto get = Tunnel().pfnGetLocalPrivatePort;
  auto set = Tunnel().pfnSetLocalPrivatePort;
  if (get == nullptr || set == nullptr || get() != 0) return;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (VOS_Getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    set(ntohs(local.sin_port));
  }
}

}  // namespace

void CSWM_SSLServe(CSWM_CONN_S* conn) {
  ORV_ASSERT_ON_TASK(g_ulWYXTID_CSWM.load());
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (conn == nullptr || ctx == nullptr) return;
  const uint32_t flags = conn->ulFlags.load();
  if ((flags & CSWM_FLAG_READABLE) != 0 && ctx->pcSslRecvBuf != nullptr) {
    PacketBatch batch;
    // Drain everything the session holds: bytes left inside the TLS
    // library would not make the socket readable again.
    // A destroy may end the tunnel meanwhile: its bytes go nowhere then.
    while (!Ended(conn)) {
      const int n = CSWM_ReadRemote(conn, ctx->pcSslRecvBuf, static_cast<int>(CSWM_BUF_SIZE));
      if (n <= 0) break;
      Stats().bytesRead[0].fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      CswmDeframer& deframer = DeframerOf(conn);
      deframer.SetControlOnly(SigningUp());
      const bool ok = deframer.Feed(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ctx->pcSslRecvBuf),
                                   static_cast<size_t>(n)),
          [&deframer](std::span<const uint8_t> frame) {
            ProcPacket(reinterpret_cast<const char*>(frame.data()),
                       static_cast<uint32_t>(frame.size()), 0, 0);
            deframer.SetControlOnly(SigningUp());
          });
      if (!ok) {
        // No frame boundary can be found again in a byte stream.
        TLOG(DIAG_LEVEL_ERR, "Receive remote data error , ready to resume! bad frame in stream");
        if (SigningUp()) {
          // A gateway that does not speak the protocol: no reconnect helps.
          SignUpFault(deframer.fault() == CswmDeframer::Fault::kOversized ? CSWM_SIGNUP_OVERSIZED
                                                                          : CSWM_SIGNUP_NOT_A_FRAME);
        }
        CSWM_MarkConnLost(conn);
        break;
      }
      if ((conn->ulFlags.load() & CSWM_FLAG_LOST) != 0) break;
      if (n < static_cast<int>(CSWM_BUF_SIZE)) break;
    }
  }
  bool write = (flags & CSWM_FLAG_WRITABLE) != 0;
  if (!write && (flags & CSWM_FLAG_READABLE) != 0) {
    // What this read queued (the stack's acknowledgements and window
    // updates, the receive-waits it answered) goes out now rather than
    // after one more select: the socket nearly always takes it, and what it
    // refuses waits for the select as before.
    ListLock lock;
    write = conn->pstOutputList != nullptr;
  }
  if (write) WriteQueued(conn);
}

void orv::cswm::WriteQueued(CSWM_CONN_S* conn) {
  // Everything queued goes out in this pass while the socket takes it: one
  // select per packet would cost more than the write itself.
  for (int i = 0; i < kWritesPerPass; ++i) {
    if ((conn->ulFlags.load() & CSWM_FLAG_LOST) != 0) return;
    CSWM_OUTPUT_IOBUF_S* buf = nullptr;
    uint32_t sent = 0;
    {
      // Producers read the head's offset when they place a control frame.
      ListLock lock;
      buf = conn->pstOutputList;
      if (buf != nullptr) sent = buf->ulSent;
    }
    if (buf == nullptr || buf->pcData == nullptr) return;
    const int n = CSWM_WriteRemote(conn, buf->pcData + sent, static_cast<int>(buf->ulLength - sent));
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      {
        ListLock lock;
        buf->ulSent = sent;
      }
      Stats().bytesWritten[0].fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      if (sent < buf->ulLength) return;  // rest when writable again
    } else if (n == 0) {
      return;  // retry: the buffer keeps its place and offset
    }
    // Complete, or a hard error (the connection is lost; the resume releases
    // what is still queued).
    CSWM_FreeIOBufAndDataBuf(CSWM_DelOutputIOBufFromConnEx(conn, buf));
    if (n < 0) return;
  }
}

// ---- Output written by the thread that queued it ----------------------------------------

namespace {

thread_local int t_outputHere = 0;
thread_local bool t_heldTls = false;
thread_local bool t_heldOther = false;

constexpr uint32_t kNotWritable = CSWM_FLAG_LOST | CSWM_FLAG_RECONNECT | CSWM_FLAG_HANDSHAKING |
                                  CSWM_FLAG_NEW_SESSION | CSWM_FLAG_DELETE | CSWM_FLAG_CLOSING;

// True when the TLS connection's output list was emptied on this thread.
bool WriteTlsHere() {
  std::unique_lock work(WorkLock(), std::try_to_lock);
  if (!work.owns_lock() || !WorkOpen()) return false;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  CSWM_CONN_S* conn = ctx != nullptr ? ctx->pstSslConn.load() : nullptr;
  if (conn == nullptr || conn->ulType != CSWM_CONN_TLS) return false;
  const uint32_t flags = conn->ulFlags.load();
  if ((flags & CSWM_FLAG_ESTABLISHED) == 0 || (flags & kNotWritable) != 0 || conn->iSock < 0) return false;
  if (VOS_GetConnected() != 0 || g_bTunnelSuspend.load() != 0) return false;
  const orv::vos::StandIn as(g_ulWYXTID_CSWM.load());
  WriteQueued(conn);
  Stats().writtenHere.fetch_add(1, std::memory_order_relaxed);
  return OutputEmpty(conn) && (conn->ulFlags.load() & CSWM_FLAG_LOST) == 0;
}

}  // namespace

bool orv::cswm::HoldOutputWake(CSWM_CONN_S* conn) {
  if (t_outputHere == 0) return false;
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  (ctx != nullptr && conn == ctx->pstSslConn.load() ? t_heldTls : t_heldOther) = true;
  return true;
}

void CSWM_API_BeginOutputHere(void) { ++t_outputHere; }

void CSWM_API_EndOutputHere(void) {
  if (t_outputHere == 0 || --t_outputHere > 0) return;
  const bool tls = t_heldTls;
  const bool other = t_heldOther;
  t_heldTls = t_heldOther = false;
  if (!tls && !other) return;
  // Anything left (the task busy, the connection not established, a full
  // socket, a UDP connection's datagrams) is the task's as before.
  if (other || !WriteTlsHere()) CSWM_API_NotifyLocalServerSocket();
}

int CSWM_RecvUDPData(int sock, char* buffer, int size, uint16_t proxyKind, uint32_t* address,
                     uint16_t* port) {
  if (buffer == nullptr || sock == -1) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! Sock[%d]", sock);
    return 0;
  }
  if (address == nullptr || port == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Dst session Parameter error! Sock[%d]", sock);
    return 0;
  }
  if (proxyKind == 2) {
    auto recv = Proxy().pfnSocks5UdpRecv;
    return recv != nullptr ? recv(buffer, size) : 0;
  }
  uint32_t from = 0;
  uint16_t fromPort = 0;
  const int n = CSWM_UDPRecvfromEX(sock, buffer, size, 0, &from, &fromPort);
  if (n >= 0) {
    *address = from;
    *port = fromPort;
    return n;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    TLOG(DIAG_LEVEL_NOTICE, "The error number of vos_recvfrom is %d.", errno);
    return 0;
  }
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  CSWM_CONN_S* udp = ctx != nullptr ? ctx->pstUdpConn.load() : nullptr;
  if (udp == nullptr || udp->ulGatewayAddr.load() != 0) return 0;
  return n;
}

int CSWM_SendUDPData(int sock, uint32_t address, uint16_t port, const char* data, int length,
                     uint16_t proxyKind, uint16_t udpKind) {
  if (data == nullptr || sock == -1) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! sock[%d]", sock);
    return 0;
  }
  if (proxyKind == 2) {
    auto send = Proxy().pfnSocks5UdpSend;
    return send != nullptr ? send(data, length) : -1;
  }
  const uint32_t bits = g_uliPhoneENomem.load();
  const uint32_t at = g_uliPhoneENomemOccurTime.load();
  if (at != 0 && bits != 0) {
    if ((bits & CSWM_TCP_ERROR_BITS) != 0) return 0;
    if ((bits & 0x3) != 0) {
      const uint32_t now = CSWM_NowSeconds();
      if (now >= at && now - at <= g_uliPhoneDropUdpsDuration.load()) return 0;
      if (g_biPhoneNotifyFlg.exchange(0) != 0) {
        auto online = Tunnel().pfnStatusCallbackNotifyUIOnline;
        if (online != nullptr) online();
        WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_NOTICE, "CSWM_CSWM_SendUDPData_AdaptForIos",
                 __LINE__, "Back to use the UDPS tunnel because %u seconds timeout!",
                 g_uliPhoneDropUdpsDuration.load());
      }
    }
  }
  g_uliPhoneENomem.fetch_and(~0x3u);
  const int n = CSWM_UDPSendto(sock, data, length, address, port);
  if (n >= 0) return n;
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    TLOG(DIAG_LEVEL_NOTICE, "The error number of vos_sendto is %d.", err);
    return 0;
  }
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  CSWM_CONN_S* udp = ctx != nullptr ? ctx->pstUdpConn.load() : nullptr;
  if (udpKind == 1 && (udp == nullptr || udp->ulGatewayAddr.load() != address)) return 0;
  if (err == ENOMEM) {
    auto status = Tunnel().pfnStatusCallbackEx;
    if (status != nullptr) status(0, -11);
    g_biPhoneNotifyFlg.store(1);
    TLOG(DIAG_LEVEL_NOTICE, "Notify UI to stop sip call!");
    return 0;
  }
  return n;
}

void CSWM_UDPServe(CSWM_CONN_S* conn) {
  ORV_ASSERT_ON_TASK(g_ulWYXTID_CSWM.load());
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  if (ctx == nullptr || conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ctx is null!");
    return;
  }
  const uint32_t flags = conn->ulFlags.load();
  if ((flags & CSWM_FLAG_READABLE) != 0) {
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const int n = CSWM_RecvUDPData(conn->iSock, ctx->pcUdpRecvBuf, static_cast<int>(CSWM_BUF_SIZE),
                                   conn->usProxyKind, &from, &fromPort);
    if (n <= 0) {
      const int err = errno;
      if (g_usCreatUDPCount.fetch_add(1) >= 2) {
        g_usCreatUDPCount.store(0);
        TLOG(DIAG_LEVEL_ERR, " Ready to switch mode!");
        CSWM_ConnUpdateFlags(conn, 0, CSWM_FLAG_RECONNECT);
        auto sw = Tunnel().pfnSwitchMode;
        if (sw != nullptr) sw(1);
        return;
      }
      if (n < 0) {
        TLOG(DIAG_LEVEL_ERR,
             "Receive UDP data error , ready to resume! err:%lu, from %d.%d.%d.%d:%d",
             static_cast<unsigned long>(err), static_cast<int>(from >> 24),
             static_cast<int>((from >> 16) & 255), static_cast<int>((from >> 8) & 255),
             static_cast<int>(from & 255), fromPort);
        CSWM_MarkConnLost(conn);
      }
    } else {
      Stats().bytesRead[1].fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      LearnLocalPort(conn->iSock);
      g_usCreatUDPCount.store(0);
      Diagnose_API_RecordInitRecvTimeOfPacket();
      Diagnose_API_StaUDPPktNumInSysInterface(1, DIAG_STA_UDP_RECV);
      ProcPacket(ctx->pcUdpRecvBuf, static_cast<uint32_t>(n), from, fromPort);
      Diagnose_API_ResumeInitStateForRecvRtp();
    }
  }
  if ((flags & CSWM_FLAG_WRITABLE) == 0) return;
  CSWM_OUTPUT_IOBUF_S* buf = nullptr;
  {
    ListLock lock;
    buf = conn->pstOutputList;
  }
  if (buf == nullptr || buf->pcData == nullptr) return;
  const int n = CSWM_SendUDPData(conn->iSock, buf->ulDstAddr, buf->usDstPort,
                                 buf->pcData + buf->ulSent,
                                 static_cast<int>(buf->ulLength - buf->ulSent), conn->usProxyKind,
                                 buf->usUdpKind);
  if (n > 0) {
    Stats().bytesWritten[1].fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    LearnLocalPort(conn->iSock);
    Diagnose_API_StaUDPPktNumInSysInterface(1, DIAG_STA_UDP_SEND);
  }
  const uint32_t dst = buf->ulDstAddr;
  const uint16_t dstPort = buf->usDstPort;
  CSWM_FreeIOBufAndDataBuf(CSWM_DelOutputIOBufFromConnEx(conn, buf));
  if (n < 0) {
    TLOG(DIAG_LEVEL_ERR, "Send UDP data error , ready to resume! err:%lu, to %d.%d.%d.%d:%d",
         static_cast<unsigned long>(errno), static_cast<int>(dst >> 24),
         static_cast<int>((dst >> 16) & 255), static_cast<int>((dst >> 8) & 255),
         static_cast<int>(dst & 255), dstPort);
    CSWM_MarkConnLost(conn);
  }
}
