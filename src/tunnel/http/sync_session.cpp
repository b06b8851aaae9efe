// Session table of the synchronous interface.
//
// One recursive mutex guards the table, every session and the collectors;
// it is released while the library runs a transfer, so sessions send in
// parallel and a close can arrive during a send (the session is then marked
// release-requested and freed by the sending thread).
//
// Session states: idle -> proceeding (create) -> running (send) ->
// proceeding (send over) or idle (closed while running); proceeding -> idle
// (close).
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/http/kvy_http_sync.h"

namespace {

// Fixed configuration: the interface's own file log stays off.
struct SyncConfig {
  uint32_t logLevel = 0;
  uint32_t logSizeLimit = 3 * 1024 * 1024;
  uint32_t maxSessions = 16;
};

// One table slot. Host, TLS settings, hook, body bound and cache mode last until close; the header
// list and methodIsGet belong to one request and are cleared by RestoreForReuse.
struct Session {
  uint32_t state = EN_HTTP_SESSION_IDLE;
  // The slot's own place in g_table, which is also the handle callers hold; FreeContents keeps it.
  uint32_t index = 0;
  KVY_HTTP_HANDLE* lib = nullptr;
  std::optional<std::string> host;
  std::optional<std::string> port;
  uint32_t tlsMode = 0;
  std::optional<std::string> caFile;
  std::optional<std::string> certFile, certType, keyFile, keyType, keyPasswd;
  int32_t verifyHost = 0;
  // Owned here. The library is given the list itself at send time, so it must outlive the
  // transfer.
  curl_slist* headers = nullptr;
  bool methodIsGet = false;
  int cacheMode = 0;
  uint32_t maxBody = 0;  // 0: only the record's 32-bit length bounds it
  // SetTls hands the library this member's address, so it must stay in place during a send. Its
  // setter refuses a running session, so the pair cannot change under the callback.
  struct TlsHook {
    KVY_HTTP_SSLCTX_FN fn = nullptr;
    void* data = nullptr;
  } tlsHook;
};

// Turns the interface's zero or non-zero answer into a libcurl code. fn needs no null test because
// SetTls installs this function only when a hook is set.
CURLcode RunTlsHook(CURL* curl, void* sslctx, void* parm) {
  auto* hook = static_cast<Session::TlsHook*>(parm);
  return hook->fn(curl, sslctx, hook->data) == 0 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

constexpr SyncConfig g_stConfig{};
// Set to 1 last in kvy_http_init with release order; the acquire loads elsewhere then see the
// finished table and its size without holding the mutex.
std::atomic<int32_t> g_initialized{0};
std::mutex g_initMutex;
uint32_t g_max_session_cb = 0;
std::recursive_mutex g_mutex;
// Never resized after initialisation, so a Session reference stays valid while a send has the
// mutex released.
std::vector<Session> g_table;  // g_max_session_cb entries once initialised

std::recursive_mutex& Mutex() { return g_mutex; }

// Needs the mutex and no transfer running on the handle. The handle goes before the header list it
// may still point to, and the fresh Session puts the slot back to idle.
void FreeContents(Session& s) {
  kvy_http_cleanupHandle(s.lib);
  kvy_http_slist_free(s.headers);
  const uint32_t index = s.index;
  s = Session{};
  s.index = index;
}

// Readies the session for its next request after a send, good or failed. The reset also drops the
// handle's pointers to the freed header list and to the finished send's sink and record, so the
// request line, headers and body must be set again.
void RestoreForReuse(Session& s) {
  s.state = EN_HTTP_SESSION_PROCEEDING;
  kvy_http_slist_free(s.headers);
  s.headers = nullptr;
  s.methodIsGet = false;
  kvy_http_resetHandle(s.lib);
}

// Initialised, handle in range and (when `open`) the session proceeding.
int Check(uint32_t handle, bool open) {
  if (g_initialized.load(std::memory_order_acquire) != 1) return HTTP_ERR_NOT_INIT;
  if (handle >= g_max_session_cb) return HTTP_ERR_HANDLE;
  // The state may change on another thread, so callers pass `open` only with the mutex held. They
  // first call with it false, which turns away a bad handle without locking, then repeat the check
  // under the lock.
  if (open && g_table[handle].state != EN_HTTP_SESSION_PROCEEDING) return HTTP_ERR_NOT_OPEN;
  return HTTP_OK;
}

bool FileExists(const char* path) {
  struct stat st{};
  // stat follows links, so a link to a regular file passes while a directory does not. Whether the
  // file can be read is not tested.
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool HasText(const char* s) { return s != nullptr && *s != '\0'; }

// Host and TLS settings of a new session; 0 or HTTP_ERR_PARA.
int StoreSettings(Session& s, const HTTP_SESSION_PARA_S& para) {
  // Without a host the port is neither checked nor stored, and path-only URLs are later refused by
  // BuildUrl. A failure further down can leave the session partly filled; kvy_http_createhandle
  // then clears it.
  if (HasText(para.pcHost)) {
    if (para.hostPort < 1 || para.hostPort > HTTP_MAX_HOST_PORT) return HTTP_ERR_PARA;
    s.host = para.pcHost;
    s.port = std::to_string(para.hostPort);
  }
  const uint32_t mode = para.ulTlsMode;
  if (mode >= HTTP_TLS_VERIFY_PEER) {
    if (!FileExists(para.pcCaFile)) return HTTP_ERR_PARA;
    s.caFile = para.pcCaFile;
  }
  if (mode == HTTP_TLS_CLIENT_CERT || mode == HTTP_TLS_MUTUAL) {
    if (!FileExists(para.pcCertFile) || !HasText(para.pcCertType) || !FileExists(para.pcKeyFile) ||
        !HasText(para.pcKeyType))
      return HTTP_ERR_PARA;
    s.certFile = para.pcCertFile;
    s.certType = para.pcCertType;
    s.keyFile = para.pcKeyFile;
    s.keyType = para.pcKeyType;
    // The password is optional: null leaves it unset, while an empty text is kept and passed on.
    if (para.pcKeyPasswd != nullptr) s.keyPasswd = para.pcKeyPasswd;
  }
  s.tlsMode = mode;
  s.verifyHost = para.iVerifyHost == 1 ? 1 : 0;
  return HTTP_OK;
}

// Shifts library codes past the interface's own: a cancelled transfer, 42, becomes 142, and a mute
// time-out, 127, becomes 227.
int LibResult(int rc) { return rc == 0 ? HTTP_OK : HTTP_ERR_LIB_BASE + rc; }

// Runs before every send, because the reset after the previous one cleared these options.
int SetTls(Session& s) {
  // The value travels through a variable argument list and is read back by the option's type, so
  // numbers must be passed as long (1L, not 1).
  auto set = [&s](int option, auto value) { return kvy_http_setopt(s.lib, option, value); };
  int rc = 0;
  const uint32_t mode = s.tlsMode;
  if (mode == HTTP_TLS_NONE) return HTTP_OK;
  if (mode >= HTTP_TLS_VERIFY_PEER && !s.caFile) return HTTP_ERR_PARA;
  const bool client = mode == HTTP_TLS_CLIENT_CERT || mode == HTTP_TLS_MUTUAL;
  if (client && (!s.certFile || !s.certType || !s.keyFile || !s.keyType)) return HTTP_ERR_PARA;
  // Plain HTTP has already returned, so the hook is installed for the https modes alone.
  if (s.tlsHook.fn != nullptr) {
    curl_ssl_ctx_callback fn = &RunTlsHook;
    if ((rc = set(CURLOPT_SSL_CTX_FUNCTION, fn)) != 0) return LibResult(rc);
    if ((rc = set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&s.tlsHook))) != 0) return LibResult(rc);
  }
  // Peer and host values by mode: 1 gives 0/0, 3 gives 0/0 although its CA file is set, and 2 and
  // 4 give 1/2 with verifyHost 1 or 1/0 without. 2 is libcurl's value for matching the
  // certificate's name.
  const bool peer = mode == HTTP_TLS_VERIFY_PEER || mode == HTTP_TLS_MUTUAL;
  if (mode >= HTTP_TLS_VERIFY_PEER && (rc = set(CURLOPT_CAINFO, s.caFile->c_str())) != 0) return LibResult(rc);
  if ((rc = set(CURLOPT_SSL_VERIFYPEER, peer ? 1L : 0L)) != 0) return LibResult(rc);
  if ((rc = set(CURLOPT_SSL_VERIFYHOST, peer && s.verifyHost == 1 ? 2L : 0L)) != 0) return LibResult(rc);
  if (!client) return HTTP_OK;
  if ((rc = set(CURLOPT_SSLCERT, s.certFile->c_str())) != 0 ||
      (rc = set(CURLOPT_SSLCERTTYPE, s.certType->c_str())) != 0 ||
      (rc = set(CURLOPT_SSLKEY, s.keyFile->c_str())) != 0 ||
      (rc = set(CURLOPT_SSLKEYTYPE, s.keyType->c_str())) != 0)
    return LibResult(rc);
  if (s.keyPasswd && (rc = set(CURLOPT_KEYPASSWD, s.keyPasswd->c_str())) != 0) return LibResult(rc);
  return HTTP_OK;
}

// The library's callbacks; the collectors run under the interface's mutex.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  // The sending thread has released the mutex by the time the library calls back, so each call
  // takes it again.
  std::lock_guard g(Mutex());
  return orv::httpsync::CollectHeader(data, size, count, user);
}

