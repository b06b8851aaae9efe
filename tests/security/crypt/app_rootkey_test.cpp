// Root-key mode of the app-encrypted text on a real key store. Every case
// runs in a process of its own: the ready flag, the key-source switch and the
// root key are set once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "security/crypt/app_crypt.h"
#include "security/kmc/kmc.h"
#include "support/kmc_env.h"
#include "security/kmc/sdp.h"
#include "security/kmc/wsec.h"
#include "support/log_capture.h"
#include "support/process.h"

// The stdio file and lock callbacks of the key-store tests, built into this
// executable as well.

namespace {

using orv::kmc::test::Hex;
using orv::kmc::test::RegisterTestCallbacks;
using orv::kmc::test::Tool;
using orv::test::TempDir;

// The tunnel logger's lines while a capture is set up.
std::optional<orv::test::LogCapture> g_log;

bool Logged(const std::string& text) { return g_log.has_value() && g_log->Has(text); }

// Plain of an app text made with the legacy key, written once with openssl.
constexpr const char* kLegacyPlain = "password1234567";
constexpr const char* kLegacyText = "vqvGThaka4eN+OerVoNgSQE=";

// Unprotects a root key and IV with openssl from the master key (argv: mk
// key_id mk_hash key_hex iv_hex), checking their headers, and prints the
// plain hex of every app text read from stdin.
constexpr const char* kReadWithOpenssl = R"(
import base64, struct, subprocess, sys
mk, key_id, mk_hash = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def run(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout
def unprotect(hexdata, want):
    data = bytes.fromhex(hexdata)
    v, flag, dom, kid, alg, h, salt, iv, res, n = struct.unpack(">IIIII8s8s16s8sI", data[:64])
    assert (v, flag, dom, kid, alg, h.hex(), res) == (2, 0, 0, key_id, 7, mk_hash, bytes(8)), data[:64].hex()
    assert len(data) == 64 + n, (len(data), n)
    wk = run(["kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "hexpass:" + mk,
              "-kdfopt", "hexsalt:" + salt.hex(), "-kdfopt", "iter:1", "PBKDF2"], b"")
    wk = bytes.fromhex(wk.decode().strip().replace(":", ""))
    out = run(["enc", "-d", "-aes-256-cbc", "-K", wk.hex(), "-iv", iv.hex()], data[64:])
    assert len(out) == want, len(out)
    return out
key, iv = unprotect(sys.argv[4], 32), unprotect(sys.argv[5], 16)
for text in sys.stdin.read().split():
    b = base64.b64decode(text, validate=True)
    assert len(b) % 16 == 1
    plain = run(["enc", "-d", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()], b[:-1])
    print(plain[:len(plain) - b[-1]].hex())
)";

std::string Encode(const std::string& plain) {
  char* text = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()), &text), 0);
  if (text == nullptr) return "";
  std::string out(text);
  std::free(text);
  return out;
}

// 0 and the plain bytes, or the result code with the outputs untouched.
int Decode(const std::string& text, std::string* plain) {
  char* buffer = nullptr;
  uint32_t length = 777;
  const int ret = Orvanta_DecodeAndDecrypt(text.c_str(), &buffer, &length);
  if (ret == 0) {
    plain->assign(buffer, length);
    std::free(buffer);
  } else {
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 777u);
  }
  return ret;
}

std::string Area(const unsigned char* p, uint32_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The child's failures are not printed by the framework: pass them to the
// parent through stderr, which it shows when the exit code is not 0.
int ReportFailures() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                   part.line_number(), part.message());
    }
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

class AppRootKey : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Runs body in a fresh process (the state under test is set once per
  // process); the case fails when any check inside it fails.
  static void InOwnProcess(const std::function<void()>& body) {
    EXPECT_EXIT(
        {
          g_log.emplace();
          body();
          std::exit(ReportFailures());
        },
        ::testing::ExitedWithCode(0), "");
  }

  // Starts the key-management library on a key store in dir.
  static void StartLibrary(const TempDir& dir) {
    RegisterTestCallbacks();
    std::string primary = dir.file("keyStroy");
    std::string backup = dir.file("keyStroyBak");
    KMC_KSF_NAME_S names = {{primary.data(), backup.data()}};
    ASSERT_EQ(WSEC_InitializeEx(KMC_ROLE_MASTER, &names, nullptr, nullptr), 0u);
  }

  static void EnterRootKeyMode() {
    ASSERT_EQ(Orvanta_SetUseKmcCfg(1), 0);
    ASSERT_EQ(Orvanta_API_GetUseKmcCfg(), 1);
  }
};

