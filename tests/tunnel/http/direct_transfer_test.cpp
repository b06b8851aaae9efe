// Transfers with the tunnel switch off against a loopback peer: bodies,
// connection reuse, cancel, mute time-out, OPTIONS, cookies, error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>
#include <utility>

#include "base/diagnose/log.h"

#include "peer_fixture.h"
#include "support/resources.h"
#include "transfer_util.h"
#include "tunnel/http/http_priv.h"

namespace orv::test::httpt {
namespace {

// Runs kvy_http transfers against a loopback peer and checks what a Transfer holds afterwards:
// result code, body, headers and error text. Each fixture test gets its own HttpPeer from SetUp
// and addresses it through U. SupplyCredentials and CollectLog get no pointer to test state, so
// they work through globals that the tests set or empty before a transfer. TransferLog needs no
// peer: it installs CollectLog as the log sink, provokes refused connections and reads the
// collected lines with TakeLog and HasLine.
class DirectTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kvy_global_init(CURL_GLOBAL_ALL); }
  // The relay count is registered and Start is called before the peer runs or a handle exists, so
  // everything the test body does falls between Start and ExpectBack.
  void SetUp() override {
    resources_.Add("relay threads", [] { return orv::http::ActiveRelays(); });
    resources_.Start();
    ASSERT_TRUE(peer_.Start());
  }
  // Runs after the test body's locals, Transfer handles among them, are gone, but while peer_
  // still exists.
  void TearDown() override { resources_.ExpectBack(); }
  std::string U(const std::string& path) { return Url(peer_.port(), path); }
  HttpPeer peer_;
  ResourceCheck resources_;
};

TEST_F(DirectTransfer, LargeAndChunkedBodiesArriveIntact) {
  // 3000001 cannot be split into seven equal parts: 7 x 428571 is 2999997, which leaves 4 bytes
  // over. The zero size covers a successful transfer with no body at all.
  struct Case {
    std::string path;
    size_t size;
  } cases[] = {
      {"/big?n=8000000", 8000000},
      {"/chunked?n=3000001&parts=7", 3000001},
      {"/big?n=0", 0},
  };
  Transfer t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(t.Get(U(c.path)), 0) << t.error;
    EXPECT_EQ(t.body.size(), c.size);
    // Compared as a plain bool, so that a mismatch does not print megabytes of body.
    EXPECT_TRUE(t.body == Pattern(c.size));
  }
}

TEST_F(DirectTransfer, SecondTransferOnSameHandleReusesTheConnection) {
  Transfer t;
  ASSERT_EQ(t.Get(U("/echo")), 0);
  std::string first = t.body;
  ASSERT_EQ(t.Get(U("/echo")), 0);
  // Starts at -1 so that a getinfo call that writes nothing cannot pass for the expected 0, which
  // means that the last transfer opened no new connection.
  long connects = -1;
  kvy_http_getinfo(t.h, CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0);
  // Same client port seen by the peer: the same TCP connection.
  EXPECT_EQ(first.substr(first.find("port=")), t.body.substr(t.body.find("port=")));
}

// Counts its calls in the caller's int: calls 1 and 2 return 0 and let the transfer go on, and
// from call 3 on it returns 1, which ends it.
int CancelOnThird(KVY_HTTP_HANDLE*, void* data) {
  return ++*static_cast<int*>(data) >= 3 ? 1 : 0;
}

TEST_F(DirectTransfer, CancelFunctionEndsTransferWith42) {
  Transfer t;
  int calls = 0;
  kvy_http_setopt(t.h, CURLOPT_CANCELFUNCTION, &CancelOnThird);
  kvy_http_setopt(t.h, CURLOPT_CANCELDATA, &calls);
  EXPECT_EQ(t.Get(U("/idle?s=8")), CURLE_ABORTED_BY_CALLBACK);
  // Exactly 3 also shows that the function is not called again once it has asked for the end.
  EXPECT_EQ(calls, 3);
  EXPECT_STRNE(t.error, "");
}

