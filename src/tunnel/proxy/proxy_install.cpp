// Start-up wiring of the gateway proxies into the connection manager and the
// tunnel session. It lives with the proxy clients, which reach the connection
// manager and the session, so that the connection manager itself reaches
// neither; only programs that install the proxies link them.
#include <cstdlib>
#include <cstring>

#include "security/crypt/app_crypt.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/proxy/proxy.h"

namespace {

// The SOCKS5 context keeps its password as app-encrypted text. That form
// has no encoding of zero bytes, but a proxy without authentication comes
// with an empty password: it is kept as an empty text (nothing to hide).
int SealPassword(const char* plain, uint32_t length, char** outText) {
  if (outText == nullptr) return 1;
  if (length == 0) {
    *outText = static_cast<char*>(std::calloc(1, 1));
    return *outText != nullptr ? 0 : 1;
  }
  return Orvanta_EncryptAndEncode(plain, length, outText);
}

int OpenPassword(const char* text, char** outBuffer, uint32_t* outLength) {
  if (text == nullptr || outBuffer == nullptr || outLength == nullptr) return 1;
  if (text[0] == '\0') {
    *outBuffer = static_cast<char*>(std::calloc(1, 1));
    *outLength = 0;
    return *outBuffer != nullptr ? 0 : 1;
  }
  return Orvanta_DecodeAndDecrypt(text, outBuffer, outLength);
}

void ReportKindToTunnelManager(uint16_t kind) { CMTM_API_SetProxyType(kind); }

}  // namespace

void CSWM_API_InstallProxies(void) {
  CSWM_PROXY_HOOKS_S proxy{};
  CSWM_FillProxyHooks(&proxy);
  proxy.pfnAbortWait = CSWM_ProxyAbortWait;
  CSWM_SetProxyHooks(&proxy);

  CSWM_TUNNEL_HOOKS_S tunnel{};
  CSWM_GetTunnelManagerHooks(&tunnel);
  tunnel.pfnGetProxyInfo = CMTM_API_GetProxyInfo;
  CSWM_SetTunnelManagerHooks(&tunnel);

  CSWM_SetProxyInfoReader(CMTM_API_GetProxyInfo);
  CSWM_SetProxyTypeReporter(ReportKindToTunnelManager);
  Socks5_SetSecretCipher(SealPassword, OpenPassword);
}
