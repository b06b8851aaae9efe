// TCP segments handed straight to the stack's IP delivery (processed before
// Inject returns) and the stack's output captured at its link, so that a
// test controls every segment the peer 198.18.0.1 sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace segtest {

inline constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20;
inline constexpr uint16_t kPeerPort = 40000;

struct Seg {
  uint16_t sport = kPeerPort;
  uint16_t dport = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = kAck;
  uint16_t win = 20000;
  uint16_t urp = 0;
  std::vector<uint8_t> opts;
  std::vector<uint8_t> data;
};

// What the stack sent: the TCP part of one packet.
struct Out {
  uint16_t sport, dport;
  uint32_t seq, ack;
  uint8_t flags;
  uint16_t win, urp;
  std::vector<uint8_t> data;
  std::vector<uint8_t> tcp;  // header, options and data as sent
};

// Routes the stack's link output into the capture (once per process).
void StartCapture();
std::vector<Out> TakeCaptured();
// Waits up to `ms` for at least `n` captured packets (without taking them).
bool WaitCaptured(size_t n, int ms = 5000);

// Delivers one segment from 198.18.0.1 to 198.18.0.2.
void Inject(const Seg& s);

// A connection accepted by the stack on `port` from peer port `peerPort`
// (handshake injected; call from a task). Offsets below count from the
// first data byte of each side.
struct Conn {
  int32_t lfd = -1, fd = -1;
  uint16_t port = 0, peerPort = 0;
  uint32_t iss = 0, peerIss = 5000;
};
bool Establish(uint16_t port, uint16_t peerPort, Conn* c);
// A peer segment carrying `data` at `off`, acknowledging our byte `ackOff`.
Seg PeerSeg(const Conn& c, uint32_t off, const std::vector<uint8_t>& data, uint32_t ackOff,
            uint8_t flags = kAck);

// `n` bytes of a pattern that differs per offset.
std::vector<uint8_t> Bytes(size_t n, uint32_t start = 0);

}  // namespace segtest
