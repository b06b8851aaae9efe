/*
 * Checks percent-encoding through two entry points, one writing into a caller's buffer and one
 * returning a heap block. Both are compared with Python's urllib.parse.quote on the same samples,
 * which go through a single Python run and come back one line per sample. Separate tables cover
 * output limits and bad arguments, where Python has no counterpart.
 */
#include <gtest/gtest.h>

#include <cstdlib>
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

// Source texts without NUL bytes (the encoder stops at one).
std::vector<std::string> UrlSamples() {
  std::vector<std::string> samples = {"a b/~", "'()*-._~", "!\"#$%&+,/:;<=>?@[\\]^`{|}",
                                      "\xc2\xa5\xef\xbf\xa5", "AZaz09"};
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  samples.push_back(all);
  // The fixed seed repeats the same samples in every run, so a sample number in a failure message
  // can be looked up again. Lengths run from 1 to 40; an empty sample would make the heap form
  // return null and fail the comparison.
  std::mt19937 rng(1104);
  for (int i = 0; i < 300; ++i) {
    std::string s(1 + rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(1 + rng() % 255);
    samples.push_back(s);
  }
  return samples;
}

TEST(UrlEncode, MatchesPythonQuoteWithItsSafeSet) {
  const auto samples = UrlSamples();
  std::string input;
  // Hex keeps line feeds and bytes that are not valid UTF-8 from upsetting the line-based
  // exchange.
  for (const auto& s : samples) input += Hex(s) + "\n";
  auto ref = RunPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(urllib.parse.quote(bytes.fromhex(line), safe=\"'()*\"))\n",
      input);
  ASSERT_EQ(ref.status, 0);
  const auto expected = SplitLines(ref.output);
  // Must hold before the loop, which indexes both lists with the same number.
  ASSERT_EQ(expected.size(), samples.size());

  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string& s = samples[i];
    // The worst case is three output bytes for each source byte, as in "%2F". No room is added for
    // a terminator, because the result is delimited by the returned length.
    std::string out(3 * s.size(), '?');
    unsigned int len = 0;
    ASSERT_EQ(Tools_String_URLEncode(s.data(), static_cast<unsigned>(s.size()), out.data(),
                                     static_cast<unsigned>(out.size()), &len),
              TOOLS_URLENCODE_OK);
    EXPECT_EQ(out.substr(0, len), expected[i]) << "sample " << i;

    unsigned int heapLen = 0;
    char* heap = Orvanta_String_URLEncode(s.data(), static_cast<unsigned>(s.size()), &heapLen);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(std::string(heap, heapLen), expected[i]) << "sample " << i;
    std::free(heap);
  }
}

// Output limits: a unit that does not fit whole is not written, and the
// caller learns that the text was cut.
TEST(UrlEncode, StopsAtLimitsAndReportsTruncation) {
  struct Case {
    std::string src;
    unsigned srcLen;
    unsigned outSize;
    int result;
    std::string out;
  };
  const std::string text = "a b/~";
  // The full result takes 1 + 3 + 1 + 3 + 1 = 9 bytes. With 7, five are used and "%2F" would need
  // eight; encoding stops there and does not go on to the "~", which would fit.
  const Case cases[] = {
      {text, 5, 64, TOOLS_URLENCODE_OK, "a%20b%2F~"},
      {text, 5, 9, TOOLS_URLENCODE_OK, "a%20b%2F~"},  // exactly full
      {text, 5, 8, TOOLS_URLENCODE_TRUNCATED, "a%20b%2F"},
      {text, 5, 7, TOOLS_URLENCODE_TRUNCATED, "a%20b"},  // "%2F" would not fit whole
      {text, 5, 2, TOOLS_URLENCODE_TRUNCATED, "a"},
      {text, 5, 0, TOOLS_URLENCODE_TRUNCATED, ""},
      {text, 3, 64, TOOLS_URLENCODE_OK, "a%20b"},  // srcLen bounds the source
      {text, 0, 64, TOOLS_URLENCODE_OK, ""},
      {std::string("a\0b", 3), 3, 64, TOOLS_URLENCODE_OK, "a"},  // stops at NUL
  };
  for (const auto& c : cases) {
    std::string buf(c.outSize + 8, '#');
    // No row yields 777, so the call has to set the length even when it writes nothing. Were it
    // left alone, the substring below would take in the guard bytes.
    unsigned int len = 777;
    EXPECT_EQ(Tools_String_URLEncode(c.src.data(), c.srcLen, buf.data(), c.outSize, &len),
              c.result)
        << c.srcLen << "/" << c.outSize;
    EXPECT_EQ(buf.substr(0, len), c.out) << c.srcLen << "/" << c.outSize;
    EXPECT_EQ(buf.substr(c.outSize), std::string(8, '#')) << "wrote past outSize " << c.outSize;
  }
}

TEST(UrlEncode, NullArgumentsAndEmptyHeapSource) {
  char out[16];
  unsigned int len = 0;
  EXPECT_EQ(Tools_String_URLEncode(nullptr, 1, out, 16, &len), TOOLS_URLENCODE_BAD_ARG);
  EXPECT_EQ(Tools_String_URLEncode("a", 1, nullptr, 16, &len), TOOLS_URLENCODE_BAD_ARG);
  EXPECT_EQ(Tools_String_URLEncode("a", 1, out, 16, nullptr), TOOLS_URLENCODE_BAD_ARG);
  EXPECT_EQ(Orvanta_String_URLEncode(nullptr, 1, &len), nullptr);
  // An empty source gives null here, just like a bad argument, while the buffer form reports
  // success with length 0.
  EXPECT_EQ(Orvanta_String_URLEncode("a", 0, &len), nullptr);
  EXPECT_EQ(Orvanta_String_URLEncode("a", 1, nullptr), nullptr);
}

}  // namespace
