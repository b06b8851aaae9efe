// HTTP CONNECT through a proxy: the plain request, then Basic or NTLM when
// the proxy answers 407.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "tunnel/proxy/proxy_priv.h"

namespace {

using namespace orv::proxy;

// Carries its own line break, so the packet builders can put it straight in front of the next
// header.
constexpr const char kAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n";

// Sends request, reads the answer head into result; 0 ok, 1 failure.
int Exchange(int sock, const char* request, size_t length, CSWM_HTTP_RESULT_S* result) {
  // A failed send, a missing head and a malformed status line all come back as 1. A status such as
  // 407 is still a success here; the caller judges it from result.
  if (!SendAll(sock, request, length)) return 1;
  std::vector<char> answer(CSWM_HTTP_ANSWER_MAX + 1);
  int n = CSWM_RecvHttpHead(sock, answer.data(), answer.size());
  if (n <= 0) return 1;
  if (CSWM_PaserStatusLine(answer.data(), static_cast<size_t>(n), result) != 0) return 1;
  CSWM_ParseHeaders(answer.data(), static_cast<size_t>(n), result);
  return 0;
}

}  // namespace

// Builds a complete CONNECT request and returns its length without the terminator, or -1.
// Credentials is the full header value with its scheme, such as "NTLM " and the token; null leaves
// the Proxy-Authorization line out, as in the first attempt.
int CSWM_GenHttpConnectPacket(char* buffer, size_t size, const char* addressText, uint16_t port,
                              const char* credentials) {
  if (buffer == nullptr || addressText == nullptr) return -1;
  int n;
  if (credentials == nullptr) {
    n = std::snprintf(buffer, size,
                      "CONNECT %s:%d HTTP/1.0\r\n%sHost: %s\r\nProxy-Connection: Keep-Alive\r\n"
                      "Pragma: no-cache\r\nContent-Length: 0\r\n\r\n",
                      addressText, port, kAgent, addressText);
  } else {
    n = std::snprintf(buffer, size,
                      "CONNECT %s:%d HTTP/1.0\r\n%sHost: %s\r\nProxy-Connection: Keep-Alive\r\n"
                      "Pragma: no-cache\r\nProxy-Authorization: %s\r\nContent-Length: 0\r\n\r\n",
                      addressText, port, kAgent, addressText, credentials);
  }
  // snprintf returns the length it would have needed, so a result of size or more means the text
  // was cut. Sending it would give the proxy a request without its closing blank line.
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  return n;
}

// Builds the CONNECT request with a Proxy-Authorization line for the given scheme and returns its
// length or -1. The user name and password are added only when bit 0 of flags is set and at least
// one of them is not empty.
int CSWM_GenHttpPacket(uint32_t gatewayAddress, uint16_t gatewayPort, char* buffer, size_t size,
                       uint32_t flags, const char* scheme, const CMTM_PROXY_INFO_S* proxy) {
  if (buffer == nullptr || scheme == nullptr || size == 0) return -1;
  char dotted[16];
  DottedText(gatewayAddress, dotted);
  std::string out;
  char line[128];
  std::snprintf(line, sizeof line, "CONNECT %s:%d HTTP/1.0\r\n", dotted, gatewayPort);
  out += line;
  out += kAgent;
  out += "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n";
  std::snprintf(line, sizeof line, "Host: %s\r\n", dotted);
  out += line;
  out += "Pragma: no-cache\r\n";
  // This header is written last because the Base64 text is appended directly to it, and the
  // closing line breaks then end both the header and the head.
  std::snprintf(line, sizeof line, "Proxy-Authorization: %s ", scheme);
  out += line;
  if ((flags & 1) && proxy != nullptr &&
      (proxy->acUserName[0] != '\0' || proxy->acPassword[0] != '\0')) {
    char pair[512];
    // The precision stops each read after 256 characters, so an unterminated field is not read
    // beyond that. For user "u" and password "p" the pair is "u:p", which is "dTpw" in Base64.
    int p = std::snprintf(pair, sizeof pair, "%.*s:%.*s", 256, proxy->acUserName, 256,
                          proxy->acPassword);
    // Two full fields need 256 + 1 + 256 = 513 characters, which do not fit in 512 with a
    // terminator, so this case can really occur.
    if (p < 0 || static_cast<size_t>(p) >= sizeof pair) {
      Wipe(pair, sizeof pair);
      Wipe(out.data(), out.size());
      return -1;  // would be cut: refuse rather than send wrong credentials
    }
    char* b64 = Tools_String_Code_Base64(reinterpret_cast<unsigned char*>(pair),
                                         static_cast<unsigned>(p));
    Wipe(pair, sizeof pair);
    if (b64 == nullptr) return -1;
    out += b64;
    // The encoded text is as good as the password, so it is cleared before its memory goes back to
    // the heap.
    Wipe(b64, std::strlen(b64));
    std::free(b64);
  }
  out += "\r\n\r\n";
  int result = -1;
  // Strictly smaller, because the copy also takes the terminator.
  if (out.size() < size) {
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    result = static_cast<int>(out.size());
  }
  Wipe(out.data(), out.size());
  return result;
}

