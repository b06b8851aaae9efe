// The cache context and its entries.
//
// Locking: the context mutex guards the list, the total, every reference
// count, every state and every complete flag. An entry's freshness fields
// (date, expiry, max-age, validators) have their own mutex because a 304 may
// refresh them while another transfer checks them. Buffers are appended only
// by the entry's owner while it is filling (state 0) and holding a reference,
// and are read only once complete; the complete flags are set under the
// context mutex, which orders the appends before any read.
//
// An entry is freed only while it has no holders: a holder's reference keeps
// it alive even after it was dropped (state 3 entries wait at the tail for
// eviction).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "base/diagnose/log.h"
#include "tunnel/http/http_cache.h"

namespace orv::httpcache {
namespace {

enum NodeState : int { kFilling = 0, kComplete = 1, kDropped = 3 };

struct CacheBuf {
  std::string data;  // std::string keeps the zero byte after the data
  bool complete = false;
};

struct Node {
  std::string key;
  std::unique_ptr<CacheBuf> body;
  std::unique_ptr<CacheBuf> headers;
  long responseCode = 0;
  int32_t refs = 0;
  uint32_t bytes = 0;
  int state = kFilling;
  KVY_HTTP_HANDLE* owner = nullptr;
  std::mutex freshMutex;
  Freshness fresh;  // guarded by freshMutex
  std::list<std::unique_ptr<Node>>::iterator pos;
};

// g_stCacheCTX: most recently used first.
struct Context {
  std::mutex mutex;
  std::list<std::unique_ptr<Node>> nodes;
  uint32_t total = 0;
};

std::atomic<bool> g_initialised{false};
std::once_flag g_initOnce;
Context* g_ctx = nullptr;  // set once under g_initOnce, never freed
std::atomic<KVY_CACHE_CLOCK_FN> g_clock{nullptr};

int64_t Now() {
  KVY_CACHE_CLOCK_FN fn = g_clock.load(std::memory_order_acquire);
  if (fn != nullptr) return fn();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string KeyOf(KVY_HTTP_HANDLE* handle) {
  const int kind = kvy_http_request_kind(handle);
  if (kind != KVY_HTTP_REQ_GET && kind != KVY_HTTP_REQ_HEAD) return {};
  const char* url = kvy_http_url(handle);
  if (url == nullptr) return {};
  return std::string(kind == KVY_HTTP_REQ_GET ? "G_" : "H_") + url;
}

// ---- Under the context mutex ----------------------------------------------------

Node* FindLocked(Context& c, const std::string& key) {
  for (auto& n : c.nodes) {
    if (n->state != kDropped && n->key == key) {
      ++n->refs;
      return n.get();
    }
  }
  return nullptr;
}

void ReleaseLocked(Node* n) {
  if (n->refs > 0) --n->refs;
}

void FreeLocked(Context& c, Node* n) {
  c.total -= std::min(c.total, n->bytes);
  c.nodes.erase(n->pos);  // destroys the node
}

void DropLocked(Context& c, Node* n) {
  ReleaseLocked(n);
  n->state = kDropped;
  if (n->refs > 0) {
    c.nodes.splice(c.nodes.end(), c.nodes, n->pos);
    return;
  }
  FreeLocked(c, n);
}

void MoveToFrontLocked(Context& c, Node* n) { c.nodes.splice(c.nodes.begin(), c.nodes, n->pos); }

// Null on no memory.
Node* CreateLocked(Context& c, const std::string& key, KVY_HTTP_HANDLE* owner, long code) noexcept try {
  auto node = std::make_unique<Node>();
  node->key = key;
  node->owner = owner;
  node->refs = 1;
  node->responseCode = code;
  Node* raw = node.get();
  c.nodes.push_front(std::move(node));
  raw->pos = c.nodes.begin();
  return raw;
} catch (const std::bad_alloc&) {
  return nullptr;
}

// Makes room for `length` more bytes of `writer`, evicting least recently
// used entries without holders; false when it cannot.
bool ReserveLocked(Context& c, Node* writer, uint32_t length) {
  while (uint64_t{c.total} + length > kTotalLimit) {
    Node* victim = nullptr;
    for (auto it = c.nodes.rbegin(); it != c.nodes.rend(); ++it) {
      Node* n = it->get();
      if (n == writer) return false;
      if (n->refs == 0) {
        victim = n;
        break;
      }
    }
    if (victim == nullptr) return false;
    FreeLocked(c, victim);
  }
  c.total += length;
  writer->bytes += length;
  return true;
}

Context& Ctx() { return *g_ctx; }

bool Ready() { return g_initialised.load(std::memory_order_acquire); }

// ---- Freshness and delivery -------------------------------------------------------

bool FreshFor(Node* n, KVY_HTTP_HANDLE* handle) noexcept try {
  if (kvy_http_response_code(handle) == 304) return true;
  std::string etag, lastModified;
  {
    std::lock_guard g(n->freshMutex);
    const int64_t expiry = ExpiryOf(n->fresh);
    if (expiry != 0 && Now() < expiry) return true;
    etag = n->fresh.etag;
    lastModified = n->fresh.lastModified;
  }
  // Stale: ask the server whether the stored copy still holds. The lines go
  // on this transfer's own copy of the request headers.
  auto add = [handle](const char* prefix, const std::string& value) {
    if (value.empty()) return;
    std::string line = std::string(prefix) + value;
    if (line.size() <= kRevalidationLineMax) kvy_http_add_request_header(handle, line.c_str());
  };
  add("If-None-Match:", etag);
  add("If-Modified-Since:", lastModified);
  return false;
} catch (const std::bad_alloc&) {
  return false;
}

// The node is complete and held by the caller, so its buffers no longer change.
bool Deliverable(const Node* n, KVY_HTTP_HANDLE* handle) {
  return n->headers && n->headers->complete && !n->headers->data.empty() && kvy_http_has_header_sink(handle) &&
         n->body && n->body->complete && !n->body->data.empty();
}

// Hands headers line by line, then the whole body. False once a callback took
// less than offered; by then bytes have reached the caller.
bool Deliver(const Node* n, KVY_HTTP_HANDLE* handle) {
  std::string_view text = n->headers->data;
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t len = end == std::string_view::npos ? text.size() : end + 1;
    if (kvy_http_deliver_header(handle, text.data(), len) != len) return false;
    text.remove_prefix(len);
  }
  kvy_http_set_response_code(handle, n->responseCode);
  const std::string& body = n->body->data;
  return kvy_http_deliver_body(handle, body.data(), body.size()) == body.size();
}

std::string_view LineValue(const char* text) {
  std::string_view v(text);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  size_t end = v.find('\n');
  if (end != std::string_view::npos) {
    v = v.substr(0, end);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  }
  return v;
}

}  // namespace

void Init() {
  std::call_once(g_initOnce, [] {
    g_ctx = new Context();  // lives until the process ends
    g_initialised.store(true, std::memory_order_release);
  });
}

int CheckCache(KVY_HTTP_HANDLE* handle) {
  if (!Ready() || handle == nullptr) return 0;
  const std::string key = KeyOf(handle);
  if (key.empty()) return 0;
  Context& c = Ctx();
  Node* n = nullptr;
  bool complete = false;
  {
    std::lock_guard g(c.mutex);
    n = FindLocked(c, key);
    if (n == nullptr) {
      kvy_http_set_cache_mode(handle, 2);
      return 0;
    }
    complete = n->state == kComplete;
  }
  bool serve = complete && FreshFor(n, handle) && Deliverable(n, handle);
  int result = 0;
  if (serve) {
    {
      std::lock_guard g(c.mutex);
      MoveToFrontLocked(c, n);
    }
    result = Deliver(n, handle) ? 1 : KVY_CACHE_DELIVERY_BROKEN;
    if (result != 1) TLOG(DIAG_LEVEL_ERR, "cache: stored response for %s not taken whole", key.c_str());
  }
  std::lock_guard g(c.mutex);
  ReleaseLocked(n);
  return result;
}

int CacheFile(const char* bytes, size_t length, int kind, KVY_HTTP_HANDLE* handle) {
  if (!Ready() || bytes == nullptr || length == 0 || handle == nullptr) return 0;
  const std::string key = KeyOf(handle);
  if (key.empty()) return 0;
  Context& c = Ctx();
  const bool header = kind == 0;
  Node* n = nullptr;
  {
    std::lock_guard g(c.mutex);
    Node* found = FindLocked(c, key);
    if (found != nullptr && found->state == kFilling) {
      if (found->owner != handle) {
        ReleaseLocked(found);
        return 0;
      }
      n = found;
    } else if (found != nullptr || header) {
      n = CreateLocked(c, key, handle, kvy_http_response_code(handle));
      if (n == nullptr) {
        if (found != nullptr) ReleaseLocked(found);
        return 0;
      }
      if (found != nullptr) {
        if (std::string_view(bytes, length).starts_with("HTTP")) {
          DropLocked(c, found);
        } else {
          DropLocked(c, n);
          ReleaseLocked(found);
          return 0;
        }
      }
    } else {
      return 0;
    }
    if (length > kPieceLimit || !ReserveLocked(c, n, static_cast<uint32_t>(length))) {
      DropLocked(c, n);
      return 0;
    }
  }
  // Appends without the context mutex: only this owner writes while filling.
  std::unique_ptr<CacheBuf>& buf = header ? n->headers : n->body;
  bool ok = true;
  bool blankLine = false;
  {
    std::lock_guard g(c.mutex);  // complete flags are read under it
    if (!buf) buf.reset(new (std::nothrow) CacheBuf());
    ok = buf && !buf->complete;
  }
  if (ok) {
    try {
      buf->data.append(bytes, length);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (ok && header) {
    std::string_view piece(bytes, length);
    blankLine = piece.starts_with("\r\n") || piece.starts_with("\n");
  }
  Freshness fresh;
  bool cacheable = false;
  if (ok && blankLine) {
    const char* url = kvy_http_url(handle);
    try {
      cacheable = Cacheable(n->headers->data, kvy_http_request_kind(handle), url != nullptr ? url : "",
                            kvy_http_response_code(handle), &fresh);
    } catch (const std::bad_alloc&) {
      cacheable = false;
    }
    if (cacheable) {
      std::lock_guard g(n->freshMutex);
      n->fresh = std::move(fresh);
    }
  }
  std::lock_guard g(c.mutex);
  if (!ok || (blankLine && !cacheable)) {
    DropLocked(c, n);
    return 0;
  }
  if (blankLine) n->headers->complete = true;
  ReleaseLocked(n);
  return 1;
}

int UpdateAttr(KVY_HTTP_HANDLE* handle, int kind, const char* text) {
  if (!Ready() || handle == nullptr || text == nullptr) return 0;
  const std::string key = KeyOf(handle);
  if (key.empty()) return 0;
  Context& c = Ctx();
  Node* n = nullptr;
  {
    std::lock_guard g(c.mutex);
    n = FindLocked(c, key);
  }
  if (n == nullptr) return 0;
  const std::string_view value = LineValue(text);
  int result = 0;
  if (!value.empty() && value.size() <= kValueMax) try {
    std::lock_guard g(n->freshMutex);
    if (kind == 0 || kind == 1) {
      if (auto d = ReadDate(value)) {
        (kind == 0 ? n->fresh.date : n->fresh.expires) = *d;
        result = 1;
      }
    } else if (kind == 2) {
      if (auto attrs = ParsePairs(value, ParseMode::kAttribute)) {
        result = 1;
        if (const Attr* ma = FindAttr(*attrs, "max-age")) {
          const int32_t age = ReadMaxAge(ma->value);
          if (age > 0) {
            n->fresh.maxAge = age;
          } else {
            result = 0;
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  std::lock_guard g(c.mutex);
  ReleaseLocked(n);
  return result;
}

void SetBodyFinish(KVY_HTTP_HANDLE* handle) {
  if (!Ready() || handle == nullptr) return;
  const std::string key = KeyOf(handle);
  if (key.empty()) return;
  Context& c = Ctx();
  std::lock_guard g(c.mutex);
  Node* n = FindLocked(c, key);
  if (n == nullptr) return;
  if (n->state != kFilling || n->owner != handle) {
    ReleaseLocked(n);
    return;
  }
  if (!n->body) {
    // Never served (HEAD among them): kept, it would hold its bytes and its
    // URL from the next response for good, owned by a finished transfer.
    DropLocked(c, n);
    return;
  }
  n->state = kComplete;
  n->body->complete = true;
  n->owner = nullptr;  // the handle may be freed and its address reused
  ReleaseLocked(n);
}

void Delete(KVY_HTTP_HANDLE* handle) {
  if (!Ready() || handle == nullptr) return;
  const std::string key = KeyOf(handle);
  if (key.empty()) return;
  Context& c = Ctx();
  std::lock_guard g(c.mutex);
  Node* n = FindLocked(c, key);
  if (n == nullptr) return;
  // Only the entry this transfer is filling goes: a complete entry's owner
  // may be a freed handle whose address a new handle now has.
  if (n->state == kFilling && n->owner == handle) {
    DropLocked(c, n);
  } else {
    ReleaseLocked(n);
  }
}

uint32_t TotalBytes() {
  if (!Ready()) return 0;
  std::lock_guard g(Ctx().mutex);
  return Ctx().total;
}

void SetClock(KVY_CACHE_CLOCK_FN clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace orv::httpcache
