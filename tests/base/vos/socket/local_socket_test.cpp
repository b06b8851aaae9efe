/*
 * Tests the local socket that one thread uses to wake another out of select. A server socket
 * creates a file in the documents directory, a client connects to it by that path, and the
 * accepted descriptor becomes readable when the client sends a notification. The order is create
 * server, create client, connect, accept, and the file is gone once the connect has succeeded.
 * Counters of sent and received bytes and a record of pauses show what the calls did.
 */
#include <errno.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "socket_fixture.h"
#include "support/process.h"

namespace orv::vos::test {
namespace {

class LocalSocketTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    // Must precede any socket call in a test, because the socket file is made in this directory
    // and Path() looks for it there.
    VOS_SetDocumentsDir(dir_.path().c_str());
  }
  std::string Path() const { return dir_.file("kvy_loc_soc_" + std::to_string(::getpid())); }
  static bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so even a dangling link would count as present.
    return ::lstat(path.c_str(), &st) == 0;
  }
  orv::test::TempDir dir_;
};

// With 0 seconds this only polls. A closed peer also makes the descriptor readable, which the test
// below uses to detect the end of the connection.
bool Readable(int fd, long seconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval tv{seconds, 0};
  return VOS_Select(fd + 1, &set, nullptr, nullptr, &tv) == 1 && FD_ISSET(fd, &set);
}

TEST_F(LocalSocketTest, NotifyWakesASelectAndTheReadDrainsIt) {
  Fd server(VOS_CreateLocalServerSocket());
  ASSERT_GE(server.get(), 0);
  EXPECT_TRUE(Exists(Path()));
  Fd client(VOS_CreateLocalClientSocket());
  ASSERT_GE(client.get(), 0);
  EXPECT_EQ(VOS_Connect2LocalSeverSocket(client.get()), 0u);
  EXPECT_FALSE(Exists(Path()));  // gone once connected
  Fd accepted(VOS_AcceptLocalClientSocket(server.get()));
  ASSERT_GE(accepted.get(), 0);
  EXPECT_FALSE(Readable(accepted.get(), 0));

  // Another thread wakes the select this thread is blocked in.
  std::thread notifier([&] { EXPECT_EQ(VOS_NotifyLocalServerSocket(client.get()), 0u); });
  EXPECT_TRUE(Readable(accepted.get(), 10));
  notifier.join();
  EXPECT_EQ(VOS_NotifyLocalServerSocket(client.get()), 0u);

  char buf[16] = {};
  char peek[4] = {};
  // Two notifications have put one byte each in the socket. Peeking leaves them there, so the read
  // below still has both to drain.
  ASSERT_EQ(::recv(accepted.get(), peek, sizeof peek, MSG_PEEK), 2);
  EXPECT_EQ(peek[0], 0x4C);
  EXPECT_EQ(VOS_ReadNotifyLocalServerSocket(accepted.get(), buf, sizeof buf), 0u);
  EXPECT_FALSE(Readable(accepted.get(), 0));
  EXPECT_EQ(g_ulLocalSocketSend.load(), 2u);
  EXPECT_EQ(g_ulLocalSocketRecv.load(), 2u);

  // The writer gone: the read end reports failure instead of looping.
  client.reset();
  // Readable here means end of stream, since the earlier read took all the data.
  EXPECT_TRUE(Readable(accepted.get(), 10));
  EXPECT_EQ(VOS_ReadNotifyLocalServerSocket(accepted.get(), buf, sizeof buf), 1u);
  EXPECT_EQ(VOS_ReadNotifyLocalServerSocket(accepted.get(), nullptr, 4), 1u);
  EXPECT_TRUE(Pauses().empty());

  // The name is free again for a later server.
  Fd again(VOS_CreateLocalServerSocket());
  ASSERT_GE(again.get(), 0);
  Fd client2(VOS_CreateLocalClientSocket());
  EXPECT_EQ(VOS_Connect2LocalSeverSocket(client2.get()), 0u);
}

TEST_F(LocalSocketTest, ConnectWithoutServerTriesThreeTimes) {
  Fd client(VOS_CreateLocalClientSocket());
  EXPECT_EQ(VOS_Connect2LocalSeverSocket(client.get()), 1u);
  // Three tries have two pauses of 100000 microseconds between them, and none follows the last
  // failure.
  EXPECT_EQ(Pauses(), (std::vector<uint64_t>{100'000, 100'000}));
  EXPECT_EQ(VOS_NotifyLocalServerSocket(client.get()), 1u);
  EXPECT_EQ(g_ulLocalSocketSend.load(), 0u);
}

TEST_F(LocalSocketTest, NotifyNeverBlocksOnAFullSocket) {
  Fd server(VOS_CreateLocalServerSocket());
  Fd client(VOS_CreateLocalClientSocket());
  ASSERT_EQ(VOS_Connect2LocalSeverSocket(client.get()), 0u);
  Fd accepted(VOS_AcceptLocalClientSocket(server.get()));
  ASSERT_GE(accepted.get(), 0);
  // Nobody drains: far more wake-ups than the socket can hold.
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(VOS_NotifyLocalServerSocket(client.get()), 0u) << i;
  // Each call above returned 0 even with the socket full, so only this counter tells how many
  // bytes really went in.
  uint32_t sent = g_ulLocalSocketSend.load();
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, 20000u);
  char buf[4096];
  EXPECT_EQ(VOS_ReadNotifyLocalServerSocket(accepted.get(), buf, sizeof buf), 0u);
  // A single read call must collect everything, even when more was sent than its 4096-byte buffer
  // holds.
  EXPECT_EQ(g_ulLocalSocketRecv.load(), sent);
}

TEST_F(LocalSocketTest, PathLongerThanTheSocketAddressIsRefused) {
  // The 100 letters and the 13 characters of "/kvy_loc_soc_" make 113 before the temporary
  // directory and process id are added, which is already beyond the 108 bytes of a Linux socket
  // address.
  std::string deep = dir_.path() + "/" + std::string(100, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  VOS_SetDocumentsDir(deep.c_str());
  EXPECT_EQ(VOS_CreateLocalServerSocket(), -1);
  std::string full = deep + "/kvy_loc_soc_" + std::to_string(::getpid());
  EXPECT_FALSE(Exists(full));
  // Cut to the address length the name would land elsewhere: nothing made.
  EXPECT_FALSE(Exists(full.substr(0, 103)));
  Fd client(VOS_CreateLocalClientSocket());
  EXPECT_EQ(VOS_Connect2LocalSeverSocket(client.get()), 1u);
  // The path is refused before any attempt, unlike a missing server, which costs two pauses.
  EXPECT_TRUE(Pauses().empty());
}

}  // namespace
}  // namespace orv::vos::test
