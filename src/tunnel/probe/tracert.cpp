// Traceroute: UDP probes to port 33434 with a growing TTL, answered by
// ICMP time-exceeded from each hop and port-unreachable from the
// destination, read on a raw ICMP socket. Runs on the diagnostics task.
#include <arpa/inet.h>

#include <cstring>

#include "base/diagnose/log.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/probe/probe_priv.h"
#include "tunnel/stack/stack.h"

namespace {

using namespace orv::probe;

// Walks the TTL upwards, sending three UDP probes per value on one socket and reading the ICMP
// answers on another. For each probe RunTracert notes the send time, AwaitAnswer filters incoming
// packets through ParseTraceReply until one matches or the wait ends, and the result goes straight
// to the callback. The UDP socket's local port, learned after a send, ties answers to this run.
// With the default waits a run in which nothing answers lasts about 20 * 3 * (2 + 1) = 180
// seconds.
constexpr char kTracertFailed[] = "Tracert failed!\n";
constexpr char kComplete[] = "Tracert complete!\n";

// A default-constructed value stands for a time-out; `delayMs` and `from` carry meaning only with
// another verdict.
struct ProbeResult {
  TraceVerdict verdict = TraceVerdict::kUnknown;  // kUnknown: time-out
  int64_t delayMs = 0;
  uint32_t from = 0;
};

ProbeResult AwaitAnswer(int32_t fd, uint16_t localPort, Clock::time_point sent, uint32_t waitMs) {
  std::vector<uint8_t> buffer(65536);
  // Counted from the send, so unrelated packets arriving meanwhile do not extend the wait.
  const Clock::time_point deadline = sent + std::chrono::milliseconds(waitMs);
  while (WaitReadable(fd, deadline)) {
    int32_t n = 0;
    while ((n = ReceiveOne(fd, buffer)) > 0) {
      const TraceReply reply = ParseTraceReply(std::span(buffer.data(), static_cast<size_t>(n)), localPort);
      // The raw socket can also deliver ICMP meant for others, such as echo replies; these are
      // skipped and the draining goes on.
      if (reply.verdict == TraceVerdict::kUnknown) continue;
      ProbeResult r{reply.verdict, ElapsedMs(sent), reply.srcAddr};
      // An answer can still be read at the very edge of the wait: with 2,000 ms, 1,999 counts and
      // 2,000 is a time-out.
      if (r.delayMs > static_cast<int64_t>(waitMs) - 1) {
        TLOG(DIAG_LEVEL_DEBUG, "Time is out!");
        return {};
      }
      if (r.verdict == TraceVerdict::kDestination) TLOG(DIAG_LEVEL_DEBUG, "Receive port unreachable packet!");
      return r;
    }
    // Would-block means the queue is empty, so waiting resumes; another result ends the wait early
    // as a time-out.
    if (n != WYX_EWOULDBLOCK) break;
  }
  return {};
}

uint16_t LocalPort(int32_t fd) {
  WYX_SOCKADDR_IN_S me{};
  int32_t len = sizeof(me);
  // Host order, as ParseTraceReply expects. On failure the 0 makes it accept any source port.
  return wyx_getsockname(fd, &me, &len) == 0 ? ntohs(me.usPort) : 0;
}

// Every TTL in turn; returns the final text, handed over once both sockets
// are closed.
const char* RunTracert(uint32_t dstAddr, DIAGNOSE_RESULT_CB callback) {
  WyxSocket raw(WYX_SOCK_RAW, WYX_IPPROTO_ICMP);
  if (!raw.ok()) {
    TLOG(DIAG_LEVEL_ERR, "Failed to create raw socket!\n");
    return kTracertFailed;
  }
  WyxSocket udp(WYX_SOCK_DGRAM, WYX_IPPROTO_UDP);
  if (!udp.ok()) {
    TLOG(DIAG_LEVEL_ERR, "Failed to create UDP socket!\n");
    return kTracertFailed;
  }
  // AwaitAnswer reads until the queue reports would-block; on a blocking socket that last read
  // would hang past the deadline.
  if (!raw.SetNonBlocking()) {
    return "Error occurs, and tracert end!\n";
  }
  WYX_SOCKADDR_IN_S to{};
  to.ucLen = WYX_SOCKADDR_LEN;
  to.ucFamily = WYX_AF_INET;
  to.usPort = htons(kTracePort);
  to.ulAddr = dstAddr;
  const PROBE_WAITS_S waits = Waits();
  uint16_t localPort = 0;
  for (int ttl = 1; ttl <= kTraceMaxTtl; ++ttl) {
    const uint32_t ttlValue = static_cast<uint32_t>(ttl);
    // Set once per round, and in force for all three of its probes.
    if (wyx_setsockopt(udp.fd(), WYX_SOL_IP, WYX_IP_TTL, &ttlValue, sizeof(ttlValue)) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Fail to set TTL!\n");
      return kTracertFailed;
    }
    Report(callback, "\n%d    ", ttl);
    bool reached = false;
    for (int probe = 0; probe < kTraceProbesPerTtl; ++probe) {
      // The platform is going down: the stack may go with it.
      if (VOS_TelvoIsExiting() != 0) {
        return kTracertFailed;
      }
      uint8_t data[kTraceProbeLen];
      // The fill byte tells the three probes of a round apart: 0x45, 0x46, 0x47.
      std::memset(data, 0x45 + probe, sizeof(data));
      // Taken before the send, so the reported delay includes the time spent in it.
      const Clock::time_point sent = Clock::now();
      if (wyx_sendto(udp.fd(), data, sizeof(data), 0, &to, sizeof(to)) != static_cast<int32_t>(sizeof(data))) {
        callback("Destination unreachable!\n");
        return kTracertFailed;
      }
      // The first send binds the socket: answers must quote this port.
      if (localPort == 0) localPort = LocalPort(udp.fd());
      // A failed port lookup leaves `localPort` at 0, and it is tried again after the next send.
      const ProbeResult r = AwaitAnswer(raw.fd(), localPort, sent, waits.ulTracertReplyMs);
      const bool last = probe == kTraceProbesPerTtl - 1;
      if (r.verdict == TraceVerdict::kUnknown) {
        callback(last ? "*    Request time out.\n" : "*    ");
      } else if (last) {
        char from[16];
        FormatAddr(r.from, from);
        Report(callback, "%ldms    %s\n", static_cast<long>(r.delayMs), from);
      } else {
        Report(callback, "%ldms    ", static_cast<long>(r.delayMs));
      }
      // Only noted here: the remaining probes of this round still run, so the line gets its three
      // results.
      if (r.verdict == TraceVerdict::kDestination) reached = true;
      Pause(waits.ulTracertPauseMs);
    }
    if (reached && ttl < kTraceMaxTtl) {
      TLOG(DIAG_LEVEL_DEBUG, "Tracert end! TTL is %d.\n", ttl);
      return kComplete;
    }
  }
  TLOG(DIAG_LEVEL_WARN, "Tracert failed.\n");
  return kComplete;
}

}  // namespace

void Probe_Tracert(uint32_t dstAddr, DIAGNOSE_RESULT_CB callback) {
  if (callback == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "pCallBackTracert is NULL!\n");
    return;
  }
  // The run finishes before this call is made, so the progress texts reach the callback ahead of
  // the final one.
  callback(RunTracert(dstAddr, callback));
}
