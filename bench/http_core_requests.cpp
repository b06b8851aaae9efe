// The workspace core's gateway GET and POST (through the SDK's client over
// TLS, the URL cut to its page and the session parameters added) beside
// bare libcurl with a fresh handle on the same URL and TLS settings: 200
// sequential requests of a 1 KB page, and of a 4 KB POST.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "support/bench_env.h"
#include "support/gateway.h"
#include "support/gateway_session.h"
#include "workbench/gateway/conn.h"

namespace {

// Four cases share one environment: a test gateway on loopback with a scripted page for GET and
// another for POST, plus a client session for user 7. Each case asks Ready first, then makes one
// transfer per iteration and checks the length of the reply, so a failed transfer ends the case
// instead of yielding a figure. The GET pair expects 1024 bytes back, the POST pair the 2 bytes of
// "ok".
constexpr size_t kPage = 1024;
constexpr size_t kPost = 4096;
constexpr int kRequests = 200;

struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;
  std::string base;

  Env() {
    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start()) {
      error = gateway->error();
      return;
    }
    base = "https://127.0.0.1:" + std::to_string(gateway->port());
    orv::test::GatewayPageReply page;
    page.body = std::string(kPage, 'p');
    orv::test::GatewayPageReply taken;
    taken.body = "ok";
    if (!gateway->SetPage("GET", "/page.html", {page}, true) || !gateway->SetPage("POST", "/post.html", {taken}, true)) {
      error = "pages";
      return;
    }
    if (!orv::bench::StartGatewaySession(gateway->port(), "7", "s")) error = "client";
    // Turns peer verification off for the core's requests, as Bare does with its own options, so
    // both sides do the same TLS work.
    g_ulSSLVerifyPeer.store(0);
  }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

// The URL the core's request ends up sending.
std::string SentUrl(const char* page) { return E().base + page + "?UserID=7&SessionID=s&"; }

// One bare request on a fresh handle; the body length, or -1.
long long Bare(const std::string& url, const std::string* body) {
  // A new handle has no connection to reuse, so every call pays for a TCP connect and a TLS
  // handshake as well as the request.
  CURL* easy = curl_easy_init();
  std::string got;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &orv::bench::AppendToString);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_slist* headers = nullptr;
  if (body != nullptr) {
    headers = curl_slist_append(headers, "Content-Type: txt/html");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, so body must stay alive until the
    // perform returns. Setting it also turns the request into a POST.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  const CURLcode rc = curl_easy_perform(easy);
  // The header list is not copied either, so it can go only after the perform. For a GET it is
  // still null, which this call accepts.
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  // An HTTP error status still counts as CURLE_OK; callers notice such a reply by its length. An
  // empty body gives 0, distinct from the -1 of a failed transfer.
  return rc == CURLE_OK ? static_cast<long long>(got.size()) : -1;
}

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state, "gateway: "); }

void OursGet(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    // Built anew in each iteration because the call cuts the URL in place; a reused string would
    // arrive already shortened.
    std::string url = E().base + "/page.html";
    MAVLEN_CONN_BUF_S* buf = Mavlen_Conn_CreateBuf();
    // The length is read before the buffer is released on the next line.
    const bool ok = Mavlen_Conn_HttpGet(url.data(), buf, 30) == 0 && buf->ulBodyLen == kPage;
    Mavlen_Conn_ReleaseBuf(buf);
    // Leaving the loop early is allowed only once the state has been marked as skipped.
    if (!ok) return state.SkipWithError("transfer");
  }
}

void RefGet(benchmark::State& state) {
  if (!Ready(state)) return;
  // One string serves all iterations, since Bare only reads it.
  const std::string url = SentUrl("/page.html");
  for (auto _ : state) {
    if (Bare(url, nullptr) != static_cast<long long>(kPage)) return state.SkipWithError("transfer");
  }
}

void OursPost(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string body(kPost, 'b');
  for (auto _ : state) {
    std::string url = E().base + "/post.html";
    MAVLEN_CONN_BUF_S* buf = Mavlen_Conn_CreateBuf();
    const bool ok = Mavlen_Conn_HttpPost(url.data(), body.c_str(), buf) == 0 && buf->ulBodyLen == 2;
    Mavlen_Conn_ReleaseBuf(buf);
    if (!ok) return state.SkipWithError("transfer");
  }
}

void RefPost(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string url = SentUrl("/post.html");
  const std::string body(kPost, 'b');
  for (auto _ : state) {
    if (Bare(url, &body) != 2) return state.SkipWithError("transfer");
  }
}

}  // namespace

BENCHMARK(OursGet)->Name("ours/core_get_1KB")->Iterations(kRequests)->UseRealTime();
BENCHMARK(RefGet)->Name("ref/core_get_1KB")->Iterations(kRequests)->UseRealTime();
BENCHMARK(OursPost)->Name("ours/core_post_4KB")->Iterations(kRequests)->UseRealTime();
BENCHMARK(RefPost)->Name("ref/core_post_4KB")->Iterations(kRequests)->UseRealTime();

int main(int argc, char** argv) {
  // Done before E() starts the gateway and the client; otherwise libcurl would set itself up
  // implicitly in the first curl_easy_init.
  curl_global_init(CURL_GLOBAL_ALL);
  benchmark::Initialize(&argc, argv);
  E();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Orvanta_HttpClient_API_Fini();
  return 0;
}
