// The test gateway alone, in a private network namespace with its TUN
// device: a TLS peer registers, then writes 1,300-byte IPv4 packets as data
// frames as fast as it can (counted out of the device by the kernel's own
// receive counter), or reads the packets a kernel UDP sender pushes into the
// device towards its virtual IP. The reference moves the same frames over
// plain TLS between the same peer and a reader/writer that only deframes:
// the cost of TLS alone. Needs root.
// ORVGW_RELAY= (empty) measures the Python relay instead of the C++ one.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/gateway.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kPacket = 1300;
constexpr size_t kBatch = 40000;  // packets per iteration: 52 MB
constexpr uint16_t kSinkPort = 9999;
const char* const kDevice = "orvgwr0";
const char* const kKernel = "198.18.0.1";

std::unique_ptr<orv::test::Gateway> g_gw;
std::string g_why;
SSL_CTX* g_client_ctx = nullptr;
std::string g_vip;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Register request: user "alice", password, device type, empty application,
// user type 2, device id.
const std::vector<uint8_t> kRegister = [] {
  const char* hex =
      "900100 06ffffffffffffffff00000001"
      "00010005616c696365" "00020006702534307373" "00c800066950686f6e65"
      "00e60000" "00e0000102" "00e100056465762d31";
  std::vector<uint8_t> out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') { ++p; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}();

std::vector<uint8_t> Packet(const std::string& src, const std::string& dst) {
  std::vector<uint8_t> p(kPacket, 0x5A);
  p[0] = 0x45;
  p[1] = 0;
  p[2] = kPacket >> 8;
  p[3] = kPacket & 0xFF;
  p[4] = p[5] = p[6] = p[7] = 0;
  p[8] = 64;
  p[9] = 17;
  p[10] = p[11] = 0;
  inet_pton(AF_INET, src.c_str(), &p[12]);
  inet_pton(AF_INET, dst.c_str(), &p[16]);
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += Be16(&p[i]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  p[10] = static_cast<uint8_t>(~sum >> 8);
  p[11] = static_cast<uint8_t>(~sum);
  const uint16_t ulen = kPacket - 20;
  const uint8_t udp[8] = {0x9c, 0x40, kSinkPort >> 8, kSinkPort & 0xFF, static_cast<uint8_t>(ulen >> 8),
                          static_cast<uint8_t>(ulen), 0, 0};
  std::memcpy(&p[20], udp, 8);
  return p;
}

// One end of a TLS stream of frames: writes whole frames, reads and cuts
// them (control header + TLVs, or an IPv4 packet by its total length).
struct FrameStream {
  int fd = -1;
  SSL* ssl = nullptr;
  std::vector<uint8_t> in;
  size_t off = 0;

  ~FrameStream() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
  bool Write(const std::vector<uint8_t>& frame) {
    return SSL_write(ssl, frame.data(), static_cast<int>(frame.size())) == static_cast<int>(frame.size());
  }
  // The next frame, or an empty vector at the end of the stream.
  std::vector<uint8_t> Next(bool* control) {
    for (;;) {
      const uint8_t* p = in.data() + off;
      const size_t n = in.size() - off;
      size_t len = 0;
      if (n >= 4 && (p[0] & 0x0C) != 0) {
        len = Be16(p + 2);
      } else if (n >= 16 && (p[0] & 0x0C) == 0) {
        size_t at = 16;
        unsigned i = 0;
        const unsigned count = Be16(p + 2);
        for (; i < count && at + 4 <= n; ++i) at += 4 + Be16(p + at + 2);
        if (i == count) len = at;  // else a TLV header is still missing
      }
      if (len && len <= n) {
        *control = (p[0] & 0x0C) == 0;
        std::vector<uint8_t> out(p, p + len);
        off += len;
        return out;
      }
      if (off) {
        in.erase(in.begin(), in.begin() + static_cast<long>(off));
        off = 0;
      }
      uint8_t buf[1 << 16];
      const int r = SSL_read(ssl, buf, sizeof buf);
      if (r <= 0) return {};
      in.insert(in.end(), buf, buf + r);
    }
  }
  // Counts data frames until count have come; false at the end of the stream.
  bool ReadPackets(size_t count) {
    for (;;) {
      // Whole packets straight from the buffer: the peer must not be the limit.
      while (count > 0 && in.size() - off >= 4 && (in[off] & 0x0C) != 0) {
        const size_t len = Be16(&in[off + 2]);
        if (in.size() - off < len || len == 0) break;
        off += len;
        --count;
      }
      if (count == 0) return true;
      bool control = false;
      if (in.size() - off >= 1 && (in[off] & 0x0C) == 0) {
        if (Next(&control).empty()) return false;
        continue;
      }
      if (off) {
        in.erase(in.begin(), in.begin() + static_cast<long>(off));
        off = 0;
      }
      uint8_t buf[1 << 16];
      const int r = SSL_read(ssl, buf, sizeof buf);
      if (r <= 0) return false;
      in.insert(in.end(), buf, buf + r);
    }
  }
};

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::unique_ptr<FrameStream> ClientTo(uint16_t port) {
  auto s = std::make_unique<FrameStream>();
  s->fd = Connect(port);
  if (s->fd < 0) return nullptr;
  s->ssl = SSL_new(g_client_ctx);
  SSL_set_fd(s->ssl, s->fd);
  SSL_set_tlsext_host_name(s->ssl, "localhost");
  if (SSL_connect(s->ssl) != 1) return nullptr;
  return s;
}

// Registers; the answer's TLV 4 is the virtual IP.
std::unique_ptr<FrameStream> RegisteredPeer() {
  auto s = ClientTo(g_gw->port());
  if (!s || !s->Write(kRegister)) return nullptr;
  bool control = false;
  for (std::vector<uint8_t> f = s->Next(&control); !f.empty(); f = s->Next(&control)) {
    if (!control || f[1] != 2) continue;
    for (size_t at = 16; at + 4 <= f.size(); at += 4 + Be16(&f[at + 2])) {
      if (Be16(&f[at]) == 4 && Be16(&f[at + 2]) == 4) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &f[at + 4], text, sizeof text);
        g_vip = text;
        return s;
      }
    }
    return nullptr;
  }
  return nullptr;
}

