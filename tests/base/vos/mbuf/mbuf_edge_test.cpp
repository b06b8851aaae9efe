// Documented edge cases of the packet buffers and their allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "base/vos/mbuf/mbuf.h"
#include "mbuf_test_util.h"

namespace {

using orv::test::Blocks;
using orv::test::Bytes;
using orv::test::RefOf;

// Byte i is start + i modulo 256, so a shifted, lost or repeated run of bytes shows up unless it
// is off by a multiple of 256.
std::vector<uint8_t> Pattern(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

class MbufEdge : public ::testing::Test {
 protected:
  // Runs after each test, so a packet that a test forgets to destroy, or that a call should have
  // consumed and didn't, fails that test.
  void TearDown() override { EXPECT_EQ(SIM_MEM_LiveBlocks(), 0u) << "packet memory leaked"; }
  // Builds a packet of n pattern bytes with head bytes of room in front of them. The caller owns
  // it and has to destroy it or hand it to a call that consumes it.
  MBUF_S* Make(size_t n, uint32_t head = 0, uint32_t kind = 1, uint8_t start = 0) {
    auto v = Pattern(n, start);
    v.reserve(1);  // a real source even when empty
    MBUF_S* m = MBUF_CreateByCopyBuffer(head, static_cast<uint32_t>(n), v.data(), kind);
    EXPECT_NE(m, nullptr);
    return m;
  }
};

// A new block starts with one reference. IncRef makes it two, the first free brings it back to one
// with the block still live, and the second free releases it.
TEST_F(MbufEdge, SimFreeDropsOneReferenceAndRefusesForeignMemory) {
  void* p = SIM_Malloc(24);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(SIM_MEM_IncRef(p, __FILE__, __LINE__), 0);
  EXPECT_EQ(RefOf(p), 2u);
  EXPECT_EQ(SIM_Free(p), 0);
  EXPECT_EQ(RefOf(p), 1u);
  EXPECT_EQ(SIM_MEM_LiveBlocks(), 1u);
  EXPECT_EQ(SIM_Free(p), 0);
  EXPECT_EQ(SIM_MEM_LiveBlocks(), 0u);

  EXPECT_EQ(SIM_Free(nullptr), 1);
  alignas(16) uint8_t foreign[64] = {};
  // The pointer lies 32 bytes into the array, so there are readable zero bytes of the array in
  // front of it.
  EXPECT_EQ(SIM_FREE(foreign + 32, __FILE__, __LINE__), 1);

  // With 0 the very next allocation fails. The setting stays in the allocator, so -1 must switch
  // it off again before other tests allocate.
  SIM_MEM_FailAfter(0);
  EXPECT_EQ(SIM_Malloc(8), nullptr);
  SIM_MEM_FailAfter(-1);
}

// Head room counts against the first block: 2048 - 100 leaves 1948 data bytes there, and the other
// 1052 go into a second block.
TEST_F(MbufEdge, CreateWithHeadRoomSpillsIntoSecondBlock) {
  MBUF_S* m = Make(3000, 100);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ulTotalDataLength, 3000u);
  ASSERT_EQ(m->ulDataBlockNumber, 2u);
  EXPECT_EQ(m->stDataBlockDescriptor.ulDataLength, 1948u);
  EXPECT_EQ(m->stDataBlockDescriptor.pucData - m->stDataBlockDescriptor.pucDataBlock, 100);
  EXPECT_EQ(Bytes(m), Pattern(3000));
  MBUF_Destroy(m);
}

TEST_F(MbufEdge, ArgumentChecksRefuseWithoutChange) {
  uint8_t b[4] = {};
  EXPECT_EQ(MBUF_CreateByCopyBuffer(0, 4, nullptr, 1), nullptr);
  // One byte more head room than a block of 2048 holds.
  EXPECT_EQ(MBUF_CreateByCopyBuffer(2049, 4, b, 1), nullptr);
  // Head room and length are checked as a sum: 2000 + 49 = 2049, one more than a block holds.
  EXPECT_EQ(MBUF_CreateForControlPacket(2000, 49, 1), nullptr);
  EXPECT_EQ(MBUF_Destroy(nullptr), 1u);
  MBUF_S* m = Make(100);
  EXPECT_EQ(MBUF_Compress(m, 2), 1u);
  EXPECT_EQ(MBUF_AppendMemorySpace(m, 2049), nullptr);
  EXPECT_EQ(MBUF_PrependDataBlock(m, 2049), 1u);
  EXPECT_EQ(MBUF_RawCopy(m, 0, 10, 2049), nullptr);
  EXPECT_EQ(MBUF_Concatenate(m, m), 1u);  // a packet cannot consume itself
  EXPECT_EQ(MBUF_Concatenate(m, nullptr), 1u);
  EXPECT_EQ(MBUF_CopyDataFromBufferToMBuf(m, 0, 4, nullptr), 1u);
  // Offset 99 plus 2 bytes would end at 101 in a packet of 100.
  EXPECT_EQ(MBUF_CopyDataFromMBufToBuffer(m, 99, 2, b), 1u);
  EXPECT_EQ(Bytes(m), Pattern(100));
  EXPECT_EQ(m->ulDataBlockNumber, 1u);
  MBUF_Destroy(m);
}

// Both orders of destruction are tried, since either packet may be the last holder of the shared
// block.
TEST_F(MbufEdge, ReferenceCopySharesBlockAndSurvivesEitherDestroy) {
  for (bool destroyOriginal : {true, false}) {
    MBUF_S* m = Make(1500);
    MBUF_S* c = MBUF_ReferenceCopy(m, 100, 200);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->stDataBlockDescriptor.pucDataBlock, m->stDataBlockDescriptor.pucDataBlock);
    EXPECT_EQ(RefOf(m->stDataBlockDescriptor.pucDataBlock), 2u);
    MBUF_S* keep = destroyOriginal ? c : m;
    MBUF_Destroy(destroyOriginal ? m : c);
    EXPECT_EQ(RefOf(keep->stDataBlockDescriptor.pucDataBlock), 1u);
    auto all = Pattern(1500);
    // The copy covers 200 bytes from offset 100, so it reads as bytes 100 to 299 of the pattern;
    // the original still reads in full.
    EXPECT_EQ(Bytes(keep), destroyOriginal ? std::vector<uint8_t>(all.begin() + 100, all.begin() + 300) : all);
    MBUF_Destroy(keep);
  }
}

