// Internals of the HTTP layer shared by its files and its tests.
//
// A KVY_HTTP_HANDLE owns one libcurl easy handle. Its own hooks sit in front
// of the caller's callbacks (write, header, progress, debug, TLS context,
// open-socket); the caller's ones are kept here and called from the hooks.
// A handle is used by one thread at a time; the relays it starts for tunnel
// connections own their state through shared pointers.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tunnel/http/kvy_http.h"

namespace orv::http {

using Clock = std::chrono::steady_clock;

inline constexpr int kResolveWaitMs = 20000;
inline constexpr int kResolveStepMs = 500;
inline constexpr int kTunnelConnectMaxMs = 45000;
inline constexpr int kStatIntervalMs = 20000;
inline constexpr size_t kInfoTextMax = 2047;
inline constexpr size_t kCallerErrorMax = 255;

// The virtual sockets refused a relay of a tunnel connection (their event
// table is full): the transfer ends as a failed connect with this text.
inline constexpr const char* kTunnelSocketsUsedUp = "the tunnel's sockets are used up";

// A relay's report to its handle; the first one of a transfer is kept.
class TunnelFault {
 public:
  void Set(int code, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code_ != 0) return;
    code_ = code;
    address_ = address;
  }
  // The code (0 none) and the address of the connection.
  int Take(std::string* address) {
    std::lock_guard<std::mutex> lock(mutex_);
    int code = code_;
    *address = address_;
    code_ = 0;
    address_.clear();
    return code;
  }

 private:
  std::mutex mutex_;
  int code_ = 0;
  std::string address_;
};

}  // namespace orv::http

struct kvy_http_handle_s {
  CURL* curl = nullptr;

  // Added options. The first four survive a reset.
  int32_t mtm = 0;
  int32_t tunnelType = 0;
  std::string certHost;
  bool hasCertHost = false;
  KVY_HTTP_AUTH_CB authCb = nullptr;
  uint8_t authCbSet = 0;
  uint8_t credsSupplied = 0;
  int32_t cacheMode = 0;
  // User settings cleared by a reset.
  KVY_HTTP_CANCEL_CB cancelFn = nullptr;
  void* cancelData = nullptr;
  int32_t muteTimeoutMs = 0;
  bool callerReportsErrors = false;

  // Caller's callbacks and settings that the hooks stand in for.
  curl_write_callback userWrite = nullptr;
  void* userWriteData = nullptr;
  curl_write_callback userHeader = nullptr;
  void* userHeaderData = nullptr;
  curl_xferinfo_callback userXferinfo = nullptr;
  curl_progress_callback userProgress = nullptr;
  void* userProgressData = nullptr;
  bool userNoProgress = true;
  curl_debug_callback userDebug = nullptr;
  void* userDebugData = nullptr;
  bool verbose = false;
  curl_ssl_ctx_callback userSslCtx = nullptr;
  void* userSslCtxData = nullptr;
  curl_opensocket_callback userOpenSocket = nullptr;
  void* userOpenSocketData = nullptr;
  curl_sockopt_callback userSockopt = nullptr;
  void* userSockoptData = nullptr;
  curl_prereq_callback userPrereq = nullptr;
  void* userPrereqData = nullptr;
  char* userErrorBuffer = nullptr;
  long verifyHost = 2;
  long verifyPeer = 1;
  long connectTimeoutMs = 0;
  bool userFreshConnect = false;
  bool hasProxy = false;  // CURLOPT_PROXY set to a non-empty text
  // Name-check settings the kept connections were verified with: libcurl
  // does not know them, so a change forces a new connection.
  std::string lastNameCheck;
  struct curl_slist* userResolve = nullptr;
  struct curl_slist* userHeaders = nullptr;
  std::string url;
  int reqKind = KVY_HTTP_REQ_GET;
  std::string customRequest;
  bool hasCustomRequest = false;
  bool nobody = false;

