// The core's gateway GET and POST over real TLS on loopback: the URL as the
// gateway records it, the results per status and body form, the page
// requests with the current host and port, and the peer check switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "sdk/context/ctx_state.h"
#include "security/cipher/cipher.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cswm/cswm.h"
#include "workbench/startup/gateway/core_gateway_env.h"

namespace {

using namespace std::chrono_literals;
using coretest::Buf;
using coretest::CoreGateway;
using coretest::Reply;
using orv::test::GatewayPageReply;
using coretest::Target;

class Requests : public CoreGateway {};

TEST_F(Requests, UrlsReachTheGatewayAsPagePathsWithTheCurrentSession) {
  struct Case {
    const char* name;
    std::string url;
    const char* path;    // routed path
    // Old ids are cut out and the current ones appended. "/tail.html?a=1&UserID=5" is first cut to
    // "/tail.html?a=1&" and then gets "UserID=u7&SessionID=s9&". In the MDM space the ids replace
    // the two path segments after "mdm" instead, and the query stays as it is.
    std::string target;  // as the gateway received it
  } cases[] = {
      {"session ids dropped, x kept", Gw() + "/plain.html?UserID=1&SessionID=2&x=3", "/plain.html",
       "/plain.html?x=3&UserID=u7&SessionID=s9&"},
      {"UserID last after another parameter", Gw() + "/tail.html?a=1&UserID=5", "/tail.html",
       "/tail.html?a=1&UserID=u7&SessionID=s9&"},
      {"MDM space: service and page from Mdm/", Gw() + "/mdm/olduser/oldsess/Mdm/feedback.html?k=v",
       "/mdm/u7/s9/Mdm/feedback.html", "/mdm/u7/s9/Mdm/feedback.html?k=v"},
      {"MDM with five slashes is plain", Gw() + "/mdm/a/b.html", "/mdm/a/b.html",
       "/mdm/a/b.html?UserID=u7&SessionID=s9&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    Page("GET", c.path, {Reply(200, "ok")});
    // The request functions take a writable URL, so each call gets a copy and the table stays
    // unchanged.
    std::string url = c.url;
    Buf buf;
    EXPECT_EQ(Mavlen_Conn_HttpGet(url.data(), buf.p, 10), 0);
    EXPECT_EQ(buf.p->ulStatus, 200u);
    EXPECT_EQ(buf.Body(), "ok");
    EXPECT_EQ(Target(One("GET", c.path)), c.target);
  }
}

TEST_F(Requests, ResultsFollowTheStatusAndTheBodyArrivesInEveryForm) {
  GatewayPageReply chunked = Reply(200, std::string(5000, 'c'));
  chunked.chunked = true;
  // 5000 bytes in chunks of 700 make seven full chunks and a last one of 100, so the body has to
  // be put together from pieces of unequal size.
  chunked.chunk_size = 700;
  GatewayPageReply unsized = Reply(200, "until the end");
  // With neither a length nor chunks, the end of the connection is the only sign that the body is
  // complete.
  unsized.close_delimited = true;
  struct Case {
    const char* name;
    GatewayPageReply reply;
    // A 404 or 500 comes back as the result itself, while a 206 is turned into the core's own
    // response error. In all three cases the buffer stays empty.
    int32_t rc;
    std::string body;  // in the buffer on success
  } cases[] = {
      {"200", Reply(200, "fine"), 0, "fine"},
      {"206 is not whole", Reply(206, "part"), MAVLEN_CONN_ERR_RESPONSE, ""},
      {"404 passes the client's result", Reply(404, "missing"), 404, ""},
      {"500 passes the client's result", Reply(500, "broken"), 500, ""},
      {"chunked", chunked, 0, std::string(5000, 'c')},
      {"no Content-Length", unsized, 0, "until the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page("GET", "/status.html", {c.reply});
    std::string url = Gw() + "/status.html";
    Buf buf;
    EXPECT_EQ(Mavlen_Conn_HttpGet(url.data(), buf.p, 10), c.rc);
    EXPECT_EQ(buf.Body(), c.body);
    // The status reaches the buffer only on success. After a failure it is still 0, and the HTTP
    // status, if it is passed on at all, is in the return value.
    EXPECT_EQ(buf.p->ulStatus, c.rc == 0 ? 200u : 0u);
  }
}

// A page over the limit ends the transfer with the client's named error and
// leaves the buffer as it was; the gateway got to send a small part of it.
TEST_F(Requests, PagesOverTheLimitEndWithTheNamedError) {
  constexpr unsigned long long kHuge = 512ull << 20;
  GatewayPageReply huge = Reply(200, "0123456789abcdef");
  huge.stream_size = kHuge;
  huge.chunked = true;
  huge.chunk_size = 64 << 10;
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(gw_->ClearPages(true));
    Page(method, "/huge.html", {huge});
    std::string url = Gw() + "/huge.html";
    Buf buf;
    // The buffer starts with 7 bytes of heap text, so a failed transfer that released, replaced or
    // shortened them would be noticed.
    buf.p->pcBody = strdup("earlier");
    buf.p->ulBodyLen = 7;
    const int32_t rc = std::string(method) == "GET" ? Mavlen_Conn_HttpGet(url.data(), buf.p, 20)
                                                     : Mavlen_Conn_HttpPost(url.data(), "b", buf.p);
    EXPECT_EQ(rc, ORVANTA_HTTP_ERR_TOO_LARGE);
    EXPECT_EQ(buf.Body(), "earlier");
    const auto request = One(method, "/huge.html");
    // The gateway may still be sending when the client returns its error. Waiting for the
    // connection to close makes body_sent final before it is compared.
    ASSERT_TRUE(gw_->WaitPageClosed(request.connection, std::chrono::seconds(30)));
    for (const auto& conn : gw_->PageConnections()) {
      if (conn.connection == request.connection) {
        // An eighth of 512 MiB is 64 MiB. Staying below it shows that the client broke off early
        // instead of reading the page to its end and then refusing it.
        EXPECT_LT(conn.body_sent, kHuge / 8);
      }
    }
  }
}

// The buffer's 32-bit length never holds a cut one: such a body stays with
// the response.
TEST_F(Requests, BodyLongerThanTheBufferLengthIsRefusedNotCut) {
  ORVANTA_HTTP_RESPONSE_S response{};
  response.ulStatus = 200;
  response.pcBody = strdup("stand-in for 4 GiB");
  // Cut to 32 bits, this length would become 5 and look like a valid short body, so the copy has
  // to check the range before it converts.
  response.ullReceivedLen = (1ull << 32) + 5;
  Buf buf;
  buf.p->pcBody = strdup("earlier");
  buf.p->ulBodyLen = 7;
  EXPECT_EQ(CopyReponseFromNewToOld(&response, buf.p), 2u);
  EXPECT_EQ(buf.Body(), "earlier");
  EXPECT_EQ(buf.p->ulStatus, 0u);
  // After a refusal the response still owns its body, which is what allows the second copy below.
  EXPECT_NE(response.pcBody, nullptr);
  // 18 is the real length of the text. This copy succeeds and hands the pointer over to the
  // buffer, so pcBody becomes null and the final FreeResponse does not release the body a second
  // time.
  response.ullReceivedLen = 18;
  EXPECT_EQ(CopyReponseFromNewToOld(&response, buf.p), 0u);
  EXPECT_EQ(buf.Body(), "stand-in for 4 GiB");
  EXPECT_EQ(response.pcBody, nullptr);
  Orvanta_HttpClient_API_FreeResponse(&response);
}

TEST_F(Requests, NullArgumentsAreRefused) {
  Buf buf;
  // The URL is well formed, so the result 1 in each call comes from the null argument alone. The
  // last check confirms that the gateway saw no request.
  char url[] = "https://h:1/x.html";
  EXPECT_EQ(Mavlen_Conn_HttpGet(nullptr, buf.p, 1), 1);
  EXPECT_EQ(Mavlen_Conn_HttpGet(url, nullptr, 1), 1);
  EXPECT_EQ(Mavlen_Conn_HttpPost(url, nullptr, buf.p), 1);
  EXPECT_EQ(Mavlen_Conn_HttpPost(nullptr, "b", buf.p), 1);
  EXPECT_EQ(Mavlen_Conn_HttpGet_OnL4Vpn(nullptr, buf.p, 1), 1);
  EXPECT_EQ(CopyReponseFromNewToOld(nullptr, buf.p), 1u);
  EXPECT_EQ(Mavlen_Main_ConnectGW(nullptr, buf.p), 1u);
  EXPECT_EQ(Mavlen_Main_ConnectGW("x.html", nullptr), 1u);
  Mavlen_Conn_ReleaseBuf(nullptr);
  EXPECT_EQ(gw_->PageRequests().size(), 0u);
}

TEST_F(Requests, PostSendsTheBodyAsTxtHtml) {
  Page("POST", "/post.html", {Reply(200, "taken")});
  std::string url = Gw() + "/post.html?UserID=old&v=1";
  Buf buf;
  ASSERT_EQ(Mavlen_Conn_HttpPost(url.data(), "a=1&b=2", buf.p), 0);
  EXPECT_EQ(buf.Body(), "taken");
  const auto got = One("POST", "/post.html");
  EXPECT_EQ(Target(got), "/post.html?v=1&UserID=u7&SessionID=s9&");
  EXPECT_EQ(std::string(got.body.begin(), got.body.end()), "a=1&b=2");
  bool contentType = false;
  // Header names are compared without regard to case, as HTTP requires, but the value has to match
  // "txt/html" exactly.
  for (const auto& [name, value] : got.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) contentType = value == "txt/html";
  }
  EXPECT_TRUE(contentType);
}

TEST_F(Requests, PostInfoToServerCopiesTheBodyOrFails) {
  // The replies are used up in order: the first call gets the 200 and the second the 500.
  Page("POST", "/info.html", {Reply(200, "reply text"), Reply(500, "no")});
  std::string url = Gw() + "/info.html";
  char* out = nullptr;
  ASSERT_EQ(Orvanta_API_PostInfoToServer("body", url.data(), &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "reply text");
  std::free(out);
  // Set back to null after the free, so that the check at the end shows that the failed call
  // handed out nothing.
  out = nullptr;
  // The URL is built again because the first call was given the string's own memory and may have
  // rewritten it.
  url = Gw() + "/info.html";
  EXPECT_EQ(Orvanta_API_PostInfoToServer("body", url.data(), &out), 1u);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Requests, PageRequestsJudgeTheStatusAndChooseTheMethodByGeneration) {
  Page("GET", "/gone.html", {Reply(410, "gone")});
  Buf gone;
  EXPECT_EQ(Mavlen_Main_ConnectGWTime("gone.html", gone.p, 10), 1u);
  // Here the buffer keeps the 410 even though the result is only 1, unlike with
  // Mavlen_Conn_HttpGet, where the status is the result and the buffer's field stays 0.
  EXPECT_EQ(gone.p->ulStatus, 410u);

  // A body for an old-generation gateway is not sent: the page gets a GET.
  Page("*", "/gen.html", {Reply(200, "old"), Reply(200, "new")});
  Buf old;
  ASSERT_EQ(Mavlen_Main_ConnectGWTimeNew("k=v", "gen.html", old.p, 10), 0u);
  EXPECT_EQ(old.Body(), "old");
  // This flag alone decides between the two identical calls: before it is set the body is dropped
  // and a GET goes out, afterwards "k=v" is sent as a POST.
  g_stMavlenCTX.ulNewGatewayVersion.store(1);
  Buf fresh;
  ASSERT_EQ(Mavlen_Main_ConnectGWTimeNew("k=v", "gen.html", fresh.p, 10), 0u);
  EXPECT_EQ(fresh.Body(), "new");
  // The empty method matches any, which is needed here because the two requests differ in it.
  auto got = gw_->WaitPageRequests(2, 10s, "", "/gen.html");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_TRUE(got[0].body.empty());
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(std::string(got[1].body.begin(), got[1].body.end()), "k=v");

  Page("GET", "/detect.html", {Reply(200, "here")});
  Buf detect;
  EXPECT_EQ(Mavlen_Main_ConnectGWForOfflineDetect("detect.html", detect.p), 0u);
  EXPECT_EQ(Target(One("GET", "/detect.html")), "/detect.html?UserID=u7&SessionID=s9&");

  // Without a current gateway nothing is sent.
  Runtime().ulNetAccessType = 0;
  Buf none;
  EXPECT_EQ(Mavlen_Main_ConnectGW("never.html", none.p), 1u);
  // The 200 ms give a request sent by mistake time to arrive before its absence is taken as the
  // result.
  EXPECT_TRUE(gw_->WaitPageRequests(1, 200ms, "", "/never.html").empty());
}

// The page path is UTF-8; the gateway gets its GBK bytes.
TEST_F(Requests, CjkQueryValueArrivesAsGbk) {
  Page("GET", "/cjk.html", {Reply(200, "ok")});
  const std::string value = "\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D";  // three CJK characters
  Buf buf;
  ASSERT_EQ(Mavlen_Main_ConnectGW(("cjk.html?name=" + value).c_str(), buf.p), 0u);
  // The expected bytes come from the iconv tool in a process of its own, so the core's conversion
  // is not checked against itself.
  const auto iconv = orv::test::RunCommand("iconv -f UTF-8 -t GBK", value);
  ASSERT_EQ(iconv.status, 0);
  // Three characters take nine bytes in UTF-8 and six in GBK, so this catches a failed conversion
  // before its output is used as the expectation.
  ASSERT_EQ(iconv.output.size(), 6u);
  EXPECT_EQ(Target(One("GET", "/cjk.html")), "/cjk.html?name=" + iconv.output + "&UserID=u7&SessionID=s9&");
}

// The switch no longer turns the check off: a gateway whose certificate
// cannot be verified is refused whatever it says; only the opt-out lets
// the switch decide again.
TEST_F(Requests, PeerCheckHoldsWhateverTheSwitchSaysUnlessOptedOut) {
  orv::test::GatewayOptions options;
  options.foreign_ca = true;
  orv::test::Gateway foreign(options);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  // Both gateways serve the same page, and repeatedly, because several cases ask each of them.
  // What differs between them is whether the device trusts the certificate.
  ASSERT_TRUE(foreign.SetPage("GET", "/tls.html", {Reply(200, "ok")}, true));
  Page("GET", "/tls.html", {Reply(200, "ok")}, true);
  struct Case {
    const char* name;
    // Has an effect only together with optOut. The last two cases differ in nothing else, and
    // there the result changes from 60 to 0.
    uint32_t verify;
    bool optOut;
    bool trusted;  // the suite's gateway, whose CA the device trusts
    int32_t rc;
  } cases[] = {
      {"on, trusted", 1, false, true, 0},
      {"off, trusted", 0, false, true, 0},
      {"on, untrusted", 1, false, false, 60},
      {"off, untrusted", 0, false, false, 60},
      {"opted out, on, untrusted", 1, true, false, 60},
      {"opted out, off, untrusted", 0, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port selects the gateway that the request reaches, so it has to be set before Gw()
    // builds the URL below.
    Runtime().ulOuterPort = c.trusted ? gw_->port() : foreign.port();
    Orvanta_API_SetAllowUnverifiedGateway(c.optOut ? 1 : 0);
    // A fresh pool: every request makes a new TLS context.
    Orvanta_HttpClient_API_Fini();
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    g_ulSSLVerifyPeer.store(c.verify);
    std::string url = Gw() + "/tls.html";
    Buf buf;
    EXPECT_EQ(Mavlen_Conn_HttpGet(url.data(), buf.p, 10), c.rc);
  }
  // The opt-out would otherwise stay in force for tests that run later in the same process.
  Orvanta_API_SetAllowUnverifiedGateway(0);
}

// ---- URL cutting, without a gateway ----

TEST(RequestUrls, ServiceTypeNeedsMoreThanFiveSlashesAndMdm) {
  struct Case {
    const char* url;
    uint32_t size;
    uint32_t rc;
    // Null means that the output is not checked for this case. A size of 3 cannot hold "mdm" with
    // its terminator and is refused, while 4 is just enough.
    const char* out;
  } cases[] = {
      {"https://h:1/mdm/u/s/Mdm/p.html", 20, 1, "mdm"},
      {"https://h:1/MDM/u/s/Mdm/p.html", 20, 1, "MDM"},
      {"https://h:1/mdm/u/p.html", 20, 0, nullptr},
      {"https://h:1/other/u/s/p.html", 20, 0, ""},
      {"https://h:1/mdm/u/s/Mdm/p.html", 3, 0, nullptr},
      {"https://h:1/mdm/u/s/Mdm/p.html", 4, 1, "mdm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    char out[20] = "untouched";
    EXPECT_EQ(GetServiceTypeByUrl(out, c.url, c.size), c.rc);
    if (c.out != nullptr) {
      EXPECT_STREQ(out, c.out);
    }
  }
}

TEST(RequestUrls, CutAndFilterWorkInPlace) {
  struct Cut {
    const char* text;
    char symbol;
    uint32_t n;
    const char* result;
  } cuts[] = {
      {"https://h:1/p.html?a=1", '/', 3, "p.html?a=1"},
      {"https://h:1/mdm/u/s/Mdm/p.html", '/', 6, "Mdm/p.html"},
      {"a/b", '/', 5, "b"},  // fewer than n: after the last one
      {"abc", '/', 1, "abc"},
      {"a/b", '/', 0, "a/b"},
      {"", '/', 1, ""},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.text);
    // The functions work on the caller's memory, so every case needs a writable copy that is still
    // alive when the result is compared.
    std::string text = c.text;
    EXPECT_STREQ(Orvanta_CutBySymbolN(text.data(), c.symbol, c.n), c.result);
  }
  struct Filter {
    const char* text;
    const char* name;
    // 1 removes only the first match and 0 removes every one: "p?k=1&k=2&z=3" becomes "p?k=2&z=3"
    // or "p?z=3". A parameter goes together with the '&' after it, so removing the last one leaves
    // the '&' before it, as in "p?a=1&".
    uint32_t first;
    const char* result;
  } filters[] = {
      {"p?UserID=1&SessionID=2&x=3", "UserID", 1, "p?SessionID=2&x=3"},
      {"p?a=1&UserID=5", "UserID", 1, "p?a=1&"},
      {"p?UserID=5&", "UserID", 1, "p?"},
      {"p?k=1&k=2&z=3", "k", 1, "p?k=2&z=3"},
      {"p?k=1&k=2&z=3", "k", 0, "p?z=3"},
      {"p?a=1", "UserID", 0, "p?a=1"},
  };
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.text);
    std::string text = f.text;
    EXPECT_STREQ(Orvanta_FilterParameterFromUrl(text.data(), f.name, f.first), f.result);
  }
  // Long URLs are not cut to a fixed length.
  std::string longUrl = "p?UserID=1&" + std::string(3000, 'v') + "=1";
  // Only the nine characters of "UserID=1&" may go; the 3002 characters after them have to arrive
  // complete.
  EXPECT_EQ(std::string(Orvanta_FilterParameterFromUrl(longUrl.data(), "UserID", 1)), "p?" + std::string(3000, 'v') + "=1");
}

}  // namespace