TEST_F(DirectTransfer, MuteTimeoutEndsAFlowingTransferWith127) {
  Transfer t;
  // The limit applies although bytes keep arriving, so it is no stall timer that each received
  // piece would restart.
  kvy_http_setopt(t.h, CURLOPT_TRANS_MUTE_TIMEOUT, 1500L);
  EXPECT_EQ(t.Get(U("/slow?s=10")), CURLE_MUTE_TIMEOUT);
  EXPECT_STREQ(t.error, "Transfer: mute timeout 1500 ms");
  EXPECT_FALSE(t.body.empty());  // data was still flowing
  // The code is not one of libcurl's own, so the lookup yields only the generic text; the reason
  // with its limit is found in the handle's error buffer.
  EXPECT_STREQ(kvy_http_strerror(CURLE_MUTE_TIMEOUT), "Unknown error");
}

TEST_F(DirectTransfer, ResetClearsCancelAndMuteButKeepsTunnelSettingsAndHooks) {
  Transfer t;
  int calls = 0;
  kvy_http_setopt(t.h, CURLOPT_CANCELFUNCTION, &CancelOnThird);
  kvy_http_setopt(t.h, CURLOPT_CANCELDATA, &calls);
  // A limit of 1 ms, were it still in force after the reset, would leave the 100000-byte download
  // hardly any chance to finish.
  kvy_http_setopt(t.h, CURLOPT_TRANS_MUTE_TIMEOUT, 1L);
  kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, "alt.example.test");
  kvy_http_resetHandle(t.h);
  t.Hook();
  // A marker value: if CancelOnThird were still installed, its first call would make this 101 and,
  // as 101 >= 3, end the transfer. The result code and the count both reveal a leftover.
  calls = 100;
  EXPECT_EQ(t.Get(U("/big?n=100000")), 0) << t.error;
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(t.body.size(), 100000u);
  ASSERT_NE(Curl_API_getHostName(t.h), nullptr);
  EXPECT_STREQ(Curl_API_getHostName(t.h), "alt.example.test");
  // Our error buffer is back in place after the reset.
  EXPECT_EQ(t.Get("http://127.0.0.1:1/"), CURLE_COULDNT_CONNECT);
  EXPECT_STRNE(t.error, "");
}

