// The test gateway's web pages driven from C++ through support/gateway.h,
// with bare libcurl as the client: the helpers' scripts reach the pages and
// the records come back byte for byte.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/gateway.h"

namespace orv::test {
namespace {

using namespace std::chrono_literals;

// Scripts page replies into a test gateway, requests them with libcurl and compares both ends:
// what the client received and what the gateway recorded. Every test has its own Gateway, started
// in SetUp. Replies are queued with SetPage before Perform sends a request and returns a Reply;
// the records are read afterwards. Perform sets all its options again on each call, so one handle
// can serve several different requests and keep its connection.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string head, body;
};

// Serves for head and body alike. Appending by length keeps zero bytes, and the full count must be
// returned because libcurl takes any other as a write error.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class GatewayPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

  void SetUp() override {
    GatewayOptions options;
    // The certificate is asked for but not required: the scripted-reply requests below succeed
    // without one.
    options.request_client_cert = true;
    // The form is name@suffix:password; the last test checks how it is split.
    options.users = {"alice@corp:secret"};
    gw_ = std::make_unique<Gateway>(options);
    ASSERT_TRUE(gw_->Start()) << gw_->error();
    ASSERT_NE(gw_->http_port(), 0);
  }

  // One request on `easy` (reused across calls: keep-alive).
  Reply Perform(CURL* easy, const std::string& url, const char* method = nullptr, const std::string* body = nullptr,
                bool cert = false) {
    // The handle's write and header targets point into this local, so they hold for this call only
    // and are set anew by the next.
    Reply r;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, gw_->ca_path().c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &r.head);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    if (body) {
      // The body is not copied by libcurl and must live until the perform call returns.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
    } else {
      // Returns a reused handle to GET after an earlier POST.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // A null method removes the custom word of an earlier call, so the method again follows from
    // whether there is a body. Null likewise removes the certificate and key below.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(easy, CURLOPT_SSLCERT, cert ? gw_->client_cert_path().c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_SSLKEY, cert ? gw_->client_key_path().c_str() : nullptr);
    r.code = curl_easy_perform(easy);
    // Read even after a failure: a reply cut short still has its status 200, next to
    // CURLE_PARTIAL_FILE.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

  std::string Https(const std::string& path) { return "https://127.0.0.1:" + std::to_string(gw_->port()) + path; }

  std::unique_ptr<Gateway> gw_;
};

TEST_F(GatewayPages, ScriptedRepliesReachLibcurl) {
  GatewayPageReply gbk;
  gbk.body = "\xe7\x94\xa8\xe6\x88\xb7";  // two CJK characters in UTF-8; sent as GBK
  // The six UTF-8 bytes become four in GBK, so the client must see Content-Length 4 and the
  // converted bytes.
  gbk.gbk = true;
  GatewayPageReply chunked;
  chunked.body = std::string(3000, 'c');
  chunked.chunked = true;
  // 3000 bytes in pieces of 1000 make three data chunks.
  chunked.chunk_size = 1000;
  GatewayPageReply closed;
  closed.body = std::string(5000, 'd');
  // With no length given, the end of the connection marks the end of the body, and libcurl counts
  // that as success.
  closed.close_delimited = true;
  GatewayPageReply redirect;
  // Perform does not turn on redirect following, so the 302 itself comes back.
  redirect.status = 302;
  redirect.headers = {{"Location", "/next.html"}};
  GatewayPageReply cut;
  cut.body = "part";
  // 10 << 30 is 10737418240, which needs more than 32 bits. Only four body bytes follow, so
  // libcurl reports a partial file but has already delivered "part".
  cut.content_length = 10ull << 30;
  GatewayPageReply raw;
  raw.body_bytes = std::vector<uint8_t>{0x00, 0xff, 0x7f};
  // The double space and the missing value must arrive unchanged, and lf_only makes the lines end
  // in a bare newline, as the expected head text shows.
  raw.header_lines = {"X-Two:  two", "X-None:"};
  raw.lf_only = true;
  struct Case {
    const char* name;
    GatewayPageReply reply;
    CURLcode code;
    long status;
    std::string body;
    std::string in_head;
  } cases[] = {
      {"gbk", gbk, CURLE_OK, 200, "\xd3\xc3\xbb\xa7", "Content-Length: 4"},
      {"chunked", chunked, CURLE_OK, 200, std::string(3000, 'c'), "Transfer-Encoding: chunked"},
      {"close-delimited", closed, CURLE_OK, 200, std::string(5000, 'd'), "HTTP/1.1 200 OK"},
      {"redirect", redirect, CURLE_OK, 302, "", "Location: /next.html"},
      {"cut", cut, CURLE_PARTIAL_FILE, 200, "part", "Content-Length: 10737418240"},
      {"raw bytes, LF lines", raw, CURLE_OK, 200, std::string("\x00\xff\x7f", 3), "\nX-Two:  two\nX-None:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->SetPage("GET", "/r.html", {c.reply}));
    // A new handle for each case means a new connection, so a closed or cut one cannot disturb the
    // next case.
    CURL* easy = curl_easy_init();
    Reply r = Perform(easy, Https("/r.html"));
    curl_easy_cleanup(easy);
    EXPECT_EQ(r.code, c.code) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_NE(r.head.find(c.in_head), std::string::npos) << r.head;
  }
  CURL* easy = curl_easy_init();
  EXPECT_EQ(Perform(easy, Https("/r.html")).status, 404);  // the queue is used up
  curl_easy_cleanup(easy);
}

TEST_F(GatewayPages, RequestsAreRecordedAsSentOnOneKeptConnection) {
  GatewayPageReply ok;
  ok.body = "ok";
  // The star accepts any method, and repeat lets the single reply answer all three requests
  // instead of being used up by the first.
  ASSERT_TRUE(gw_->SetPage("*", "/mdm/7/a%20b/Mdm/x.html", {ok}, /*repeat=*/true));
  CURL* easy = curl_easy_init();
  const std::string body = "k=v&x=";
  // libcurl sends high bytes of a URL as they are.
  const std::string target = "/mdm/7/a%20b/Mdm/x.html?UserID=7&n=\xd5\xc5&";
  EXPECT_EQ(Perform(easy, Https(target), nullptr, nullptr, /*cert=*/true).body, "ok");
  EXPECT_EQ(Perform(easy, Https(target), nullptr, &body, true).body, "ok");
  EXPECT_EQ(Perform(easy, Https(target), "OPTIONS", nullptr, true).body, "ok");
  // Ends the kept connection, which the wait for its closing further down depends on.
  curl_easy_cleanup(easy);

  std::vector<GatewayPageRequest> got = gw_->WaitPageRequests(3, 5s);
  ASSERT_EQ(got.size(), 3u);
  const char* methods[] = {"GET", "POST", "OPTIONS"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].method, methods[i]);
    // The target is compared as raw bytes, with the high bytes and the trailing "&" intact. The
    // path, by contrast, leaves out the query but keeps %20 undecoded.
    EXPECT_EQ(std::string(got[i].target.begin(), got[i].target.end()), target);
    EXPECT_EQ(got[i].path, "/mdm/7/a%20b/Mdm/x.html");
    EXPECT_EQ(got[i].listener, "tls");
    EXPECT_TRUE(got[i].client_cert);
    // Equal connection numbers show that changing the method did not open a second connection.
    EXPECT_EQ(got[i].connection, got[0].connection);
    ASSERT_FALSE(got[i].headers.empty());
    EXPECT_EQ(got[i].headers[0], (std::pair<std::string, std::string>{"Host", "127.0.0.1:" + std::to_string(gw_->port())}));
  }
  EXPECT_EQ(std::string(got[1].body.begin(), got[1].body.end()), body);

