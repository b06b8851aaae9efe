// Virtual sockets end to end: calls from plain threads go through the VSOCK
// task of the real task tree into the user-space stack, out of a TUN device
// and into the Linux kernel, where the echo servers answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/resources.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/stack/stack.h"
#include "tunnel/vsock/vsock.h"
#include "tunnel/vsock/vsock_priv.h"
#include "vsock_env.h"

namespace {

using namespace std::chrono_literals;
using vsocktest::Eventually;

sockaddr_in Kernel(uint16_t port, const char* address = vsocktest::kKernelAddr) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = vsocktest::NetworkAddr(address);
  return sin;
}

int Connect(int fd, const sockaddr_in& to) {
  return kvy_connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return v;
}

// Sends everything on a blocking socket; false on an error.
bool SendAll(int fd, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const int n = kvy_send(fd, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Receives exactly n bytes on a blocking socket (fewer on an error or end).
std::vector<uint8_t> RecvExact(int fd, size_t n) {
  std::vector<uint8_t> out(n);
  size_t done = 0;
  while (done < n) {
    const int got = kvy_recv(fd, out.data() + done, static_cast<int>(n - done), 0);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return out;
}

int SetTimeout(int fd, int name, uint32_t seconds, uint32_t micros) {
  const uint32_t value[2] = {seconds, micros};
  return kvy_setsockopt(fd, KVY_SOL_SOCKET, name, value, sizeof value);
}

int SetNonBlocking(int fd, int on) { return kvy_ioctl(fd, FIONBIO, &on); }

bool WaitParked(uint32_t atLeast) {
  return Eventually([&] { return g_ulVsockParkedEvents.load() >= atLeast; });
}

// A clock that runs `offset` seconds ahead of the monotonic clock.
std::atomic<uint32_t> g_clockOffset{0};
void AheadClock(uint32_t* seconds, uint32_t* micros) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *seconds = static_cast<uint32_t>(ts.tv_sec) + g_clockOffset.load();
  *micros = static_cast<uint32_t>(ts.tv_nsec / 1000);
}

class Vsock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vsocktest::NetworkProblem().empty()) {
      if (vsocktest::InCi()) FAIL() << vsocktest::NetworkProblem();
      GTEST_SKIP() << vsocktest::NetworkProblem();
    }
    CMTM_SetState(CMTM_STATE_ONLINE, 0);
    g_bTunnelSuspend.store(0);
    resources_.Start();
  }
  void TearDown() override {
    CMTM_SetState(CMTM_STATE_ONLINE, 0);
    g_bTunnelSuspend.store(0);
    VSOCK_SetClock(nullptr);
    for (int fd : open_) kvy_close(fd);
    // Every parked call and waiting select has been answered.
    EXPECT_TRUE(Eventually([] { return g_ulVsockParkedEvents.load() == 0; }));
    EXPECT_EQ(g_ulVsockWaitingSelects.load(), 0u);
    resources_.ExpectBack();
  }
  int Open(int type) {
    const int fd = kvy_socket(AF_INET, type, 0);
    if (fd > 0) open_.push_back(fd);
    return fd;
  }
  // A blocking TCP socket connected to the echo server.
  int Echo() {
    const int fd = Open(SOCK_STREAM);
    EXPECT_GT(fd, 0);
    EXPECT_EQ(Connect(fd, Kernel(vsocktest::kTcpEchoPort)), 0);
    return fd;
  }
  void Forget(int fd) { std::erase(open_, fd); }

 private:
  std::vector<int> open_;
  orv::test::ResourceCheck resources_ = orv::test::ResourceCheck::ForTcpClients();
};

TEST(VsockState, CallsBeforeTheLibraryStartsAreRefused) {
  EXPECT_EQ(vsocktest::ResultsBeforeInit().socket, -1);
  EXPECT_EQ(vsocktest::ResultsBeforeInit().connect, -1);
  EXPECT_EQ(vsocktest::ResultsBeforeInit().close, -1);
}

TEST_F(Vsock, BlockingTcpEchoKeepsDataIntactAndNamesBothEnds) {
  const int fd = Echo();
  const std::vector<uint8_t> data = Pattern(200 * 1024, 1);
  // The echo flows back while we send: receive on a second thread.
  auto back = std::async(std::launch::async, [&] { return RecvExact(fd, data.size()); });
  ASSERT_TRUE(SendAll(fd, data));
  ASSERT_EQ(back.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(back.get(), data);

  sockaddr_in peer{};
  int length = sizeof peer;
  ASSERT_EQ(kvy_getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length), 0);
  EXPECT_EQ(length, static_cast<int>(sizeof peer));
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(peer.sin_addr.s_addr, vsocktest::NetworkAddr(vsocktest::kKernelAddr));
  EXPECT_EQ(ntohs(peer.sin_port), vsocktest::kTcpEchoPort);
  sockaddr_in local{};
  length = sizeof local;
  ASSERT_EQ(kvy_getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), vsocktest::kStackAddrHost);
  EXPECT_NE(local.sin_port, 0);
  // The last peer that carried data is the echo server.
  EXPECT_EQ(g_ulLastUseServerIP.load(), vsocktest::NetworkAddr(vsocktest::kKernelAddr));
  EXPECT_EQ(ntohs(g_usLastUseServerPort.load()), vsocktest::kTcpEchoPort);
}

