// Names resolved by the gateway: answers, shared requests, and the cache.
#include "datapath_fixture.h"

namespace {

using namespace datapathtest;

TEST_F(DataPath, GatewayAnswersNamesAndOnlyRealAddressesAreCached) {
  Answer known, unknown;
  const std::string host = "intra.example";
  ASSERT_EQ(AskName(host.c_str(), static_cast<unsigned>(host.size()), &known), 0);
  // AskName returning 0 only means the request was accepted; the answer arrives later, so the call
  // count is polled before the addresses are read.
  ASSERT_TRUE(Eventually([&] { return known.calls.load() == 1; }));
  EXPECT_EQ(known.addresses[0], 0x0A010203u);
  EXPECT_EQ(known.addresses[1], 0x0A010204u);
  EXPECT_EQ(known.addresses[2], 0u);
  const auto requests = WaitType(213, 1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Tlvs(requests[0].bytes), (std::vector<std::pair<int, Bytes>>{{219, Text(host)}}));
  uint32_t cached[4] = {};
  // The name was asked for in lower case; finding it under INTRA shows that the cache ignores
  // case.
  ASSERT_EQ(CMTM_FindDNSCAcheNode("INTRA.example", cached, sizeof cached), 0);
  EXPECT_EQ(cached[0], 0x0A010203u);
  EXPECT_EQ(cached[1], 0x0A010204u);

  // The public lookup answers a cached name at once, on the caller's thread,
  // without asking the gateway again; a name it has not cached goes to it.
  Answer hit;
  // No polling here: for a cached name the callback has already run when ParseName returns, so the
  // count can be checked on the next line.
  ASSERT_EQ(ParseName("Intra.Example", 13, &hit), 0);
  EXPECT_EQ(hit.calls.load(), 1);
  EXPECT_EQ(hit.addresses[0], 0x0A010203u);
  EXPECT_EQ(hit.addresses[1], 0x0A010204u);
  EXPECT_EQ(hit.addresses[4], 0u);
  // A null name, a length of 0 or -1 and a null callback are each refused with 1. The name is
  // cached, so an accepted call would have answered at once and raised the count from 1 to 2.
  for (const auto& [name, length, callback] : std::vector<std::tuple<const char*, int, CMTM_DNS_CALLBACK>>{
           {nullptr, 5, OnName}, {"intra.example", 0, OnName}, {"intra.example", -1, OnName},
           {"intra.example", 13, nullptr}}) {
    EXPECT_EQ(KVY_API_ParseURL(name, length, callback, &hit), 1);
  }
  EXPECT_EQ(hit.calls.load(), 1);

  ASSERT_EQ(ParseName("nowhere.example", 15, &unknown), 0);
  ASSERT_TRUE(Eventually([&] { return unknown.calls.load() == 1; }));
  // One request for intra.example and one for nowhere.example; a request sent by the cached lookup
  // would make it three.
  EXPECT_EQ(WaitType(213, 2).size(), 2u);
  // An unknown name still gets its callback, with address 0, but that outcome is not cached, as
  // the lookup below returning 1 shows.
  EXPECT_EQ(unknown.addresses[0], 0u);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("nowhere.example", cached, sizeof cached), 1);

  // The destroy empties the cache.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("intra.example", cached, sizeof cached), 1);
}

TEST_F(DataPath, RequestsForOneNameShareTheFirstAnswer) {
  // With the gateway silent on 213, requests stay pending until the test sends a 214 itself.
  Silence(213);
  Answer first, second;
  ASSERT_EQ(AskName("Wiki.Corp", 9, &first), 0);
  ASSERT_EQ(AskName("WIKI.CORP", 9, &second), 0);
  ASSERT_EQ(AskName("wiki.corp", 9, &first), 0);  // same pair again
  // All three requests go out to the gateway, yet the repeated pair is kept once: first is called
  // a single time below.
  ASSERT_EQ(WaitType(213, 3).size(), 3u);
  ASSERT_TRUE(Control(214, {{221, Text("wiki.CORP")}, {220, Be32(0x0A000005u)}}));
  ASSERT_TRUE(Eventually([&] { return first.calls.load() == 1 && second.calls.load() == 1; }));
  EXPECT_EQ(first.addresses[0], 0x0A000005u);
  EXPECT_EQ(second.addresses[0], 0x0A000005u);
  // The other answers find nothing pending.
  ASSERT_TRUE(Control(214, {{221, Text("Wiki.Corp")}, {220, Be32(0x0A000005u)}}));
  ASSERT_TRUE(Eventually([] {
    return LogCount("Failure to proc DNS response: request not in list!") == 1;
  }));
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 1);

  // An answer without a name goes to the oldest pending request, uncached.
  Answer a, b;
  ASSERT_EQ(AskName("a.corp", 6, &a), 0);
  ASSERT_EQ(AskName("b.corp", 6, &b), 0);
  // Nothing older is pending here, since the Wiki.Corp requests were answered above; a leftover
  // one would take this answer instead of a.corp.
  ASSERT_TRUE(Control(214, {{220, Be32(0x0A000006u)}}));
  ASSERT_TRUE(Eventually([&] { return a.calls.load() == 1; }));
  EXPECT_EQ(a.addresses[0], 0x0A000006u);
  EXPECT_EQ(b.calls.load(), 0);
  // A null buffer of size 0 only asks whether an entry exists; 1 means it does not.
  EXPECT_EQ(CMTM_FindDNSCAcheNode("a.corp", nullptr, 0), 1);

  // The reset answers what is still pending with no address.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  // Read without waiting, because the callback has to run before KVY_API_DestroyTunnel returns.
  EXPECT_EQ(b.calls.load(), 1);
  EXPECT_EQ(b.addresses[0], 0u);
  EXPECT_EQ(LogCount("CMTM_ClearDNSRequest!"), 1u);
}

