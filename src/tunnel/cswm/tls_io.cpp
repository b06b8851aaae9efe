// The gateway TLS session at work: the login connect and handshake (on the
// tunnel manager's task), the step-wise re-handshake of a resume, reading
// and writing records (on the CSWM task), and the info callback.
#include <errno.h>
#include <openssl/err.h>
#include <string.h>
#include <sys/select.h>

#include "base/diagnose/statistics.h"
#include "base/vos/socket/vos_socket.h"
#include "tunnel/cswm/cswm_priv.h"

// Runs an OpenSSL client session over one TCP socket, from login until the connection is lost.
// Login gets a socket, directly or through a proxy, and loops on the handshake until it succeeds,
// fails or times out. A resume makes one handshake attempt per call and keeps its progress in the
// connection's flags. After that, reads and writes pass data through the same session, and a fatal
// error on either side marks the connection lost. The info callback keeps the renegotiation flag
// up to date, which the read and write error paths consult.
std::atomic<uint32_t> g_bClientRenegotiate{0};
std::atomic<uint32_t> g_bStatusCallBackForbidden{0};

namespace {

constexpr int kStepWaitSeconds = 2;

// Waits up to the step limit for the socket to be ready in the direction the
// handshake asked for.
void WaitSocket(int sock, bool forWrite) {
  // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set, so such a socket is
  // not waited for.
  if (sock < 0 || sock >= FD_SETSIZE) return;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval tv{kStepWaitSeconds, 0};
  // The result is not needed: after readiness, timeout or error the caller tries SSL_connect again
  // and checks its own deadline.
  VOS_Select(sock + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
}

// Joins two signals: the connection's flag, held between the steps of a resume, and the global
// one, which CSWM_SSLInfoCB raises when OpenSSL starts a handshake.
bool HandshakeInProgress(const CSWM_CONN_S* conn) {
  return (conn->ulFlags.load() & CSWM_FLAG_HANDSHAKING) != 0 || g_bClientRenegotiate.load() != 0;
}

}  // namespace

namespace orv::cswm {

void LogLocalAddress(int sock, const char* when) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (sock >= 0 && VOS_Getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    const uint32_t host = ntohl(local.sin_addr.s_addr);
    auto fn = Tunnel().pfnSetLocalPrivateIP;
    if (fn != nullptr) fn(host);
    char text[16] = {};
    VOS_Inet_ntoa_b(local.sin_addr, text);
    TLOG(DIAG_LEVEL_NOTICE, "Get host ip [%s] ([%lu]) for third party when %s!", text,
         static_cast<unsigned long>(host), when);
  } else {
    TLOG(DIAG_LEVEL_WARN, "Get host ip error for third party when %s!", when);
  }
}

}  // namespace orv::cswm

// Returns 0 with the session up. Otherwise it returns -100 for a null record, -1 for no network or
// a failed direct connect, 1 for unreadable proxy settings, or the code of the proxy connector or
// the handshake.
int CSWM_CreateSSLConnect(CSWM_SSL_CTX_S* rec, uint32_t gatewayAddress, uint16_t gatewayPort) {
  if (rec == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! ssl ctx is NULL!");
    return -100;
  }
  if (VOS_GetNetState() != 0) {
    TLOG(DIAG_LEVEL_ERR, "Network is unuseful when login checking!");
    return -1;
  }
  // A handshake that broke off leaves this flag at 1, so it is cleared before a new login can
  // mistake the old state for its own.
  g_bClientRenegotiate.store(0);
  g_bStatusCallBackForbidden.store(0);
  CMTM_PROXY_INFO_S proxy;
  if (!orv::cswm::ReadProxyInfo(&proxy)) {
    TLOG(DIAG_LEVEL_ERR, "the Value of return is VOS_ERR!");
    orv::cswm::WipeProxyInfo(&proxy);
    return 1;
  }
  if (proxy.usProxyType != 0) {
    // Preset so that a missing connector function also returns a failure code.
    int error = -100;
    auto connect = orv::cswm::Proxy().pfnConnectWithProxy;
    if (connect == nullptr || connect(rec, gatewayAddress, gatewayPort, &proxy, &error) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Connect proxy unsuccessful, the value of iErrCode is %d!", error);
      orv::cswm::WipeProxyInfo(&proxy);
      return error;
    }
    TLOG(DIAG_LEVEL_NOTICE, "When login with proxy, the max packet size for UDPS tunnel is %lu.",
         static_cast<unsigned long>(g_ulUDPSMaxDataSize.load()));
    TLOG(DIAG_LEVEL_NOTICE, "Proxy successful!");
  }
  orv::cswm::WipeProxyInfo(&proxy);
  // The proxy connector was given the record and may have stored its socket there; only a negative
  // iSock leads to a direct connect.
  if (rec->iSock < 0) {
    int s = CSWM_TcpNonBlockConnect(gatewayAddress, gatewayPort);
    if (s < 0) {
      // Copied first, because logging may change errno.
      int err = errno;
      TLOG(DIAG_LEVEL_ERR, "TcpNonBlockConnect was failed ! err:%d[%s]", err, strerror(err));
      return -1;
    }
    rec->iSock = s;
  }
  VOS_SetNetWorkFlgYes();
  int rc = CSWM_TLSHandShake(rec, CSWM_SSL_METHOD_ANY);
  if (rc == 0) {
    rec->iMethod = CSWM_SSL_METHOD_ANY;
    return 0;
  }
  VOS_CloseSocket(rec->iSock);
  // Back to -1, or the next login would take the closed descriptor for an open socket and skip the
  // connect.
  rec->iSock = -1;
  TLOG(DIAG_LEVEL_ERR, "Connect to kvy with SSLV3 and TLSV1 were failed!");
  return rc;
}

