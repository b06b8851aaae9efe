// Packet buffers on 1,500-byte packets against copying std::vectors (what a
// stack without shared blocks would do), and MD5 against OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "base/vos/mbuf/mbuf.h"
#include "base/vos/osal/vos_osal.h"

namespace {

// Each pair does the same packet operation on an MBUF_S and on std::vector, and the last pair
// hashes the same bytes with the layer's MD5 and with OpenSSL's. Apart from the create case, the
// buffer benchmarks build one template packet before the loop and work on a reference copy of it,
// which they destroy in the same iteration. The template therefore keeps its shape from one
// iteration to the next and is destroyed once at the end. The vector side copies the bytes
// wherever the other side takes a reference.
constexpr uint32_t kPacket = 1500;
constexpr uint32_t kHeadRoom = 64;
constexpr uint32_t kHeader = 60;  // bytes a pull-up makes contiguous

// Fills the buffer with a repeating 0 to 255 pattern. The uint8_t start value makes iota count in
// bytes, so index 256 is 0 again and the last byte of a 1500-byte packet, index 1499, is 219.
std::vector<uint8_t> Source(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// ---- create + copy-in ------------------------------------------------------
void OursCreate(benchmark::State& state) {
  const auto src = Source(kPacket);
  for (auto _ : state) {
    MBUF_S* m = MBUF_CreateByCopyBuffer(kHeadRoom, kPacket, src.data(), 1);
    benchmark::DoNotOptimize(m);
    MBUF_Destroy(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
void RefCreate(benchmark::State& state) {
  const auto src = Source(kPacket);
  for (auto _ : state) {
    // The vector zero-fills all 1564 bytes before the copy overwrites the last 1500, so the
    // reference time includes that fill.
    std::vector<uint8_t> v(kHeadRoom + kPacket);
    std::memcpy(v.data() + kHeadRoom, src.data(), kPacket);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}

// ---- reference copy ----------------------------------------------------------
void OursReferenceCopy(benchmark::State& state) {
  const auto src = Source(kPacket);
  MBUF_S* m = MBUF_CreateByCopyBuffer(kHeadRoom, kPacket, src.data(), 1);
  for (auto _ : state) {
    // The copy covers the whole packet, from offset 0 for kPacket bytes. Destroying it leaves m
    // usable, which the next iteration relies on.
    MBUF_S* c = MBUF_ReferenceCopy(m, 0, kPacket);
    benchmark::DoNotOptimize(c);
    MBUF_Destroy(c);
  }
  MBUF_Destroy(m);
}
void RefReferenceCopy(benchmark::State& state) {
  const auto src = Source(kPacket);
  for (auto _ : state) {
    std::vector<uint8_t> c(src);
    benchmark::DoNotOptimize(c.data());
  }
}

// ---- fragment: split a packet in two halves ----------------------------------
void OursFragment(benchmark::State& state) {
  const auto src = Source(kPacket);
  MBUF_S* m = MBUF_CreateByCopyBuffer(kHeadRoom, kPacket, src.data(), 1);
  for (auto _ : state) {
    MBUF_S* c = MBUF_ReferenceCopy(m, 0, kPacket);
    // Splits at byte 750: c keeps the front and the returned tail holds the rest. They are
    // separate packets from here on, so each needs its own destroy.
    MBUF_S* tail = MBUF_Fragment(c, kPacket / 2);
    benchmark::DoNotOptimize(tail);
    MBUF_Destroy(tail);
    MBUF_Destroy(c);
  }
  MBUF_Destroy(m);
}
void RefFragment(benchmark::State& state) {
  const auto src = Source(kPacket);
  for (auto _ : state) {
    std::vector<uint8_t> c(src);
    // The second half has to be copied out before the resize below drops it from c.
    std::vector<uint8_t> tail(c.begin() + kPacket / 2, c.end());
    c.resize(kPacket / 2);
    benchmark::DoNotOptimize(tail.data());
    benchmark::DoNotOptimize(c.data());
  }
}

// ---- concatenate two packets ---------------------------------------------------
void OursConcatenate(benchmark::State& state) {
  const auto src = Source(kPacket);
  MBUF_S* m = MBUF_CreateByCopyBuffer(kHeadRoom, kPacket, src.data(), 1);
  for (auto _ : state) {
    MBUF_S* a = MBUF_ReferenceCopy(m, 0, kPacket);
    MBUF_S* b = MBUF_ReferenceCopy(m, 0, kPacket);
    // b becomes part of a here, so only a is destroyed afterwards. Destroying b too would release
    // it twice.
    MBUF_Concatenate(a, b);
    benchmark::DoNotOptimize(a);
    MBUF_Destroy(a);
  }
  MBUF_Destroy(m);
}
void RefConcatenate(benchmark::State& state) {
  const auto src = Source(kPacket);
  for (auto _ : state) {
    std::vector<uint8_t> a(src);
    std::vector<uint8_t> b(src);
    // Growing from 1500 to 3000 bytes normally forces a reallocation, so the first packet's bytes
    // are moved once more on top of the two copies.
    a.insert(a.end(), b.begin(), b.end());
    benchmark::DoNotOptimize(a.data());
  }
}

// ---- pull-up: a header split across two blocks made contiguous ----------------
MBUF_S* SplitHeaderPacket(const std::vector<uint8_t>& src) {
  MBUF_S* m = MBUF_CreateByCopyBuffer(kHeadRoom, kPacket, src.data(), 1);
  // Cutting at 20 and joining again keeps the same 1500 bytes but ends the first block after byte
  // 20. A 60-byte header then has 20 bytes in the first block and 40 in the next, which gives the
  // pull-up real work.
  MBUF_S* tail = MBUF_Fragment(m, 20);
  MBUF_Concatenate(m, tail);
  return m;
}
void OursPullUp(benchmark::State& state) {
  const auto src = Source(kPacket);
  MBUF_S* m = SplitHeaderPacket(src);
  for (auto _ : state) {
    // The pull-up changes the layout of the packet it is given, so it gets a new copy each time
    // and m keeps its split header.
    MBUF_S* c = MBUF_ReferenceCopy(m, 0, kPacket);
    MBUF_PullUp(c, kHeader);
    benchmark::DoNotOptimize(MBUF_MTOD(c));
    MBUF_Destroy(c);
  }
  MBUF_Destroy(m);
}
void RefPullUp(benchmark::State& state) {
  const auto src = Source(kPacket);
  for (auto _ : state) {
    std::vector<uint8_t> c(src);  // a vector is always contiguous: only the copy
    benchmark::DoNotOptimize(c.data());
  }
}

// ---- MD5 ------------------------------------------------------------------------
void OursMd5(benchmark::State& state) {
  const auto data = Source(static_cast<size_t>(state.range(0)));
  uint8_t digest[16];
  for (auto _ : state) {
    VOS_MD5_CTX ctx;
    MD5Init(&ctx);
    // The length parameter takes 32 bits. The sizes registered below, 1500 and 1,048,576, both
    // fit.
    MD5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    MD5Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void RefMd5(benchmark::State& state) {
  const auto data = Source(static_cast<size_t>(state.range(0)));
  uint8_t digest[16];
  unsigned int len = 0;
  const EVP_MD* md = EVP_md5();
  // One context serves all iterations, since EVP_DigestInit_ex starts a new digest in it each
  // time. Its allocation stays out of the measured loop.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(OursCreate)->Name("ours/create_copy_in_1500");
BENCHMARK(RefCreate)->Name("ref/create_copy_in_1500");
BENCHMARK(OursReferenceCopy)->Name("ours/reference_copy_1500");
BENCHMARK(RefReferenceCopy)->Name("ref/reference_copy_1500");
BENCHMARK(OursFragment)->Name("ours/fragment_1500");
BENCHMARK(RefFragment)->Name("ref/fragment_1500");
BENCHMARK(OursConcatenate)->Name("ours/concatenate_2x1500");
BENCHMARK(RefConcatenate)->Name("ref/concatenate_2x1500");
BENCHMARK(OursPullUp)->Name("ours/pull_up_60_of_1500");
BENCHMARK(RefPullUp)->Name("ref/pull_up_60_of_1500");
BENCHMARK(OursMd5)->Name("ours/md5_1500")->Arg(1500);
BENCHMARK(RefMd5)->Name("ref/md5_1500")->Arg(1500);
// At 1500 bytes the set-up and final step of each digest weigh more; at 1 MiB the time is nearly
// all block processing.
BENCHMARK(OursMd5)->Name("ours/md5_1MiB")->Arg(1 << 20);
BENCHMARK(RefMd5)->Name("ref/md5_1MiB")->Arg(1 << 20);
BENCHMARK_MAIN();
