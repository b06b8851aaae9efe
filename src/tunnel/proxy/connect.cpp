// Reaching the gateway through a proxy: kind selection, SOCKS5 CONNECT for the
// TLS connection and the SOCKS5 UDP association for the UDP channel.
#include <sys/ioctl.h>

#include <cstring>

#include "base/diagnose/log.h"
#include "base/vos/socket/vos_socket.h"
#include "tunnel/proxy/proxy_priv.h"

namespace {

using namespace orv::proxy;

// Wipes the init record however the call ends.
struct InitGuard {
  // Starts zeroed, so the record holds no stray bytes before FillInit copies the user name and
  // password in.
  SOCKS5_INIT_S rec{};
  ~InitGuard() { Wipe(&rec, sizeof rec); }
};

// Returns true only when Socks5_Init accepts the record. The guard stays with the caller, so the
// credentials in it are wiped when the caller's scope ends, whichever return is taken.
bool FillInit(InitGuard* g, uint32_t gatewayAddress, uint16_t gatewayPort,
              const CMTM_PROXY_INFO_S* proxy, uint32_t proxyAddress) {
  g->rec.ulGatewayAddr = gatewayAddress;
  g->rec.usGatewayPort = gatewayPort;
  g->rec.ulProxyAddr = proxyAddress;
  g->rec.usProxyPort = proxy->usProxyPort;
  // The length copied is that of the record's field, so the source field must be at least as long.
  std::memcpy(g->rec.acUserName, proxy->acUserName, sizeof g->rec.acUserName);
  std::memcpy(g->rec.acPassword, proxy->acPassword, sizeof g->rec.acPassword);
  return Socks5_Init(&g->rec) == 0;
}

}  // namespace

// Returns 0 with the connected socket in *sock, 1 for bad input or a failed init, or otherwise the
// code from Socks5_Processinput unchanged. *sock is written only on success.
int CSWM_ConnectServerBySocks5Proxy(uint32_t gatewayAddress, uint16_t gatewayPort,
                                    const CMTM_PROXY_INFO_S* proxy, uint32_t* proxyAddress,
                                    int* sock) {
  if (proxy == nullptr || proxyAddress == nullptr || sock == nullptr) {
    TLOG(1, "the value of input is err!");
    return 1;
  }
  InitGuard g;
  if (!FillInit(&g, gatewayAddress, gatewayPort, proxy, *proxyAddress)) {
    TLOG(1, " the init of socks5 was failed!");
    return 1;
  }
  SOCKS5_CTX_S* c = Socks5_Context();
  c->ulTcpUse = 1;
  int r = Socks5_Processinput(&g.rec, SOCKS5_CMD_CONNECT);
  if (r != 0) {
    TLOG(1, " the Connect of socks5 was failed!");
    // Closing through the pointer also sets the context's field to -1, so the context does not
    // keep a stale number.
    CloseSock(&c->iCtrlSock);
    return r;
  }
  // The control connection now carries the TLS connection and belongs to
  // the caller.
  *sock = c->iCtrlSock;
  // Without this the context would still name the socket, and a later close through it would cut
  // the caller's TLS connection.
  c->iCtrlSock = -1;
  return 0;
}

