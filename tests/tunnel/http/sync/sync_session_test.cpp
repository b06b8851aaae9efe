// Synchronous sessions against a python3 origin on loopback, plain and in
// every TLS mode, with a PKI made by the openssl command.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/resources.h"
#include "tunnel/http/http_cache.h"
#include "tunnel/http/http_priv.h"
#include "tunnel/http/kvy_http_sync.h"
#include "tunnel/http/origin_server.h"

namespace {

using orv::test::http::OriginServer;
using orv::test::http::ServerTls;
using orv::test::http::TestPki;

// Declared first: ctest runs every test in its own process, and so does a
// plain run of this file in definition order.
TEST(SyncHttpBeforeInit, EveryOperationReportsNotInitialised) {
  // The zeroed parameters and handle 0 are both accepted once the layer is up, so every refusal
  // here comes from the missing initialisation alone. The test is a plain TEST because the
  // SyncHttp fixture calls kvy_http_init in SetUp and would end the state it needs.
  HTTP_SESSION_PARA_S para{};
  uint32_t h = 0;
  HTTP_REQUEST_LINE_S line{"GET", "/"};
  HTTP_BODY_S body{"x", 1};
  HTTP_SYN_RSP_S* rsp = nullptr;
  EXPECT_EQ(kvy_http_createhandle(&para, &h), HTTP_ERR_NOT_INIT);
  EXPECT_EQ(kvy_http_closehandle(0), HTTP_ERR_NOT_INIT);
  EXPECT_EQ(kvy_http_setrequestline(0, &line), HTTP_ERR_NOT_INIT);
  EXPECT_EQ(kvy_http_addheadcontent(0, "a", "b"), HTTP_ERR_NOT_INIT);
  EXPECT_EQ(kvy_http_setbody(0, &body), HTTP_ERR_NOT_INIT);
  EXPECT_EQ(kvy_http_reqsynsend(0, &rsp), HTTP_ERR_NOT_INIT);
  EXPECT_EQ(kvy_setopt_mtm(0, 0), HTTP_ERR_NOT_INIT);
}

// Initialises the layer before each test and checks the watched resources after it. TearDown
// closes no session and releases no response, so each test must do both: the session table is
// shared by the process, and several tests expect exact handle numbers, counted from 0.
class SyncHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    resources_.Add("relay threads", [] { return orv::http::ActiveRelays(); });
    resources_.Start();
    ASSERT_EQ(kvy_http_init(), HTTP_OK);
  }
  void TearDown() override { resources_.ExpectBack(); }
  orv::test::ResourceCheck resources_;

  // A session straight to the origin (tunnel switch off).
  static uint32_t Open(const HTTP_SESSION_PARA_S& para) {
    // 99 lies outside the table of sixteen, so it shows whether the create wrote a handle. The
    // checks are EXPECT because an ASSERT cannot be used in a function that returns a value.
    uint32_t h = 99;
    EXPECT_EQ(kvy_http_createhandle(&para, &h), HTTP_OK);
    EXPECT_EQ(kvy_setopt_mtm(h, 0), HTTP_OK);
    return h;
  }
  static HTTP_SESSION_PARA_S Plain(uint16_t port) {
    // The zeroed fields give TLS mode 0 and null file names. The host is a string literal, so the
    // pointer stays valid in the returned copy.
    HTTP_SESSION_PARA_S p{};
    p.pcHost = "127.0.0.1";
    p.hostPort = port;
    return p;
  }
  // Sends method + url on the session; returns the result and the response.
  static std::pair<int, HTTP_SYN_RSP_S*> Send(uint32_t h, const char* method, const char* url) {
    // The line holds only pointers to the caller's strings, and the request line must be set again
    // before each send because a send resets it. A response that comes back belongs to the caller,
    // who hands it to kvy_http_releasesynrsp; on failure the second member is null.
    HTTP_REQUEST_LINE_S line{method, url};
    int rc = kvy_http_setrequestline(h, &line);
    if (rc != HTTP_OK) return {rc, nullptr};
    HTTP_SYN_RSP_S* rsp = nullptr;
    rc = kvy_http_reqsynsend(h, &rsp);
    return {rc, rsp};
  }
  static std::vector<std::pair<std::string, std::string>> Headers(const HTTP_SYN_RSP_S* rsp) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto* n = rsp->pstHeadList; n != nullptr; n = n->pstNext) out.emplace_back(n->pcName, n->pcValue);
    return out;
  }
  static std::string Header(const HTTP_SYN_RSP_S* rsp, const std::string& name) {
    // The range-for keeps the temporary vector alive for the whole loop, and the return copies the
    // value out before the vector goes.
    for (auto& [k, v] : Headers(rsp)) {
      if (k == name) return v;
    }
    return "<none>";
  }
};

