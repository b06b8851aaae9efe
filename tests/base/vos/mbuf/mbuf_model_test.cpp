// Random operation sequences on packet buffers, checked byte for byte against
// plain vectors, with reference counts and allocator accounting after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/vos/mbuf/mbuf.h"
#include "mbuf_test_util.h"

namespace {

using orv::test::Blocks;
using orv::test::Bytes;

// Pairs a live buffer with the bytes it should hold. Whatever succeeds on m must be mirrored in
// bytes, because Verify compares the two after each step. The pool owns m until it is destroyed or
// joined into another packet.
struct Packet {
  MBUF_S* m;
  std::vector<uint8_t> bytes;
};

class MbufModel {
 public:
  explicit MbufModel(uint32_t seed) : rng_(seed) {}
  ~MbufModel() {
    for (auto& p : pool_) MBUF_Destroy(p.m);
  }

  void Step(bool injectFaults) {
    // The failure is armed before the operation is chosen, so creation and mutation alike can meet
    // it. It is switched off with -1 before Verify, so no step inherits a pending failure.
    if (injectFaults) SIM_MEM_FailAfter(Uniform(0, 3));
    // Two packets are kept so that Pick has something to choose and a join can find a partner.
    // Beyond that, about one step in ten creates another packet.
    if (pool_.size() < 2 || Uniform(0, 9) == 0) {
      Create();
    } else {
      Mutate();
    }
    SIM_MEM_FailAfter(-1);
    Verify();
  }

 private:
  uint32_t Uniform(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }
  std::vector<uint8_t> Random(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng_());
    return v;
  }
  // Lengths favour the interesting sizes around one block.
  uint32_t Length() {
    // Case 1 straddles 2048, from 18 bytes below to 12 above. The other two of the four draws
    // spread over 0 to 5000, so some packets need several blocks.
    switch (Uniform(0, 3)) {
      case 0: return Uniform(0, 16);
      case 1: return Uniform(2030, 2060);
      default: return Uniform(0, 5000);
    }
  }
  // Takes ownership of m. push_back may move the pool's storage, which kills the references p and
  // v held in Mutate, so callers must finish with those before calling this.
  void Add(MBUF_S* m, std::vector<uint8_t> bytes) {
    if (m == nullptr) return;  // only under injected faults
    pool_.push_back({m, std::move(bytes)});
  }
  size_t Pick() { return Uniform(0, static_cast<uint32_t>(pool_.size() - 1)); }

  void Create() {
    const uint32_t kind = Uniform(1, 2);
    if (Uniform(0, 1) == 0) {
      auto data = Random(Length());
      const uint32_t head = Uniform(0, 2048);
      // data is copied into the model, not moved: the same call also reads data.data(), and the
      // order in which arguments are evaluated is not fixed.
      Add(MBUF_CreateByCopyBuffer(head, static_cast<uint32_t>(data.size()), data.data(), kind), data);
    } else {
      const uint32_t head = Uniform(0, 2048);
      // Head room and length together stay within 2048: a head of 2000 leaves a length of 0 to 48.
      const uint32_t len = Uniform(0, 2048 - head);
      MBUF_S* m = MBUF_CreateForControlPacket(head, len, kind);
      if (m == nullptr) return;
      auto data = Random(len);  // contents are not set by creation
      Add(m, data);
      // An armed failure may stop the creation but must not hit the fill below, which is asserted
      // to succeed. The packet is already in the pool, so the destructor frees it even if that
      // assertion fails.
      SIM_MEM_FailAfter(-1);
      if (len > 0) { ASSERT_EQ(MBUF_CopyDataFromBufferToMBuf(m, 0, len, data.data()), 0u); }
    }
  }

