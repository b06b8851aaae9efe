// Page and stream ciphers of the codec. The cipher objects are fetched once
// per process: implicit fetches in OpenSSL 3 cost more than the page itself.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/bytes/byte_order.h"
#include "security/sqlite/codec_priv.h"

namespace orv::sqlcodec {
namespace {

const EVP_CIPHER* CbcCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

const EVP_CIPHER* EcbCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  return cipher;
}

const EVP_CIPHER* CtrCipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  return cipher;
}

constexpr unsigned char kZeroIv[16] = {};

#if defined(__x86_64__)
bool HasAesInstructions() {
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has;
}

// AES-256 key schedule: round keys 2i and 2i+1 from the two before them.
__attribute__((target("aes,sse4.1"))) inline __m128i ExpandEven(__m128i prev, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xff);
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  return _mm_xor_si128(prev, assist);
}

__attribute__((target("aes,sse4.1"))) inline __m128i ExpandOdd(__m128i even, __m128i prev) {
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa);
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  return _mm_xor_si128(prev, assist);
}

__attribute__((target("aes,sse4.1"))) void ExpandKey(const unsigned char* key, unsigned char* out) {
  __m128i rk[15];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  // The round constant must be an immediate: one line per pair.
  rk[2] = ExpandEven(rk[0], _mm_aeskeygenassist_si128(rk[1], 0x01));
  rk[3] = ExpandOdd(rk[2], rk[1]);
  rk[4] = ExpandEven(rk[2], _mm_aeskeygenassist_si128(rk[3], 0x02));
  rk[5] = ExpandOdd(rk[4], rk[3]);
  rk[6] = ExpandEven(rk[4], _mm_aeskeygenassist_si128(rk[5], 0x04));
  rk[7] = ExpandOdd(rk[6], rk[5]);
  rk[8] = ExpandEven(rk[6], _mm_aeskeygenassist_si128(rk[7], 0x08));
  rk[9] = ExpandOdd(rk[8], rk[7]);
  rk[10] = ExpandEven(rk[8], _mm_aeskeygenassist_si128(rk[9], 0x10));
  rk[11] = ExpandOdd(rk[10], rk[9]);
  rk[12] = ExpandEven(rk[10], _mm_aeskeygenassist_si128(rk[11], 0x20));
  rk[13] = ExpandOdd(rk[12], rk[11]);
  rk[14] = ExpandEven(rk[12], _mm_aeskeygenassist_si128(rk[13], 0x40));
  for (int i = 0; i < 15; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), rk[i]);
  OPENSSL_cleanse(rk, sizeof rk);
}

// CBC from the zero IV over N ranges of `bytes` each, in place: block i of
// every range goes through the rounds together, so the unit works on N
// independent chains at once.
template <size_t N>
__attribute__((target("aes,sse4.1"))) void CbcLanes(const unsigned char* keys, unsigned char* const* lanes,
                                                    size_t bytes) {
  __m128i rk[15];
  for (int i = 0; i < 15; ++i) rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * i));
  __m128i c[N];
  for (size_t k = 0; k < N; ++k) c[k] = _mm_setzero_si128();
  for (size_t off = 0; off < bytes; off += 16) {
    for (size_t k = 0; k < N; ++k) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[k] + off));
      c[k] = _mm_xor_si128(_mm_xor_si128(in, c[k]), rk[0]);
    }
    for (int r = 1; r < 14; ++r) {
      for (size_t k = 0; k < N; ++k) c[k] = _mm_aesenc_si128(c[k], rk[r]);
    }
    for (size_t k = 0; k < N; ++k) {
      c[k] = _mm_aesenclast_si128(c[k], rk[14]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[k] + off), c[k]);
    }
  }
  OPENSSL_cleanse(rk, sizeof rk);
}

using LanesFn = void (*)(const unsigned char*, unsigned char* const*, size_t);
constexpr LanesFn kLanesFns[] = {nullptr,     CbcLanes<1>, CbcLanes<2>, CbcLanes<3>, CbcLanes<4>,
                                 CbcLanes<5>, CbcLanes<6>, CbcLanes<7>, CbcLanes<8>};
static_assert(std::size(kLanesFns) == PageCipher::kLanes + 1);
#endif

}  // namespace

KeyBytes::KeyBytes(const void* data, size_t n) {
  if (data != nullptr && n > 0) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.assign(p, p + n);
  }
}

KeyBytes& KeyBytes::operator=(const KeyBytes& other) {
  if (this != &other) {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = other.bytes_;
  }
  return *this;
}

KeyBytes::~KeyBytes() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

PageCipher::~PageCipher() {
  Clear();
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
  EVP_CIPHER_CTX_free(ecb_);
}

