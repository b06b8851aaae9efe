// The local stream socket through which other threads wake the connection
// manager's poll loop. The path lives only between the server's creation
// and the client's connection, so a later server can reuse the name.
#include <errno.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/diagnose/log.h"
#include "base/vos/socket/socket_priv.h"
#include "base/vos/socket/vos_socket.h"

std::atomic<uint32_t> g_ulLocalSocketSend{0};
std::atomic<uint32_t> g_ulLocalSocketRecv{0};

namespace {

constexpr size_t kMaxPathText = 511;
constexpr int kBacklog = 100;
constexpr int kConnectAttempts = 3;
constexpr uint64_t kConnectSpacingMicros = 100'000;
constexpr char kNotifyByte = 0x4C;
constexpr int kMaxDrainReads = 64;

// Fills `addr` with the wake-up path; false (logged) when it does not fit:
// a cut path would name some other file.
bool LocalAddress(sockaddr_un* addr, std::string* path) {
  *path = orv::vos::socket::LocalSocketPath();
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  if (path->empty() || path->size() >= sizeof addr->sun_path) {
    TLOG(DIAG_LEVEL_ERR, "Local socket path is too long: %s", path->c_str());
    return false;
  }
  std::memcpy(addr->sun_path, path->c_str(), path->size() + 1);
  return true;
}

}  // namespace

namespace orv::vos::socket {

std::string LocalSocketPath() {
  std::string dir = DocumentsDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  std::string path = dir + "kvy_loc_soc_" + std::to_string(static_cast<unsigned long>(::getpid()));
  if (path.size() > kMaxPathText) return {};
  return path;
}

}  // namespace orv::vos::socket

int VOS_CreateLocalServerSocket(void) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    TLOG(DIAG_LEVEL_ERR, "Create local server socket failed, errno %d", errno);
    return -1;
  }
  sockaddr_un addr;
  std::string path;
  if (!LocalAddress(&addr, &path)) {
    ::close(s);
    return -1;
  }
  ::unlink(path.c_str());
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, kBacklog) != 0) {
    int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Bind or listen on local server socket failed, errno %d", err);
    ::close(s);
    ::unlink(path.c_str());
    errno = err;
    return -1;
  }
  return s;
}

int VOS_CreateLocalClientSocket(void) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? -1 : s;
}

int VOS_AcceptLocalClientSocket(int server) {
  return ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
}

void VOS_CloseLocalSocket(int s) {
  if (s >= 0) ::close(s);
}

uint32_t VOS_Connect2LocalSeverSocket(int client) {
  sockaddr_un addr;
  std::string path;
  if (!LocalAddress(&addr, &path)) return 1;
  bool connected = false;
  for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
    if (attempt > 0) orv::vos::socket::PauseMicros(kConnectSpacingMicros);
    connected = ::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ::unlink(path.c_str());
  return connected ? 0 : 1;
}

uint32_t VOS_NotifyLocalServerSocket(int client) {
  // Never blocks the notifier: a full socket already holds a pending wake-up.
  ssize_t n = ::send(client, &kNotifyByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : 1;
  g_ulLocalSocketSend.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
  return 0;
}

uint32_t VOS_ReadNotifyLocalServerSocket(int accepted, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  for (int i = 0; i < kMaxDrainReads; ++i) {
    ssize_t n = ::recv(accepted, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      g_ulLocalSocketRecv.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;  // drained
    return 1;  // end of stream (the writer is gone) or an error
  }
  return 0;
}