TEST_F(DataPath, RequestThatCannotBeSentIsNeverAnswered) {
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  // The destroy returns before the connections are gone; waiting for an empty mask makes sure the
  // request below has nothing to go out on.
  ASSERT_TRUE(Eventually([] { return CSWM_API_GetConnMask() == 0; }));
  Answer lost;
  EXPECT_EQ(AskName("late.corp", 9, &lost), 1);
  EXPECT_EQ(AskName(nullptr, 9, &lost), 1);
  EXPECT_EQ(CMTM_API_SendDNSRequestMsg("late.corp", 9, nullptr, &lost), 1);
  // One byte more than 768, the longest name a request may carry.
  const std::string longName(769, 'a');
  EXPECT_EQ(AskName(longName.c_str(), 769, &lost), 1);
  // Clearing answers whatever is pending with no address, so a count still at 0 proves that the
  // refused requests left no entry behind.
  CMTM_ClearDNSRequest();
  EXPECT_EQ(lost.calls.load(), 0);
}

TEST_F(DataPath, CacheKeepsAnswersOneDayAndFiveHundredNames) {
  // The cache now takes its time from the test, which moves g_dnsNow by hand instead of waiting a
  // day.
  CMTM_SetDnsClock(DnsNow);
  CMTM_ClearDNSCache();
  const uint32_t addrs[4] = {0x0A000001u, 0x0A000002u, 0, 0};
  // The first address decides: 0 or 0xFFFFFFFF there refuses the whole entry, even though the
  // words after it are filled.
  const uint32_t none[4] = {0, 1, 2, 3};
  const uint32_t all[4] = {0xFFFFFFFFu, 1, 2, 3};
  EXPECT_EQ(CMTM_AddDNSCacheNode("", addrs), 1);
  EXPECT_EQ(CMTM_AddDNSCacheNode("zero.corp", none), 1);
  EXPECT_EQ(CMTM_AddDNSCacheNode("ones.corp", all), 1);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("", nullptr, 0), 1);

  const uint64_t t0 = g_dnsNow.load();
  ASSERT_EQ(CMTM_AddDNSCacheNode("day.corp", addrs), 0);
  uint32_t out[4] = {};
  // Both sides of the limit: an entry added at t0 is still found after 86399 seconds and no longer
  // at 86400.
  g_dnsNow = t0 + 86399;
  ASSERT_EQ(CMTM_FindDNSCAcheNode("DAY.corp", out, 8), 0);
  EXPECT_EQ(out[0], 0x0A000001u);
  EXPECT_EQ(out[1], 0x0A000002u);
  EXPECT_EQ(out[2], 0u);  // only the 8 bytes asked for
  g_dnsNow = t0 + 86400;
  EXPECT_EQ(CMTM_FindDNSCAcheNode("day.corp", out, sizeof out), 1);
  // A new answer renews the entry in place.
  ASSERT_EQ(CMTM_AddDNSCacheNode("Day.Corp", addrs), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("day.corp", out, sizeof out), 0);

  CMTM_ClearDNSCache();
  // This adds 501 names, host0 to host500, one more than fits, so host0 has to make room. The
  // clock stands still meanwhile, so the order of adding decides which is oldest.
  for (int i = 0; i <= 500; ++i) {
    const std::string name = "host" + std::to_string(i) + ".corp";
    ASSERT_EQ(CMTM_AddDNSCacheNode(name.c_str(), addrs), 0);
  }
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host0.corp", out, sizeof out), 1);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host1.corp", out, sizeof out), 0);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host500.corp", out, sizeof out), 0);
  // The next one replaces the next oldest.
  ASSERT_EQ(CMTM_AddDNSCacheNode("host501.corp", addrs), 0);
  // host1 was looked up just before and goes all the same: a lookup does not make an entry
  // younger.
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host1.corp", out, sizeof out), 1);
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host2.corp", out, sizeof out), 0);
  CMTM_ClearDNSCache();
  EXPECT_EQ(CMTM_FindDNSCAcheNode("host2.corp", out, sizeof out), 1);
}

}  // namespace