void PageCipher::Clear() {
  keyed_ = has_key_ = false;
  if (rounds_) OPENSSL_cleanse(round_keys_, sizeof round_keys_);
  rounds_ = false;
}

bool PageCipher::SetKey(const KeyBytes& key) {
  Clear();
  has_key_ = !key.empty();
  if (key.size() < kAesKeyBytes || CbcCipher() == nullptr || EcbCipher() == nullptr) return false;
  if (enc_ == nullptr) enc_ = EVP_CIPHER_CTX_new();
  if (dec_ == nullptr) dec_ = EVP_CIPHER_CTX_new();
  if (ecb_ == nullptr) ecb_ = EVP_CIPHER_CTX_new();
  if (enc_ == nullptr || dec_ == nullptr || ecb_ == nullptr) return false;
  if (EVP_EncryptInit_ex2(enc_, CbcCipher(), key.data(), kZeroIv, nullptr) != 1 ||
      EVP_DecryptInit_ex2(dec_, CbcCipher(), key.data(), kZeroIv, nullptr) != 1 ||
      EVP_EncryptInit_ex2(ecb_, EcbCipher(), key.data(), nullptr, nullptr) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(enc_, 0);
  EVP_CIPHER_CTX_set_padding(dec_, 0);
  EVP_CIPHER_CTX_set_padding(ecb_, 0);
#if defined(__x86_64__)
  if (HasAesInstructions()) {
    ExpandKey(key.data(), round_keys_);
    rounds_ = true;
  }
#endif
  keyed_ = true;
  return true;
}

bool PageCipher::Run(EVP_CIPHER_CTX* ctx, std::span<unsigned char> data) {
  if (!keyed_ || data.size() % 16 != 0 || data.size() > INT32_MAX) return false;
  // Every page starts again from the zero IV: pages stay independent.
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, kZeroIv, -1, nullptr) != 1) return false;
  int out = 0;
  if (EVP_CipherUpdate(ctx, data.data(), &out, data.data(), static_cast<int>(data.size())) != 1) {
    return false;
  }
  return static_cast<size_t>(out) == data.size();
}

bool PageCipher::Encrypt(std::span<unsigned char> data) { return Run(enc_, data); }
bool PageCipher::Decrypt(std::span<unsigned char> data) { return Run(dec_, data); }

bool PageCipher::EncryptPages(std::span<const std::span<unsigned char>> pages) {
  if (!keyed_) return false;
  for (const auto& p : pages) {
    if (p.size() % 16 != 0 || p.size() > INT32_MAX) return false;
  }
#if defined(__x86_64__)
  // Ranges of one length (every page but page 1) run side by side on the
  // processor's instructions.
  const bool sameLength =
      std::all_of(pages.begin(), pages.end(), [&](const auto& p) { return p.size() == pages.front().size(); });
  if (rounds_ && sameLength) {
    while (!pages.empty()) {
      size_t n = std::min(kLanes, pages.size());
      std::array<unsigned char*, kLanes> lanes{};
      for (size_t k = 0; k < n; ++k) lanes[k] = pages[k].data();
      kLanesFns[n](round_keys_, lanes.data(), pages.front().size());
      pages = pages.subspan(n);
    }
    return true;
  }
#endif
  while (!pages.empty()) {
    size_t n = std::min(kLanes, pages.size());
    if (!(n == 1 ? Encrypt(pages[0]) : EncryptLanes(pages.first(n)))) return false;
    pages = pages.subspan(n);
  }
  return true;
}

// CBC encryption is serial within a page: each block waits for the one
// before, which leaves the AES unit mostly idle. Pages do not chain to each
// other, so block i of up to kLanes pages goes through one ECB call, each
// XORed with its own page's block i-1 (the zero IV for block 0), which keeps
// the unit's pipeline full. Lanes are encrypted in place.
bool PageCipher::EncryptLanes(std::span<const std::span<unsigned char>> lanes) {
  const size_t count = std::min(lanes.size(), kLanes);
  // Longest first (insertion sort of at most kLanes): the lanes still
  // running at any block then form a prefix.
  std::array<std::span<unsigned char>, kLanes> order{};
  for (size_t i = 0; i < count; ++i) {
    size_t j = i;
    for (; j > 0 && order[j - 1].size() < lanes[i].size(); --j) order[j] = order[j - 1];
    order[j] = lanes[i];
  }
  alignas(16) unsigned char blocks[kLanes * 16];
  size_t active = count;
  for (size_t off = 0;; off += 16) {
    while (active > 0 && order[active - 1].size() <= off) --active;
    if (active == 0) return true;
    for (size_t k = 0; k < active; ++k) {
      const unsigned char* in = order[k].data() + off;
      uint64_t w[2], prev[2] = {0, 0};
      std::memcpy(w, in, 16);
      if (off > 0) std::memcpy(prev, in - 16, 16);
      w[0] ^= prev[0];
      w[1] ^= prev[1];
      std::memcpy(blocks + 16 * k, w, 16);
    }
    int len = static_cast<int>(16 * active);
    // EVP_Cipher returns the byte count for provider ciphers (1/0 or -1 for
    // others): anything but the full length is a failure.
    if (EVP_Cipher(ecb_, blocks, blocks, static_cast<unsigned>(len)) != len) return false;
    for (size_t k = 0; k < active; ++k) std::memcpy(order[k].data() + off, blocks + 16 * k, 16);
  }
}

