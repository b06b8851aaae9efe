// Gateway address detection: a race of non-blocking TCP connects to the
// internet and intranet addresses, one tracked thread each, and the choice
// kept in the runtime record until the addresses or the device network
// change.
#include "sdk/gateway/login/gateway_detect.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"

// Finds out which gateway address answers and keeps the result in the runtime record.
// GetCurrentHostAndPort compares the configured names and the device network with that record and
// calls NetDetect when they differ. With both sides set, NetDetect runs one probing thread per
// side on reference-counted records and waits on this signal; with one side set it just resolves
// the name. SyncRuntime stores the outcome under the context lock, and the answer is read back
// from there. A thread must set its state before it raises `changes`, and the waiter must sample
// `changes` before it looks at the states, or a result could be missed.
struct OrvantaDetectSignal {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t changes = 0;
};

namespace {

constexpr uint32_t kAddressSlots = 2;  // 0 internet, 1 intranet
// Seconds. Atomic because the detection threads read it while a test may set it.
std::atomic<uint32_t> g_probeTimeout{10};
std::atomic<int> g_liveParams{0};

const char* OrEmpty(const char* text) { return text ? text : ""; }

// `size` must be at least 1, as size - 1 would wrap around at 0. With size 32, at most 31 bytes
// are copied and the last one stays zero. A null text gives an empty one.
void CopyBounded(char* to, size_t size, const char* from) {
  // Zero-filled as strncpy would; the length is bounded first so the
  // compiler sees no truncation.
  const char* text = OrEmpty(from);
  const size_t n = strnlen(text, size - 1);
  std::memset(to, 0, size);
  std::memcpy(to, text, n);
}

// Keeps at most `max` bytes: 127 here matches what CopyBounded would keep in a 128-byte buffer.
std::string Bounded(const char* text, size_t max) { return std::string(OrEmpty(text)).substr(0, max); }

// Owns the end of every pending connect: closes the socket, frees the node and leaves the list
// empty, so a second call on the same list does nothing.
void CloseAll(ORVANTA_PROBE_LINK_NODE_S** pending) {
  ORVANTA_PROBE_LINK_NODE_S* node = *pending;
  while (node != nullptr) {
    ORVANTA_PROBE_LINK_NODE_S* next = node->pstNext;
    close(node->iSocket);
    delete node;
    node = next;
  }
  *pending = nullptr;
}

// The device status is asked for just when the address is an intranet one and the shield setting
// is on.
bool ShieldedOnCarrier(uint32_t address) {
  if (Orvanta_CheckIntranet(address) != 1 || Orvanta_SDK_Config_GetShouldShieldIntrannetOnCarrier() == 0) return false;
  ORVANTA_DEVICE_NET_STATUS_S device{};
  Orvanta_API_GetDeviceNetStatus(&device);
  return device.ulStatus == 1 || device.ulStatus == 2;
}

// A counter rather than a flag, so the waiter can tell a new end from one it has already looked
// at.
void Tell(const std::shared_ptr<OrvantaDetectSignal>& signal) {
  std::lock_guard lk(signal->mu);
  ++signal->changes;
  signal->cv.notify_all();
}

// Resolves the record's domain and probes that single address. The state leaves 0 on every path,
// since the waiter would otherwise go on waiting for this slot.
void DetectHostByName(ORVANTA_NET_DETECT_PARAM_S* param) {
  char text[32] = {};
  uint32_t address = 0;
  if (Orvanta_GetHostByName(param->acDomain, text, sizeof(text), &address) != 0) {
    TLOG(DIAG_LEVEL_ERR, "NetDetect: failed to resolve %s", param->acDomain);
  } else {
    {
      std::lock_guard lk(param->mutex);
      CopyBounded(param->acResolved, sizeof(param->acResolved), text);
    }
    // Port 0 stands for 443.
    const ORVANTA_PROBE_ADDR_S probe{address, static_cast<uint16_t>(param->ulPort == 0 ? 443 : param->ulPort)};
    uint32_t connected = 0;
    // No mutex is held during the probe, which can take the full time-out (10 s by default), so
    // the waiter can read the state meanwhile.
    if (OrvantaMavlen_Main_ProbeConnSpeedEx(&probe, 1, &connected, g_probeTimeout.load()) == 0 && connected != 0) {
      std::lock_guard lk(param->mutex);
      param->ulProbeAddress = connected;
      param->ulState = 1;
    }
  }
  {
    std::lock_guard lk(param->mutex);
    // Covers a failed resolve and a failed connect alike.
    if (param->ulState != 1) param->ulState = 2;
  }
  // Comes after the state is set. Told earlier, the waiter could wake, still read 0 and go back to
  // sleep with no further signal to come.
  Tell(param->pstSignal);
}

// Started with its own reference, which it releases when done.
void Orvanta_ThreadFunc_DetectHostByName(ORVANTA_NET_DETECT_PARAM_S* param) {
  DetectHostByName(param);
  Orvanta_ReleaseDetectParam(param);
}

bool Orvanta_CreateDetectThreadWithParam(ORVANTA_NET_DETECT_PARAM_S* param) {
  {
    // Counted before the start, because the thread may finish and release its reference before
    // StartThread returns. The count goes from 1 to 2, so the creator's record survives that.
    std::lock_guard lk(param->mutex);
    ++param->ulRefCount;
  }
  if (orv::sdk::StartThread("gateway-detect", [param] { Orvanta_ThreadFunc_DetectHostByName(param); })) return true;
  // The thread's reference goes back; the slot counts as detected, unreachable.
  {
    std::lock_guard lk(param->mutex);
    param->ulState = 2;
  }
  // Takes the count from 2 back to 1; the creator still holds the slot and releases it later.
  Orvanta_ReleaseDetectParam(param);
  return false;
}

// A reachable slot ends the wait at once; otherwise it ends when no slot
// is still detecting.
bool Orvanta_IsDetectThreadEnd(ORVANTA_NET_DETECT_PARAM_S* const (&slots)[kAddressSlots]) {
  bool detecting = false;
  for (ORVANTA_NET_DETECT_PARAM_S* slot : slots) {
    // A side without a domain has no record. With both slots null the loop finds nothing detecting
    // and the wait ends.
    if (slot == nullptr) continue;
    std::lock_guard lk(slot->mutex);
    if (slot->ulState == 1) return true;
    if (slot->ulState == 0) detecting = true;
  }
  return !detecting;
}

// 0 with the chosen index (-1 when no side answered) and its resolved text;
// 1 when a record or thread could not be made.
int OrvantaOrvanta_Main_SelectFastKvyIp(const char* const (&domains)[kAddressSlots], const uint32_t (&ports)[kAddressSlots],
                                        int* index, std::string* resolved) {
  // Shared with the records, because a slower thread may still tell the signal after this function
  // has returned.
  auto signal = std::make_shared<OrvantaDetectSignal>();
  ORVANTA_NET_DETECT_PARAM_S* slots[kAddressSlots] = {nullptr, nullptr};
  int rc = 0;
  for (uint32_t i = 0; i < kAddressSlots && rc == 0; ++i) {
    if (domains[i] == nullptr || *domains[i] == '\0') {
      TLOG(DIAG_LEVEL_NOTICE, "index:<%d> gateway domain is nil! continue.", static_cast<int>(i));
      continue;
    }
    slots[i] = Orvanta_CreateDetectParam(domains[i], ports[i]);
    if (slots[i] == nullptr) {
      rc = 1;
      break;
    }
    slots[i]->pstSignal = signal;
    // A failure ends the loop and skips the wait. A thread already started for the first side runs
    // on with its own reference.
    if (!Orvanta_CreateDetectThreadWithParam(slots[i])) rc = 1;
  }
  if (rc == 0) {
    // The threads tell the signal when they end, so the wait ends as soon
    // as a side answers.
    while (true) {
      // Sampled before the states are checked. If `seen` is 0 and a thread ends between the check
      // and the wait, `changes` is 1 by then, the predicate holds at once and the wait does not
      // block.
      uint64_t seen;
      {
        std::lock_guard lk(signal->mu);
        seen = signal->changes;
      }
      if (Orvanta_IsDetectThreadEnd(slots)) break;
      std::unique_lock lk(signal->mu);
      signal->cv.wait(lk, [&] { return signal->changes != seen; });
    }
    *index = -1;
    // Internet comes first in index order, so it wins when both sides are reachable at this
    // moment.
    for (uint32_t i = 0; i < kAddressSlots; ++i) {
      if (slots[i] == nullptr) continue;
      std::lock_guard lk(slots[i]->mutex);
      if (slots[i]->ulState == 1 && slots[i]->ulProbeAddress != 0) {
        *index = static_cast<int>(i);
        *resolved = slots[i]->acResolved;
        break;
      }
    }
  }
  // Gives back the creator's references. The record of a side still probing lives on until its
  // thread releases it, so the caller need not wait for the slower side.
  for (ORVANTA_NET_DETECT_PARAM_S* slot : slots) {
    if (slot != nullptr) Orvanta_ReleaseDetectParam(slot);
  }
  return rc;
}

}  // namespace

