// Crash safety: a back end that stops working after its N-th write or seek
// (everything after it fails, as if the process died), for every N of each
// operation; a back end that lets only the first K bytes of its N-th write
// through; writes that hit the file size limit; and writer processes killed
// with SIGKILL.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "security/fsm/fsm_priv.h"
#include "support/faulty_driver.h"
#include "support/store_env.h"

using namespace fsmtest;

namespace {

class StoreCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    drv_ = Faulty();
  }
  void TearDown() override {
    g_budget = -1;
    g_transient = false;
  }

  // Runs op with budgets 0, 1, 2 ... until it completes without tripping;
  // check() runs after every attempt on the file as reopened.
  void ForEveryCrashPoint(const std::function<void()>& prepare,
                          const std::function<void()>& op,
                          const std::function<void(bool completed)>& check) {
    for (int n = 0; n < 400; ++n) {
      SCOPED_TRACE(n);
      g_budget = -1;
      prepare();
      g_tripped = false;
      g_budget = n;
      op();
      g_budget = -1;
      check(!g_tripped);
      if (!g_tripped) return;
    }
    FAIL() << "operation never completed";
  }

  std::string dir_;
  FSM_FileDriver drv_;
};

// Names in a folder as the disk has them, "." and ".." left out.
std::vector<std::string> RawNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

std::string Reopened(const std::string& path) {
  std::string out;
  EXPECT_TRUE(StoreRead(path, &out));
  return out;
}

TEST_F(StoreCrash, AppendNeverLosesCommittedData) {
  std::string path = dir_ + "/a";
  const std::string committed = Pattern(40, 1), added = Pattern(100, 2);
  ForEveryCrashPoint([&] { ASSERT_TRUE(StoreWrite(path, committed)); },
                     [&] {
                       FSM_OpenMode m{"a", 0, 0};
                       FSM_FileHandle* h = nullptr;
                       int budget = g_budget;
                       g_budget = -1;
                       ASSERT_EQ(FSM_OpenFile(&drv_, path.c_str(), &m, &h), 0);
                       g_budget = budget;
                       uint32_t w = 0;
                       FSM_WriteFile(&drv_, h, added.data(), uint32_t(added.size()), &w);
                       FSM_CloseFile(&drv_, &h);
                     },
                     [&](bool completed) {
                       std::string back = Reopened(path);
                       EXPECT_TRUE(back.compare(0, committed.size(), committed) == 0);
                       EXPECT_TRUE(back.size() == committed.size() ||
                                   back.size() == committed.size() + added.size());
                       if (completed) {
                         EXPECT_TRUE(back == committed + added);
                       }
                     });
}

TEST_F(StoreCrash, AppendWithOneFailedOperationLeavesOldOrNewContent) {
  std::string path = dir_ + "/t";
  const std::string committed = Pattern(40, 1), added = Pattern(100, 2);
  g_transient = true;
  ForEveryCrashPoint([&] { ASSERT_TRUE(StoreWrite(path, committed)); },
                     [&] {
                       FSM_OpenMode m{"a", 0, 0};
                       FSM_FileHandle* h = nullptr;
                       int budget = g_budget;
                       g_budget = -1;
                       ASSERT_EQ(FSM_OpenFile(&drv_, path.c_str(), &m, &h), 0);
                       g_budget = budget;
                       uint32_t w = 0;
                       int rc = FSM_WriteFile(&drv_, h, added.data(), uint32_t(added.size()), &w);
                       FSM_CloseFile(&drv_, &h);
                       EXPECT_EQ(rc == 0, !g_tripped || w == added.size());
                     },
                     [&](bool) {
                       std::string back = Reopened(path);
                       EXPECT_TRUE(back == committed || back == committed + added);
                     });
}

TEST_F(StoreCrash, MidFileWriteLeavesOldOrNewContent) {
  std::string path = dir_ + "/m";
  const std::string old = Pattern(1000, 3), patch = Pattern(50, 4);
  std::string updated = old;
  updated.replace(100, 50, patch);
  ForEveryCrashPoint([&] { ASSERT_TRUE(StoreWrite(path, old)); },
                     [&] {
                       FSM_OpenMode m{"r+", 0, 0};
                       FSM_FileHandle* h = nullptr;
                       int budget = g_budget;
                       g_budget = -1;
                       ASSERT_EQ(FSM_OpenFile(&drv_, path.c_str(), &m, &h), 0);
                       g_budget = budget;
                       FSM_SeekFile(&drv_, h, 0, 100);
                       uint32_t w = 0;
                       FSM_WriteFile(&drv_, h, patch.data(), uint32_t(patch.size()), &w);
                       FSM_CloseFile(&drv_, &h);
                     },
                     [&](bool completed) {
                       std::string back = Reopened(path);
                       EXPECT_TRUE(back == old || back == updated);
                       if (completed) {
                         EXPECT_TRUE(back == updated);
                       }
                     });
}

TEST_F(StoreCrash, ConversionOfPlainFileIsAllOrNothing) {
  std::string path = dir_ + "/c";
  const std::string plain = Pattern(40 * 1024 + 7, 5);
  ForEveryCrashPoint([&] { WriteRaw(DiskPath(path), plain); },
                     [&] {
                       FSM_OpenMode m{"r", 0, 0};
                       FSM_FileHandle* h = nullptr;
                       if (FSM_OpenFile(&drv_, path.c_str(), &m, &h) == 0)
                         FSM_CloseFile(&drv_, &h);
                     },
                     [&](bool completed) {
                       std::string raw = ReadRaw(DiskPath(path));
                       if (completed) {
                         EXPECT_EQ(raw.size(), (plain.size() + 15) / 16 * 16 + 88);
                       } else {
                         EXPECT_TRUE(raw == plain);  // untouched until the rename
                       }
                       EXPECT_EQ(RawNames(dir_).size(), 1u);  // no scratch copy left
                       EXPECT_TRUE(Reopened(path) == plain);
                     });
}