TEST_F(AppRootKey, NewRootKeyTextsReadBackAndOpensslReadsThemThroughTheMasterKey) {
  InOwnProcess([] {
    TempDir dir;
    StartLibrary(dir);
    EnterRootKeyMode();
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    EXPECT_TRUE(Logged("Get new key value !"));
    EXPECT_TRUE(Logged("Set Key OK!"));
    const Orvanta_CipherKey* root = Orvanta_GetRootKey();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->cipherId, 427u);
    // 64-byte header plus the padded cipher text of 32 and of 16 bytes.
    ASSERT_EQ(root->keyLen, 112u);
    ASSERT_EQ(root->ivLen, 96u);

    std::vector<std::string> plains, texts;
    for (size_t n : {1, 15, 16, 17, 33, 100}) {
      std::string plain(n, '\0');
      for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 37 + n);
      const std::string text = Encode(plain);
      EXPECT_EQ(text.size(), ((n + 15) / 16 * 16 + 1 + 2) / 3 * 4) << n;
      EXPECT_EQ(Encode(plain), text) << "same bytes, same text";
      std::string back;
      ASSERT_EQ(Decode(text, &back), 0) << n;
      EXPECT_EQ(back, plain);
      plains.push_back(plain);
      texts.push_back(text);
    }
    EXPECT_NE(Encode(kLegacyPlain), kLegacyText) << "the root key is not the legacy key";

    uint8_t mk[128], hash[8];
    WSEC_UINT32 mkLen = sizeof mk, keyId = 0;
    ASSERT_EQ(KMC_GetActiveMkWithHash(0, mk, &mkLen, &keyId, hash), 0u);
    TempDir work;
    const std::string script = work.file("read.py");
    orv::kmc::test::WriteFile(script, std::vector<uint8_t>(kReadWithOpenssl,
                                                           kReadWithOpenssl +
                                                               std::strlen(kReadWithOpenssl)));
    std::string input;
    for (const std::string& t : texts) input += t + "\n";
    std::istringstream out(Tool("python3 " + script + " " + Hex(mk, mkLen) + " " +
                                    std::to_string(keyId) + " " + Hex(hash, 8) + " " +
                                    Hex(root->key, root->keyLen) + " " +
                                    Hex(root->iv, root->ivLen),
                                input));
    for (const std::string& plain : plains) {
      std::string line;
      ASSERT_TRUE(std::getline(out, line));
      EXPECT_EQ(line, Hex(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    }
    WSEC_FinalizeEx();
  });
}

TEST_F(AppRootKey, TextsOutliveARestartOfTheKeyStoreButNotItsLoss) {
  InOwnProcess([] {
    TempDir dir;
    StartLibrary(dir);
    EnterRootKeyMode();
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    const std::string text = Encode("token-123");
    ASSERT_FALSE(text.empty());

    // The library stopped: nothing can be made or read.
    ASSERT_EQ(WSEC_FinalizeEx(), 0u);
    char* none = nullptr;
    EXPECT_EQ(Orvanta_EncryptAndEncode("x", 1, &none), 1);
    EXPECT_EQ(none, nullptr);
    std::string plain;
    EXPECT_EQ(Decode(text, &plain), 1);
    EXPECT_TRUE(Logged("get root key failed"));

    // Started again from its files: the root key unprotects as before.
    StartLibrary(dir);
    ASSERT_EQ(Decode(text, &plain), 0);
    EXPECT_EQ(plain, "token-123");
    EXPECT_EQ(Encode("token-123"), text);
    ASSERT_EQ(WSEC_FinalizeEx(), 0u);

    // Another key store lacks the master key the root key was protected with.
    TempDir elsewhere;
    StartLibrary(elsewhere);
    EXPECT_EQ(Decode(text, &plain), 1);
    ASSERT_EQ(WSEC_FinalizeEx(), 0u);
  });
}

