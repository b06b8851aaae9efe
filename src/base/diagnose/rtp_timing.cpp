// RTP timing: how long an RTP packet takes from arriving through the tunnel
// to the matching packet leaving over the UDP channel.
//
// Receive side:  one --RecordInitRecvTime--> two --RTP packet (>= 40 B)--> three
//                two --other packet / Resume--> one
// Send side:     two --packet with the kept sequence--> three
//                two --199 packets without it--> one
//                three --RecordEndSendTime (delay into counter 13) / Resume--> one
// Nothing in the tunnel moves the send side into state two; Diagnose_SetRtpStates
// can. The hooks run on the connection manager's and the stack's threads, so
// the states sit under one mutex; log lines are written after it is released.
#include <ctime>
#include <mutex>

#include "base/bytes/byte_order.h"
#include "base/diagnose/internal.h"
#include "base/diagnose/log.h"
#include "base/diagnose/log_control.h"
#include "base/diagnose/statistics.h"

namespace {

constexpr uint32_t kUdpHeaderEnd = 28;  // 20-byte IPv4 header + 8-byte UDP header
constexpr uint32_t kRtpMinPacket = 40;  // ... + 12-byte fixed RTP header
constexpr uint32_t kSendSearchLimit = 199;
constexpr uint8_t kProtoUdp = 17;

struct RtpTiming {
  std::mutex mutex;
  uint32_t recvState = DIAG_RTP_STATE_ONE;
  uint32_t sendState = DIAG_RTP_STATE_ONE;
  long initRecvMs = 0;
  uint16_t keptSequence = 0;
  uint32_t sendSearched = 0;
};

RtpTiming& Timing() {
  static RtpTiming timing;
  return timing;
}

long NowMs() {
  // The logger's clock, so tests that fix it also fix these times.
  struct timeval now {};
  orv::diagnose::ReadClock(&now);
  return static_cast<long>(now.tv_sec) * 1000 + static_cast<long>(now.tv_usec / 1000);
}

using orv::bytes::LoadBe16;

}  // namespace

void Diagnose_API_RecordInitRecvTimeOfPacket() {
  if (!orv::diagnose::StatisticsOn()) return;
  long initMs = 0;
  {
    auto& t = Timing();
    std::lock_guard lock(t.mutex);
    if (t.recvState != DIAG_RTP_STATE_ONE) return;
    t.initRecvMs = NowMs();
    initMs = t.initRecvMs;
    t.recvState = DIAG_RTP_STATE_TWO;
  }
  TLOG(DIAG_LEVEL_DEBUG, "Init time of recv RTP packet in DLL is %ld.", initMs);
}

void Diagnose_API_ResumeInitStateForRecvRtp() {
  if (!orv::diagnose::StatisticsOn()) return;
  {
    auto& t = Timing();
    std::lock_guard lock(t.mutex);
    if (t.recvState != DIAG_RTP_STATE_TWO) return;
    t.recvState = DIAG_RTP_STATE_ONE;
  }
  TLOG(DIAG_LEVEL_DEBUG,
       "Failed to convert state from two to three, then the state should be resumed to state one!");
}

void Diagnose_API_RecognizeAndRecordRecvRTPPkt(const void* ipPacket, uint32_t length) {
  if (!orv::diagnose::StatisticsOn()) return;
  const auto* p = static_cast<const uint8_t*>(ipPacket);
  auto& t = Timing();
  {
    std::lock_guard lock(t.mutex);
    if (t.recvState != DIAG_RTP_STATE_TWO) return;
  }
  // Judge the packet before taking the lock again: the seams call into the
  // tunnel library.
  const bool udp = p != nullptr && length > kUdpHeaderEnd && (p[0] >> 4) == 4 && p[9] == kProtoUdp;
  const bool rtp = udp && !orv::diagnose::IsUdpDetectProbe(p, length) &&
                   LoadBe16(p + 20) != orv::diagnose::SipPort() && length >= kRtpMinPacket;
  std::lock_guard lock(t.mutex);
  if (t.recvState != DIAG_RTP_STATE_TWO) return;
  if (rtp) {
    t.keptSequence = LoadBe16(p + 30);
    t.recvState = DIAG_RTP_STATE_THREE;
  } else {
    t.recvState = DIAG_RTP_STATE_ONE;
  }
}

