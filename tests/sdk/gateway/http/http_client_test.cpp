// The SDK's HTTP client with real libcurl and TLS against the test
// gateway's pages on loopback: the request shapes as the gateway records
// them, the reply handling, the handle pool and the TLS context hook.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_param.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/process.h"
#include "support/sdk_gateway_record.h"
#include "support/wait.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cswm/cswm.h"

namespace {

using namespace std::chrono_literals;
using orv::test::Gateway;
using orv::test::GatewayPageReply;

// A path that cannot be opened gives an empty string and no error, so a wrong path shows up later,
// where the text is used.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The label is six characters long, so substr(6) leaves the padding, the number and the unit.
    // std::stol skips the leading blanks and stops at the unit: "VmRSS:  5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  // No such line was found. Callers assert that the earlier reading is above 0, so this value
  // cannot pass as a small memory use.
  return -1;
}

// One request record with its line and lists; the lists are freed with it.
struct Request {
  // The line is zeroed heap memory, so whatever a test leaves unset reads as null or 0. The path
  // passed to the constructor is stored as a pointer, not copied, and has to outlive the record.
  ORVANTA_HTTP_REQLINE_S* line = static_cast<ORVANTA_HTTP_REQLINE_S*>(calloc(1, sizeof(ORVANTA_HTTP_REQLINE_S)));
  ORVANTA_HTTP_REQUEST_S req{};
  ORVANTA_HTTP_OPTION_S opt{};
  ORVANTA_HTTP_RESPONSE_S resp{};

  Request(uint32_t method, const char* path) {
    line->ulMethod = method;
    line->pcPath = path;
    req.pstReqLine = line;
    opt.ulNoProgress = 1;
    opt.ulTimeout = 20;
  }
  ~Request() {
    // The free function takes the address of a pointer, while req is a member and not an
    // allocation of its own, so a local pointer to it is passed.
    ORVANTA_HTTP_REQUEST_S* r = &req;
    Orvanta_HttpClient_API_FreeRequest(&r);
    Orvanta_HttpClient_API_FreeResponse(&resp);
  }
  void Header(const char* name, const char* value) {
    // The append call returns the list's head, which has to be stored back: the first call starts
    // from a null list.
    req.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(req.pstHeaders, name, value);
  }
  void Param(const char* name, const char* value) {
    line->pstParams = Orvanta_HttpClient_API_AppendHeadVRB(line->pstParams, name, value);
  }
  int Send() { return Orvanta_HttpClient_API_Connect(&opt, &req, &resp); }
  // The received length bounds the copy, so a body with zero bytes in it stays whole. A null body
  // and an empty one both read as "", which is why some tests check pcBody as well.
  std::string Body() const { return resp.pcBody ? std::string(resp.pcBody, resp.ullReceivedLen) : std::string(); }
};

// The gateway asks for a client certificate; its records tell whether one
// was presented.
orv::test::GatewayOptions ClientCertGatewayOptions() {
  orv::test::GatewayOptions options;
  options.request_client_cert = true;
  return options;
}

// Each test gets a new SDK context whose runtime record points at the suite's shared gateway, plus
// an initialized handle pool. Tests change that record freely through Runtime(), since TearDown
// destroys the context and the next SetUp builds another. The pool is finished before the context
// goes, the reverse of how they were set up.
class HttpClientTest : public orv::test::GatewaySuite<::testing::Test, ClientCertGatewayOptions> {
 protected:
  void SetUp() override {
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    ASSERT_TRUE(orv::sdk::CreateCtx());
    // The space in the second id makes the encoding visible: "a b" has to appear as a%20b in the
    // URLs. The inner side gets another host name and another port than the outer one, so a test
    // can tell from the URL which side was chosen.
    orv::test::UseGatewayAsCurrent(*gw_, "7", "a b", [](ORVANTA_RUNTIME_CONFIG_S& r) {
      r.innerDomain = "localhost";
      r.ulInnerPort = gw_->http_port();
    });
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
  }
  void TearDown() override {
    Orvanta_HttpClient_API_Fini();
    orv::sdk::DestroyCtx();
  }

  // This dereferences the record without a check, so it must not be called once a test has reset
  // pstRuntimeConfig. The tests that do so make it their last step.
  static ORVANTA_RUNTIME_CONFIG_S& Runtime() { return *Orvanta_API_GetCtx()->pstRuntimeConfig; }
  static std::string Gw() { return "https://127.0.0.1:" + std::to_string(gw_->port()); }
  static void Page(const char* method, const char* path, std::vector<GatewayPageReply> replies, bool repeat = false) {
    // A failed ASSERT here leaves this helper and not the calling test, which runs on with the
    // failure recorded.
    ASSERT_TRUE(gw_->SetPage(method, path, replies, repeat));
  }
  static GatewayPageReply Reply(int status, std::string body = {}) {
    GatewayPageReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }

  // As a member it exists before SetUp runs and is destroyed after TearDown, so it covers the
  // whole life of the context and the pool.
  orv::platform::testing::ScopedRuntime runtime_;
};


