/*
 * Checks the text side of the HTTP proxy exchange without a socket: answers go in as strings, and
 * generated requests come back in a buffer. The parsing tests cover the status line, the headers
 * and the quick judgement of an answer. The request tests compare whole packets, so a change in
 * header order or spelling fails them. Credentials are decoded by Python, so that the encoder is
 * not checked against itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/process.h"
#include "tunnel/proxy/proxy.h"

namespace {

TEST(HttpStatusLine, AcceptsOnlyKnownVersionsAndShortNumericCodes) {
  const struct {
    const char* line;
    int ok;  // 0 parsed
    int status;
    const char* version;
  } cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n", 0, 407, "1.1"},
      {"HTTP/1.0 200 Connection established\r\n", 0, 200, "1.0"},
      {"HTTP/0.9 200\r\n", 0, 200, "0.9"},
      {"HTTP/2.0 200 OK\r\n", 1, 0, ""},
      {"HTTP/1.1 2000 OK\r\n", 1, 0, ""},
      {"HTTP/1.1 2x0 OK\r\n", 1, 0, ""},
      {"HTTP/1.1\r\n", 1, 0, ""},
      {"SSH-2.0-OpenSSH\r\n", 1, 0, ""},
      {"XXXXXXXXHTTP/1.1 200 OK\r\n", 1, 0, ""},  // first token longer than 11
      {"", 1, 0, ""},
  };
  for (const auto& c : cases) {
    // A fresh result for every line, so no field can carry over from the one before. Status and
    // version are compared just for lines that parse.
    CSWM_HTTP_RESULT_S r{};
    EXPECT_EQ(CSWM_PaserStatusLine(c.line, std::strlen(c.line), &r), c.ok) << c.line;
    if (c.ok == 0) {
      EXPECT_EQ(r.iStatus, c.status) << c.line;
      EXPECT_STREQ(r.acVersion, c.version) << c.line;
    }
  }
}

TEST(HttpHeaders, RecordsFirstChallengeSchemesCloseAndBodyLength) {
  const char* answer =
      "HTTP/1.1 407 Denied\r\n"
      "proxy-authenticate:   NTLM   \r\n"
      "Proxy-Authenticate: Basic realm=\"x\"\r\n"
      "Proxy-Connection: close\r\n"
      "Content-Length: 12\r\n"
      "\r\n"
      "Proxy-Authenticate: Digest\r\n";  // body: not a header
  // Header names match in any case, and the blanks around a value are dropped. The text kept is
  // that of the first challenge, while the scheme bits collect both.
  CSWM_HTTP_RESULT_S r{};
  ASSERT_EQ(CSWM_ParseHeaders(answer, std::strlen(answer), &r), 0);
  EXPECT_STREQ(r.acChallenge, "NTLM");
  EXPECT_EQ(r.ulSchemes, CSWM_HTTP_SCHEME_NTLM | CSWM_HTTP_SCHEME_BASIC);
  EXPECT_EQ(r.ulProxyClose, 1u);
  EXPECT_EQ(r.lContentLength, 12);
}

// The result is 0 for a tunnel, 2 for a 407 and 1 for anything else. HTTP/0.9 gives 1 here,
// although the status line parser accepts that version.
TEST(HttpBasicJudgement, ReadsOnlyTheStartOfTheAnswer) {
  const struct {
    const char* answer;
    int result;
  } cases[] = {{"HTTP/1.0 200 OK\r\n\r\n", 0},   {"http/1.1 200 x\r\n\r\n", 0},
               {"HTTP/1.1 407 x\r\n\r\n", 2},    {"HTTP/1.1 403 x\r\n\r\n", 1},
               {"HTTP/0.9 200 x\r\n\r\n", 1},    {"", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(CSWM_ParseHttpsResult(c.answer, std::strlen(c.answer)), c.result) << c.answer;
}

TEST(HttpRequest, BasicWithEmptyCredentialsLeavesOnlyTheScheme) {
  CMTM_PROXY_INFO_S proxy{};
  char buf[CSWM_HTTP_BASIC_MAX];
  // The address is in host byte order: 0x0A000001 is printed as 10.0.0.1.
  int n = CSWM_GenHttpPacket(0x0A000001, 443, buf, sizeof buf, 1, "Basic", &proxy);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "CONNECT 10.0.0.1:443 HTTP/1.0\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
            "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\nHost: 10.0.0.1\r\n"
            "Pragma: no-cache\r\nProxy-Authorization: Basic \r\n\r\n");
}

TEST(HttpRequest, BasicCredentialsAreBase64OfUserColonPassword) {
  CMTM_PROXY_INFO_S proxy{};
  std::strcpy(proxy.acUserName, "alice");
  // The password holds two non-ASCII bytes and a colon. They have to come through unchanged, and
  // just the first colon separates the user from the password.
  std::strcpy(proxy.acPassword, "p\xC3\xA4ss:word");
  char buf[CSWM_HTTP_BASIC_MAX];
  int n = CSWM_GenHttpPacket(0x7F000001, 8443, buf, sizeof buf, 1, "Basic", &proxy);
  ASSERT_GT(n, 0);
  std::string text(buf, static_cast<size_t>(n));
  auto r = orv::test::RunPython(
      "import base64,sys\n"
      "t=sys.stdin.buffer.read()\n"
      "line=[l for l in t.split(b'\\r\\n') if l.startswith(b'Proxy-Authorization: ')][0]\n"
      "sys.stdout.buffer.write(base64.b64decode(line.split(b' ')[2]))\n",
      text);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "alice:p\xC3\xA4ss:word");
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(HttpRequest, ConnectWithAndWithoutCredentials) {
  char buf[512];
  int n = CSWM_GenHttpConnectPacket(buf, sizeof buf, "1.2.3.4", 443, "NTLM abc=");
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "CONNECT 1.2.3.4:443 HTTP/1.0\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
            "Host: 1.2.3.4\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n"
            "Proxy-Authorization: NTLM abc=\r\nContent-Length: 0\r\n\r\n");
  // A null credential leaves the header out altogether, unlike the empty Basic login, which keeps
  // the header and its scheme.
  n = CSWM_GenHttpConnectPacket(buf, sizeof buf, "1.2.3.4", 443, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).find("Proxy-Authorization"), std::string::npos);
  // The request line takes 30 bytes and fits in 40, but the User-Agent line does not. The result
  // is -1, not a shortened request.
  EXPECT_EQ(CSWM_GenHttpConnectPacket(buf, 40, "1.2.3.4", 443, nullptr), -1);
}

}  // namespace
