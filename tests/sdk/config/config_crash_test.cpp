// A process killed while it rewrites BaseConfig leaves the old file or the
// new one, never a cut or empty one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "config_fixture.h"
#include "sdk/config/config.h"

namespace orv::sdk::test {
namespace {

// Rewrites BaseConfig for ever, user name and app name equal in every
// version; one byte on `progress` after each finished write.
[[noreturn]] void RewriteForever(int progress) {
  for (unsigned n = 0;; ++n) {
    Param p;
    p.user = p.appName = "user" + std::to_string(n) + std::string(n % 300, 'x');
    if (Orvanta_SDK_Config_SaveBaseConfig(p.Build()) != 0 || Orvanta_SDK_Config_SyncBaseConfig() != 0) {
      _exit(3);
    }
    const char byte = 1;
    if (write(progress, &byte, 1) != 1) _exit(4);
  }
}

TEST_F(ConfigTest, KilledRewriterAlwaysLeavesAReadableBaseConfig) {
  Param first;
  first.user = first.appName = "first";
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(first.Build()), 0);
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      RewriteForever(fds[1]);
    }
    close(fds[1]);
    // Kill at a random moment: after some finished writes, plus a random
    // spin inside the next one.
    const int writes = int(random() % 4);
    char byte;
    for (int i = 0; i < writes; ++i) ASSERT_EQ(read(fds[0], &byte, 1), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    close(fds[0]);

    ASSERT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 0);
    auto base = Orvanta_SDK_Config_GetBaseConfig();
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->userName);
    EXPECT_EQ(base->userName, base->appName);
    EXPECT_TRUE(*base->userName == "first" || base->userName->rfind("user", 0) == 0) << *base->userName;
  }
  // The writer that comes after still works.
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(first.Build()), 0);
  ASSERT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 0);
  EXPECT_EQ(Orvanta_SDK_Config_GetBaseConfig()->userName, "first");
}

}  // namespace
}  // namespace orv::sdk::test
