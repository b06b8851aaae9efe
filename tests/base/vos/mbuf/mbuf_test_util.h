// Shared checks for the packet-buffer tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/vos/mbuf/mbuf.h"

namespace orv::test {

inline std::vector<uint8_t> Bytes(const MBUF_S* m) {
  std::vector<uint8_t> out(m->ulTotalDataLength);
  EXPECT_EQ(MBUF_CopyDataFromMBufToBuffer(m, 0, m->ulTotalDataLength, out.data()), 0u);
  return out;
}

inline std::vector<const MBUF_DATABLOCKDESCRIPTOR_S*> Blocks(const MBUF_S* m) {
  std::vector<const MBUF_DATABLOCKDESCRIPTOR_S*> out;
  for (auto* b = &m->stDataBlockDescriptor; b != nullptr; b = b->pstNextDataBlockDescriptor) out.push_back(b);
  return out;
}

inline uint32_t RefOf(const void* block) {
  uint32_t n = 0;
  EXPECT_EQ(SIM_MEM_GetRef(const_cast<void*>(block), &n, __FILE__, __LINE__), 0);
  return n;
}

// Structure of one packet: totals, counts and block bounds.
inline void ExpectWellFormed(const MBUF_S* m) {
  uint64_t sum = 0;
  uint32_t count = 0;
  // Walked in place: the model suite checks every packet after each of
  // thousands of steps, where a list per packet was most of its time.
  for (auto* b = &m->stDataBlockDescriptor; b != nullptr; b = b->pstNextDataBlockDescriptor) {
    sum += b->ulDataLength;
    ++count;
    ASSERT_NE(b->pucDataBlock, nullptr);
    EXPECT_GE(b->pucData, b->pucDataBlock);
    EXPECT_LE(b->pucData + b->ulDataLength, b->pucDataBlock + b->ulDataBlockLength);
  }
  EXPECT_EQ(sum, m->ulTotalDataLength);
  EXPECT_EQ(count, m->ulDataBlockNumber);
}

// Every data block's count equals the descriptors pointing into it, and the
// allocator holds exactly the packets, chained descriptors and data blocks.
inline void ExpectAccounting(const std::vector<const MBUF_S*>& packets, uint64_t baseline) {
  // The data blocks in one sorted list, a run per block (one allocation,
  // not a tree node per block).
  std::vector<const uint8_t*> users;
  uint64_t chained = 0;
  for (const MBUF_S* m : packets) {
    for (auto* b = &m->stDataBlockDescriptor; b != nullptr; b = b->pstNextDataBlockDescriptor) {
      users.push_back(b->pucDataBlock);
    }
    chained += m->ulDataBlockNumber - 1;
  }
  std::sort(users.begin(), users.end());
  uint64_t distinct = 0;
  for (size_t i = 0; i < users.size();) {
    size_t j = i;
    while (j < users.size() && users[j] == users[i]) ++j;
    EXPECT_EQ(RefOf(users[i]), j - i);
    ++distinct;
    i = j;
  }
  EXPECT_EQ(SIM_MEM_LiveBlocks(), baseline + packets.size() + chained + distinct);
}

}  // namespace orv::test
