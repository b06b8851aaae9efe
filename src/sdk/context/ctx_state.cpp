// Log and CA-treatment callbacks, the gateway's entry version and the
// tunnel-init flag.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "sdk/context/ctx_state.h"

namespace {
std::mutex g_versionLock;
char g_aucOrvantaSDKEntryVersion[255];
std::atomic<uint32_t> g_ulTunnelInit{0};
std::atomic<uint32_t> g_ulAllowUnverifiedGateway{0};
}  // namespace

namespace orv::sdk::env {
std::atomic<OrvantaLogCallback> g_pfLogCBTemp{nullptr};
std::atomic<void (*)(void)> g_spfCallback{nullptr};
}  // namespace orv::sdk::env

int Orvanta_DefaultConsoleLogCB(const char* text, uint32_t /*length*/, uint32_t level) {
  // A library is quiet by default: the notices of a normal start and login
  // are for an application that asks for them with its own callback.
  if (text != nullptr && level >= DIAG_LEVEL_ERR && level <= DIAG_LEVEL_WARN) std::fprintf(stderr, "%s", text);
  return 0;
}

void Orvanta_API_SetLogCallBack(OrvantaLogCallback callback) {
  if (ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx()) {
    ctx->pfLogCallBack.store(callback);
    Diagnose_API_SetLogCallBackPtr(callback);
    return;
  }
  orv::sdk::env::g_pfLogCBTemp.store(callback);
}

void Orvanta_API_SetCATreatCallback(void (*callback)(void)) { orv::sdk::env::g_spfCallback.store(callback); }

std::string Orvanta_API_getEntryVersion(void) {
  std::lock_guard guard(g_versionLock);
  return g_aucOrvantaSDKEntryVersion;
}

void Orvanta_API_setEntryVersion(const char* version) {
  std::lock_guard guard(g_versionLock);
  g_aucOrvantaSDKEntryVersion[0] = '\0';
  if (version == nullptr || *version == '\0') {
    TLOG(DIAG_LEVEL_NOTICE, "set entry version null");
    return;
  }
  // A text that does not fit leaves the version empty.
  const size_t length = strlen(version);
  if (length < sizeof g_aucOrvantaSDKEntryVersion) memcpy(g_aucOrvantaSDKEntryVersion, version, length + 1);
}

uint32_t Orvanta_API_GetTunnelInit(void) { return g_ulTunnelInit.load(); }
void Orvanta_SDK_SetTunnelInit(uint32_t value) { g_ulTunnelInit.store(value); }

void Orvanta_API_SetAllowUnverifiedGateway(uint32_t on) { g_ulAllowUnverifiedGateway.store(on != 0 ? 1 : 0); }
uint32_t Orvanta_API_GetAllowUnverifiedGateway(void) { return g_ulAllowUnverifiedGateway.load(); }