// Where a send's body goes: the response, and the session's bound on it.
struct BodySink {
  HTTP_SYN_RSP_S* rsp;
  uint32_t max;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::lock_guard g(Mutex());
  // With max 100 and 60 bytes held, a piece of 40 is taken and one of 41 refused. Every piece
  // passes here first, so ulBodyLen never exceeds max and the subtraction cannot wrap.
  if (sink->max != 0 && size * count > sink->max - sink->rsp->ulBodyLen) {
    // Ends the transfer here: nothing more of the reply is read.
    sink->tooLarge = true;
    return 0;
  }
  return orv::httpsync::CollectBody(data, size, count, sink->rsp);
}

}  // namespace

// Repeated and concurrent calls are fine: g_initMutex lets one caller do the work and later ones
// return HTTP_OK. After a failure nothing is published, so a later call tries again.
int kvy_http_init(void) {
  std::lock_guard init(g_initMutex);
  // The fixed configuration configures the interface's file log: off.
  if (g_initialized.load() == 1) return HTTP_OK;
  if (g_stConfig.maxSessions < 1 || g_stConfig.maxSessions > 500) return HTTP_ERR_PARA;
  std::lock_guard g(Mutex());
  std::vector<Session> table;
  try {
    table.resize(g_stConfig.maxSessions);
  } catch (const std::bad_alloc&) {
    return HTTP_ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < table.size(); ++i) table[i].index = i;
  const int rc = kvy_global_init(3);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "kvy_http_init: global init failed %d", rc);
    return HTTP_ERR_LIB_BASE + rc;
  }
  // Published only after the library's own initialisation succeeded; the flag comes last because
  // other threads read it without the mutex.
  g_table = std::move(table);
  g_max_session_cb = g_stConfig.maxSessions;
  g_initialized.store(1, std::memory_order_release);
  return HTTP_OK;
}

