/*
 * Builds IPv4/TCP packets byte by byte, hands them to the stack through IP_DeliverToUp, and
 * records what the stack sends. Output arrives at Capture, which splits each TCP packet into an
 * Out and appends it to g_out under g_mutex; TakeCaptured empties that list and WaitCaptured polls
 * its size. Establish uses both directions: it injects a SYN, takes the stack's sequence number
 * from the captured answer and acknowledges it. StartCapture must therefore have run before
 * Establish.
 */
#include "segments.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/vos/mbuf/mbuf.h"
#include "tunnel/stack/stack.h"
#include "tunnel/stack/stack_priv.h"

namespace segtest {
namespace {

std::mutex g_mutex;
std::vector<Out> g_out;

// Carries are left unfolded so that sums can be chained through `s`. An odd last byte counts as
// the high half of a word, so only the last piece of a chain may have odd length.
uint32_t Sum(const uint8_t* p, size_t n, uint32_t s) {
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
  if ((n & 1) != 0) s += static_cast<uint32_t>(p[n - 1]) << 8;
  return s;
}

// One pass can carry again: 0x2FFFE becomes 0x10000, then 1, and the complement returned is
// 0xFFFE.
uint16_t Fold(uint32_t s) {
  while ((s >> 16) != 0) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s & 0xFFFF);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(Get16(p)) << 16 | Get16(p + 2); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

uint32_t Capture(const uint8_t* data, uint32_t length) {
  if (length < 40 || data[9] != 6) return 0;
  const uint32_t hl = (data[0] & 0xF) * 4u;
  const uint8_t* t = data + hl;
  Out o{};
  o.sport = Get16(t);
  o.dport = Get16(t + 2);
  o.seq = Get32(t + 4);
  o.ack = Get32(t + 8);
  o.flags = t[13];
  o.win = Get16(t + 14);
  o.urp = Get16(t + 18);
  // The high nibble counts 32-bit words: 0x60 gives 24, so the data starts after four bytes of
  // options.
  const uint32_t off = (t[12] >> 4) * 4u;
  o.tcp.assign(t, data + length);
  o.data.assign(t + off, data + length);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_out.push_back(std::move(o));
  return 0;
}

}  // namespace

void StartCapture() { IF_SetLinkOutput(Capture); }

std::vector<Out> TakeCaptured() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Moving out leaves g_out empty, so each packet is handed out once.
  return std::move(g_out);
}

bool WaitCaptured(size_t n, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_out.size() >= n) return true;
    }
    // Checked after the size, so even a wait of 0 ms looks once.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Inject(const Seg& s) {
  const size_t tcpLen = 20 + s.opts.size() + s.data.size();
  std::vector<uint8_t> p(20 + tcpLen, 0);
  uint8_t* ip = p.data();
  ip[0] = 0x45;
  Put16(ip + 2, static_cast<uint16_t>(p.size()));
  Put16(ip + 4, 1);
  ip[8] = 64;
  ip[9] = 6;
  const uint8_t src[4] = {198, 18, 0, 1}, dst[4] = {198, 18, 0, 2};
  std::memcpy(ip + 12, src, 4);
  std::memcpy(ip + 16, dst, 4);
  // Bytes 10 and 11 must still be zero here, and the other header fields final.
  Put16(ip + 10, Fold(Sum(ip, 20, 0)));
  uint8_t* t = ip + 20;
  Put16(t, s.sport);
  Put16(t + 2, s.dport);
  Put32(t + 4, s.seq);
  Put32(t + 8, s.ack);
  // Options must come in multiples of four: three bytes would give 23 / 4 = 5 words, and the
  // receiver would take them for data.
  t[12] = static_cast<uint8_t>(((20 + s.opts.size()) / 4) << 4);
  t[13] = s.flags;
  Put16(t + 14, s.win);
  Put16(t + 18, s.urp);
  if (!s.opts.empty()) std::memcpy(t + 20, s.opts.data(), s.opts.size());
  if (!s.data.empty()) std::memcpy(t + 20 + s.opts.size(), s.data.data(), s.data.size());
  uint8_t pseudo[12] = {};
  std::memcpy(pseudo, src, 4);
  std::memcpy(pseudo + 4, dst, 4);
  pseudo[9] = 6;
  Put16(pseudo + 10, static_cast<uint16_t>(tcpLen));
  Put16(t + 16, Fold(Sum(t, tcpLen, Sum(pseudo, 12, 0))));
  MBUF_S* m = MBUF_CreateByCopyBuffer(0, static_cast<uint32_t>(p.size()), p.data(), MT_STACK);
  if (m == nullptr) return;
  *PktInfo(m) = PKTINFO_S{};
  PktInfo(m)->ulIpFlags = IPF_FORME;
  IP_DeliverToUp(m);
}

bool Establish(uint16_t port, uint16_t peerPort, Conn* c) {
  c->port = port;
  c->peerPort = peerPort;
  c->lfd = wyx_socket(WYX_AF_INET, WYX_SOCK_STREAM, 0);
  const WYX_SOCKADDR_IN_S me{16, WYX_AF_INET, htons(port), 0, {}};
  if (c->lfd <= 0 || wyx_bind(c->lfd, &me, 16) != 0 || wyx_listen(c->lfd, 5) != 0) return false;
  (void)TakeCaptured();
  Seg syn;
  syn.sport = peerPort;
  syn.dport = port;
  syn.seq = c->peerIss;
  syn.flags = kSyn;
  Inject(syn);
  const std::vector<Out> out = TakeCaptured();
  if (out.size() != 1 || out[0].flags != (kSyn | kAck)) return false;
  c->iss = out[0].seq;
  // The SYN used up one sequence number, so this bare ACK carries peerIss + 1 and iss + 1.
  Inject(PeerSeg(*c, 0, {}, 0));
  c->fd = wyx_accept(c->lfd, nullptr, nullptr);
  return c->fd > 0;
}

Seg PeerSeg(const Conn& c, uint32_t off, const std::vector<uint8_t>& data, uint32_t ackOff, uint8_t flags) {
  Seg s;
  s.sport = c.peerPort;
  s.dport = c.port;
  s.seq = c.peerIss + 1 + off;
  s.ack = c.iss + 1 + ackOff;
  s.flags = flags;
  s.data = data;
  return s;
}

std::vector<uint8_t> Bytes(size_t n, uint32_t start) {
  std::vector<uint8_t> v(n);
  // The times-7 part repeats every 256 bytes; the shifted part changes it, so offset 0 gives 0 and
  // offset 256 gives 1.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((start + i) * 7 + ((start + i) >> 8));
  return v;
}

}  // namespace segtest
