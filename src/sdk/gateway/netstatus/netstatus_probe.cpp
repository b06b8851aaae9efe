// Intranet or internet: the inner SSID set, the policy's probe (TCP, SSID
// or both) and the TCP probe through the tunnel library's sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/tools/hash_table.h"
#include "sdk/context/config_records.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/netstatus/netstatus_priv.h"
#include "tunnel/vsock/vsock.h"

namespace {

// Decides whether the device is on the intranet or the internet, by a TCP connect to a configured
// server, by the Wi-Fi name, or by both as the policy asks. Names already known as inner are kept
// in a locked set that answers an unforced probe without any network traffic. The TCP probe uses a
// non-blocking socket of the tunnel library and waits for the connect in short selects, so its
// time-out is kept here.
constexpr uint32_t kIntranet = 1;
constexpr uint32_t kInternet = 2;
// The stack's numbers the socket calls do not name.
constexpr int kAlreadyInProgress = -37;
constexpr int kSoError = 0x1007;

std::mutex g_innerLock;                 // guards g_innerSsids
TOOLS_HASH_S* g_innerSsids = nullptr;  // made on first use
// Restarted by each TCP probe and shared by all of them, so the count is meaningful only when
// probes do not overlap.
std::atomic<int> g_lastSelects{0};

// The closing zero is part of the key: "abc" has length 4.
int32_t KeyLength(const char* ssid) { return static_cast<int32_t>(std::strlen(ssid) + 1); }

uint32_t TcpProbe(const ORVANTA_POLICY_CFG_S& policy) {
  // Address and port are both brought into network order here, because the probe copies them
  // unchanged into the socket address.
  const uint32_t address = inet_addr(policy.intranetDistinguishIp.c_str());
  const uint16_t port = htons(static_cast<uint16_t>(policy.ulIntranetDistinguishPort));
  return Orvanta_ProbeServerWithTCPConnect(address, port, policy.ulIntranetDistinguishTimeout) == 0 ? kIntranet
                                                                                                      : kInternet;
}

uint32_t SsidProbe(const ORVANTA_POLICY_CFG_S& policy, const char* ssid) {
  if (ssid[0] == '\0') {
    TLOG(DIAG_LEVEL_NOTICE, "SSID is empty! Treat as intranet!");
    return kIntranet;
  }
  for (const auto& inner : policy.ssidList) {
    // The whole name must match exactly, including upper and lower case.
    if (inner == ssid) return kIntranet;
  }
  return kInternet;
}

// Waits for the connect in 0.5 s selects, at most twice the time-out.
int WaitConnected(int s, uint32_t seconds) {
  // A time-out of 3 seconds gives 6 selects of half a second each.
  const uint32_t rounds = seconds * 2;
  for (uint32_t i = 0; i < rounds; ++i) {
    // Built anew in every round, since select overwrites the sets with its result.
    uint32_t readSet[KVY_FD_SETWORDS];
    uint32_t writeSet[KVY_FD_SETWORDS];
    KVY_FD_ZERO(readSet);
    KVY_FD_ZERO(writeSet);
    KVY_FD_SET(s, readSet);
    KVY_FD_SET(s, writeSet);
    timeval wait{0, 500000};
    g_lastSelects.fetch_add(1);
    const int rc = kvy_select(s + 1, readSet, writeSet, nullptr, &wait);
    if (rc < 0) {
      TLOG(DIAG_LEVEL_ERR, "ProbeServerWithTCPConnect: select failed, ret=%d", rc);
      return 1;
    }
    // Only a writable socket can mean a finished connect; a time-out or mere readability goes on
    // to the next round.
    if (rc == 0 || !KVY_FD_ISSET(s, writeSet)) continue;
    // A refused connect is writable too: its pending error tells them apart.
    int pending = 0;
    int length = sizeof(pending);
    if (kvy_getsockopt(s, KVY_SOL_SOCKET, kSoError, &pending, &length) == 0 && pending != 0) {
      TLOG(DIAG_LEVEL_ERR, "ProbeServerWithTCPConnect: connect failed, error=%d", pending);
      return 1;
    }
    return 0;
  }
  TLOG(DIAG_LEVEL_ERR, "Failure to ProbeServerWithTCPConnect");
  return 1;
}

}  // namespace

int Orvanta_IsInnerSSID(const char* ssid) {
  if (ssid == nullptr) return 0;
  std::lock_guard lk(g_innerLock);
  return g_innerSsids != nullptr && Tools_API_Hash_IsExist(g_innerSsids, ssid, KeyLength(ssid)) ? 1 : 0;
}

