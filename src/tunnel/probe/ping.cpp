// Ping over a raw ICMP socket of the user-space stack. Runs on the
// diagnostics task and blocks it for at most four waits and three gaps.
#include <cstdio>

#include "base/diagnose/log.h"
#include "base/vos/kernel/vos_kernel.h"
#include "base/vos/telvo/vos_telvo.h"
#include "tunnel/probe/probe_priv.h"
#include "tunnel/stack/stack.h"

namespace {

using namespace orv::probe;

constexpr char kPingFailed[] = "Ping failed!\n";
constexpr char kTimeOut[] = "Request time out!\n";

// Waits for the reply to echo request `seq` and reports it; a reply of
// another sequence (a late one) or of another sender is passed over.
void AwaitReply(int32_t fd, uint16_t ident, uint16_t seq, Clock::time_point sent, uint32_t waitMs,
                DIAGNOSE_RESULT_CB callback) {
  std::vector<uint8_t> buffer(65536);
  const Clock::time_point deadline = sent + std::chrono::milliseconds(waitMs);
  while (WaitReadable(fd, deadline)) {
    int32_t n = 0;
    while ((n = ReceiveOne(fd, buffer)) > 0) {
      const EchoReply reply = ParseEchoReply(std::span(buffer.data(), static_cast<size_t>(n)), ident);
      if (reply.verdict == EchoVerdict::kShort) {
        TLOG(DIAG_LEVEL_ERR, "Receive unknown packet!");
        continue;
      }
      if (reply.verdict != EchoVerdict::kReply || reply.seq != seq) {
        TLOG(DIAG_LEVEL_WARN, "Receive unknown packet!\n");
        continue;
      }
      const int64_t delay = ElapsedMs(sent);
      if (delay >= static_cast<int64_t>(waitMs)) {
        callback(kTimeOut);
        return;
      }
      char from[16];
      FormatAddr(reply.srcAddr, from);
      char text[128];
      std::snprintf(text, sizeof(text), "%d bytes from %s icmp_seq = %d.time: %d ms, the TTL is %d .\n",
                    n - static_cast<int>(kEchoReplyMinLen), from, static_cast<int>(reply.seq),
                    static_cast<int>(delay), static_cast<int>(reply.ttl));
      TLOG(DIAG_LEVEL_NOTICE, "%s", text);
      callback(text);
      return;
    }
    if (n != WYX_EWOULDBLOCK) break;  // the socket failed: nothing more will come
  }
  callback(kTimeOut);
}

// The four requests; returns the final text, handed over once the socket
// is closed.
const char* RunPing(uint32_t dstAddr, uint32_t length, DIAGNOSE_RESULT_CB callback) {
  if (length < kStampLen) {
    TLOG(DIAG_LEVEL_ERR, "Send packet len is too short!\n");
    return kPingFailed;
  }
  // Beyond one datagram the request could never be sent.
  if (length > kMaxPingPayload) {
    TLOG(DIAG_LEVEL_ERR, "Send packet len is too long!\n");
    return kPingFailed;
  }
  WyxSocket raw(WYX_SOCK_RAW, WYX_IPPROTO_ICMP);
  if (!raw.ok()) {
    TLOG(DIAG_LEVEL_ERR, "Failed to create raw socket!\n");
    return kPingFailed;
  }
  if (!raw.SetNonBlocking()) {
    TLOG(DIAG_LEVEL_ERR, "Failed to set raw socket non-blocking!\n");
    return kPingFailed;
  }
  WYX_SOCKADDR_IN_S to{};
  to.ucLen = WYX_SOCKADDR_LEN;
  to.ucFamily = WYX_AF_INET;
  to.ulAddr = dstAddr;
  // Runs on DIAG: the calling task's id is the DIAG task's.
  const auto ident = static_cast<uint16_t>(VOS_GetCurrentTaskID() & 0xFFFFu);
  const PROBE_WAITS_S waits = Waits();
  for (int seq = 0; seq < kPingCount; ++seq) {
    if (seq != 0) Pause(waits.ulPingGapMs);
    // The platform is going down: the stack may go with it.
    if (VOS_TelvoIsExiting() != 0) {
      return kPingFailed;
    }
    const std::vector<uint8_t> request = BuildEchoRequest(ident, static_cast<uint16_t>(seq), MsInMinute(), length);
    const Clock::time_point sent = Clock::now();
    const int32_t rc = wyx_sendto(raw.fd(), request.data(), static_cast<int32_t>(request.size()), 0, &to, sizeof(to));
    if (rc != static_cast<int32_t>(request.size())) {
      TLOG(DIAG_LEVEL_ERR, "Failed to send ping packet, error %d!\n", rc);
      return kPingFailed;
    }
    AwaitReply(raw.fd(), ident, static_cast<uint16_t>(seq), sent, waits.ulPingReplyMs, callback);
  }
  return "Ping complete!\n";
}

}  // namespace

void Probe_Ping(uint32_t dstAddr, uint32_t length, DIAGNOSE_RESULT_CB callback) {
  if (callback == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Ping callback function pointer is NULL!\n");
    return;
  }
  callback(RunPing(dstAddr, length, callback));
}
