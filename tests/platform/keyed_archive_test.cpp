/*
 * Checks that the string archive has the same bytes as a separate encoder written in Python, that
 * it reads back unchanged, and that damaged input yields no value. The same texts drive both
 * directions, while the refusals include single edits to one valid archive.
 */
#include "platform/keyed_archive.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/process.h"

namespace orv::platform {
namespace {

// The lengths are 0, 3, 8, 10 and 70000 bytes: among them a multibyte text, an embedded NUL and a
// length that needs more than 16 bits (0x00011170).
const std::vector<std::string> kTexts = {"", "abc", "\xc3\xa9\xe6\xbc\xa2\xe5\xad\x97",
                                         std::string("nul\0inside", 10), std::string(70000, 'q')};

TEST(KeyedArchive, BytesMatchTheFormatBuiltIndependently) {
  for (const auto& text : kTexts) {
    SCOPED_TRACE(text.size());
    const auto r = test::RunPython(
        "import sys, struct\n"
        "t = sys.stdin.buffer.read()\n"
        "sys.stdout.write((b'OKA\\x01' + b'\\x01' + struct.pack('>I', len(t)) + t).hex())\n",
        text);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(orv::test::Hex(archiveString(text)), r.output);
  }
}

TEST(KeyedArchive, RoundTripsAndTellsEmptyFromNotAnArchive) {
  for (const auto& text : kTexts) {
    const auto back = unarchiveString(archiveString(text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
  }
  auto good = archiveString("ab");
  auto with = [&](auto edit) {
    auto b = good;
    edit(b);
    return unarchiveString(b);
  };
  EXPECT_FALSE(unarchiveString({}).has_value());
  EXPECT_FALSE(with([](auto& b) { b.pop_back(); }).has_value());       // short
  EXPECT_FALSE(with([](auto& b) { b.push_back('x'); }).has_value());   // trailing byte
  EXPECT_FALSE(with([](auto& b) { b[0] = 'X'; }).has_value());         // magic
  EXPECT_FALSE(with([](auto& b) { b[3] = 2; }).has_value());           // format
  EXPECT_FALSE(with([](auto& b) { b[4] = 2; }).has_value());           // type
  // The length bytes for "ab" are 00 00 00 02, so this edit claims 0xff000002 bytes.
  EXPECT_FALSE(with([](auto& b) { b[5] = 0xff; }).has_value());        // length
  const std::vector<std::uint8_t> plain = {'a', 'b', 'c'};
  EXPECT_FALSE(unarchiveString(plain).has_value());
}

}  // namespace
}  // namespace orv::platform