// SetUp has already initialised the layer, so both calls here are repeats. They must succeed and
// leave the session table usable, with slot 0 still the first one handed out.
TEST_F(SyncHttp, InitIsIdempotentAndTheFileStoreHookInitialises) {
  EXPECT_EQ(KVY_HTTP_FsmGlobalInit(), HTTP_OK);
  EXPECT_EQ(kvy_http_init(), HTTP_OK);
  uint32_t h = 99;
  HTTP_SESSION_PARA_S para{};
  ASSERT_EQ(kvy_http_createhandle(&para, &h), HTTP_OK);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
}

// Handles are table indexes given out lowest first, 0 to 15. With the table full, closing 5 leaves
// exactly one free slot, so the next create must return 5.
TEST_F(SyncHttp, SixteenSessionsThenNoneFreeAndAClosedOneIsReused) {
  HTTP_SESSION_PARA_S para{};
  std::vector<uint32_t> handles;
  for (int i = 0; i < 16; ++i) {
    uint32_t h = 99;
    ASSERT_EQ(kvy_http_createhandle(&para, &h), HTTP_OK);
    EXPECT_EQ(h, static_cast<uint32_t>(i));
    handles.push_back(h);
  }
  uint32_t extra = 99;
  EXPECT_EQ(kvy_http_createhandle(&para, &extra), HTTP_ERR_NO_SESSION);
  EXPECT_EQ(kvy_http_closehandle(5), HTTP_OK);
  EXPECT_EQ(kvy_http_closehandle(5), HTTP_OK);  // idle stays idle
  HTTP_REQUEST_LINE_S line{"GET", "http://h/x"};
  // An index inside the table whose session is closed gives HTTP_ERR_NOT_OPEN; an index past the
  // table, such as 16, gives HTTP_ERR_HANDLE.
  EXPECT_EQ(kvy_http_setrequestline(5, &line), HTTP_ERR_NOT_OPEN);
  ASSERT_EQ(kvy_http_createhandle(&para, &extra), HTTP_OK);
  EXPECT_EQ(extra, 5u);
  // The list still holds 5, which now names the reopened session, so this loop closes all sixteen.
  for (uint32_t h : handles) EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
}

