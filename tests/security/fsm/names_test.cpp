// Encoded names against openssl + base64 with the store's alphabet, store
// Base64 edge cases, and listings that decode names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

// Builds the expected name independently of the store. Zero bytes pad the name to whole 16-byte
// blocks, and the outer % 16 keeps a 16-byte name at one block instead of adding an empty second
// one. The "/" must become "-" because a slash would split the coded name into two path
// components.
std::string ReferenceName(const std::string& name) {
  std::string padded = name + std::string((16 - name.size() % 16) % 16, '\0');
  std::string cipher = OpensslCbc(true, SteadyKeyHex(), padded);
  auto r = orv::test::RunCommand("base64 -w0 | tr '/' '-'", cipher);
  return r.output;
}

TEST(StoreNames, EncodedNameMatchesOpensslAndBase64) {
  const std::string dir = WorkPath() + "d";
  // Lengths on both sides of the block edge, 16 and 17 bytes, plus a name with multi-byte UTF-8
  // characters, where bytes and not characters count.
  for (std::string name : {"a", "report.txt", "sixteen-chars-xx", "seventeen-chars-x",
                           "\xe4\xb8\xad\xe6\x96\x87.doc"}) {
    SCOPED_TRACE(name);
    std::string disk = DiskPath(dir + "/" + name);
    std::string expect = ReferenceName(name);
    EXPECT_EQ(disk, dir + "/" + expect);
    // One block of 16 bytes gives 24 Base64 characters, two blocks give 44.
    EXPECT_EQ(expect.size(), name.size() <= 16 ? 24u : 44u);
    EXPECT_EQ(expect.find('/'), std::string::npos);
    char back[512];
    // Decoding must also drop the zero padding, or the name would not compare equal.
    ASSERT_EQ(FSM_Tool_TreatFolderDecEx(disk.c_str(), back, sizeof back, 2), 0);
    EXPECT_EQ(std::string(back), dir + "/" + name);
  }
}

TEST(StoreNames, FolderPathsAndTooLongPathsAreNotEncoded) {
  char out[512];
  int kind = 0;
  // A trailing slash is enough to leave the path as it is; the next call has no slash and passes 1
  // as the fifth argument instead.
  EXPECT_EQ(FSM_Tool_TreatFolderEncEx("/x/y/", out, sizeof out, &kind, 0, 2), 5);
  EXPECT_STREQ(out, "/x/y/");
  EXPECT_EQ(FSM_Tool_TreatFolderEncEx("/x/y", out, sizeof out, &kind, 1, 2), 5);
  EXPECT_STREQ(out, "/x/y");
  std::string longPath(512, 'a');
  // 512 characters need 513 bytes with the terminator, one more than out has.
  EXPECT_EQ(FSM_Tool_TreatFolderEncEx(longPath.c_str(), out, sizeof out, &kind, 0, 2), -7);
  // The open check uses the real encoded length (whole blocks), not n * 4 / 3.
  // 500 characters as given; with the 17-character name coded as 44: 527.
  std::string dir = WorkPath() + std::string(482 - WorkPath().size(), 'p');
  // The folder is 482 characters, so 482 + 1 + 17 = 500. An estimate of 17 * 4 / 3 = 22 would give
  // 505 and pass as short enough.
  std::string nearly = dir + "/" + std::string(17, 'n');
  EXPECT_EQ(kvy_fopen(nearly.c_str(), "w"), nullptr);
  EXPECT_EQ(kvy_file_geterrno(), -7);
}

TEST(StoreNames, Base64VariantRoundTripsAndRejectsForeignCharacters) {
  // The first three bytes split into the 6-bit values 62, 63, 62, 63, so both special characters
  // occur; the last two force one "=".
  const uint8_t bytes[] = {0xfb, 0xff, 0xbf, 0x00, 0x10};
  char text[16];
  ASSERT_EQ(FSM_Tool_Base64Encode(bytes, 5, text, sizeof text), 0);
  EXPECT_STREQ(text, "+-+-ABA=");  // base64 "+/+/ABA=" with "/" as "-"
  EXPECT_EQ(FSM_Tool_Base64Encode(bytes, 5, text, 8), -7);  // no room for the terminator
  uint8_t out[16];
  uint32_t n = 0;
  ASSERT_EQ(FSM_Tool_Base64Decode(text, 8, out, sizeof out, &n), 0);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
  // In order: the standard slash, a length that is no multiple of 4, padding in the middle, and a
  // character outside the alphabet.
  for (const char* bad : {"ab/d", "abc", "a=bc", "ab.d"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FSM_Tool_Base64Decode(bad, uint32_t(strlen(bad)), out, sizeof out, &n), -12);
  }
}

TEST(StoreNames, ListingDecodesStoreNamesAndKeepsEverythingElse) {
  std::string dir = FreshDir("list");
  ASSERT_TRUE(StoreWrite(dir + "/secret report.txt", "x"));
  ASSERT_EQ(kvy_mkdir((dir + "/sub").c_str()), 0);
  // Plain names: 8 characters, and 24 characters that look coded (one with
  // a "." outside the alphabet, one inside it that fails to re-encode).
  WriteRaw(dir + "/plainabc", "p");
  WriteRaw(dir + "/abcdefghijklmnopqrstu.wx", "p");
  // Without "=" these 24 characters stand for 18 bytes, not a whole number of cipher blocks.
  WriteRaw(dir + "/abcdefghijklmnopqrstuvwx", "p");
  FSM_DirHandle* h = kvy_opendir(dir.c_str());
  ASSERT_NE(h, nullptr);
  std::set<std::string> names;
  while (FSM_DirEntry* e = kvy_readdir(h)) names.insert(e->name);
  // Null ends the loop, so the last error has to show that the listing reached its end.
  EXPECT_EQ(kvy_file_geterrno(), FSM_EOF);
  EXPECT_EQ(kvy_closedir(h), 0);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "secret report.txt", "sub", "plainabc",
                                          "abcdefghijklmnopqrstu.wx", "abcdefghijklmnopqrstuvwx"}));
}

TEST(StoreNames, RenameReencodesFilesAndKeepsFolderNames) {
  std::string dir = FreshDir("ren");
  ASSERT_TRUE(StoreWrite(dir + "/old.txt", "content"));
  ASSERT_EQ(kvy_rename((dir + "/old.txt").c_str(), (dir + "/new.txt").c_str()), 0);
  struct stat st;
  // The system stat looks at the coded disk names directly, bypassing the store.
  EXPECT_NE(::stat(DiskPath(dir + "/old.txt").c_str(), &st), 0);
  EXPECT_EQ(::stat(DiskPath(dir + "/new.txt").c_str(), &st), 0);
  std::string back;
  ASSERT_TRUE(StoreRead(dir + "/new.txt", &back));
  EXPECT_EQ(back, "content");
  ASSERT_EQ(kvy_mkdir((dir + "/f1").c_str()), 0);
  ASSERT_EQ(kvy_rename((dir + "/f1").c_str(), (dir + "/f2").c_str()), 0);
  // No DiskPath here: the folder must exist under its plain name.
  EXPECT_EQ(::stat((dir + "/f2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
