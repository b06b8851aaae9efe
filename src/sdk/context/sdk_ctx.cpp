#include "sdk/context/sdk_ctx.h"

#include <new>

namespace {
std::atomic<ORVANTA_SDK_CTX_S*> g_pstSdkCtx{nullptr};
}  // namespace

ORVANTA_SDK_CTX_S* Orvanta_API_GetCtx(void) { return g_pstSdkCtx.load(std::memory_order_acquire); }

namespace orv::sdk {

bool CreateCtx() {
  if (g_pstSdkCtx.load() != nullptr) return true;
  auto* ctx = new (std::nothrow) ORVANTA_SDK_CTX_S();
  if (ctx == nullptr) return false;
  g_pstSdkCtx.store(ctx, std::memory_order_release);
  return true;
}

void DestroyCtx() { delete g_pstSdkCtx.exchange(nullptr); }

}  // namespace orv::sdk
