// The test gateway's packet relay: terminates the gateway's TLS connections,
// cuts each byte stream into frames (control header or IPv4 packet, told
// apart by byte 0), hands control frames to the Python gateway over a local
// packet socket and moves data frames between the TLS connections and the
// TUN device itself. Written from the wire layout, apart from the client's
// code, so the two still check each other.
//
// Link to the Python side (SOCK_SEQPACKET, one message each way):
//   byte 0 kind, bytes 1-4 connection id (little-endian), then the payload.
// Python -> relay: kNew (TCP socket as SCM_RIGHTS), kSend (bytes, one TLS
// write), kClose (flush, then shut down), kSource (the connection's virtual
// IP, 4 bytes, empty: none; a new one holds the device's packets for the
// connection until the next kSend), kRoutes (n x [4-byte VIP, u32 id]: where packets
// from the device go), kMode (1 byte: 1 fast, 0 every frame and packet to
// Python), kPing (answered with kPong and the same id once everything sent
// before it took effect).
// Relay -> Python: kReady (handshake done), kFailed (handshake failed: why),
// kFrame (a frame Python handles), kClosed (text: why the stream broke, or
// empty), kTun (a packet the device gave, slow mode), kHttp (plaintext of a
// connection whose first bytes were an HTTP method and a blank: a page
// conversation Python serves; byte 0 is 1 when the client presented a
// certificate). Such a connection carries no frames: its bytes go up as they
// come, Python's kSend bytes go down, its end is kClosed.
// Counters live in a shared block of u64 (--counters FD), in kCounterNames'
// order; the relay only adds to them.
//
// One thread, one epoll loop: the relay is one core's worth of work.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

enum Kind : uint8_t {
  kNew = 1, kSend = 2, kClose = 3, kSource = 4, kRoutes = 5, kMode = 6, kPing = 7,
  kReady = 101, kFailed = 102, kFrame = 103, kClosed = 104, kTun = 105, kPong = 106, kHttp = 107,
};

enum class Mode : uint8_t { kUndecided, kFrames, kHttp };

// What the first bytes start: an HTTP method and a blank open a page
// conversation; anything else is the frame stream. kUndecided while they
// may still become a request line.
Mode Sniff(const uint8_t* p, size_t n) {
  static const char* const kMethods[] = {"GET ", "POST ", "PUT ", "DELETE ", "HEAD ",
                                         "OPTIONS ", "PATCH ", "TRACE ", "CONNECT "};
  for (const char* m : kMethods) {
    const size_t len = std::strlen(m);
    const size_t k = std::min(len, n);
    if (std::memcmp(p, m, k) != 0) continue;
    return k == len ? Mode::kHttp : Mode::kUndecided;
  }
  return Mode::kFrames;
}

// Order of the shared counter block; the Python side has the same list.
enum Counter {
  kToTunPackets, kToTunBytes, kFromTunPackets, kFromTunBytes, kDroppedWrongSource,
  kDroppedUnregistered, kDroppedNoClient, kDroppedNotIpv4, kTunWriteErrors,
  kDataFromClients, kDataToClients, kCounterCount,
};