// Blocks until the handshake ends. On failure the code depends on g_bCACheckFlag: when set, -13
// means the server certificate did not verify and 1 means any other cause; when clear, the OpenSSL
// error class is returned, such as SSL_ERROR_WANT_READ after a timeout spent waiting for the
// server.
int CSWM_TLSHandShake(CSWM_SSL_CTX_S* rec, int method) {
  if (rec == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error at HandShake");
    return 1;
  }
  if (CSWM_CreatSSLCTXandSession(rec, method) != 0) return 1;
  if (rec->pstSsl == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error at pstSslSock");
    return 1;
  }
  int result = 0;
  int errorClass = SSL_ERROR_NONE;
  for (;;) {
    errno = 0;
    g_ulRunThreadState.store(17);
    result = SSL_connect(rec->pstSsl);
    errorClass = result > 0 ? SSL_ERROR_NONE : SSL_get_error(rec->pstSsl, result);
    g_ulRunThreadState.store(18);
    if (errorClass != SSL_ERROR_WANT_READ && errorClass != SSL_ERROR_WANT_WRITE) break;
    if (orv::cswm::TcpExitOrSuspended()) {
      TLOG(DIAG_LEVEL_NOTICE, "Exit TLS connect or suspend tunnel when login!");
      break;
    }
    WaitSocket(rec->iSock, errorClass == SSL_ERROR_WANT_WRITE);
    // Time counts from ulStartTime, not from this call, and is tested only after a wait. With a
    // limit of 15, an elapsed 15 goes on and 16 ends the loop.
    if (CSWM_NowSeconds() - rec->ulStartTime > static_cast<uint32_t>(g_iHanderShakeTimeout.load())) {
      TLOG(DIAG_LEVEL_ERR, "TLS connect timeout when login!");
      break;
    }
  }
  if (result > 0) {
    TLOG(DIAG_LEVEL_NOTICE, "HandShake to KVY was done");
    return 0;
  }
  const int err = errno;
  ERR_clear_error();
  TLOG(DIAG_LEVEL_ERR, "iConnectSSL was smaller than zero! HandShake was failed! %d, %d, %d",
       result, errorClass, err);
  int rc = errorClass;
  if (g_bCACheckFlag.load() != 0) {
    // Must be read before FreeSslObjects below, since the verdict is stored in the session.
    const long verify = SSL_get_verify_result(rec->pstSsl);
    if (verify != X509_V_OK) {
      WriteLog(DIAG_MODULE_DEFAULT, DIAG_LEVEL_ERR, "CSWM_GetVerifyResult", __LINE__,
               "Verify error,result [%d],[%s]!", static_cast<int>(verify),
               X509_verify_cert_error_string(verify));
      rc = -13;
    } else {
      rc = 1;
    }
  }
  orv::cswm::FreeSslObjects(rec);
  return rc;
}