// Calls the URL builder directly, without any transfer. A null host stands for the current gateway
// with https and its port, while a given host takes the scheme from lSecure and the port from
// ulPort.
TEST_F(HttpClientTest, BuildsUrlsFromTheRequestLine) {
  const std::string gw = Gw();
  struct Case {
    const char* name;
    const char* host;
    int secure;
    uint32_t port;
    const char* service;
    const char* path;
    uint32_t session;
    std::vector<std::pair<const char*, const char*>> params;
    const char* url;  // full URL given
    int rc;
    std::string expected;
  } cases[] = {
      {"service type path", nullptr, 0, 0, "mdm", "Mdm/x.html", 0, {}, nullptr, 0, gw + "/mdm/7/a%20b/Mdm/x.html"},
      {"session flag and a parameter", nullptr, 0, 0, nullptr, "/p", 1, {{"n", "v"}}, nullptr, 0,
       gw + "/p?UserID=7&SessionID=a%20b&n=v&"},
      {"session flag behind a query", nullptr, 0, 0, nullptr, "/p?x=1", 1, {}, nullptr, 0,
       gw + "/p?x=1&UserID=7&SessionID=a%20b&"},
      {"session flag behind a trailing &", nullptr, 0, 0, nullptr, "/p?x=1&", 1, {}, nullptr, 0,
       gw + "/p?x=1&UserID=7&SessionID=a%20b&"},
      {"service type takes no session query", nullptr, 0, 0, "mdm", "/q", 1, {}, nullptr, 0,
       gw + "/mdm/7/a%20b/q"},
      {"parameters encoded, incomplete node skipped", nullptr, 0, 0, nullptr, "q", 0,
       {{"a", "x y/&"}, {"b", "~'()*-._"}}, nullptr, 0, gw + "/q?a=x%20y%2F%26&b=~'()*-._&"},
      {"no path", nullptr, 0, 0, nullptr, nullptr, 0, {}, nullptr, 0, gw + "/"},
      {"https 443 omitted", "h.test", 1, 443, nullptr, "/p", 0, {}, nullptr, 0, "https://h.test/p"},
      {"http 80 omitted", "h.test", 0, 80, nullptr, "/p", 0, {}, nullptr, 0, "http://h.test/p"},
      {"https 8443 written", "h.test", 1, 8443, nullptr, "/p", 0, {}, nullptr, 0, "https://h.test:8443/p"},
      {"port 0 is the default", "h.test", 0, 0, nullptr, "/p", 0, {}, nullptr, 0, "http://h.test/p"},
      {"http on 443 written", "h.test", 0, 443, nullptr, "/p", 0, {}, nullptr, 0, "http://h.test:443/p"},
      {"empty host", "", 1, 0, nullptr, "/p", 0, {}, nullptr, ORVANTA_HTTP_ERR_PARAM, ""},
      {"port 65536", "h.test", 1, 65536, nullptr, "/p", 0, {}, nullptr, ORVANTA_HTTP_ERR_PARAM, ""},
      {"full URL unchanged", "ignored", 1, 1, "mdm", "ignored", 1, {}, "http://x/y?z", 0, "http://x/y?z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ORVANTA_HTTP_REQLINE_S line{};
    line.pcHost = c.host;
    line.lSecure = c.secure;
    // A port is left out when it is 0 or the default of the scheme in use: 443 disappears behind
    // https but is written behind http. 65536 is one above the largest port number and is refused.
    line.ulPort = c.port;
    line.pcServiceType = c.service;
    line.pcPath = c.path;
    // The ids join whatever query the path already has: "/p?x=1" gets an & before UserID,
    // "/p?x=1&" gets no second one. With a service type the ids are already part of the path, so
    // the flag adds nothing.
    line.ulSessionParam = c.session;
    // A full URL wins over every other field. Its row sets a host, port, service type, path and
    // session flag too, and none of them shows in the result.
    line.pcUrl = c.url;
    for (const auto& [n, v] : c.params) line.pstParams = Orvanta_HttpClient_API_AppendHeadVRB(line.pstParams, n, v);
    // Rows without parameters are left out because the walk to the last node needs a first one.
    if (!c.params.empty()) {
      // A node without a value is never sent.
      ORVANTA_HTTP_HEAD_VRB_S* tail = line.pstParams;
      while (tail->pstNext) tail = tail->pstNext;
      // The extra node is built by hand with a name and a null value. It is allocated separately
      // and linked into the list, so the one FreeVRBList call below covers it too.
      tail->pstNext = static_cast<ORVANTA_HTTP_HEAD_VRB_S*>(calloc(1, sizeof(ORVANTA_HTTP_HEAD_VRB_S)));
      tail->pstNext->pcName = strdup("skipped");
    }
    char* url = nullptr;
    EXPECT_EQ(HttpClient_BuildUrl(&line, &url), c.rc);
    // A failed build leaves url null, which reads as the empty text the failing rows expect.
    EXPECT_EQ(url ? std::string(url) : std::string(), c.expected);
    free(url);
    Orvanta_HttpClient_API_FreeVRBList(line.pstParams);
  }
}

// The request line names no host, so the builder has to ask the runtime record: access type 2
// takes the outer address, 1 the inner one. A detected address replaces the host but keeps the
// outer port.
TEST_F(HttpClientTest, HostComesFromTheRuntimeSideAndIdsFromTheTunnel) {
  ORVANTA_HTTP_REQLINE_S line{};
  line.pcPath = "/p";
  struct Case {
    const char* name;
    uint32_t access;
    const char* detected;
    int rc;
    std::string expected;
  } cases[] = {
      {"outer side", 2, "", 0, Gw() + "/p"},
      {"inner side", 1, "", 0, "https://localhost:" + std::to_string(gw_->http_port()) + "/p"},
      {"detected address first", 2, "10.1.2.3", 0, "https://10.1.2.3:" + std::to_string(gw_->port()) + "/p"},
      {"no side: detection fails", 0, "", ORVANTA_HTTP_ERR_NO_HANDLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime().ulNetAccessType = c.access;
    Runtime().detectedAddress = c.detected;
    char* url = nullptr;
    EXPECT_EQ(HttpClient_BuildUrl(&line, &url), c.rc);
    EXPECT_EQ(url ? std::string(url) : std::string(), c.expected);
    free(url);
  }
  // The last row left no side selected. The builds below need one again, or they would fail before
  // reaching the ids.
  Runtime().ulNetAccessType = 2;
  Runtime().detectedAddress.clear();

  // Missing ids are asked from the tunnel library and kept in the record.
  char* tunnelUser = nullptr;
  char* tunnelSession = nullptr;
  // The expected path is put together from the tunnel's own answer without any encoding, so it
  // matches as long as those ids hold no character that needs escaping.
  ASSERT_EQ(KVY_API_GetSessionID(&tunnelUser, &tunnelSession), 0);
  const std::string expectedPath = std::string("/mdm/") + tunnelUser + "/" + tunnelSession + "/x";
  free(tunnelUser);
  free(tunnelSession);
  // Clearing the user id is enough to send the builder to the tunnel library; the expected path
  // then carries the tunnel's session id as well. The last check shows the user id was written
  // back to the record.
  Runtime().userId.reset();
  line.pcServiceType = "mdm";
  line.pcPath = "x";
  char* url = nullptr;
  ASSERT_EQ(HttpClient_BuildUrl(&line, &url), 0);
  EXPECT_EQ(std::string(url), Gw() + expectedPath);
  free(url);
  EXPECT_TRUE(Runtime().userId.has_value());

  {
    // The record is reset under the context's lock. From here on Runtime() has nothing to refer
    // to.
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    Orvanta_API_GetCtx()->pstRuntimeConfig.reset();
  }
  // Without the record the current gateway is unknown too.
  url = nullptr;
  // The two codes show the order of the steps. Without a host the search for the gateway fails
  // first; with a host given that step passes, and the build then fails because the service type
  // "mdm" needs the ids from the record.
  EXPECT_EQ(HttpClient_BuildUrl(&line, &url), ORVANTA_HTTP_ERR_NO_HANDLE);
  line.pcHost = "h.test";
  EXPECT_EQ(HttpClient_BuildUrl(&line, &url), ORVANTA_HTTP_ERR_NO_RUNTIME);
  EXPECT_EQ(url, nullptr);
}

TEST_F(HttpClientTest, RequestShapesReachTheGatewayAsSent) {
  // Every method is given all three paths with repeating replies, so a request that arrives in the
  // wrong shape can still be answered and is then caught by comparing the record.
  for (const char* method : {"GET", "POST", "OPTIONS", "PUT"}) {
    for (const char* path : {"/mdm/7/a%20b/Mdm/x.html", "/p", "/form"}) Page(method, path, {Reply(200, "ok")}, true);
  }
  struct Case {
    const char* name;
    uint32_t method;
    const char* service;
    const char* path;
    uint32_t session;
    const char* body;
    int rc;
    std::string wantMethod, wantTarget, wantBody;
  } cases[] = {
      {"service type", ORVANTA_HTTP_METHOD_GET, "mdm", "Mdm/x.html", 0, nullptr, 0, "GET", "/mdm/7/a%20b/Mdm/x.html", ""},
      {"session query", ORVANTA_HTTP_METHOD_GET, nullptr, "/p", 1, nullptr, 0, "GET",
       "/p?UserID=7&SessionID=a%20b&n=v&", ""},
      {"POST with body", ORVANTA_HTTP_METHOD_POST, nullptr, "/form", 0, "k=1&l=2", 0, "POST", "/form", "k=1&l=2"},
      {"POST without body", ORVANTA_HTTP_METHOD_POST, nullptr, "/form", 0, nullptr, 1, "", "", ""},
      {"OPTIONS", ORVANTA_HTTP_METHOD_OPTIONS, nullptr, "/p", 0, nullptr, 0, "OPTIONS", "/p", ""},
      {"PUT", ORVANTA_HTTP_METHOD_PUT, nullptr, "/p", 0, nullptr, 0, "PUT", "/p", ""},
      {"unknown method", 4, nullptr, "/p", 0, nullptr, 1, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the records of the previous row but keeps the pages, which are set once before the
    // loop. Otherwise the count of exactly one request below would not hold.
    ASSERT_TRUE(gw_->ClearPages(false));
    Request r(c.method, c.path);
    r.line->pcServiceType = c.service;
    r.line->ulSessionParam = c.session;
    if (c.session) r.Param("n", "v");
    if (c.body) {
      r.req.pcBody = c.body;
      r.req.ulBodyLen = static_cast<uint32_t>(strlen(c.body));
    }
    // A caller's own Host header must not go out: the gateway has to record a single Host, its
    // address and port, while the two X- headers pass through in the order they were added.
    r.Header("Host", "evil.test");
    r.Header("X-Order", "first");
    r.Header("X-Second", "two");
    EXPECT_EQ(r.Send(), c.rc);
    // The refused rows, POST without a body and method 4, end here with their return code of 1.
    if (c.rc != 0) continue;
    EXPECT_EQ(r.Body(), "ok");
    auto got = gw_->WaitPageRequests(1, 10s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.wantMethod);
    EXPECT_EQ(std::string(got[0].target.begin(), got[0].target.end()), c.wantTarget);
    EXPECT_EQ(std::string(got[0].body.begin(), got[0].body.end()), c.wantBody);
    std::vector<std::string> hosts, ours;
    // Headers are collected in the order they arrived, so comparing the vectors checks order and
    // duplicates as well as the values.
    for (const auto& [n, v] : got[0].headers) {
      if (n == "Host") hosts.push_back(v);
      if (n.rfind("X-", 0) == 0) ours.push_back(n + "=" + v);
    }
    EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1:" + std::to_string(gw_->port())});
    EXPECT_EQ(ours, (std::vector<std::string>{"X-Order=first", "X-Second=two"}));
  }
  Request bad(ORVANTA_HTTP_METHOD_GET, "/p");
  // The request record is well formed in both calls, which leaves the null argument as the reason
  // for the refusal.
  EXPECT_EQ(Orvanta_HttpClient_API_Connect(nullptr, &bad.req, &bad.resp), ORVANTA_HTTP_ERR_PARAM);
  EXPECT_EQ(Orvanta_HttpClient_API_Connect(&bad.opt, &bad.req, nullptr), ORVANTA_HTTP_ERR_PARAM);
}

TEST_F(HttpClientTest, RepliesGiveTheirResultAndResponse) {
  // Seven bytes arrive where 100 are announced. The client hands back libcurl's code for a partial
  // file, 18, instead of an HTTP status.
  GatewayPageReply cut = Reply(200, "partial");
  cut.content_length = 100;
  GatewayPageReply chunked = Reply(200, std::string(5000, 'c'));
  chunked.chunked = true;
  chunked.chunk_size = 700;
  // Without a length or chunks the end of the connection is the end of the body, and that has to
  // count as success.
  GatewayPageReply closing = Reply(200, std::string(3000, 'd'));
  closing.close_delimited = true;
  GatewayPageReply moved = Reply(302);
  // A relative target comes back as a full URL on the gateway's address, while the absolute target
  // of the 301 stays as it is. Neither is followed: the caller gets the status as the result and
  // the target in pcRedirectUrl.
  moved.headers = {{"Location", "/elsewhere"}};
  GatewayPageReply moved301 = Reply(301);
  moved301.headers = {{"Location", "https://other.test/x"}};
  struct Case {
    const char* name;
    GatewayPageReply reply;
    int rc;
    uint32_t status;
    std::string body;
    std::string redirect;
    bool emptied;
  } cases[] = {
      {"200", Reply(200, "hello"), 0, 200, "hello", "", false},
      {"206", Reply(206, "part"), 0, 206, "part", "", false},
      {"404", Reply(404, "missing"), 404, 0, "", "", true},
      {"500", Reply(500, "broken"), 500, 0, "", "", true},
      {"403", Reply(403, "no"), 403, 403, "no", "", false},
      {"302", moved, 302, 302, "", Gw() + "/elsewhere", false},
      {"301", moved301, 301, 301, "", "https://other.test/x", false},
      {"cut body", cut, 18, 0, "", "", true},
      {"chunked", chunked, 0, 200, std::string(5000, 'c'), "", false},
      {"close-delimited", closing, 0, 200, std::string(3000, 'd'), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page("GET", "/r", {c.reply});
    Request r(ORVANTA_HTTP_METHOD_GET, "/r");
    EXPECT_EQ(r.Send(), c.rc);
    EXPECT_EQ(r.resp.ulStatus, c.status);
    EXPECT_EQ(r.Body(), c.body);
    EXPECT_EQ(r.resp.ullReceivedLen, c.body.size());
    // The terminator lies one past the received length, so the buffer needs room for at least one
    // byte more than the body.
    if (r.resp.pcBody) {
      EXPECT_EQ(r.resp.pcBody[r.resp.ullReceivedLen], '\0');
    }
    EXPECT_EQ(r.resp.pcRedirectUrl ? std::string(r.resp.pcRedirectUrl) : std::string(), c.redirect);
    // 404, 500 and a broken transfer empty the response, and even its status reads 0. 403 and the
    // redirects also return a non-zero result but keep their status and headers for the caller.
    if (c.emptied) {
      EXPECT_EQ(r.resp.pstHeaders, nullptr);
      EXPECT_EQ(r.resp.pcBody, nullptr);
    } else {
      // A kept response must still hold the header that framed its body. A close-delimited reply
      // need not have either one, so the last operand lets that row through.
      EXPECT_NE(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "Content-Length") ||
                    HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "Transfer-Encoding") ||
                    c.reply.close_delimited,
                false);
    }
  }
}

TEST_F(HttpClientTest, HeaderLinesAreParsedLikeTheGatewaySentThem) {
  for (bool lfOnly : {false, true}) {
    SCOPED_TRACE(lfOnly ? "LF" : "CR LF");
    GatewayPageReply reply = Reply(200, "x");
    reply.header_lines = {"X-Two:  spaced value", "X-Empty:", "X-Colons::v:w", "x-two: lower"};
    reply.lf_only = lfOnly;
    Page("GET", "/h", {reply});
    Request r(ORVANTA_HTTP_METHOD_GET, "/h");
    ASSERT_EQ(r.Send(), 0);
    // Names are compared with their case and in full: "X-Two" and "x-two" are separate entries and
    // "X-Tw" finds nothing. The name ends at the first colon, and further colons or blanks before
    // the value are dropped, so "X-Colons::v:w" gives "v:w".
    EXPECT_STREQ(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "X-Two"), "spaced value");
    EXPECT_STREQ(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "x-two"), "lower");
    EXPECT_STREQ(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "X-Colons"), "v:w");
    // A header without a value looks the same to the caller as one that was never sent.
    EXPECT_EQ(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "X-Empty"), nullptr);
    EXPECT_EQ(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "X-Tw"), nullptr);
    EXPECT_STREQ(HttpClient_GetHttpHeadbyName(r.resp.pstHeaders, "Content-Length"), "1");
    for (auto* h = r.resp.pstHeaders; h; h = h->pstNext) {
      // Neither kind of line ending may stay in a value. strchr also needs a string, so the loop
      // relies on every node in the list having a non-null value.
      EXPECT_EQ(strchr(h->pcValue, '\r'), nullptr) << h->pcName;
      EXPECT_EQ(strchr(h->pcValue, '\n'), nullptr) << h->pcName;
    }
  }
}