StreamCipher::StreamCipher() {
  if (CtrCipher() == nullptr || RAND_bytes(key_, sizeof key_) != 1) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ != nullptr && EVP_EncryptInit_ex2(ctx_, CtrCipher(), key_, kZeroIv, nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

StreamCipher::~StreamCipher() {
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(key_, sizeof key_);
}

bool StreamCipher::Apply(std::span<unsigned char> data, int64_t offset) {
  if (ctx_ == nullptr || offset < 0) return false;
  // Counter block = 128-bit big-endian block index of the offset.
  unsigned char iv[16] = {};
  uint64_t block = static_cast<uint64_t>(offset) / 16;
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<unsigned char>(block >> (8 * i));
  size_t skip = static_cast<size_t>(offset % 16);
  if (EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, iv, nullptr) != 1) return false;
  int out = 0;
  if (skip > 0) {
    unsigned char pad[16] = {};
    if (EVP_EncryptUpdate(ctx_, pad, &out, pad, static_cast<int>(skip)) != 1) return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    int n = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 30));
    if (EVP_EncryptUpdate(ctx_, data.data() + done, &out, data.data() + done, n) != 1 || out != n) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t HeaderPageSize(const unsigned char* header) {
  uint32_t v = bytes::LoadBe16(header + 16);
  if (v == 1) return 65536;
  if (v < 512 || v > 32768 || (v & (v - 1)) != 0) return 0;
  return v;
}

namespace {

// SQLite varint; false when it runs past `end`.
bool ReadVarint(const unsigned char*& p, const unsigned char* end, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    unsigned char b = *p++;
    if (i == 8) {
      v = (v << 8) | b;
      return true;
    }
    v = (v << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) return true;
  }
  return true;
}

using orv::bytes::LoadBe16;
using orv::bytes::LoadBe32;

bool FirstSchemaRecordParses(const unsigned char* cell, const unsigned char* end) {
  const unsigned char* p = cell;
  uint64_t payload = 0, rowid = 0, hdr = 0, type = 0;
  if (!ReadVarint(p, end, payload) || !ReadVarint(p, end, rowid)) return false;
  const unsigned char* rec = p;
  if (!ReadVarint(p, end, hdr) || hdr < 6 || hdr > payload || hdr > 1024) return false;
  if (!ReadVarint(p, end, type) || type < 13 || (type & 1) == 0) return false;
  uint64_t len = (type - 13) / 2;
  const unsigned char* text = rec + hdr;
  if (text + len > end) return false;
  static constexpr const char* kKinds[] = {"table", "index", "view", "trigger"};
  for (const char* k : kKinds) {
    if (std::strlen(k) == len && std::memcmp(text, k, len) == 0) return true;
  }
  return false;
}

}  // namespace

bool SchemaPageLooksValid(const unsigned char* page, uint32_t pageSize) {
  // Everything up to byte 127 is clear: a bad value there is damage, not a
  // wrong key, so it is left for SQLite to report as corruption.
  const unsigned char* h = page + 100;
  const unsigned char* end = page + pageSize;
  unsigned type = h[0];
  unsigned cells = LoadBe16(h + 3);
  if ((type != 13 && type != 5) || cells == 0) return true;
  const unsigned char* pointers = h + (type == 13 ? 8 : 12);
  if (type == 13) {
    unsigned off = LoadBe16(pointers);
    if (off < kClearHeaderBytes || off >= pageSize) return true;
    return FirstSchemaRecordParses(page + off, end);
  }
  // Interior schema page: every child pointer must name a page of the file.
  // Only the cell pointers that lie in the clear prefix are trusted.
  uint32_t pages = LoadBe32(page + 28);
  if (pages == 0 || LoadBe32(page + 24) != LoadBe32(page + 92)) pages = 0x7fffffff;
  for (unsigned i = 0; i < cells; ++i) {
    const unsigned char* ptr = pointers + 2 * i;
    if (ptr + 2 > page + kClearHeaderBytes) break;
    unsigned off = LoadBe16(ptr);
    if (off < kClearHeaderBytes || off + 4 > pageSize) return true;
    uint32_t child = LoadBe32(page + off);
    if (child < 2 || child > pages) return false;
  }
  return true;
}

}  // namespace orv::sqlcodec