// Makes one handshake attempt and does not wait. It returns 0 both when finished and when more
// steps are needed; CSWM_FLAG_HANDSHAKING tells them apart, as it stays set until the handshake is
// done. Failures past the parameter checks return 1 and set CSWM_FLAG_RECONNECT.
int CSWM_TLSReHandShake(CSWM_CONN_S* conn) {
  if (conn == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error of Conn.");
    return 1;
  }
  CSWM_SSL_CTX_S* rec = conn->pstSslCtx;
  if (rec == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error of SSLCTX.");
    return 1;
  }
  if ((conn->ulFlags.load() & CSWM_FLAG_NEW_SESSION) != 0) {
    const int rc = CSWM_CreatSSLCTXandSession(rec, rec->iMethod);
    // Cleared after the first step, so that later calls continue this handshake instead of
    // building another session.
    CSWM_ConnUpdateFlags(conn, CSWM_FLAG_NEW_SESSION, 0);
    if (rc != 0) {
      CSWM_ConnUpdateFlags(conn, 0, CSWM_FLAG_RECONNECT);
      return 1;
    }
    CSWM_ConnUpdateFlags(conn, 0, CSWM_FLAG_HANDSHAKING);
  }
  // These defaults stand when there is no session object, which sends the call down the failure
  // path.
  int result = -1;
  int errorClass = SSL_ERROR_SSL;
  int err = 0;
  bool retry = false;
  if (rec->pstSsl != nullptr) {
    errno = 0;
    g_ulRunThreadState.store(19);
    result = SSL_connect(rec->pstSsl);
    err = errno;
    if (result == 1) {
      g_ulRunThreadState.store(20);
      TLOG(DIAG_LEVEL_NOTICE, "ReHandShake to KVY was done.");
      CSWM_ConnUpdateFlags(conn, CSWM_FLAG_HANDSHAKING, 0);
      orv::cswm::LogLocalAddress(rec->iSock, "ReHandShake");
      return 0;
    }
    errorClass = SSL_get_error(rec->pstSsl, result);
    CSWM_ProcENOMEMErrorForIos(static_cast<uint32_t>(err), nullptr);
    g_ulRunThreadState.store(20);
    ERR_clear_error();
    if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE) {
      // Past the limit retry stays false, so a handshake that is merely waiting is treated as
      // failed.
      if (CSWM_NowSeconds() - rec->ulStartTime >
          static_cast<uint32_t>(g_iHanderShakeTimeout.load())) {
        TLOG(DIAG_LEVEL_ERR, "TLS connect timeout when reconnecting!");
      } else {
        retry = true;
      }
    }
  }
  if (retry) {
    CSWM_ConnUpdateFlags(conn, 0, CSWM_FLAG_HANDSHAKING);
    return 0;
  }
  orv::cswm::FreeSslObjects(rec);
  TLOG(DIAG_LEVEL_ERR,
       "TLS ReHandShake was failed! connect result is %d, error code is %d, errno is %d", result,
       errorClass, err);
  // The session was just freed, so both progress flags go and only the request to reconnect is
  // left.
  CSWM_ConnUpdateFlags(conn, CSWM_FLAG_HANDSHAKING | CSWM_FLAG_NEW_SESSION, CSWM_FLAG_RECONNECT);
  return 1;
}

// Returns the number of bytes read, 0 when nothing can be read yet, or -1 when the connection is
// lost or has no session. Several records may be joined in one call: with 1000 and 1500 bytes
// already buffered and room for both, it returns 2500.
int CSWM_ReadRemote(CSWM_CONN_S* conn, char* buffer, int size) {
  if (conn == nullptr || buffer == nullptr) {
    TLOG(DIAG_LEVEL_DEBUG, "Parameter error! at ssl read remote.");
    return -1;
  }
  if (conn->pstSslCtx == nullptr) {
    TLOG(DIAG_LEVEL_DEBUG, "ctx is null!");
    return -1;
  }
  SSL* ssl = conn->pstSslCtx->pstSsl;
  if (ssl == nullptr) return -1;
  int total = 0;
  int result = 0;
  int errorClass = SSL_ERROR_NONE;
  while (total < size) {
    errno = 0;
    result = SSL_read(ssl, buffer + total, size - total);
    if (result > 0) {
      total += result;
      // Read-ahead keeps whole records not yet opened in the session: take
      // them too, the socket will not signal them again.
      if (SSL_has_pending(ssl) != 0) continue;
      return total;
    }
    errorClass = SSL_get_error(ssl, result);
    // SSL_has_pending also reports a record that is only partly buffered. SSL_read then asks for
    // more, and what was gathered so far is returned.
    if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE ||
        errorClass == SSL_ERROR_WANT_X509_LOOKUP) {
      return total;
    }
    break;  // a close (zero return, EOF) or an error: the connection is gone
  }
  // An error breaks out only while there is room left, so a full buffer means success; data still
  // pending stays in the session for the next call.
  if (total >= size) return total;
  const int err = errno;
  ERR_clear_error();
  if (HandshakeInProgress(conn)) {
    g_bStatusCallBackForbidden.store(1);
    TLOG(DIAG_LEVEL_ERR, "Read remote error when handshake start!");
  }
  // The sign-up waiting now may be a later tunnel's: an ended connection's
  // break is not its fault.
  auto waiting = orv::cswm::Ended(conn) ? nullptr : orv::cswm::Tunnel().pfnIsWaitingRegisterResponse;
  // The flag is inverted: CSWM_SSLInfoCB stores 0 when a certificate alert arrives. Under TLS 1.3
  // the server can refuse the client certificate after SSL_connect has succeeded, so the refusal
  // may first show up as a read error here.
  if (waiting != nullptr && waiting() != 0 && g_bClientCertVerifyErr.load() == 0) {
    TLOG(DIAG_LEVEL_ERR, "Verify client cert error!");
    auto destroy = orv::cswm::Tunnel().pfnDestroyTunnelWithError;
    if (destroy != nullptr) destroy(-14);
  } else if (waiting != nullptr && waiting() != 0) {
    // The stream broke (cut off mid-record, corrupt, closed or reset)
    // before the sign-up's answer: a reconnect would only ask to resume a
    // session that never began.
    TLOG(DIAG_LEVEL_ERR, "TLS stream broken before the register response! error class %d", errorClass);
    if (auto fault = orv::cswm::Tunnel().pfnSignUpFault) fault(CSWM_SIGNUP_TLS_BROKEN);
  }
  TLOG(DIAG_LEVEL_WARN,
       "Receive remote data error , ready to resume! err:%lu, iRetValue:%d, iErrorCode=%d",
       static_cast<unsigned long>(err), result, errorClass);
  CSWM_MarkConnLost(conn);
  Diagnose_API_StaTLSConFailedTimes();
  // Frames already read still belong to the stream before the break.
  return total > 0 ? total : -1;
}

