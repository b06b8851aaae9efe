// Internals of ping and traceroute: the packet layouts they send and the
// checks of what comes back, kept free of sockets so they can be tested on
// byte buffers alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "tunnel/probe/probe.h"

namespace orv::probe {

inline constexpr uint32_t kEchoHeaderLen = 8;
inline constexpr uint32_t kStampLen = 4;
inline constexpr uint8_t kEchoFill = 0x45;
// Largest payload that still fits one IPv4 datagram after the two headers.
inline constexpr uint32_t kMaxPingPayload = 65535 - 20 - kEchoHeaderLen;
// IP header (20) + echo reply header (8).
inline constexpr uint32_t kEchoReplyMinLen = 28;
// IP (20) + ICMP (8) + quoted IP (20) + quoted UDP header (8).
inline constexpr uint32_t kTraceReplyMinLen = 56;
inline constexpr uint16_t kTracePort = 33434;
inline constexpr uint32_t kTraceProbeLen = 32;
inline constexpr int kPingCount = 4;
inline constexpr int kTraceMaxTtl = 20;
inline constexpr int kTraceProbesPerTtl = 3;

// Internet checksum (ones' complement of the ones'-complement sum).
uint16_t Checksum(std::span<const uint8_t> bytes);

// Milliseconds within the current minute of the wall clock.
uint32_t MsInMinute();

// Echo request: type 8, code 0, checksum, identifier, sequence, 4-byte
// timestamp, payloadLen - 4 bytes of 0x45 (payloadLen >= 4).
std::vector<uint8_t> BuildEchoRequest(uint16_t ident, uint16_t seq, uint32_t stampMs, uint32_t payloadLen);

enum class EchoVerdict { kShort, kOther, kReply };
struct EchoReply {
  EchoVerdict verdict = EchoVerdict::kShort;
  uint16_t seq = 0;
  uint8_t ttl = 0;
  uint32_t srcAddr = 0;  // network order
};
// A received IP packet (header included) checked as the echo reply of
// `ident`; nothing past `packet` is read.
EchoReply ParseEchoReply(std::span<const uint8_t> packet, uint16_t ident);

enum class TraceVerdict { kUnknown, kHop, kDestination };
struct TraceReply {
  TraceVerdict verdict = TraceVerdict::kUnknown;
  uint32_t srcAddr = 0;  // network order
};
// A received IP packet checked as the answer to a UDP probe to port 33434
// sent from `localPort` (host order; 0 accepts any source port).
TraceReply ParseTraceReply(std::span<const uint8_t> packet, uint16_t localPort);

// Dotted quad of a network-order address.
void FormatAddr(uint32_t addr, char (&out)[16]);

// Current waits (defaults unless a test set others).
PROBE_WAITS_S Waits();

// ---- Sockets of the user-space stack ----------------------------------------------
using Clock = std::chrono::steady_clock;

// Owns one descriptor of the calling task's socket table.
class WyxSocket {
 public:
  WyxSocket(int32_t type, int32_t protocol);
  ~WyxSocket();
  WyxSocket(const WyxSocket&) = delete;
  WyxSocket& operator=(const WyxSocket&) = delete;
  bool ok() const { return fd_ > 0; }
  int32_t fd() const { return fd_; }
  bool SetNonBlocking();

 private:
  int32_t fd_;
};

// Waits until `fd` is readable or `deadline` passes; false on time-out or
// error.
bool WaitReadable(int32_t fd, Clock::time_point deadline);

// Receives one datagram without blocking into `buffer`; its length, or a
// negative error number (WYX_EWOULDBLOCK when nothing is queued).
int32_t ReceiveOne(int32_t fd, std::vector<uint8_t>& buffer);

// Milliseconds from `since` to now.
int64_t ElapsedMs(Clock::time_point since);

// Sleeps `ms` (the documented pauses between probes).
void Pause(uint32_t ms);

// Formats like printf and hands the text to `callback`.
void Report(DIAGNOSE_RESULT_CB callback, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orv::probe