// Returns 0 with a non-blocking socket stored in sslCtx. On failure *error is -2 when the address
// does not resolve or the connect fails, -3 when the proxy wants authentication (result 2), and
// -100 for an unknown kind or a failed ioctl. With a null argument *error stays untouched.
int CSWM_ConnectWithProxy(CSWM_SSL_CTX_S* sslCtx, uint32_t gatewayAddress, uint16_t gatewayPort,
                          CMTM_PROXY_INFO_S* proxy, int* error) {
  if (sslCtx == nullptr || proxy == nullptr || error == nullptr) {
    WriteLog(DIAG_MODULE_DEFAULT, 1, "CSWM_ConnectWithProxy_CheckPara", __LINE__,
             "Parameter error! at connect with proxy.");
    return 1;
  }
  // One byte more than the 128 copied, so the text is terminated even when the field is completely
  // filled.
  char addressText[129];
  std::memcpy(addressText, proxy->acProxyAddr, 128);
  addressText[128] = '\0';
  uint32_t proxyAddress = 0;
  if (CSWM_ResolveProxyAddress(addressText, &proxyAddress) != 0) {
    TLOG(1, "Failed to get IP Address!!");
    *error = -2;
    return 1;
  }
  int s = -1;
  int r;
  switch (proxy->usProxyType) {
    case CSWM_PROXY_AUTO:
      // Any SOCKS5 failure, including result 2, leads on to the HTTP attempt, whose result then
      // replaces it.
      r = CSWM_ConnectServerBySocks5Proxy(gatewayAddress, gatewayPort, proxy, &proxyAddress, &s);
      if (r == 0) {
        // The kind that worked is written back to the caller's record. CSWM_Socks5UdpOpenWithProxy
        // reads that field later and refuses when it says HTTP.
        proxy->usProxyType = CSWM_PROXY_SOCKS5;
      } else {
        r = CSWM_ConnectServerByHTTPProxy(gatewayAddress, gatewayPort, proxy, &proxyAddress, &s);
        if (r == 0) proxy->usProxyType = CSWM_PROXY_HTTP;
        else TLOG(1, "Connect with SOCKS5 and HTTP proxy  were Failed!");
      }
      if (r == 0) ReportKind(proxy->usProxyType);
      break;
    case CSWM_PROXY_SOCKS5:
      r = CSWM_ConnectServerBySocks5Proxy(gatewayAddress, gatewayPort, proxy, &proxyAddress, &s);
      if (r != 0) TLOG(1, "Connect with SOCKS5 proxy was Failed!");
      break;
    case CSWM_PROXY_HTTP:
      r = CSWM_ConnectServerByHTTPProxy(gatewayAddress, gatewayPort, proxy, &proxyAddress, &s);
      if (r != 0) TLOG(1, "Connect with HTTP proxy was Failed!");
      break;
    default:
      *error = -100;
      return 1;
  }
  if (r != 0) {
    if (r == 2) {
      WriteLog(DIAG_MODULE_DEFAULT, 1, "CSWM_ConnectWithProxy_AdaptErr", __LINE__,
               "Connect with SOCKS5 and HTTP proxy  need to authenticate!");
      *error = -3;
    } else {
      *error = -2;
    }
    return r;
  }
  // The proxy exchange ran on a blocking socket; a nonzero FIONBIO argument switches it to
  // non-blocking before it is handed over.
  int on = 1;
  if (VOS_IoctlSocket(s, FIONBIO, &on) != 0) {
    CloseSock(&s);
    *error = -100;
    return 1;
  }
  sslCtx->iSock = s;
  return 0;
}

int CSWM_Socks5UdpOpenWithProxy(uint32_t gatewayAddress, uint16_t gatewayPort,
                                const CMTM_PROXY_INFO_S* proxy, int* sock) {
  if (proxy == nullptr || sock == nullptr) return 1;
  // An HTTP CONNECT tunnel carries a TCP stream only, so there is no way to pass datagrams through
  // it.
  if (proxy->usProxyType == CSWM_PROXY_HTTP) {
    TLOG(1, "Forbid to create udp socket when connect with http proxy!");
    return 1;
  }
  char addressText[129];
  std::memcpy(addressText, proxy->acProxyAddr, 128);
  addressText[128] = '\0';
  uint32_t proxyAddress = 0;
  if (CSWM_ResolveProxyAddress(addressText, &proxyAddress) != 0) return 1;
  InitGuard g;
  // Must come before Socks5_UDP_Open, which is given nothing but sock: the endpoints and
  // credentials go in through this init.
  if (!FillInit(&g, gatewayAddress, gatewayPort, proxy, proxyAddress)) return 1;
  return Socks5_UDP_Open(sock);
}