// Packets the kernel took in from the device (/proc's view follows the
// network namespace; /sys's follows the mount's).
uint64_t DeviceRxPackets() {
  std::ifstream f("/proc/thread-self/net/dev");
  std::string line;
  const std::string key = std::string(kDevice) + ":";
  while (std::getline(f, line)) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + key.size()));
    uint64_t bytes = 0, packets = 0;
    fields >> bytes >> packets;
    return packets;
  }
  return 0;
}

// A plain TLS server on the gateway's certificate: the reference's far end.
class TlsEnd {
 public:
  TlsEnd() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_use_certificate_chain_file(ctx_, g_gw->files().at("server_cert").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, g_gw->files().at("server_key").c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(listener_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  ~TlsEnd() {
    close(listener_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  std::unique_ptr<FrameStream> Accept() {
    auto s = std::make_unique<FrameStream>();
    s->fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s->ssl = SSL_new(ctx_);
    SSL_set_fd(s->ssl, s->fd);
    if (SSL_accept(s->ssl) != 1) return nullptr;
    return s;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
};

bool Setup() {
  if (!orv::test::EnterPrivateNetworkNamespace(&g_why)) return false;
  orv::test::GatewayOptions options;
  options.gateway_dir = ORV_SOURCE_DIR "/tests/gateway";
  options.tun = kDevice;
  options.vip_pool = "198.18.0.2";
  g_gw = std::make_unique<orv::test::Gateway>(options);
  if (!g_gw->Start()) {
    g_why = "gateway: " + g_gw->error();
    return false;
  }
  g_client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(g_client_ctx, g_gw->ca_path().c_str(), nullptr);
  SSL_CTX_set_verify(g_client_ctx, SSL_VERIFY_PEER, nullptr);
  return true;
}

// A kernel socket the packets are addressed to; never read, so the kernel
// drops them there after the device counted them in.
int Sink() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(kSinkPort);
  inet_pton(AF_INET, kKernel, &sin.sin_addr);
  bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  return fd;
}

void Up(benchmark::State& state, bool gateway) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  std::unique_ptr<FrameStream> peer, far;
  std::unique_ptr<TlsEnd> end;
  std::thread reader;
  std::atomic<size_t> seen{0};
  std::atomic<bool> failed{false};
  const int sink = Sink();
  if (gateway) {
    peer = RegisteredPeer();
  } else {
    end = std::make_unique<TlsEnd>();
    std::thread accept([&] { far = end->Accept(); });
    peer = ClientTo(end->port());
    accept.join();
    g_vip = "198.18.0.2";
    if (far) {
      reader = std::thread([&] {
        for (;;) {
          if (!far->ReadPackets(1)) {
            failed = true;
            return;
          }
          seen.fetch_add(1, std::memory_order_release);
        }
      });
    }
  }
  if (!peer || (!gateway && !far)) {
    close(sink);
    if (reader.joinable()) reader.join();
    return state.SkipWithError("no TLS peer");
  }
  const std::vector<uint8_t> packet = Packet(g_vip, kKernel);
  for (auto _ : state) {
    const uint64_t before = gateway ? DeviceRxPackets() : seen.load();
    size_t written = 0;
    while (written < kBatch && peer->Write(packet)) ++written;
    if (written < kBatch) {
      state.SkipWithError("write failed");
      break;
    }
    // Done when the far end has them all: stalled for 5 s is a failure.
    uint64_t last = before, now = before;
    auto progress = std::chrono::steady_clock::now();
    while ((now = gateway ? DeviceRxPackets() : seen.load(std::memory_order_acquire)) - before < kBatch) {
      if (now != last) {
        last = now;
        progress = std::chrono::steady_clock::now();
      } else if (failed || std::chrono::steady_clock::now() - progress > 5s) {
        const orv::test::GatewayCounters n = g_gw->Counters().value_or(orv::test::GatewayCounters{});
        std::fprintf(stderr, "device rx %llu of %zu; gateway to_tun %llu, dropped wrong source %llu, unregistered %llu\n",
                     static_cast<unsigned long long>(now - before), kBatch,
                     static_cast<unsigned long long>(n.to_tun_packets),
                     static_cast<unsigned long long>(n.dropped_wrong_source),
                     static_cast<unsigned long long>(n.dropped_unregistered));
        state.SkipWithError("packets stopped arriving");
        break;
      }
      std::this_thread::sleep_for(100us);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kPacket));
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                   benchmark::Counter::kIsRate);
  if (far) shutdown(far->fd, SHUT_RDWR);
  if (reader.joinable()) reader.join();
  close(sink);
}

void Down(benchmark::State& state, bool gateway) {
  if (!g_why.empty()) return state.SkipWithError(g_why.c_str());
  std::unique_ptr<FrameStream> peer, far;
  std::unique_ptr<TlsEnd> end;
  std::atomic<bool> running{true};
  std::thread writer;
  if (gateway) {
    peer = RegisteredPeer();
    if (peer) {
      // The kernel pushes datagrams to the peer's virtual IP into the device.
      writer = std::thread([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(kSinkPort);
        inet_pton(AF_INET, g_vip.c_str(), &sin.sin_addr);
        connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
        std::vector<uint8_t> payload(kPacket - 28, 0x5A);
        constexpr int kVec = 32;
        mmsghdr msgs[kVec]{};
        iovec iov{payload.data(), payload.size()};
        for (auto& m : msgs) {
          m.msg_hdr.msg_iov = &iov;
          m.msg_hdr.msg_iovlen = 1;
        }
        while (running.load(std::memory_order_relaxed))
          if (sendmmsg(fd, msgs, kVec, 0) < 0) std::this_thread::sleep_for(10us);  // device queue full
        close(fd);
      });
    }
  } else {
    end = std::make_unique<TlsEnd>();
    std::thread accept([&] { far = end->Accept(); });
    peer = ClientTo(end->port());
    accept.join();
    if (far) {
      writer = std::thread([&] {
        const std::vector<uint8_t> packet = Packet(kKernel, "198.18.0.2");
        while (running.load(std::memory_order_relaxed))
          if (!far->Write(packet)) return;
      });
    }
  }
  if (!peer) {
    running = false;
    if (writer.joinable()) writer.join();
    return state.SkipWithError("no TLS peer");
  }
  for (auto _ : state) {
    if (!peer->ReadPackets(kBatch)) {
      state.SkipWithError("stream ended");
      break;
    }
  }
  running = false;
  peer.reset();  // closed with unread bytes: a reset wakes a writer blocked on a full stream
  if (writer.joinable()) writer.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kPacket));
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                   benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(Up, gateway, true)->Name("ours/up_1300B")->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Up, tls, false)->Name("ref/up_1300B")->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Down, gateway, true)->Name("ours/down_1300B")->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Down, tls, false)->Name("ref/down_1300B")->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!Setup() && g_why.empty()) g_why = "set-up failed";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_gw.reset();
  if (g_client_ctx) SSL_CTX_free(g_client_ctx);
  return 0;
}
