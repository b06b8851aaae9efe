// Zip extraction from the encrypted store into a folder of plain files
// (archives made by Python's zipfile and by the zip command), and the in-place
// GBK to UTF-8 conversion, checked against iconv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "security/doclist/mavlen.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/store_env.h"
#include "workbench/settings/adv.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Zips of the entries (names kept as given) made by Python's zipfile, in
// one run.
std::vector<std::string> PythonZips(const std::vector<Entries>& zips) {
  // Builds one script for all zips, which saves starting Python for each. Names and data go in as
  // hex, so quotes, backslashes and binary bytes need no escaping.
  std::string program = "import io, sys, zipfile\n";
  for (const Entries& entries : zips) {
    program += "out = io.BytesIO()\nz = zipfile.ZipFile(out, 'w')\n";
    for (const auto& [name, data] : entries) {
      program += "i = zipfile.ZipInfo(bytes.fromhex('" + orv::test::Hex(name) + "').decode())\n";
      // An entry made from a ZipInfo is stored uncompressed unless its own type says otherwise, so
      // each one is set to deflate.
      program += "i.compress_type = zipfile.ZIP_DEFLATED\n";
      program += "z.writestr(i, bytes.fromhex('" + orv::test::Hex(data) + "'))\n";
    }
    // Writes each zip behind its length as eight hex digits, so that several fit into one output.
    // A zip of 420 bytes is preceded by 000001a4.
    program += "z.close()\nsys.stdout.buffer.write(b'%08x' % len(out.getvalue()) + out.getvalue())\n";
  }
  const auto made = orv::test::RunPython(program);
  EXPECT_EQ(made.status, 0);
  std::vector<std::string> out;
  // Reads the length, takes that many bytes and steps past both. The condition makes sure that a
  // whole length field is left.
  for (size_t at = 0; at + 8 <= made.output.size();) {
    const size_t length = std::stoul(made.output.substr(at, 8), nullptr, 16);
    out.push_back(made.output.substr(at + 8, length));
    at += 8 + length;
  }
  EXPECT_EQ(out.size(), zips.size());
  // Keeps indexing by the caller valid when Python failed: the zips not made become empty strings,
  // and the failure has already been reported.
  out.resize(zips.size());
  return out;
}
std::string PythonZip(const Entries& entries) { return PythonZips({entries})[0]; }

// The marker keeps a file that does not exist apart from one that is empty.
std::string ReadPlain(const std::string& path) { return fs::exists(path) ? fsmtest::ReadRaw(path) : "<missing>"; }

// Equality of binary contents, reported by size and first difference only.
::testing::AssertionResult Same(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The range ends on both sides bound the search to the shorter content. If one is a prefix of
  // the other, the position reported is the shorter length.
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return ::testing::AssertionFailure() << (got == "<missing>" ? std::string("missing")
                                                              : std::to_string(got.size()) + " bytes")
                                       << " instead of " << want.size() << ", first difference at " << at;
}

// Bytes that deflate poorly, so that an entry spans several 64 KiB reads.
std::string Noise(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step in unsigned arithmetic, which wraps by definition, so a seed
    // gives the same bytes everywhere. The byte is taken from bits 16 to 23, as the lowest bits of
    // such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

// Each test gets its own home folder. The zip lies in the encrypted store under that path while
// the extracted files are plain ones, which is why the two are checked by different helpers.
class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fsmtest::FreshDir(std::string("zip_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The home path is a global buffer, so it is set for each test and emptied in TearDown.
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    fs::create_directories(Out());
  }
  void TearDown() override { g_homePath[0] = '\0'; }
  std::string Out() const { return home_ + "/out"; }
  std::string Zip() const { return home_ + "/p.zip"; }
  // The zip into the store, where the download puts it.
  void Put(const std::string& bytes, const std::string& path) const { ASSERT_TRUE(fsmtest::StoreWrite(path, bytes)); }
  // Existence is judged by whether the store can read the file; its content does not matter here.
  static bool InStore(const std::string& path) {
    std::string ignored;
    return fsmtest::StoreRead(path, &ignored);
  }
  // Includes files in subfolders and the folders themselves, so a stray file shows at any depth.
  // Sorted because directory iteration has no fixed order.
  std::vector<std::string> Listing(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().lexically_relative(folder));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string home_;
};

TEST_F(Archive, FlatEntriesBecomePlainFilesOfMode0600) {
  // Covers an entry longer than three 64 KiB reads, one without any data, and one whose name holds
  // UTF-8 bytes outside ASCII.
  const Entries entries = {{"big.png", Noise(200000, 3)}, {"empty.gif", ""}, {"\xE5\x9B\xBE.jpg", "small"}};
  Put(PythonZip(entries), Zip());
  // Left over from an earlier package: truncated, not appended to.
  { std::ofstream(Out() + "/big.png") << std::string(300000, 'x'); }
  ASSERT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), nullptr, 0), 0u);
  for (const auto& [name, data] : entries) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Same(ReadPlain(Out() + "/" + name), data));
  }
  struct stat st {};
  ASSERT_EQ(::stat((Out() + "/empty.gif").c_str(), &st), 0);
  // The mask drops the file type bits. The empty entry serves as the probe, which also shows that
  // an entry without data still creates its file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(InStore(Zip())) << "kept without the remove flag";
  // Exactly one file per entry: nothing temporary is left behind.
  EXPECT_EQ(Listing(Out()).size(), entries.size());
}