constexpr size_t kHeaderLen = 16;
constexpr size_t kTlvHeaderLen = 4;
constexpr size_t kMaxTlvValue = 768;
constexpr size_t kMaxPending = 1 << 20;          // an unfinished frame beyond this breaks the stream
constexpr size_t kMaxOutput = 8 << 20;           // per connection, before the device is read again
constexpr size_t kMaxUpQueue = 16 << 20;         // towards Python, before sockets are read again
constexpr uint16_t kGetDstPort = 55301;          // peer bypass packets: Python fills them in
constexpr auto kHandshakeTimeout = std::chrono::seconds(60);  // as the Python side: loaded clients are slow
constexpr auto kCloseTimeout = std::chrono::seconds(10);

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string Format(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

bool ValidType(unsigned t) { return (t >= 1 && t <= 8) || (t >= 200 && t <= 226); }

// Checks the fixed control header as far as it has arrived.
bool CheckHeader(const uint8_t* p, size_t n, std::string* error) {
  const unsigned flags = p[0];
  if (flags & 0x02) {
    *error = Format("reserved bit 1 of byte 0 is set (0x%02x)", flags);
    return false;
  }
  if (flags >> 4 != 9) {
    *error = Format("version %u, expected 9 (byte 0 = 0x%02x)", flags >> 4, flags);
    return false;
  }
  if (n > 1 && !ValidType(p[1])) {
    *error = Format("message type %u is not valid", p[1]);
    return false;
  }
  return true;
}

// Length of the frame at the start of p: > 0 a whole frame is there, 0 more
// bytes are needed, -1 the stream breaks the layout (error says how).
long FrameLength(const uint8_t* p, size_t n, std::string* error) {
  if (n == 0) return 0;
  if ((p[0] & 0x0C) == 0) {
    if (!CheckHeader(p, n, error)) return -1;
    if (n < kHeaderLen) return 0;
    const unsigned count = Be16(p + 2);
    size_t off = kHeaderLen;
    for (unsigned i = 0; i < count; ++i) {
      if (off + kTlvHeaderLen > n) return 0;
      const unsigned len = Be16(p + off + 2);
      if (len > kMaxTlvValue) {
        *error = Format("TLV %u at offset %u declares %u bytes (max 768)", Be16(p + off), static_cast<unsigned>(off), len);
        return -1;
      }
      off += kTlvHeaderLen + len;
    }
    return off <= n ? static_cast<long>(off) : 0;
  }
  if (p[0] >> 4 != 4) {
    *error = Format("byte 0 = 0x%02x is neither a control header nor IPv4", p[0]);
    return -1;
  }
  const unsigned ihl = (p[0] & 0x0F) * 4u;
  if (ihl < 20) {
    *error = Format("IPv4 header length %u is under 20", ihl);
    return -1;
  }
  if (n < 4) return 0;
  const unsigned total = Be16(p + 2);
  if (total < ihl) {
    *error = Format("IPv4 total length %u is under its header length %u", total, ihl);
    return -1;
  }
  return total <= n ? static_cast<long>(total) : 0;
}

std::string OpenSslError(const char* what) {
  std::string out = what;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  return out;
}

using Clock = std::chrono::steady_clock;

struct Conn {
  uint32_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  BIO* rbio = nullptr;  // owned by ssl
  BIO* wbio = nullptr;
  bool ready = false;
  bool closing = false;
  Mode mode = Mode::kUndecided;
  uint8_t client_cert = 0;  // 1: the client presented a certificate
  Clock::time_point started, close_by;
  uint32_t vip = 0;  // 0: no session yet
  // A new source holds the device's packets for it until Python's next
  // write, the sign-up or resume answer: nothing reaches a client ahead of it.
  bool held = false;
  std::vector<uint8_t> in;       // plaintext not yet cut into frames
  size_t in_off = 0;
  std::vector<uint8_t> out;      // TLS records not yet sent
  size_t out_off = 0;
  std::vector<uint8_t> sealing;  // packets from the device not yet in a record
  uint32_t events = 0;           // what epoll watches now
  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
  size_t Pending() const { return out.size() - out_off; }
};

class Relay {
 public:
  Relay(int control, int tun, uint64_t* counters, SSL_CTX* ctx)
      : control_(control), tun_(tun), counters_(counters), ctx_(ctx) {}

  int Run();

 private:
  void Add(Counter c, uint64_t n = 1) {
    std::atomic_ref<uint64_t>(counters_[c]).fetch_add(n, std::memory_order_relaxed);
  }
  void Up(Kind kind, uint32_t id, const uint8_t* data, size_t n);
  void FlushUp();
  bool ReadControl();
  void OnControl(const uint8_t* msg, size_t n, int fd);
  void Adopt(uint32_t id, int fd);
  void ReadConn(Conn& c);
  void Deframe(Conn& c);
  void OnData(Conn& c, const uint8_t* p, size_t n);
  void WriteFrame(Conn& c, const uint8_t* p, size_t n);
  void Seal(Conn& c);
  void Drain(Conn& c);
  void FlushConn(Conn& c);
  void Finish(uint32_t id, const std::string& why);
  void ReadTun();
  void Watch(int fd, uint32_t* current, uint32_t wanted, uint64_t key);
  void UpdateInterest();
  void CheckTimers();

  int control_, tun_;
  uint64_t* counters_;
  SSL_CTX* ctx_;
  int ep_ = -1;
  bool fast_ = false;
  std::map<uint32_t, std::unique_ptr<Conn>> conns_;
  std::unordered_map<uint32_t, uint32_t> routes_;  // VIP (host order) -> connection id
  std::deque<std::string> up_;
  size_t up_bytes_ = 0;
  uint32_t control_events_ = 0, tun_events_ = 0;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 18);
  std::vector<uint8_t> plain_ = std::vector<uint8_t>(1 << 16);
  std::vector<uint32_t> dirty_;
};