TEST_F(DirectTransfer, OptionsMethodAndLaterMethodChoices) {
  // The expect text is the start of the /echo body: the method, then the cookie field. Each case
  // configures a fresh handle, so no method choice carries over.
  struct Case {
    const char* name;
    void (*configure)(KVY_HTTP_HANDLE*);
    const char* expect;
  } cases[] = {
      {"options", [](KVY_HTTP_HANDLE* h) { kvy_http_setopt(h, CURLOPT_HTTPOPTIONS, 1L); },
       "OPTIONS cookie=- "},
      {"options then post",
       [](KVY_HTTP_HANDLE* h) {
         // Of these two options the later one decides the method; the next case sets them in the
         // opposite order and gets OPTIONS.
         kvy_http_setopt(h, CURLOPT_HTTPOPTIONS, 1L);
         kvy_http_setopt(h, CURLOPT_POSTFIELDS, "a=1");
       },
       "POST cookie=- "},
      {"post then options",
       [](KVY_HTTP_HANDLE* h) {
         kvy_http_setopt(h, CURLOPT_POSTFIELDS, "a=1");
         kvy_http_setopt(h, CURLOPT_HTTPOPTIONS, 1L);
       },
       "OPTIONS cookie=- "},
      {"custom wins",
       [](KVY_HTTP_HANDLE* h) {
         kvy_http_setopt(h, CURLOPT_HTTPOPTIONS, 1L);
         kvy_http_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
       },
       "DELETE cookie=- "},
      {"options off", [](KVY_HTTP_HANDLE* h) { kvy_http_setopt(h, CURLOPT_HTTPOPTIONS, 0L); },
       "GET cookie=- "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transfer t;
    c.configure(t.h);
    ASSERT_EQ(t.Get(U("/echo")), 0) << t.error;
    // With start position 0, rfind tries only the beginning, so this is a prefix test.
    EXPECT_EQ(t.body.rfind(c.expect, 0), 0u) << t.body;
    // The reported kind must be OPTIONS exactly when OPTIONS is sent. In the "custom wins" case
    // DELETE goes out, so the kind must differ although HTTPOPTIONS was set.
    EXPECT_EQ(kvy_http_request_kind(t.h) == KVY_HTTP_REQ_OPTIONS,
              std::string(c.expect).rfind("OPTIONS", 0) == 0);
  }
}

TEST_F(DirectTransfer, CookiesAreNeverStoredOrSent) {
  struct Case {
    const char* name;
    bool cookieOptions;
    bool share;
  } cases[] = {{"plain", false, false}, {"cookie options", true, false}, {"shared", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transfer t;
    CURLSH* share = nullptr;
    if (c.share) {
      share = kvy_http_share_init();
      // Sharing cookie data is accepted like sharing DNS data, yet the transfers below must still
      // send no cookie.
      ASSERT_EQ(kvy_http_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE), 0);
      ASSERT_EQ(kvy_http_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), 0);
      ASSERT_EQ(kvy_http_setopt(t.h, CURLOPT_SHARE, share), 0);
    }
    if (c.cookieOptions) {
      // Both cookie options report success but have no effect: "fromoption=1" must not show up in
      // the /echo reply below.
      EXPECT_EQ(kvy_http_setopt(t.h, CURLOPT_COOKIEFILE, ""), 0);
      EXPECT_EQ(kvy_http_setopt(t.h, CURLOPT_COOKIE, "fromoption=1"), 0);
    }
    ASSERT_EQ(t.Get(U("/set-cookie")), 0);
    // The caller still sees the response header; it is only not kept for the next request.
    EXPECT_NE(t.headers.find("Set-Cookie: session=abc123"), std::string::npos);
    ASSERT_EQ(t.Get(U("/echo")), 0);
    EXPECT_EQ(t.body.rfind("GET cookie=- ", 0), 0u) << t.body;
    // A second handle on the same share sees no cookie either.
    if (share != nullptr) {
      // The block ends this handle's life before the share is cleaned up; libcurl refuses to free
      // a share that a handle still uses.
      Transfer other;
      kvy_http_setopt(other.h, CURLOPT_SHARE, share);
      ASSERT_EQ(other.Get(U("/echo")), 0);
      EXPECT_EQ(other.body.rfind("GET cookie=- ", 0), 0u) << other.body;
    }
    // A line the caller adds goes out unchanged.
    struct curl_slist* list = kvy_http_slist_append(nullptr, "Cookie: mine=2");
    kvy_http_setopt(t.h, CURLOPT_HTTPHEADER, list);
    ASSERT_EQ(t.Get(U("/echo")), 0);
    EXPECT_EQ(t.body.rfind("GET cookie=mine=2 ", 0), 0u) << t.body;
    // libcurl keeps a pointer to the header list instead of a copy, so the option is cleared
    // before the list is freed.
    kvy_http_setopt(t.h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    kvy_http_slist_free(list);
    // The handle goes before the share it is attached to, and the null keeps t from holding on to
    // a freed handle.
    kvy_http_cleanupHandle(t.h);
    t.h = nullptr;
    if (share != nullptr) kvy_http_share_cleanup(share);
  }
}

TEST_F(DirectTransfer, ErrorsReachTheCallerBufferAndNullHandleIsMisuse) {
  Transfer t;
  EXPECT_EQ(t.Get("http://127.0.0.1:1/"), CURLE_COULDNT_CONNECT);
  EXPECT_NE(std::strstr(t.error, "127.0.0.1"), nullptr) << t.error;
  // A success clears the buffer.
  EXPECT_EQ(t.Get(U("/echo")), 0);
  EXPECT_STREQ(t.error, "");

  // A null handle yields -1, which is no libcurl code and has its own text in kvy_http_strerror.
  // An unknown option on a real handle yields libcurl's CURLE_UNKNOWN_OPTION instead.
  EXPECT_EQ(kvy_http_setopt(nullptr, CURLOPT_URL, "http://x/"), -1);
  EXPECT_EQ(kvy_http_perform(nullptr), -1);
  EXPECT_EQ(kvy_http_easy_pause(nullptr, CURLPAUSE_ALL), -1);
  long code = 0;
  EXPECT_EQ(kvy_http_getinfo(nullptr, CURLINFO_RESPONSE_CODE, &code), -1);
  EXPECT_STREQ(kvy_http_strerror(-1), "KVY client misused,please check the Environment of KVY");
  EXPECT_EQ(kvy_http_setopt(t.h, 9999, 1L), CURLE_UNKNOWN_OPTION);
}

TEST_F(DirectTransfer, AlternateNameIsACopyAndNullClearsIt) {
  Transfer t;
  std::string name = "alt.example.test";
  EXPECT_EQ(Curl_API_getHostName(t.h), nullptr);
  ASSERT_EQ(kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, name.c_str()), 0);
  ASSERT_NE(Curl_API_getHostName(t.h), nullptr);
  // Compares addresses, not text: the handle must not point into the caller's string. The write to
  // name[0] then shows that the stored text stays as it was.
  EXPECT_NE(Curl_API_getHostName(t.h), name.c_str());
  name[0] = 'X';
  EXPECT_STREQ(Curl_API_getHostName(t.h), "alt.example.test");
  ASSERT_EQ(kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(Curl_API_getHostName(t.h), nullptr);
  EXPECT_EQ(Curl_API_getHostName(nullptr), nullptr);
}

TEST_F(DirectTransfer, MultipartFormIsPosted) {
  Transfer t;
  // Both pointers must start as null; each kvy_http_formadd call appends a part and updates them.
  curl_httppost* first = nullptr;
  curl_httppost* last = nullptr;
  ASSERT_EQ(kvy_http_formadd(&first, &last, CURLFORM_COPYNAME, "field", CURLFORM_COPYCONTENTS,
                             "value-one", CURLFORM_END),
            0);
  // The length of 4 cuts the ten-byte buffer, so the part carries "0123". libcurl does not copy
  // CURLFORM_BUFFERPTR data, which therefore has to outlive the transfer.
  ASSERT_EQ(kvy_http_formadd(&first, &last, CURLFORM_COPYNAME, "file", CURLFORM_BUFFER, "a.txt",
                             CURLFORM_BUFFERPTR, "0123456789", CURLFORM_BUFFERLENGTH, 4L,
                             CURLFORM_CONTENTTYPE, "text/plain", CURLFORM_END),
            0);
  kvy_http_setopt(t.h, CURLOPT_HTTPPOST, first);
  ASSERT_EQ(t.Get(U("/echo")), 0) << t.error;
  EXPECT_EQ(t.body.rfind("POST ", 0), 0u);
  EXPECT_NE(t.body.find("name=\"field\"\r\n\r\nvalue-one"), std::string::npos) << t.body;
  EXPECT_NE(t.body.find("filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n0123\r\n"),
            std::string::npos)
      << t.body;
  // Freed only after the transfer, because the handle uses the form chain itself while sending.
  kvy_http_formfree(first);
}

// One recorded call of SupplyCredentials; a null realm is stored as "-".
struct AuthCall {
  void* headerData;
  int first;
  std::string realm;
};
std::vector<AuthCall> g_authCalls;
KVY_HTTP_HANDLE* g_authHandle = nullptr;
int g_authAnswer = 0;
// Gets no handle as an argument, so it sets the credentials on g_authHandle. An answer of 0 lets
// the request be repeated with them; with 1 the 401 reply stands as the result.
int SupplyCredentials(void* headerData, int first, const char* realm) {
  g_authCalls.push_back({headerData, first, realm ? realm : "-"});
  if (g_authAnswer == 0) {
    kvy_http_setopt(g_authHandle, CURLOPT_USERNAME, "user");
    kvy_http_setopt(g_authHandle, CURLOPT_PASSWORD, "pass");
  }
  return g_authAnswer;
}

TEST_F(DirectTransfer, AuthenticationCallbackSuppliesCredentials) {
  // In the last case the callback declines: the transfer itself still returns 0, and only the
  // response code 401 tells of the refusal.
  struct Case {
    const char* path;
    int answer;
    long expectCode;
    const char* expectRealm;
  } cases[] = {{"/auth", 0, 200, "-"}, {"/auth?scheme=digest", 0, 200, "intra"}, {"/auth", 1, 401, "-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Transfer t;
    g_authCalls.clear();
    g_authHandle = t.h;
    g_authAnswer = c.answer;
    Curl_API_SetAuthCallback(t.h, &SupplyCredentials);
    ASSERT_EQ(t.Get(U(c.path)), 0) << t.error;
    long code = 0;
    kvy_http_getinfo(t.h, CURLINFO_RESPONSE_CODE, &code);
    EXPECT_EQ(code, c.expectCode);
    ASSERT_EQ(g_authCalls.size(), 1u);
    // The callback receives the pointer set as the handle's header data, here the Transfer's own
    // header string.
    EXPECT_EQ(g_authCalls[0].headerData, &t.headers);
    EXPECT_EQ(g_authCalls[0].first, 1);
    EXPECT_EQ(g_authCalls[0].realm, c.expectRealm);
    if (c.expectCode == 200) {
      EXPECT_EQ(t.body, "welcome");
    }
  }
}

}  // namespace
}  // namespace orv::test::httpt