int kvy_http_createhandle(const HTTP_SESSION_PARA_S* para, uint32_t* handle) {
  if (g_initialized.load(std::memory_order_acquire) != 1) return HTTP_ERR_NOT_INIT;
  if (para == nullptr || handle == nullptr) return HTTP_ERR_PARA;
  if (para->ulTlsMode >= 5) return HTTP_ERR_TLS_MODE;
  std::lock_guard g(Mutex());
  Session* s = nullptr;
  // The lowest idle slot is taken, so a closed session's number can be given out again; callers
  // must drop a handle once they close it.
  for (Session& candidate : g_table) {
    if (candidate.state == EN_HTTP_SESSION_IDLE) {
      s = &candidate;
      break;
    }
  }
  if (s == nullptr) return HTTP_ERR_NO_SESSION;
  s->lib = kvy_http_initHandle();
  if (s->lib == nullptr) return HTTP_ERR_LIB_HANDLE;
  if (kvy_http_setopt(s->lib, CURLOPT_MTM, 1L) != 0) {
    FreeContents(*s);
    return HTTP_ERR_LIB_OPTION;
  }
  s->state = EN_HTTP_SESSION_PROCEEDING;

  int rc = HTTP_OK;
  try {
    rc = StoreSettings(*s, *para);
  } catch (const std::bad_alloc&) {
    rc = HTTP_ERR_NO_MEMORY;
  }
  // Clearing the slot frees the library handle and makes it idle again; *handle is written only on
  // success.
  if (rc != HTTP_OK) {
    FreeContents(*s);
    return rc;
  }
  *handle = s->index;
  return HTTP_OK;
}

int kvy_http_closehandle(uint32_t handle) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  Session& s = g_table[handle];
  switch (s.state) {
    case EN_HTTP_SESSION_PROCEEDING:
      FreeContents(s);
      break;
    case EN_HTTP_SESSION_RUNNING:
      // The library is still using the handle on another thread, so nothing can be freed here. The
      // transfer is not cancelled: it runs to its end, and the sender then returns
      // HTTP_ERR_SESSION_FREED.
      s.state = EN_HTTP_SESSION_RELEASEREQ;  // the sender frees it
      break;
    // Idle or already marked for release: a second close changes nothing and still returns
    // HTTP_OK.
    default:
      break;
  }
  return HTTP_OK;
}