TEST_F(SyncHttp, ArgumentsAreCheckedBeforeAnythingIsSent) {
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  // The rows below keep c_str() pointers into this string and into the PKI's strings, so both must
  // outlive the table.
  const std::string missing = pki.dir.file("missing.pem");
  struct Case {
    const char* what;
    // Filled by position: host, port, TLS mode, CA file, client certificate, its type, client key,
    // its type, then two more fields. A new member in the middle of the struct would shift every
    // row.
    HTTP_SESSION_PARA_S para;
    int expected;
  };
  // The port is checked only when a host is given, which is why port 0 passes with an empty host.
  // Mode 2 needs a CA file that exists; modes 3 and 4 also need the client certificate and key,
  // with their types.
  const Case cases[] = {
      {"port 0 with a host", {"h", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}, HTTP_ERR_PARA},
      {"port above 65535", {"h", 65536, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}, HTTP_ERR_PARA},
      {"port unchecked without host", {"", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}, HTTP_OK},
      {"TLS mode 5", {"h", 1, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}, HTTP_ERR_TLS_MODE},
      {"mode 2 without CA", {"h", 1, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}, HTTP_ERR_PARA},
      {"mode 2 missing CA file",
       {"h", 1, 2, missing.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0},
       HTTP_ERR_PARA},
      {"mode 2 with CA", {"h", 1, 2, pki.ca.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1}, HTTP_OK},
      {"mode 3 without key type",
       {"h", 1, 3, pki.ca.c_str(), pki.clientCert.c_str(), "PEM", pki.clientKey.c_str(), nullptr, nullptr, 0},
       HTTP_ERR_PARA},
      {"mode 4 missing key file",
       {"h", 1, 4, pki.ca.c_str(), pki.clientCert.c_str(), "PEM", missing.c_str(), "PEM", nullptr, 0},
       HTTP_ERR_PARA},
      {"mode 4 complete",
       {"h", 1, 4, pki.ca.c_str(), pki.clientCert.c_str(), "PEM", pki.clientKey.c_str(), "PEM", nullptr, 1},
       HTTP_OK},
  };
  for (const Case& c : cases) {
    uint32_t h = 99;
    EXPECT_EQ(kvy_http_createhandle(&c.para, &h), c.expected) << c.what;
    if (c.expected == HTTP_OK) {
      EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
    } else {
      // A refused create must not touch the caller's handle.
      EXPECT_EQ(h, 99u) << c.what;
    }
  }
  // A rejected session went back to the table: all sixteen can still open.
  HTTP_SESSION_PARA_S plain{};
  // Seven rows above were refused. Had one of them kept its slot, the numbers here would skip it
  // and the last create would find no room.
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t h = 99;
    ASSERT_EQ(kvy_http_createhandle(&plain, &h), HTTP_OK);
    EXPECT_EQ(h, i);
  }
  for (uint32_t i = 0; i < 16; ++i) kvy_http_closehandle(i);

  uint32_t h = 99;
  EXPECT_EQ(kvy_http_createhandle(nullptr, &h), HTTP_ERR_PARA);
  // This session has no host of its own, which is what makes the path-only URL below an error.
  ASSERT_EQ(kvy_http_createhandle(&plain, &h), HTTP_OK);
  HTTP_REQUEST_LINE_S noMethod{nullptr, "/x"};
  HTTP_REQUEST_LINE_S noSlash{"GET", "http://host:80"};
  HTTP_REQUEST_LINE_S pathOnly{"GET", "/x"};
  // A null pointer is refused when the length is 3, while a body of length 0 is accepted.
  HTTP_BODY_S nullBytes{nullptr, 3};
  HTTP_BODY_S empty{"", 0};
  EXPECT_EQ(kvy_http_setrequestline(h, nullptr), HTTP_ERR_PARA);
  EXPECT_EQ(kvy_http_setrequestline(h, &noMethod), HTTP_ERR_PARA);
  EXPECT_EQ(kvy_http_setrequestline(h, &noSlash), HTTP_ERR_URL);
  EXPECT_EQ(kvy_http_setrequestline(h, &pathOnly), HTTP_ERR_URL);  // no host anywhere
  EXPECT_EQ(kvy_http_addheadcontent(h, nullptr, "v"), HTTP_ERR_HEAD_NAME);
  EXPECT_EQ(kvy_http_addheadcontent(h, "n", nullptr), HTTP_ERR_PARA);
  EXPECT_EQ(kvy_http_setbody(h, nullptr), HTTP_ERR_PARA);
  EXPECT_EQ(kvy_http_setbody(h, &nullBytes), HTTP_ERR_PARA);
  EXPECT_EQ(kvy_http_setbody(h, &empty), HTTP_OK);
  EXPECT_EQ(kvy_http_reqsynsend(h, nullptr), HTTP_ERR_PARA);
  // Both arguments are wrong here, and the result shows that the handle is checked before the
  // response pointer.
  EXPECT_EQ(kvy_http_reqsynsend(16, nullptr), HTTP_ERR_HANDLE);
  EXPECT_EQ(kvy_http_closehandle(16), HTTP_ERR_HANDLE);
  EXPECT_EQ(kvy_http_releasesynrsp(nullptr), HTTP_ERR_PARA);
  EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
}

