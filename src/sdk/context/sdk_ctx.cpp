/*
 * Keeps the one context pointer and counts the work that is using it. A CtxUse raises the count
 * only while uses are open. CloseCtxUses shuts that gate under the same mutex and then waits, so
 * it has to come before DestroyCtx, which frees the context without looking at the count.
 */
#include "sdk/context/sdk_ctx.h"

#include <condition_variable>
#include <new>

namespace {
std::atomic<ORVANTA_SDK_CTX_S*> g_pstSdkCtx{nullptr};

struct Uses {
  std::mutex mu;
  std::condition_variable ended;
  std::size_t held = 0;
  bool closed = false;
};
Uses& uses() {
  static Uses u;
  return u;
}
}  // namespace

ORVANTA_SDK_CTX_S* Orvanta_API_GetCtx(void) { return g_pstSdkCtx.load(std::memory_order_acquire); }

namespace orv::sdk {

bool CreateCtx() {
  if (g_pstSdkCtx.load() != nullptr) return true;
  auto* ctx = new (std::nothrow) ORVANTA_SDK_CTX_S();
  if (ctx == nullptr) return false;
  g_pstSdkCtx.store(ctx, std::memory_order_release);
  std::lock_guard lk(uses().mu);
  uses().closed = false;
  return true;
}

void DestroyCtx() { delete g_pstSdkCtx.exchange(nullptr); }

CtxUse::CtxUse() {
  Uses& u = uses();
  std::lock_guard lk(u.mu);
  if (u.closed || g_pstSdkCtx.load(std::memory_order_acquire) == nullptr) return;
  ++u.held;
  held_ = true;
}

CtxUse::~CtxUse() {
  if (!held_) return;
  Uses& u = uses();
  std::lock_guard lk(u.mu);
  if (--u.held == 0) u.ended.notify_all();
}

std::size_t CloseCtxUses(std::chrono::milliseconds bound) {
  Uses& u = uses();
  std::unique_lock lk(u.mu);
  u.closed = true;
  // The wait lets go of the mutex, so held uses can end; with two held, only the second release
  // wakes it.
  u.ended.wait_for(lk, bound, [&] { return u.held == 0; });
  return u.held;
}

}  // namespace orv::sdk
