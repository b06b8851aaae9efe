// The response cache under real transfers to a python3 origin on loopback.
// The origin logs every request, so "no traffic" is checked where it counts.
// Time stands still at the start of each test until a test moves it.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/resources.h"
#include "tunnel/http/http_cache.h"
#include "tunnel/http/http_priv.h"
#include "tunnel/http/origin_server.h"

namespace {

using orv::test::http::OriginServer;

std::atomic<int64_t> g_base{0};
std::atomic<int64_t> g_offset{0};
int64_t TestClock() { return g_base.load() + g_offset.load(); }

std::string HttpDate(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  tm parts{};
  gmtime_r(&tt, &parts);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return buf;
}

struct Sink {
  std::string headers;
  std::string body;
  size_t refuseBodyAfter = SIZE_MAX;  // accept this many body calls, then refuse
  size_t bodyCalls = 0;
  std::function<void()> onBody;       // runs inside the first body call
};

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  static_cast<Sink*>(user)->headers.append(p, size * n);
  return size * n;
}

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->bodyCalls++ >= s->refuseBodyAfter) return 0;
  if (s->onBody) std::exchange(s->onBody, nullptr)();
  s->body.append(p, size * n);
  return size * n;
}

struct Result {
  int rc = -1;
  long code = 0;
  Sink sink;
};

class CacheTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(kvy_global_init(CURL_GLOBAL_ALL), 0);
    EXPECT_EQ(Curl_Cache_CTXInit(), 1);
    EXPECT_EQ(Curl_Cache_CTXInit_Proxy(), 1);
    Curl_Cache_SetClock(TestClock);
  }
  void SetUp() override {
    resources_.Add("relay threads", [] { return orv::http::ActiveRelays(); });
    resources_.Start();
    // The origin's "Date" is its wall clock, at or a little after this.
    g_base = static_cast<int64_t>(std::time(nullptr));
    g_offset = 0;
    ASSERT_TRUE(server_.ok());
  }
  void TearDown() override { resources_.ExpectBack(); }
  orv::test::ResourceCheck resources_;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  // Configures a handle for one transfer with cache mode `mode`.
  KVY_HTTP_HANDLE* Prepare(const std::string& path, Sink* sink, int mode, bool head = false,
                           curl_slist* headers = nullptr) const {
    KVY_HTTP_HANDLE* h = kvy_http_initHandle();
    kvy_http_setopt(h, CURLOPT_MTM, 0L);
    kvy_http_setopt(h, CURLOPT_URL, Url(path).c_str());
    kvy_http_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    kvy_http_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(sink));
    kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    kvy_http_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(sink));
    if (head) kvy_http_setopt(h, CURLOPT_NOBODY, 1L);
    if (headers != nullptr) kvy_http_setopt(h, CURLOPT_HTTPHEADER, headers);
    kvy_http_set_cache_mode(h, mode);
    return h;
  }

  Result Get(const std::string& path, int mode = 1, bool head = false, curl_slist* headers = nullptr,
             std::function<void()> onBody = nullptr) const {
    Result r;
    r.sink.onBody = std::move(onBody);
    KVY_HTTP_HANDLE* h = Prepare(path, &r.sink, mode, head, headers);
    r.rc = kvy_http_perform(h);
    kvy_http_getinfo(h, CURLINFO_RESPONSE_CODE, &r.code);
    kvy_http_cleanupHandle(h);
    return r;
  }

  OriginServer server_;
};

TEST_F(CacheTransfer, FreshGetIsServedWithoutTrafficWithTheStoredCode) {
  server_.SetRoutes(R"({"/fresh": {"status": 203, "headers": [["Cache-Control", "max-age=60"], ["X-A", "1"]],
                        "body": "stored body"}})");
  Result first = Get("/fresh");
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.code, 203);
  Result second = Get("/fresh");
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.code, 203);
  EXPECT_EQ(second.sink.body, "stored body");
  EXPECT_EQ(second.sink.headers, first.sink.headers);  // status line to blank line, as received
  EXPECT_EQ(server_.Count("/fresh"), 1);
  // Half a minute on it is still fresh; after a minute and a half it is not.
  g_offset = 30;
  EXPECT_EQ(Get("/fresh").sink.body, "stored body");
  EXPECT_EQ(server_.Count("/fresh"), 1);
  g_offset = 90;
  EXPECT_EQ(Get("/fresh").rc, 0);
  EXPECT_EQ(server_.Count("/fresh"), 2);
  // Mode 0 never looks.
  g_offset = 0;
  Get("/fresh", 0);
  EXPECT_EQ(server_.Count("/fresh"), 3);
}

