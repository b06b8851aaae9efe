// App-encrypted text per call (key composition, context pair, cipher, Base64)
// against one raw AES-256-CBC operation over the same bytes with the cipher
// fetched once and the context reused.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "security/crypt/app_crypt.h"

namespace {

constexpr unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void Ready() {
  static const bool ready = Orvanta_SetRootKey(nullptr, 0, nullptr, 0) == 0;
  (void)ready;
}

std::string Plain(int64_t n) { return std::string(static_cast<size_t>(n), 's'); }

void OursEncrypt(benchmark::State& state) {
  Ready();
  const std::string plain = Plain(state.range(0));
  for (auto _ : state) {
    char* text = nullptr;
    if (Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()), &text) != 0) {
      state.SkipWithError("encrypt failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
}

void OursDecrypt(benchmark::State& state) {
  Ready();
  const std::string plain = Plain(state.range(0));
  char* text = nullptr;
  if (Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()), &text) != 0) {
    state.SkipWithError("encrypt failed");
    return;
  }
  for (auto _ : state) {
    char* out = nullptr;
    uint32_t length = 0;
    if (Orvanta_DecodeAndDecrypt(text, &out, &length) != 0) {
      state.SkipWithError("decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  std::free(text);
}

// One raw operation: re-key a reused context and run the zero-filled bytes
// through it.
void RawCipher(benchmark::State& state, int encrypt) {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const size_t filled = (static_cast<size_t>(state.range(0)) + 15) / 16 * 16;
  const std::string in(filled, 's');
  std::string out(filled + 16, '\0');
  for (auto _ : state) {
    int length = 0;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
}

void RefEncrypt(benchmark::State& state) { RawCipher(state, 1); }
void RefDecrypt(benchmark::State& state) { RawCipher(state, 0); }

}  // namespace

BENCHMARK(OursEncrypt)->Name("ours/encrypt_32")->Arg(32);
BENCHMARK(RefEncrypt)->Name("ref/encrypt_32")->Arg(32);
BENCHMARK(OursDecrypt)->Name("ours/decrypt_32")->Arg(32);
BENCHMARK(RefDecrypt)->Name("ref/decrypt_32")->Arg(32);
BENCHMARK(OursEncrypt)->Name("ours/encrypt_1k")->Arg(1024);
BENCHMARK(RefEncrypt)->Name("ref/encrypt_1k")->Arg(1024);
BENCHMARK(OursDecrypt)->Name("ours/decrypt_1k")->Arg(1024);
BENCHMARK(RefDecrypt)->Name("ref/decrypt_1k")->Arg(1024);

BENCHMARK_MAIN();