// Makes one attempt and returns the bytes accepted, 0 when the session cannot take them now, or -1
// when the connection is lost or has no session.
int CSWM_WriteRemote(CSWM_CONN_S* conn, const char* data, int length) {
  if (conn == nullptr || data == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error! at ssl write remote.");
    return -1;
  }
  if (conn->pstSslCtx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ctx is null!");
    return -1;
  }
  SSL* ssl = conn->pstSslCtx->pstSsl;
  if (ssl == nullptr) return -1;
  // errno is tested below even if the write succeeds, so a stale ENOMEM from an earlier call would
  // wrongly start the drop period.
  errno = 0;
  const int result = SSL_write(ssl, data, length);
  const int err = errno;
  if (err == EHOSTUNREACH || err == ENOMEM) {
    // Or-ed in, so that causes already recorded by others stay set.
    g_uliPhoneENomem.fetch_or(err == EHOSTUNREACH ? CSWM_EHOSTUNREACH_TLS : CSWM_ENOMEM_TLS);
    if (err == ENOMEM) g_ulENomemTimes.fetch_add(1);
    g_uliPhoneDropUdpsDuration.store(5);
    g_uliPhoneENomemOccurTime.store(CSWM_NowSeconds());
    // Fixed numbers keep the log the same on each platform: EHOSTUNREACH is 65 on Apple systems
    // but 113 on Linux.
    TLOG(DIAG_LEVEL_ERR, "WriteRemote %d error, so drop packet in %u seconds",
         err == EHOSTUNREACH ? 65 : 12, 5u);
  }
  if (result > 0) return result;
  const int errorClass = SSL_get_error(ssl, result);
  if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE ||
      errorClass == SSL_ERROR_WANT_X509_LOOKUP) {
    return 0;  // retry later with the same bytes
  }
  ERR_clear_error();
  if (HandshakeInProgress(conn)) {
    g_bStatusCallBackForbidden.store(1);
    TLOG(DIAG_LEVEL_ERR, "Write remote error when handshake start!");
  }
  TLOG(DIAG_LEVEL_ERR,
       "Send remote data error , ready to resume ! err:%lu, iRetValue:%d, iErrorCode:%d, len:%d",
       static_cast<unsigned long>(err), result, errorClass, length);
  CSWM_MarkConnLost(conn);
  Diagnose_API_StaTLSConFailedTimes();
  return -1;
}

// OpenSSL calls this during its own calls, with `where` as a bit mask. The renegotiation flag is 1
// from handshake start to handshake done; a handshake that fails never reaches the second event.
void CSWM_SSLInfoCB(const SSL*, int where, int ret) {
  if ((where & SSL_CB_HANDSHAKE_START) != 0) {
    g_bClientRenegotiate.store(1);
    TLOG(DIAG_LEVEL_NOTICE, "Handshake start,SSL timeout is %ds", g_iHanderShakeTimeout.load());
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
    g_bClientRenegotiate.store(0);
    TLOG(DIAG_LEVEL_NOTICE, "Handshake done!");
  }
  if ((where & SSL_CB_ALERT) != 0 && (where & SSL_CB_READ) != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "[%s]Alert error:[%s][%s]", "Read", SSL_alert_type_string_long(ret),
         SSL_alert_desc_string_long(ret));
    // The high byte of `ret` is the alert level and the low byte its description: 0x0230 is a
    // fatal alert 48, unknown CA.
    const int desc = ret & 0xFF;
    // Codes 41 to 46 concern certificates, 48 is an unknown CA and 10 an unexpected message.
    // Storing 0 makes CSWM_ReadRemote end a waiting sign-up with -14.
    if (desc == 10 || (desc >= 41 && desc <= 46) || desc == 48) g_bClientCertVerifyErr.store(0);
  }
}