TEST(SyncHttpUrl, RequestUrlTakesTheModesSchemeAndTheSessionsHost) {
  struct Case {
    const char* url;
    uint32_t mode;
    const char* host;
    const char* port;
    int rc;
    const char* full;
  };
  const Case cases[] = {
      {"https://example.org/a/b?q=1", 0, "", "", HTTP_OK, "http://example.org/a/b?q=1"},
      {"http://example.org:81/a", 2, "other", "9", HTTP_OK, "https://example.org:81/a"},
      {"/path/x", 2, "gw.example", "8443", HTTP_OK, "https://gw.example:8443/path/x"},
      {"/path/x", 0, "gw.example", "", HTTP_OK, "http://gw.example/path/x"},
      {"example.org/a", 1, "", "", HTTP_OK, "https://example.org/a"},
      {"http:///a", 0, "h", "1", HTTP_OK, "http://h:1/a"},
      {"https://example.org", 0, "h", "1", HTTP_ERR_URL, ""},
      {"example.org", 0, "h", "1", HTTP_ERR_URL, ""},
      {"/a", 0, "", "", HTTP_ERR_URL, ""},
  };
  for (const Case& c : cases) {
    std::string out = "unset";
    EXPECT_EQ(orv::httpsync::BuildUrl(c.url, c.mode, c.host, c.port, &out), c.rc) << c.url;
    // The output is compared on success only; the empty text in the failing rows is a filler.
    if (c.rc == HTTP_OK) {
      EXPECT_EQ(out, c.full) << c.url;
    }
  }
}