TEST_F(StoreCrash, CloseAfterWritesKeepsCommittedData) {
  std::string path = dir_ + "/k";
  const std::string data = Pattern(3000, 6);
  ForEveryCrashPoint([&] { ::unlink(DiskPath(path).c_str()); },
                     [&] {
                       FSM_OpenMode m{"w", 0, 0};
                       FSM_FileHandle* h = nullptr;
                       int budget = g_budget;
                       g_budget = -1;
                       ASSERT_EQ(FSM_OpenFile(&drv_, path.c_str(), &m, &h), 0);
                       uint32_t w = 0;
                       ASSERT_EQ(FSM_WriteFile(&drv_, h, data.data(), uint32_t(data.size()), &w), 0);
                       g_budget = budget;
                       FSM_CloseFile(&drv_, &h);
                     },
                     [&](bool) { EXPECT_TRUE(Reopened(path) == data); });
}

TEST_F(StoreCrash, KilledWriterLeavesReadableFileWithCommittedChunks) {
  std::string path = dir_ + "/killed";
  const size_t chunk = 4096;
  const std::string data = Pattern(chunk * 400, 8);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    FSM_FileHandle* h = kvy_fopen(path.c_str(), "w");
    for (size_t off = 0; h != nullptr;) {
      if (kvy_fwrite(data.data() + off, 1, chunk, h) != chunk) _exit(3);
      off = (off + chunk) % data.size();
      char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(4);  // one committed chunk
    }
    _exit(2);
  }
  close(ready[1]);
  size_t committed = 0;
  char c;
  while (committed < 25 && read(ready[0], &c, 1) == 1) ++committed;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  while (read(ready[0], &c, 1) == 1) ++committed;
  close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string back = Reopened(path);
  ASSERT_GE(back.size(), committed * chunk);
  bool same = true;
  for (size_t i = 0; i < committed * chunk && same; ++i) same = back[i] == data[i % data.size()];
  EXPECT_TRUE(same);
  // Still a store file, not mistaken for a plain one and encrypted again.
  EXPECT_EQ(ReadRaw(DiskPath(path)).size(), (back.size() + 15) / 16 * 16 + 88);
}

// ---- torn writes ---------------------------------------------------------------
// A back end over a real one that lets the first K bytes of its N-th write
// through and then fails every call, as a process that died inside write(2)
// would. Closing still releases the real handle (the kernel would).
struct Cut {
  const FSM_FileDriver* base = nullptr;
  int n = 0;           // which write is cut; 0 never
  size_t k = 0;        // bytes of it that reach the file
  int writes = 0;      // writes seen
  size_t cutLength = 0;  // length of the write that was cut
  bool dead = false;
};
Cut g_cut;

int CutWrite(FSM_FileHandle* h, const void* d, size_t n, size_t* w) {
  if (g_cut.dead) return FSM_ERR_SYSTEM;
  if (++g_cut.writes != g_cut.n) return g_cut.base->write(h, d, n, w);
  g_cut.dead = true;
  g_cut.cutLength = n;
  size_t part = std::min(g_cut.k, n), done = 0;
  if (part > 0) g_cut.base->write(h, d, part, &done);
  if (w) *w = done;
  return FSM_ERR_SYSTEM;
}
#define CUT_FORWARD(name, sig, args)                                  \
  int Cut_##name sig {                                                \
    return g_cut.dead ? FSM_ERR_SYSTEM : g_cut.base->name args;       \
  }
CUT_FORWARD(open, (FSM_FileHandle * h, const char* p, const FSM_OpenMode* m), (h, p, m))
CUT_FORWARD(translateAppendMode, (FSM_FileHandle * h, const char* p, const FSM_OpenMode* m), (h, p, m))
CUT_FORWARD(tell, (FSM_FileHandle * h, uint64_t* o), (h, o))
CUT_FORWARD(seek, (FSM_FileHandle * h, int64_t o, int w), (h, o, w))
CUT_FORWARD(read, (FSM_FileHandle * h, void* b, size_t n, size_t* g), (h, b, n, g))
CUT_FORWARD(fileSize, (FSM_FileHandle * h, uint64_t* s), (h, s))
CUT_FORWARD(changeSize, (FSM_FileHandle * h, uint64_t s), (h, s))
CUT_FORWARD(sync, (FSM_FileHandle * h), (h))
#undef CUT_FORWARD
int CutClose(FSM_FileHandle* h) {
  int rc = g_cut.base->close(h);
  return g_cut.dead ? FSM_ERR_SYSTEM : rc;
}

FSM_FileDriver CutDriver(const FSM_FileDriver* base) {
  FSM_FileDriver d = *base;
  d.open = Cut_open;
  d.close = CutClose;
  d.translateAppendMode = Cut_translateAppendMode;
  d.tell = Cut_tell;
  d.seek = Cut_seek;
  d.write = CutWrite;
  d.read = Cut_read;
  d.fileSize = Cut_fileSize;
  d.changeSize = Cut_changeSize;
  d.sync = Cut_sync;
  return d;
}

// One operation of the table: the file it starts from, what it does through a
// driver, and the contents a reader may find afterwards (before or after each
// of its calls).
struct CrashCase {
  const char* name;
  std::string before;          // store content, or plain bytes when `plain`
  bool plain = false;          // the file starts as a plain file (converted at open)
  bool issued = false;         // the file starts under a gateway-issued key, cycle 0
  std::function<bool(const FSM_FileDriver*, const std::string& path, bool stdio)> op;
  std::vector<std::string> states;  // every acceptable content
  std::string after;                // required when op reported success
};