ORVANTA_NET_DETECT_PARAM_S* Orvanta_CreateDetectParam(const char* domain, uint32_t port) {
  // The parentheses zero the fields not set below, so the probe address starts as 0 and the
  // resolved text as empty.
  auto* param = new (std::nothrow) ORVANTA_NET_DETECT_PARAM_S();
  if (param == nullptr) return nullptr;
  CopyBounded(param->acDomain, sizeof(param->acDomain), domain);
  param->ulPort = port;
  param->ulRefCount = 1;
  param->ulState = 0;
  ++g_liveParams;
  return param;
}

void Orvanta_ReleaseDetectParam(ORVANTA_NET_DETECT_PARAM_S* param) {
  if (param == nullptr) return;
  // The count is decided under the mutex, but the delete waits until the guard is gone: the mutex
  // is part of the record and must not be destroyed while locked.
  bool last;
  {
    std::lock_guard lk(param->mutex);
    last = --param->ulRefCount == 0;
  }
  if (last) {
    delete param;
    --g_liveParams;
  }
}

// Starts one connect without waiting for it. 0 means it succeeded at once, and the earlier
// attempts are then closed; 1 means it was queued in `pending` or passed over; -1 means no socket
// could be made. The caller stops at 0 and moves on to the next address otherwise.
int OrvantaMavlen_Main_AttemptToConnect(const ORVANTA_PROBE_ADDR_S* address, ORVANTA_PROBE_LINK_NODE_S** pending) {
  if (ShieldedOnCarrier(address->ulAddress)) {
    // Never connected at all: an intranet address must not see a SYN from
    // a carrier network.
    TLOG(DIAG_LEVEL_NOTICE, "ProbeConn ip is intranet[%d] device net is 4G", 1);
    return 1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    const int err = errno;
    TLOG(DIAG_LEVEL_ERR, "Failed for create tcp socket when non block connect,error [%lu]:[%s]!",
         static_cast<unsigned long>(err), std::strerror(err));
    return -1;
  }
  int on = 1;
  // Set before connect, so that connect returns at once and several attempts can run side by side.
  ioctl(fd, FIONBIO, &on);
  const int buffer = 32767;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Copied as it is, being in network order already; the port is in host order and needs htons.
  to.sin_addr.s_addr = address->ulAddress;
  to.sin_port = htons(address->usPort);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
    // This socket was never put in the list, so CloseAll would not reach it.
    close(fd);
    CloseAll(pending);
    return 0;
  }
  // Saved at once, as a later library call may overwrite errno.
  const int err = errno;
  if (err == EAGAIN || err == EINPROGRESS || err == EALREADY) {
    auto* node = new (std::nothrow) ORVANTA_PROBE_LINK_NODE_S{address->ulAddress, fd, nullptr};
    if (node != nullptr) {
      ORVANTA_PROBE_LINK_NODE_S** tail = pending;
      while (*tail != nullptr) tail = &(*tail)->pstNext;
      *tail = node;
      return 1;
    }
  }
  // Reached when the connect failed outright or no node could be allocated. The socket has no
  // owner in the list, so it is closed here.
  close(fd);
  return 1;
}

