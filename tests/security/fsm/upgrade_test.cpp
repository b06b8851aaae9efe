// Layout upgrade from the older folder coding and legacy key, built with
// openssl and Python, and its resumption after a file that could not convert.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

// Only the first 32 bytes of the 64-byte buffer are rendered, giving 64 hex digits. A failed key
// call yields an empty string instead of a hex key.
std::string LegacyKeyHex() {
  uint8_t k[64];
  return FSM_GetOrvantaSteadyKey(k) == 0 ? Hex(k, 32) : std::string();
}

// Coded names are the Base64 of the encrypted name, with '/' turned into '-' because a slash would
// split the name into two path components. -w0 keeps the text on one line, so no newline ends up
// in the file name.
std::string OlderName(const std::string& name) {
  // Zero-fills to a multiple of 16: "report.txt" has 10 bytes and gets 6 more. The outer % 16
  // keeps a name that already fits from gaining a whole extra block.
  std::string padded = name + std::string((16 - name.size() % 16) % 16, '\0');
  return orv::test::RunCommand("base64 -w0 | tr '/' '-'", OpensslCbc(true, LegacyKeyHex(), padded))
      .output;
}

// An older-coded store file: legacy-key cipher area and a tail with plain length `declared`.
std::string OlderFile(const std::string& plain, uint32_t declared) {
  // Rounds up to whole 16-byte blocks: 5000 becomes 5008, while 64 stays 64.
  size_t c = (plain.size() + 15) / 16 * 16;
  std::string cipher = OpensslCbc(true, LegacyKeyHex(), plain + std::string(c - plain.size(), '\0'));
  // '<' packs without alignment gaps, so the tail is exactly 8+20+12+12+16+4+4+4+8 = 88 bytes. The
  // MD5 is taken over the raw key bytes, not over their hex text, and the declared length sits at
  // offset 72.
  auto tail = orv::test::RunPython(
      "import sys,struct,hashlib\n"
      "k,n=sys.stdin.read().split()\n"
      "sys.stdout.buffer.write(struct.pack('<8s20s12sIII16sII4s8s',b'<start>\\0',b'\\0'*20,"
      "b'\\0'*12,0,0,0,hashlib.md5(bytes.fromhex(k)).digest(),16,int(n),b'\\0'*4,b'<<end>>\\0'))\n",
      LegacyKeyHex() + " " + std::to_string(declared));
  return cipher + tail.output;
}

// Gives -1 when the marker file cannot be read. A file that lacks the record reads as 0, so only a
// value of 1 means the upgrade finished.
int MarkerValue() {
  int v = -1;
  return FSM_SyncConfigRead((WorkPath() + "SDKVersionInfo").c_str(), "tranfer", &v) == 0 ? v : -1;
}