constexpr uint64_t kControlKey = ~0ull;
constexpr uint64_t kTunKey = ~0ull - 1;

void Relay::Up(Kind kind, uint32_t id, const uint8_t* data, size_t n) {
  std::string msg(5 + n, '\0');
  msg[0] = static_cast<char>(kind);
  std::memcpy(msg.data() + 1, &id, 4);
  if (n) std::memcpy(msg.data() + 5, data, n);
  up_bytes_ += msg.size();
  up_.push_back(std::move(msg));
}

void Relay::FlushUp() {
  while (!up_.empty()) {
    const std::string& m = up_.front();
    ssize_t r = send(control_, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      up_.clear();  // Python is gone; the read side sees the end
      up_bytes_ = 0;
      return;
    }
    up_bytes_ -= m.size();
    up_.pop_front();
  }
}

// False once Python closed its end: the relay ends.
bool Relay::ReadControl() {
  for (int i = 0; i < 64; ++i) {
    msghdr mh{};
    iovec iov{buf_.data(), buf_.size()};
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = cbuf;
    mh.msg_controllen = sizeof cbuf;
    ssize_t n = recvmsg(control_, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    int fd = -1;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
      if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
    OnControl(buf_.data(), static_cast<size_t>(n), fd);
  }
  return true;
}

void Relay::OnControl(const uint8_t* msg, size_t n, int fd) {
  if (n < 5) {
    if (fd >= 0) close(fd);
    return;
  }
  uint32_t id;
  std::memcpy(&id, msg + 1, 4);
  const uint8_t* p = msg + 5;
  n -= 5;
  auto it = conns_.find(id);
  Conn* c = it == conns_.end() ? nullptr : it->second.get();
  switch (msg[0]) {
    case kNew:
      if (fd >= 0) Adopt(id, fd);
      return;
    case kSend:
      if (c && c->ready && !c->closing) WriteFrame(*c, p, n);
      if (c) c->held = false;
      break;
    case kClose:
      if (c && !c->closing) {
        c->closing = true;
        c->close_by = Clock::now() + kCloseTimeout;
        dirty_.push_back(id);
      }
      break;
    case kSource:
      if (c) {
        c->vip = n >= 4 ? Be32(p) : 0;
        c->held = c->vip != 0;
      }
      break;
    case kRoutes:
      routes_.clear();
      for (size_t off = 0; off + 8 <= n; off += 8) {
        uint32_t conn;
        std::memcpy(&conn, p + off + 4, 4);
        routes_[Be32(p + off)] = conn;
      }
      break;
    case kMode:
      fast_ = n >= 1 && p[0] == 1;
      break;
    case kPing:
      Up(kPong, id, nullptr, 0);
      break;
  }
  if (fd >= 0) close(fd);
}

void Relay::Adopt(uint32_t id, int fd) {
  auto c = std::make_unique<Conn>();
  c->id = id;
  c->fd = fd;
  c->started = Clock::now();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c->ssl = SSL_new(ctx_);
  c->rbio = BIO_new(BIO_s_mem());
  c->wbio = BIO_new(BIO_s_mem());
  if (!c->ssl || !c->rbio || !c->wbio) {
    BIO_free(c->rbio);
    BIO_free(c->wbio);
    c->rbio = c->wbio = nullptr;
    std::string why = OpenSslError("cannot make a TLS session");
    Up(kFailed, id, reinterpret_cast<const uint8_t*>(why.data()), why.size());
    return;
  }
  SSL_set_bio(c->ssl, c->rbio, c->wbio);
  SSL_set_accept_state(c->ssl);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  c->events = EPOLLIN;
  conns_[id] = std::move(c);
}

// Ends a connection: the socket goes, its routes go, Python hears why.
void Relay::Finish(uint32_t id, const std::string& why) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  const bool was_ready = c.ready;
  shutdown(c.fd, SHUT_RDWR);
  epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
  for (auto r = routes_.begin(); r != routes_.end();) r = r->second == id ? routes_.erase(r) : std::next(r);
  conns_.erase(it);
  if (was_ready) Up(kClosed, id, reinterpret_cast<const uint8_t*>(why.data()), why.size());
  else Up(kFailed, id, reinterpret_cast<const uint8_t*>(why.data()), why.size());
}