void Diagnose_API_FindCertainRTPPkt(const void* ipPacket, uint32_t length) {
  if (!orv::diagnose::StatisticsOn()) return;
  const auto* p = static_cast<const uint8_t*>(ipPacket);
  auto& t = Timing();
  {
    std::lock_guard lock(t.mutex);
    if (t.sendState != DIAG_RTP_STATE_TWO) return;
  }
  const bool candidate =
      p != nullptr && length > kUdpHeaderEnd && LoadBe16(p + 22) != orv::diagnose::SipPort();
  std::lock_guard lock(t.mutex);
  if (t.sendState != DIAG_RTP_STATE_TWO) return;
  if (candidate && length >= kRtpMinPacket && LoadBe16(p + 30) == t.keptSequence) {
    t.sendState = DIAG_RTP_STATE_THREE;
    t.sendSearched = 0;
    return;
  }
  if (++t.sendSearched >= kSendSearchLimit) {
    t.sendState = DIAG_RTP_STATE_ONE;
    t.sendSearched = 0;
  }
}

void Diagnose_API_RecordEndSendTimeofRTP() {
  if (!orv::diagnose::StatisticsOn()) return;
  long endMs = 0;
  long initMs = 0;
  {
    auto& t = Timing();
    std::lock_guard lock(t.mutex);
    if (t.sendState != DIAG_RTP_STATE_THREE) return;
    endMs = NowMs();
    initMs = t.initRecvMs;
    // A clock stepped backwards gives no meaningful delay: record 0.
    const long delay = endMs > initMs ? endMs - initMs : 0;
    Diagnose_SetStatisticItem(DIAG_STAT_RTP_SEND_DELAY_MS, static_cast<uint32_t>(delay));
    t.sendState = DIAG_RTP_STATE_ONE;
  }
  TLOG(DIAG_LEVEL_DEBUG,
       "End time of send RTP packet in DLL is %ld, init time of send RTP packet in DLL is %ld.",
       endMs, initMs);
}

void Diagnose_API_ResumeInitStateForSendRtp() {
  if (!orv::diagnose::StatisticsOn()) return;
  {
    auto& t = Timing();
    std::lock_guard lock(t.mutex);
    if (t.sendState != DIAG_RTP_STATE_THREE) return;
    t.sendState = DIAG_RTP_STATE_ONE;
  }
  TLOG(DIAG_LEVEL_DEBUG,
       "Failed to convert state from three to one, then the state should be resumed to state one!");
}

void Diagnose_SetRtpStates(uint32_t recvState, uint32_t sendState) {
  auto valid = [](uint32_t s) { return s >= DIAG_RTP_STATE_ONE && s <= DIAG_RTP_STATE_THREE; };
  auto& t = Timing();
  std::lock_guard lock(t.mutex);
  t.recvState = valid(recvState) ? recvState : DIAG_RTP_STATE_ONE;
  t.sendState = valid(sendState) ? sendState : DIAG_RTP_STATE_ONE;
  t.sendSearched = 0;
}

uint32_t Diagnose_GetRtpRecvState() {
  auto& t = Timing();
  std::lock_guard lock(t.mutex);
  return t.recvState;
}

uint32_t Diagnose_GetRtpSendState() {
  auto& t = Timing();
  std::lock_guard lock(t.mutex);
  return t.sendState;
}

uint16_t Diagnose_GetRtpKeptSequence() {
  auto& t = Timing();
  std::lock_guard lock(t.mutex);
  return t.keptSequence;
}