  // Per transfer.
  char errbuf[CURL_ERROR_SIZE] = {};
  // Our own first error text of the transfer; it wins over libcurl's
  // follow-up text ("Couldn't connect to server" after a refused tunnel).
  std::string ownError;
  bool cancelled = false;
  bool muted = false;
  bool cacheDelivered = false;
  bool resolveAborted = false;
  std::atomic<int64_t> connectedAtUs{0};  // steady-clock microseconds, 0 unset
  std::chrono::steady_clock::time_point loopStart{};
  std::chrono::steady_clock::time_point lastStat{};
  unsigned progressCalls = 0;
  long responseCode = 0;          // from the status line being received
  long overrideCode = -1;         // set by the cache
  bool inHeaderBlock = false;
  bool authRetry = false;
  bool authProblem = false;
  std::vector<std::string> extraHeaders;
  struct curl_slist* mergedHeaders = nullptr;
  struct curl_slist* resolveList = nullptr;  // our entries of this transfer
  std::vector<std::string> resolvedKeys;     // "host:port" handed to libcurl
  // Host (lower case) -> address (network order) this transfer may reach
  // through the tunnel: only what the wrapper's lookup handed out.
  std::map<std::string, uint32_t> tunnelAddrs;
  curl_socket_t lastTunnelFd = CURL_SOCKET_BAD;
  // Where the relays of this handle's tunnel connections report that the
  // virtual sockets refused them; shared, as a relay may outlive the handle.
  std::shared_ptr<orv::http::TunnelFault> tunnelFault = std::make_shared<orv::http::TunnelFault>();
};

