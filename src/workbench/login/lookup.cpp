// Gateway name lookups of a login: one tracked thread per configured domain,
// each writing its answer into the gateway configuration's IP field under
// g_mtMavlenNsLookUp, and the handler waiting on the platform clock for the
// first of them (50 steps of 1 s at most). A thread that answers after the
// handler stopped waiting still writes its field.
//
// Every blocking lookup (Mavlen_API_GetHostByName) is registered while it
// waits, so Mavlen_API_StopLoginThreads can cancel it and wake its thread.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "platform/clock_condition.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "workbench/context/config.h"
#include "workbench/context/log.h"
#include "workbench/login/login.h"

std::mutex g_mtMavlenNsLookUp;
std::atomic<uint32_t> g_ulNsLookUpFlag{0};

namespace {

using orv::platform::ClockCondition;
using orv::platform::Resolver;
using orv::platform::ResolveResult;

// How long one name may take before the resolver gives up on it.
constexpr auto kLookupTimeout = std::chrono::seconds(60);
constexpr uint32_t kWaitSteps = 50;
constexpr uint32_t kAddressSize = 128;

// One blocking lookup in flight.
struct Lookup {
  explicit Lookup(orv::platform::Clock& clock) : cv(clock) {}
  std::mutex mu;
  ClockCondition cv;
  bool done = false;
  bool stopped = false;
  ResolveResult result;
  Resolver::RequestId id = 0;
};

// The lookups waiting now, and the wake-up of the handler's wait.
struct Registry {
  std::mutex mu;
  std::set<std::shared_ptr<Lookup>> waiting;
};

Registry& Lookups() {
  static Registry registry;
  return registry;
}

// The handler's wait of the current login: the flag's change is announced
// on it. Replaced at each login (its clock may be another runtime's).
std::shared_ptr<ClockCondition> g_waitCondition;  // under g_mtMavlenNsLookUp

void AnnounceFinished() {
  std::lock_guard lk(g_mtMavlenNsLookUp);
  g_ulNsLookUpFlag.store(1);
  if (g_waitCondition) g_waitCondition->notifyAll();
}

// The numeric IPv4 value of an address text, 0 for anything else.
uint32_t Ipv4Value(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

bool IsPrivate(uint32_t value) {
  const uint32_t first = value >> 24;
  const uint32_t second = (value >> 16) & 0xff;
  return first == 10 || (first == 192 && second == 168) || (first == 172 && second < 64);
}

template <size_t N>
void CopyZeroFilled(char (&field)[N], const char* text) {
  // As strncpy would, zero-filled; the length is bounded first so the
  // compiler sees no truncation.
  const size_t n = strnlen(text, N - 1);
  std::memset(field, 0, N);
  std::memcpy(field, text, n);
}

// Resolves the domain field into the IP field of the gateway configuration.
void ResolveInto(char (MAVLEN_GATEWAY_CFG_S::*domainField)[128], char (MAVLEN_GATEWAY_CFG_S::*ipField)[128]) {
  char domain[128];
  {
    std::lock_guard lk(g_mtMavlenNsLookUp);
    CopyZeroFilled(domain, g_stMavlenGatewayCfg.*domainField);
  }
  char address[kAddressSize] = {};
  if (Mavlen_API_GetHostByName(domain, address) == 0 && address[0] != '\0') {
    std::lock_guard lk(g_mtMavlenNsLookUp);
    CopyZeroFilled(g_stMavlenGatewayCfg.*ipField, address);
  } else {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen nslookup: %s cannot be resolved!", domain);
  }
  AnnounceFinished();
}

}  // namespace

uint32_t Mavlen_API_GetHostByName(const char* host, char* address) {
  if (host == nullptr || address == nullptr || host[0] == '\0') return 1;
  if (Mavlen_API_CheckDom(host) == 0) {
    std::snprintf(address, kAddressSize, "%s", host);
    return 0;
  }
  auto lookup = std::make_shared<Lookup>(orv::platform::Runtime::current().clock());
  {
    std::lock_guard lk(Lookups().mu);
    Lookups().waiting.insert(lookup);
  }
  // The answer is handed over on the resolver's own worker.
  {
    std::lock_guard lk(lookup->mu);
    lookup->id = Resolver::shared().resolve(
        host, kLookupTimeout,
        [lookup](const ResolveResult& result) {
          std::lock_guard guard(lookup->mu);
          lookup->result = result;
          lookup->done = true;
          lookup->cv.notifyAll();
        },
        AF_UNSPEC, [](std::function<void()> fn) { fn(); });
  }
  ResolveResult result;
  bool answered = false;
  {
    std::unique_lock lk(lookup->mu);
    lookup->cv.wait(lk, [&] { return lookup->done || lookup->stopped; });
    answered = lookup->done;
    if (answered) result = lookup->result;
  }
  {
    std::lock_guard lk(Lookups().mu);
    Lookups().waiting.erase(lookup);
  }
  if (!answered || result.status != ResolveResult::Status::kOk || result.addresses.empty()) return 1;

  const std::string& first = result.addresses[0];
  for (size_t i = 2; i < result.addresses.size(); ++i) {
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_API_GetHostByName: further address %s", result.addresses[i].c_str());
  }
  const uint32_t firstValue = Ipv4Value(first);
  const std::string* chosen = &first;
  if (result.addresses.size() >= 2 && firstValue != 0) {
    const std::string& second = result.addresses[1];
    const uint32_t secondValue = Ipv4Value(second);
    // Two answers of the same kind: the later one by text; a private one
    // beside a public one: the first.
    if (secondValue != 0 && IsPrivate(firstValue) == IsPrivate(secondValue) &&
        std::strncmp(first.c_str(), second.c_str(), kAddressSize - 1) < 0) {
      chosen = &second;
    }
  }
  std::snprintf(address, kAddressSize, "%s", chosen->c_str());
  return 0;
}

void Mavlen_API_Nslookup_threadInternet(void) {
  ResolveInto(&MAVLEN_GATEWAY_CFG_S::acInternetDomAddress, &MAVLEN_GATEWAY_CFG_S::acInternetAddress);
}

void Mavlen_API_Nslookup_threadIntranet(void) {
  ResolveInto(&MAVLEN_GATEWAY_CFG_S::acIntranetDomAddress, &MAVLEN_GATEWAY_CFG_S::acIntranetAddress);
}

uint32_t Mavlen_API_NsLookUpInLogin(int32_t* code) {
  auto condition = std::make_shared<ClockCondition>(orv::platform::Runtime::current().clock());
  bool internet = false;
  bool intranet = false;
  {
    std::lock_guard lk(g_mtMavlenNsLookUp);
    g_waitCondition = condition;
    g_ulNsLookUpFlag.store(1);
    internet = g_stMavlenGatewayCfg.acInternetDomAddress[0] != '\0';
    intranet = g_stMavlenGatewayCfg.acIntranetDomAddress[0] != '\0';
    if (internet || intranet) g_ulNsLookUpFlag.store(0);
  }
  // A lookup without a thread is a side that gives no address.
  uint32_t lookups = 0;
  for (const auto& [wanted, name, body] : {std::tuple{internet, "nslookup-internet", &Mavlen_API_Nslookup_threadInternet},
                                          std::tuple{intranet, "nslookup-intranet", &Mavlen_API_Nslookup_threadIntranet}}) {
    if (!wanted) continue;
    if (orv::platform::detachThread(name, body)) {
      ++lookups;
    } else {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen nslookup: no thread for %s", name);
    }
  }
  bool known = false;
  {
    std::unique_lock lk(g_mtMavlenNsLookUp);
    orv::platform::Clock& clock = condition->clock();
    for (uint32_t step = 0; lookups != 0 && step < kWaitSteps && g_ulNsLookUpFlag.load() != 1; ++step) {
      condition->waitUntil(lk, clock.now() + std::chrono::seconds(1), [] { return g_ulNsLookUpFlag.load() == 1; });
    }
    g_ulNsLookUpFlag.store(0);
    known = g_stMavlenGatewayCfg.acInternetAddress[0] != '\0' || g_stMavlenGatewayCfg.acIntranetAddress[0] != '\0';
  }
  if (known) return 0;
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen nslookup: no gateway address!");
  if (code != nullptr) *code = MAVLEN_LOGIN_UNREACHABLE;
  return 1;
}

void Mavlen_API_StopLoginThreads(void) {
  std::set<std::shared_ptr<Lookup>> waiting;
  {
    std::lock_guard lk(Lookups().mu);
    waiting = Lookups().waiting;
  }
  for (const auto& lookup : waiting) {
    Resolver::RequestId id = 0;
    {
      std::lock_guard lk(lookup->mu);
      lookup->stopped = true;
      id = lookup->id;
    }
    if (id != 0) Resolver::shared().cancel(id);
    lookup->cv.notifyAll();
  }
}