FSM_OpenMode ModeFor(bool stdio, const char* stdioMode, int flags) {
  FSM_OpenMode m{};
  std::snprintf(m.stdioMode, sizeof m.stdioMode, "%s", stdio ? stdioMode : "");
  m.flags = flags;
  m.perms = 0600;
  return m;
}

// Opens, writes `data` at `at` (or at the end for -1 / append modes), closes.
bool OpenWriteClose(const FSM_FileDriver* drv, const std::string& path, const FSM_OpenMode& m,
                    long at, const std::string& data) {
  FSM_FileHandle* h = nullptr;
  if (FSM_OpenFile(drv, path.c_str(), &m, &h) != 0) return false;
  bool ok = true;
  if (at >= 0) ok = FSM_SeekFile(drv, h, 0, at) == 0;
  uint32_t w = 0;
  if (ok && !data.empty()) ok = FSM_WriteFile(drv, h, data.data(), uint32_t(data.size()), &w) == 0;
  return FSM_CloseFile(drv, &h) == 0 && ok;
}

// Gateway-issued keys of index 1: cycle 0 is the steady key (so a file the
// store wrote needs only its tail's index set), cycle 1 a newer key.
const uint8_t kNewerKey[64] = {0x5a, 0x11, 0xc3, 0x07, 0x9e, 0x42, 0xd8, 0x6b, 0x21, 0xf0, 0x3c,
                               0x88, 0x17, 0xa4, 0x6e, 0xb9, 0x03, 0x7d, 0xe2, 0x55, 0x90, 0x2f,
                               0xc6, 0x4b, 0x18, 0xfa, 0x61, 0x0d, 0xb3, 0x77, 0x2c, 0x9a};
int IssuedKeys(FSM_KeySlot* slot, bool newest, const uint8_t digest[16]) {
  uint8_t steady[64], md[16];
  if (FSM_GetSteadyKey(steady) != 0) return -1;
  FsmMd5(steady, 32, md);
  if (!newest && std::memcmp(md, digest, 16) == 0) {
    slot->cycle = 0;
    std::memcpy(slot->key, steady, 64);
    return 0;
  }
  FsmMd5(kNewerKey, 32, md);
  if (!newest && std::memcmp(md, digest, 16) != 0) return -1;
  slot->cycle = 1;
  std::memcpy(slot->key, kNewerKey, 64);
  return 0;
}

// Marks a store file as written under the issued key of index 1, cycle 0.
void SetIssuedIndex(const std::string& diskPath) {
  std::string raw = ReadRaw(diskPath);
  ASSERT_GE(raw.size(), 88u);
  const char index[4] = {1, 0, 0, 0};
  raw.replace(raw.size() - 88 + 44, 4, index, 4);
  WriteRaw(diskPath, raw);
}

// Every public open hands the store a key, so the key named by a file's tail
// (and a newer one at close) is reached through the engine's own open.
FSM_FileHandle* OpenByTail(const FSM_FileDriver* drv, const std::string& diskPath,
                           const FSM_OpenMode& m) {
  // The access class as the public open finds it: 0 read-only.
  if (FsmRecover(diskPath) != 0) return nullptr;
  FSM_KeyInfo info;
  info.fileKind = kFileKindSteady;
  info.keyState = -1;
  info.opClass = uint8_t(drv->operationClass(&m));
  FSM_FileHandle* h = nullptr;
  return FsmOpenCore(drv, diskPath.c_str(), &m, &info, &h) == 0 ? h : nullptr;
}

bool ReadByTail(const std::string& diskPath, std::string* out) {
  const FSM_FileDriver* drv = FSM_GetLibcFileDriver();
  FSM_FileHandle* h = OpenByTail(drv, diskPath, FsmMakeMode("rb", O_RDONLY, 0));
  if (h == nullptr) return false;
  out->clear();
  char buf[4096];
  uint32_t got = 0;
  int rc;
  while ((rc = FSM_ReadFile(drv, h, buf, sizeof buf, &got)) == 0) out->append(buf, got);
  return FSM_CloseFile(drv, &h) == 0 && rc == FSM_EOF;
}