TEST_F(HttpClientTest, HugeAnnouncedLengthAllocatesNoMoreThanArrives) {
  // Announced within the page limit, cut short by the gateway.
  GatewayPageReply reply = Reply(200, "short body");
  // One byte under the limit, so the announcement itself is accepted and the transfer ends with 18
  // when the ten bytes run out, not with the too-large error.
  reply.content_length = ORVANTA_HTTP_PAGE_MAX - 1;
  Page("GET", "/big", {reply});
  const long before = ResidentKiB();
  Request r(ORVANTA_HTTP_METHOD_GET, "/big");
  EXPECT_EQ(r.Send(), 18);
  EXPECT_EQ(r.resp.pcBody, nullptr);
  const long after = ResidentKiB();
  ASSERT_GT(before, 0);
  // The bound is 64 MiB, as both readings are in KiB.
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB -> " << after << " KiB";

  // The sink itself: the first reservation is bounded, growth keeps up.
  ORVANTA_HTTP_RESPONSE_S resp{};
  // The sink learns the announced length from the header list of the response, so the list is
  // filled by hand to call the sink without a transfer.
  resp.pstHeaders =
      Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "Content-Length", std::to_string(ORVANTA_HTTP_PAGE_MAX).c_str());
  std::string chunk(4096, 'z');
  // The sink has the form of libcurl's write callback: it returns the number of bytes it took, and
  // any other count than the one offered makes libcurl end the transfer.
  ASSERT_EQ(HttpClient_WriteBody(chunk.data(), 1, chunk.size(), &resp), chunk.size());
  EXPECT_EQ(resp.ullExpectedLen, ORVANTA_HTTP_PAGE_MAX);
  EXPECT_LE(resp.ullCapacity, 1ull << 20);
  // 3 MiB is more than the first reservation may hold, so the buffer has to grow. Comparing all
  // 3149824 bytes (4096 + 3145728) shows that the earlier ones survive the move.
  std::string big(3u << 20, 'y');
  ASSERT_EQ(HttpClient_WriteBody(big.data(), 1, big.size(), &resp), big.size());
  EXPECT_EQ(resp.ullReceivedLen, chunk.size() + big.size());
  EXPECT_EQ(std::string(resp.pcBody, resp.ullReceivedLen), chunk + big);
  EXPECT_EQ(resp.pcBody[resp.ullReceivedLen], '\0');
  // Up to the limit and not a byte beyond it.
  std::string rest(ORVANTA_HTTP_PAGE_MAX - resp.ullReceivedLen, 'r');
  // This fills the body to exactly the limit, which is still accepted. The single byte after it is
  // refused with 0 and leaves the length as it was.
  ASSERT_EQ(HttpClient_WriteBody(rest.data(), 1, rest.size(), &resp), rest.size());
  EXPECT_EQ(HttpClient_WriteBody(chunk.data(), 1, 1, &resp), 0u);
  EXPECT_EQ(resp.ullReceivedLen, ORVANTA_HTTP_PAGE_MAX);
  Orvanta_HttpClient_API_FreeResponse(&resp);
}

