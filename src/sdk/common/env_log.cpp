// Log and CA-treatment callbacks, and the gateway's entry version.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "sdk/common/env_priv.h"
#include "sdk/common/sdk_env.h"

namespace {
std::mutex g_versionLock;
char g_aucOrvantaSDKEntryVersion[255];
}  // namespace

namespace orv::sdk::env {
std::atomic<OrvantaLogCallback> g_pfLogCBTemp{nullptr};
std::atomic<void (*)(void)> g_spfCallback{nullptr};
}  // namespace orv::sdk::env

// The text is printed up to its terminator; the length plays no part.
int Orvanta_DefaultConsoleLogCB(const char* text, uint32_t /*length*/, uint32_t /*level*/) {
  if (text != nullptr) std::fprintf(stderr, "%s", text);
  return 0;
}

void Orvanta_API_SetLogCallBack(OrvantaLogCallback callback) {
  // With a context, the callback goes both into the context and to the diagnose log; without one
  // it is only parked in g_pfLogCBTemp.
  if (ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx()) {
    ctx->pfLogCallBack.store(callback);
    Diagnose_API_SetLogCallBackPtr(callback);
    return;
  }
  orv::sdk::env::g_pfLogCBTemp.store(callback);
}

void Orvanta_API_SetCATreatCallback(void (*callback)(void)) { orv::sdk::env::g_spfCallback.store(callback); }

// The return value is built while the lock is held, so a concurrent set cannot change the text
// halfway through the copy.
std::string Orvanta_API_getEntryVersion(void) {
  std::lock_guard guard(g_versionLock);
  return g_aucOrvantaSDKEntryVersion;
}

void Orvanta_API_setEntryVersion(const char* version) {
  std::lock_guard guard(g_versionLock);
  // Cleared first, so a null, empty or overlong version also drops the previous one.
  g_aucOrvantaSDKEntryVersion[0] = '\0';
  if (version == nullptr || *version == '\0') {
    TLOG(DIAG_LEVEL_NOTICE, "set entry version null");
    return;
  }
  // A text that does not fit leaves the version empty.
  const size_t length = strlen(version);
  // The longest version kept is 254 characters; length + 1 copies the terminator too.
  if (length < sizeof g_aucOrvantaSDKEntryVersion) memcpy(g_aucOrvantaSDKEntryVersion, version, length + 1);
}