  void Mutate() {
    const size_t i = Pick();
    Packet& p = pool_[i];
    auto& v = p.bytes;
    const auto total = static_cast<uint32_t>(v.size());
    // off may equal total, which gives writes that purely append and ranges that are empty at the
    // end of the packet.
    const uint32_t off = Uniform(0, total);
    switch (Uniform(0, 16)) {
      case 0: {  // write, possibly growing
        auto data = Random(Length());
        if (MBUF_CopyDataFromBufferToMBuf(p.m, off, static_cast<uint32_t>(data.size()), data.data()) == 0) {
          // With 100 bytes held, writing 20 at offset 90 grows the model to 110. When the call
          // fails the model stays as it was, so Verify then demands an unchanged packet.
          if (off + data.size() > v.size()) v.resize(off + data.size());
          std::copy(data.begin(), data.end(), v.begin() + off);
        }
        break;
      }
      case 1: {
        const uint32_t len = Uniform(0, total - off);
        MBUF_S* c = MBUF_ReferenceCopy(p.m, off, len);
        Add(c, {v.begin() + off, v.begin() + off + len});
        break;
      }
      case 2: {
        const uint32_t len = Uniform(0, total - off);
        MBUF_S* c = MBUF_RawCopy(p.m, off, len, Uniform(0, 2048));
        Add(c, {v.begin() + off, v.begin() + off + len});
        break;
      }
      case 3: {
        auto blocks = Blocks(p.m);
        const auto* b = blocks[Uniform(0, static_cast<uint32_t>(blocks.size() - 1))];
        // before becomes the packet offset of the chosen block. With blocks of 10, 20 and 5 bytes
        // and the third chosen, it is 30, so o = 2 and len = 3 stand for packet bytes 32 to 34.
        uint32_t before = 0;
        for (const auto* x : blocks) {
          if (x == b) break;
          before += x->ulDataLength;
        }
        const uint32_t o = Uniform(0, b->ulDataLength);
        const uint32_t len = Uniform(0, b->ulDataLength - o);
        Add(MBUF_ReferenceCopyByDescriptor(b, o, len), {v.begin() + before + o, v.begin() + before + o + len});
        break;
      }
      case 4:
      case 5: {
        size_t j = Pick();
        // A packet is not joined to itself; the step then does nothing but verify.
        if (j == i) return;
        Packet& q = pool_[j];
        MBUF_DATABLOCKDESCRIPTOR_S* last = nullptr;
        const bool neat = Uniform(0, 1) == 1;
        const uint32_t rc = neat ? MBUF_NeatConcatenate(p.m, q.m, &last) : MBUF_Concatenate(p.m, q.m);
        if (rc != 0) return;
        if (neat) {
          EXPECT_EQ(last, Blocks(p.m).back());
        }
        // A successful join takes over q.m, so its entry is erased without destroying the buffer.
        // The bytes are appended first because erase shifts the pool and can invalidate p, v and
        // q.
        v.insert(v.end(), q.bytes.begin(), q.bytes.end());
        pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(j));
        break;
      }
      case 6: {
        const uint32_t len = Uniform(0, total);
        // The first len bytes stay in p.m and the rest come back as a new packet: cutting 100
        // bytes at 30 leaves 30 and returns 70. On null the model still expects all 100 in place.
        MBUF_S* tail = MBUF_Fragment(p.m, len);
        if (tail == nullptr) return;
        std::vector<uint8_t> rest(v.begin() + len, v.end());
        v.resize(len);
        Add(tail, std::move(rest));
        break;
      }
      case 7: {
        const uint32_t len = Uniform(0, total);
        // Asserted even on steps with a failure armed, so cutting the head has to succeed when
        // allocation does not. CutPart below is allowed to fail instead, and then must leave the
        // packet whole.
        ASSERT_EQ(MBUF_CutAndFreeHead(p.m, len), 0u);
        v.erase(v.begin(), v.begin() + len);
        break;
      }
      case 8: {
        const uint32_t len = Uniform(0, total);
        ASSERT_EQ(MBUF_CutHeadInMultiDataBlock(p.m, len), 0u);
        v.erase(v.begin(), v.begin() + len);
        break;
      }
      case 9: {
        const uint32_t len = Uniform(0, total - off);
        if (MBUF_CutPart(p.m, off, len) == 0) v.erase(v.begin() + off, v.begin() + off + len);
        break;
      }
      case 10: {
        const uint32_t len = Uniform(0, total);
        ASSERT_EQ(MBUF_CutTail(p.m, len), 0u);
        v.resize(total - len);
        break;
      }
      case 11: {
        const uint32_t len = Uniform(0, 2048);
        uint8_t* space = MBUF_AppendMemorySpace(p.m, len);
        if (space == nullptr) return;
        auto data = Random(len);
        std::memcpy(space, data.data(), len);
        v.insert(v.end(), data.begin(), data.end());
        break;
      }
      case 12: {
        const uint32_t len = Uniform(0, 2048);
        if (MBUF_PrependDataBlock(p.m, len) != 0) return;
        if (len == 0) return;
        // Prepending must put a block of exactly len bytes in front. The memcpy below relies on
        // that, as it writes len contiguous bytes at the packet's start.
        ASSERT_EQ(p.m->stDataBlockDescriptor.ulDataLength, len);
        auto data = Random(len);
        std::memcpy(MBUF_MTOD(p.m), data.data(), len);
        v.insert(v.begin(), data.begin(), data.end());
        break;
      }
      case 13: {
        const uint32_t len = Uniform(0, std::min<uint32_t>(total, 2048));
        // Pulling up and compressing change only how the bytes are spread over blocks, so v is
        // left alone and Verify checks that the content survived.
        if (MBUF_PullUp(p.m, len) != 0) return;
        EXPECT_GE(p.m->stDataBlockDescriptor.ulDataLength, len);
        EXPECT_TRUE(std::equal(v.begin(), v.begin() + len, MBUF_MTOD(p.m)));
        break;
      }
      case 14: {
        if (MBUF_Compress(p.m, MBUF_COMPRESS_MODE) != 0) return;
        EXPECT_EQ(p.m->ulDataBlockNumber, 1u);
        break;
      }
      case 15: {
        ASSERT_EQ(MBUF_Destroy(p.m), 0u);
        pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      default: {  // requests beyond the packet fail and change nothing
        // Each request goes one byte too far: with total 100 and off 40, a length of 61 would end
        // at 101.
        EXPECT_EQ(MBUF_ReferenceCopy(p.m, off, total - off + 1), nullptr);
        EXPECT_EQ(MBUF_Fragment(p.m, total + 1), nullptr);
        EXPECT_EQ(MBUF_CutTail(p.m, total + 1), 1u);
        EXPECT_EQ(MBUF_CutPart(p.m, off, total - off + 1), 1u);
        EXPECT_EQ(MBUF_CutAndFreeHead(p.m, total + 1), 1u);
        EXPECT_EQ(MBUF_CopyDataFromBufferToMBuf(p.m, total + 1, 1, v.data()), 1u);
        EXPECT_EQ(MBUF_PullUp(p.m, total + 1), 1u);
        break;
      }
    }
  }