// Sends one Basic request on a connected socket and returns 0 for success, 2 for a repeated 407
// and 1 for other failures. The socket stays open in each case; closing it is left to the caller.
// With a null proxy the credentials come from the registered reader.
int CSWM_GetBasicConnectResult(int sock, uint32_t gatewayAddress, uint16_t gatewayPort,
                               const CMTM_PROXY_INFO_S* proxy) {
  CMTM_PROXY_INFO_S fresh{};
  const CMTM_PROXY_INFO_S* info = proxy;
  if (info == nullptr) {
    auto read = InfoReader();
    if (read == nullptr || read(&fresh) != 0) {
      TLOG(1, "The Value of PorxyInfo is NULL or the Value of return is 1!");
      Wipe(&fresh, sizeof fresh);
      return 1;
    }
    info = &fresh;
  }
  std::vector<char> buf(CSWM_HTTP_BASIC_MAX);
  int n = CSWM_GenHttpPacket(gatewayAddress, gatewayPort, buf.data(), buf.size(), 1, "Basic", info);
  // The packet now holds what is needed, so the fetched copy is cleared before any network wait.
  // When the caller supplied the record, fresh is still all zero and this changes nothing.
  Wipe(&fresh, sizeof fresh);
  if (n <= 0) return 1;
  bool sent = SendAll(sock, buf.data(), static_cast<size_t>(n));
  // Clears the credentials whether or not the send worked, and before the same buffer takes the
  // answer.
  Wipe(buf.data(), buf.size());
  if (!sent) return 1;
  int got = CSWM_RecvHttpHead(sock, buf.data(), buf.size());
  if (got <= 0) return 1;
  return CSWM_ParseHttpsResult(buf.data(), static_cast<size_t>(got));
}

// Uses the connection in *sock, or opens a new one when it is negative. On success the open socket
// stays in *sock; on failure it is closed and *sock becomes -1, so the caller must not use an old
// copy of the number.
int CSWM_ConnectHTTPProxyWithBasic(uint32_t proxyAddress, uint16_t proxyPort, int* sock,
                                   uint32_t gatewayAddress, uint16_t gatewayPort,
                                   const CMTM_PROXY_INFO_S* proxy) {
  if (sock == nullptr) return 1;
  if (*sock < 0) {
    *sock = ConnectBlocking(proxyAddress, proxyPort);
    if (*sock < 0) {
      TLOG(1, " Tcp BlockConnect was Failed!");
      return 1;
    }
  }
  int r = CSWM_GetBasicConnectResult(*sock, gatewayAddress, gatewayPort, proxy);
  if (r != 0) CloseSock(sock);
  return r;
}

// Runs both NTLM rounds on one connection, because the scheme authenticates the connection and not
// the single request. Returns 0 when the tunnel is open, 2 when the proxy rejects the final
// message with 407, and 1 otherwise. It does not close sock.
int CSWM_ConnectHTTPProxyWithNTLM(int sock, const char* addressText, uint16_t port,
                                  const CMTM_PROXY_INFO_S* proxy) {
  CMTM_PROXY_INFO_S fresh{};
  if (proxy == nullptr) {
    auto read = InfoReader();
    if (read == nullptr || read(&fresh) != 0) {
      Wipe(&fresh, sizeof fresh);
      return 1;
    }
    // The pointer now refers to the local record, so fresh may be wiped only after the last use of
    // proxy, at the end.
    proxy = &fresh;
  }
  std::vector<char> token(CSWM_HTTP_ANSWER_MAX);
  std::vector<char> request(CSWM_HTTP_ANSWER_MAX + 1);
  CSWM_HTTP_RESULT_S result{};
  int ret = 1;
  // Runs once; each break leads to the shared wipes below, so no failure path skips them.
  do {
    std::string cred = "NTLM ";
    if (CSWM_NtlmNegotiateToken(token.data(), token.size()) != 0) break;
    cred += token.data();
    int n = CSWM_GenHttpConnectPacket(request.data(), request.size(), addressText, port,
                                      cred.c_str());
    if (n <= 0 || Exchange(sock, request.data(), static_cast<size_t>(n), &result) != 0) break;
    // Without a challenge there is nothing to answer: either the proxy has already opened the
    // tunnel, or the attempt failed.
    if (result.acChallenge[0] == '\0') {
      ret = result.iStatus >= 200 && result.iStatus < 400 ? 0 : 1;
      break;
    }
    const char* challenge = result.acChallenge;
    // The challenge text points into result, which the second Exchange overwrites, so the token
    // must be built from it before then.
    if (strncasecmp(challenge, "NTLM", 4) != 0) break;
    challenge += 4;
    while (*challenge == ' ' || *challenge == '\t') ++challenge;
    // The challenge came with a 407 whose body must go before we answer.
    if (CSWM_SkipHttpBody(sock, &result) != 0) break;
    if (CSWM_NtlmAuthenticateToken(challenge, proxy, token.data(), token.size()) != 0) break;
    cred = "NTLM ";
    cred += token.data();
    n = CSWM_GenHttpConnectPacket(request.data(), request.size(), addressText, port,
                                  cred.c_str());
    // The request buffer has its own copy by now; that one is cleared after the loop.
    Wipe(cred.data(), cred.size());
    if (n <= 0 || Exchange(sock, request.data(), static_cast<size_t>(n), &result) != 0) break;
    if (result.iStatus >= 200 && result.iStatus < 400) ret = 0;
    else ret = result.iStatus == 407 ? 2 : 1;
  } while (false);
  Wipe(&fresh, sizeof fresh);
  Wipe(token.data(), token.size());
  Wipe(request.data(), request.size());
  return ret;
}

