// Random access, append, seeks, conversion of plain files and damaged tails,
// through both back ends.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

class StoreIo : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  std::string dir_;
};

std::string ReadAll(FSM_FileHandle* h) {
  std::string out;
  char buf[8192];
  size_t n;
  while ((n = kvy_fread(buf, 1, sizeof buf, h)) > 0) out.append(buf, n);
  return out;
}

TEST_F(StoreIo, WritesAtEveryOffsetAgreeWithAPlainModel) {
  // Writes crossing block edges and the tail, checked against a std::string.
  std::string path = dir_ + "/m";
  std::string model = Pattern(50, 1);
  ASSERT_TRUE(StoreWrite(path, model));
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "r+");
  ASSERT_NE(h, nullptr);
  struct Op {
    long at;
    size_t len;
  };
  for (Op op : {Op{0, 1}, Op{15, 2}, Op{40, 30}, Op{69, 1}, Op{70, 16}, Op{3, 80}, Op{86, 200}}) {
    SCOPED_TRACE(op.at);
    std::string data = Pattern(op.len, uint32_t(op.at + 100));
    ASSERT_EQ(kvy_fseek(h, op.at, SEEK_SET), 0);
    ASSERT_EQ(kvy_fwrite(data.data(), 1, data.size(), h), data.size());
    if (model.size() < op.at + op.len) model.resize(op.at + op.len);
    model.replace(size_t(op.at), op.len, data);
    EXPECT_EQ(kvy_ftell(h), long(op.at + op.len));
  }
  ASSERT_EQ(kvy_fseek(h, 0, SEEK_SET), 0);
  EXPECT_TRUE(ReadAll(h) == model);
  EXPECT_EQ(kvy_fclose(h), 0);
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back == model);
  EXPECT_EQ(ReadRaw(DiskPath(path)).size(), (model.size() + 15) / 16 * 16 + 88);
}

// Appends of odd sizes (the handle keeps the end of the chain it wrote), then
// reads of ranges that start and end inside blocks or on their edges: each
// returns the model's bytes and leaves the caller's buffer alone past them.
TEST_F(StoreIo, OddAppendsAndReadsOfEveryRangeAgreeWithAPlainModel) {
  for (bool descriptors : {false, true}) {
    SCOPED_TRACE(descriptors ? "descriptors" : "stdio");
    std::string path = dir_ + (descriptors ? "/fd" : "/stdio");
    std::string model;
    FSM_FileHandle* h = descriptors ? kvy_fopen_ex(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)
                                    : kvy_fopen(path.c_str(), "w");
    ASSERT_NE(h, nullptr);
    for (size_t len : {1, 15, 16, 17, 3, 33, 100, 4096, 5, 4111, 32}) {
      std::string data = Pattern(len, uint32_t(model.size() + 7));
      size_t w = descriptors ? kvy_fwrite_ex(h, data.data(), len) : kvy_fwrite(data.data(), 1, len, h);
      ASSERT_EQ(w, len);
      model += data;
    }
    ASSERT_EQ(descriptors ? kvy_fclose_ex(h) : kvy_fclose(h), 0);
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    ASSERT_TRUE(back == model);
    EXPECT_EQ(ReadRaw(DiskPath(path)).size(), (model.size() + 15) / 16 * 16 + 88);

    h = descriptors ? kvy_fopen_ex(path.c_str(), O_RDONLY, 0) : kvy_fopen(path.c_str(), "r");
    ASSERT_NE(h, nullptr);
    const long size = long(model.size());
    for (long at : {0L, 1L, 15L, 16L, 17L, 31L, 100L, 4095L, 4096L, 4113L, size - 17, size - 1}) {
      for (size_t len : {1, 2, 15, 16, 17, 32, 33, 4096, 9000}) {
        SCOPED_TRACE(std::to_string(at) + "+" + std::to_string(len));
        std::string buf(len + 16, '\xEE');
        ASSERT_EQ(kvy_fseek(h, at, SEEK_SET), 0);  // moves the plain position of either kind
        size_t want = std::min(len, size_t(size - at));
        size_t got = descriptors ? kvy_fread_ex(h, buf.data(), len) : kvy_fread(buf.data(), 1, len, h);
        ASSERT_EQ(got, want);
        EXPECT_TRUE(buf.compare(0, want, model, size_t(at), want) == 0);
        EXPECT_EQ(buf.find_first_not_of('\xEE', want), std::string::npos);
      }
    }
    ASSERT_EQ(descriptors ? kvy_fclose_ex(h) : kvy_fclose(h), 0);
  }
}

