// Socket plumbing shared by ping and traceroute, the injectable waits, and
// the registration with the diagnostics task.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "tunnel/probe/probe_priv.h"
#include "tunnel/stack/stack.h"

namespace orv::probe {
namespace {

// Wraps the user-space stack's socket calls for both probes and holds the waits they run with. A
// probe reads Waits once at its start, opens a WyxSocket, then alternates WaitReadable, which
// blocks up to a deadline, with ReceiveOne, which takes one queued datagram per call.
// Probe_SetWaits writes the same four atomics that Waits reads, so a change reaches the next run
// and not one already in progress.
constexpr PROBE_WAITS_S kDefaultWaits{4000, 1000, 2000, 1000};

std::atomic<uint32_t> g_pingReplyMs{kDefaultWaits.ulPingReplyMs};
std::atomic<uint32_t> g_pingGapMs{kDefaultWaits.ulPingGapMs};
std::atomic<uint32_t> g_tracertReplyMs{kDefaultWaits.ulTracertReplyMs};
std::atomic<uint32_t> g_tracertPauseMs{kDefaultWaits.ulTracertPauseMs};

}  // namespace

// The four loads are independent: a call overlapping Probe_SetWaits can mix old and new values,
// though no single value is torn.
PROBE_WAITS_S Waits() {
  return {g_pingReplyMs.load(std::memory_order_relaxed), g_pingGapMs.load(std::memory_order_relaxed),
          g_tracertReplyMs.load(std::memory_order_relaxed), g_tracertPauseMs.load(std::memory_order_relaxed)};
}

WyxSocket::WyxSocket(int32_t type, int32_t protocol) : fd_(wyx_socket(WYX_AF_INET, type, protocol)) {}

WyxSocket::~WyxSocket() {
  // Same test as ok(), so a descriptor that was never opened is not closed.
  if (fd_ > 0) wyx_close(fd_);
}

bool WyxSocket::SetNonBlocking() {
  uint32_t on = 1;
  return wyx_ioctl(fd_, WYX_FIONBIO, &on) == 0;
}

bool WaitReadable(int32_t fd, Clock::time_point deadline) {
  // Truncated to whole milliseconds: with less than 1 ms left this returns false without calling
  // select.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  uint32_t readSet[WYX_FD_SETWORDS] = {};
  WYX_FD_SET(static_cast<uint32_t>(fd), readSet);
  // The second field is filled in milliseconds: 2,500 ms left gives {2, 500}.
  const WYX_TIMEVAL_S timeout{static_cast<int32_t>(left / 1000), static_cast<int32_t>(left % 1000)};
  return wyx_select(fd, readSet, nullptr, nullptr, &timeout) > 0 && WYX_FD_ISSET(static_cast<uint32_t>(fd), readSet);
}

int32_t ReceiveOne(int32_t fd, std::vector<uint8_t>& buffer) {
  WYX_SOCKADDR_IN_S from{};
  int32_t fromLen = sizeof(from);
  return wyx_recvfrom(fd, buffer.data(), static_cast<int32_t>(buffer.size()), 0, &from, &fromLen);
}

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void Pause(uint32_t ms) {
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Report(DIAGNOSE_RESULT_CB callback, const char* format, ...) {
  // Longer texts are cut to 127 characters plus the terminator.
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  callback(text);
}

}  // namespace orv::probe

void Probe_SetWaits(const PROBE_WAITS_S* waits) {
  using namespace orv::probe;
  const PROBE_WAITS_S w = waits != nullptr ? *waits : kDefaultWaits;
  g_pingReplyMs.store(w.ulPingReplyMs, std::memory_order_relaxed);
  g_pingGapMs.store(w.ulPingGapMs, std::memory_order_relaxed);
  g_tracertReplyMs.store(w.ulTracertReplyMs, std::memory_order_relaxed);
  g_tracertPauseMs.store(w.ulTracertPauseMs, std::memory_order_relaxed);
}

void Probe_API_Install(void) { Diagnose_SetProbeRunners(Probe_Ping, Probe_Tracert); }