TEST(SyncHttpCollect, HeaderLinesBecomeTrimmedPairsInArrivalOrder) {
  // The zeroed block is an empty response, with no headers and no body, for the two collectors to
  // grow. It is released at the end like one that came from a send.
  auto* rsp = static_cast<HTTP_SYN_RSP_S*>(std::calloc(1, sizeof(HTTP_SYN_RSP_S)));
  const char* lines[] = {"HTTP/1.1 200 OK\r\n", "A:  two spaces\r\n", "NoColon\r\n", ": no name\r\n",
                         "B  : lf only\n",      "C:\r\n",            "\r\n"};
  for (const char* l : lines) {
    std::string copy = l;
    // The callbacks have libcurl's write-callback form, where returning less than the given size
    // aborts the transfer. Lines that are dropped, such as the status line or "NoColon", must
    // therefore still report their full size.
    EXPECT_EQ(orv::httpsync::CollectHeader(copy.data(), 1, copy.size(), rsp), copy.size()) << l;
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (auto* n = rsp->pstHeadList; n != nullptr; n = n->pstNext) got.emplace_back(n->pcName, n->pcValue);
  const std::vector<std::pair<std::string, std::string>> want = {{"A", "two spaces"}, {"B", "lf only"}, {"C", ""}};
  EXPECT_EQ(got, want);
  // The explicit length keeps the NUL inside the second piece; without it the string would end
  // after "c". The pieces add up to 2 + 3 = 5 bytes.
  std::string a = "ab", b = std::string("c\0d", 3);
  orv::httpsync::CollectBody(a.data(), 1, a.size(), rsp);
  orv::httpsync::CollectBody(b.data(), 1, b.size(), rsp);
  ASSERT_EQ(rsp->ulBodyLen, 5u);
  // Six bytes are compared for a length of 5: the collector keeps a NUL after the body that the
  // length does not count.
  EXPECT_EQ(std::string(rsp->pcBody, 6), std::string("abc\0d\0", 6));
  EXPECT_EQ(kvy_http_releasesynrsp(rsp), HTTP_OK);
}

// ---- Against the origin, in every TLS mode ----------------------------------------

struct ModeCase {
  uint32_t mode;
  // When true the origin is given the CA and demands a client certificate signed by it; when false
  // its CA is empty and it asks for none.
  bool clientCertRequired;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from SyncHttp.
class SyncHttpTls : public SyncHttp, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SyncHttpTls, RequestAndResponseArriveWhole) {
  const ModeCase mc = GetParam();
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  ServerTls tls;
  // In mode 0 the settings stay empty, and the origin then speaks plain HTTP.
  if (mc.mode != HTTP_TLS_NONE) tls = {pki.serverCert, pki.serverKey, mc.clientCertRequired ? pki.ca : ""};
  OriginServer server(tls);
  ASSERT_TRUE(server.ok());
  server.SetRoutes(R"({"/r?x=1": {"status": 201, "headers": [["X-One", "a b"], ["X-Two", "  spaced"]],
                       "body": "line1\nline2\u0000tail"}})");

  HTTP_SESSION_PARA_S para{};
  para.pcHost = "localhost";
  para.hostPort = server.port();
  para.ulTlsMode = mc.mode;
  para.pcCaFile = pki.ca.c_str();
  para.iVerifyHost = 1;
  if (mc.mode >= HTTP_TLS_CLIENT_CERT) {
    para.pcCertFile = pki.clientCert.c_str();
    para.pcCertType = "PEM";
    para.pcKeyFile = pki.clientKey.c_str();
    para.pcKeyType = "PEM";
  }
  const uint32_t h = Open(para);
  HTTP_REQUEST_LINE_S line{"PUT", "/r?x=1"};
  ASSERT_EQ(kvy_http_setrequestline(h, &line), HTTP_OK);
  ASSERT_EQ(kvy_http_addheadcontent(h, "X-Req", "v1"), HTTP_OK);
  ASSERT_EQ(kvy_http_addheadcontent(h, "X-Other", "with: colon"), HTTP_OK);
  // Ten bytes with a NUL, a control byte and one above 0x7f, so a body handled as text anywhere on
  // the way would arrive short or changed. The length is given because the literal contains a NUL.
  const std::string payload("bin\0\x01\xff-end", 10);
  HTTP_BODY_S body{payload.data(), static_cast<uint32_t>(payload.size())};
  ASSERT_EQ(kvy_http_setbody(h, &body), HTTP_OK);
  HTTP_SYN_RSP_S* rsp = nullptr;
  ASSERT_EQ(kvy_http_reqsynsend(h, &rsp), HTTP_OK);
  ASSERT_NE(rsp, nullptr);

  EXPECT_EQ(rsp->iStatusCode, 201);
  EXPECT_EQ(Header(rsp, "X-One"), "a b");
  EXPECT_EQ(Header(rsp, "X-Two"), "spaced");
  EXPECT_EQ(Header(rsp, "Content-Length"), "16");
  const std::string want("line1\nline2\0tail", 16);
  ASSERT_EQ(rsp->ulBodyLen, want.size());
  EXPECT_EQ(std::string(rsp->pcBody, rsp->ulBodyLen), want);
  EXPECT_EQ(rsp->pcBody[rsp->ulBodyLen], '\0');
  EXPECT_EQ(kvy_http_releasesynrsp(rsp), HTTP_OK);

  EXPECT_EQ(server.Query("reqs[0]['method']"), "PUT");
  EXPECT_EQ(server.Query("reqs[0]['path']"), "/r?x=1");
  EXPECT_EQ(server.Query("hdr(reqs[0],'X-Req')"), "['v1']");
  EXPECT_EQ(server.Query("hdr(reqs[0],'X-Other')"), "['with: colon']");
  EXPECT_EQ(server.Query("reqs[0]['body']"), OriginServer::Hex(payload));
  // The port is not the scheme's default, so it is part of the Host header.
  EXPECT_EQ(server.Query("hdr(reqs[0],'Host')"), "['localhost:" + std::to_string(server.port()) + "']");

  // The session is reusable, and a reuse starts from a clean request: no old
  // headers, no old body.
  auto [rc, again] = Send(h, "GET", "/r?x=1");
  ASSERT_EQ(rc, HTTP_OK);
  EXPECT_EQ(again->iStatusCode, 201);
  kvy_http_releasesynrsp(again);
  // The origin prints the three values with blanks between them: the method, an empty list for
  // X-Req and an empty body, which leaves the blank at the end.
  EXPECT_EQ(server.Query("reqs[1]['method'], hdr(reqs[1],'X-Req'), reqs[1]['body']"), "GET [] ");
  EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
}