void Orvanta_AddInnerSSID(const char* ssid) {
  if (ssid == nullptr || ssid[0] == '\0') return;
  std::lock_guard lk(g_innerLock);
  if (g_innerSsids == nullptr) {
    // The table copies its keys, so the caller's name buffer need not outlive the call.
    g_innerSsids = Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES);
    if (g_innerSsids == nullptr) return;
  }
  if (!Tools_API_Hash_IsExist(g_innerSsids, ssid, KeyLength(ssid))) Tools_API_Hash_AddKeyValue(g_innerSsids, ssid, "1");
}

void Orvanta_RemoveInnerSSID(const char* ssid) {
  if (ssid == nullptr) return;
  std::lock_guard lk(g_innerLock);
  if (g_innerSsids != nullptr) Tools_API_Hash_DeleteKey(g_innerSsids, ssid);
}

// The answer comes through result, which is preset to internet so that it is defined even when
// policy is null. The return value only tells whether the arguments could be used.
int Orvanta_ProbeInnerOuterNetwork(const ORVANTA_POLICY_CFG_S* policy, const char* ssid, uint32_t force,
                                   uint32_t* result) {
  if (result == nullptr) return 1;
  *result = kInternet;
  if (policy == nullptr) return 1;
  if (ssid == nullptr) ssid = "";
  // A nonzero force passes over the remembered names and lets the policy decide.
  if (force == 0 && Orvanta_IsInnerSSID(ssid) == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "SSID[%s] is belong to intranet!", ssid);
    *result = kIntranet;
    return 0;
  }
  switch (policy->ulIntranetDistinguishType) {
    case 0:
      *result = TcpProbe(*policy);
      break;
    case 1:
      *result = SsidProbe(*policy, ssid);
      break;
    // Both tests must say intranet. The TCP probe runs first, and the name is compared only if it
    // succeeded.
    case 2:
      *result = TcpProbe(*policy) == kIntranet && SsidProbe(*policy, ssid) == kIntranet ? kIntranet : kInternet;
      break;
    // An unknown type keeps the preset internet answer and still returns 0.
    default:
      TLOG(DIAG_LEVEL_ERR, "Invalid probe type! type=%d", static_cast<int>(policy->ulIntranetDistinguishType));
      break;
  }
  return 0;
}

// Returns 0 once connected and 1 otherwise. Address and port must already be in network byte
// order.
int Orvanta_ProbeServerWithTCPConnect(uint32_t address, uint16_t port, uint32_t seconds) {
  g_lastSelects.store(0);
  if (seconds == 0) {
    TLOG(DIAG_LEVEL_ERR, "Invalid timeout param for tcp connect!");
    return 1;
  }
  const int s = kvy_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    TLOG(DIAG_LEVEL_ERR, "ProbeServerWithTCPConnect: no socket, ret=%d", s);
    return 1;
  }
  int on = 1;
  // Non-blocking mode lets the connect return at once, so WaitConnected can limit the wait.
  kvy_ioctl(s, static_cast<int>(KVY_FIONBIO), &on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = port;
  const int rc = kvy_connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  int answer = 1;
  if (rc == 0) {
    // These codes mean the connect is still under way, not that it failed.
    answer = 0;
  } else if (rc == KVY_ERR_IN_PROGRESS || rc == kAlreadyInProgress || rc == KVY_ERR_WOULD_BLOCK) {
    answer = WaitConnected(s, seconds);
  } else {
    TLOG(DIAG_LEVEL_ERR, "ProbeServerWithTCPConnect: connect failed, ret=%d", rc);
  }
  // Reached on success and failure alike, so the socket never outlives the probe.
  kvy_close(s);
  return answer;
}

int Orvanta_ProbeServerWithTCPConnectuseL4VPN(uint32_t address, uint16_t port, uint32_t seconds) {
  return Orvanta_ProbeServerWithTCPConnect(address, port, seconds);
}

namespace orv::sdk::netstatus {

void ResetProbeState() {
  std::lock_guard lk(g_innerLock);
  Tools_API_Hash_Free(g_innerSsids);
  // With the pointer null again, the next added name creates a fresh table.
  g_innerSsids = nullptr;
}

int LastProbeSelectsForTesting() { return g_lastSelects.load(); }

}  // namespace orv::sdk::netstatus