TEST_F(Vsock, NonBlockingConnectCompletesThroughSelectAndReportsConnectedOnce) {
  const int fd = Open(SOCK_STREAM);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(SetNonBlocking(fd, 1), 0);
  const sockaddr_in to = Kernel(vsocktest::kTcpEchoPort);
  ASSERT_EQ(Connect(fd, to), -36);
  KVY_FD_SET_S w{};
  KVY_FD_SET(fd, w.aulBits);
  timeval limit{10, 0};
  ASSERT_EQ(kvy_select(fd + 1, nullptr, w.aulBits, nullptr, &limit), 1);
  EXPECT_TRUE(KVY_FD_ISSET(fd, w.aulBits));
  EXPECT_EQ(Connect(fd, to), 0);    // the first "already connected" is success
  EXPECT_EQ(Connect(fd, to), -57);  // later ones are not

  const std::vector<uint8_t> data = Pattern(3000, 2);
  std::vector<uint8_t> back;
  size_t sent = 0;
  std::vector<uint8_t> buf(4096);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((back.size() < data.size()) && std::chrono::steady_clock::now() < end) {
    if (sent < data.size()) {
      const int n = kvy_send(fd, data.data() + sent, static_cast<int>(data.size() - sent), 0);
      if (n > 0) sent += static_cast<size_t>(n);
      else ASSERT_EQ(n, -35);
    }
    KVY_FD_SET_S r{};
    KVY_FD_SET(fd, r.aulBits);
    timeval shortWait{0, 200000};
    ASSERT_GE(kvy_select(fd + 1, r.aulBits, nullptr, nullptr, &shortWait), 0);
    const int got = kvy_recv(fd, buf.data(), static_cast<int>(buf.size()), 0);
    if (got > 0) back.insert(back.end(), buf.begin(), buf.begin() + got);
    else ASSERT_EQ(got, -35);
  }
  EXPECT_EQ(back, data);
}

TEST_F(Vsock, UdpDatagramsEchoThroughAConnectedSocket) {
  const int fd = Open(SOCK_DGRAM);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(Connect(fd, Kernel(vsocktest::kUdpEchoPort)), 0);
  ASSERT_EQ(SetTimeout(fd, KVY_SO_RCVTIMEO, 1, 0), 0);
  const std::vector<uint8_t> data = Pattern(1200, 3);
  std::vector<uint8_t> back(2048);
  int got = -61;
  // A datagram may be lost; a few tries are bounded by the receive time-out.
  for (int attempt = 0; attempt < 5 && got == -61; ++attempt) {
    ASSERT_EQ(kvy_send(fd, data.data(), static_cast<int>(data.size()), 0), static_cast<int>(data.size()));
    got = kvy_recv(fd, back.data(), static_cast<int>(back.size()), 0);
  }
  ASSERT_EQ(got, static_cast<int>(data.size()));
  back.resize(static_cast<size_t>(got));
  EXPECT_EQ(back, data);
}

TEST_F(Vsock, BlockingRecvEndsWithTimedOutAfterItsReceiveTimeout) {
  const int fd = Echo();
  ASSERT_EQ(SetTimeout(fd, KVY_SO_RCVTIMEO, 2, 0), 0);
  uint32_t value[2] = {};
  int length = sizeof value;
  ASSERT_EQ(kvy_getsockopt(fd, KVY_SOL_SOCKET, KVY_SO_RCVTIMEO, value, &length), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(value[0], 2u);
  char c = 0;
  EXPECT_EQ(kvy_recv(fd, &c, 1, 0), -61);
}

TEST_F(Vsock, ParkedCallsEndWhenTheSocketTurnsNonBlockingOrShutsOrTheTunnelGoesOffline) {
  struct Case {
    const char* what;
    int expected;
  };
  for (const Case c : {Case{"FIONBIO", -35}, Case{"shutdown", -59}, Case{"offline", -45}}) {
    SCOPED_TRACE(c.what);
    const int fd = Echo();
    auto recv = std::async(std::launch::async, [fd] {
      char b[16];
      return kvy_recv(fd, b, sizeof b, 0);
    });
    ASSERT_TRUE(WaitParked(1));
    const std::string what = c.what;
    if (what == "FIONBIO") {
      EXPECT_EQ(SetNonBlocking(fd, 1), 0);
    } else if (what == "shutdown") {
      EXPECT_EQ(kvy_shutdown(fd, 0), 0);
    } else {
      CMTM_SetState(CMTM_STATE_OFFLINE, 0);
    }
    ASSERT_EQ(recv.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(recv.get(), c.expected);
    if (what == "shutdown") {
      char b = 0;
      EXPECT_EQ(kvy_recv(fd, &b, 1, 0), -1);  // the receiving side stays shut
    }
    CMTM_SetState(CMTM_STATE_ONLINE, 0);
  }
}

// Reads a stream until `n` bytes came (fewer on its end or an error).
std::vector<uint8_t> ReadStream(KVY_RECV_STREAM* stream, size_t n, int chunk) {
  std::vector<uint8_t> got(n);
  size_t done = 0;
  while (done < n) {
    const int k = kvy_recv_stream_read(stream, got.data() + done, std::min(chunk, static_cast<int>(n - done)), 5000);
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
  got.resize(done);
  return got;
}

TEST_F(Vsock, ReceiveStreamsCarryEveryByteInOrderThroughASmallBuffer) {
  const int fd = Echo();
  ASSERT_EQ(kvy_send(fd, "early", 5, 0), 5);
  // Bytes that landed before the stream opened come first.
  ASSERT_TRUE(Eventually([fd] {
    int pending = 0;
    return kvy_ioctl(fd, FIONREAD, &pending) == 0 && pending == 5;
  }));
  KVY_RECV_STREAM* stream = kvy_recv_stream_open(fd, 4096);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadStream(stream, 5, 3), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'y'}));
  // Far more than the stream's buffer and the window: the buffer fills,
  // the window shuts, and reading opens both again.
  const std::vector<uint8_t> data = Pattern(400 * 1024, 5);
  auto sent = std::async(std::launch::async, [&] { return SendAll(fd, data); });
  EXPECT_EQ(ReadStream(stream, data.size(), 1000), data);
  ASSERT_EQ(sent.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(g_ulLastUseServerIP.load(), vsocktest::NetworkAddr(vsocktest::kKernelAddr));
  // Nothing more: the wait ends empty-handed, not before its time.
  char b = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kvy_recv_stream_read(stream, &b, 1, 300), -35);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  kvy_recv_stream_close(stream);
  // The socket stays usable without it.
  ASSERT_EQ(kvy_send(fd, "z", 1, 0), 1);
  EXPECT_EQ(RecvExact(fd, 1), std::vector<uint8_t>({'z'}));
}