// The stat reads the plain size from the tail: after every kind of change,
// also one that leaves the file's size on disk as it was.
TEST_F(StoreIo, StatGivesThePlainSizeAfterEveryChange) {
  std::string path = dir_ + "/st";
  FSM_FileStat st{};
  ASSERT_TRUE(StoreWrite(path, "abcde"));
  ASSERT_EQ(kvy_stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.mode & 0170000, 0100000);
  struct Change {
    const char* mode;
    std::string bytes;
    uint32_t size;
  };
  for (const Change& c : {Change{"a", "f", 6}, Change{"r+", "XY", 6}, Change{"w", Pattern(40, 3), 40},
                          Change{"a", Pattern(8, 4), 48}}) {
    SCOPED_TRACE(c.mode);
    FSM_FileHandle* h = kvy_fopen(path.c_str(), c.mode);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(kvy_fwrite(c.bytes.data(), 1, c.bytes.size(), h), c.bytes.size());
    ASSERT_EQ(kvy_fclose(h), 0);
    ASSERT_EQ(kvy_stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.size, c.size);
  }
  // A file without a tail under a coded name is converted by the full open.
  WriteRaw(DiskPath(path), std::string(30, 'p'));
  ASSERT_EQ(kvy_stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.size, 30u);
  ASSERT_EQ(kvy_stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0170000, 0040000);
}

TEST_F(StoreIo, OneByteWriteAtStartOfLargeFileKeepsEverythingElse) {
  std::string path = dir_ + "/big";
  std::string plain = Pattern(1 << 20, 9);
  ASSERT_TRUE(StoreWrite(path, plain));
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "r+");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(kvy_fwrite("Z", 1, 1, h), 1u);
  ASSERT_EQ(kvy_fclose(h), 0);
  plain[0] = 'Z';
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back == plain);
  EXPECT_EQ(kvy_getsize(path.c_str()), long(1 << 20));
  EXPECT_TRUE(OpensslCbc(false, SteadyKeyHex(), ReadRaw(DiskPath(path)).substr(0, 1 << 20)) == plain);
}

TEST_F(StoreIo, AppendLandsAtEndWhilePositionedElsewhere) {
  std::string path = dir_ + "/a";
  ASSERT_TRUE(StoreWrite(path, "hello"));
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "a");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(kvy_fseek(h, 1, SEEK_SET), 0);
  ASSERT_EQ(kvy_fwrite(" world", 1, 6, h), 6u);
  EXPECT_EQ(kvy_ftell(h), 7);
  ASSERT_EQ(kvy_fwrite("!", 1, 1, h), 1u);
  ASSERT_EQ(kvy_fclose(h), 0);
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_EQ(back, "hello world!");
  // Descriptor back end, O_APPEND.
  FSM_FileHandle* d = kvy_fopen_ex(path.c_str(), O_WRONLY | O_APPEND, 0600);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(kvy_fwrite_ex(d, "?", 1), 1u);
  ASSERT_EQ(kvy_fclose_ex(d), 0);
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_EQ(back, "hello world!?");
}

TEST_F(StoreIo, SeeksOutOfRangeGoToEndAndReadsAtEndReportEof) {
  std::string path = dir_ + "/s";
  ASSERT_TRUE(StoreWrite(path, "0123456789"));
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "r+");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kvy_fseek(h, -1, SEEK_SET), 0);
  EXPECT_EQ(kvy_ftell(h), 10);
  EXPECT_EQ(kvy_fseek(h, 5, SEEK_END), 0);
  EXPECT_EQ(kvy_ftell(h), 10);
  EXPECT_EQ(kvy_fseek(h, -4, SEEK_END), 0);
  EXPECT_EQ(kvy_ftell(h), 6);
  EXPECT_EQ(kvy_fseek(h, 0, 7), -1);
  EXPECT_EQ(kvy_file_geterrno(), -7);
  char c[4];
  EXPECT_EQ(kvy_fseek(h, 100, SEEK_SET), 0);
  EXPECT_EQ(kvy_fread(c, 1, 4, h), 0u);
  EXPECT_EQ(kvy_file_geterrno(), FSM_EOF);
  ASSERT_EQ(kvy_fwrite("AB", 1, 2, h), 2u);  // lands at the end
  ASSERT_EQ(kvy_fclose(h), 0);
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_EQ(back, "0123456789AB");
}