std::vector<CrashCase> CrashTable() {
  std::vector<CrashCase> t;
  auto append = [&](const char* name, size_t had, size_t added) {
    CrashCase c;
    c.name = name;
    c.before = Pattern(had, 11);
    std::string more = Pattern(added, 12);
    c.after = c.before + more;
    c.states = {c.before, c.after};
    c.op = [more](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      return OpenWriteClose(d, p, ModeFor(stdio, "a", O_WRONLY | O_APPEND), -1, more);
    };
    t.push_back(c);
  };
  append("append within a block", 40, 5);
  append("append of 16", 40, 16);
  append("append of 64", 40, 64);
  append("append of 88", 40, 88);
  append("append of 1000", 40, 1000);
  append("append to an empty file", 0, 100);
  auto overwrite = [&](const char* name, size_t had, long at, size_t n) {
    CrashCase c;
    c.name = name;
    c.before = Pattern(had, 13);
    std::string patch = Pattern(n, 14);
    c.after = c.before;
    c.after.replace(size_t(at), std::min(n, had - size_t(at)), patch);
    c.states = {c.before, c.after};
    c.op = [patch, at](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      return OpenWriteClose(d, p, ModeFor(stdio, "r+", O_RDWR), at, patch);
    };
    t.push_back(c);
  };
  overwrite("overwrite of 50 at 100 of 64 KiB", 64 * 1024, 100, 50);
  overwrite("overwrite across the old end", 1000, 950, 100);
  {
    CrashCase c;
    c.name = "two appends through one handle";
    c.before = Pattern(40, 18);
    std::string a = Pattern(30, 19), b = Pattern(70, 20);
    c.after = c.before + a + b;
    c.states = {c.before, c.before + a, c.after};
    c.op = [a, b](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      FSM_OpenMode m = ModeFor(stdio, "a", O_WRONLY | O_APPEND);
      FSM_FileHandle* h = nullptr;
      if (FSM_OpenFile(d, p.c_str(), &m, &h) != 0) return false;
      uint32_t w = 0;
      bool ok = FSM_WriteFile(d, h, a.data(), uint32_t(a.size()), &w) == 0 &&
                FSM_WriteFile(d, h, b.data(), uint32_t(b.size()), &w) == 0;
      return FSM_CloseFile(d, &h) == 0 && ok;
    };
    t.push_back(c);
  }
  {
    // Appends of whole blocks through one handle: the second and third go
    // without records of their own (the first one's record speaks for
    // appends of its size), the fourth, of another size, writes one again.
    CrashCase c;
    c.name = "appends of whole blocks through one handle";
    c.before = Pattern(48, 35);
    std::vector<std::string> parts = {Pattern(32, 36), Pattern(32, 37), Pattern(32, 38), Pattern(40, 39)};
    c.states = {c.before};
    for (const std::string& part : parts) c.states.push_back(c.states.back() + part);
    c.after = c.states.back();
    c.op = [parts](const FSM_FileDriver* drv, const std::string& p, bool stdio) {
      FSM_OpenMode m = ModeFor(stdio, "a", O_WRONLY | O_APPEND);
      FSM_FileHandle* h = nullptr;
      if (FSM_OpenFile(drv, p.c_str(), &m, &h) != 0) return false;
      uint32_t w = 0;
      bool ok = true;
      for (const std::string& part : parts)
        ok = ok && FSM_WriteFile(drv, h, part.data(), uint32_t(part.size()), &w) == 0;
      return FSM_CloseFile(drv, &h) == 0 && ok;
    };
    t.push_back(c);
  }
  {
    // The second record is shorter than the first and lands over it: the
    // journal keeps the first one's bytes after it.
    CrashCase c;
    c.name = "overwrite near the start, then an append, through one handle";
    c.before = Pattern(2000, 25);
    std::string patch = Pattern(10, 26), more = Pattern(30, 27);
    std::string patched = c.before;
    patched.replace(100, 10, patch);
    c.after = patched + more;
    c.states = {c.before, patched, c.after};
    c.op = [patch, more](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      FSM_OpenMode m = ModeFor(stdio, "r+", O_RDWR);
      FSM_FileHandle* h = nullptr;
      if (FSM_OpenFile(d, p.c_str(), &m, &h) != 0) return false;
      uint32_t w = 0;
      bool ok = FSM_SeekFile(d, h, 0, 100) == 0 &&
                FSM_WriteFile(d, h, patch.data(), uint32_t(patch.size()), &w) == 0 &&
                FSM_SeekFile(d, h, 2, 0) == 0 &&
                FSM_WriteFile(d, h, more.data(), uint32_t(more.size()), &w) == 0;
      return FSM_CloseFile(d, &h) == 0 && ok;
    };
    t.push_back(c);
  }
  {
    // The process dies after the write returned, before any close: the
    // record of the complete write is still in the journal.
    CrashCase c;
    c.name = "overwrite, then the process dies";
    c.before = Pattern(5000, 23);
    std::string patch = Pattern(10, 24);
    c.after = c.before;
    c.after.replace(1000, 10, patch);
    c.states = {c.before, c.after};
    c.op = [patch](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      FSM_OpenMode m = ModeFor(stdio, "r+", O_RDWR);
      FSM_FileHandle* h = nullptr;
      if (FSM_OpenFile(d, p.c_str(), &m, &h) != 0) return false;
      uint32_t w = 0;
      bool ok = FSM_SeekFile(d, h, 0, 1000) == 0 &&
                FSM_WriteFile(d, h, patch.data(), uint32_t(patch.size()), &w) == 0;
      g_cut.dead = true;
      FSM_CloseFile(d, &h);
      return ok;
    };
    t.push_back(c);
  }
  {
    CrashCase c;
    c.name = "truncating reopen";
    c.before = Pattern(3000, 15);
    c.after = Pattern(500, 16);
    c.states = {c.before, "", c.after};
    std::string data = c.after;
    c.op = [data](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      return OpenWriteClose(d, p, ModeFor(stdio, "w", O_WRONLY | O_CREAT | O_TRUNC), -1, data);
    };
    t.push_back(c);
  }
  {
    CrashCase c;
    c.name = "open of a plain file";
    c.before = Pattern(40 * 1024 + 7, 17);
    c.plain = true;
    c.after = c.before;
    c.states = {c.before};
    c.op = [](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      return OpenWriteClose(d, p, ModeFor(stdio, "r", O_RDONLY), -1, "");
    };
    t.push_back(c);
  }
  {
    // The close finds a newer key: the whole file is encrypted again under it.
    CrashCase c;
    c.name = "append, then re-encryption under a newer key at close";
    c.before = Pattern(3000, 21);
    c.issued = true;
    std::string more = Pattern(40, 22);
    c.after = c.before + more;
    c.states = {c.before, c.after};
    c.op = [more](const FSM_FileDriver* d, const std::string& p, bool stdio) {
      FSM_FileHandle* h = OpenByTail(d, DiskPath(p), ModeFor(stdio, "r+", O_RDWR));
      if (h == nullptr) return false;
      uint32_t w = 0;
      bool ok = FSM_SeekFile(d, h, 2, 0) == 0 &&
                FSM_WriteFile(d, h, more.data(), uint32_t(more.size()), &w) == 0;
      return FSM_CloseFile(d, &h) == 0 && ok;
    };
    t.push_back(c);
  }
  return t;
}

struct TornSetting {
  bool stdio;  // else the descriptor back end
  bool sync;   // the durability switch: journal voided after the data is synced
};

