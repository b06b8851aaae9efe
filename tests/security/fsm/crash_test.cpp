// Crash safety: a back end that stops working after its N-th write or seek
// (everything after it fails, as if the process died), for every N of each
// operation; and a writer process killed with SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

// Shared by the wrapping driver's functions.
int g_budget = -1;  // writes and seeks left; -1 unlimited
bool g_tripped = false;
bool g_transient = false;  // only the one operation fails, later ones work

bool Spend() {
  if (g_budget < 0) return true;
  if (g_budget == 0) {
    g_tripped = true;
    if (g_transient) g_budget = -1;
    return false;
  }
  --g_budget;
  return true;
}

int FaultySeek(FSM_FileHandle* h, int64_t off, int whence) {
  return Spend() ? FSM_GetLibcFileDriver()->seek(h, off, whence) : FSM_ERR_SYSTEM;
}
int FaultyWrite(FSM_FileHandle* h, const void* d, size_t n, size_t* w) {
  return Spend() ? FSM_GetLibcFileDriver()->write(h, d, n, w) : FSM_ERR_SYSTEM;
}

FSM_FileDriver Faulty() {
  FSM_FileDriver d = *FSM_GetLibcFileDriver();
  d.seek = FaultySeek;
  d.write = FaultyWrite;
  return d;
}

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
                       EXPECT_NE(access((DiskPath(path) + "_cvt").c_str(), F_OK), 0);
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

}  // namespace
