// Key-management library: starting the key store from existing files against
// the one PBKDF2 derivation that dominates it, and data protection of 4 KiB
// against one raw AES-256-CBC operation.
#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "security/kmc/kmc.h"
#include "security/kmc/sdp.h"
#include "security/kmc/wsec.h"

namespace {

// Starts one key store in a temporary folder and times library calls on it beside the same kind of
// cryptography done directly through OpenSSL. Fixture registers the callbacks, then initializes
// the library from a primary and a backup file; the benchmarks that use the library check ok()
// before timing. The library's state is shared by the whole process: the start benchmark finalizes
// and restarts it in each pass and must leave it running for the data-protection ones. The lock
// callbacks do nothing, so the library may be used from one thread only.
int NoLockCreate(uintptr_t* lock) {
  *lock = 0;
  return 1;
}
void NoLock(uintptr_t) {}

// Registers the library (single-threaded here) and creates a key store once.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/orv_bench_kmc_XXXXXX";
    // When no folder can be made, the key files go straight into /tmp.
    const char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
    primary_ = dir_ + "/keyStroy";
    backup_ = dir_ + "/keyStroyBak";
    WSEC_REG_FUNC_S r{};
    r.stThreadLockCallbacks = {NoLockCreate, NoLock, NoLock, NoLock};
    r.stProcLockCallbacks = {NoLockCreate, NoLock, NoLock, NoLock};
    // Registration must succeed before Start is tried; the && keeps that order and leaves ok_
    // false if either fails.
    ok_ = WSEC_RegFuncEx(&r) == 0 && Start() == 0;
  }
  ~Fixture() {
    // The library is shut down before its files go. The folder comes last because std::remove
    // deletes a directory only when it is empty.
    WSEC_FinalizeEx();
    std::remove(primary_.c_str());
    std::remove(backup_.c_str());
    std::remove(dir_.c_str());
  }
  WSEC_ERR_T Start() {
    // The structure holds pointers into primary_ and backup_, so those strings must not change
    // while the call uses them.
    KMC_KSF_NAME_S names = {{primary_.data(), backup_.data()}};
    return WSEC_InitializeEx(KMC_ROLE_MASTER, &names, nullptr, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_, primary_, backup_;
  bool ok_ = false;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void OursKsfStart(benchmark::State& state) {
  if (!F().ok()) return state.SkipWithError("key store did not start");
  for (auto _ : state) {
    // F().ok() has already created the store, so a pass measures one shutdown and one start from
    // existing files.
    WSEC_FinalizeEx();
    if (F().Start() != 0) return state.SkipWithError("restart failed");
  }
}

void RefKsfStart(benchmark::State& state) {
  // The root master key derivation: 64 bytes, 10000 iterations, 32-byte salt.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // Only the first byte of each input is set and the rest are zero. A 64-byte result takes two
  // SHA-256 blocks of 32 bytes, so one derivation runs 2 x 10000 = 20000 HMAC rounds.
  unsigned char pass[32] = {1}, salt[32] = {2}, out[64];
  uint64_t iter = 10000;
  char digest[] = "SHA2-256";
  for (auto _ : state) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass, sizeof pass),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter), OSSL_PARAM_construct_end()};
    if (EVP_KDF_derive(ctx, out, sizeof out, params) != 1) return state.SkipWithError("kdf");
    benchmark::DoNotOptimize(out);
  }
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
}

constexpr size_t kBlock = 4096;

void OursSdpEncrypt(benchmark::State& state) {
  if (!F().ok()) return state.SkipWithError("key store did not start");
  std::vector<uint8_t> plain(kBlock, 0x42), out(kBlock + 80);
  for (auto _ : state) {
    // Passed in as the buffer's capacity, 4096 + 80 = 4176, and overwritten with the length
    // produced, so it is set again in each pass.
    WSEC_UINT32 n = static_cast<WSEC_UINT32>(out.size());
    if (SDP_EncryptEx(0, 7, plain.data(), kBlock, out.data(), &n) != 0) {
      return state.SkipWithError("encrypt");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void OursSdpDecrypt(benchmark::State& state) {
  if (!F().ok()) return state.SkipWithError("key store did not start");
  std::vector<uint8_t> plain(kBlock, 0x42), ct(kBlock + 80), back(kBlock + 80);
  WSEC_UINT32 n = static_cast<WSEC_UINT32>(ct.size());
  // Encrypted once outside the timing; n then holds the ciphertext length that every decryption is
  // given.
  if (SDP_EncryptEx(0, 7, plain.data(), kBlock, ct.data(), &n) != 0) {
    return state.SkipWithError("encrypt");
  }
  for (auto _ : state) {
    WSEC_UINT32 m = static_cast<WSEC_UINT32>(back.size());
    if (SDP_DecryptEx(0, ct.data(), n, back.data(), &m) != 0) return state.SkipWithError("decrypt");
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

// One raw AES-256-CBC operation on 4 KiB with padding, fetched cipher and a
// reused context: the floor under a data-protection call.
template <bool kEncrypt>
void RefAes(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char key[32] = {3}, iv[16] = {4};
  // CBC padding adds a whole 16-byte block when the input is already a multiple of 16, so 4096
  // bytes become 4112.
  std::vector<uint8_t> plain(kBlock, 0x42), ct(kBlock + 16), out(kBlock + 16);
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
  EVP_EncryptUpdate(ctx, ct.data(), &n1, plain.data(), kBlock);
  EVP_EncryptFinal_ex(ctx, ct.data() + n1, &n2);
  const int ctLen = n1 + n2;
  for (auto _ : state) {
    int a = 0, b = 0;
    if (kEncrypt) {
      // Setting key and IV again restarts the chain, so every pass does the same work, key setup
      // included.
      EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
      EVP_EncryptUpdate(ctx, out.data(), &a, plain.data(), kBlock);
      EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
    } else {
      EVP_DecryptInit_ex2(ctx, cipher, key, iv, nullptr);
      // The last block is held back until the final call, which checks and strips the padding: a
      // is 4096 and b is 0.
      EVP_DecryptUpdate(ctx, out.data(), &a, ct.data(), ctLen);
      EVP_DecryptFinal_ex(ctx, out.data() + a, &b);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

}  // namespace

BENCHMARK(OursKsfStart)->Name("ours/ksf_start")->Unit(benchmark::kMillisecond);
BENCHMARK(RefKsfStart)->Name("ref/ksf_start")->Unit(benchmark::kMillisecond);
BENCHMARK(OursSdpEncrypt)->Name("ours/sdp_encrypt_4k");
BENCHMARK(RefAes<true>)->Name("ref/sdp_encrypt_4k");
BENCHMARK(OursSdpDecrypt)->Name("ours/sdp_decrypt_4k");
BENCHMARK(RefAes<false>)->Name("ref/sdp_decrypt_4k");

BENCHMARK_MAIN();