INSTANTIATE_TEST_SUITE_P(Modes, SyncHttpTls,
                         ::testing::Values(ModeCase{0, false}, ModeCase{1, false}, ModeCase{2, false},
                                           ModeCase{3, true}, ModeCase{4, true}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST_F(SyncHttp, PeerAndHostChecksRejectWhatTheyShould) {
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  OriginServer server({pki.serverCert, pki.serverKey, ""});
  // Same server certificate as the first origin, but this one also demands a client certificate.
  OriginServer needsClient({pki.serverCert, pki.serverKey, pki.ca});
  ASSERT_TRUE(server.ok() && needsClient.ok());
  struct Case {
    const char* what;
    const char* host;
    uint16_t port;
    uint32_t mode;
    // A copy of the path, so the pointer given to the session below stays valid for as long as the
    // row does.
    std::string ca;
    int verifyHost;
    bool ok;
  };
  // The one origin is reached under two names, and its certificate covers only "localhost"; that
  // makes the name check fail or pass without a second certificate. Mode 1 is given the wrong CA
  // and the wrong name and must still connect.
  const Case cases[] = {
      {"unknown CA", "localhost", server.port(), 2, pki.otherCa, 1, false},
      {"name not in certificate", "127.0.0.1", server.port(), 2, pki.ca, 1, false},
      {"name unchecked when asked", "127.0.0.1", server.port(), 2, pki.ca, 0, true},
      {"mode 1 checks nothing", "127.0.0.1", server.port(), 1, pki.otherCa, 1, true},
      {"client certificate demanded", "localhost", needsClient.port(), 2, pki.ca, 1, false},
  };
  for (const Case& c : cases) {
    HTTP_SESSION_PARA_S para{};
    para.pcHost = c.host;
    para.hostPort = c.port;
    para.ulTlsMode = c.mode;
    para.pcCaFile = c.ca.c_str();
    para.iVerifyHost = c.verifyHost;
    const uint32_t h = Open(para);
    auto [rc, rsp] = Send(h, "GET", "/check");
    if (c.ok) {
      EXPECT_EQ(rc, HTTP_OK) << c.what;
      kvy_http_releasesynrsp(rsp);
    } else {
      // Errors from libcurl arrive as HTTP_ERR_LIB_BASE plus its own code. The exact code is left
      // open here; what counts is that the library refused the peer.
      EXPECT_GT(rc, HTTP_ERR_LIB_BASE) << c.what;
      EXPECT_EQ(rsp, nullptr) << c.what;
    }
    kvy_http_closehandle(h);
  }
  // Two of the five rows are accepted. The refused ones end during the TLS set-up, so no request
  // of theirs is counted.
  EXPECT_EQ(server.Count("/check"), 2);
  EXPECT_EQ(needsClient.Count("/check"), 0);
}

TEST_F(SyncHttp, HeadHasNoBodyAndASendWithoutNewRequestLineFailsInTheLibrary) {
  OriginServer server;
  ASSERT_TRUE(server.ok());
  const uint32_t h = Open(Plain(server.port()));
  auto [rc, rsp] = Send(h, "HEAD", "/echo");
  ASSERT_EQ(rc, HTTP_OK);
  EXPECT_EQ(rsp->iStatusCode, 200);
  // With no body bytes the pointer stays null instead of naming an empty string, so callers must
  // look at the length before they read it.
  EXPECT_EQ(rsp->pcBody, nullptr);
  EXPECT_EQ(rsp->ulBodyLen, 0u);
  EXPECT_NE(Header(rsp, "Content-Length"), "<none>");
  kvy_http_releasesynrsp(rsp);
  EXPECT_EQ(server.Query("reqs[0]['method']"), "HEAD");

  HTTP_SYN_RSP_S stale{};
  HTTP_SYN_RSP_S* again = &stale;  // must be cleared
  // The HEAD send reset the session, so there is no URL left and libcurl itself refuses with
  // CURLE_URL_MALFORMAT. The old request is not repeated, as the count below shows.
  EXPECT_EQ(kvy_http_reqsynsend(h, &again), HTTP_ERR_LIB_BASE + static_cast<int>(CURLE_URL_MALFORMAT));
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(server.Count("/echo"), 1);
  kvy_http_closehandle(h);
}

TEST_F(SyncHttp, ABodyPastTheSessionsBoundEndsTheSendWithItsOwnError) {
  OriginServer server;
  ASSERT_TRUE(server.ok());
  // The 16-byte text repeated 256 times is 4096 bytes, exactly the bound; 257 times is 4112, one
  // repeat too many; 1048576 times is 16 MiB.
  server.SetRoutes(R"({"/exact": {"body": "0123456789abcdef", "body_repeat": 256},
                       "/over": {"body": "0123456789abcdef", "body_repeat": 257},
                       "/huge": {"body": "0123456789abcdef", "body_repeat": 1048576}})");
  const uint32_t h = Open(Plain(server.port()));
  ASSERT_EQ(kvy_http_setmaxbody(h, 4096), HTTP_OK);
  // The bound is inclusive and stays with the session from send to send. The second "/exact" shows
  // that the session still works after two sends were cut off.
  for (const auto& [path, want] : {std::pair{"/exact", HTTP_OK}, {"/over", HTTP_ERR_BODY_TOO_LARGE},
                                   {"/huge", HTTP_ERR_BODY_TOO_LARGE}, {"/exact", HTTP_OK}}) {
    auto [rc, rsp] = Send(h, "GET", path);
    EXPECT_EQ(rc, want) << path;
    if (want == HTTP_OK) {
      ASSERT_NE(rsp, nullptr) << path;
      EXPECT_EQ(rsp->ulBodyLen, 4096u);
      kvy_http_releasesynrsp(rsp);
    } else {
      EXPECT_EQ(rsp, nullptr) << path;
    }
  }
  // Without a bound the same body arrives whole.
  ASSERT_EQ(kvy_http_setmaxbody(h, 0), HTTP_OK);
  auto [rc, rsp] = Send(h, "GET", "/over");
  ASSERT_EQ(rc, HTTP_OK);
  EXPECT_EQ(rsp->ulBodyLen, 4112u);
  kvy_http_releasesynrsp(rsp);
  EXPECT_EQ(kvy_http_setmaxbody(999, 1), HTTP_ERR_HANDLE);
  kvy_http_closehandle(h);
}

TEST_F(SyncHttp, TunnelSwitchStartsOnAndCanBeTurnedOff) {
  OriginServer server;
  ASSERT_TRUE(server.ok());
  uint32_t h = 99;
  // The session is created directly because Open would turn the switch off at once.
  const HTTP_SESSION_PARA_S para = Plain(server.port());
  ASSERT_EQ(kvy_http_createhandle(&para, &h), HTTP_OK);
  // No tunnel in this process: with the switch on nothing reaches the origin.
  auto [rc, rsp] = Send(h, "GET", "/t");
  EXPECT_GT(rc, HTTP_ERR_LIB_BASE);
  EXPECT_EQ(rsp, nullptr);
  EXPECT_EQ(server.Count("/t"), 0);
  // The failed send left the session open, so the same handle can be switched over and used again.
  ASSERT_EQ(kvy_setopt_mtm(h, 0), HTTP_OK);
  auto [rc2, rsp2] = Send(h, "GET", "/t");
  EXPECT_EQ(rc2, HTTP_OK);
  kvy_http_releasesynrsp(rsp2);
  EXPECT_EQ(server.Count("/t"), 1);
  // The switch is the session's: it survives the reset after a send.
  auto [rc3, rsp3] = Send(h, "GET", "/t");
  EXPECT_EQ(rc3, HTTP_OK);
  kvy_http_releasesynrsp(rsp3);
  EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
  EXPECT_EQ(kvy_setopt_mtm(h, 0), HTTP_ERR_NOT_OPEN);
}

TEST_F(SyncHttp, CloseDuringASendFreesTheSessionWhenTheSendEnds) {
  OriginServer server;
  ASSERT_TRUE(server.ok());
  // The origin holds its answer until "go" is touched. That keeps the send running for as long as
  // the steps below need, with no sleeps.
  server.SetRoutes(R"({"/slow": {"body": "late", "hold_until": "go"}})");
  const uint32_t h = Open(Plain(server.port()));
  HTTP_REQUEST_LINE_S line{"GET", "/slow"};
  ASSERT_EQ(kvy_http_setrequestline(h, &line), HTTP_OK);
  std::atomic<int> result{-1};
  // Written by the sender thread, so it is read only after the join.
  HTTP_SYN_RSP_S* rsp = nullptr;
  std::thread sender([&] { result = kvy_http_reqsynsend(h, &rsp); });
  // Once the origin has the request, the send is certainly in progress. Without this wait the
  // calls below could reach the session before the send had started and give other results.
  ASSERT_TRUE(server.WaitForRequest("/slow"));
  // Running: a second send on it is refused, a close only marks it.
  HTTP_SYN_RSP_S* other = nullptr;
  EXPECT_EQ(kvy_http_reqsynsend(h, &other), HTTP_ERR_NOT_OPEN);
  EXPECT_EQ(kvy_http_closehandle(h), HTTP_OK);
  EXPECT_EQ(kvy_http_setrequestline(h, &line), HTTP_ERR_NOT_OPEN);
  server.Touch("go");
  sender.join();
  // The request itself completed, but its session was closed meanwhile, so the response is dropped
  // and the sender is told that the session is gone.
  EXPECT_EQ(result.load(), HTTP_ERR_SESSION_FREED);
  EXPECT_EQ(rsp, nullptr);
  uint32_t again = 99;
  HTTP_SESSION_PARA_S para{};
  ASSERT_EQ(kvy_http_createhandle(&para, &again), HTTP_OK);
  // The slot is free again only after the send has ended; being the lowest free one, it is the
  // next handed out.
  EXPECT_EQ(again, h);
  kvy_http_closehandle(again);
}

TEST_F(SyncHttp, SessionsSendInParallel) {
  OriginServer server;
  ASSERT_TRUE(server.ok());
  constexpr int kThreads = 4, kRounds = 3;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    // Each thread opens its own session, since a session refuses a second send while one is
    // running.
    threads.emplace_back([&, t] {
      const uint32_t h = Open(Plain(server.port()));
      for (int r = 0; r < kRounds; ++r) {
        const std::string path = "/p" + std::to_string(t) + "_" + std::to_string(r);
        auto [rc, rsp] = Send(h, "GET", path.c_str());
        // The origin's body contains the requested path, and each path is unique, such as "/p2_1"
        // for thread 2 in round 1. A response handed to the wrong session would therefore not be
        // counted. A failed send has a null response, which the result check keeps from being
        // read.
        if (rc == HTTP_OK && std::string(rsp->pcBody).find(path) != std::string::npos) ++good;
        kvy_http_releasesynrsp(rsp);
      }
      kvy_http_closehandle(h);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
}

TEST_F(SyncHttp, CachedSessionAnswersAFreshGetWithoutTraffic) {
  Curl_Cache_CTXInit();
  OriginServer server;
  ASSERT_TRUE(server.ok());
  // Sixty seconds of freshness outlasts the test, so a second request to the origin would mean
  // that the cache was not used.
  server.SetRoutes(R"({"/c": {"headers": [["Cache-Control", "max-age=60"], ["X-Kept", "k"]], "body": "cached"},
                       "/d": {"headers": [["Cache-Control", "max-age=60"]], "body": "other"}})");
  const uint32_t h = Open(Plain(server.port()));
  ASSERT_EQ(kvy_http_setcachemode(h, 1), HTTP_OK);
  // The first round fetches and stores the response, and the next two are answered from the cache.
  // The status, header and body must be the same each time, while the origin counts one request.
  for (int i = 0; i < 3; ++i) {
    auto [rc, rsp] = Send(h, "GET", "/c");
    ASSERT_EQ(rc, HTTP_OK) << i;
    EXPECT_EQ(rsp->iStatusCode, 200);
    EXPECT_EQ(Header(rsp, "X-Kept"), "k");
    EXPECT_EQ(std::string(rsp->pcBody, rsp->ulBodyLen), "cached");
    kvy_http_releasesynrsp(rsp);
  }
  EXPECT_EQ(server.Count("/c"), 1);
  // Another URL on the same session is not answered with the first one.
  auto [rc, rsp] = Send(h, "GET", "/d");
  ASSERT_EQ(rc, HTTP_OK);
  EXPECT_EQ(std::string(rsp->pcBody, rsp->ulBodyLen), "other");
  kvy_http_releasesynrsp(rsp);
  // A POST to a cached URL goes to the origin.
  auto [rc2, rsp2] = Send(h, "POST", "/c");
  ASSERT_EQ(rc2, HTTP_OK);
  kvy_http_releasesynrsp(rsp2);
  // One GET that filled the cache plus this POST. The GET without cache mode below makes it three.
  EXPECT_EQ(server.Count("/c"), 2);
  // Without the cache mode the session always asks the origin.
  ASSERT_EQ(kvy_http_setcachemode(h, 0), HTTP_OK);
  auto [rc3, rsp3] = Send(h, "GET", "/c");
  ASSERT_EQ(rc3, HTTP_OK);
  kvy_http_releasesynrsp(rsp3);
  EXPECT_EQ(server.Count("/c"), 3);
  kvy_http_closehandle(h);
}

}  // namespace
