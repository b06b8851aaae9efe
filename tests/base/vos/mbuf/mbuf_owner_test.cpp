// The packet owner: destroys its packet on every exit, except one released
// to whoever takes it on.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "base/vos/mbuf/mbuf.h"

namespace {

MBUF_S* Packet() {
  const uint8_t bytes[64] = {1, 2, 3};
  return MBUF_CreateByCopyBuffer(0, sizeof bytes, bytes, 1);
}

// Returns early or late; either way the owner frees the packet.
uint32_t Consume(orv::vos::MbufPtr m, bool early) {
  if (early) return 0;
  return m->ulTotalDataLength;
}

TEST(MbufOwner, DestroysOnEveryExitUnlessReleased) {
  const uint64_t before = SIM_MEM_LiveBlocks();
  for (bool early : {true, false}) {
    orv::vos::MbufPtr m(Packet());
    ASSERT_NE(m, nullptr);
    EXPECT_GT(SIM_MEM_LiveBlocks(), before);
    EXPECT_EQ(Consume(std::move(m), early), early ? 0u : 64u);
    EXPECT_EQ(SIM_MEM_LiveBlocks(), before) << (early ? "early" : "late") << " exit leaked the packet";
  }
  MBUF_S* raw = nullptr;
  {
    orv::vos::MbufPtr m(Packet());
    raw = m.release();  // handed on: the new holder destroys it
  }
  ASSERT_NE(raw, nullptr);
  EXPECT_GT(SIM_MEM_LiveBlocks(), before);
  EXPECT_EQ(MBUF_Destroy(raw), 0u);
  EXPECT_EQ(SIM_MEM_LiveBlocks(), before);
}

}  // namespace