// Peak resident memory of this process in KiB.
long PeakKiB() {
  // ru_maxrss is a high-water mark that does not fall when memory is freed, so a buffer released
  // before the reading still counts.
  struct rusage usage {};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

// A reply over the page limit ends the transfer with the named error and an
// empty response: the gateway sends far less than the reply, and the client's
// peak memory (measured in a child process of its own) stays far below it.
TEST_F(HttpClientTest, RepliesOverThePageLimitEndWithTheirError) {
  constexpr unsigned long long kHuge = 512ull << 20;
  GatewayPageReply announced = Reply(200, "0123456789abcdef");
  announced.stream_size = kHuge;
  // The copy carries the 512 MiB stream size along; the variants differ only in how the end of the
  // body is marked.
  GatewayPageReply chunked = announced;
  chunked.chunked = true;
  chunked.chunk_size = 64 << 10;
  GatewayPageReply unsized = announced;
  unsized.close_delimited = true;
  GatewayPageReply lying = Reply(200, "short body");
  // Ten billion does not fit into 32 bits, so the length must be read with a wider type. The
  // announcement alone has to end the transfer, as the ten bytes that come are far below any
  // limit.
  lying.content_length = 10ull * 1000 * 1000 * 1000;
  struct Case {
    const char* name;
    GatewayPageReply reply;
    unsigned long long size;  // of the reply the gateway would send
  } cases[] = {
      {"announced", announced, kHuge},
      {"chunked", chunked, kHuge},
      {"close-delimited", unsized, kHuge},
      {"announced far beyond what comes", lying, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    Page("GET", "/huge", {c.reply});
    orv::test::RunInChild([&] {
      const long before = PeakKiB();
      Request r(ORVANTA_HTTP_METHOD_GET, "/huge");
      // Takes a handle of its own instead of one from the pool that was set up in the parent.
      r.opt.ulFreshHandle = 1;
      EXPECT_EQ(r.Send(), ORVANTA_HTTP_ERR_TOO_LARGE);
      EXPECT_EQ(r.resp.pcBody, nullptr);
      EXPECT_EQ(r.resp.ullReceivedLen, 0u);
      EXPECT_EQ(r.resp.pstHeaders, nullptr);
      const long after = PeakKiB();
      ASSERT_GT(before, 0);
      EXPECT_LT(after - before, 128 * 1024) << before << " KiB -> " << after << " KiB";
    });
    const auto requests = gw_->WaitPageRequests(1, 10s, "GET", "/huge");
    ASSERT_EQ(requests.size(), 1u);
    // Waits for the close so that the count of sent bytes read below is final.
    ASSERT_TRUE(gw_->WaitPageClosed(requests[0].connection, 30s));
    // The eighth of a ten-byte reply would be 1, so the comparison makes sense for the 512 MiB
    // replies alone, where the bound is 64 MiB.
    if (c.size != kHuge) continue;
    bool found = false;
    for (const auto& conn : gw_->PageConnections()) {
      if (conn.connection != requests[0].connection) continue;
      found = true;
      EXPECT_LT(conn.body_sent, c.size / 8) << conn.body_sent;
    }
    // Without this the loop would pass silently if the connection were missing from the list.
    EXPECT_TRUE(found);
  }
}

TEST_F(HttpClientTest, PooledHandlesKeepTheirConnectionUntilAFailure) {
  // The replies are handed out in this order. The 404 in third place is the failure after which
  // the slot must give up its connection.
  Page("GET", "/pool", {Reply(200, "a"), Reply(200, "b"), Reply(404), Reply(200, "c")});
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) {
    Request r(ORVANTA_HTTP_METHOD_GET, "/pool");
    results.push_back(r.Send());
    // The slot is given back after every request, the failed one included.
    EXPECT_EQ(Orvanta_HttpClient_InUseCount(), 0u);
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, 404, 0}));
  auto got = gw_->WaitPageRequests(4, 10s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].connection, got[1].connection);
  EXPECT_EQ(got[1].connection, got[2].connection);
  EXPECT_NE(got[3].connection, got[2].connection);  // the failed slot got a new handle
  EXPECT_TRUE(gw_->WaitPageClosed(got[2].connection, 10s));

  // Without the pool every request takes a fresh handle, cleaned up after.
  Orvanta_HttpClient_API_Fini();
  EXPECT_TRUE(gw_->WaitPageClosed(got[3].connection, 10s));
  Page("GET", "/nopool", {Reply(200, "x")});
  {
    Request r(ORVANTA_HTTP_METHOD_GET, "/nopool");
    EXPECT_EQ(r.Send(), 0);
    EXPECT_EQ(r.Body(), "x");
  }
  auto lone = gw_->WaitPageRequests(1, 10s, "GET", "/nopool");
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_TRUE(gw_->WaitPageClosed(lone[0].connection, 10s));
  // Starts the pool again so that TearDown finds what SetUp left.
  ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
}

