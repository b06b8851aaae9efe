// Running a transfer: name resolution first, the cache look-up, libcurl's
// transfer, then the mapping of our own outcomes (cancel 42, mute 127, a
// stored response delivered) and the error text hand-over.
#define CURL_DISABLE_DEPRECATION 1
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "tunnel/http/http_priv.h"

namespace orv::http {
namespace {

const KVY_HTTP_CACHE_OPS_S* g_cacheOps = nullptr;
std::mutex g_cacheOpsMutex;

void ResetTransferState(KVY_HTTP_HANDLE* h) {
  h->errbuf[0] = '\0';
  h->ownError.clear();
  h->cancelled = false;
  h->muted = false;
  h->cacheDelivered = false;
  h->resolveAborted = false;
  h->connectedAtUs.store(0, std::memory_order_relaxed);
  h->loopStart = Clock::now();
  h->lastStat = h->loopStart;
  h->progressCalls = 0;
  h->responseCode = 0;
  h->overrideCode = -1;
  h->inHeaderBlock = false;
  h->authRetry = false;
  h->lastTunnelFd = CURL_SOCKET_BAD;
  std::string stale;
  h->tunnelFault->Take(&stale);  // a kept connection's relay, after its transfer
}

// The request header list of this transfer: the caller's lines plus lines
// the cache added, without touching the caller's list.
void ApplyHeaders(KVY_HTTP_HANDLE* h) {
  curl_slist_free_all(h->mergedHeaders);
  h->mergedHeaders = nullptr;
  if (h->extraHeaders.empty()) {
    curl_easy_setopt(h->curl, CURLOPT_HTTPHEADER, h->userHeaders);
    return;
  }
  struct curl_slist* list = nullptr;
  for (auto* p = h->userHeaders; p != nullptr; p = p->next) {
    auto* next = curl_slist_append(list, p->data);
    if (next == nullptr) break;
    list = next;
  }
  for (const auto& line : h->extraHeaders) {
    auto* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) break;
    list = next;
  }
  h->mergedHeaders = list;
  curl_easy_setopt(h->curl, CURLOPT_HTTPHEADER, list);
}

int RunOnce(KVY_HTTP_HANDLE* h) {
  ResetTransferState(h);
  TLOG(DIAG_LEVEL_DEBUG, "Curl_do_perform: [%p]", static_cast<void*>(h));
  const KVY_HTTP_CACHE_OPS_S* ops = CacheOps();
  if (ops != nullptr && h->cacheMode == 1 && ops->checkCache != nullptr) {
    const int cached = ops->checkCache(h);
    if (cached == 1) return CURLE_OK;
    // Part of a stored response already went to the caller: the network
    // must not continue as if nothing had been sent.
    if (cached < 0) return CURLE_WRITE_ERROR;
  }

  ApplyMethod(h);
  ApplyHeaders(h);
  std::string nameCheck = std::to_string(h->verifyHost) + (h->hasCertHost ? "|" + h->certHost : "");
  bool fresh = h->userFreshConnect || (!h->lastNameCheck.empty() && nameCheck != h->lastNameCheck);
  h->lastNameCheck = nameCheck;
  curl_easy_setopt(h->curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
  CURLcode rc = PrepareResolve(h);
  if (rc == CURLE_OK) {
    rc = curl_easy_perform(h->curl);
    TLOG(DIAG_LEVEL_DEBUG, "Curl_do_perform: Transfer res[%d]", static_cast<int>(rc));
  }
  FinishResolve(h);
  h->extraHeaders.clear();

  int result = rc;
  std::string refusedAt;
  const int refused = h->tunnelFault->Take(&refusedAt);
  if (h->cacheDelivered) {
    result = CURLE_OK;
    h->errbuf[0] = '\0';
  } else if (h->muted) {
    result = CURLE_MUTE_TIMEOUT;
    snprintf(h->errbuf, sizeof h->errbuf, "Transfer: mute timeout %d ms", h->muteTimeoutMs);
  } else if (h->cancelled) {
    // Also when the cancel came during the lookup or the tunnel connect.
    result = CURLE_ABORTED_BY_CALLBACK;
  } else if (h->resolveAborted) {
    result = CURLE_COULDNT_RESOLVE_HOST;
  } else if (refused != 0 && result != CURLE_OK) {
    // libcurl saw the relay's end as an empty reply or a broken transfer.
    result = CURLE_COULDNT_CONNECT;
    h->ownError = "Failed to connect to " + refusedAt + ": " + kTunnelSocketsUsedUp;
  }
  if (result != CURLE_OK && !h->muted && !h->ownError.empty())
    snprintf(h->errbuf, sizeof h->errbuf, "%s", h->ownError.c_str());
  return result;
}

}  // namespace

const KVY_HTTP_CACHE_OPS_S* CacheOps() {
  std::lock_guard<std::mutex> lock(g_cacheOpsMutex);
  return g_cacheOps;
}

void ApplyMethod(KVY_HTTP_HANDLE* h) {
  const char* method = nullptr;
  if (h->hasCustomRequest)
    method = h->customRequest.c_str();
  else if (h->reqKind == KVY_HTTP_REQ_OPTIONS && !h->nobody)
    method = "OPTIONS";
  curl_easy_setopt(h->curl, CURLOPT_CUSTOMREQUEST, method);
}

}  // namespace orv::http

using namespace orv::http;

void kvy_http_set_cache_ops(const KVY_HTTP_CACHE_OPS_S* ops) {
  std::lock_guard<std::mutex> lock(g_cacheOpsMutex);
  g_cacheOps = ops;
}

int kvy_http_perform(KVY_HTTP_HANDLE* handle) {
  if (handle == nullptr) return KVY_HTTP_MISUSE;
  KVY_HTTP_HANDLE* h = handle;
  int result = RunOnce(h);
  // Credentials supplied by the authentication callback: one more round, as
  // the library does for configured credentials.
  if (result == CURLE_OK && h->authRetry && (h->responseCode == 401 || h->responseCode == 407)) {
    h->authProblem = true;
    result = RunOnce(h);
    if (!(h->responseCode == 401 || h->responseCode == 407)) h->authProblem = false;
  }

  const KVY_HTTP_CACHE_OPS_S* ops = CacheOps();
  if (ops != nullptr && h->cacheMode != 0) {
    if (result == CURLE_OK) {
      if (ops->setBodyFinish != nullptr) ops->setBodyFinish(h);
    } else if (ops->deleteEntry != nullptr) {
      ops->deleteEntry(h);
    }
  }
  if (result != CURLE_OK) {
    if (h->errbuf[0] == '\0')
      snprintf(h->errbuf, sizeof h->errbuf, "%s", kvy_http_strerror(result));
    TLOG(h->callerReportsErrors ? DIAG_LEVEL_NOTICE : DIAG_LEVEL_ERR, "%s", h->errbuf);
    if (h->userErrorBuffer != nullptr) {
      size_t n = strnlen(h->errbuf, kCallerErrorMax);
      memcpy(h->userErrorBuffer, h->errbuf, n);
      h->userErrorBuffer[n] = '\0';
    }
  } else if (h->userErrorBuffer != nullptr) {
    h->userErrorBuffer[0] = '\0';
  }
  return result;
}