// A response without a body is never served; it must not stay behind either,
// holding its URL and its bytes after the transfer that made it is gone.
TEST_F(CacheTransfer, ResponseWithoutBodyLeavesNothingBehind) {
  const uint32_t before = Curl_Cache_TotalBytes();
  server_.SetRoutes(R"({"/later": {"headers": [["Cache-Control", "max-age=60"]], "body": ""}})");
  ASSERT_EQ(Get("/later").rc, 0);
  ASSERT_EQ(Get("/later", 1, true).rc, 0);  // HEAD
  EXPECT_EQ(Curl_Cache_TotalBytes(), before);
  EXPECT_EQ(server_.Count("/later"), 2);
  // The same URL with a body is then stored and served.
  server_.SetRoutes(R"({"/later": {"headers": [["Cache-Control", "max-age=60"]], "body": "now"}})");
  ASSERT_EQ(Get("/later").sink.body, "now");
  const Result served = Get("/later");
  EXPECT_EQ(served.sink.body, "now");
  EXPECT_EQ(server_.Count("/later"), 3);
}

TEST_F(CacheTransfer, StaleEntryRevalidatesWithA304AndDeliversTheStoredResponse) {
  server_.SetRoutes(R"({"/tag": {"headers": [["Cache-Control", "max-age=60"], ["ETag", "\"v1\""],
                                  ["Last-Modified", "Sat, 05 Nov 1994 08:00:00 GMT"]],
                      "body": "version one", "etag_304": "\"v1\"",
                      "headers_304": [["Cache-Control", "max-age=600"], ["X-From-304", "yes"]]}})");
  ASSERT_EQ(Get("/tag").rc, 0);
  g_offset = 120;
  curl_slist* own = kvy_http_slist_append(nullptr, "X-Caller: 1");
  Result r = Get("/tag", 1, false, own);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.sink.body, "version one");
  EXPECT_EQ(r.sink.headers.find("304"), std::string::npos);
  EXPECT_EQ(r.sink.headers.find("X-From-304"), std::string::npos);
  EXPECT_EQ(r.sink.headers.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(server_.Count("/tag"), 2);
  EXPECT_EQ(server_.Query("hdr(reqs[1],'If-None-Match'), hdr(reqs[1],'If-Modified-Since'), hdr(reqs[1],'X-Caller')"),
            "['\"v1\"'] ['Sat, 05 Nov 1994 08:00:00 GMT'] ['1']");
  // The caller's own list was not touched.
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->data, "X-Caller: 1");
  EXPECT_EQ(own->next, nullptr);
  // The 304's max-age=600 refreshed the entry: fresh again without traffic.
  g_offset = 300;
  EXPECT_EQ(Get("/tag", 1, false, own).sink.body, "version one");
  EXPECT_EQ(server_.Count("/tag"), 2);
  // A transfer without the cache, on the same list, sends no validators.
  Get("/tag", 0, false, own);
  EXPECT_EQ(server_.Query("hdr(reqs[2],'If-None-Match')"), "[]");
  kvy_http_slist_free(own);
}