// Waits until one of the queued connects succeeds, all have failed or the time is up. The list is
// closed and emptied on every return; `out` is written on success alone.
int OrvantaMavlen_Main_ConnectToTimeout(ORVANTA_PROBE_LINK_NODE_S** pending, uint32_t* out, uint32_t timeoutSeconds) {
  std::vector<pollfd> fds;
  // Runs parallel to `fds`. The address is copied because the nodes are already freed when the
  // answer is looked up.
  std::vector<uint32_t> addresses;
  for (ORVANTA_PROBE_LINK_NODE_S* node = *pending; node != nullptr; node = node->pstNext) {
    fds.push_back({node->iSocket, POLLIN | POLLOUT, 0});
    addresses.push_back(node->ulAddress);
  }
  // Happens when each attempt was shielded or failed at once.
  if (fds.empty()) {
    TLOG(DIAG_LEVEL_NOTICE, "ProbeConn ip no fd is in fdset,just clean.");
    CloseAll(pending);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  // A fixed end on the steady clock: each round polls for the remaining time, so interruptions and
  // refused sockets do not lengthen the wait. If a refusal arrives after 3 s of 10, the next poll
  // gets about 7000 ms.
  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  int answer = -1;
  size_t open = fds.size();
  while (answer < 0 && open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The rest is cut to whole milliseconds, so less than 1 ms counts as expired, and a time-out
    // of 0 ends without a poll.
    if (left <= 0) break;
    const int rc = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    // Goes by index, so if several sockets are ready in the same round the earliest attempt wins.
    for (size_t i = 0; i < fds.size() && answer < 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      int error = 0;
      socklen_t length = sizeof(error);
      const bool writable = (fds[i].revents & POLLOUT) != 0;
      const bool readable = (fds[i].revents & POLLIN) != 0;
      // Writable alone does not prove a connection: a failed connect wakes poll as well, and
      // SO_ERROR then holds the reason.
      if (writable && !readable && getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        answer = static_cast<int>(i);
      } else {
        // Refused or reset: passed over, the others may still answer.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Closes the winner's socket too: the probe delivers an address, not a connection.
  CloseAll(pending);
  if (answer < 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Mavlen_Main_ConnectToTimeout time is out ");
    return 1;
  }
  *out = addresses[answer];
  return 0;
}

int OrvantaMavlen_Main_ProbeConnSpeedEx(const ORVANTA_PROBE_ADDR_S* addresses, uint32_t count, uint32_t* out,
                                        uint32_t timeoutSeconds) {
  if (addresses == nullptr || out == nullptr) return 1;
  *out = 0;
  ORVANTA_PROBE_LINK_NODE_S* pending = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    // On 0 the attempt has already closed the pending list, so returning here leaks no socket. -1
    // is treated like 1, and the next address is tried.
    if (OrvantaMavlen_Main_AttemptToConnect(&addresses[i], &pending) == 0) {
      *out = addresses[i].ulAddress;
      return 0;
    }
  }
  // Also ends a call with count 0, whose list is empty. `out` keeps the 0 set above on failure.
  if (OrvantaMavlen_Main_ConnectToTimeout(&pending, out, timeoutSeconds) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Mavlen_Main_ProbeConnSpeed no ip can connect ok ");
    return 1;
  }
  return 0;
}

int Orvanta_InOutAddrNetDetect(const ORVANTA_GATEWAY_INFO_S* info, uint32_t* choice, char* detected,
                               uint32_t size) {
  const char* const domains[kAddressSlots] = {info->pcInternetAddress, info->pcIntranetAddress};
  const uint32_t ports[kAddressSlots] = {info->ulInternetPort, info->ulIntranetPort};
  int index = -1;
  std::string resolved;
  // Non-zero means that a record or thread could not be made, not that the probes went unanswered.
  // The internet name is then resolved without a probe, and that side is taken.
  if (OrvantaOrvanta_Main_SelectFastKvyIp(domains, ports, &index, &resolved) != 0) {
    TLOG(DIAG_LEVEL_ERR,
         "NetDetect: network detect timeout both out[%s] and inner[%s] network, network is so bad, maybe out network",
         OrEmpty(info->pcInternetAddress), OrEmpty(info->pcIntranetAddress));
    uint32_t address = 0;
    if (Orvanta_GetHostByName(OrEmpty(info->pcInternetAddress), detected, size, &address) != 0) {
      CopyBounded(detected, size, "");
    }
    *choice = 2;
    return 0;
  }
  *choice = index == 1 ? 1 : 2;
  // When no side answered, index is still -1: the choice becomes 2 and the text stays empty, which
  // NetDetect logs as a failure.
  CopyBounded(detected, size, resolved.c_str());
  return 0;
}

int Orvanta_GatewayInfoAddressCmp(const char* a, const char* b) { return std::strcmp(OrEmpty(a), OrEmpty(b)); }

void Orvanta_SDK_SyncRuntime(const ORVANTA_GATEWAY_INFO_S* info, uint32_t choice, const char* detected) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (ctx == nullptr || !runtime || info == nullptr) return;
  // The device query and the address parse come before the lock, so it is not held across them.
  ORVANTA_DEVICE_NET_STATUS_S device{};
  Orvanta_API_GetDeviceNetStatus(&device);
  in_addr parsed{};
  const bool numeric = inet_pton(AF_INET, OrEmpty(detected), &parsed) == 1;
  std::lock_guard lk(ctx->lock);
  ORVANTA_RUNTIME_CONFIG_S& r = *runtime;
  r.outerDomain = Bounded(info->pcInternetAddress, 127);
  r.innerDomain = Bounded(info->pcIntranetAddress, 127);
  r.ulOuterPort = info->ulInternetPort;
  r.ulInnerPort = info->ulIntranetPort;
  r.ulNetAccessType = choice;
  r.detectedAddress = Bounded(detected, 31);
  // Both are cleared first, so a switch of side leaves no old address behind: at most the chosen
  // side carries one.
  r.outerAddress.clear();
  r.innerAddress.clear();
  if (choice == 1) {
    r.innerAddress = r.detectedAddress;
    r.ulCurrentPort = info->ulIntranetPort;
  } else if (choice == 2) {
    r.outerAddress = r.detectedAddress;
    r.ulCurrentPort = info->ulInternetPort;
  }
  // The condition groups as (numeric and intranet) ? 1 : 2, so an empty or non-numeric text gives
  // 2.
  r.ulAddressClass = numeric && Orvanta_CheckIntranet(parsed.s_addr) == 1 ? 1 : 2;
  // Status and SSID are what the next GetCurrentHostAndPort compares with to notice a change of
  // network.
  r.ulDeviceNetStatus = device.ulStatus;
  r.wifiSsid = Bounded(device.acSSID, 127);
  TLOG(DIAG_LEVEL_NOTICE, "runtime inner: dom[%s] ip[%s]!", r.innerDomain.c_str(), r.innerAddress.c_str());
  TLOG(DIAG_LEVEL_NOTICE, "runtime outer: dom[%s] ip[%s]!", r.outerDomain.c_str(), r.outerAddress.c_str());
  TLOG(DIAG_LEVEL_NOTICE, "runtime config: cfgflag[%d] netflag[%d] realip[%s]!", static_cast<int>(r.ulNetAccessType),
       static_cast<int>(r.ulAddressClass), r.detectedAddress.c_str());
  TLOG(DIAG_LEVEL_NOTICE, "runtime config: netType[%d] ssid[%s]!", static_cast<int>(r.ulDeviceNetStatus),
       r.wifiSsid.c_str());
}

uint32_t Orvanta_API_NetDetect(const ORVANTA_GATEWAY_INFO_S* info) {
  const bool outer = info != nullptr && *OrEmpty(info->pcInternetAddress) != '\0';
  const bool inner = info != nullptr && *OrEmpty(info->pcIntranetAddress) != '\0';
  if (!outer && !inner) {
    TLOG(DIAG_LEVEL_ERR, "NetDetect: inner and out network both not config");
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "NetDetect: begin detect outer[%s:%d] inner[%s:%d]", OrEmpty(info->pcInternetAddress),
       static_cast<int>(info->ulInternetPort), OrEmpty(info->pcIntranetAddress), static_cast<int>(info->ulIntranetPort));
  char detected[32] = {};
  uint32_t choice = 2;
  // Both sides empty is ruled out above, so unequal flags mean that exactly one is set. Its name
  // is resolved but not probed.
  if (outer != inner) {
    const char* only = outer ? info->pcInternetAddress : info->pcIntranetAddress;
    choice = outer ? 2 : 1;
    TLOG(DIAG_LEVEL_NOTICE,
         outer ? "NetDetect: config outer network[%s] only, no necessary to detect"
               : "NetDetect: config inner network[%s] only, no necessary to detect",
         only);
    uint32_t address = 0;
    if (Orvanta_GetHostByName(only, detected, sizeof(detected), &address) != 0) CopyBounded(detected, sizeof(detected), "");
  } else {
    Orvanta_InOutAddrNetDetect(info, &choice, detected, sizeof(detected));
  }
  if (detected[0] == '\0') TLOG(DIAG_LEVEL_ERR, "NetDetect: network detect failed!!");
  // Stored even when detection failed. The empty detected address then makes the next
  // GetCurrentHostAndPort detect again.
  Orvanta_SDK_SyncRuntime(info, choice, detected);
  return choice;
}

int Orvanta_GetCurrentHostAndPort(const ORVANTA_GATEWAY_INFO_S* info, ORVANTA_INET_ADDRESS_S** out) {
  if (info == nullptr || out == nullptr) return 1;
  *out = nullptr;
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (ctx == nullptr || !runtime) {
    TLOG(DIAG_LEVEL_ERR, "GetCurrentHostAndPort: failed to get config");
    return 1;
  }
  ORVANTA_DEVICE_NET_STATUS_S device{};
  Orvanta_API_GetDeviceNetStatus(&device);
  bool change;
  {
    std::lock_guard lk(ctx->lock);
    const ORVANTA_RUNTIME_CONFIG_S& r = *runtime;
    // An empty detected address forces a new detection even if all else matches. The SSID counts
    // on Wi-Fi alone, so a leftover name does not matter on other networks.
    change = Orvanta_GatewayInfoAddressCmp(info->pcInternetAddress, r.outerDomain.c_str()) != 0 ||
             Orvanta_GatewayInfoAddressCmp(info->pcIntranetAddress, r.innerDomain.c_str()) != 0 ||
             r.detectedAddress.empty() || r.ulDeviceNetStatus != device.ulStatus ||
             (device.ulStatus == ORVANTA_DEVICE_NET_WIFI && r.wifiSsid != device.acSSID);
    // A changed port does not call for a new detection: going from 443 to 8443 with the same names
    // just updates the record, and the answer below uses the new port.
    if (!change) {
      runtime->ulOuterPort = info->ulInternetPort;
      runtime->ulInnerPort = info->ulIntranetPort;
    }
  }
  // Runs without the context lock, as detection can take seconds and SyncRuntime takes that lock
  // itself.
  if (change) {
    TLOG(DIAG_LEVEL_NOTICE, "GetCurrentHostAndPort: change, need detect");
    Orvanta_API_NetDetect(info);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "GetCurrentHostAndPort: not change, use last result");
  }
  std::string domain, address;
  uint32_t port;
  {
    // The texts are copied under the lock, so a later detection cannot change them while the
    // answer is built.
    std::lock_guard lk(ctx->lock);
    const ORVANTA_RUNTIME_CONFIG_S& r = *runtime;
    // Any access type other than 1 is answered with the internet side.
    const bool inner = r.ulNetAccessType == 1;
    domain = inner ? r.innerDomain : r.outerDomain;
    address = inner ? r.innerAddress : r.outerAddress;
    port = inner ? r.ulInnerPort : r.ulOuterPort;
  }
  if (port == 0) port = 443;
  auto* answer = static_cast<ORVANTA_INET_ADDRESS_S*>(std::calloc(1, sizeof(ORVANTA_INET_ADDRESS_S)));
  if (answer == nullptr) return 1;
  answer->pcDomain = strdup(domain.c_str());
  answer->pcAddress = strdup(address.c_str());
  answer->ulPort = port;
  // Either copy may have failed; free ignores the null one. `*out` has been null since the start,
  // so the caller gets no half-filled record.
  if (answer->pcDomain == nullptr || answer->pcAddress == nullptr) {
    std::free(answer->pcDomain);
    std::free(answer->pcAddress);
    std::free(answer);
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "GetCurrentHostAndPort: end detect host[%s] ip[%s] port[%d]", answer->pcDomain,
       answer->pcAddress, static_cast<int>(port));
  *out = answer;
  return 0;
}

namespace {
// Serves both public getters, which differ just in the pair of addresses and ports they take from
// the configuration.
int CurrentAddressOf(bool tunnel, ORVANTA_INET_ADDRESS_S** out) {
  const auto gateway = Orvanta_SDK_Config_GetGatewayConfig();
  if (!gateway) {
    TLOG(DIAG_LEVEL_ERR, "SetRegisterGatewayInfo : sdk uninitialzed");
    return -1001;
  }
  const auto& internet = tunnel ? gateway->internetTunnelAddress : gateway->internetAddress;
  const auto& intranet = tunnel ? gateway->intranetTunnelAddress : gateway->intranetAddress;
  if (!internet && !intranet) {
    TLOG(DIAG_LEVEL_ERR, "malloc failed.");
    return 3;
  }
  // `info` merely borrows these buffers, so they must live until the call below returns. An absent
  // address is passed as null, which the comparison treats like an empty text.
  std::string outer = internet.value_or(""), inner = intranet.value_or("");
  ORVANTA_GATEWAY_INFO_S info{internet ? outer.data() : nullptr,
                              tunnel ? gateway->ulInternetTunnelPort : gateway->ulInternetPort,
                              intranet ? inner.data() : nullptr,
                              tunnel ? gateway->ulIntranetTunnelPort : gateway->ulIntranetPort};
  return Orvanta_GetCurrentHostAndPort(&info, out);
}
}  // namespace

int Orvanta_Gateway_GetCurrentGatewayAddress(ORVANTA_INET_ADDRESS_S** out) { return CurrentAddressOf(false, out); }
int Orvanta_Gateway_GetCurrentTunnelAddress(ORVANTA_INET_ADDRESS_S** out) { return CurrentAddressOf(true, out); }

int Orvanta_RuntimeSetDeviceID(const char* deviceId) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  const auto runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  if (deviceId == nullptr || *deviceId == '\0' || ctx == nullptr || !runtime) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_RuntimeSyncDeviceID : invalid param or no config");
    return 1;
  }
  // A failed write is logged and no more: the id still goes into the runtime record and the
  // function can return 0.
  if (Orvanta_KeySpace_API_WriteDeviceInfoGroupItem("deviceid", deviceId) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_RuntimeSyncDeviceID : failed to write deviceid");
  }
  {
    std::lock_guard lk(ctx->lock);
    runtime->mainAppDeviceId = std::string(deviceId);
  }
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  // Without a base configuration this is 0, so no tunnel is created.
  const uint32_t secure = base ? base->ulUseSecureTransfer : 0;
  // All three conditions must hold. The outcome of the tunnel call does not change the return
  // value, which reports on the device id alone.
  if (secure == 1 && Orvanta_SDK_Config_UseL4VPN() == 1 && Orvanta_API_GetNetStatus() == 0) {
    Orvanta_API_CreateTunnel();
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_RuntimeSyncDeviceID : no neccessary to create tunnel, user config is %d,",
         static_cast<int>(secure));
  }
  return 0;
}

namespace orv::sdk::login {
// Applies to probes that start afterwards; a running one has already read its time-out.
void SetDetectProbeTimeoutForTesting(uint32_t seconds) { g_probeTimeout.store(seconds); }
int LiveDetectParamsForTesting() { return g_liveParams.load(); }
}  // namespace orv::sdk::login
