// The last name the gateway's DNS resolved, kept for the SDK's tunnel check.
#include "datapath_fixture.h"

namespace {

using namespace datapathtest;

TEST_F(DataPath, LastResolvedNameIsTheLastAnsweredWithAnAddress) {
  Answer known, unknown, cached;
  // The letters as asked, only for an answer with an address.
  ASSERT_EQ(AskName("Intra.Example", 13, &known), 0);
  ASSERT_TRUE(Eventually([&] { return known.calls.load() == 1; }));
  ASSERT_NE(known.addresses[0], 0u);
  EXPECT_EQ(CMTM_GetLastParsedUrl(), "Intra.Example");
  ASSERT_EQ(AskName("nowhere.example", 15, &unknown), 0);
  ASSERT_TRUE(Eventually([&] { return unknown.calls.load() == 1; }));
  EXPECT_EQ(unknown.addresses[0], 0u);
  EXPECT_EQ(CMTM_GetLastParsedUrl(), "Intra.Example");
  // A cache hit asks nobody and records nothing new; the destroy keeps it.
  ASSERT_EQ(ParseName("intra.example", 13, &cached), 0);
  EXPECT_EQ(cached.calls.load(), 1);
  EXPECT_EQ(CMTM_GetLastParsedUrl(), "Intra.Example");
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  EXPECT_EQ(CMTM_GetLastParsedUrl(), "Intra.Example");
}

}  // namespace
