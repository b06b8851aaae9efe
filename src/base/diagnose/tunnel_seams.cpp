// Seams through which the tunnel library answers questions of the counters.
// Until it registers its functions, the defaults keep the counters inert:
// no packet is a probe, no SIP port is assigned, the library is not ready.
#include <atomic>

#include "base/diagnose/statistics.h"
#include "base/diagnose/internal.h"

namespace {

int NoProbe(const void*, uint32_t) { return 1; }
uint16_t NoSipPort() { return 0; }
int NotReady() { return 0; }

std::atomic<DiagnoseUdpDetectJudge> g_judge{&NoProbe};
std::atomic<DiagnoseSipPortSource> g_sipPort{&NoSipPort};
std::atomic<DiagnoseTunnelReadySource> g_ready{&NotReady};

}  // namespace

void Diagnose_SetUdpDetectJudge(DiagnoseUdpDetectJudge judge) {
  g_judge.store(judge != nullptr ? judge : &NoProbe, std::memory_order_release);
}

void Diagnose_SetSipPortSource(DiagnoseSipPortSource source) {
  g_sipPort.store(source != nullptr ? source : &NoSipPort, std::memory_order_release);
}

void Diagnose_SetTunnelReadySource(DiagnoseTunnelReadySource source) {
  g_ready.store(source != nullptr ? source : &NotReady, std::memory_order_release);
}

namespace orv::diagnose {

bool IsUdpDetectProbe(const void* ipPacket, uint32_t length) {
  return g_judge.load(std::memory_order_acquire)(ipPacket, length) == 0;
}

uint16_t SipPort() { return g_sipPort.load(std::memory_order_acquire)(); }

bool TunnelReady() { return g_ready.load(std::memory_order_acquire)() != 0; }

}  // namespace orv::diagnose
