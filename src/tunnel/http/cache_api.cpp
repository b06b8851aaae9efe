// Entry points of the response cache and its installation into the HTTP layer.
#include "tunnel/http/http_cache.h"

namespace {

// Nothing may escape into the C callers: a failure inside the cache only
// means nothing is cached.
template <typename Fn>
auto Guard(Fn fn, decltype(fn()) failed) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return failed;
  }
}

constexpr KVY_HTTP_CACHE_OPS_S kCacheOps = {
    Curl_Cache_API_CheckCache, Curl_Cache_API_CacheFile, Curl_Cache_API_UpdateAttr,
    Curl_Cache_API_SetBodyFinish, Curl_Cache_API_Delete,
};

}  // namespace

int Curl_Cache_CTXInit(void) {
  if (Guard([] { return (orv::httpcache::Init(), 1); }, 0) == 1) kvy_http_set_cache_ops(&kCacheOps);
  return 1;
}

int Curl_Cache_CTXInit_Proxy(void) { return Curl_Cache_CTXInit(); }

int Curl_Cache_API_CheckCache(KVY_HTTP_HANDLE* handle) {
  return Guard([&] { return orv::httpcache::CheckCache(handle); }, 0);
}

int Curl_Cache_API_CacheFile(const char* bytes, size_t length, int kind, KVY_HTTP_HANDLE* handle) {
  return Guard([&] { return orv::httpcache::CacheFile(bytes, length, kind, handle); }, 0);
}

int Curl_Cache_API_UpdateAttr(KVY_HTTP_HANDLE* handle, int kind, const char* text) {
  return Guard([&] { return orv::httpcache::UpdateAttr(handle, kind, text); }, 0);
}

void Curl_Cache_API_SetBodyFinish(KVY_HTTP_HANDLE* handle) {
  Guard([&] { return (orv::httpcache::SetBodyFinish(handle), 0); }, 0);
}

void Curl_Cache_API_Delete(KVY_HTTP_HANDLE* handle) {
  Guard([&] { return (orv::httpcache::Delete(handle), 0); }, 0);
}

void Curl_Cache_SetClock(KVY_CACHE_CLOCK_FN clock) { orv::httpcache::SetClock(clock); }

uint32_t Curl_Cache_TotalBytes(void) { return orv::httpcache::TotalBytes(); }