namespace orv::test::httpt {
namespace {

std::mutex g_logMutex;
std::string g_log;
// Uses the given length rather than relying on a terminator, and stores each entry as level,
// colon, text and newline, such as "3:Trying 127.0.0.1...".
int CollectLog(const char* line, uint32_t length, uint32_t level) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log += std::to_string(level) + ":" + std::string(line, length) + "\n";
  return 0;
}
// A line of this level that holds the text.
bool HasLine(const std::string& log, uint32_t level, const std::string& text) {
  // The colon belongs to the prefix so that level 1 does not match a line of level 10.
  std::string prefix = std::to_string(level) + ":";
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    std::string line = log.substr(pos, end - pos);
    if (line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos) return true;
    // Without this stop, npos + 1 would wrap to 0 and the search would start over for ever.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

// Takes and empties the log under one lock, so each result holds just the lines since the previous
// call.
std::string TakeLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return std::exchange(g_log, {});
}

TEST(TransferLog, ErrorsAlwaysReachTheTunnelLogInformationOnlyWhenVerbose) {
  kvy_global_init(CURL_GLOBAL_ALL);
  Diagnose_API_SetLogCallBackPtr(&CollectLog);
  // Drops what was logged before the first transfer.
  TakeLog();
  {
    Transfer t;
    EXPECT_EQ(t.Get("http://127.0.0.1:1/%25d"), CURLE_COULDNT_CONNECT);
    std::string log = TakeLog();
    // The error text at level 1; no information text.
    EXPECT_TRUE(HasLine(log, 1, t.error)) << log;
    EXPECT_NE(std::string(t.error).find("Failed to connect"), std::string::npos);
    EXPECT_EQ(log.find("Trying 127.0.0.1"), std::string::npos) << log;

    // The same handle and the same failure now also give information lines, which arrive at level
    // 3 while errors use level 1.
    kvy_http_setopt(t.h, CURLOPT_VERBOSE, 1L);
    EXPECT_EQ(t.Get("http://127.0.0.1:1/"), CURLE_COULDNT_CONNECT);
    log = TakeLog();
    EXPECT_TRUE(HasLine(log, 3, "Trying 127.0.0.1")) << log;
  }
  Diagnose_API_SetLogCallBackPtr(nullptr);
}

}  // namespace
}  // namespace orv::test::httpt