TEST_F(Vsock, ReceiveStreamsEndWithThePeersCloseOrTheirSocketsFate) {
  struct Case {
    const char* what;
    int expected;
  };
  for (const Case c : {Case{"peer closes", 0}, Case{"shutdown", -59}, Case{"close", -38}, Case{"offline", -45}}) {
    SCOPED_TRACE(c.what);
    const int fd = Echo();
    KVY_RECV_STREAM* stream = kvy_recv_stream_open(fd, 1024);
    ASSERT_NE(stream, nullptr);
    // A reader waiting when the end comes; bytes still buffered come first.
    ASSERT_EQ(kvy_send(fd, "abc", 3, 0), 3);
    EXPECT_EQ(ReadStream(stream, 1, 1), std::vector<uint8_t>({'a'}));
    ASSERT_TRUE(Eventually([fd] {
      int pending = -1;
      return kvy_ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
    }));
    auto rest = std::async(std::launch::async, [stream] { return ReadStream(stream, 10, 10); });
    const std::string what = c.what;
    if (what == "peer closes") {
      EXPECT_EQ(kvy_shutdown(fd, 1), 0);  // the echo server closes after our end
    } else if (what == "shutdown") {
      EXPECT_EQ(kvy_shutdown(fd, 0), 0);
    } else if (what == "close") {
      EXPECT_EQ(kvy_close(fd), 0);
      Forget(fd);
    } else {
      CMTM_SetState(CMTM_STATE_OFFLINE, 0);
    }
    ASSERT_EQ(rest.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(rest.get(), std::vector<uint8_t>({'b', 'c'}));
    char b = 0;
    EXPECT_EQ(kvy_recv_stream_read(stream, &b, 1, 0), c.expected);
    kvy_recv_stream_close(stream);
    CMTM_SetState(CMTM_STATE_ONLINE, 0);
  }
  EXPECT_EQ(kvy_recv_stream_open(3000, 1024), nullptr);  // no such socket
}

TEST_F(Vsock, OfflineTunnelRefusesCallsButStillCloses) {
  const int fd = Open(SOCK_STREAM);
  ASSERT_GT(fd, 0);
  CMTM_SetState(CMTM_STATE_OFFLINE, 0);
  EXPECT_EQ(kvy_socket(AF_INET, SOCK_STREAM, 0), -45);
  EXPECT_EQ(Connect(fd, Kernel(vsocktest::kTcpEchoPort)), -1);  // needs a logged-in tunnel
  EXPECT_EQ(kvy_send(fd, "x", 1, 0), -1);
  char b = 0;
  EXPECT_EQ(kvy_recv(fd, &b, 1, 0), -45);
  EXPECT_EQ(kvy_close(fd), 0);
  Forget(fd);
  CMTM_SetState(CMTM_STATE_ONLINE, 0);
  EXPECT_EQ(kvy_close(fd), -38);  // the record went with the close
}

TEST_F(Vsock, SelectHonoursZeroFiniteAndInfiniteTimeOuts) {
  const int fd = Echo();
  KVY_FD_SET_S r{};
  KVY_FD_SET(fd, r.aulBits);
  timeval zero{0, 0};
  EXPECT_EQ(kvy_select(fd + 1, r.aulBits, nullptr, nullptr, &zero), 0);
  EXPECT_FALSE(KVY_FD_ISSET(fd, r.aulBits));

  KVY_FD_SET(fd, r.aulBits);
  timeval half{0, 500000};
  EXPECT_EQ(kvy_select(fd + 1, r.aulBits, nullptr, nullptr, &half), 0);

  // Without a time-out the select waits until the echo makes fd readable.
  KVY_FD_SET_S forever{};
  KVY_FD_SET(fd, forever.aulBits);
  auto sel = std::async(std::launch::async,
                        [&] { return kvy_select(fd + 1, forever.aulBits, nullptr, nullptr, nullptr); });
  ASSERT_TRUE(Eventually([] { return g_ulVsockWaitingSelects.load() >= 1; }));
  EXPECT_EQ(sel.wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(kvy_send(fd, "ping", 4, 0), 4);
  ASSERT_EQ(sel.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sel.get(), 1);
  EXPECT_TRUE(KVY_FD_ISSET(fd, forever.aulBits));
  EXPECT_EQ(RecvExact(fd, 4), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
}

// Many selects wait at once: the task polls them together, yet each one
// hears only of its own descriptors, and a descriptor closed under one of
// them ends that one alone with -9.
TEST_F(Vsock, WaitingSelectsEachSeeOnlyTheirOwnReadyDescriptors) {
  constexpr int kSockets = 24;
  std::vector<int> fds;
  for (int i = 0; i < kSockets; ++i) fds.push_back(Echo());
  const int closing = Open(SOCK_STREAM);
  ASSERT_GT(closing, 0);
  const int top = std::max(*std::max_element(fds.begin(), fds.end()), closing);
  // Select i watches socket i, and an even one also the odd socket after it.
  std::vector<KVY_FD_SET_S> sets(kSockets + 1);
  std::vector<std::future<int>> waits;
  for (int i = 0; i <= kSockets; ++i) {
    KVY_FD_SET_S& set = sets[static_cast<size_t>(i)];
    if (i == kSockets) {
      KVY_FD_SET(closing, set.aulBits);
    } else {
      KVY_FD_SET(fds[static_cast<size_t>(i)], set.aulBits);
      if (i % 2 == 0) KVY_FD_SET(fds[static_cast<size_t>(i + 1)], set.aulBits);
    }
    waits.push_back(std::async(std::launch::async,
                               [&set, top] { return kvy_select(top + 1, set.aulBits, nullptr, nullptr, nullptr); }));
  }
  ASSERT_TRUE(Eventually([] { return g_ulVsockWaitingSelects.load() == kSockets + 1; }));
  // The even sockets turn readable.
  for (int i = 0; i < kSockets; i += 2) ASSERT_EQ(kvy_send(fds[static_cast<size_t>(i)], "e", 1, 0), 1);
  for (int i = 0; i < kSockets; i += 2) {
    ASSERT_EQ(waits[static_cast<size_t>(i)].wait_for(10s), std::future_status::ready) << i;
    EXPECT_EQ(waits[static_cast<size_t>(i)].get(), 1);
    KVY_FD_SET_S only{};
    KVY_FD_SET(fds[static_cast<size_t>(i)], only.aulBits);
    EXPECT_EQ(std::memcmp(sets[static_cast<size_t>(i)].aulBits, only.aulBits, sizeof only.aulBits), 0) << i;
  }
  EXPECT_EQ(g_ulVsockWaitingSelects.load(), static_cast<uint32_t>(kSockets / 2 + 1));
  for (int i = 1; i < kSockets; i += 2) {
    EXPECT_EQ(waits[static_cast<size_t>(i)].wait_for(0s), std::future_status::timeout) << i;
  }
  // A descriptor closed under a waiting select ends that select alone.
  ASSERT_EQ(kvy_close(closing), 0);
  Forget(closing);
  ASSERT_EQ(waits[kSockets].wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waits[kSockets].get(), -9);
  EXPECT_TRUE(Eventually([] { return g_ulVsockWaitingSelects.load() == kSockets / 2; }));
  // Then the odd ones.
  for (int i = 1; i < kSockets; i += 2) ASSERT_EQ(kvy_send(fds[static_cast<size_t>(i)], "o", 1, 0), 1);
  for (int i = 1; i < kSockets; i += 2) {
    ASSERT_EQ(waits[static_cast<size_t>(i)].wait_for(10s), std::future_status::ready) << i;
    EXPECT_EQ(waits[static_cast<size_t>(i)].get(), 1);
    EXPECT_TRUE(KVY_FD_ISSET(fds[static_cast<size_t>(i)], sets[static_cast<size_t>(i)].aulBits));
  }
  for (int fd : fds) EXPECT_EQ(RecvExact(fd, 1).size(), 1u);
}

TEST_F(Vsock, SelectWhoseStackSelectFailsReturnsTheErrorInsteadOfWaiting) {
  ASSERT_GT(Open(SOCK_STREAM), 0);  // keeps the task's descriptor table alive
  const int fd = Open(SOCK_STREAM);
  ASSERT_GT(fd, 0);
  ASSERT_EQ(kvy_close(fd), 0);
  Forget(fd);
  KVY_FD_SET_S r{};
  KVY_FD_SET(fd, r.aulBits);
  auto sel = std::async(std::launch::async, [&] { return kvy_select(fd + 1, r.aulBits, nullptr, nullptr, nullptr); });
  ASSERT_EQ(sel.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sel.get(), -9);
  timeval bad{0, 1000000};
  EXPECT_EQ(kvy_select(fd + 1, r.aulBits, nullptr, nullptr, &bad), -22);
}

TEST_F(Vsock, SuspendedTunnelDropsDatagramsButAsksStreamsToRetry) {
  const int tcp = Echo();
  const int udp = Open(SOCK_DGRAM);
  ASSERT_GT(udp, 0);
  ASSERT_EQ(Connect(udp, Kernel(vsocktest::kUdpEchoPort)), 0);
  g_bTunnelSuspend.store(1);
  EXPECT_EQ(kvy_send(tcp, "abc", 3, 0), -35);
  EXPECT_EQ(kvy_send(udp, "abcd", 4, 0), 4);
  g_bTunnelSuspend.store(0);
  // Nothing of the refused stream bytes went out: the echo holds only what
  // is sent after the resume.
  ASSERT_EQ(kvy_send(tcp, "xyz", 3, 0), 3);
  EXPECT_EQ(RecvExact(tcp, 3), (std::vector<uint8_t>{'x', 'y', 'z'}));
  timeval zero{0, 0};
  KVY_FD_SET_S r{};
  KVY_FD_SET(tcp, r.aulBits);
  EXPECT_EQ(kvy_select(tcp + 1, r.aulBits, nullptr, nullptr, &zero), 0);
}

TEST_F(Vsock, ArgumentAndDirectionRules) {
  const int fd = Echo();
  EXPECT_EQ(kvy_shutdown(fd, 3), -1);
  int one = 1;
  EXPECT_EQ(kvy_setsockopt(fd, KVY_SOL_SOCKET, 4, &one, sizeof one), -1);
  EXPECT_EQ(kvy_setsockopt(fd, KVY_SOL_SOCKET, KVY_SO_RCVTIMEO, &one, sizeof one), -19);
  // 0 s 0 us means no time-out, in both directions.
  for (const int name : {KVY_SO_RCVTIMEO, KVY_SO_SNDTIMEO}) {
    ASSERT_EQ(SetTimeout(fd, name, 5, 0), 0);
    ASSERT_EQ(SetTimeout(fd, name, 0, 0), 0);
    uint32_t value[2] = {};
    int length = sizeof value;
    ASSERT_EQ(kvy_getsockopt(fd, KVY_SOL_SOCKET, name, value, &length), 0);
    EXPECT_EQ(value[0], 2147483647u) << name;
    EXPECT_EQ(value[1], 2147483647u) << name;
  }
  // Unknown descriptors.
  EXPECT_EQ(kvy_close(3000), -38);
  char b = 0;
  EXPECT_EQ(kvy_recv(3000, &b, 1, 0), -38);
  // A shut sending side refuses connect and send.
  ASSERT_EQ(kvy_shutdown(fd, 1), 0);
  EXPECT_EQ(kvy_send(fd, "x", 1, 0), -1);
  EXPECT_EQ(Connect(fd, Kernel(vsocktest::kTcpEchoPort)), -59);
  EXPECT_EQ(kvy_setusetls(-1), -22);
}

TEST_F(Vsock, UseTlsRegistersTheLocalPortAndCloseUnregistersIt) {
  const int fd = Echo();
  sockaddr_in local{};
  int length = sizeof local;
  ASSERT_EQ(kvy_getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const uint16_t port = ntohs(local.sin_port);
  // Without a gateway the request cannot be sent; the action stays pending.
  kvy_setusetls(fd);
  uint16_t action = 0xFFFF;
  ASSERT_EQ(CMTM_GetPortAction(port, &action), 1u);
  EXPECT_EQ(action, CMTM_PORT_REGISTER);
  ASSERT_EQ(kvy_close(fd), 0);
  Forget(fd);
  ASSERT_EQ(CMTM_GetPortAction(port, &action), 1u);
  EXPECT_EQ(action, CMTM_PORT_UNREGISTER);
  CMTM_ClearPortActions();
}

TEST_F(Vsock, BlockingConnectToAClosedPortIsRefused) {
  const int fd = Open(SOCK_STREAM);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(Connect(fd, Kernel(vsocktest::kClosedPort)), -62);
}

TEST_F(Vsock, BlockingConnectThatIsNeverAnsweredTimesOutAfterNinetySeconds) {
  g_clockOffset.store(0);
  VSOCK_SetClock(AheadClock);
  const int fd = Open(SOCK_STREAM);
  ASSERT_GT(fd, 0);
  // Forwarding is off in the namespace: the kernel drops the SYN.
  auto conn = std::async(std::launch::async, [&] { return Connect(fd, Kernel(80, "198.18.0.77")); });
  ASSERT_TRUE(WaitParked(1));
  // The offset adds to the real time since the call began, which a loaded
  // machine stretches: ten seconds short of the limit still means early.
  g_clockOffset.store(80);
  EXPECT_EQ(conn.wait_for(1s), std::future_status::timeout);
  g_clockOffset.store(91);
  ASSERT_EQ(conn.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(conn.get(), -61);
}

TEST_F(Vsock, TaskPollsFastWhileDataFlowsAndSlowsAMinuteAfterTheLastTraffic) {
  g_clockOffset.store(0);
  VSOCK_SetClock(AheadClock);
  const int fd = Echo();
  ASSERT_EQ(kvy_send(fd, "hi", 2, 0), 2);
  EXPECT_EQ(g_ulEvtWaitTime.load(), 10u);
  EXPECT_EQ(RecvExact(fd, 2).size(), 2u);
  g_clockOffset.store(59);
  char b = 0;
  EXPECT_EQ(kvy_recv(3000, &b, 1, 0), -38);  // a pass of the task at +59 s
  EXPECT_EQ(g_ulEvtWaitTime.load(), 10u);
  g_clockOffset.store(62);
  EXPECT_TRUE(Eventually([] { return g_ulEvtWaitTime.load() == 300u; }));
}

TEST_F(Vsock, ConcurrentCallersOnOwnSocketsEachGetTheirOwnBytes) {
  constexpr int kThreads = 8;
  std::vector<std::future<bool>> done;
  for (int t = 0; t < kThreads; ++t) {
    done.push_back(std::async(std::launch::async, [t] {
      const int fd = kvy_socket(AF_INET, SOCK_STREAM, 0);
      if (fd <= 0 || Connect(fd, Kernel(vsocktest::kTcpEchoPort)) != 0) return false;
      const std::vector<uint8_t> data = Pattern(8 * 1024, static_cast<uint32_t>(t + 10));
      bool ok = true;
      for (size_t off = 0; ok && off < data.size(); off += 1024) {
        const std::vector<uint8_t> piece(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off) + 1024);
        ok = SendAll(fd, piece) && RecvExact(fd, piece.size()) == piece;
      }
      return kvy_close(fd) == 0 && ok;
    }));
  }
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
}

TEST_F(Vsock, TwoParkedReceiversOnOneSocketAreBothServed) {
  const int fd = Echo();
  ASSERT_EQ(SetTimeout(fd, KVY_SO_RCVTIMEO, 20, 0), 0);
  auto receiver = [fd] {
    char b = 0;
    return kvy_recv(fd, &b, 1, 0);
  };
  auto first = std::async(std::launch::async, receiver);
  auto second = std::async(std::launch::async, receiver);
  ASSERT_TRUE(WaitParked(2));
  ASSERT_EQ(kvy_send(fd, "a", 1, 0), 1);
  ASSERT_TRUE(Eventually([] { return g_ulVsockParkedEvents.load() == 1; }));
  ASSERT_EQ(kvy_send(fd, "b", 1, 0), 1);
  ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 1);
}

TEST_F(Vsock, SocketTableGrowsPastItsFirst256Entries) {
  std::vector<int> fds;
  for (int i = 0; i < 260; ++i) {
    const int fd = Open(SOCK_DGRAM);
    ASSERT_GT(fd, 0) << i;
    fds.push_back(fd);
  }
  ASSERT_NE(std::find(fds.begin(), fds.end(), 256), fds.end());
  // Descriptor 256 has its record: its options answer.
  uint32_t value[2] = {};
  int length = sizeof value;
  EXPECT_EQ(kvy_getsockopt(256, KVY_SOL_SOCKET, KVY_SO_SNDTIMEO, value, &length), 0);
  for (int fd : fds) {
    EXPECT_EQ(kvy_close(fd), 0);
    Forget(fd);
  }
}

}  // namespace

namespace {

// Threads with small stacks: a thousand of them stay cheap.
template <typename F>
void RunThreads(int count, F body) {
  struct Arg {
    F* body;
    int index;
  };
  std::vector<pthread_t> threads(static_cast<size_t>(count));
  std::vector<Arg> args(static_cast<size_t>(count));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  int started = 0;
  for (int i = 0; i < count; ++i) {
    args[static_cast<size_t>(i)] = {&body, i};
    auto start = [](void* p) -> void* {
      auto* a = static_cast<Arg*>(p);
      (*a->body)(a->index);
      return nullptr;
    };
    if (pthread_create(&threads[static_cast<size_t>(i)], &attr, start, &args[static_cast<size_t>(i)]) != 0) break;
    ++started;
  }
  pthread_attr_destroy(&attr);
  for (int i = 0; i < started; ++i) pthread_join(threads[static_cast<size_t>(i)], nullptr);
  ASSERT_EQ(started, count);
}

enum class Outcome { kEchoed, kRefused, kWrong };

// One caller: its own socket, 64 KiB echoed. -12 from any call ends it as
// refused; the socket is still closed (retrying the close while the event
// table is full).
Outcome EchoOnce(int index, std::chrono::milliseconds* slowestRefusal) {
  using Clock = std::chrono::steady_clock;
  auto refused = [&](Clock::time_point since) {
    *slowestRefusal = std::max(*slowestRefusal, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since));
    return Outcome::kRefused;
  };
  auto closeIt = [](int fd) {
    const auto until = Clock::now() + 20s;
    int rc = 0;
    while ((rc = kvy_close(fd)) == KVY_ERR_NO_MEMORY && Clock::now() < until) std::this_thread::yield();
    return rc;
  };
  auto t = Clock::now();
  const int fd = kvy_socket(AF_INET, SOCK_STREAM, 0);
  if (fd == KVY_ERR_NO_MEMORY) return refused(t);
  if (fd <= 0) return Outcome::kWrong;
  Outcome out = Outcome::kEchoed;
  const std::vector<uint8_t> data = Pattern(64 * 1024, static_cast<uint32_t>(index));
  t = Clock::now();
  int rc = Connect(fd, Kernel(vsocktest::kTcpEchoPort));
  size_t sent = 0, got = 0;
  std::vector<uint8_t> back(data.size());
  while (rc == 0 && got < data.size()) {
    if (sent < data.size()) {
      t = Clock::now();
      const int n = kvy_send(fd, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 16384)), 0);
      if (n <= 0) {
        rc = n;
        break;
      }
      sent += static_cast<size_t>(n);
    }
    if (sent > got) {
      t = Clock::now();
      const int n = kvy_recv(fd, back.data() + got, static_cast<int>(sent - got), 0);
      if (n <= 0) {
        rc = n == 0 ? -1 : n;
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  if (rc == KVY_ERR_NO_MEMORY) {
    out = refused(t);
  } else if (rc != 0 || back != data) {
    out = Outcome::kWrong;
  }
  if (closeIt(fd) != 0) out = Outcome::kWrong;
  return out;
}

}  // namespace

// Packets the kernel sends in a burst all reach the stack: one lost on the
// way makes the kernel's retransmissions back off for up to two minutes,
// which is how a crowd of callers used to stall.
TEST_F(Vsock, ABurstFromTheKernelReachesTheStackWhole) {
  constexpr int kDatagrams = 4000;
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(vsocktest::kClosedPort);
  to.sin_addr.s_addr = htonl(vsocktest::kStackAddrHost);
  STACK_STATS_S before{};
  Stack_GetStats(&before);
  const std::vector<uint8_t> payload(1000, 0x5A);
  int sent = 0;
  for (int i = 0; i < kDatagrams; ++i) {
    if (sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(payload.size())) {
      ++sent;
    }
  }
  close(udp);
  EXPECT_EQ(sent, kDatagrams);
  STACK_STATS_S after{};
  EXPECT_TRUE(Eventually([&] {
    Stack_GetStats(&after);
    return after.udpNoPort - before.udpNoPort >= static_cast<uint64_t>(kDatagrams);
  }, 10s)) << "the stack saw " << after.udpNoPort - before.udpNoPort << " of " << kDatagrams;
}

// Bounded: every caller ends, echoed or refused with -12. That a refusal
// waits for nothing is shown below, where parked calls keep their events.
TEST_F(Vsock, AThousandCallersEachEchoOrAreRefused) {
  constexpr int kCallers = 1000;
  orv::test::ResourceCheck crowd = orv::test::ResourceCheck::None();
  crowd.AddThreadsAndDescriptors();
  crowd.Start();
  std::vector<Outcome> outcomes(kCallers, Outcome::kWrong);
  std::vector<std::chrono::milliseconds> slowest(kCallers, 0ms);
  const auto start = std::chrono::steady_clock::now();
  RunThreads(kCallers, [&](int i) { outcomes[static_cast<size_t>(i)] = EchoOnce(i, &slowest[static_cast<size_t>(i)]); });
  const auto took = std::chrono::steady_clock::now() - start;
  const auto echoed = std::count(outcomes.begin(), outcomes.end(), Outcome::kEchoed);
  const auto refused = std::count(outcomes.begin(), outcomes.end(), Outcome::kRefused);
  std::printf("echoed %ld refused %ld in %lld ms, slowest refusal %lld ms\n", static_cast<long>(echoed),
              static_cast<long>(refused), static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              static_cast<long long>(std::max_element(slowest.begin(), slowest.end())->count()));
  EXPECT_EQ(echoed + refused, kCallers);
  EXPECT_GT(echoed, 0);
  // Once the crowd is gone, a new caller is served at once.
  std::chrono::milliseconds none{0};
  EXPECT_EQ(EchoOnce(kCallers, &none), Outcome::kEchoed);
  crowd.ExpectBack();
}

// How long hundreds of new threads may take to reach their parked calls: a
// bound against a stall (starting them under the thread sanitizer alone
// takes about as long as the plain bound on a loaded machine).
constexpr std::chrono::milliseconds kCrowdSettles = 30s * orv::test::kSanitizerSlowdown;

// With every semaphore that calls may park on taken, a crowd of closes
// arriving at once still closes every socket: a close refused for want of a
// semaphore would leave its socket open for good.
TEST_F(Vsock, ACrowdOfClosesSucceedsWhileParkedCallsHoldEverySemaphore) {
  constexpr int kSockets = 150;
  constexpr int kParkers = 400;
  std::vector<int> sockets;
  for (int i = 0; i < kSockets; ++i) {
    const int fd = kvy_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GT(fd, 0);
    sockets.push_back(fd);
  }
  const int parked = Echo();
  std::atomic<int> refused{0};
  std::vector<int> parkResults(kParkers, 0);
  std::thread parkers([&] {
    RunThreads(kParkers, [&](int i) {
      char b = 0;
      const int rc = kvy_recv(parked, &b, 1, 0);
      if (rc == KVY_ERR_NO_MEMORY) ++refused;
      parkResults[static_cast<size_t>(i)] = rc;
    });
  });
  ASSERT_TRUE(Eventually([&] {
    return refused.load() > 0 && static_cast<int>(g_ulVsockParkedEvents.load()) + refused.load() == kParkers;
  }, kCrowdSettles)) << g_ulVsockParkedEvents.load() << " parked, " << refused.load() << " refused";
  std::vector<int> closed(kSockets, 1);
  std::latch together(kSockets);
  RunThreads(kSockets, [&](int i) {
    together.arrive_and_wait();
    closed[static_cast<size_t>(i)] = kvy_close(sockets[static_cast<size_t>(i)]);
  });
  for (int i = 0; i < kSockets; ++i) EXPECT_EQ(closed[static_cast<size_t>(i)], 0) << sockets[static_cast<size_t>(i)];
  EXPECT_EQ(kvy_close(parked), 0);
  Forget(parked);
  parkers.join();
  for (int rc : parkResults) EXPECT_TRUE(rc == KVY_ERR_NOT_SOCKET || rc == KVY_ERR_NO_MEMORY) << rc;
}

// Half of the callers park in a blocking receive that nothing answers (a
// connection to the echo server that never sends); the other half echo
// meanwhile. Parked callers may use up the events: the rest are refused at
// once, and closing the parked sockets still works and frees everything.
TEST_F(Vsock, ParkedReceiversNeverKeepOthersFromClosingOrFromBeingRefusedAtOnce) {
  constexpr int kParkers = 500;
  constexpr int kEchoers = 500;
  orv::test::ResourceCheck crowd = orv::test::ResourceCheck::None();
  crowd.AddThreadsAndDescriptors();
  crowd.Start();
  std::mutex mutex;
  std::vector<int> parkedFds;
  std::atomic<int> settled{0};     // parkers that gave up or reached their receive
  std::atomic<int> reachedRecv{0};
  std::atomic<int> recvDone{0};
  std::vector<int> parkResults(kParkers, 0);
  std::vector<Outcome> outcomes(kEchoers, Outcome::kWrong);
  std::vector<std::chrono::milliseconds> slowest(kEchoers, 0ms);
  std::thread parkers([&] {
    RunThreads(kParkers, [&](int i) {
      const int fd = kvy_socket(AF_INET, SOCK_STREAM, 0);
      if (fd <= 0) {
        parkResults[static_cast<size_t>(i)] = fd;
        ++settled;
        return;
      }
      int rc = Connect(fd, Kernel(vsocktest::kTcpEchoPort));
      {
        std::lock_guard lock(mutex);
        parkedFds.push_back(fd);  // closed by the test body, parked or not
      }
      if (rc == 0) {
        ++reachedRecv;
        ++settled;
        char b = 0;
        rc = kvy_recv(fd, &b, 1, 0);
        ++recvDone;
      } else {
        ++settled;
      }
      parkResults[static_cast<size_t>(i)] = rc;
    });
  });
  // Every parker either parked or was turned away.
  ASSERT_TRUE(Eventually([&] {
    return settled.load() == kParkers &&
           static_cast<int>(g_ulVsockParkedEvents.load()) + recvDone.load() == reachedRecv.load();
  }, kCrowdSettles));
  std::printf("parked %u of %d parkers\n", g_ulVsockParkedEvents.load(), kParkers);
  const uint32_t parkedBefore = g_ulVsockParkedEvents.load();
  const int doneBefore = recvDone.load();
  RunThreads(kEchoers, [&](int i) { outcomes[static_cast<size_t>(i)] = EchoOnce(i, &slowest[static_cast<size_t>(i)]); });
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::kWrong), 0);
  // Every echoer ended while each parked call still held its event: none
  // of them waited for one to come back.
  EXPECT_EQ(g_ulVsockParkedEvents.load(), parkedBefore);
  EXPECT_EQ(recvDone.load(), doneBefore);
  std::printf("slowest refusal %lld ms\n",
              static_cast<long long>(std::max_element(slowest.begin(), slowest.end())->count()));
  {
    std::lock_guard lock(mutex);
    for (int fd : parkedFds) EXPECT_EQ(kvy_close(fd), 0) << fd;
  }
  parkers.join();
  // A parked receive ends with -38 as its socket goes; the others were
  // refused with -12.
  for (int rc : parkResults) EXPECT_TRUE(rc == KVY_ERR_NOT_SOCKET || rc == KVY_ERR_NO_MEMORY) << rc;
  // With the crowd gone a new caller is served at once.
  std::chrono::milliseconds none{0};
  EXPECT_EQ(EchoOnce(kEchoers, &none), Outcome::kEchoed);
  crowd.ExpectBack();
}