TEST_F(Archive, WithoutAFolderTheZipsOwnFolderIsUsedAndTheFlagRemovesIt) {
  Put(PythonZip({{"a.png", "alpha"}}), Zip());
  // With no folder given, the target is the part of the zip's path before the last slash, here the
  // home folder and not its out folder.
  ASSERT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), nullptr, nullptr, 1), 0u);
  EXPECT_EQ(ReadPlain(home_ + "/a.png"), "alpha");
  EXPECT_FALSE(InStore(Zip()));
}

TEST_F(Archive, APathWithoutSlashFailsAndTheFlagStillRemovesTheZip) {
  const std::string cwd = fs::current_path();
  // A path without a slash is relative, so the test works from inside the home folder. The working
  // directory belongs to the whole process and is put back at the end.
  fs::current_path(home_);
  Put(PythonZip({{"a.png", "alpha"}}), "p.zip");
  // There is no slash to cut the path at, so no target folder can be derived and the call fails,
  // although the zip itself is fine.
  EXPECT_EQ(Mavlen_API_UncompressZip("p.zip", nullptr, nullptr, 0), 1u);
  EXPECT_TRUE(InStore("p.zip"));
  // The flag removes the zip on failure too, so a caller cannot count on trying the same zip
  // again.
  EXPECT_EQ(Mavlen_API_UncompressZip("p.zip", nullptr, nullptr, 1), 1u);
  EXPECT_FALSE(InStore("p.zip"));
  EXPECT_EQ(ReadPlain(home_ + "/a.png"), "<missing>");
  fs::current_path(cwd);
}

// Every entry name that is not one plain file name stops the extraction at
// that entry; the entries before it stay, nothing lands outside the folder.
TEST_F(Archive, NamesWithAFolderOrAWayOutFailAtThatEntry) {
  // Both the parent case and the absolute case would land here: ../x.png seen from the out folder
  // is this same path.
  const std::string outside = home_ + "/x.png";
  struct Case {
    const char* name;
    std::string entry;
  } cases[] = {
      {"entry in a folder that exists", "sub/b.png"},
      {"folder entry", "sub/"},
      {"parent", "../x.png"},
      {"absolute", outside},
      {"backslash", "..\\x.png"},
      {"dot dot alone", ".."},
      {"hidden file", ".hidden.png"},
      {"empty name", ""},
  };
  std::vector<Entries> zips;
  // The bad entry stands between two good ones. The first shows that earlier files stay, and the
  // missing last one shows that extraction stopped.
  for (const Case& c : cases) zips.push_back({{"a.png", "alpha"}, {c.entry, "evil"}, {"z.png", "zulu"}});
  const std::vector<std::string> made = PythonZips(zips);
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    fs::remove_all(Out());
    // The subfolder exists beforehand, so sub/b.png cannot fail merely for want of a folder; it
    // has to be refused for its name.
    fs::create_directories(Out() + "/sub");
    Put(made[i], Zip());
    EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), nullptr, 1), 1u);
    EXPECT_FALSE(InStore(Zip()));
    EXPECT_EQ(ReadPlain(Out() + "/a.png"), "alpha");
    // The subfolder is listed but nothing in it, and z.png is absent.
    EXPECT_EQ(Listing(Out()), (std::vector<std::string>{"a.png", "sub"}));
    EXPECT_FALSE(fs::exists(outside));
  }
}