// Packets from the device share records, up to a full one (the frames are
// a byte stream; record boundaries mean nothing to either end): a TCP
// window's packets cost both ends one record's work instead of one each.
void Relay::Seal(Conn& c) {
  if (c.sealing.empty()) return;
  const uint8_t* p = c.sealing.data();
  size_t n = c.sealing.size();
  while (n > 0) {
    const int w = SSL_write(c.ssl, p, static_cast<int>(n));
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  c.sealing.clear();
  Drain(c);
}

void Relay::WriteFrame(Conn& c, const uint8_t* p, size_t n) {
  Seal(c);  // what came before stays before
  // One TLS write per frame from Python; the records collect in the
  // memory BIO and leave in one send().
  while (n > 0) {
    int w = SSL_write(c.ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)));
    if (w <= 0) break;
    p += w;
    n -= static_cast<size_t>(w);
  }
  Drain(c);
  dirty_.push_back(c.id);
}

void Relay::Drain(Conn& c) {
  size_t pending = BIO_ctrl_pending(c.wbio);
  if (pending == 0) return;
  if (c.out_off > 0 && c.out_off == c.out.size()) {
    c.out.clear();
    c.out_off = 0;
  }
  size_t at = c.out.size();
  c.out.resize(at + pending);
  int r = BIO_read(c.wbio, c.out.data() + at, static_cast<int>(pending));
  c.out.resize(at + (r > 0 ? static_cast<size_t>(r) : 0));
}

void Relay::FlushConn(Conn& c) {
  Seal(c);
  while (c.Pending() > 0) {
    ssize_t w = send(c.fd, c.out.data() + c.out_off, c.Pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      c.out.clear();
      c.out_off = 0;
      break;
    }
    c.out_off += static_cast<size_t>(w);
  }
  if (c.out_off == c.out.size()) {
    c.out.clear();
    c.out_off = 0;
  } else if (c.out_off > (1 << 20)) {
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.out_off));
    c.out_off = 0;
  }
}

void Relay::ReadConn(Conn& c) {
  const uint32_t id = c.id;
  for (int round = 0; round < 8; ++round) {
    ssize_t n = read(c.fd, buf_.data(), buf_.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      Finish(id, c.ready ? "" : std::string("read: ") + std::strerror(errno));
      return;
    }
    if (n == 0) {
      Finish(id, c.ready ? "" : "connection closed during the handshake");
      return;
    }
    BIO_write(c.rbio, buf_.data(), static_cast<int>(n));
    if (!c.ready) {
      int r = SSL_do_handshake(c.ssl);
      Drain(c);
      FlushConn(c);
      if (r != 1) {
        int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        Finish(id, OpenSslError("TLS"));
        return;
      }
      c.ready = true;
      X509* peer = SSL_get_peer_certificate(c.ssl);
      c.client_cert = peer != nullptr;
      X509_free(peer);
      Up(kReady, id, nullptr, 0);
    }
    for (;;) {
      int r = SSL_read(c.ssl, plain_.data(), static_cast<int>(plain_.size()));
      if (r <= 0) {
        int e = SSL_get_error(c.ssl, r);
        Drain(c);  // tickets, key updates
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        ERR_clear_error();
        Finish(id, "");
        return;
      }
      c.in.insert(c.in.end(), plain_.data(), plain_.data() + r);
      if (c.mode == Mode::kUndecided) c.mode = Sniff(c.in.data() + c.in_off, c.in.size() - c.in_off);
      if (c.mode == Mode::kUndecided) continue;
      if (c.mode == Mode::kHttp) {
        c.in.insert(c.in.begin() + static_cast<long>(c.in_off), c.client_cert);
        Up(kHttp, id, c.in.data() + c.in_off, c.in.size() - c.in_off);
        c.in.clear();
        c.in_off = 0;
        continue;
      }
      Deframe(c);
      if (conns_.find(id) == conns_.end()) return;
    }
    if (c.Pending() || BIO_ctrl_pending(c.wbio)) {
      Drain(c);
      dirty_.push_back(id);
    }
    if (static_cast<size_t>(n) < buf_.size()) return;
  }
}

