// App-encrypted text per call (key composition, context pair, cipher with
// zero fill and fill count, Base64) against OpenSSL making and reading the
// same text: a new AES-256-CBC context per call under the same app key, the
// same zero fill and fill-count byte, EVP_EncodeBlock / EVP_DecodeBlock, and
// on reading the same refusals (a text that is not the canonical Base64 of
// its bytes, a fill that is not ours).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/crypt/app_crypt_priv.h"

namespace {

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

// The app key record, as the text's cipher takes it.
const Orvanta_CipherKey& AppKey() {
  static const Orvanta_CipherKey key = [] {
    Orvanta_CipherKey k{};
    k.cipherId = ORVANTA_CIPHER_AES_256_CBC;
    if (Orvanta_GetEncryptKey(&k) != 0) k.cipherId = 0;
    return k;
  }();
  return key;
}

EVP_CIPHER* Aes() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

// Runs whole blocks through a new context under the app key; false on error.
bool Blocks(int encrypt, const unsigned char* in, int length, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, Aes(), nullptr, AppKey().key, AppKey().iv, encrypt) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &n, in, length) == 1 &&
                  n == length;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// The text of `plain`: zero fill to whole blocks, the fill count, Base64.
char* PlainEncrypt(const std::string& plain) {
  const size_t filled = (plain.size() + 15) / 16 * 16;
  std::string work(filled, '\0');
  std::memcpy(work.data(), plain.data(), plain.size());
  std::string binary(filled + 1, '\0');
  if (!Blocks(1, reinterpret_cast<const unsigned char*>(work.data()), static_cast<int>(filled),
              reinterpret_cast<unsigned char*>(binary.data()))) {
    return nullptr;
  }
  binary[filled] = static_cast<char>(filled - plain.size());
  char* text = static_cast<char*>(std::malloc(4 * ((binary.size() + 2) / 3) + 1));
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), reinterpret_cast<const unsigned char*>(binary.data()),
                  static_cast<int>(binary.size()));
  return text;
}

// The plain bytes of `text`, or nothing when the text is refused.
bool PlainDecrypt(const char* text, std::string* plain) {
  const size_t length = std::strlen(text);
  if (length == 0 || length % 4 != 0) return false;
  std::string binary(length / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(binary.data()), reinterpret_cast<const unsigned char*>(text),
                      static_cast<int>(length)) < 0) {
    return false;
  }
  binary.resize(binary.size() - (text[length - 1] == '=') - (text[length - 2] == '='));
  // Only the canonical text of these bytes is read.
  std::string again(length + 1, '\0');
  if (EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                      reinterpret_cast<const unsigned char*>(binary.data()),
                      static_cast<int>(binary.size())) != static_cast<int>(length) ||
      std::memcmp(again.data(), text, length) != 0) {
    return false;
  }
  if (binary.size() < 2 || (binary.size() - 1) % 16 != 0) return false;
  const auto fill = static_cast<unsigned char>(binary.back());
  const size_t blocks = binary.size() - 1;
  plain->assign(blocks, '\0');
  if (!Blocks(0, reinterpret_cast<const unsigned char*>(binary.data()), static_cast<int>(blocks),
              reinterpret_cast<unsigned char*>(plain->data())) ||
      fill >= 16 || fill >= blocks) {
    return false;
  }
  for (size_t i = blocks - fill; i < blocks; ++i) {
    if ((*plain)[i] != '\0') return false;
  }
  plain->resize(blocks - fill);
  return true;
}

// Both sides must make and read the same texts, or the figure compares
// other work.
bool SameAsOurs(benchmark::State& state, const std::string& plain) {
  Ready();
  char* ours = nullptr;
  char* text = PlainEncrypt(plain);
  std::string back;
  char* oursBack = nullptr;
  uint32_t oursLength = 0;
  const bool same = AppKey().cipherId != 0 && text != nullptr &&
                    Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()), &ours) == 0 &&
                    std::strcmp(ours, text) == 0 && PlainDecrypt(ours, &back) && back == plain &&
                    Orvanta_DecodeAndDecrypt(text, &oursBack, &oursLength) == 0 &&
                    std::string(oursBack, oursLength) == plain;
  std::free(ours);
  std::free(text);
  std::free(oursBack);
  if (!same) state.SkipWithError("OpenSSL's text differs from ours");
  return same;
}

void RefEncrypt(benchmark::State& state) {
  const std::string plain = Plain(state.range(0));
  if (!SameAsOurs(state, plain)) return;
  for (auto _ : state) {
    char* text = PlainEncrypt(plain);
    if (text == nullptr) {
      state.SkipWithError("encrypt failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
}

void RefDecrypt(benchmark::State& state) {
  const std::string plain = Plain(state.range(0));
  if (!SameAsOurs(state, plain)) return;
  char* text = PlainEncrypt(plain);
  for (auto _ : state) {
    std::string out;
    if (!PlainDecrypt(text, &out)) {
      state.SkipWithError("decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  std::free(text);
}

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