TEST_F(StoreIo, ItemCountsAndLinesFollowStdio) {
  std::string path = dir_ + "/l";
  ASSERT_TRUE(StoreWrite(path, "ab\ncd"));
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "r");
  ASSERT_NE(h, nullptr);
  char buf[10];
  EXPECT_EQ(kvy_readline(buf, sizeof buf, h), 3);
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(kvy_readline(buf, sizeof buf, h), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_EQ(kvy_readline(buf, sizeof buf, h), 0);
  ASSERT_EQ(kvy_fseek(h, 0, SEEK_SET), 0);
  int items[4] = {};
  EXPECT_EQ(kvy_fread(items, 4, 4, h), 2u);  // 5 bytes: one whole item and a partial one
  EXPECT_EQ(kvy_fclose(h), 0);
  ASSERT_TRUE(StoreWrite(dir_ + "/ten", "0123456789"));
  h = kvy_fopen((dir_ + "/ten").c_str(), "r");
  EXPECT_EQ(kvy_fread(items, 4, 4, h), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(items), 10), "0123456789");
  EXPECT_EQ(kvy_fclose(h), 0);
}

TEST_F(StoreIo, EmptyFileOpenedForWritingHoldsOnlyATail) {
  std::string path = dir_ + "/e";
  ASSERT_TRUE(StoreWrite(path, ""));
  EXPECT_EQ(ReadRaw(DiskPath(path)).size(), 88u);
  EXPECT_EQ(kvy_getsize(path.c_str()), 0);
  // Reading it leaves it byte for byte unchanged.
  std::string before = ReadRaw(DiskPath(path)), back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back.empty());
  EXPECT_TRUE(ReadRaw(DiskPath(path)) == before);
}

TEST_F(StoreIo, PlainFilesWithoutTailAreConvertedWhenOpened) {
  for (size_t len : {87u, 40960u}) {
    SCOPED_TRACE(len);
    std::string path = dir_ + "/p" + std::to_string(len);
    std::string plain = Pattern(len, 4);
    WriteRaw(DiskPath(path), plain);
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_TRUE(back == plain);
    std::string raw = ReadRaw(DiskPath(path));
    EXPECT_EQ(raw.size(), (len + 15) / 16 * 16 + 88);
    EXPECT_TRUE(OpensslCbc(false, SteadyKeyHex(), raw.substr(0, (len + 15) / 16 * 16)).substr(0, len) == plain);
    ASSERT_TRUE(StoreRead(path, &back));  // no second conversion
    EXPECT_TRUE(back == plain);
  }
}

TEST_F(StoreIo, DamagedTailsAreRefusedAtOpen) {
  std::string path = dir_ + "/t";
  ASSERT_TRUE(StoreWrite(path, Pattern(40, 2)));
  std::string disk = DiskPath(path);
  std::string good = ReadRaw(disk);
  auto withLength = [&](uint32_t plain) {
    std::string raw = good;
    for (int i = 0; i < 4; ++i) raw[48 + 72 + i] = char(plain >> (8 * i));
    return raw;
  };
  // A torn tail (markers present, record cut short) is not taken for a plain
  // file: converting it would encrypt the cipher text a second time.
  WriteRaw(disk, good.substr(0, good.size() - 10));
  EXPECT_EQ(kvy_fopen(path.c_str(), "r"), nullptr);
  EXPECT_EQ(kvy_file_geterrno(), FSM_ERR_SHORT);
  EXPECT_EQ(ReadRaw(disk).size(), good.size() - 10);
  WriteRaw(disk, withLength(33));  // still within the last block
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back == Pattern(40, 2).substr(0, 33));
}