// The write covers bytes 10 to 25 of one packet and the cut removes bytes 20 to 27 of the other. A
// change made in place in the shared block would therefore show in the other packet.
TEST_F(MbufEdge, WritesAndCutsNeverChangeAPacketSharingTheBlock) {
  MBUF_S* m = Make(1500);
  MBUF_S* c = MBUF_ReferenceCopy(m, 0, 1500);
  uint8_t x[16];
  std::fill(std::begin(x), std::end(x), 0xEE);
  ASSERT_EQ(MBUF_CopyDataFromBufferToMBuf(m, 10, sizeof x, x), 0u);
  ASSERT_EQ(MBUF_CutPart(c, 20, 8), 0u);
  auto want = Pattern(1500);
  want.erase(want.begin() + 20, want.begin() + 28);
  EXPECT_EQ(Bytes(c), want);
  auto mine = Pattern(1500);
  std::fill(mine.begin() + 10, mine.begin() + 26, 0xEE);
  EXPECT_EQ(Bytes(m), mine);
  MBUF_Destroy(m);
  MBUF_Destroy(c);
}

TEST_F(MbufEdge, FragmentAtBlockBoundaryMovesNextBlockUnshared) {
  MBUF_S* m = Make(3000);  // 2048 + 952
  // Taken before the split, to prove below that the tail holds this very block and not a copy.
  uint8_t* second = m->stDataBlockDescriptor.pstNextDataBlockDescriptor->pucDataBlock;
  MBUF_S* tail = MBUF_Fragment(m, 2048);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->stDataBlockDescriptor.pucDataBlock, second);
  // One reference means the block was handed over to the tail; a cut inside a block would leave it
  // shared by both packets.
  EXPECT_EQ(RefOf(second), 1u);
  EXPECT_EQ(RefOf(m->stDataBlockDescriptor.pucDataBlock), 1u);
  EXPECT_EQ(tail->ulDataBlockNumber, 1u);
  EXPECT_EQ(m->ulDataBlockNumber, 1u);
  auto all = Pattern(3000);
  EXPECT_EQ(Bytes(tail), std::vector<uint8_t>(all.begin() + 2048, all.end()));
  EXPECT_EQ(Bytes(m), std::vector<uint8_t>(all.begin(), all.begin() + 2048));
  MBUF_Destroy(m);
  MBUF_Destroy(tail);
}