TEST_F(AppRootKey, MigratedLegacyKeyStillReadsAndWritesTheLegacyText) {
  InOwnProcess([] {
    TempDir dir;
    StartLibrary(dir);
    EnterRootKeyMode();
    Orvanta_CipherKey old{};
    ASSERT_EQ(Orvanta_GetOldEncryptKey(&old), 0);
    EXPECT_TRUE(Logged("get old key"));
    EXPECT_EQ(old.cipherId, 427u);
    ASSERT_EQ(old.keyLen, 112u);
    ASSERT_EQ(old.ivLen, 96u);
    Orvanta_CipherKey again{};
    ASSERT_EQ(Orvanta_GetOldEncryptKey(&again), 0);
    EXPECT_NE(Area(again.key, again.keyLen), Area(old.key, old.keyLen)) << "fresh salt and IV";

    ASSERT_EQ(Orvanta_SetRootKey(old.key, old.keyLen, old.iv, old.ivLen), 0);
    EXPECT_TRUE(Logged("Set key value!"));
    const Orvanta_CipherKey* root = Orvanta_GetRootKey();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Area(root->key, root->keyLen), Area(old.key, old.keyLen));
    EXPECT_EQ(Area(root->iv, root->ivLen), Area(old.iv, old.ivLen));
    EXPECT_EQ(Encode(kLegacyPlain), kLegacyText);
    std::string plain;
    ASSERT_EQ(Decode(kLegacyText, &plain), 0);
    EXPECT_EQ(plain, kLegacyPlain);
    WSEC_FinalizeEx();
  });
}