  // The client's end of the kept connection is seen.
  EXPECT_TRUE(gw_->WaitPageClosed(got[0].connection, 5s));
  std::vector<GatewayPageConnection> conns = gw_->PageConnections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].requests, 3);
  EXPECT_FALSE(conns[0].open);

  // Returns the three records and empties the list, so the next call finds none.
  EXPECT_EQ(gw_->PageRequests(/*clear=*/true).size(), 3u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(GatewayPages, PlainHttpPortNoAnswerAndUsers) {
  GatewayPageReply hold;
  hold.no_answer = true;
  // The 200 ms lie well within Perform's limit of 10000 ms, so the client sees the connection end
  // without a reply rather than its own time-out.
  hold.hold_ms = 200;
  ASSERT_TRUE(gw_->SetPage("GET", "/hold", {hold}));
  CURL* easy = curl_easy_init();
  Reply r = Perform(easy, "http://127.0.0.1:" + std::to_string(gw_->http_port()) + "/hold?x=1");
  curl_easy_cleanup(easy);
  EXPECT_EQ(r.code, CURLE_GOT_NOTHING) << curl_easy_strerror(r.code);
  std::vector<GatewayPageRequest> got = gw_->PageRequests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].listener, "http");
  // The query is recorded without its question mark.
  EXPECT_EQ(got[0].query, "x=1");

  ASSERT_TRUE(gw_->SetUser({"bob", "", "pw", {{"userid", "9"}, {"sessionid", "s 1"}}}));
  std::vector<GatewayUser> users = gw_->Users();
  // alice comes from the options in SetUp and bob from SetUser, in that order.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "alice");
  EXPECT_EQ(users[0].suffix, "corp");
  EXPECT_EQ(users[0].password, "secret");
  // Compared as maps, so the order in which the items were given does not matter.
  EXPECT_EQ(users[1].items, (std::map<std::string, std::string>{{"sessionid", "s 1"}, {"userid", "9"}}));
  ASSERT_TRUE(gw_->RemoveUser("alice", "corp"));
  ASSERT_EQ(gw_->Users().size(), 1u);
}

}  // namespace
}  // namespace orv::test