TEST_F(CacheTransfer, RefreshLinesOfA304FollowTheirRules) {
  server_.SetRoutes(R"({"/upd": {"headers": [["Cache-Control", "max-age=60"]], "body": "u"}})");
  ASSERT_EQ(Get("/upd").rc, 0);
  Sink sink;
  KVY_HTTP_HANDLE* h = Prepare("/upd", &sink, 1);
  struct Case {
    int kind;
    const char* text;
    int result;
  };
  const std::string tooLong = " " + std::string(128, 'm');
  const Case cases[] = {
      {2, " max-age=0\r\n", 0},              // not positive: no change
      {2, " no-cache, x\r\n", 1},            // no max-age: no change
      {0, " yesterday\r\n", 0},              // unreadable date
      {1, "\r\n", 0},                        // empty value
      {2, tooLong.c_str(), 0},
      {2, " public, max-age=\"5000\"\r\n", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Curl_Cache_API_UpdateAttr(h, c.kind, c.text), c.result) << c.text;
  kvy_http_cleanupHandle(h);
  // Only the last line changed the entry: fresh for 5000 s from its date.
  g_offset = 4000;
  EXPECT_EQ(Get("/upd").sink.body, "u");
  EXPECT_EQ(server_.Count("/upd"), 1);
  // A new date moves the window.
  h = Prepare("/upd", &sink, 1);
  EXPECT_EQ(Curl_Cache_API_UpdateAttr(h, 0, (" " + HttpDate(g_base - 4990) + "\r\n").c_str()), 1);
  kvy_http_cleanupHandle(h);
  EXPECT_EQ(Get("/upd").rc, 0);
  EXPECT_EQ(server_.Count("/upd"), 2);
}

TEST_F(CacheTransfer, HeaderRulesDecideWhatIsStored) {
  const int64_t now = TestClock();
  const std::string future = HttpDate(now + 3600);
  const std::string json =
      R"({"/nostore": {"headers": [["Cache-Control", "max-age=60, no-store"]], "body": "b"},
          "/pragma": {"headers": [["Cache-Control", "max-age=60"], ["Pragma", "no-cache"]], "body": "b"},
          "/q?a=1": {"headers": [["Cache-Control", "max-age=60"]], "body": "b"},
          "/qp?a=1": {"headers": [["Cache-Control", "public, max-age=60"]], "body": "b"},
          "/404": {"status": 404, "headers": [["Cache-Control", "max-age=60"]], "body": "b"},
          "/404e": {"status": 404, "headers": [["Expires", ")" +
      future + R"("]], "body": "b"},
          "/long": {"headers": [["Cache-Control", "max-age=60"], ["X-Long", ")" +
      std::string(128, 'v') + R"("]], "body": "b"},
          "/expired": {"headers": [["Expires", ")" +
      HttpDate(now - 10) + R"("]], "body": "b"},
          "/empty": {"headers": [["Cache-Control", "max-age=60"]], "body": ""},
          "/head": {"headers": [["Cache-Control", "max-age=60"]], "body": "b"}})";
  server_.SetRoutes(json);
  struct Case {
    const char* path;
    bool stored;
  };
  for (const Case& c : {Case{"/nostore", false}, Case{"/pragma", false}, Case{"/q?a=1", false},
                        Case{"/qp?a=1", true}, Case{"/404", false}, Case{"/404e", true}, Case{"/long", false},
                        Case{"/expired", false}, Case{"/empty", false}}) {
    Result a = Get(c.path);
    Result b = Get(c.path);
    EXPECT_EQ(a.rc, 0) << c.path;
    EXPECT_EQ(b.rc, 0) << c.path;
    EXPECT_EQ(b.code, a.code) << c.path;
    EXPECT_EQ(server_.Count(c.path), c.stored ? 1 : 2) << c.path;
  }
  // HEAD responses have no body, so they are never answered from the cache.
  Get("/head", 1, true);
  Get("/head", 1, true);
  EXPECT_EQ(server_.Count("/head"), 2);
}

TEST_F(CacheTransfer, LeastRecentlyUsedGoesFirstAndTheTotalStaysUnderFiveMiB) {
  // Four bodies of 1.5 MiB: the fourth does not fit beside three.
  std::string routes = "{";
  for (int i = 1; i <= 4; ++i) {
    routes += std::string(i > 1 ? "," : "") + "\"/lru" + std::to_string(i) +
              R"(": {"headers": [["Cache-Control", "max-age=600"]], "body": ")" + std::string(1, char('a' + i)) +
              R"(", "body_repeat": 1572864})";
  }
  server_.SetRoutes(routes + "}");
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Get("/lru" + std::to_string(i)).rc, 0);
  EXPECT_EQ(Get("/lru1").sink.body.size(), 1572864u);  // a hit makes /lru1 the most recent
  EXPECT_EQ(server_.Count("/lru1"), 1);
  ASSERT_EQ(Get("/lru4").rc, 0);  // evicts /lru2, the least recently used
  EXPECT_LE(Curl_Cache_TotalBytes(), 5242880u);
  EXPECT_GT(Curl_Cache_TotalBytes(), 3u * 1572864u);
  for (const char* hit : {"/lru1", "/lru3", "/lru4"}) {
    Result r = Get(hit);
    EXPECT_EQ(r.sink.body.size(), 1572864u) << hit;
    EXPECT_EQ(server_.Count(hit), 1) << hit;
  }
  Get("/lru2");
  EXPECT_EQ(server_.Count("/lru2"), 2);
}