class StoreTornWrite : public ::testing::TestWithParam<TornSetting> {
 protected:
  void TearDown() override {
    FSM_SetJournalSync(0);
    FsmSetIssuedKeySource(nullptr);
  }
};

TEST_P(StoreTornWrite, EveryCutLeavesTheBeforeOrAfterState) {
  bool stdio = GetParam().stdio;
  FSM_SetJournalSync(GetParam().sync ? 1 : 0);
  const FSM_FileDriver* base = stdio ? FSM_GetLibcFileDriver() : FSM_GetLinuxFileDriver();
  FSM_FileDriver cut = CutDriver(base);
  std::string dir = FreshDir(std::string("torn") + (stdio ? "stdio" : "fd") + (GetParam().sync ? "sync" : ""));
  FsmSetIssuedKeySource(IssuedKeys);
  for (const CrashCase& c : CrashTable()) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/f";
    auto prepare = [&] {
      ::unlink(DiskPath(path).c_str());
      if (c.plain) {
        WriteRaw(DiskPath(path), c.before);
      } else {
        ASSERT_TRUE(StoreWrite(path, c.before));
        if (c.issued) SetIssuedIndex(DiskPath(path));
      }
    };
    // Count the writes of an uninterrupted run.
    prepare();
    g_cut = Cut{base};
    ASSERT_TRUE(c.op(&cut, path, stdio));
    int total = g_cut.writes;
    ASSERT_GT(total, 0);
    // N = total + 1: nothing is cut (unless the operation dies by itself).
    for (int n = 1; n <= total + 1; ++n) {
      std::set<size_t> ks;
      size_t len = 0;
      for (size_t k : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(87),
                       size_t(88), size_t(-1) /*half*/, size_t(-2) /*all but one*/}) {
        // The length of the N-th write is known once it was cut at 0.
        if (k == size_t(-1)) k = len / 2;
        if (k == size_t(-2)) k = len ? len - 1 : 0;
        if ((len != 0 && k >= len) || (n > total && k > 0)) continue;
        if (!ks.insert(k).second) continue;
        SCOPED_TRACE("write " + std::to_string(n) + " cut after " + std::to_string(k) + " bytes");
        prepare();
        g_cut = Cut{base, n, k};
        bool ok = c.op(&cut, path, stdio);
        len = g_cut.cutLength;
        if (n <= total) {
          ASSERT_TRUE(g_cut.dead);
        } else {
          EXPECT_TRUE(ok);
        }
        // The store's own files never show in a listing, even mid-recovery.
        FSM_DirHandle* dh = kvy_opendir(dir.c_str());
        ASSERT_NE(dh, nullptr);
        std::vector<std::string> listed;
        while (FSM_DirEntry* e = kvy_readdir(dh))
          if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0) listed.push_back(e->name);
        kvy_closedir(dh);
        EXPECT_EQ(listed, std::vector<std::string>{"f"});
        if (n > total && !g_cut.dead) {
          EXPECT_EQ(RawNames(dir).size(), 1u);  // closed: no journal
        }
        std::string back;
        ASSERT_TRUE(c.issued ? ReadByTail(DiskPath(path), &back) : StoreRead(path, &back))
            << kvy_file_geterrno();
        EXPECT_TRUE(std::find(c.states.begin(), c.states.end(), back) != c.states.end())
            << "read back " << back.size() << " bytes";
        if (ok) {
          EXPECT_TRUE(back == c.after);
        }
        if (c.issued && back == c.after && n > total) {
          // Wholly under the newer key, as openssl reads it.
          std::string raw = ReadRaw(DiskPath(path));
          std::string plain =
              OpensslCbc(false, Hex(kNewerKey, 32), raw.substr(0, raw.size() - 88));
          EXPECT_TRUE(plain.compare(0, back.size(), back) == 0);
        }
        // Recovered: a store file of the right size (an emptied file may
        // still lack its tail) and nothing beside it.
        size_t raw = ReadRaw(DiskPath(path)).size();
        if (back.empty()) {
          EXPECT_TRUE(raw == 0 || raw == 88) << raw;
        } else {
          EXPECT_EQ(raw, (back.size() + 15) / 16 * 16 + 88);
        }
        EXPECT_EQ(RawNames(dir).size(), 1u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, StoreTornWrite,
                         ::testing::Values(TornSetting{true, false}, TornSetting{false, false},
                                           TornSetting{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.stdio ? "stdio" : "descriptor") +
                                  (info.param.sync ? "_synced" : "");
                         });

// A second handle opened while a writer's handle is live leaves the writer's
// journal alone: it neither rolls back nor removes it.
TEST(StoreJournal, OpenThroughAnotherHandleLeavesALiveWriterAlone) {
  std::string dir = FreshDir("livewriter");
  std::string path = dir + "/w";
  ASSERT_TRUE(StoreWrite(path, Pattern(100, 30)));
  FSM_FileHandle* w = kvy_fopen(path.c_str(), "a");
  ASSERT_NE(w, nullptr);
  std::string more = Pattern(50, 31), last = Pattern(20, 32);
  ASSERT_EQ(kvy_fwrite(more.data(), 1, more.size(), w), more.size());
  ASSERT_EQ(RawNames(dir).size(), 2u);  // the file and its journal
  std::string back;
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back == Pattern(100, 30) + more);
  EXPECT_EQ(RawNames(dir).size(), 2u);
  ASSERT_EQ(kvy_fwrite(last.data(), 1, last.size(), w), last.size());
  ASSERT_EQ(kvy_fclose(w), 0);
  EXPECT_EQ(RawNames(dir).size(), 1u);
  ASSERT_TRUE(StoreRead(path, &back));
  EXPECT_TRUE(back == Pattern(100, 30) + more + last);
}