void Relay::Deframe(Conn& c) {
  std::string error;
  for (;;) {
    const uint8_t* p = c.in.data() + c.in_off;
    const size_t n = c.in.size() - c.in_off;
    long len = FrameLength(p, n, &error);
    if (len < 0) {
      Finish(c.id, "broke: " + error);
      return;
    }
    if (len == 0) {
      if (n > kMaxPending) {
        Finish(c.id, "broke: incomplete frame beyond 1048576 bytes");
        return;
      }
      break;
    }
    if ((p[0] & 0x0C) == 0 || !fast_) Up(kFrame, c.id, p, static_cast<size_t>(len));
    else OnData(c, p, static_cast<size_t>(len));
    c.in_off += static_cast<size_t>(len);
  }
  if (c.in_off == c.in.size()) {
    c.in.clear();
    c.in_off = 0;
  } else if (c.in_off > (1 << 16)) {
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(c.in_off));
    c.in_off = 0;
  }
}

// A data frame in fast mode: into the device when it comes from the
// connection's own virtual IP.
void Relay::OnData(Conn& c, const uint8_t* p, size_t n) {
  if (n >= 28 && Be16(p + 20) == kGetDstPort && Be16(p + 22) == kGetDstPort) {
    Up(kFrame, c.id, p, n);  // the peer bypass is Python's
    return;
  }
  Add(kDataFromClients);
  if (c.vip == 0) {
    Add(kDroppedUnregistered);
    return;
  }
  if (n < 20 || Be32(p + 12) != c.vip) {
    Add(kDroppedWrongSource);
    return;
  }
  // Counted before the write: the kernel's answer may come back first.
  Add(kToTunPackets);
  Add(kToTunBytes, n);
  ssize_t w = write(tun_, p, n);
  if (w != static_cast<ssize_t>(n)) {
    std::atomic_ref<uint64_t>(counters_[kToTunPackets]).fetch_sub(1, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(counters_[kToTunBytes]).fetch_sub(n, std::memory_order_relaxed);
    Add(kTunWriteErrors);
  }
}

void Relay::ReadTun() {
  for (int i = 0; i < 256; ++i) {
    ssize_t n = read(tun_, buf_.data(), 65536);
    if (n <= 0) return;
    const uint8_t* p = buf_.data();
    const size_t len = static_cast<size_t>(n);
    if (!fast_) {
      Up(kTun, 0, p, len);
      if (up_bytes_ > kMaxUpQueue) return;
      continue;
    }
    if (len < 20 || p[0] >> 4 != 4) {
      Add(kDroppedNotIpv4);
      continue;
    }
    auto r = routes_.find(Be32(p + 16));
    auto it = r == routes_.end() ? conns_.end() : conns_.find(r->second);
    if (it == conns_.end() || !it->second->ready || it->second->closing || it->second->held) {
      Add(kDroppedNoClient);
      continue;
    }
    Conn& c = *it->second;
    Add(kFromTunPackets);
    Add(kFromTunBytes, len);
    Add(kDataToClients);
    c.sealing.insert(c.sealing.end(), p, p + len);
    if (c.sealing.size() >= 16384) Seal(c);
    if (c.Pending() > (64 << 10)) FlushConn(c);
    dirty_.push_back(c.id);
    if (c.Pending() > kMaxOutput) return;
  }
}

void Relay::Watch(int fd, uint32_t* current, uint32_t wanted, uint64_t key) {
  if (*current == wanted) return;
  epoll_event ev{};
  ev.events = wanted;
  ev.data.u64 = key;
  epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
  *current = wanted;
}

void Relay::UpdateInterest() {
  bool blocked = false;  // a client that does not read holds the device back
  for (auto& [id, c] : conns_)
    if (c->Pending() > kMaxOutput) blocked = true;
  const bool up_full = up_bytes_ > kMaxUpQueue;
  Watch(control_, &control_events_, EPOLLIN | (up_.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT)), kControlKey);
  if (tun_ >= 0) Watch(tun_, &tun_events_, blocked || up_full ? 0u : static_cast<uint32_t>(EPOLLIN), kTunKey);
  for (auto& [id, c] : conns_) {
    uint32_t want = (c->closing || up_full) ? 0u : static_cast<uint32_t>(EPOLLIN);
    if (c->Pending()) want |= EPOLLOUT;
    Watch(c->fd, &c->events, want, id);
  }
}

void Relay::CheckTimers() {
  const auto now = Clock::now();
  std::vector<uint32_t> late;
  for (auto& [id, c] : conns_) {
    if (!c->ready && now - c->started > kHandshakeTimeout) late.push_back(id);
    else if (c->closing && (c->Pending() == 0 || now > c->close_by)) late.push_back(id);
  }
  for (uint32_t id : late) {
    auto it = conns_.find(id);
    Finish(id, it->second->ready ? "" : "timed out");
  }
}