TEST_F(HttpClientTest, SixthConcurrentRequestTakesAFreshHandle) {
  GatewayPageReply slow = Reply(200, "slow");
  // The delay keeps all five slots taken long enough for the sixth request to start and finish
  // meanwhile.
  slow.delay_ms = 1500;
  Page("GET", "/slow", {slow}, true);
  Page("GET", "/sixth", {Reply(200, "sixth")});
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // moves. The -1 cannot be mistaken for a successful result.
  std::vector<int> results(5, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&results, i] {
      Request r(ORVANTA_HTTP_METHOD_GET, "/slow");
      results[i] = r.Send();
    });
  }
  // Sending the sixth request any earlier could give it a free pooled slot, and the test would
  // then show nothing about fresh handles.
  ASSERT_TRUE(orv::test::Eventually([] { return Orvanta_HttpClient_InUseCount() == 5; }, 10s));
  {
    Request r(ORVANTA_HTTP_METHOD_GET, "/sixth");
    EXPECT_EQ(r.Send(), 0);
    EXPECT_EQ(r.Body(), "sixth");
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(results, std::vector<int>(5, 0));
  auto sixth = gw_->WaitPageRequests(1, 10s, "GET", "/sixth");
  ASSERT_EQ(sixth.size(), 1u);
  EXPECT_TRUE(gw_->WaitPageClosed(sixth[0].connection, 10s));
  // The five pooled handles keep their connections.
  std::set<int> pooled;
  for (const auto& req : gw_->WaitPageRequests(5, 10s, "GET", "/slow")) pooled.insert(req.connection);
  // The set drops duplicates, so five entries mean that no two slow requests shared a connection.
  EXPECT_EQ(pooled.size(), 5u);
  EXPECT_EQ(pooled.count(sixth[0].connection), 0u);
  for (const auto& c : gw_->PageConnections()) {
    if (pooled.count(c.connection)) {
      EXPECT_TRUE(c.open) << c.connection;
    }
  }
}