TEST_F(MbufEdge, CutPartClosesGapInsideOneBlock) {
  MBUF_S* m = Make(1500);
  ASSERT_EQ(MBUF_CutPart(m, 20, 8), 0u);
  EXPECT_EQ(m->ulTotalDataLength, 1492u);
  EXPECT_EQ(m->ulDataBlockNumber, 1u);
  auto want = Pattern(1500);
  want.erase(want.begin() + 20, want.begin() + 28);
  EXPECT_EQ(Bytes(m), want);
  // A cut at the block's first byte removes those bytes, not the next block's.
  ASSERT_EQ(MBUF_CutPart(m, 0, 4), 0u);
  want.erase(want.begin(), want.begin() + 4);
  EXPECT_EQ(Bytes(m), want);
  MBUF_Destroy(m);
}

// The cut is exactly the first block's length, so that block is freed and the second one takes its
// place in the packet's built-in descriptor.
TEST_F(MbufEdge, CutAndFreeHeadOfWholeFirstBlockPromotesSecond) {
  MBUF_S* m = Make(3000);
  uint8_t* second = m->stDataBlockDescriptor.pstNextDataBlockDescriptor->pucDataBlock;
  ASSERT_EQ(MBUF_CutAndFreeHead(m, 2048), 0u);
  EXPECT_EQ(m->ulDataBlockNumber, 1u);
  EXPECT_EQ(m->stDataBlockDescriptor.pucDataBlock, second);
  EXPECT_EQ(m->stDataBlockDescriptor.pstNextDataBlockDescriptor, nullptr);
  auto all = Pattern(3000);
  EXPECT_EQ(Bytes(m), std::vector<uint8_t>(all.begin() + 2048, all.end()));
  EXPECT_EQ(SIM_MEM_LiveBlocks(), 2u);  // descriptor and one data block
  MBUF_Destroy(m);
}

// Merging is limited by the size of the appended block as well as by room: 1000 + 500 would fit in
// 2048 bytes, yet 500 stays separate while 499 is copied in. A different kind also prevents it.
TEST_F(MbufEdge, NeatConcatenateMergesSmallSameKindBlocksOnly) {
  struct Case {
    uint32_t size;
    uint32_t kind;
    bool merged;
  };
  for (const Case& k : {Case{300, 1, true}, Case{499, 1, true}, Case{500, 1, false}, Case{300, 2, false}}) {
    MBUF_S* a = Make(1000, 0, 1);
    MBUF_S* b = Make(k.size, 0, k.kind, 7);
    MBUF_DATABLOCKDESCRIPTOR_S* last = nullptr;
    // On success the second packet is consumed, so only the first is destroyed. The last argument
    // returns the final block of the joined chain, merged or not.
    ASSERT_EQ(MBUF_NeatConcatenate(a, b, &last), 0u);
    EXPECT_EQ(a->ulDataBlockNumber, k.merged ? 1u : 2u) << k.size << " kind " << k.kind;
    EXPECT_EQ(last, Blocks(a).back());
    auto want = Pattern(1000);
    auto tail = Pattern(k.size, 7);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(Bytes(a), want);
    MBUF_Destroy(a);
  }
}

// By size and kind these 100 bytes would be merged, but the clone holds the block too, so they
// have to stay in a block of their own.
TEST_F(MbufEdge, NeatConcatenateDoesNotMergeIntoSharedBlock) {
  MBUF_S* a = Make(1000);
  MBUF_S* clone = MBUF_ReferenceCopy(a, 0, 1000);
  MBUF_S* b = Make(100, 0, 1, 9);
  ASSERT_EQ(MBUF_NeatConcatenate(a, b, nullptr), 0u);
  EXPECT_EQ(a->ulDataBlockNumber, 2u);
  EXPECT_EQ(Bytes(clone), Pattern(1000));
  MBUF_Destroy(a);
  MBUF_Destroy(clone);
}

