// Host-name resolution with a time-out: the tunnel library waits, a tracked
// thread of the platform turns the run loop of one resolver.
#include <string>

#include "base/diagnose/log.h"
#include "sdk/context/sdk_threads.h"
#include "sdk/dns/host_resolver.h"
#include "sdk/osal/osal.h"
#include "tunnel/http/kvy_http.h"

namespace {
// The tunnel library calls its resolver on the waiting thread; the lookup
// blocks its thread, so it gets one of its own and the wait keeps its bound.
void resolveOnThread(const char* host, KVY_RESOLVE_ANSWER_FN answer, void* request) {
  if (!orv::sdk::StartThread("orvanta-gethostbyname", [name = std::string(host), answer, request] {
        Orvanta_OS_API_GetHostByName(name.c_str(), answer, request);
      })) {
    // No lookup: the waiter hears at once that the name gave no address.
    if (answer != nullptr) answer(nullptr, request);
  }
}
}  // namespace

void Orvanta_OS_API_GetHostByName(const char* host, OrvantaHostCallback callback, void* data) {
  std::shared_ptr<OrvantaQCFHostResolver> resolver =
      host != nullptr ? OrvantaQCFHostResolver::initWithName(host) : nullptr;
  if (!resolver) {
    // Nothing to run: answer at once so that a waiter is not left hanging.
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_GetHostByName: no resolver");
    if (callback != nullptr) callback(nullptr, data);
    return;
  }
  resolver->setExCallback(callback, data);
  OrvantaGetHostByName runner({resolver});
  runner.run();
}

uint32_t Orvanta_OS_API_ParseHostWithTimeout(const char* host, int seconds) {
  return KVY_API_ParseURLWithTimeout(host, seconds, &resolveOnThread);
}