// A write cut short leaves its journal; renaming the file rolls it back under
// the old name first, removing a file removes its journal, and a new file of
// the old name is not touched by anything left over.
TEST(StoreJournal, RecoveryFilesGoWithTheirFile) {
  std::string dir = FreshDir("journalmoves");
  const FSM_FileDriver* base = FSM_GetLinuxFileDriver();
  FSM_FileDriver cut = CutDriver(base);
  const std::string before = Pattern(40, 33), more = Pattern(500, 34);
  for (const char* action : {"rename", "remove"}) {
    SCOPED_TRACE(action);
    std::string path = dir + "/" + action;
    ASSERT_TRUE(StoreWrite(path, before));
    g_cut = Cut{base, 2, 100};  // the data write after the journal record, cut
    EXPECT_FALSE(OpenWriteClose(&cut, path, ModeFor(false, "", O_WRONLY | O_APPEND), -1, more));
    ASSERT_EQ(RawNames(dir).size(), 2u);  // torn file and its journal
    if (std::string(action) == "rename") {
      ASSERT_EQ(kvy_rename(path.c_str(), (path + "2").c_str()), 0);
      std::string back;
      ASSERT_TRUE(StoreRead(path + "2", &back));
      EXPECT_TRUE(back == before);
      ASSERT_EQ(kvy_remove((path + "2").c_str()), 0);
    } else {
      ASSERT_EQ(kvy_remove(path.c_str()), 0);
    }
    EXPECT_EQ(RawNames(dir).size(), 0u);
    ASSERT_TRUE(StoreWrite(path, "new"));
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_EQ(back, "new");
    ASSERT_EQ(kvy_remove(path.c_str()), 0);
  }
  g_cut = Cut{};
}

// Appends through one handle: after a write with a record, the appends of
// the same size that follow it go without one (one write of the data and
// tail); the others write a record first, among them every append that starts
// inside the last block.
TEST(StoreJournal, AppendsOfTheSizeOfARecordedWriteWriteNoRecordOfTheirOwn) {
  std::string dir = FreshDir("chain_count");
  const FSM_FileDriver* base = FSM_GetLinuxFileDriver();
  FSM_FileDriver cut = CutDriver(base);
  struct Case {
    const char* name;
    size_t had;                   // bytes in the file before
    std::vector<size_t> appends;  // sizes appended through one handle
    std::vector<int> writes;      // the back end's writes for each
  };
  const Case cases[] = {
      {"whole blocks", 48, {32, 32, 32, 4096, 4096, 4096, 16, 4096}, {2, 1, 1, 2, 1, 1, 2, 2}},
      {"part blocks", 48, {32, 5, 11, 16, 16}, {2, 2, 2, 1, 1}},
      {"from inside a block", 40, {8, 16, 16}, {2, 1, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = dir + "/f";
    ::unlink(DiskPath(path).c_str());
    ASSERT_TRUE(StoreWrite(path, Pattern(k.had, 45)));
    g_cut = Cut{base};
    FSM_OpenMode m = ModeFor(false, "", O_WRONLY | O_APPEND);
    FSM_FileHandle* h = nullptr;
    ASSERT_EQ(FSM_OpenFile(&cut, path.c_str(), &m, &h), 0);
    std::string all = Pattern(k.had, 45);
    for (size_t i = 0; i < k.appends.size(); ++i) {
      std::string more = Pattern(k.appends[i], 46 + uint32_t(i));
      int was = g_cut.writes;
      uint32_t w = 0;
      ASSERT_EQ(FSM_WriteFile(&cut, h, more.data(), uint32_t(more.size()), &w), 0);
      EXPECT_EQ(g_cut.writes - was, k.writes[i]) << "append " << i;
      all += more;
    }
    ASSERT_EQ(FSM_CloseFile(&cut, &h), 0);
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back));
    EXPECT_TRUE(back == all);
  }
  g_cut = Cut{};
}

// ---- the file size limit ------------------------------------------------------
// A write that the size limit (RLIMIT_FSIZE, in a child) stops fails, and the
// file keeps its previous content, readable, with nothing after its tail,
// whether the new tail would have overlapped the old one or not, and whether
// the handle is then closed or not.
TEST(StoreSizeLimit, FailedWritesLeaveThePreviousFile) {
  struct Case {
    const char* name;
    size_t added;  // to a 40-byte file: 20 grows the area by 16, 500 by 496
    bool stdio;
    bool close;
  };
  const Case cases[] = {
      {"overlapping tail, stdio, closed", 20, true, true},
      {"overlapping tail, stdio, left open", 20, true, false},
      {"overlapping tail, descriptor, closed", 20, false, true},
      {"overlapping tail, descriptor, left open", 20, false, false},
      {"separate tail, stdio, closed", 500, true, true},
      {"separate tail, stdio, left open", 500, true, false},
      {"separate tail, descriptor, closed", 500, false, true},
      {"separate tail, descriptor, left open", 500, false, false},
  };
  std::string dir = FreshDir("sizelimit");
  const std::string before = Pattern(40, 21);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = dir + "/" + std::to_string(&k - cases);
    ASSERT_TRUE(StoreWrite(path, before));
    std::string raw = ReadRaw(DiskPath(path));
    ASSERT_EQ(raw.size(), 48u + 88u);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{raw.size() + 8, raw.size() + 8};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(20);
      std::string more = Pattern(k.added, 22);
      FSM_FileHandle* h = k.stdio ? kvy_fopen(path.c_str(), "a")
                                  : kvy_fopen_ex(path.c_str(), O_WRONLY | O_APPEND, 0600);
      if (h == nullptr) _exit(21);
      size_t w = k.stdio ? kvy_fwrite(more.data(), 1, more.size(), h)
                         : kvy_fwrite_ex(h, more.data(), more.size());
      if (w != 0) _exit(22);                            // the failure is reported
      if (kvy_file_geterrno() == 0) _exit(23);
      if (k.close && (k.stdio ? kvy_fclose(h) : kvy_fclose_ex(h)) != 0) _exit(24);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ReadRaw(DiskPath(path)) == raw);  // previous tail, nothing after it
    std::string back;
    ASSERT_TRUE(StoreRead(path, &back)) << kvy_file_geterrno();
    EXPECT_TRUE(back == before);
    EXPECT_TRUE(ReadRaw(DiskPath(path)) == raw);
  }
  EXPECT_EQ(RawNames(dir).size(), std::size(cases));  // no journal left behind
}

