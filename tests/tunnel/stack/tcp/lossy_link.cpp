/*
 * Sits between the stack and the TUN descriptor and drops, duplicates or swaps packets in each
 * direction. Outgoing packets arrive through the link-output hook and are written to the
 * descriptor; incoming ones arrive through the handler of queue 2 and go on to IP_Input. One mutex
 * guards the state of both directions and the counters. The TUN device must be open before the
 * layer is installed, because its descriptor is looked up then.
 */
#include "lossy_link.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tunnel/stack/stack_priv.h"

namespace tcptest {
namespace {

// Output holds back a copy of the bytes in `held`, input the buffer itself in `heldMbuf`; each
// direction holds at most one packet.
struct Direction {
  Impairment imp;
  std::mt19937 rng{1};
  std::vector<uint8_t> held;  // a packet held back to be sent after the next one
  MBUF_S* heldMbuf = nullptr;
};

std::mutex g_mu;
Direction g_out, g_in;
int g_tunFd = -1;
ImpairStats g_stats{};

// With a rate of 30, draws 0 to 29 out of 1000 succeed, which is 3%. A rate of 0 consumes no
// random number.
bool Roll(Direction& d, uint32_t perMille) { return perMille != 0 && d.rng() % 1000 < perMille; }

void Write(const uint8_t* data, uint32_t length) { (void)!write(g_tunFd, data, length); }

uint32_t LossyOutput(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(g_mu);
  Direction& d = g_out;
  if (d.imp.blackout || Roll(d, d.imp.lossPerMille)) {
    ++g_stats.dropped;
    // A dropped packet is reported as sent, as on a real link, so only the protocol above can
    // notice the loss.
    return 0;
  }
  if (d.held.empty() && Roll(d, d.imp.reorderPerMille)) {
    d.held.assign(data, data + length);
    ++g_stats.reordered;
    return 0;
  }
  Write(data, length);
  if (Roll(d, d.imp.dupPerMille)) {
    Write(data, length);
    ++g_stats.duplicated;
  }
  if (!d.held.empty()) {
    Write(d.held.data(), static_cast<uint32_t>(d.held.size()));
    d.held.clear();
  }
  return 0;
}

uint32_t LossyInput(MBUF_S* m) {
  MBUF_S* deliver[3] = {nullptr, nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(g_mu);
    Direction& d = g_in;
    if (d.imp.blackout || Roll(d, d.imp.lossPerMille)) {
      ++g_stats.dropped;
      MBUF_Destroy(m);
      return 0;
    }
    if (d.heldMbuf == nullptr && Roll(d, d.imp.reorderPerMille)) {
      d.heldMbuf = m;
      ++g_stats.reordered;
      return 0;
    }
    deliver[0] = m;
    if (Roll(d, d.imp.dupPerMille)) {
      MBUF_S* copy = MBUF_RawCopy(m, 0, m->ulTotalDataLength, 0);
      if (copy != nullptr) {
        std::memcpy(copy->aucPacketInfo, m->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
        deliver[1] = copy;
        ++g_stats.duplicated;
      }
    }
    deliver[2] = d.heldMbuf;
    d.heldMbuf = nullptr;
  }
  // Delivered after the lock is released: IP input may send a reply, which enters LossyOutput and
  // would deadlock on the same non-recursive mutex.
  for (MBUF_S* p : deliver) {
    if (p != nullptr) IP_Input(p);
  }
  return 0;
}

int FindTunFd() {
  for (int fd = 3; fd < 1024; ++fd) {
    char path[64];
    char target[256] = {};
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(path, target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == "/dev/net/tun") return fd;
  }
  return -1;
}

}  // namespace

bool InstallLossyLink() {
  {
    // Never hold our lock while taking the stack's global one.
    std::lock_guard<std::mutex> lock(g_mu);
    // A valid descriptor also marks the layer as installed, so later calls change nothing.
    if (g_tunFd >= 0) return true;
    g_tunFd = FindTunFd();
    if (g_tunFd < 0) return false;
  }
  IF_SetLinkOutput(LossyOutput);
  // Same queue settings as the stack's own registration, our handler first.
  return Que_RegisterQue(2, 300, LossyInput, 0, 0) == 0;
}

void SetImpairment(const Impairment& toKernel, const Impairment& toStack, uint32_t seed) {
  MBUF_S* held = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_out.imp = toKernel;
    g_in.imp = toStack;
    g_out.rng.seed(seed);
    // The directions get different sequences: seed 42 gives 42 for output and 332599 for input.
    g_in.rng.seed(seed * 7919u + 1);
    if (!g_out.held.empty()) Write(g_out.held.data(), static_cast<uint32_t>(g_out.held.size()));
    g_out.held.clear();
    held = g_in.heldMbuf;
    g_in.heldMbuf = nullptr;
    g_stats = ImpairStats{};
  }
  // IP input runs on the SOCK task: the held packet goes back through the
  // queue (and the link) there.
  if (held != nullptr) Que_EnQueue(held);
}

ImpairStats GetImpairStats() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_stats;
}

}  // namespace tcptest