// A tail whose plain length runs past the cipher end: the file opens with the
// size the tail gives, every read and write fails with -10, and no close
// touches it, whatever the mode and back end.
TEST_F(StoreIo, LengthPastTheCipherEndOpensButNeverReads) {
  std::string path = dir_ + "/past";
  ASSERT_TRUE(StoreWrite(path, Pattern(40, 2)));  // cipher end 48
  std::string disk = DiskPath(path);
  std::string good = ReadRaw(disk);
  struct Case {
    uint32_t length;
    const char* mode;  // stdio mode, or nullptr for the descriptor back end
    int flags;
  };
  const Case cases[] = {{49, "r", 0},          {1000, "r+", 0},         {0xFFFFFFFFu, "r", 0},
                        {49, "a", 0},          {64, nullptr, O_RDONLY}, {1000, nullptr, O_RDWR},
                        {49, nullptr, O_RDWR | O_APPEND}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.length) + (k.mode ? k.mode : " fd"));
    std::string raw = good;
    for (int i = 0; i < 4; ++i) raw[48 + 72 + i] = char(k.length >> (8 * i));
    WriteRaw(disk, raw);
    FSM_FileHandle* h = k.mode ? kvy_fopen(path.c_str(), k.mode) : kvy_fopen_ex(path.c_str(), k.flags, 0600);
    ASSERT_NE(h, nullptr) << kvy_file_geterrno();
    uint32_t size = 0;
    const FSM_FileDriver* drv = k.mode ? FSM_GetLibcFileDriver() : FSM_GetLinuxFileDriver();
    ASSERT_EQ(FSM_GetFileSize(drv, h, &size), 0);
    EXPECT_EQ(size, k.length);
    char buf[16];
    for (int i = 0; i < 2; ++i) {  // the first block too, not only past the end
      uint32_t got = 0;
      EXPECT_EQ(FSM_ReadFile(drv, h, buf, 16, &got), FSM_ERR_SHORT);
    }
    EXPECT_EQ(k.mode ? kvy_fread(buf, 1, sizeof buf, h) : kvy_fread_ex(h, buf, sizeof buf), 0u);
    EXPECT_EQ(kvy_file_geterrno(), FSM_ERR_SHORT);
    if (k.mode == nullptr ? (k.flags & O_ACCMODE) != O_RDONLY : k.mode[0] != 'r' || k.mode[1] == '+') {
      uint32_t w = 0;
      EXPECT_EQ(FSM_WriteFile(drv, h, "x", 1, &w), FSM_ERR_SHORT);
    }
    EXPECT_EQ(k.mode ? kvy_fclose(h) : kvy_fclose_ex(h), 0);
    EXPECT_TRUE(ReadRaw(disk) == raw);
  }
}

// Another writer may leave a cipher area longer than the plain length needs
// (any multiple of 16 at least the minimum): only the plain bytes are read,
// and the file can be written on.
TEST_F(StoreIo, LongerCipherAreaThanTheLengthNeedsIsRead) {
  struct Case {
    size_t written;   // bytes the area was built from
    uint32_t length;  // plain length the tail is then given
  };
  const Case cases[] = {{80, 40}, {48, 16}, {48, 0}, {1000, 1}, {4096, 4000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.written) + "/" + std::to_string(k.length));
    std::string path = dir_ + "/long" + std::to_string(k.written) + "_" + std::to_string(k.length);
    std::string all = Pattern(k.written, 9);
    ASSERT_TRUE(StoreWrite(path, all));
    std::string disk = DiskPath(path);
    std::string raw = ReadRaw(disk);
    size_t tailAt = raw.size() - 88;
    for (int i = 0; i < 4; ++i) raw[tailAt + 72 + i] = char(k.length >> (8 * i));
    WriteRaw(disk, raw);
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_TRUE(back == all.substr(0, k.length));
    EXPECT_EQ(kvy_getsize(path.c_str()), long(k.length));
    EXPECT_TRUE(ReadRaw(disk) == raw);  // reading changes nothing
    // Appending continues after the plain length.
    ASSERT_TRUE(StoreWrite(path, "tail!", "a"));
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_TRUE(back == all.substr(0, k.length) + "tail!");
  }
}