// Setting the steady key triggers the upgrade. The first run meets one convertible and one
// unconvertible file, and the second run, after the bad file is rewritten, has to finish the job
// and leave both readable under their plain names.
TEST(StoreUpgrade, OlderCodedFilesMoveToNewestCodingAndResumeAfterFailure) {
  const std::string work = WorkPath();
  std::string olderDir = work + OlderName("olddocs");
  ASSERT_EQ(::mkdir(olderDir.c_str(), 0700), 0);
  const std::string good = Pattern(5000, 11), bad = Pattern(64, 12);
  // The declared 5000 is 8 less than the 5008-byte cipher area, so reading back exactly `good`
  // also shows that the fill is cut off.
  WriteRaw(olderDir + "/" + OlderName("report.txt"), OlderFile(good, 5000));
  // Declares more than its cipher area: cannot be converted yet.
  WriteRaw(olderDir + "/" + OlderName("broken.bin"), OlderFile(bad, 4000));
  ::unlink((work + "SDKVersionInfo").c_str());

  // The call reports success even though one file stays unconverted, so the marker is what tells a
  // partial upgrade from a finished one.
  ASSERT_EQ(KVY_API_SetSteadyKey("alice", "seed-0123456789"), 0);
  EXPECT_NE(MarkerValue(), 1);  // no marker after a failure
  struct stat st;
  EXPECT_EQ(::stat((olderDir + "/" + OlderName("broken.bin")).c_str(), &st), 0);  // kept

  // The cipher area is the same 64 bytes as before; now the declared length fits it, where 4000
  // did not.
  WriteRaw(olderDir + "/" + OlderName("broken.bin"), OlderFile(bad, 64));
  ASSERT_EQ(KVY_API_SetSteadyKey("alice", "seed-0123456789"), 0);
  EXPECT_EQ(MarkerValue(), 1);
  EXPECT_NE(::stat(olderDir.c_str(), &st), 0);
  // Dropping the trailing slash of the work path names a sibling folder, so "dir/" leads to
  // "dir_tmp". It must not outlive a finished upgrade.
  EXPECT_NE(::stat((work.substr(0, work.size() - 1) + "_tmp").c_str(), &st), 0);
  std::string back;
  ASSERT_TRUE(StoreRead(work + "olddocs/report.txt", &back));
  EXPECT_TRUE(back == good);
  ASSERT_TRUE(StoreRead(work + "olddocs/broken.bin", &back));
  EXPECT_TRUE(back == bad);
  // The new tail: selector {0, 0, 0} and no application digest.
  std::string raw = ReadRaw(DiskPath(work + "olddocs/report.txt"));
  // 88 is the tail size that OlderFile packs as well. Offset 8 holds the 20-byte field and offset
  // 40 the three 32-bit numbers.
  std::string tail = raw.substr(raw.size() - 88);
  EXPECT_EQ(tail.substr(8, 20), std::string(20, '\0'));
  EXPECT_EQ(tail.substr(40, 12), std::string(12, '\0'));
}

// Writing creates the missing parent folders, keeps the key's spelling and ends the record with
// CRLF. Reading ignores case.
TEST(StoreMarkers, KeyValueFilesAreReadCaseInsensitivelyLastRecordWins) {
  std::string dir = FreshDir("markers");
  std::string path = dir + "/sub/deeper/info";
  ASSERT_EQ(FSM_SyncConfigWrite(path.c_str(), "Tranfer", 1), 0);
  EXPECT_EQ(ReadRaw(path), "Tranfer = 1\r\n");
  int v = -1;
  for (const char* key : {"Tranfer", "TRANFER", "tranfer"}) {
    ASSERT_EQ(FSM_SyncConfigRead(path.c_str(), key, &v), 0);
    EXPECT_EQ(v, 1);
  }
  // Mixes indentation, comments, a blank line and both line endings. "Level = 3" and "level=7" are
  // the same key, so the later 7 wins.
  WriteRaw(path, "# comment\n  Level = 3 # trailing\n\nlevel=7\r\nother = x\n");
  ASSERT_EQ(FSM_SyncConfigRead(path.c_str(), "LEVEL", &v), 0);
  EXPECT_EQ(v, 7);
  // An absent key is a success that sets the value to 0, overwriting the 7 left from the previous
  // read; a missing file returns 1 instead.
  ASSERT_EQ(FSM_SyncConfigRead(path.c_str(), "absent", &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(FSM_SyncConfigRead((dir + "/missing").c_str(), "x", &v), 1);
}

TEST(StoreInit, EveryCallFailsBeforeInitialisation) {
  // The threadsafe style starts the test binary anew for the child, so the checks meet a library
  // that no earlier test in this process has initialised.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order inside the chain matters: calls before initialisation come first, then the refused
  // work paths (null, 511 characters, empty), then the accepted one. && stops at the first
  // mismatch, and the child reports it as exit code 1.
  EXPECT_EXIT(
      {
        bool ok = kvy_fopen("/tmp/x", "r") == nullptr && kvy_file_geterrno() == -28 &&
                  kvy_mkdir("/tmp/x") == -1 && kvy_opendir("/tmp") == nullptr &&
                  KVY_API_SetSteadyKey("u", "s") == 1 && KVY_API_FileEncInitEnv(nullptr) == 1 &&
                  KVY_API_FileEncInitEnv(std::string(511, 'w').c_str()) == 1 &&
                  KVY_API_FileEncInitEnv("") == 1 && KVY_API_FileEncInitEnv("/tmp/first") == 0 &&
                  KVY_API_FileEncInitEnv("/tmp/second") == 0 &&
                  FSM_LibcOpenFile("/tmp/first/x", "r") == nullptr && kvy_file_geterrno() == -25;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