// A zip of Python's zipfile whose entries the program lines make through
// `entry(name, data)` and `zeros(name, size)` (streamed: sizes of any kind).
std::string PythonZipOf(const std::string& lines) {
  // The zeros helper writes in blocks of 1 MiB, so a huge entry never has to be in memory whole.
  // The slice shortens just the last block: a size of 2.5 MiB is written as 1, 1 and 0.5.
  const auto made = orv::test::RunPython(
      "import io, sys, zipfile\n"
      "out = io.BytesIO()\n"
      "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n"
      "def entry(name, data):\n"
      "    z.writestr(name, data)\n"
      "def zeros(name, size):\n"
      "    block = bytes(1 << 20)\n"
      "    with z.open(name, 'w') as w:\n"
      "        for at in range(0, size, len(block)):\n"
      "            w.write(block[:size - at])\n" +
      lines + "z.close()\nsys.stdout.buffer.write(out.getvalue())\n");
  EXPECT_EQ(made.status, 0);
  return made.output;
}

// A package over a bound (entry count, one entry's size, the size of all)
// is refused whole before any entry is written, whatever it compresses to.
TEST_F(Archive, PackagesOverABoundAreRefusedBeforeAnyEntryIsWritten) {
  const std::string n = std::to_string(MAVLEN_ADV_MAX_ENTRIES);
  const std::string entry = std::to_string(MAVLEN_ADV_MAX_ENTRY_BYTES);
  // Four such entries stay 4 bytes or a little more below the total bound, and the fifth goes over
  // it. The case tests the total alone only while this size is within the bound for one entry.
  const std::string parts = std::to_string(MAVLEN_ADV_MAX_TOTAL_BYTES / 4 - 1);
  struct Case {
    const char* name;
    std::string lines;
  } cases[] = {
      {"one entry more than allowed", "for i in range(" + n + " + 1): entry('p%05d.png' % i, b'x')\n"},
      {"one entry a byte over", "entry('a.png', b'alpha')\nzeros('big.png', " + entry + " + 1)\n"},
      {"entries too large together",
       "entry('a.png', b'alpha')\nfor i in range(5): zeros('h%d.png' % i, " + parts + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    fs::create_directories(Out());
    const std::string zip = PythonZipOf(c.lines);
    // Zeros shrink to almost nothing, so a package under 2 MiB can hold contents over the bounds;
    // its own size says nothing about them.
    ASSERT_LT(zip.size(), 2u << 20) << "small packages, large contents";
    Put(zip, Zip());
    EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), nullptr, 1), 1u);
    // Not even a.png, which comes first and is fine by itself, is written. Bad names, in contrast,
    // are noticed entry by entry and leave the earlier files in place.
    EXPECT_TRUE(Listing(Out()).empty());
    EXPECT_FALSE(InStore(Zip()));
  }
}

TEST_F(Archive, PasswordProtectedZipOpensWithTheRightPasswordOnly) {
  const std::string src = home_ + "/src";
  fs::create_directories(src);
  // More than two 64 KiB reads of data, so decryption has to carry its state from one read to the
  // next.
  const std::string big = Noise(150000, 9);
  { std::ofstream(src + "/s.png", std::ios::binary) << big; }
  { std::ofstream(src + "/t.txt", std::ios::binary) << "stored entry"; }
  // The streams above are temporaries, closed at the end of their statements, so both files are
  // complete before zip runs. The -0 option stores t.txt without compressing it.
  const auto made =
      orv::test::RunCommand("cd '" + src + "' && zip -q -P s3cret s.zip s.png && zip -q -0 -P s3cret t.zip t.txt");
  ASSERT_EQ(made.status, 0) << "the zip command is needed (scripts/deps)";
  // Deflated and stored entries: a wrong key shows in the data or the check sum.
  const std::string deflated = ReadPlain(src + "/s.zip");
  const std::string stored = ReadPlain(src + "/t.zip");
  struct Case {
    const char* name;
    const std::string* zip;
    const char* file;
    const std::string expected;
  } cases[] = {{"deflated", &deflated, "s.png", big}, {"stored", &stored, "t.txt", "stored entry"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null password means that none is given. The cast lets the list deduce one element type for
    // both values.
    for (const char* wrong : {"wrong", static_cast<const char*>(nullptr)}) {
      // The folder is emptied each time, so a file found afterwards can only come from this
      // attempt.
      fs::remove_all(Out());
      fs::create_directories(Out());
      Put(*c.zip, Zip());
      EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), wrong, 0), 1u) << (wrong ? wrong : "none");
      // However late in an entry the wrong key shows, no partial or garbled file may be left under
      // its name.
      EXPECT_EQ(ReadPlain(Out() + "/" + c.file), "<missing>");
    }
    // Uses the zip from the last failed attempt, which is still in the store because the remove
    // flag was 0.
    EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), "s3cret", 0), 0u);
    EXPECT_TRUE(Same(ReadPlain(Out() + "/" + c.file), c.expected));
  }
}

