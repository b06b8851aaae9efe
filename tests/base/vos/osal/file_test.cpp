// File functions, in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/vos/kernel/vos_error.h"
#include "base/vos/osal/vos_osal.h"
#include "support/process.h"

namespace {

// False both for a missing path and for one that is not a directory.
bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(VosFile, CreateDirExMakesEveryLevelOwnerOnly) {
  orv::test::TempDir tmp;
  const std::string base = tmp.path() + "/a/b/c";
  // Called with a trailing slash here and without one below; both forms must work.
  EXPECT_EQ(VOS_CreateDirEx((base + "/").c_str()), 0u);
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) {
    const std::string p = tmp.path() + sub;
    ASSERT_TRUE(IsDir(p)) << p;
    struct stat st {};
    ::stat(p.c_str(), &st);
    // 077 covers the group and other permission bits, so mode 0700 leaves 0 and 0755 would leave
    // 055.
    EXPECT_EQ(st.st_mode & 077, 0u) << p;
  }
  EXPECT_EQ(VOS_CreateDirEx(base.c_str()), 0u);  // all there already
  EXPECT_EQ(VOS_CreateDirEx(nullptr), VOS_ERRNO_FILE_NULLARG);
}

TEST(VosFile, CreateDirExRefusesOverlongPathInsteadOfTruncating) {
  orv::test::TempDir tmp;
  // One component is stretched until the path passes the limit, so it is too long even before the
  // last level is added.
  std::string p = tmp.path() + "/";
  while (p.size() <= VOS_PATH_MAX_LEN) p += "x";
  p += "/deeper";
  EXPECT_EQ(VOS_CreateDirEx(p.c_str()), 1u);
  // Cutting the path to fit would have created a directory under this shortened name.
  EXPECT_FALSE(IsDir(p.substr(0, VOS_PATH_MAX_LEN)));
  EXPECT_FALSE(IsDir(p));
}

TEST(VosFile, CreateDirExReportsAFileInTheWay) {
  orv::test::TempDir tmp;
  // f is a regular file, so no directory can be made below it.
  std::ofstream(tmp.file("f")) << "x";
  EXPECT_EQ(VOS_CreateDirEx((tmp.path() + "/f/g").c_str()), 1u);
}

TEST(VosFile, ExistOpenReadCloseAndSize) {
  orv::test::TempDir tmp;
  const std::string path = tmp.file("data.bin");
  EXPECT_EQ(VOS_IsExist(path.c_str()), 1u);
  EXPECT_EQ(VOS_IsExist(nullptr), VOS_ERRNO_FILE_NULLARG);
  // Starts as a non-null dummy, so the null check below proves that a failed open clears the
  // pointer.
  FILE* f = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(VOS_OpenFile(path.c_str(), &f), VOS_ERRNO_FILE_OPEN);  // "rb+" never creates
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(VOS_GetErrorNo(), VOS_ERRNO_FILE_OPEN);
  uint32_t size = 0;
  EXPECT_EQ(VOS_GetFileSize(path.c_str(), &size), 1u);

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is opened again.
  std::ofstream(path, std::ios::binary) << "hello world";
  EXPECT_EQ(VOS_IsExist(path.c_str()), 0u);
  ASSERT_EQ(VOS_OpenFile(path.c_str(), &f), 0u);
  char buf[32] = {};
  uint32_t count = 0;
  EXPECT_EQ(VOS_ReadFile(f, buf, 5, &count), 0u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Asks for 32 bytes where 6 of the 11 remain; reaching the end still counts as success, so
  // callers must look at count.
  EXPECT_EQ(VOS_ReadFile(f, buf, sizeof buf, &count), 0u);
  EXPECT_EQ(count, 6u);  // short read at the end
  EXPECT_EQ(VOS_CloseFile(f), 0u);
  EXPECT_EQ(VOS_GetFileSize(path.c_str(), &size), 0u);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(VOS_GetFileSize(nullptr, &size), 1u);
  EXPECT_EQ(VOS_GetFileSize(path.c_str(), nullptr), 1u);
}

}  // namespace
