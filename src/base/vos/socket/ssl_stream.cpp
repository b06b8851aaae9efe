// The stream adapter. On the device a gateway socket is bound to a read and
// write stream pair with the VoIP service type so the link stays up in the
// background; Linux has no such class, so the binding here only keeps the
// table, the held-open connection and the log lines, and owns the
// descriptor so that closing the pair is what closes the socket.
//
// Locks: table_ under tableMu_ (its callers also hold the socket lock);
// closeStream under the process-wide closing mutex; activation under a
// try-lock.
#include <errno.h>
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <memory>

#include "base/diagnose/log.h"
#include "base/vos/socket/socket_priv.h"
#include "base/vos/socket/vos_socket.h"

std::atomic<uint32_t> g_ulIphoneActiveNetWorkFlg{1};
std::atomic<uint32_t> g_ulRealActiveNetworkTimes{0};

namespace {

std::mutex g_streamInstanceMu;
std::unique_ptr<ssl_stream> g_instance;
std::mutex g_activationMu;
std::mutex g_closeMu;

constexpr uint32_t kActivationSpacingSeconds = 30;

bool DescriptorOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

ssl_stream* ssl_stream::GetInstance() {
  std::lock_guard lock(g_streamInstanceMu);
  if (!g_instance) g_instance = std::make_unique<ssl_stream>();
  return g_instance.get();
}

void ssl_stream::ReleaseInstance() {
  std::unique_ptr<ssl_stream> old;
  {
    std::lock_guard lock(g_streamInstanceMu);
    old = std::move(g_instance);
  }
}

ssl_stream::ssl_stream() = default;

ssl_stream::~ssl_stream() {
  {
    std::lock_guard lock(g_activationMu);
    if (activationFd_ >= 0) ::close(activationFd_);
  }
  // Releasing a stream pair closes its socket: a connection still held
  // open (or never closed) must not outlive the adapter as a stray fd.
  std::lock_guard lock(tableMu_);
  for (auto& [key, pair] : table_) ::close(pair.fd);
}

double ssl_stream::getAvailableMemory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 2147483647.0;
  return static_cast<double>(info.freeram) * static_cast<double>(info.mem_unit);
}

void ssl_stream::handleEvent(int sock, StreamEvent event) {
  (void)sock;
  switch (event) {
    case StreamEvent::kOpenCompleted:
      TLOG(DIAG_LEVEL_DEBUG, "NSStream NSStreamEventOpenCompleted!");
      break;
    case StreamEvent::kHasBytesAvailable:
      TLOG(DIAG_LEVEL_DEBUG, "NSStream NSStreamEventHasBytesAvailable!");
      break;
    case StreamEvent::kHasSpaceAvailable:
      TLOG(DIAG_LEVEL_DEBUG, "NSStream NSStreamEventHasSpaceAvailable!");
      setConnected(true);
      break;
    case StreamEvent::kErrorOccurred:
      TLOG(DIAG_LEVEL_ERR, "NSStreamEventErrorOccurred!");
      setConnected(false);
      orv::vos::socket::WakePollLoop();
      break;
  }
}

void ssl_stream::streamSetNetWorkFlgYes() {
  TLOG(DIAG_LEVEL_NOTICE, "Set stream connected YES!");
  setConnected(true);
}

int ssl_stream::streamActiveNetwork() {
  std::unique_lock lock(g_activationMu, std::try_to_lock);
  if (!lock.owns_lock()) {
    TLOG(DIAG_LEVEL_NOTICE, "iPhone Active Network  is busy.");
    return 0;
  }
  uint32_t now = 0;
  if (g_ulIphoneActiveNetWorkFlg.load(std::memory_order_relaxed) == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "iPhone Active Network when login");
  } else {
    now = orv::vos::socket::WallSeconds();
    uint32_t last = lastActivation_.load(std::memory_order_relaxed);
    if (now >= last && now - last < kActivationSpacingSeconds) {
      TLOG(DIAG_LEVEL_NOTICE, "iPhone Active Network not need.");
      return 0;
    }
  }
  sockaddr_in target = orv::vos::socket::ActivationTarget();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    TLOG(DIAG_LEVEL_ERR, "ssl_stream: alloc stream failed! error:%d", errno);
    return -1;
  }
  if (activationFd_ >= 0) ::close(activationFd_);
  activationFd_ = fd;
  // Opening the connection is the activation; its outcome does not matter.
  (void)::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  g_ulRealActiveNetworkTimes.fetch_add(1, std::memory_order_relaxed);
  lastActivation_.store(now, std::memory_order_relaxed);
  return 0;
}