// Returns 0 with the tunnel socket in *sock, 2 when authentication did not succeed and 1 for other
// failures. It asks without credentials first, and the 407 answer decides which schemes are tried.
// On failure the local socket is closed and *sock is not written.
int CSWM_ConnectServerByHTTPProxy(uint32_t gatewayAddress, uint16_t gatewayPort,
                                  const CMTM_PROXY_INFO_S* proxy, uint32_t* proxyAddress,
                                  int* sock) {
  if (proxy == nullptr || proxyAddress == nullptr || sock == nullptr) return 1;
  std::vector<char> buf(CSWM_HTTP_ANSWER_MAX + 1);
  int s = ConnectBlocking(*proxyAddress, proxy->usProxyPort);
  if (s < 0) {
    TLOG(1, "TCP connect is Failed!");
    return 1;
  }
  char dotted[16];
  DottedText(gatewayAddress, dotted);
  int n = CSWM_GenHttpConnectPacket(buf.data(), buf.size(), dotted, gatewayPort, nullptr);
  if (n <= 0) {
    TLOG(1, "Get connectPacket is Failed!");
    CloseSock(&s);
    return 1;
  }
  CSWM_HTTP_RESULT_S result{};
  if (Exchange(s, buf.data(), static_cast<size_t>(n), &result) != 0) {
    CloseSock(&s);
    return 1;
  }
  // Only an exact 200 opens the tunnel here. The head was read byte by byte, so the gateway's
  // first bytes are still waiting in the socket.
  if (result.iStatus == 200) {
    *sock = s;
    return 0;
  }
  if (result.iStatus != 407) {
    CloseSock(&s);
    return 1;
  }
  // Reuse the connection only when the proxy keeps it and the 407 body can
  // be read off completely; otherwise its leftovers would poison the next
  // answer.
  if (result.ulProxyClose || std::strcmp(result.acVersion, "1.0") == 0 ||
      CSWM_SkipHttpBody(s, &result) != 0) {
    // The schemes read from the first answer stay in result, so the new connection can go straight
    // to authentication.
    CloseSock(&s);
    s = ConnectBlocking(*proxyAddress, proxy->usProxyPort);
    if (s < 0) return 1;
  }
  // NTLM is tried before Basic, which sends the password merely encoded. When both are offered,
  // Basic is reached only after NTLM has failed.
  if (result.ulSchemes & CSWM_HTTP_SCHEME_NTLM) {
    int r = CSWM_ConnectHTTPProxyWithNTLM(s, dotted, gatewayPort, proxy);
    if (r == 0) {
      TLOG(3, " NTLM auth was ok!");
      *sock = s;
      return 0;
    }
    TLOG(2, " NTLM auth  was failed, the value of iRet is %d", r);
    // The NTLM attempt leaves the connection in an unknown state.
    CloseSock(&s);
  }
  // Here s is either the open connection, if NTLM was not offered, or -1 after a failed NTLM
  // attempt. In the second case the Basic call connects anew.
  if (result.ulSchemes & CSWM_HTTP_SCHEME_BASIC) {
    int r = CSWM_ConnectHTTPProxyWithBasic(*proxyAddress, proxy->usProxyPort, &s, gatewayAddress,
                                           gatewayPort, proxy);
    if (r == 2) {
      TLOG(3, " Need basic authenticate!");
      return 2;
    }
    if (r == 0) {
      TLOG(3, " Basic auth was ok!");
      *sock = s;
      return 0;
    }
    TLOG(2, " Basic auth  was failed, the value of iRet is %d", r);
  }
  // After a failed Basic attempt s is already -1 and this does nothing. It matters when the proxy
  // offered neither scheme and the connection is still open.
  CloseSock(&s);
  return 2;
}