// Every request checks the gateway's certificate, whatever the
// gateway-authentication flag says: the chain against the system CAs (the
// suite's gateway: the test CA) and the tunnel's CA table, the leaf against
// the alternate name when one is given, else the URL's address.
TEST_F(HttpClientTest, GatewayCertificateCheckUsesTheSystemCasAndTheTunnelCaTable) {
  Page("GET", "/tls", {Reply(200, "ok")}, true);
  orv::test::GatewayOptions foreignOptions;
  foreignOptions.foreign_ca = true;
  orv::test::Gateway foreign(foreignOptions);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  orv::test::GatewayOptions otherOptions;
  otherOptions.server_cert = "otherip";  // the test CA's, for 127.0.0.9 and other.test
  orv::test::Gateway other(otherOptions);
  ASSERT_TRUE(other.Start()) << other.error();
  for (orv::test::Gateway* g : {&foreign, &other}) ASSERT_TRUE(g->SetPage("GET", "/tls", {Reply(200, "ok")}, true));
  const std::string foreignCa = ReadFile(gw_->files().at("foreign_ca"));
  struct Case {
    const char* name;
    orv::test::Gateway* target;
    bool check;         // the gateway-authentication flag in effect
    bool foreignInTable;
    const char* altHost;
    int rc;
  } cases[] = {
      {"system CA", gw_, true, false, nullptr, 0},
      {"system CA, flag off", gw_, false, false, nullptr, 0},
      {"CA in neither", &foreign, true, false, nullptr, 60},
      {"CA in neither, flag off", &foreign, false, false, nullptr, 60},
      {"CA in the table", &foreign, true, true, nullptr, 0},
      {"CA in the table, flag off", &foreign, false, true, nullptr, 0},
      {"its address, but another alternate name", gw_, true, false, "other.test", 60},
      {"another address", &other, true, false, nullptr, 60},
      {"another address, wrong alternate name", &other, true, false, "localhost", 60},
      {"another address, its alternate name", &other, true, false, "other.test", 0},
  };
  KVY_SetInitState(KVY_INIT_READY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime().ulAuthGatewayInEffect = c.check ? 1 : 0;
    // The request line names no host, so changing the outer port is enough to reach another
    // gateway at the same 127.0.0.1.
    Runtime().ulOuterPort = c.target->port();
    // Without this a CA loaded by one row would let a later row succeed for the wrong reason.
    CSWM_API_ClearCATable();
    if (c.foreignInTable) {
      ASSERT_EQ(KVY_API_LoadCACertFromPem(foreignCa.c_str()), 0);
    }
    Request r(ORVANTA_HTTP_METHOD_GET, "/tls");
    r.opt.ulFreshHandle = 1;  // a new TLS context each time
    r.opt.ulVerifyHost = c.altHost != nullptr ? 2 : 0;
    r.opt.pcCertHostName = c.altHost;
    EXPECT_EQ(r.Send(), c.rc);
  }
  CSWM_API_ClearCATable();
  KVY_SetInitState(KVY_INIT_NONE);
}