int Relay::Run() {
  ep_ = epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) return 1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kControlKey;
  epoll_ctl(ep_, EPOLL_CTL_ADD, control_, &ev);
  control_events_ = EPOLLIN;
  if (tun_ >= 0) {
    fcntl(tun_, F_SETFL, fcntl(tun_, F_GETFL) | O_NONBLOCK);
    ev.data.u64 = kTunKey;
    epoll_ctl(ep_, EPOLL_CTL_ADD, tun_, &ev);
    tun_events_ = EPOLLIN;
  }
  epoll_event events[64];
  for (;;) {
    UpdateInterest();
    int n = epoll_wait(ep_, events, 64, 200);
    if (n < 0 && errno != EINTR) return 1;
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kControlKey) {
        if (events[i].events & EPOLLOUT) FlushUp();
        if ((events[i].events & (EPOLLIN | EPOLLHUP)) && !ReadControl()) {
          while (!conns_.empty()) Finish(conns_.begin()->first, "");
          return 0;
        }
      } else if (key == kTunKey) {
        ReadTun();
      } else {
        auto it = conns_.find(static_cast<uint32_t>(key));
        if (it == conns_.end()) continue;
        Conn& c = *it->second;
        if (events[i].events & EPOLLOUT) FlushConn(c);
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          if (c.closing) continue;
          ReadConn(c);
        }
      }
    }
    for (uint32_t id : dirty_) {
      auto it = conns_.find(id);
      if (it != conns_.end()) FlushConn(*it->second);
    }
    dirty_.clear();
    CheckTimers();
    FlushUp();
  }
}

int TlsVersion(const std::string& text) {
  if (text == "1.0") return TLS1_VERSION;
  if (text == "1.1") return TLS1_1_VERSION;
  if (text == "1.2") return TLS1_2_VERSION;
  if (text == "1.3") return TLS1_3_VERSION;
  return -1;
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "orvgw_relay: %s\nusage: orvgw_relay --control FD --counters FD --cert PEM --key PEM"
               " [--tun FD] [--client-ca PEM [--client-cert-mode required|optional]] [--tls-min V] [--tls-max V]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if (argc % 2 == 0) return Usage("options come in pairs");
  for (const char* need : {"--control", "--counters", "--cert", "--key"})
    if (!opt.count(need)) return Usage((std::string("missing ") + need).c_str());
  std::signal(SIGPIPE, SIG_IGN);
  const int control = std::atoi(opt["--control"].c_str());
  const int tun = opt.count("--tun") ? std::atoi(opt["--tun"].c_str()) : -1;
  const int counters_fd = std::atoi(opt["--counters"].c_str());
  void* block = mmap(nullptr, kCounterCount * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, counters_fd, 0);
  if (block == MAP_FAILED) return Usage("cannot map the counter block");

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return Usage("no TLS context");
  int min = opt.count("--tls-min") ? TlsVersion(opt["--tls-min"]) : TLS1_2_VERSION;
  int max = opt.count("--tls-max") ? TlsVersion(opt["--tls-max"]) : 0;
  if (min < 0 || max < 0) return Usage("TLS versions are 1.0 to 1.3");
  if (min < TLS1_2_VERSION || (max && max < TLS1_2_VERSION)) SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, min);
  SSL_CTX_set_max_proto_version(ctx, max);
  if (SSL_CTX_use_certificate_chain_file(ctx, opt["--cert"].c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, opt["--key"].c_str(), SSL_FILETYPE_PEM) != 1)
    return Usage(OpenSslError("cannot load the certificate").c_str());
  if (opt.count("--client-ca")) {
    if (SSL_CTX_load_verify_locations(ctx, opt["--client-ca"].c_str(), nullptr) != 1)
      return Usage(OpenSslError("cannot load the client CA").c_str());
    // "optional": a certificate is asked for and checked, not required.
    const bool optional = opt.count("--client-cert-mode") && opt["--client-cert-mode"] == "optional";
    SSL_CTX_set_verify(ctx, optional ? SSL_VERIFY_PEER : SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  Relay relay(control, tun, static_cast<uint64_t*>(block), ctx);
  int rc = relay.Run();
  SSL_CTX_free(ctx);
  return rc;
}
