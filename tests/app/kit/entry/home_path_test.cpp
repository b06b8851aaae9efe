// The process entry's home path: the core's buffer is filled once per
// process, so these cases have a program of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/shell/headless_host.h"
#include "platform/testing/scoped_runtime.h"
#include "security/doclist/mavlen.h"

namespace orv::app::test {
namespace {

bool BufferIsZero() {
  return std::all_of(std::begin(g_homePath), std::end(g_homePath), [](char c) { return c == 0; });
}

std::string PathOf(std::size_t bytes) {
  std::string path = "/home/documents/";
  while (path.size() < bytes) path += "x";
  return path;
}

TEST(HomePath, APathWithRoomForItsTerminatorIsCopiedAndALongerOneEndsTheStart) {
  platform::testing::ScopedRuntime rt;
  ASSERT_EQ(sizeof g_homePath, 1024u);
  const std::string fits = PathOf(1023);
  EXPECT_TRUE(shell::copyHomePath(fits));
  EXPECT_EQ(std::memcmp(g_homePath, fits.data(), fits.size()), 0);
  EXPECT_EQ(g_homePath[1023], '\0');
  EXPECT_EQ(std::string(g_homePath), fits);
  EXPECT_TRUE(rt.takeExits().empty());

  for (std::size_t bytes : {1024u, 2000u}) {
    SCOPED_TRACE(bytes);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(shell::copyHomePath(PathOf(bytes)));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("documents path too long"), std::string::npos);
    EXPECT_EQ(rt.takeExits(), std::vector<int>{1});
    EXPECT_TRUE(BufferIsZero());
  }

  // A shorter path after a longer one leaves nothing of the longer behind.
  EXPECT_TRUE(shell::copyHomePath(fits));
  EXPECT_TRUE(shell::copyHomePath("/short"));
  EXPECT_EQ(std::string(g_homePath), "/short");
  EXPECT_TRUE(std::all_of(g_homePath + 6, std::end(g_homePath), [](char c) { return c == 0; }));
}

}  // namespace
}  // namespace orv::app::test