TEST_F(Archive, MissingOrDamagedArchivesFail) {
  EXPECT_EQ(Mavlen_API_UncompressZip(nullptr, Out().c_str(), nullptr, 1), 1u);
  EXPECT_EQ(Mavlen_Tool_UncompressZip(Zip().c_str(), nullptr, nullptr), 1u);
  EXPECT_EQ(Mavlen_API_ExtractCurrentFile(nullptr, Out().c_str(), nullptr), 1u);
  EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), nullptr, 0), 1u) << "no zip";
  Put("this is no archive", Zip());
  EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), nullptr, 0), 1u);
  // Whole in the store but cut short: the central directory is gone.
  const std::string zip = PythonZip({{"a.png", Noise(5000, 1)}});
  // The record that ends a zip without a comment takes 22 bytes, so cutting 30 removes it together
  // with the end of the directory. The entry's own data is untouched.
  Put(zip.substr(0, zip.size() - 30), Zip());
  EXPECT_EQ(Mavlen_API_UncompressZip(Zip().c_str(), Out().c_str(), nullptr, 0), 1u);
  // Holds for the cut zip too: its intact entry is not written, because without the directory the
  // archive does not open.
  EXPECT_TRUE(Listing(Out()).empty());
}

// The expected conversions come from the iconv command, so the code under test is not checked
// against itself.
std::string Iconv(const std::string& from, const std::string& to, const std::string& text) {
  const auto got = orv::test::RunCommand("iconv -f " + from + " -t " + to, text);
  EXPECT_EQ(got.status, 0);
  return got.output;
}

TEST(GbkToUtf8, ConvertsInPlaceAndCutsAtACharacterBoundary) {
  std::string cjk;
  // Each round adds two characters of three bytes, which makes 9000 bytes in UTF-8; in GBK each
  // character takes two.
  for (int i = 0; i < 1500; ++i) cjk += "\xE4\xB8\xAD\xE6\x96\x87";  // 3000 characters
  // The leading single byte moves the cut inside a character. Without it, 1365 characters of three
  // bytes would fill the 4095 bytes exactly, and a cut at a plain byte count would pass as well.
  const std::string full = "a" + cjk;
  struct Case {
    const char* name;
    std::string input;     // GBK
    std::string expected;  // UTF-8
  } cases[] = {
      {"ascii", "{\"isShow\":\"1\"}", "{\"isShow\":\"1\"}"},
      {"cjk and quotes", Iconv("UTF-8", "GBK", "{\"t\":\"\xE7\xA7\xBB\xE5\x8A\xA8\"}"),
       "{\"t\":\"\xE7\xA7\xBB\xE5\x8A\xA8\"}"},
      // 1 + 3 * 1364 bytes fit in 4095, one more character does not.
      {"cut whole", Iconv("UTF-8", "GBK", full).substr(0, 4001), full.substr(0, 1 + 3 * 1364)},
      {"not gbk stays", "ab\x81", "ab\x81"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with a nonzero byte, so any part of the buffer that the conversion fails to clear
    // shows up in the last check.
    std::vector<char> buffer(MAVLEN_ADV_TEXT_SIZE, '\x7f');
    // Strictly smaller, since the copy below also takes the terminating null.
    ASSERT_LT(c.input.size(), buffer.size());
    std::memcpy(buffer.data(), c.input.c_str(), c.input.size() + 1);
    // Gets no length, so the buffer must have the full MAVLEN_ADV_TEXT_SIZE bytes however short
    // the text is.
    Mavlen_GBK_To_UTF8(buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    // The ascii text, the lead byte without its second byte and the empty text come out as they
    // went in; nothing is claimed about the buffer behind them.
    if (c.expected != c.input) {
      // The rest of the buffer was cleared, not left with the old bytes.
      EXPECT_EQ(std::string(buffer.data() + c.expected.size(), buffer.data() + buffer.size()),
                std::string(buffer.size() - c.expected.size(), '\0'));
    }
  }
}

}  // namespace