  void Verify() {
    std::vector<const MBUF_S*> live;
    for (const auto& p : pool_) {
      orv::test::ExpectWellFormed(p.m);
      // Every packet is compared, not just the one touched, since reference copies share data
      // blocks and a write through one could show up in another.
      ASSERT_EQ(Bytes(p.m), p.bytes);
      live.push_back(p.m);
    }
    orv::test::ExpectAccounting(live, 0);
  }

  std::mt19937 rng_;
  std::vector<Packet> pool_;
};

class MbufModelTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  // The model is local to the test body, so its destructor has already released the pool when this
  // runs.
  void TearDown() override { EXPECT_EQ(SIM_MEM_LiveBlocks(), 0u); }
};

TEST_P(MbufModelTest, RandomOperationsMatchVectorModel) {
  MbufModel model(GetParam());
  // A failed ASSERT only returns from the helper it stands in, so the loop has to ask for fatal
  // failures itself.
  for (int step = 0; step < 1500 && !HasFatalFailure(); ++step) model.Step(false);
}

TEST_P(MbufModelTest, InjectedAllocationFailuresLeavePacketsIntact) {
  MbufModel model(GetParam() * 7919u);
  // Steps 0, 3, 6 and so on run with a failure armed; those between show that the packets still
  // work afterwards.
  for (int step = 0; step < 1500 && !HasFatalFailure(); ++step) model.Step(step % 3 == 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MbufModelTest, ::testing::Values(1u, 2u, 3u, 42u, 2026u));

}  // namespace