TEST_F(AppRootKey, RootKeyThatUnprotectsToFewerBytesMakesNoText) {
  InOwnProcess([] {
    TempDir dir;
    StartLibrary(dir);
    EnterRootKeyMode();
    // A 16-byte key would leave half of the cipher's key zero.
    const uint8_t half[16] = {9, 8, 7};
    Orvanta_CipherKey sealed{};
    sealed.keyLen = sealed.ivLen = 128;
    ASSERT_EQ(SDP_EncryptEx(0, 7, half, 16, sealed.key, &sealed.keyLen), 0u);
    ASSERT_EQ(SDP_EncryptEx(0, 7, half, 16, sealed.iv, &sealed.ivLen), 0u);
    ASSERT_EQ(Orvanta_SetRootKey(sealed.key, sealed.keyLen, sealed.iv, sealed.ivLen), 0);
    char* text = nullptr;
    EXPECT_EQ(Orvanta_EncryptAndEncode("x", 1, &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(Logged("get root key failed"));
    WSEC_FinalizeEx();
  });
}

TEST_F(AppRootKey, SwitchTakesOnlyZeroOrOneAndOnlyBeforeStartUp) {
  // Switch 0: any key material is ignored and the legacy key serves.
  InOwnProcess([] {
    EXPECT_EQ(Orvanta_API_GetUseKmcCfg(), 0);
    for (int bad : {2, -1, 427}) EXPECT_EQ(Orvanta_SetUseKmcCfg(bad), 1) << bad;
    EXPECT_EQ(Orvanta_API_GetUseKmcCfg(), 0);
    const unsigned char junk[40] = {1, 2, 3};
    ASSERT_EQ(Orvanta_SetRootKey(junk, sizeof junk, junk, sizeof junk), 0);
    EXPECT_EQ(Orvanta_GetRootKey(), nullptr);
    EXPECT_EQ(Encode(kLegacyPlain), kLegacyText);
    EXPECT_EQ(Orvanta_SetUseKmcCfg(1), 1);
    EXPECT_EQ(Orvanta_API_GetUseKmcCfg(), 0);
  });
  // Switch 1: the installed root key can be neither switched off nor replaced.
  InOwnProcess([] {
    TempDir dir;
    StartLibrary(dir);
    EnterRootKeyMode();
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    const Orvanta_CipherKey* root = Orvanta_GetRootKey();
    ASSERT_NE(root, nullptr);
    const std::string key = Area(root->key, root->keyLen);
    const std::string text = Encode(kLegacyPlain);
    EXPECT_EQ(Orvanta_SetUseKmcCfg(0), 1);
    EXPECT_EQ(Orvanta_API_GetUseKmcCfg(), 1);
    EXPECT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(Orvanta_GetRootKey(), root);
    EXPECT_EQ(Area(root->key, root->keyLen), key);
    EXPECT_EQ(Encode(kLegacyPlain), text);
    WSEC_FinalizeEx();
  });
}

TEST_F(AppRootKey, RootKeyModeFailsCleanlyWithoutTheLibrary) {
  InOwnProcess([] {
    EnterRootKeyMode();
    // No new key can be protected: start-up fails and the flag stays 0.
    EXPECT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(Orvanta_GetRootKey(), nullptr);
    char* text = nullptr;
    EXPECT_EQ(Orvanta_EncryptAndEncode("x", 1, &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(Logged("KMCinitFlag")) << "the inner steps stop before key selection";

    Orvanta_CipherKey record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_EQ(Orvanta_GetOldEncryptKey(&record), 1);
    for (size_t i = 0; i < sizeof record; ++i) {
      ASSERT_EQ(reinterpret_cast<const unsigned char*>(&record)[i], 0xAB) << i;
    }

    // Protected forms longer than the record's areas are refused.
    const std::vector<unsigned char> big(129, 7);
    EXPECT_EQ(Orvanta_SetRootKey(big.data(), 129, big.data(), 16), 1);
    EXPECT_EQ(Orvanta_SetRootKey(big.data(), 16, big.data(), 129), 1);
    EXPECT_EQ(Orvanta_GetRootKey(), nullptr);

    // Stored material is taken as given, but no text is made under a key
    // that cannot be unprotected.
    ASSERT_EQ(Orvanta_SetRootKey(big.data(), 112, big.data(), 96), 0);
    ASSERT_NE(Orvanta_GetRootKey(), nullptr);
    EXPECT_EQ(Orvanta_EncryptAndEncode("x", 1, &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(Logged("get root key failed"));
    EXPECT_TRUE(Logged("Failure to encrypt info! ret=1"));
  });
}

TEST_F(AppRootKey, SecurityRandomFillsOnlyAValidBuffer) {
  InOwnProcess([] {
    unsigned char a[32] = {}, b[32] = {};
    EXPECT_EQ(Orvanta_GetSecurityRandom(nullptr, 32), 1);
    EXPECT_EQ(Orvanta_GetSecurityRandom(a, 0), 1);
    EXPECT_EQ(Area(a, 32), std::string(32, '\0'));
    EXPECT_FALSE(Logged("Get Random"));
    ASSERT_EQ(Orvanta_GetSecurityRandom(a, sizeof a), 0);
    ASSERT_EQ(Orvanta_GetSecurityRandom(b, sizeof b), 0);
    EXPECT_NE(Area(a, 32), Area(b, 32));
    EXPECT_NE(Area(a, 32), std::string(32, '\0'));
    EXPECT_TRUE(Logged("Get Random is OK"));
  });
}

TEST_F(AppRootKey, ThreadsShareTheRootKey) {
  InOwnProcess([] {
    TempDir dir;
    StartLibrary(dir);
    EnterRootKeyMode();
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    std::vector<std::string> expected;
    for (int t = 0; t < 4; ++t) expected.push_back(Encode("thread value " + std::to_string(t)));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t, &expected, &mismatches] {
        const std::string plain = "thread value " + std::to_string(t);
        for (int i = 0; i < 20; ++i) {
          char* text = nullptr;
          char* back = nullptr;
          uint32_t length = 0;
          if (Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()),
                                       &text) != 0 ||
              expected[t] != text ||
              Orvanta_DecodeAndDecrypt(text, &back, &length) != 0 ||
              std::string(back, length) != plain) {
            ++mismatches[t];
          }
          std::free(text);
          std::free(back);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    WSEC_FinalizeEx();
  });
}

}  // namespace