TEST_F(HttpClientTest, CurrentGatewayAddressIsCopiedWithinTheBuffers) {
  Runtime().outerDomain = "gateway.example.test";
  Runtime().ulOuterPort = 8443;
  struct Case {
    const char* name;
    uint32_t access;
    const char* detected;
    uint32_t addressSize, domainSize;
    bool withPort;
    int rc;
    std::string address, domain;
    uint32_t port;
  } cases[] = {
      {"outer, domain as address", 2, "", 64, 64, true, 0, "gateway.example.test", "gateway.example.test", 8443},
      {"outer, detected address", 2, "10.0.0.9", 64, 64, true, 0, "10.0.0.9", "gateway.example.test", 8443},
      {"inner side", 1, "", 64, 64, true, 0, "localhost", "localhost", gw_->http_port()},
      {"short buffers cut the texts", 2, "", 8, 5, true, 0, "gateway", "gate", 8443},
      {"missing buffers skipped", 2, "", 0, 0, false, 0, "", "", 0},
      {"no side, no detection", 0, "", 64, 64, true, 1, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime().ulNetAccessType = c.access;
    // A detected address changes the address text alone; the domain stays that of the configured
    // side.
    Runtime().detectedAddress = c.detected;
    // Zeroed so that a skipped buffer or a failed call reads as the empty text and port 0 the rows
    // expect.
    char address[64] = {};
    char domain[64] = {};
    uint32_t port = 0;
    // The sizes include the terminator: 8 leaves room for the seven letters of "gateway", 5 for
    // "gate". Cutting the text is not an error, and a null pointer means that value is not wanted.
    EXPECT_EQ(Orvanta_API_GetCurrentUrlAndPort(c.addressSize ? address : nullptr, c.addressSize,
                                               c.domainSize ? domain : nullptr, c.domainSize,
                                               c.withPort ? &port : nullptr),
              c.rc);
    EXPECT_EQ(std::string(address), c.address);
    EXPECT_EQ(std::string(domain), c.domain);
    EXPECT_EQ(port, c.port);
  }
  {
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    Orvanta_API_GetCtx()->pstRuntimeConfig.reset();
  }
  char address[16] = {};
  uint32_t port = 0;
  EXPECT_EQ(Orvanta_API_GetCurrentUrlAndPort(address, sizeof address, nullptr, 0, &port), 1);
}

// Returns a new heap copy on each call. The text is the same application id that the test's
// keychain is configured with.
char* AppIdHook() { return strdup("a.b.app"); }

// The user's client certificate kept in the key space is what a gateway
// that requires one gets; without it the gateway refuses the handshake.
TEST_F(HttpClientTest, ClientCertificateComesFromTheKeySpace) {
  // The suite's gateway merely asks for a certificate and would let the request through without
  // one, so this test starts a stricter one.
  orv::test::GatewayOptions options;
  options.require_client_cert = true;
  Gateway strict(options);
  ASSERT_TRUE(strict.Start()) << strict.error();
  GatewayPageReply ok = Reply(200, "ok");
  ASSERT_TRUE(strict.SetPage("GET", "/c", {ok}, true));

  orv::test::TempDir dir;
  orv::platform::Keychain kc(orv::platform::KeychainConfig{
      {"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir.file("keychain")});
  // The keychain is a local object handed over by address, so it has to be taken out again before
  // the test returns.
  orv::keyspace::setKeychain(&kc);
  KeySpace_Hooks hooks{};
  hooks.getAppId = AppIdHook;
  KeySpace_SetHooks(&hooks);
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
  auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  // The certificate is stored under this same name below; that is how the client finds the one to
  // present.
  base->userName = "alice";
  orv::sdk::config::PublishBase(base);

  auto send = [&strict] {
    Request r(ORVANTA_HTTP_METHOD_GET, "/c");
    r.line->pcHost = "127.0.0.1";
    r.line->lSecure = 1;
    r.line->ulPort = strict.port();
    // Each call needs its own handshake, since the second must pick up the certificate stored
    // after the first.
    r.opt.ulFreshHandle = 1;
    return r.Send();
  };
  const int without = send();
  // Any failure will do here, as the exact code is not part of what is tested.
  EXPECT_NE(without, 0);

  std::string cert = ReadFile(strict.client_cert_path());
  std::string key = ReadFile(strict.client_key_path());
  // The record points into the two strings above, so both must stay alive and unchanged until the
  // save returns.
  KeySpace_CertInfo stored{cert.data(), key.data(), static_cast<uint32_t>(cert.size()),
                           static_cast<uint32_t>(key.size()), 1, 1, nullptr};
  ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &stored), 0);
  EXPECT_EQ(send(), 0);
  auto got = strict.WaitPageRequests(1, 10s, "GET", "/c");
  // Exactly one recorded request means that the first attempt never got as far as the page.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].client_cert);

  // Undoes the settings made above while the local keychain still exists, so that later tests do
  // not inherit the user, the hooks or a dangling pointer.
  orv::sdk::config::PublishBase(nullptr);
  KVY_SetInitState(KVY_INIT_NONE);
  KeySpace_SetHooks(nullptr);
  orv::keyspace::setKeychain(nullptr);
}

}  // namespace