int kvy_setopt_mtm(uint32_t handle, int mode) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  Session& s = g_table[handle];
  if (s.lib == nullptr) return HTTP_ERR_LIB_HANDLE;
  return kvy_http_setopt(s.lib, CURLOPT_MTM, static_cast<long>(mode)) == 0 ? HTTP_OK : HTTP_ERR_LIB_OPTION;
}

int kvy_http_setsslctx(uint32_t handle, KVY_HTTP_SSLCTX_FN callback, void* data) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  // Takes effect at the next send, when SetTls reads it. `data` is kept as a bare pointer, so it
  // must stay valid through the sends that use it.
  g_table[handle].tlsHook = {callback, data};
  return HTTP_OK;
}

int kvy_http_setmaxbody(uint32_t handle, uint32_t bytes) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  g_table[handle].maxBody = bytes;
  return HTTP_OK;
}

int kvy_http_setcachemode(uint32_t handle, int mode) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  // Mode 2, store, is refused: a session chooses only between off and look-up.
  if (mode != 0 && mode != 1) return HTTP_ERR_PARA;
  g_table[handle].cacheMode = mode;
  return HTTP_OK;
}

int kvy_http_setrequestline(uint32_t handle, const HTTP_REQUEST_LINE_S* line) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  if (line == nullptr || line->pcMethod == nullptr || line->pcUrl == nullptr) return HTTP_ERR_PARA;
  Session& s = g_table[handle];
  if (s.lib == nullptr) return HTTP_ERR_LIB_HANDLE;
  const std::string_view method = line->pcMethod;
  int rc = 0;
  // A plain GET is the library's own GET rather than a custom method, so the
  // response cache recognises it; on the wire the two are the same.
  s.methodIsGet = method == "GET";
  if (s.methodIsGet) {
    rc = kvy_http_setopt(s.lib, CURLOPT_HTTPGET, 1L);
  } else {
    // This option replaces just the method word. HEAD also needs NOBODY, or the library would wait
    // for a body that never comes.
    rc = kvy_http_setopt(s.lib, CURLOPT_CUSTOMREQUEST, line->pcMethod);
    if (rc == 0 && method == "HEAD") rc = kvy_http_setopt(s.lib, CURLOPT_NOBODY, 1L);
  }
  if (rc != 0) return LibResult(rc);
  std::string url;
  try {
    if (int built = orv::httpsync::BuildUrl(line->pcUrl, s.tlsMode, s.host.value_or(""), s.port.value_or(""), &url);
        built != HTTP_OK)
      return built;
  } catch (const std::bad_alloc&) {
    return HTTP_ERR_NO_MEMORY;
  }
  // libcurl copies the text, so the local string may go out of scope.
  rc = kvy_http_setopt(s.lib, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OUT_OF_MEMORY) return HTTP_ERR_NO_MEMORY;
  return LibResult(rc);
}

int kvy_http_addheadcontent(uint32_t handle, const char* name, const char* value) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  if (name == nullptr) return HTTP_ERR_HEAD_NAME;
  if (value == nullptr) return HTTP_ERR_PARA;
  Session& s = g_table[handle];
  std::string text;
  try {
    text = std::string(name) + ": " + value;
  } catch (const std::bad_alloc&) {
    return HTTP_ERR_NO_MEMORY;
  }
  // A null result leaves the old list untouched, so it is stored only when non-null and earlier
  // headers survive a failure. A repeated name adds another line rather than replacing the first.
  curl_slist* grown = kvy_http_slist_append(s.headers, text.c_str());
  if (grown == nullptr) return HTTP_ERR_LIB_OPTION;
  s.headers = grown;
  return HTTP_OK;
}

int kvy_http_setbody(uint32_t handle, const HTTP_BODY_S* body) {
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::lock_guard g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  if (body == nullptr || body->pcbody == nullptr) return HTTP_ERR_PARA;
  // An empty body sets no option, so the request keeps the form the request line gave it.
  if (body->ulBodyLen == 0) return HTTP_OK;
  Session& s = g_table[handle];
  if (s.lib == nullptr) return HTTP_ERR_LIB_HANDLE;
  // The size must come first: libcurl copies that many bytes when the body is set, so zero bytes
  // inside it survive. Without a size it would stop at the first one.
  int rc = kvy_http_setopt(s.lib, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->ulBodyLen));
  if (rc == 0) rc = kvy_http_setopt(s.lib, CURLOPT_COPYPOSTFIELDS, body->pcbody);
  // Post data would turn the library's GET into a POST: keep the method of
  // the request line.
  if (rc == 0 && s.methodIsGet) rc = kvy_http_setopt(s.lib, CURLOPT_CUSTOMREQUEST, "GET");
  return LibResult(rc);
}

