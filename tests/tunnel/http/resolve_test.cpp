// Name lookups: the device address choice, the timed look-ups with a
// caller's resolver or the gateway, and a transfer's look-up through a
// gateway that has no address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "peer_fixture.h"
#include "transfer_util.h"
#include "tunnel/http/http_priv.h"

namespace orv::test::httpt {
namespace {

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(DeviceAddressChoice, PrefersByClassThenByLastByte) {
  struct Case {
    const char* first;
    const char* second;  // null: only one address
    const char* expect;
  } cases[] = {
      {"10.1.1.5", "8.8.8.3", "10.1.1.5"},     // classes differ: first wins
      {"8.8.8.3", "10.1.1.5", "8.8.8.3"},
      {"9.9.9.4", "8.8.8.3", "9.9.9.4"},       // fourth byte 4 > 3
      {"8.8.8.3", "9.9.9.4", "9.9.9.4"},
      {"10.0.0.9", "192.168.0.1", "10.0.0.9"},  // both private
      {"172.63.0.1", "172.64.0.2", "172.63.0.1"},  // 172.63 private, 172.64 not
      {"172.64.0.1", "172.65.0.2", "172.65.0.2"},
      {"1.2.3.4", "5.6.3.4", "5.6.3.4"},       // last two bytes equal: the second decides
      {"7.7.7.7", nullptr, "7.7.7.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + (c.second ? c.second : "-"));
    EXPECT_EQ(orv::http::ChooseDeviceAddress(Ip(c.first), c.second ? Ip(c.second) : 0,
                                             c.second != nullptr),
              Ip(c.expect));
  }
}

// A caller resolver that answers with a fixed text on another thread.
const char* g_answerText = nullptr;
void ThreadResolver(const char*, KVY_RESOLVE_ANSWER_FN answer, void* request) {
  std::thread([answer, request] { answer(g_answerText, request); }).detach();
}
// One that never answers; keeps the request to answer at the end of the test.
std::mutex g_heldMutex;
std::vector<std::pair<KVY_RESOLVE_ANSWER_FN, void*>> g_held;
void SilentResolver(const char*, KVY_RESOLVE_ANSWER_FN answer, void* request) {
  std::lock_guard<std::mutex> lock(g_heldMutex);
  g_held.emplace_back(answer, request);
}

TEST(TimedLookup, CallerResolverAnswersAndBadInputGivesZero) {
  g_answerText = "10.20.30.40";
  EXPECT_EQ(KVY_API_ParseURLWithTimeout("intra.example", 5, &ThreadResolver), Ip("10.20.30.40"));
  g_answerText = "not-an-address";
  EXPECT_EQ(KVY_API_ParseURLWithTimeout("intra.example", 5, &ThreadResolver), 0u);
  g_answerText = nullptr;
  EXPECT_EQ(KVY_API_ParseURLWithTimeout("intra.example", 5, &ThreadResolver), 0u);
  EXPECT_EQ(kvy_gethostbyname_withtimeout("intra.example", 0, 0, &ThreadResolver), 0u);
  EXPECT_EQ(kvy_gethostbyname_withtimeout("", 5, 0, &ThreadResolver), 0u);
  EXPECT_EQ(kvy_gethostbyname_withtimeout(nullptr, 5, 0, &ThreadResolver), 0u);
}

TEST(TimedLookup, UnansweredLookupGivesZeroAndLateAnswerIsSafe) {
  EXPECT_EQ(KVY_API_ParseURLWithTimeout("silent.example", 1, &SilentResolver), 0u);
  // The answer arriving after the waiter gave up frees the record.
  std::lock_guard<std::mutex> lock(g_heldMutex);
  ASSERT_EQ(g_held.size(), 1u);
  g_held[0].first("1.2.3.4", g_held[0].second);
  g_held.clear();
}

TEST(TimedLookup, DeviceLookupResolvesLocalhost) {
  EXPECT_EQ(KVY_API_ParseURLWithTimeout("localhost", 5, nullptr), Ip("127.0.0.1"));
}

// Gateway DNS stand-in: answers from a table on another thread, counting
// requests; names it does not know get address 0.
struct FakeGateway {
  static inline std::atomic<int> requests{0};
  static inline std::atomic<bool> cacheHit{false};
  static uint32_t Lookup(const char* host) {
    std::string h(host);
    if (h == "intranet.test") return ntohl(Ip("127.0.0.1"));
    return 0;
  }
  static int Ask(const char* host, unsigned length, orv::http::GatewayDnsCallback cb, void* data) {
    ++requests;
    std::string name(host, length);
    uint32_t answer[10] = {Lookup(name.c_str())};
    std::thread([cb, data, answer]() mutable { cb(answer, data); }).detach();
    return 0;
  }
};

TEST(GatewayLookup, TimedLookupAsksTheGateway) {
  orv::http::GatewayDns dns{&FakeGateway::Ask, &FakeGateway::Ask};
  orv::http::SetGatewayDns(&dns);
  FakeGateway::requests = 0;
  EXPECT_EQ(KVY_API_L4ParseURLWithTimeout("intranet.test", 5), Ip("127.0.0.1"));
  EXPECT_EQ(KVY_API_L4ParseURLWithTimeout("unknown.test", 5), 0u);
  EXPECT_EQ(FakeGateway::requests.load(), 2);
  orv::http::SetGatewayDns(nullptr);
}

TEST(GatewayLookup, TransferFailsWith6WhenTheGatewayHasNoAddress) {
  kvy_global_init(CURL_GLOBAL_ALL);
  orv::http::GatewayDns dns{&FakeGateway::Ask, &FakeGateway::Ask};
  orv::http::SetGatewayDns(&dns);
  FakeGateway::requests = 0;
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  EXPECT_EQ(t.Get("http://unknown.test:8080/"), CURLE_COULDNT_RESOLVE_HOST);
  EXPECT_STREQ(t.error, "Couldn't resolve host 'unknown.test'");
  EXPECT_EQ(FakeGateway::requests.load(), 1);
  // An address literal never asks.
  kvy_http_setopt(t.h, CURLOPT_CONNECTTIMEOUT_MS, 200L);
  t.Get("http://127.0.0.1:1/");
  EXPECT_EQ(FakeGateway::requests.load(), 1);
  orv::http::SetGatewayDns(nullptr);
}

int CancelAtOnce(KVY_HTTP_HANDLE*, void*) { return 1; }

TEST(GatewayLookup, CancelDuringTheLookupEndsWith42) {
  kvy_global_init(CURL_GLOBAL_ALL);
  // A gateway that never answers; the pending request is answered at the end.
  static std::vector<std::pair<orv::http::GatewayDnsCallback, void*>> pending;
  orv::http::GatewayDns dns{
      [](const char*, unsigned, orv::http::GatewayDnsCallback cb, void* data) {
        pending.emplace_back(cb, data);
        return 0;
      },
      nullptr};
  orv::http::SetGatewayDns(&dns);
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_MTM, 1L);
  kvy_http_setopt(t.h, CURLOPT_CANCELFUNCTION, &CancelAtOnce);
  EXPECT_EQ(t.Get("http://never.test/"), CURLE_ABORTED_BY_CALLBACK);
  orv::http::SetGatewayDns(nullptr);
  uint32_t none[10] = {};
  for (auto& [cb, data] : pending) cb(none, data);
  pending.clear();
}

}  // namespace
}  // namespace orv::test::httpt