TEST_F(CacheTransfer, AnEntryBeingDeliveredIsNeverEvicted) {
  server_.SetRoutes(R"({"/held": {"headers": [["Cache-Control", "max-age=600"]], "body": "h", "body_repeat": 1572864},
                        "/f1": {"headers": [["Cache-Control", "max-age=600"]], "body": "x", "body_repeat": 1572864},
                        "/big": {"headers": [["Cache-Control", "max-age=600"]], "body": "y", "body_repeat": 3800000}})");
  ASSERT_EQ(Get("/held").rc, 0);
  ASSERT_EQ(Get("/f1").rc, 0);
  // While /held is handed to the caller, a transfer needs room for 3.8 MiB:
  // /f1 goes, /held is skipped, and the new entry then reaches itself and is
  // refused.
  int nestedRc = -1;
  Result r = Get("/held", 1, false, nullptr, [&] { nestedRc = Get("/big").rc; });
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(nestedRc, 0);  // the live response still reached its caller whole
  EXPECT_EQ(r.sink.body, std::string(1572864, 'h'));
  EXPECT_EQ(server_.Count("/held"), 1);
  EXPECT_EQ(Get("/held").sink.body.size(), 1572864u);
  EXPECT_EQ(server_.Count("/held"), 1);
  Get("/f1");
  Get("/big");
  EXPECT_EQ(server_.Count("/f1"), 2);
  EXPECT_EQ(server_.Count("/big"), 2);
}

TEST_F(CacheTransfer, StoredResponseIsDeliveredWholeOrNotAtAll) {
  server_.SetRoutes(R"({"/whole": {"headers": [["Cache-Control", "max-age=60"]], "body": "all of it"}})");
  ASSERT_EQ(Get("/whole").rc, 0);

  // No header function: nothing is delivered, not even the body.
  {
    Sink sink;
    KVY_HTTP_HANDLE* h = Prepare("/whole", &sink, 1);
    kvy_http_setopt(h, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(nullptr));
    kvy_http_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    EXPECT_EQ(Curl_Cache_API_CheckCache(h), 0);
    EXPECT_EQ(sink.bodyCalls, 0u);
    kvy_http_cleanupHandle(h);
  }
  // A body callback that refuses after the headers went out: the result says
  // the delivery broke, not "nothing sent".
  {
    Sink sink;
    sink.refuseBodyAfter = 0;
    KVY_HTTP_HANDLE* h = Prepare("/whole", &sink, 1);
    EXPECT_EQ(Curl_Cache_API_CheckCache(h), KVY_CACHE_DELIVERY_BROKEN);
    EXPECT_FALSE(sink.headers.empty());
    kvy_http_cleanupHandle(h);
  }
  // The same through a transfer: it ends with a write error and never goes
  // on to the network behind the part already delivered.
  {
    Sink sink;
    sink.refuseBodyAfter = 0;
    KVY_HTTP_HANDLE* h = Prepare("/whole", &sink, 1);
    EXPECT_EQ(kvy_http_perform(h), CURLE_WRITE_ERROR);
    kvy_http_cleanupHandle(h);
    EXPECT_EQ(server_.Count("/whole"), 1);
  }
  // The entry itself is intact for the next caller.
  Result r = Get("/whole");
  EXPECT_EQ(r.sink.body, "all of it");
  EXPECT_EQ(server_.Count("/whole"), 1);
}

TEST_F(CacheTransfer, TransfersOnSeveralThreadsShareTheCache) {
  server_.SetRoutes(R"({"/s0": {"headers": [["Cache-Control", "max-age=60"]], "body": "zero"},
                        "/s1": {"headers": [["Cache-Control", "max-age=60"]], "body": "one"},
                        "/s2": {"headers": [["Cache-Control", "max-age=60"]], "body": "two"}})");
  const char* bodies[] = {"zero", "one", "two"};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        const int k = (t + i) % 3;
        Result r = Get("/s" + std::to_string(k));
        if (r.rc == 0 && r.sink.body == bodies[k]) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 24);
  // Parallel first requests may each have gone out; once they are over the
  // cache answers every one.
  for (int k = 0; k < 3; ++k) {
    const std::string path = "/s" + std::to_string(k);
    const int before = server_.Count(path);
    EXPECT_EQ(Get(path).sink.body, bodies[k]);
    EXPECT_EQ(server_.Count(path), before) << path;
  }
}

}  // namespace