namespace orv::http {

// True when libcurl runs on OpenSSL, so the TLS-context hook (engine, our
// certificate name check with the alternate name) can work. With another
// TLS backend libcurl keeps its own name check and the alternate name is
// not honoured (never accepted in its place).
bool OwnNameCheck();
// libcurl's verify-host value for this handle.
long CurlVerifyHost(const KVY_HTTP_HANDLE* h);
// Installs the wrapper's hooks on the easy handle (after create and reset).
void InstallHooks(KVY_HTTP_HANDLE* h);
// Computes and applies the request method from the tracked kind.
void ApplyMethod(KVY_HTTP_HANDLE* h);

// The per-lap checks (cancel, statistics, mute) plus the caller's progress
// callback. Non-zero aborts. Also run by the name lookup and the tunnel
// connect while they wait.
int ProgressStep(KVY_HTTP_HANDLE* h, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                 curl_off_t ulnow);

// Sets the transfer's own error text unless one is already there.
void SetError(KVY_HTTP_HANDLE* h, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hooks.
size_t WriteHook(char* ptr, size_t size, size_t nmemb, void* userdata);
size_t HeaderHook(char* ptr, size_t size, size_t nmemb, void* userdata);
int XferinfoHook(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                 curl_off_t ulnow);
int PrereqHook(void* clientp, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
               int conn_local_port);
int DebugHook(CURL* handle, curl_infotype type, char* data, size_t size, void* userptr);
CURLcode SslCtxHook(CURL* curl, void* sslctx, void* parm);
curl_socket_t OpenSocketHook(void* clientp, curlsocktype purpose, struct curl_sockaddr* address);
int SockoptHook(void* clientp, curl_socket_t curlfd, curlsocktype purpose);

// Cache operations installed by the cache component, or null.
const KVY_HTTP_CACHE_OPS_S* CacheOps();

// ---- Name resolution ----------------------------------------------------------
// Gateway DNS entry points, replaceable by tests. `lookup` answers from the
// gateway cache or sends a request; `send` always sends. 0 when the callback
// will be (or was) called, non-zero otherwise.
using GatewayDnsCallback = void (*)(const uint32_t* addresses, void* userData);
struct GatewayDns {
  int (*lookup)(const char* host, unsigned length, GatewayDnsCallback callback, void* data);
  int (*send)(const char* host, unsigned length, GatewayDnsCallback callback, void* data);
};
void SetGatewayDns(const GatewayDns* dns);  // null restores the tunnel manager's
// Device lookup, replaceable by tests: the first two IPv4 addresses (network
// order) of the host, count in the result (0 to 2).
using DeviceLookup = int (*)(const char* host, uint32_t out[2]);
void SetDeviceLookup(DeviceLookup lookup);  // null restores getaddrinfo
// Choice between the device's first two addresses (network order).
uint32_t ChooseDeviceAddress(uint32_t first, uint32_t second, bool hasSecond);

std::string LowerCase(std::string text);
// Resolves the transfer's host before libcurl runs and hands the one address
// over with CURLOPT_RESOLVE. CURLE_OK, or CURLE_COULDNT_RESOLVE_HOST.
CURLcode PrepareResolve(KVY_HTTP_HANDLE* h);
// Removes this transfer's entries from libcurl's name cache at the next start.
void FinishResolve(KVY_HTTP_HANDLE* h);

// ---- Virtual socket bridge ------------------------------------------------------
// Operations of the tunnel's virtual sockets, replaceable by tests.
}  // namespace orv::http
struct KVY_RECV_STREAM;
namespace orv::http {
struct VsockOps {
  int (*socket)(int family, int type, int protocol);
  int (*connect)(int s, const struct sockaddr* address, int length);
  int (*close)(int s);
  int (*shutdown)(int s, int how);
  int (*recv)(int s, void* buffer, int size, int flags);
  int (*send)(int s, const void* data, int length, int flags);
  int (*ioctl)(int s, int command, int* argument);
  int (*setsockopt)(int s, int level, int name, const void* value, int length);
  int (*getsockopt)(int s, int level, int name, void* value, int* length);
  int (*select)(int count, uint32_t* readSet, uint32_t* writeSet, uint32_t* errorSet,
                struct timeval* timeOut);
  int (*setusetls)(int s);
  const char* (*strerror)(int code);
  // Receive streams (kvy_recv_stream_*); without them the relay waits with
  // select, then receives.
  KVY_RECV_STREAM* (*streamOpen)(int s, int capacity) = nullptr;
  int (*streamRead)(KVY_RECV_STREAM* stream, void* buffer, int size, int waitMs) = nullptr;
  void (*streamClose)(KVY_RECV_STREAM* stream) = nullptr;
};
void SetVsockOps(const VsockOps* ops);  // null restores the real ones
const VsockOps& Vsock();
// Relays still running (for tests waiting for clean-up). The wait also
// joins the relay threads that have ended.
int ActiveRelays();
bool WaitRelaysIdle(std::chrono::milliseconds timeout);
// How pull threads ended, counted since the process started: the tunnel's
// side came to its end or failed, libcurl's side refused the bytes, or the
// relay was stopped and the thread saw it only once a wait ran its time.
// libcurl closing its connection shuts the virtual socket, so that the pull
// thread's wait ends then, not at its time-out.
enum class PullEnd { kTunnelEnded, kLocalRefused, kStopAfterWait, kCount };
long PullEnds(PullEnd why);
// Device look-up threads still running; the wait joins the ended ones.
int ActiveLookups();
bool WaitLookupsIdle(std::chrono::milliseconds timeout);

// ---- Threads of the layer ----------------------------------------------------------
// The relay and look-up threads: every one is recorded, so that teardown can
// wait for them with a bound and join them. A thread whose body returned is
// joined by the next Start or WaitIdle of its group, never by itself. The
// layer's two groups live for the whole process; at its exit they wait a
// short while, join what ended and leave the rest running unjoined.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Waits for every body and joins all (a group of the layer is never
  // destroyed).
  ~ThreadGroup();

  // Runs `body` on a new thread of the group; false when none could start
  // (the reason through `error` when given).
  bool Start(std::function<void()> body, std::error_code* error = nullptr);
  // Waits at most `timeout` for every body to return, then joins those that
  // did. true when no thread of the group is left running.
  bool WaitIdle(std::chrono::milliseconds timeout);
  int Running();
  // At process exit: WaitIdle(timeout), then the threads still running are
  // detached; they end on their own while the group outlives them.
  void ReleaseAtExit(std::chrono::milliseconds timeout);

 private:
  struct Member {
    std::thread thread;
    bool finished = false;  // guarded by mutex_
  };
  // Joins the finished members; called and returns with `lock` held.
  void JoinFinished(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Member> members_;  // guarded by mutex_
  int running_ = 0;            // guarded by mutex_
};

// The layer's groups, never destroyed.
ThreadGroup& RelayThreads();
ThreadGroup& LookupThreads();

}  // namespace orv::http