TEST_F(StoreIo, FoldersAndMissingFilesAreReportedAsSuch) {
  ASSERT_EQ(kvy_mkdir_ex((dir_ + "/x/y/z").c_str()), 0);
  EXPECT_EQ(kvy_access((dir_ + "/x/y/z").c_str(), F_OK), 0);
  EXPECT_EQ(kvy_fopen((dir_ + "/x/y/").c_str(), "r"), nullptr);
  EXPECT_EQ(kvy_fopen((dir_ + "/missing").c_str(), "r"), nullptr);
  EXPECT_EQ(kvy_file_geterrno(), FSM_ERR_SYSTEM);
  ASSERT_TRUE(StoreWrite(dir_ + "/x/y/file", "abc"));
  FSM_FileStat st{};
  ASSERT_EQ(kvy_stat((dir_ + "/x/y/file").c_str(), &st), 0);
  EXPECT_EQ(st.size, 3u);
  EXPECT_EQ(kvy_remove_ex((dir_ + "/x").c_str()), 0);
  EXPECT_NE(kvy_access((dir_ + "/x").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// Security levels: the writing application's digest has g_levelOfWriter,
// every other application 1.
const char* g_appId = "com.example.fsmtest";
int g_levelOfWriter = 0;
char* TestAppId() { return strdup(g_appId); }
uint8_t g_writerDigest[20];  // taken from the tail the writer left
int TestLevel(const uint8_t digest[20], const char*) {
  return std::memcmp(digest, g_writerDigest, 20) == 0 ? g_levelOfWriter : 1;
}

TEST_F(StoreIo, LowerApplicationSecurityLevelCannotOpenFile) {
  std::string path = dir_ + "/sec";
  ASSERT_TRUE(StoreWrite(path, "classified"));
  std::string raw = ReadRaw(DiskPath(path));
  std::memcpy(g_writerDigest, raw.data() + 16 + 8, 20);  // digest the tail recorded
  FSM_Hooks saved = FSM_GetHooks();
  FSM_Hooks h = saved;
  h.getAppId = TestAppId;
  h.getAppSecLevel = TestLevel;
  FSM_SetHooks(&h);
  g_appId = "com.example.other";  // level 1
  std::string back;
  for (int writerLevel : {2, 1, 0}) {
    SCOPED_TRACE(writerLevel);
    g_levelOfWriter = writerLevel;
    FSM_FileHandle* f = kvy_fopen(path.c_str(), "r");
    if (writerLevel > 1) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(kvy_file_geterrno(), FSM_ERR_SEC_LEVEL);
    } else {
      ASSERT_NE(f, nullptr);
      kvy_fclose(f);
    }
  }
  FSM_SetHooks(&saved);
  g_appId = "com.example.fsmtest";
}

}  // namespace

namespace {

std::vector<std::string> g_records;
int AuditOn() { return 1; }
int RecordAudit(int kind, const char* name, long size) {
  g_records.push_back(std::to_string(kind) + " " + name + " " + std::to_string(size));
  return 0;
}
void RecordFailure(const char* module, const char* label, const char* text) {
  g_records.push_back(std::string(module) + " " + label + " " + text);
}

TEST_F(StoreIo, AuditAndFailureRecordsFollowTheCalls) {
  FSM_Hooks saved = FSM_GetHooks();
  FSM_Hooks h = saved;
  h.watchLogEnabled = AuditOn;
  h.watchLogWrite = RecordAudit;
  h.trackerLog = RecordFailure;
  FSM_SetHooks(&h);
  g_records.clear();
  std::string path = dir_ + "/audited";
  FSM_FileHandle* f = kvy_fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  kvy_fwrite("12345", 1, 5, f);
  kvy_fclose(f);
  f = kvy_fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  kvy_fclose(f);
  FSM_DirHandle* d = kvy_opendir(dir_.c_str());
  while (kvy_readdir(d) != nullptr) {
  }
  kvy_closedir(d);
  ASSERT_EQ(kvy_remove(path.c_str()), 0);
  FSM_SetHooks(&saved);
  EXPECT_EQ(g_records, (std::vector<std::string>{"1 " + path + " 0", "2 " + path + " 5",
                                                  "fsm readdir-fail \"reason\":2",
                                                  "3 " + path + " 104"}));  // size on disk
}

}  // namespace
