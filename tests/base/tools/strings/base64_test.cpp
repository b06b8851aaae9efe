#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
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

// Python's Base64 of every sample, with the given extra arguments of
// b64encode (empty, or the variant's altchars); empty when Python failed.
std::vector<std::string> PythonBase64(const std::vector<std::string>& samples, const std::string& extra) {
  std::string input;
  for (const auto& s : samples) input += Hex(s) + "\n";
  auto ref = RunPython(
      "import sys, base64\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(base64.b64encode(bytes.fromhex(line)" + extra + ").decode())\n",
      input);
  EXPECT_EQ(ref.status, 0);
  return ref.status == 0 ? SplitLines(ref.output) : std::vector<std::string>{};
}

TEST(Base64, EncodesAndDecodesLikePython) {
  const auto samples = Samples();
  const std::vector<std::string> expected = PythonBase64(samples, "");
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

// The file store's variant ("+" 62, "-" 63) against Python's altchars, and
// back through the strict decoder.
TEST(Base64, StoreVariantMatchesPythonAltchars) {
  const auto samples = Samples();
  const std::vector<std::string> expected = PythonBase64(samples, ", altchars=b'+-'");
  ASSERT_EQ(expected.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string& plain = samples[i];
    std::string text((plain.size() + 2) / 3 * 4 + 1, '?');
    const size_t n = Tools_String_StoreBase64EncodeTo(
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), text.data());
    EXPECT_EQ(text[n], '\0') << "sample " << i;
    ASSERT_EQ(text.substr(0, n), expected[i]) << "sample " << i;

    std::vector<unsigned char> back(expected[i].size() / 4 * 3);
    size_t count = 0;
    ASSERT_TRUE(Tools_String_StoreBase64DecodeTo(expected[i].data(), expected[i].size(), back.data(), &count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), count), plain) << "sample " << i;
  }
}

TEST(Base64, StoreDecoderTakesOnlyCanonicalText) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"QUJD", true, "ABC"},  {"QUI=", true, "AB"},    {"QQ==", true, "A"},
      {"", true, ""},         {"-+--", true, "\xff\xef\xff"},
      {"QUJ", false, ""},     // not whole groups
      {"QQ=A", false, ""},    // data after "="
      {"Q===", false, ""},    // "=" as the second character
      {"QUI/", false, ""},    // the standard alphabet's 63
      {"QQ==QUJD", false, ""},  // padding before the last group
      {"QU D", false, ""},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> out(c.text.size() / 4 * 3 + 1);
    size_t count = 999;
    EXPECT_EQ(Tools_String_StoreBase64DecodeTo(c.text.data(), c.text.size(), out.data(), &count), c.ok)
        << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), count), c.bytes) << c.text;
    }
  }
}

// The strict decoder reads Python's Base64 of every sample, and with
// skipSpace the same text wrapped in lines; anything else fails.
TEST(Base64, StrictDecoderTakesWholeGroupsAndOnlyWrapSpace) {
  const auto samples = Samples();
  const std::vector<std::string> expected = PythonBase64(samples, "");
  ASSERT_EQ(expected.size(), samples.size());
  const auto decode = [](const std::string& text, bool skipSpace) -> std::optional<std::string> {
    size_t count = 999;
    Heap<unsigned char> out(Tools_String_Base64DecodeStrict(text.data(), text.size(), &count, skipSpace));
    if (out == nullptr) return std::nullopt;
    EXPECT_EQ(out.get()[count], '\0') << text;
    return std::string(reinterpret_cast<char*>(out.get()), count);
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    std::string wrapped;
    for (size_t k = 0; k < expected[i].size(); ++k) {
      if (k % 16 == 15) wrapped += k % 32 == 15 ? "\r\n" : "\n\t ";
      wrapped += expected[i][k];
    }
    wrapped += "\n";
    EXPECT_EQ(decode(expected[i], false), samples[i]) << "sample " << i;
    EXPECT_EQ(decode(wrapped, true), samples[i]) << "sample " << i;
    if (!expected[i].empty()) {
      EXPECT_EQ(decode(wrapped, false), std::nullopt) << "sample " << i;
    }
  }
  struct Case {
    std::string text;
    std::optional<std::string> plain;  // read without skipSpace
    std::optional<std::string> wrapped;  // read with it
  };
  const Case cases[] = {
      {"QUI=\r\n", std::nullopt, "AB"},
      {" Q Q = = ", std::nullopt, "A"},
      {"QUJ", std::nullopt, std::nullopt},       // not whole groups
      {"QUJDQ", std::nullopt, std::nullopt},
      {"QQ=A", std::nullopt, std::nullopt},      // data after "="
      {"Q===", std::nullopt, std::nullopt},      // "=" as the second character
      {"QQ==QUJD", std::nullopt, std::nullopt},  // padding before the last group
      {"QQ==\nQUJD", std::nullopt, std::nullopt},
      {"QUI-", std::nullopt, std::nullopt},      // the store alphabet's 63
      {"QU*D", std::nullopt, std::nullopt},
      {"QUJD\v", std::nullopt, std::nullopt},    // not a wrap
      {"+ QUJD", std::nullopt, std::nullopt},    // the lenient decoder's prefix
      {"QU\xC3\xA9", std::nullopt, std::nullopt},
      {std::string("QU\0D", 4), std::nullopt, std::nullopt},
      {"!!!!!!!!", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.text, false), c.plain) << c.text;
    EXPECT_EQ(decode(c.text, true), c.wrapped) << c.text;
  }
  Heap<unsigned char> noCount(Tools_String_Base64DecodeStrict("QUJD", 4, nullptr, false));
  ASSERT_NE(noCount, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(noCount.get()), "ABC");
  EXPECT_EQ(Tools_String_Base64DecodeStrict(nullptr, 4, nullptr, true), nullptr);
}

// The in-place decoder skips whatever is outside the alphabet: line breaks
// and padding anywhere give the same bytes as Python's decoder of the clean
// text.
TEST(Base64, SkippingDecoderIgnoresForeignCharacters) {
  const auto samples = Samples();
  const std::vector<std::string> expected = PythonBase64(samples, "");
  ASSERT_EQ(expected.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    std::string noisy;
    for (size_t k = 0; k < expected[i].size(); ++k) {
      if (k % 7 == 3) noisy += "\r\n";
      if (k % 11 == 5) noisy += "*=";
      noisy += expected[i][k];
    }
    const size_t n = Tools_String_Base64DecodeSkipping(noisy.data(), noisy.size());
    EXPECT_EQ(noisy.substr(0, n), samples[i]) << "sample " << i;
  }
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case tails[] = {{"QUJ", "AB"}, {"QQ", "A"}, {"Q", ""}, {"QUJDQ", "ABC"}, {"", ""}};
  for (const auto& c : tails) {
    std::string text = c.text;
    EXPECT_EQ(text.substr(0, Tools_String_Base64DecodeSkipping(text.data(), text.size())), c.bytes)
        << c.text;
  }
  EXPECT_EQ(Tools_String_Base64DecodeSkipping(nullptr, 4), 0u);
}

}  // namespace
