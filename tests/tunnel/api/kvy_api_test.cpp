/*
 * Checks the tunnel API's MD5 and Base64 functions against Python's hashlib and base64, and pins
 * their result codes and size limits with small fixed cases. Seeded random bytes go both to the
 * library and to a Python child process, and the two results must agree. The MD5 tests set the
 * library's init state by hand instead of starting it, and their fixture puts it back; the Base64
 * tests do not touch that state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "tunnel/api/kvy_api.h"

namespace {

// The generator's sequence is fixed by the C++ standard, so a failing size fails again with the
// same bytes.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// The expression sees the input as data and must yield bytes, which is why the hex digest is
// encoded.
std::string PythonOf(const std::string& expression, const std::string& input) {
  const auto r = orv::test::RunPython(
      "import sys,base64,hashlib\ndata=sys.stdin.buffer.read()\nsys.stdout.buffer.write(" +
          expression + ")",
      input);
  EXPECT_EQ(r.status, 0) << expression;
  return r.output;
}

class KvyState : public ::testing::Test {
 protected:
  void TearDown() override { KVY_SetInitState(KVY_INIT_NONE); }
};

TEST_F(KvyState, Md5WorksOnlyWhenTheLibraryIsReady) {
  char out[33];
  for (uint32_t state : {KVY_INIT_NONE, KVY_INIT_RUNNING, KVY_INIT_FAILED, KVY_INIT_CLEANED}) {
    KVY_SetInitState(state);
    unsigned length = sizeof(out);
    EXPECT_EQ(KVY_API_MD5("user", 4, out, &length), 1) << state;
    EXPECT_EQ(length, sizeof(out)) << state;
  }
  KVY_SetInitState(KVY_INIT_READY);
  EXPECT_EQ(KVY_GetInitState(), KVY_INIT_READY);
  unsigned length = sizeof(out);
  EXPECT_EQ(KVY_API_MD5("user", 4, out, &length), 0);
  // The length goes in as the buffer's capacity and comes back as the digest's 32 hex digits,
  // terminator not counted.
  EXPECT_EQ(length, 32u);
}

TEST_F(KvyState, Md5MatchesHashlibWithinItsLimits) {
  KVY_SetInitState(KVY_INIT_READY);
  // 55 bytes is the most whose padding still fits one 64-byte MD5 block (55 + 1 + 8); 64 forces a
  // second block. 1024 is the longest input accepted, as 1025 below is refused.
  for (size_t n : {0, 1, 55, 64, 1024}) {
    const std::string in = RandomBytes(n, static_cast<uint32_t>(n));
    char out[40] = {};
    unsigned length = sizeof(out);
    ASSERT_EQ(KVY_API_MD5(in.data(), static_cast<unsigned>(n), out, &length), 0) << n;
    EXPECT_EQ(std::string(out, length), PythonOf("hashlib.md5(data).hexdigest().encode()", in));
  }
  const std::string big(1025, 'x');
  char out[32];
  unsigned length = 32;
  EXPECT_EQ(KVY_API_MD5(big.data(), 1025, out, &length), 2000);
  EXPECT_EQ(KVY_API_MD5(nullptr, 1, out, &length), 2000);
  length = 31;
  EXPECT_EQ(KVY_API_MD5("a", 1, out, &length), 2001);
}

TEST(KvyBase64, EncodesLikePythonBase64) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 63, 64, 65, 300}) {
    const std::string in = RandomBytes(n, static_cast<uint32_t>(n + 1));
    // The x filling makes the terminator check below meaningful: the zero must come from the
    // encoder.
    std::vector<char> out(2 * n + 5, 'x');
    const int written = KVY_API_Base64Encode(in.data(), static_cast<int>(n), out.data(),
                                             static_cast<int>(out.size()));
    const std::string ref = PythonOf("base64.b64encode(data)", in);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(written)), ref) << n;
    EXPECT_EQ(out[static_cast<size_t>(written)], '\0') << n;
  }
}

TEST(KvyBase64, EncoderNeedsTwiceTheInputAndRoomForTheTerminator) {
  struct Case {
    int length;
    int outSize;
    int expected;
  };
  // The room needed is the larger of twice the input and the encoded text plus its terminator: 3
  // bytes need max(6, 5) = 6, while 1 byte needs max(2, 5) = 5.
  const Case cases[] = {
      {3, 5, 0}, {3, 6, 4}, {1, 4, 0}, {1, 5, 4}, {2, 4, 0}, {2, 5, 4}, {6, 11, 0}, {6, 12, 8},
  };
  for (const Case& c : cases) {
    char out[16];
    EXPECT_EQ(KVY_API_Base64Encode("abcdef", c.length, out, c.outSize), c.expected)
        << c.length << " into " << c.outSize;
  }
  char out[8];
  EXPECT_EQ(KVY_API_Base64Encode(nullptr, 1, out, 8), 0);
  EXPECT_EQ(KVY_API_Base64Encode("a", 1, nullptr, 8), 0);
}

TEST(KvyBase64, DecodesInPlaceSkippingForeignCharacters) {
  for (size_t n : {1, 2, 3, 10, 100, 500}) {
    const std::string in = RandomBytes(n, static_cast<uint32_t>(n + 7));
    // Python's MIME form breaks lines every 76 characters.
    std::string text = PythonOf("base64.encodebytes(data)", in);
    const int decoded = KVY_API_Base64Decode(text.data(), static_cast<int>(text.size()));
    ASSERT_EQ(decoded, static_cast<int>(n));
    EXPECT_EQ(text.substr(0, n), in);
  }
  struct Case {
    std::string text;
    std::string plain;
  };
  // Missing padding is accepted: "YQ" carries 12 bits, one whole byte. A lone "Y" has only 6 bits
  // and decodes to nothing.
  const Case cases[] = {
      {"YWJj", "abc"},    {"YW Jj\r\n", "abc"}, {"YQ==", "a"},  {"YQ", "a"},
      {"YWI=", "ab"},     {"Y", ""},            {"!!!!", ""},   {"Y*W*J*j", "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    const int decoded = KVY_API_Base64Decode(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(text.substr(0, static_cast<size_t>(decoded)), c.plain) << c.text;
  }
  EXPECT_EQ(KVY_API_Base64Decode(nullptr, 4), 0);
  char empty[] = "YWJj";
  EXPECT_EQ(KVY_API_Base64Decode(empty, 0), 0);
}

}  // namespace
