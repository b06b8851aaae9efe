/*
 * Tests the frame encryption of the UDPS channel: installing keys in two alternating slots, a
 * separate bypass key, and the flag bits that tell the receiver which of them to use. The helpers
 * play the gateway with the openssl tool, building check blocks and cipher text outside the code
 * under test. A key is installed with its check block and becomes current only if the block proves
 * that both sides hold the same key. The channel state belongs to the process, so the fixture
 * releases it before and after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "security/cipher/cipher.h"
#include "tunnel/cmtm/openssl_tool.h"

namespace {

using orv::test::Bytes;
using orv::test::OpensslEnc;
using orv::test::RandomBytes;

// The gateway's side of the key exchange, kept apart from ours on purpose.
constexpr char kGatewayCheckText[] = "ORVANTA-UDPS-KEY";

// Keeps the key twice: as the record given to the library and as plain strings for openssl. Both
// must hold the same bytes.
struct TestKey {
  Orvanta_CipherKey record{};
  std::string key;  // the 32 bytes the cipher uses
  std::string iv;   // the 16 bytes the cipher uses
};

TestKey MakeUdpsKey(uint32_t seed, uint32_t cipherId = 427) {
  TestKey k;
  k.record.cipherId = cipherId;
  k.key = RandomBytes(32, seed);
  // The offset of 1000 keeps IV seeds apart from the small key seeds. With an offset of 1, the IV
  // of seed 1 and the key of seed 2 would come from the same seed.
  k.iv = RandomBytes(16, seed + 1000);
  std::memcpy(k.record.key, k.key.data(), 32);
  std::memcpy(k.record.iv, k.iv.data(), 16);
  return k;
}

// Check block as the gateway makes it: the check text and 16 more bytes,
// encrypted under the new key.
std::string CheckBlock(const TestKey& under, const std::string& text = kGatewayCheckText) {
  // The check text fills exactly one 16-byte block, and the filler makes a second one.
  return OpensslEnc(true, "aes-256-cbc", under.key, under.iv, text + std::string(16, '\x5a'));
}

// Builds the 6-byte header, one flag byte and five fixed bytes, in front of the payload. The fixed
// bytes must come out of CMTM_Crypto unchanged.
std::string Frame(unsigned char flags, const std::string& payload) {
  std::string f = {static_cast<char>(flags), 0x11, 0x22, 0x33, 0x44, 0x55};
  return f + payload;
}

// Runs CMTM_Crypto; returns the output frame or "" on failure.
std::string Crypto(int direction, int bypass, const std::string& in, uint32_t capacity = 256) {
  std::vector<unsigned char> out(capacity);
  uint32_t length = capacity;
  // An empty string can stand for failure because a successful result holds at least the header.
  if (CMTM_Crypto(direction, bypass, reinterpret_cast<const unsigned char*>(in.data()),
                  static_cast<uint32_t>(in.size()), out.data(), &length) != 0) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

class UdpsChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    CMTM_UdpsCryptoRelease();
    bypass_ = MakeUdpsKey(77);
    CMTM_CryptoCtx pair{};
    ASSERT_EQ(CMTM_API_InitBypassCtx(427, bypass_.key.data(), 32, bypass_.iv.data(), 16, &pair),
              0);
    ASSERT_EQ(CMTM_InstallBypassCtx(&pair), 0);
    // Installing takes over the two contexts and clears the caller's pair, so the test has nothing
    // to free.
    EXPECT_EQ(pair.encCtx, nullptr);
  }
  void TearDown() override { CMTM_UdpsCryptoRelease(); }

  static int Install(const TestKey& k, const std::string& block) {
    // The update gets no length for the block, so the caller must pass a complete one.
    return CMTM_UdpsKeyUpdate(&k.record, block.data());
  }

  TestKey bypass_;
};

TEST_F(UdpsChannel, KeysAlternateSlotsAndRefusedKeysChangeNothing) {
  const TestKey a = MakeUdpsKey(1), b = MakeUdpsKey(2), c = MakeUdpsKey(3);
  const TestKey unknownCipher = MakeUdpsKey(4, 999999);
  struct Step {
    const char* what;
    const TestKey* key;
    std::string block;
    int ret;
    uint32_t slot;
  };
  // The steps build on each other. A refused key must leave the current slot as it was, which is
  // why the slot stays 0 until b is accepted. Then c goes back to slot 0 and replaces a, while b
  // remains usable in slot 1.
  const Step steps[] = {
      {"first key after teardown goes to slot 0", &a, CheckBlock(a), 0, 0},
      {"check block made under another key", &b, CheckBlock(a), 1, 0},
      {"other check text", &b, CheckBlock(b, "ORVANTA-UDPS-KEX"), 1, 0},
      {"unknown cipher", &unknownCipher, CheckBlock(b), 1, 0},
      {"second key goes to slot 1", &b, CheckBlock(b), 0, 1},
      {"third key replaces slot 0", &c, CheckBlock(c), 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Install(*s.key, s.block), s.ret);
    EXPECT_EQ(CMTM_UdpsCurrentSlot(), s.slot);
  }
  uint32_t blockSize = 0;
  EXPECT_EQ(CMTM_GetCtxBlockSize(&blockSize), 0);
  EXPECT_EQ(blockSize, 16u);
  EXPECT_EQ(CMTM_GetCtxBlockSize(nullptr), 1);
  EXPECT_EQ(CMTM_UdpsKeyUpdate(nullptr, CheckBlock(a).data()), 1);
  EXPECT_EQ(CMTM_UdpsKeyUpdate(&a.record, nullptr), 1);

  // A frame still in flight under the previous key (slot 1) decrypts.
  const std::string plain(32, 'v');
  // In flag byte 0x50, bit 0x10 marks an encrypted frame and bit 0x40 selects slot 1. Decryption
  // clears both, so 0x00 is expected.
  const std::string underB = OpensslEnc(true, "aes-256-cbc", b.key, b.iv, plain);
  EXPECT_EQ(Crypto(0, 0, Frame(0x50, underB)), Frame(0x00, plain));
}

TEST_F(UdpsChannel, EncryptSetsFlagsAndMatchesOpenssl) {
  const TestKey a = MakeUdpsKey(10), b = MakeUdpsKey(11);
  ASSERT_EQ(Install(a, CheckBlock(a)), 0);  // slot 0
  struct Case {
    bool installSecond;  // makes slot 1 (key b) current
    unsigned char in;
    int bypass;
    unsigned char out;
    const TestKey* key;
  };
  // Encryption sets 0x10 and writes the current slot into 0x40: 0x4F becomes 0x1F in slot 0, and
  // 0x05 becomes 0x55 in slot 1. Bypass sets 0x20 as well and leaves 0x40 alone, so 0xC5 becomes
  // 0xF5. Without bypass an incoming 0x20 is kept, as in 0xA3 to 0xB3.
  const Case cases[] = {
      {false, 0x05, 0, 0x15, &a}, {false, 0x4F, 0, 0x1F, &a}, {false, 0xA3, 0, 0xB3, &a},
      {true, 0x05, 0, 0x55, &b},  {true, 0xA3, 0, 0xF3, &b},  {true, 0x05, 1, 0x35, &bypass_},
      {true, 0xC5, 1, 0xF5, &bypass_},
  };
  bool second = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.in} << " bypass " << c.bypass);
    // Key b is installed once only, since another install would go to slot 0 and move the current
    // slot. Rows that need slot 0 must therefore come first.
    if (c.installSecond && !second) {
      ASSERT_EQ(Install(b, CheckBlock(b)), 0);
      second = true;
    }
    for (size_t n : {1, 16, 17, 40}) {
      const std::string payload = RandomBytes(n, static_cast<uint32_t>(n));
      // The payload is filled with zeros to whole blocks and, unlike the app cipher's text, has no
      // count byte. A 17-byte payload gives 32 bytes and a frame of 38.
      const size_t filled = (n + 15) / 16 * 16;
      const std::string expected = OpensslEnc(true, "aes-256-cbc", c.key->key, c.key->iv,
                                              payload + std::string(filled - n, '\0'));
      const std::string in = Frame(c.in, payload);
      std::string want = Frame(c.out, expected);
      EXPECT_EQ(Crypto(1, c.bypass, in), want) << n;
    }
  }
}

TEST_F(UdpsChannel, DecryptPicksPairByFlagsAndClearsThem) {
  const TestKey a = MakeUdpsKey(20), b = MakeUdpsKey(21);
  ASSERT_EQ(Install(a, CheckBlock(a)), 0);
  ASSERT_EQ(Install(b, CheckBlock(b)), 0);
  struct Case {
    unsigned char in;
    int bypass;
    const TestKey* key;
    unsigned char out;
  };
  // The bypass key is used only when both the argument and bit 0x20 ask for it: 0x35 without the
  // argument uses slot 0 and keeps 0x20, and 0x15 with the argument also uses slot 0. When the
  // bypass key is used, 0x20 is cleared too, so 0xB5 becomes 0x85.
  const Case cases[] = {
      {0x15, 0, &a, 0x05},       {0x55, 0, &b, 0x05},       {0xD5, 0, &b, 0x85},
      {0x35, 0, &a, 0x25},       {0x75, 0, &b, 0x25},       {0xB5, 1, &bypass_, 0x85},
      {0x3A, 1, &bypass_, 0x0A}, {0x15, 1, &a, 0x05},
  };
  const std::string plain = RandomBytes(48, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{c.in} << " bypass " << c.bypass);
    const std::string cipher = OpensslEnc(true, "aes-256-cbc", c.key->key, c.key->iv, plain);
    EXPECT_EQ(Crypto(0, c.bypass, Frame(c.in, cipher)), Frame(c.out, plain));
  }
}

TEST_F(UdpsChannel, RefusesShortFramesMissingKeysAndSmallOutput) {
  const std::string payload(16, 'p');
  EXPECT_EQ(Crypto(1, 0, Frame(0, payload)), "") << "no key installed yet";
  const TestKey a = MakeUdpsKey(30);
  ASSERT_EQ(Install(a, CheckBlock(a)), 0);
  EXPECT_NE(Crypto(1, 0, Frame(0, payload)), "");
  EXPECT_EQ(Crypto(1, 0, Frame(0, "")), "") << "header only";
  EXPECT_EQ(Crypto(1, 0, Frame(0, payload).substr(0, 5)), "");
  EXPECT_EQ(Crypto(1, 0, Frame(0, payload), 6), "");
  // One payload byte is filled to 16, so with the 6-byte header the output needs 22 bytes and 21
  // is one too few.
  EXPECT_EQ(Crypto(1, 0, Frame(0, "x"), 21), "") << "fill needs 16 bytes of payload room";
  EXPECT_EQ(Crypto(0, 0, Frame(0x10, std::string(15, 'c'))), "") << "partial block";
  uint32_t length = 64;
  unsigned char out[64];
  EXPECT_EQ(CMTM_Crypto(1, 0, nullptr, 22, out, &length), 1);

  CMTM_UdpsCryptoRelease();
  // Release resets the current slot to 1, so the next key installed goes to slot 0.
  EXPECT_EQ(CMTM_UdpsCurrentSlot(), 1u);
  EXPECT_EQ(Crypto(1, 0, Frame(0, payload)), "") << "keys released at teardown";
}

// Frames keep flowing while the tunnel manager installs keys: every frame
// must come back with the key of the slot it was flagged with.
TEST_F(UdpsChannel, FramesRoundTripWhileKeysAreInstalled) {
  const TestKey a = MakeUdpsKey(40), b = MakeUdpsKey(41);
  const std::string blockA = CheckBlock(a), blockB = CheckBlock(b);
  ASSERT_EQ(Install(a, blockA), 0);  // a always lands in slot 0, b in slot 1
  ASSERT_EQ(Install(b, blockB), 0);
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      const std::string plain = RandomBytes(64, static_cast<uint32_t>(t));
      for (int i = 0; i < 300; ++i) {
        const std::string sealed = Crypto(1, 0, Frame(0x01, plain));
        // A worker may seal under one slot and open after the current slot has changed. The round
        // trip still works because decryption follows the slot bit in the frame.
        if (sealed.empty() || Crypto(0, 0, sealed) != Frame(0x01, plain)) failed = true;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The current slot is 1 when the loop starts, so even rounds put a in slot 0 and odd rounds
    // put b in slot 1. A slot is thus replaced by the same key, and a frame sealed before the
    // change can still be opened after it.
    ASSERT_EQ(Install(i % 2 == 0 ? a : b, i % 2 == 0 ? blockA : blockB), 0);
  }
  // The workers must end before the result is read and before TearDown releases the keys they use.
  for (std::thread& w : workers) w.join();
  EXPECT_FALSE(failed.load());
}

}  // namespace
