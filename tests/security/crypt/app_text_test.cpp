/*
 * Plays the app text encoder and decoder against the openssl command line tool, so that an error
 * made the same way in both directions still shows. Plain bytes are zero-filled to whole 16-byte
 * blocks, encrypted with AES-256-CBC under the app key and IV, followed by one byte holding the
 * fill count, and written as Base64. Small helpers turn the C calls and the buffers they hand over
 * into strings. The fixture calls Orvanta_SetRootKey once before its tests, while the start-up
 * test looks at a process where that has not happened. Both search the log through the global
 * g_textLog.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "security/crypt/app_crypt.h"
#include "security/crypt/app_crypt_priv.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "tunnel/cmtm/openssl_tool.h"

namespace {

using orv::test::OpensslEnc;
using orv::test::RandomBytes;
using orv::test::RunCommand;

// The tunnel logger's lines while a capture is set up.
std::optional<orv::test::LogCapture> g_textLog;

// Also false when no capture is set up, so a negated check means something only after
// g_textLog.emplace().
bool TextLogged(const std::string& text) { return g_textLog.has_value() && g_textLog->Has(text); }

std::string Base64Encode(const std::string& bytes) {
  // -A keeps the text on one line without a final newline, so its length and last character can be
  // checked directly.
  const auto r = RunCommand("openssl base64 -A", bytes);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

std::string Base64Decode(const std::string& text) {
  const auto r = RunCommand("openssl base64 -d -A", text);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

// The app key, as the cipher uses it: the first 32 key and 16 IV bytes.
struct AppKey {
  std::string key, iv;
};

AppKey TheAppKey() {
  Orvanta_CipherKey k{};
  Orvanta_GetOldKey(&k);
  // The lengths are given because the key and IV are raw bytes: a zero among them would otherwise
  // end the string early.
  return {std::string(reinterpret_cast<char*>(k.key), 32),
          std::string(reinterpret_cast<char*>(k.iv), 16)};
}

// Binary form made by openssl: cipher text of the zero-filled plain, then
// the fill byte given.
std::string OpensslBinary(const std::string& block, char fill) {
  const AppKey k = TheAppKey();
  // No padding is added by the cipher step, so block must be a multiple of 16 bytes long. A
  // 16-byte block gives 16 + 1 = 17 bytes, which is 24 characters of Base64.
  return OpensslEnc(true, "aes-256-cbc", k.key, k.iv, block) + fill;
}

std::string EncodeAppText(const std::string& plain) {
  char* text = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()), &text), 0);
  // A failed call is already recorded by the EXPECT above; the empty string just keeps the caller
  // from reading a null pointer.
  if (text == nullptr) return "";
  std::string out(text);
  std::free(text);
  return out;
}

// 0 and the plain bytes with the byte after them, or the result code.
int DecodeAppText(const std::string& text, std::string* plain, char* after = nullptr) {
  char* buffer = nullptr;
  // An arbitrary start value: if it is still there after a failed call, the decoder left the
  // length alone.
  uint32_t length = 12345;
  const int ret = Orvanta_DecodeAndDecrypt(text.c_str(), &buffer, &length);
  if (ret == 0) {
    plain->assign(buffer, length);
    // Reads one byte beyond the reported length, so the decoder has to allocate and set that byte
    // as well.
    if (after != nullptr) *after = buffer[length];
    std::free(buffer);
  } else {
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 12345u);
  }
  return ret;
}

TEST(AppTextBeforeStartUp, BothDirectionsFailWithoutInnerErrorLines) {
  // The threadsafe style runs the test binary again for the child instead of going on from a plain
  // fork, which would inherit whatever earlier tests had set up. Only the exit code comes back
  // from the child, which is why the checks are gathered in ok rather than made with EXPECT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the ready flag is still 0 there.
  EXPECT_EXIT(
      {
        g_textLog.emplace();
        char* text = nullptr;
        bool ok = Orvanta_EncryptAndEncode("secret", 6, &text) == 1 && text == nullptr;
        ok = ok && TextLogged("EncryptAndEncode : failed to encrypt");
        char* plain = nullptr;
        uint32_t length = 0;
        ok = ok && Orvanta_DecodeAndDecrypt("AAAAAAAAAAAAAAAAAAAAAAAA", &plain, &length) == 1;
        ok = ok && plain == nullptr && !TextLogged("Failure to") && !TextLogged("KMCinitFlag");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class AppText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_textLog.emplace();
    // Null pointers with zero lengths are accepted here. Without this call both directions return
    // 1, as the start-up test shows.
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  }
  static void TearDownTestSuite() { g_textLog.reset(); }
};

TEST_F(AppText, OurTextDecryptsWithOpenssl) {
  const AppKey k = TheAppKey();
  // The sizes lie on both sides of the block edges: 15 needs one fill byte, 16 none and 17
  // fifteen.
  for (size_t n : {1, 5, 15, 16, 17, 32, 40, 333}) {
    SCOPED_TRACE(n);
    const std::string plain = RandomBytes(n, static_cast<uint32_t>(n));
    const std::string text = EncodeAppText(plain);
    // Rounds up to whole blocks: 17 gives 32 / 16 * 16 = 32, while 16 gives 31 / 16 * 16 = 16.
    const size_t filled = (n + 15) / 16 * 16;
    // Base64 turns each started group of 3 bytes into 4 characters. For n = 17 there are 33 bytes,
    // so 35 / 3 * 4 = 44.
    EXPECT_EQ(text.size(), (filled + 1 + 2) / 3 * 4);
    const std::string binary = Base64Decode(text);
    ASSERT_EQ(binary.size(), filled + 1);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(binary.back())), filled - n);
    // The decrypted text still has its fill, so this also proves that the fill bytes are zeros.
    EXPECT_EQ(OpensslEnc(false, "aes-256-cbc", k.key, k.iv, binary.substr(0, filled)),
              plain + std::string(filled - n, '\0'));
  }
  EXPECT_EQ(EncodeAppText(std::string(16, 'a')).size(), 24u);
  EXPECT_EQ(EncodeAppText(std::string(17, 'a')).size(), 44u);
}

TEST_F(AppText, OpensslTextDecodesAndIsFollowedByZero) {
  for (size_t n : {1, 15, 16, 17, 29, 64, 250}) {
    SCOPED_TRACE(n);
    const std::string plain = RandomBytes(n, static_cast<uint32_t>(n + 50));
    const size_t filled = (n + 15) / 16 * 16;
    // The fill count must match the zeros added: n = 29 is filled to 32, so the last byte is 3.
    const std::string text = Base64Encode(
        OpensslBinary(plain + std::string(filled - n, '\0'), static_cast<char>(filled - n)));
    std::string got;
    // Starts as something other than zero, so the check below passes only if the decoder's buffer
    // really holds a zero there.
    char after = 'x';
    ASSERT_EQ(DecodeAppText(text, &got, &after), 0);
    EXPECT_EQ(got, plain);
    EXPECT_EQ(after, '\0');
  }
}

TEST_F(AppText, StoredTextOfEarlierReleasesStillReads) {
  // Made once with openssl from the app key; a changed key piece breaks it.
  std::string plain;
  // The plain is 15 characters long, so it takes one zero of fill and the text is 24 characters.
  ASSERT_EQ(DecodeAppText("vqvGThaka4eN+OerVoNgSQE=", &plain), 0);
  EXPECT_EQ(plain, "password1234567");
}

TEST_F(AppText, EveryTextOurEncoderMakesReadsBack) {
  std::string plain;
  for (size_t n = 1; n <= 80; ++n) {
    std::string in = RandomBytes(n, static_cast<uint32_t>(1000 + n));
    // A plain that ends in zero looks like fill. With n = 15 the block ends in two zeros, one of
    // data and one of fill, and just the stored count of 1 tells the decoder to return 15 bytes
    // and not 14.
    in.back() = '\0';  // the key space stores values with their NUL
    const std::string text = EncodeAppText(in);
    // Key and IV are fixed and nothing random goes in, so equal plains give equal texts.
    EXPECT_EQ(text, EncodeAppText(in)) << "same bytes, same text";
    char after = 'x';
    ASSERT_EQ(DecodeAppText(text, &plain, &after), 0) << n;
    EXPECT_EQ(plain, in);
    EXPECT_EQ(after, '\0');
  }
  char* text = nullptr;
  // The second pair of functions must share the format: its text equals that of the first encoder.
  ASSERT_EQ(Orvanta_EncryptAndEncodeForWeChat("share", 5, &text), 0);
  EXPECT_EQ(std::string(text), EncodeAppText("share"));
  char* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(Orvanta_DecodeAndDecryptForWeChat(text, &out, &length), 0);
  EXPECT_EQ(std::string(out, length), "share");
  std::free(out);
  std::free(text);
}

TEST_F(AppText, RefusesTextOurEncoderNeverMakes) {
  const std::string block16 = RandomBytes(16, 3);
  const std::string valid = Base64Encode(OpensslBinary(block16, '\0'));
  ASSERT_EQ(valid.size(), 24u);
  ASSERT_EQ(valid.back(), '=');
  std::string spareBits = valid;  // third character of the last group carries 2 spare bits
  // 17 bytes leave 2 for the last group, so its 3 characters carry 18 bits for 16. With a fill
  // byte of 0 this character is 'A', and 'B' decodes to the same bytes but sets a spare bit. 'A'
  // needs its own branch because 'A' ^ 1 is '@', which is outside the alphabet.
  spareBits[22] = spareBits[22] == 'A' ? 'B' : static_cast<char>(spareBits[22] ^ 1);
  std::string foreign = valid;
  foreign[3] = '*';
  struct Case {
    const char* what;
    std::string text;
    int expected;
  };
  // The control case shows that the refusals come from the change made to the text. The encoder
  // adds at most 15 fill bytes, so a count of 16 is refused although the block is that long, and
  // 0xC8 is 200, more than the 16 bytes present. In the case with non-zero fill the count says 1,
  // but the last plain byte is 1 instead of 0.
  const Case cases[] = {
      {"well-formed control", valid, 0},
      {"empty text", "", 1},
      {"fill count 16", Base64Encode(OpensslBinary(block16, '\x10')), 1},
      {"fill count above the length", Base64Encode(OpensslBinary(block16, '\xC8')), 1},
      {"fill bytes not zero",
       Base64Encode(OpensslBinary(std::string(15, 'z') + std::string(1, '\x01'), '\x01')), 1},
      {"one decoded byte", Base64Encode(std::string(1, '\0')), 1},
      {"cipher text without fill byte",
       Base64Encode(OpensslBinary(block16, '\0').substr(0, 16)), 1},
      {"an extra byte", Base64Encode(OpensslBinary(block16, '\0') + 'x'), 1},
      {"a partial block", Base64Encode(OpensslBinary(block16, '\0').substr(0, 8) + '\0'), 1},
      {"padding missing", valid.substr(0, 23), 1},
      {"line break inside", valid.substr(0, 12) + "\n" + valid.substr(12), 1},
      {"trailing line break", valid + "\n", 1},
      {"non-zero spare bits", spareBits, 1},
      {"character outside the alphabet", foreign, 1},
      {"leading plus and blank", "+ " + valid, 1},
  };
  for (const Case& c : cases) {
    std::string plain;
    // DecodeAppText also checks that a refused text leaves the buffer pointer and the length
    // unchanged.
    EXPECT_EQ(DecodeAppText(c.text, &plain), c.expected) << c.what;
  }
  EXPECT_TRUE(TextLogged("0 == ulOutBufLen"));
  EXPECT_TRUE(TextLogged("DecodeAndDecrypt : failed to base code"));
}

TEST_F(AppText, RefusesMissingArguments) {
  // A marker address that is compared but not read through: it must still be there after the
  // refused calls.
  char* text = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(Orvanta_EncryptAndEncode("a", 0, &text), 1);
  EXPECT_EQ(Orvanta_EncryptAndEncode(nullptr, 1, &text), 1);
  EXPECT_EQ(text, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(Orvanta_EncryptAndEncode("a", 1, nullptr), 1);
  uint32_t length = 0;
  char* out = nullptr;
  EXPECT_EQ(Orvanta_DecodeAndDecrypt(nullptr, &out, &length), 1);
  EXPECT_EQ(Orvanta_DecodeAndDecrypt("AAAA", nullptr, &length), 1);
  EXPECT_EQ(Orvanta_DecodeAndDecrypt("AAAA", &out, nullptr), 1);
  EXPECT_EQ(Orvanta_API_GetUseKmcCfg(), 0);
  EXPECT_EQ(Orvanta_GetRootKey(), nullptr);
}

TEST_F(AppText, KeySelectionServesOnlyTheAppCipher) {
  Orvanta_CipherKey other{};
  other.cipherId = 419;
  Orvanta_GetEncryptKey(&other);
  // The struct starts zeroed and the OR is zero only if all three bytes are, so nothing was
  // written at these places for id 419.
  EXPECT_EQ(other.key[0] | other.key[31] | other.iv[15], 0);
  Orvanta_CipherKey app{};
  app.cipherId = 427;
  Orvanta_GetEncryptKey(&app);
  const AppKey k = TheAppKey();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(app.key), 32), k.key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(app.iv), 16), k.iv);
  // The key and IV are filled in but both lengths stay 0, so a caller cannot take the sizes from
  // them.
  EXPECT_EQ(app.keyLen, 0u);
  EXPECT_EQ(app.ivLen, 0u);
}

TEST_F(AppText, ThreadsEncodeAndDecodeAtTheSameTime) {
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the vector is read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const std::string plain = "value-" + std::to_string(t) + "-" + std::to_string(i);
        char* text = nullptr;
        char* out = nullptr;
        uint32_t length = 0;
        // The order matters: each step runs only if the one before it succeeded, so a null text is
        // not decoded and a null out is not made into a string.
        if (Orvanta_EncryptAndEncode(plain.data(), static_cast<uint32_t>(plain.size()), &text) !=
                0 ||
            Orvanta_DecodeAndDecrypt(text, &out, &length) != 0 ||
            std::string(out, length) != plain) {
          ++failures[static_cast<size_t>(t)];
        }
        // Both pointers are freed on failure too, since free accepts null.
        std::free(text);
        std::free(out);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
