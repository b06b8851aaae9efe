// Packet-buffer operations driven by the input, checked against plain
// vectors: any byte mismatch, broken count or leak aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/vos/mbuf/mbuf.h"

namespace {

// A buffer under test and the plain vector that must match it. The step loop applies every change
// to both, and Verify compares them. A packet in the pool owns its MBUF until it is destroyed or
// joined to another.
struct Packet {
  MBUF_S* m;
  std::vector<uint8_t> bytes;
};

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool More() const { return pos_ < n_; }
  // Past the end this yields 0, so a step whose bytes run out still finishes with defined
  // arguments.
  uint32_t Byte() { return pos_ < n_ ? d_[pos_++] : 0; }
  // Two bytes are taken even when max is 0. With max 4500, a drawn 5000 gives 5000 % 4501 = 499.
  uint32_t Upto(uint32_t max) {  // 0..max
    const uint32_t v = Byte() << 8 | Byte();
    return max == 0 ? 0 : v % (max + 1);
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// Recounts the whole pool from the descriptor chains and compares that with the allocator's own
// figures. Two packets of two descriptors each, sharing the same two blocks, need a reference
// count of 2 per block and 2 + 2 + 2 = 6 live blocks.
void Verify(const std::vector<Packet>& pool) {
  std::map<const uint8_t*, uint32_t> users;
  uint64_t descriptors = 0;
  for (const auto& p : pool) {
    uint64_t sum = 0;
    uint32_t count = 0;
    for (const auto* b = &p.m->stDataBlockDescriptor; b != nullptr; b = b->pstNextDataBlockDescriptor) {
      Check(b->pucData >= b->pucDataBlock && b->pucData + b->ulDataLength <= b->pucDataBlock + b->ulDataBlockLength);
      sum += b->ulDataLength;
      ++count;
      ++users[b->pucDataBlock];
    }
    Check(sum == p.m->ulTotalDataLength && count == p.m->ulDataBlockNumber && sum == p.bytes.size());
    // The extra byte keeps the destination non-null for an empty packet.
    std::vector<uint8_t> got(sum + 1);
    Check(MBUF_CopyDataFromMBufToBuffer(p.m, 0, static_cast<uint32_t>(sum), got.data()) == 0);
    Check(std::equal(p.bytes.begin(), p.bytes.end(), got.begin()));
    // The first descriptor sits inside the MBUF itself, so only the further ones are allocations
    // of their own.
    descriptors += count - 1;
  }
  for (const auto& [block, n] : users) {
    uint32_t ref = 0;
    Check(SIM_MEM_GetRef(const_cast<uint8_t*>(block), &ref, __FILE__, __LINE__) == 0 && ref == n);
  }
  Check(SIM_MEM_LiveBlocks() == pool.size() + descriptors + users.size());
}

std::vector<uint8_t> Fill(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> v(n + 1);  // never an empty (null) source
  // The step of 7 is odd, so the pattern repeats only after 256 bytes and data shifted by less
  // shows up as a mismatch.
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  v.resize(n);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<Packet> pool;
  for (int steps = 0; in.More() && steps < 64; ++steps) {
    const uint32_t op = in.Byte() % 12;
    // An empty pool forces a creation whatever the op, so the code below can always pick a packet.
    if (pool.empty() || op == 0) {
      const uint32_t len = in.Upto(4500);
      auto src = Fill(len, in.Byte());
      src.reserve(1);
      MBUF_S* m = MBUF_CreateByCopyBuffer(in.Upto(2048), len, src.data(), 1 + in.Byte() % 2);
      Check(m != nullptr);
      pool.push_back({m, src});
      Verify(pool);
      continue;
    }
    const size_t i = in.Byte() % pool.size();
    auto& v = pool[i].bytes;
    MBUF_S* m = pool[i].m;
    const auto total = static_cast<uint32_t>(v.size());
    // off + len never exceeds total: with 100 bytes and off 60, len is at most 40. Ranges are thus
    // valid, and a refusal by the operation counts as an error.
    const uint32_t off = in.Upto(total);
    const uint32_t len = in.Upto(total - off);
    switch (op) {
      case 1: {
        auto src = Fill(in.Upto(3000), in.Byte());
        src.reserve(1);
        Check(MBUF_CopyDataFromBufferToMBuf(m, off, static_cast<uint32_t>(src.size()), src.data()) == 0);
        // A write may run past the end and lengthen the packet: 30 bytes at offset 90 of 100 make
        // it 120.
        if (off + src.size() > v.size()) v.resize(off + src.size());
        std::copy(src.begin(), src.end(), v.begin() + off);
        break;
      }
      case 2: {
        MBUF_S* c = MBUF_ReferenceCopy(m, off, len);
        Check(c != nullptr);
        // The new entry is built before the pool grows. Growth can move the packets, so v must not
        // be used after the push.
        pool.push_back({c, {v.begin() + off, v.begin() + off + len}});
        break;
      }
      case 3: {
        MBUF_S* c = MBUF_RawCopy(m, off, len, in.Upto(2048));
        Check(c != nullptr);
        pool.push_back({c, {v.begin() + off, v.begin() + off + len}});
        break;
      }
      case 4: {
        const size_t j = in.Byte() % pool.size();
        if (j == i) break;
        const bool neat = in.Byte() & 1;
        Check((neat ? MBUF_NeatConcatenate(m, pool[j].m, nullptr) : MBUF_Concatenate(m, pool[j].m)) == 0);
        v.insert(v.end(), pool[j].bytes.begin(), pool[j].bytes.end());
        // The joined buffer now belongs to m, so its entry goes without a destroy. Erasing shifts
        // later entries, which makes v unusable from here.
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(j));
        break;
      }
      case 5: {
        MBUF_S* t = MBUF_Fragment(m, off);
        Check(t != nullptr);
        // The model is split before the push for the same reason: v refers into the pool.
        std::vector<uint8_t> rest(v.begin() + off, v.end());
        v.resize(off);
        pool.push_back({t, std::move(rest)});
        break;
      }
      case 6:
        Check(MBUF_CutAndFreeHead(m, off) == 0);
        v.erase(v.begin(), v.begin() + off);
        break;
      case 7:
        Check(MBUF_CutPart(m, off, len) == 0);
        v.erase(v.begin() + off, v.begin() + off + len);
        break;
      case 8:
        Check(MBUF_CutTail(m, len) == 0);
        v.resize(total - len);
        break;
      case 9: {
        const uint32_t n = std::min<uint32_t>(off, 2048);
        Check(MBUF_PullUp(m, n) == 0);
        // The first n bytes must now lie in the first block. The content stays the same, so the
        // vector is not touched.
        Check(m->stDataBlockDescriptor.ulDataLength >= n);
        Check(std::equal(v.begin(), v.begin() + n, MBUF_MTOD(m)));
        break;
      }
      case 10: {
        const uint32_t n = in.Upto(2048);
        uint8_t* space = MBUF_AppendMemorySpace(m, n);
        Check(space != nullptr);
        auto src = Fill(n, in.Byte());
        // The space already counts towards the packet's length, so it is filled before Verify
        // compares the bytes.
        if (n > 0) std::memcpy(space, src.data(), n);
        v.insert(v.end(), src.begin(), src.end());
        break;
      }
      default:
        Check(MBUF_Compress(m, MBUF_COMPRESS_MODE) == 0 && m->ulDataBlockNumber == 1);
        break;
    }
    // Checking every packet, not just the changed one, also catches a write that shows through a
    // block shared with another.
    Verify(pool);
  }
  for (auto& p : pool) MBUF_Destroy(p.m);
  Check(SIM_MEM_LiveBlocks() == 0);
  return 0;
}