// ---- real kills ------------------------------------------------------------------
// Writer processes doing appends and overwrites through both back ends are
// killed with SIGKILL after a random number of acknowledged calls, a few
// hundred times on one file. After every kill the file reads as it was after
// the last acknowledged call or after the one that was running.
struct KillOp {
  enum Kind { kAppend, kOverwrite, kTruncate } kind;
  bool stdio;
  size_t at;
  std::string data;
};

// The file is emptied and written again once it passes 24 KiB, which keeps
// every round short.
KillOp OpFor(uint32_t round, uint32_t j, size_t length) {
  uint32_t h = (round * 2654435761u) ^ (j * 40503u + 7);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  KillOp op;
  op.kind = length > 24 * 1024 ? KillOp::kTruncate
            : length > 0 && h % 3 == 0 ? KillOp::kOverwrite
                                       : KillOp::kAppend;
  op.stdio = (h >> 3) % 2 == 0;
  op.at = op.kind == KillOp::kOverwrite ? (h >> 5) % length
          : op.kind == KillOp::kAppend  ? length
                                        : 0;
  op.data = Pattern(1 + (h >> 9) % (op.kind == KillOp::kOverwrite ? 300 : 3000), round * 131 + j);
  return op;
}

std::string Applied(std::string s, const KillOp& op) {
  if (op.kind == KillOp::kTruncate) return op.data;
  if (op.at + op.data.size() > s.size()) s.resize(op.at + op.data.size());
  s.replace(op.at, op.data.size(), op.data);
  return s;
}

FSM_FileHandle* OpenFor(const std::string& path, const KillOp& op) {
  static const char* const modes[] = {"a", "r+", "w"};
  static const int flags[] = {O_WRONLY | O_APPEND | O_CREAT, O_RDWR, O_WRONLY | O_CREAT | O_TRUNC};
  return op.stdio ? kvy_fopen(path.c_str(), modes[op.kind])
                  : kvy_fopen_ex(path.c_str(), flags[op.kind], 0600);
}

TEST(StoreKill, WritersKilledAtRandomPointsLeaveBeforeOrAfterStates) {
  std::string dir = FreshDir("kills");
  std::string path = dir + "/k";
  std::string content;
  std::mt19937 rng(20261212);
  for (uint32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(acks[0]);
      size_t length = content.size();
      for (uint32_t j = 0;; ++j) {
        KillOp op = OpFor(round, j, length);
        FSM_FileHandle* h = OpenFor(path, op);
        if (h == nullptr) _exit(3);
        if (op.stdio ? kvy_fseek(h, long(op.at), SEEK_SET) != 0
                     : FSM_SeekFile(FSM_GetLinuxFileDriver(), h, 0, int64_t(op.at)) != 0)
          _exit(4);
        size_t w = op.stdio ? kvy_fwrite(op.data.data(), 1, op.data.size(), h)
                            : kvy_fwrite_ex(h, op.data.data(), op.data.size());
        if (w != op.data.size()) _exit(5);
        char one = 1;
        if (write(acks[1], &one, 1) != 1) _exit(6);  // acknowledged write
        if ((op.stdio ? kvy_fclose(h) : kvy_fclose_ex(h)) != 0) _exit(7);
        length = op.kind == KillOp::kTruncate ? op.data.size() : std::max(length, op.at + op.data.size());
      }
    }
    close(acks[1]);
    size_t wanted = rng() % 4, acked = 0;
    char c;
    while (acked < wanted && read(acks[0], &c, 1) == 1) ++acked;
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    while (read(acks[0], &c, 1) == 1) ++acked;
    close(acks[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
    std::string done = content;
    for (uint32_t j = 0; j < acked; ++j) done = Applied(done, OpFor(round, j, done.size()));
    KillOp running = OpFor(round, uint32_t(acked), done.size());
    std::string next = Applied(done, running);
    std::string back;
    if (content.empty() && acked == 0 && ::access(DiskPath(path).c_str(), F_OK) != 0) continue;
    ASSERT_TRUE(StoreRead(path, &back)) << kvy_file_geterrno();
    // A truncating open empties the file before its write.
    ASSERT_TRUE(back == done || back == next || (running.kind == KillOp::kTruncate && back.empty()))
        << "acknowledged " << acked << ": read " << back.size() << " bytes, expected " << done.size()
        << " or " << next.size();
    content = back;
  }
  EXPECT_EQ(RawNames(dir).size(), 1u);
}

// In a writer child: `bytes` become the whole file on disk, as a write torn
// by the writer's death leaves it (exit status 7 when the disk refuses).
void LeaveOnDisk(const std::string& path, const std::string& bytes) {
  int fd = ::open(DiskPath(path).c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) ||
      ::ftruncate(fd, off_t(bytes.size())) != 0)
    _exit(7);
}

// The writer child `pid` ended by itself with status 0, and the next open
// of `path` reads `back`.
::testing::AssertionResult ReopenedAfterWriter(pid_t pid, const std::string& path, std::string* back) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "no writer " << pid;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "writer failed: " << WEXITSTATUS(status);
  if (!StoreRead(path, back)) return ::testing::AssertionFailure() << "reopen: " << kvy_file_geterrno();
  return ::testing::AssertionSuccess();
}