// Blocks until the transfer ends. On HTTP_OK the caller owns *response and frees it with
// kvy_http_releasesynrsp; a 404 reply is also HTTP_OK, with 404 in iStatusCode.
int kvy_http_reqsynsend(uint32_t handle, HTTP_SYN_RSP_S** response) {
  if (response != nullptr) *response = nullptr;
  if (int rc = Check(handle, false); rc != HTTP_OK) return rc;
  std::unique_lock g(Mutex());
  if (int rc = Check(handle, true); rc != HTTP_OK) return rc;
  Session& s = g_table[handle];
  if (response == nullptr) return HTTP_ERR_PARA;
  if (s.lib == nullptr) return HTTP_ERR_LIB_HANDLE;

  if (int rc = SetTls(s); rc != HTTP_OK) return rc;
  if (s.headers != nullptr) {
    if (int rc = kvy_http_setopt(s.lib, CURLOPT_HTTPHEADER, s.headers); rc != 0) return LibResult(rc);
  }
  auto* rsp = static_cast<HTTP_SYN_RSP_S*>(std::calloc(1, sizeof(HTTP_SYN_RSP_S)));
  if (rsp == nullptr) {
    RestoreForReuse(s);
    return HTTP_ERR_NO_MEMORY;
  }
  // The sink can live on the stack because the perform call blocks, and the handle is reset or
  // freed before this function returns.
  BodySink sink{rsp, s.maxBody};
  int rc = 0;
  // The 60 seconds bound connecting only, not the whole transfer. NOSIGNAL keeps libcurl from
  // using signals, which would not suit sends on several threads.
  if ((rc = kvy_http_setopt(s.lib, CURLOPT_WRITEFUNCTION, &OnBody)) != 0 ||
      (rc = kvy_http_setopt(s.lib, CURLOPT_WRITEDATA, static_cast<void*>(&sink))) != 0 ||
      (rc = kvy_http_setopt(s.lib, CURLOPT_HEADERFUNCTION, &OnHeader)) != 0 ||
      (rc = kvy_http_setopt(s.lib, CURLOPT_HEADERDATA, static_cast<void*>(rsp))) != 0 ||
      (rc = kvy_http_setopt(s.lib, CURLOPT_ACCEPT_ENCODING, "")) != 0 ||
      (rc = kvy_http_setopt(s.lib, CURLOPT_CONNECTTIMEOUT, 60L)) != 0 ||
      (rc = kvy_http_setopt(s.lib, CURLOPT_NOSIGNAL, 1L)) != 0) {
    kvy_http_releasesynrsp(rsp);
    RestoreForReuse(s);
    return LibResult(rc);
  }
  // The cache's look-up turns a miss into "store"; every send starts again
  // from the session's own choice.
  kvy_http_set_cache_mode(s.lib, s.cacheMode);

  // Set before the mutex is released: from here the setters and a second send get
  // HTTP_ERR_NOT_OPEN, and a close only marks the session.
  s.state = EN_HTTP_SESSION_RUNNING;
  KVY_HTTP_HANDLE* lib = s.lib;
  g.unlock();
  rc = kvy_http_perform(lib);
  g.lock();

  // Read after relocking, since a close may have come during the transfer. Even a complete reply
  // is then dropped.
  const bool released = s.state == EN_HTTP_SESSION_RELEASEREQ;
  if (rc != 0 || released) {
    kvy_http_releasesynrsp(rsp);
    if (released) {
      FreeContents(s);
    } else {
      RestoreForReuse(s);
    }
    if (released) return HTTP_ERR_SESSION_FREED;
    // The refused piece makes the library report a write error, so the sink's flag is tested first
    // to return the more exact code.
    return sink.tooLarge ? HTTP_ERR_BODY_TOO_LARGE : LibResult(rc);
  }
  long code = 0;
  // Asked before RestoreForReuse, because the reset may clear what the handle knows of the
  // finished transfer.
  rc = kvy_http_getinfo(lib, CURLINFO_RESPONSE_CODE, &code);
  RestoreForReuse(s);
  if (rc != 0) {
    kvy_http_releasesynrsp(rsp);
    return LibResult(rc);
  }
  rsp->iStatusCode = static_cast<int32_t>(code);
  *response = rsp;
  return HTTP_OK;
}

int KVY_HTTP_FsmGlobalInit(void) { return kvy_http_init(); }