TEST_F(MbufEdge, CompressSizesTheSingleBlock) {
  // Up to 2048 bytes, even none, get a block of 2048; 3000 bytes get 4096; 5000 bytes get exactly
  // 5000.
  for (auto [total, size] : {std::pair<uint32_t, uint32_t>{0, 2048}, {2048, 2048}, {3000, 4096}, {5000, 5000}}) {
    MBUF_S* m = Make(total);
    ASSERT_EQ(MBUF_Compress(m, MBUF_COMPRESS_MODE), 0u);
    EXPECT_EQ(m->ulDataBlockNumber, 1u);
    EXPECT_EQ(m->stDataBlockDescriptor.ulDataBlockLength, size);
    EXPECT_EQ(Bytes(m), Pattern(total));
    MBUF_Destroy(m);
  }
}

TEST_F(MbufEdge, PullUpLeavesRoomInFrontOfContiguousHeader) {
  MBUF_S* m = Make(3000);
  // A cut inside the block leaves both packets sharing it. Joined again, the chain holds 10, 2038
  // and 952 bytes, so pulling up 60 has to gather bytes from two blocks.
  MBUF_S* tail = MBUF_Fragment(m, 10);  // first block now shared and short
  MBUF_S* head = m;
  ASSERT_EQ(MBUF_Concatenate(head, tail), 0u);
  ASSERT_EQ(MBUF_PullUp(head, 60), 0u);
  const auto& first = head->stDataBlockDescriptor;
  EXPECT_EQ(first.ulDataLength, 60u);
  // The 60 bytes sit at the end of the block, which leaves 1988 free bytes in front for headers to
  // be added later.
  EXPECT_EQ(first.pucData - first.pucDataBlock, 2048 - 60);
  EXPECT_EQ(Bytes(head), Pattern(3000));
  MBUF_Destroy(head);
}

TEST_F(MbufEdge, AppendAndPrependReserveSpaceWhereDocumented) {
  MBUF_S* m = MBUF_CreateForControlPacket(100, 0, 3);
  uint8_t* end = MBUF_AppendMemorySpace(m, 0);
  // Appending nothing returns the current end of data, which in an empty packet is also its start.
  EXPECT_EQ(end, m->stDataBlockDescriptor.pucData);
  // The head room of 100 leaves 2048 - 100 = 1948 bytes behind it.
  uint8_t* a = MBUF_AppendMemorySpace(m, 1948);  // exactly the room left
  EXPECT_EQ(a, end);
  EXPECT_EQ(m->ulDataBlockNumber, 1u);
  uint8_t* b = MBUF_AppendMemorySpace(m, 1);  // no room: a new block of the packet's kind
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(m->ulDataBlockNumber, 2u);
  EXPECT_EQ(Blocks(m).back()->ulType, 3u);
  ASSERT_EQ(MBUF_PrependDataBlock(m, 20), 0u);
  // The new front block is filled from its end, so its 20 bytes stop exactly at the end of the
  // block.
  EXPECT_EQ(m->stDataBlockDescriptor.pucData + 20,
            m->stDataBlockDescriptor.pucDataBlock + MBUF_DATA_BLOCK_SIZE);
  // 1948 + 1 + 20 bytes, spread over three blocks.
  EXPECT_EQ(m->ulTotalDataLength, 1969u);
  EXPECT_EQ(m->ulDataBlockNumber, 3u);
  orv::test::ExpectWellFormed(m);
  MBUF_Destroy(m);
}

TEST_F(MbufEdge, PacketInformationIsZeroedThenCarriedByEveryCopy) {
  MBUF_S* m = Make(3000);
  for (uint8_t b : m->aucPacketInfo) ASSERT_EQ(b, 0);
  std::iota(std::begin(m->aucPacketInfo), std::end(m->aucPacketInfo), uint8_t{1});
  const std::vector<uint8_t> info(std::begin(m->aucPacketInfo), std::end(m->aucPacketInfo));
  // The initializers run from left to right, and the order matters: the last one cuts the packet
  // to 1000 bytes, after which the raw copy of 3000 couldn't work. The zero-length copy and the
  // split at the full length 3000 must still return packets that carry the information.
  MBUF_S* copies[] = {MBUF_ReferenceCopy(m, 10, 100), MBUF_ReferenceCopy(m, 10, 0), MBUF_RawCopy(m, 0, 3000, 64),
                      MBUF_Fragment(m, 3000), MBUF_Fragment(m, 1000)};
  for (MBUF_S* c : copies) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(c->aucPacketInfo), std::end(c->aucPacketInfo)), info);
    MBUF_Destroy(c);
  }
  MBUF_Destroy(m);
}

}  // namespace