// A handle that has written before puts its later records into the journal
// without a call of its own. The last write of such a handle is torn (its new
// bytes landed as a prefix, the rest is the old file) and the writer dies
// before its close: the next open must roll the file back to the state
// before that write, from the record the handle left.
TEST(StoreKill, ATornWriteOfAHandleThatWroteBeforeRollsBack) {
  struct Step {
    size_t at, n;  // at == npos: append
  };
  constexpr size_t kEnd = std::string::npos;
  const Step steps[] = {{100, 50}, {kEnd, 4096}, {2000, 300}, {kEnd, 700}, {6000, 50}, {8000, 40}};
  for (bool stdio : {true, false}) {
    SCOPED_TRACE(stdio ? "stdio" : "fd");
    std::string dir = FreshDir(stdio ? "torn_handle_stdio" : "torn_handle_fd");
    std::string path = dir + "/t";
    std::string content = Pattern(5000, 3);
    ASSERT_TRUE(StoreWrite(path, content));
    for (size_t j = 0; j + 1 < std::size(steps); ++j) {
      const Step& s = steps[j];
      content = Applied(content, {KillOp::kOverwrite, stdio, s.at == kEnd ? content.size() : s.at, Pattern(s.n, 10 + uint32_t(j))});
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FSM_FileHandle* h = stdio ? kvy_fopen(path.c_str(), "r+") : kvy_fopen_ex(path.c_str(), O_RDWR, 0600);
      if (h == nullptr) _exit(3);
      std::string before;
      for (size_t j = 0; j < std::size(steps); ++j) {
        const Step& s = steps[j];
        if (j + 1 == std::size(steps)) before = ReadRaw(DiskPath(path));
        long at = s.at == kEnd ? 0 : long(s.at);
        if (stdio ? kvy_fseek(h, at, s.at == kEnd ? SEEK_END : SEEK_SET) != 0
                  : FSM_SeekFile(FSM_GetLinuxFileDriver(), h, s.at == kEnd ? 2 : 0, at) != 0)
          _exit(4);
        std::string data = Pattern(s.n, 10 + uint32_t(j));
        if ((stdio ? kvy_fwrite(data.data(), 1, data.size(), h) : kvy_fwrite_ex(h, data.data(), data.size())) !=
            data.size())
          _exit(5);
      }
      // Tear the last write: its first bytes new, everything after them old.
      std::string after = ReadRaw(DiskPath(path));
      std::string torn = before;
      size_t cut = steps[std::size(steps) - 1].at + 16;
      if (after.size() < cut) _exit(6);
      torn.replace(0, cut, after, 0, cut);
      LeaveOnDisk(path, torn);
      _exit(0);  // no close: the journal stays
    }
    std::string back;
    ASSERT_TRUE(ReopenedAfterWriter(pid, path, &back));
    EXPECT_TRUE(back == content) << "read " << back.size() << " bytes, expected " << content.size();
    EXPECT_EQ(RawNames(dir).size(), 1u);  // the journal went with the rollback
  }
}

// Three appends of 4 KiB through one handle: the second and third write no
// record, and the record the first one left is all the next open has. The
// writer dies after the third append completed, or with it torn at any of
// several points (its first bytes new, the rest as before); the next open
// finds the file as after the second append or after the third.
TEST(StoreKill, AppendsWithoutRecordsOfTheirOwnAreWholeOrUndone) {
  const std::string before = Pattern(4096, 42), first = Pattern(4096, 43), second = Pattern(4096, 44),
                    third = Pattern(4096, 47);
  // Bytes of the second append's write that land: npos for all of it.
  const size_t cuts[] = {std::string::npos, 0, 1, 16, 87, 88, 200, 4096, 4096 + 87};
  for (bool stdio : {true, false}) {
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::string(stdio ? "stdio" : "fd") + ", cut after " + std::to_string(cut));
      std::string dir = FreshDir(std::string("chained_") + (stdio ? "stdio" : "fd"));
      std::string path = dir + "/c";
      ASSERT_TRUE(StoreWrite(path, before));
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        FSM_FileHandle* h =
            stdio ? kvy_fopen(path.c_str(), "a") : kvy_fopen_ex(path.c_str(), O_WRONLY | O_APPEND, 0600);
        if (h == nullptr) _exit(3);
        auto put = [&](const std::string& d) {
          return (stdio ? kvy_fwrite(d.data(), 1, d.size(), h) : kvy_fwrite_ex(h, d.data(), d.size())) == d.size();
        };
        if (!put(first)) _exit(4);
        const std::string journal = ReadRaw(FsmJournalPath(DiskPath(path)));
        if (!put(second)) _exit(5);
        const std::string mid = ReadRaw(DiskPath(path));
        if (!put(third)) _exit(5);
        // No records of their own: the journal is as the first append left it.
        if (ReadRaw(FsmJournalPath(DiskPath(path))) != journal) _exit(6);
        if (cut != std::string::npos) {
          // Its write started where the first one's tail lay.
          std::string after = ReadRaw(DiskPath(path));
          size_t at = mid.size() - 88;
          std::string torn = mid;
          if (at + cut > torn.size()) torn.resize(at + cut);
          torn.replace(at, cut, after, at, cut);
          LeaveOnDisk(path, torn);
        }
        _exit(0);  // no close: the journal stays
      }
      std::string back;
      ASSERT_TRUE(ReopenedAfterWriter(pid, path, &back));
      if (cut == std::string::npos) {
        EXPECT_TRUE(back == before + first + second + third) << back.size();
      } else {
        EXPECT_TRUE(back == before + first + second) << back.size();
      }
      EXPECT_EQ(ReadRaw(DiskPath(path)).size(), (back.size() + 15) / 16 * 16 + 88);
      EXPECT_EQ(RawNames(dir).size(), 1u);  // the journal went with the recovery
    }
  }
}

}  // namespace