int ssl_stream::openConnToHost(int sock) {
  if (sock < 0) {
    TLOG(DIAG_LEVEL_ERR, "ssl_stream: alloc in/out stream failed! error:%d", EBADF);
    return -1;
  }
  sock_.store(static_cast<uint32_t>(sock), std::memory_order_relaxed);
  std::string key = std::to_string(sock);
  StreamPair pair;
  pair.fd = sock;
  pair.read.voip = true;
  TLOG(DIAG_LEVEL_NOTICE, "SDK VOIP: voip set result = %d", 1);
  pair.write.open = true;
  pair.read.open = true;
  std::lock_guard lock(tableMu_);
  StreamPair& stored = table_[key] = pair;
  TLOG(DIAG_LEVEL_NOTICE, "ssl_stream: open NSStream %p, %p", static_cast<void*>(&stored.read),
       static_cast<void*>(&stored.write));
  return 0;
}

void ssl_stream::closeConn(int sock) {
  bool bound = false;
  {
    std::lock_guard lock(tableMu_);
    bound = table_.count(std::to_string(sock)) != 0;
  }
  if (!bound) {
    TLOG(DIAG_LEVEL_NOTICE, "Not found in the map table, close sock %d!", sock);
    ::close(sock);
    return;
  }
  if (connected()) {
    TLOG(DIAG_LEVEL_NOTICE, "connected is YES!");
    closeStream(sock);
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "connected is NO!");
  if (count() == 0) {
    oldSock_.store(static_cast<uint32_t>(sock), std::memory_order_relaxed);
    count_.store(1, std::memory_order_relaxed);
    TLOG(DIAG_LEVEL_NOTICE, "Remain the last NSStream!");
    return;
  }
  closeStream(sock);
  orv::vos::socket::PauseMicros(1'000'000);
}

void ssl_stream::closeStream(int sock) {
  std::lock_guard closing(g_closeMu);
  TLOG(DIAG_LEVEL_NOTICE, "closeStream start");
  std::lock_guard lock(tableMu_);
  if (!DescriptorOpen(sock)) {
    TLOG(DIAG_LEVEL_NOTICE, "closeStream fd is invalid.");
    // Closed behind our back: forget the binding so a later socket that
    // gets the same number is not taken for it.
    table_.erase(std::to_string(sock));
    return;
  }
  auto it = table_.find(std::to_string(sock));
  if (it == table_.end() || !it->second.read.open || !it->second.write.open) {
    TLOG(DIAG_LEVEL_NOTICE, "ssl_stream: Need not close ssl Connection! %p, %p",
         it == table_.end() ? nullptr : static_cast<void*>(&it->second.read),
         it == table_.end() ? nullptr : static_cast<void*>(&it->second.write));
    return;
  }
  StreamPair& pair = it->second;
  TLOG(DIAG_LEVEL_NOTICE, "close ssl Connection! %p, %p", static_cast<void*>(&pair.read),
       static_cast<void*>(&pair.write));
  pair.read.voip = false;
  pair.read.open = false;
  pair.write.open = false;
  ::close(pair.fd);
  table_.erase(it);
}

void ssl_stream::repair() {
  TLOG(DIAG_LEVEL_NOTICE, "repair start");
  if (count() != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "repair close");
    closeStream(static_cast<int>(oldSock()));
    count_.store(0, std::memory_order_relaxed);
  }
  TLOG(DIAG_LEVEL_NOTICE, "repair end");
}

std::map<std::string, ssl_stream::StreamPair> ssl_stream::pSocketStream() {
  std::lock_guard lock(tableMu_);
  return table_;
}
