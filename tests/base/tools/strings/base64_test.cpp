#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "helpers.h"
#include "support/process.h"

namespace {

using orv::test::Hex;
using orv::test::RunPython;
using orv::test::SplitLines;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Heap = std::unique_ptr<T, FreeDeleter>;

std::vector<std::string> Samples() {
  std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                      std::string(1, '\0'), std::string("\0\0\0", 3),
                                      "\xff\xfe\xfd", "\xfb\xff"};
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  samples.push_back(all);
  std::mt19937 rng(104);
  for (int i = 0; i < 300; ++i) {
    std::string s(rng() % 70, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    samples.push_back(s);
  }
  return samples;
}

TEST(Base64, EncodesAndDecodesLikePython) {
  const auto samples = Samples();
  std::string input;
  for (const auto& s : samples) input += Hex(s) + "\n";
  auto ref = RunPython(
      "import sys, base64\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(base64.b64encode(bytes.fromhex(line)).decode())\n",
      input);
  ASSERT_EQ(ref.status, 0);
  std::vector<std::string> expected = SplitLines(ref.output);
  ASSERT_EQ(expected.size(), samples.size());

  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string& plain = samples[i];
    Heap<char> text(Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(plain.data()),
                                             static_cast<unsigned>(plain.size())));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), expected[i]) << "sample " << i;

    unsigned int count = 12345;
    Heap<unsigned char> back(Tools_String_Decode_Base64(
        expected[i].data(), static_cast<unsigned>(expected[i].size()), &count));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(count, plain.size()) << "sample " << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.get()), count), plain) << "sample " << i;
    EXPECT_EQ(back.get()[count], 0) << "terminator after the decoded bytes";
  }
}

TEST(Base64, EncodeArgumentEdges) {
  EXPECT_EQ(Tools_String_Code_Base64(nullptr, 3), nullptr);
  Heap<char> empty(Tools_String_Code_Base64(nullptr, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
}

// The decoder's documented leniency: what it accepts and what it makes of it.
TEST(Base64, DecoderLeniencyTable) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"QUJD", true, "ABC"},
      {"QUI=", true, "AB"},
      {"QQ==", true, "A"},
      {"QUJ", true, ""},                    // incomplete group ignored
      {"QUJDRA", true, "ABC"},              // trailing two characters ignored
      {"+ QUJD", true, "ABC"},              // leading "+ " skipped
      {"+QUJD", true, "\xf9\x05\x09"},      // "+" alone is the alphabet's 62
      {"QQ=A", true, "A"},                  // '=' third ends the group after one byte
      {"QUI=QUJD", true, "ABABC"},          // decoding goes on after padding
      {"QU!D", true, "A\x7f\xc3"},          // '!' counts as 255
      {"=QUJ", true, "\xfd\x05\x09"},       // '=' first counts as 255
      {"QUJD\xc3", true, "ABC"},            // high byte outside any group
      {"QU\xc3\xa9", false, ""},            // high byte inside a group
      {"QUJDQU\xc3\xa9", false, ""},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    unsigned int count = 999;
    Heap<unsigned char> out(
        Tools_String_Decode_Base64(c.text.data(), static_cast<unsigned>(c.text.size()), &count));
    if (!c.ok) {
      EXPECT_EQ(out, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), count), c.bytes) << c.text;
  }
  // The count pointer is optional; a null text with a length is refused.
  Heap<unsigned char> noCount(Tools_String_Decode_Base64("QUJD", 4, nullptr));
  ASSERT_NE(noCount, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(noCount.get()), "ABC");
  EXPECT_EQ(Tools_String_Decode_Base64(nullptr, 4, nullptr), nullptr);
}

}  // namespace
