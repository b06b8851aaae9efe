// The SDK's HTTP client beside bare libcurl, against the test gateway's
// plain-HTTP page server on loopback: small pages on pooled and on fresh
// handles, and a 10 MiB body without Content-Length, 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "support/bench_env.h"
#include "support/gateway.h"

namespace {

// 10 * 1048576 = 10485760 bytes, the exact length that both big-body benchmarks expect.
constexpr size_t kBigBody = 10u << 20;

struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;
  std::string host = "127.0.0.1";
  uint32_t port = 0;

  // Starts the gateway and registers both pages before the client is initialised. A failing step
  // leaves its reason in error.
  Env() {
    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start()) {
      error = gateway->error();
      return;
    }
    port = gateway->http_port();
    orv::test::GatewayPageReply small;
    small.body = std::string(512, 's');
    orv::test::GatewayPageReply big;
    big.body = std::string(64 * 1024, 'b');
    // 10485760 / 65536 = 160 repeats with no remainder. A block size that did not divide kBigBody
    // would make the served length fall short, and the length checks would fail.
    big.body_repeat = static_cast<int>(kBigBody / big.body.size());
    // The end of the body is marked by closing the connection, so the receiver cannot know the
    // size in advance.
    big.close_delimited = true;
    if (!gateway->SetPage("GET", "/small", {small}, true) || !gateway->SetPage("GET", "/big", {big}, true)) {
      error = "pages";
      return;
    }
    orv::sdk::CreateCtx();
    auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->userId = "7";
    runtime->sessionId = "s";
    // The context has to be created first, since the record is attached through its pointer.
    Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
    if (Orvanta_HttpClient_API_Init() != 0) error = "client";
  }
  std::string Url(const char* path) const { return "http://" + host + ":" + std::to_string(port) + path; }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

// One request through the client; the body length, or -1.
long long Ours(const char* path, bool fresh) {
  // The request structures only borrow pointers to env.host, path and the local line, all of which
  // stay alive until Connect returns.
  Env& env = E();
  ORVANTA_HTTP_REQLINE_S line{};
  line.ulMethod = ORVANTA_HTTP_METHOD_GET;
  line.pcHost = env.host.c_str();
  line.ulPort = env.port;
  line.pcPath = path;
  ORVANTA_HTTP_REQUEST_S req{};
  req.pstReqLine = &line;
  ORVANTA_HTTP_OPTION_S opt{};
  opt.ulNoProgress = 1;
  opt.ulTimeout = 30;
  // This flag is the only difference between the pooled and the fresh runs.
  opt.ulFreshHandle = fresh ? 1 : 0;
  ORVANTA_HTTP_RESPONSE_S resp{};
  const int rc = Orvanta_HttpClient_API_Connect(&opt, &req, &resp);
  // The length is copied out before the response is freed, and the response is freed on failure
  // too.
  const long long got = rc == 0 ? static_cast<long long>(resp.ullReceivedLen) : -1;
  Orvanta_HttpClient_API_FreeResponse(&resp);
  return got;
}

// Sets the options again on each call, because the write target is a local string that is gone
// once the function returns. A handle passed in again keeps its open connection. The 30-second
// limit matches the one in Ours.
long long Bare(CURL* easy, const std::string& url) {
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &orv::bench::AppendToString);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  return curl_easy_perform(easy) == CURLE_OK ? static_cast<long long>(body.size()) : -1;
}

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state, "gateway: "); }

void OursPooled(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    // A short or failed transfer ends the run, so only complete 512-byte pages are timed.
    if (Ours("/small", false) != 512) return state.SkipWithError("transfer");
  }
}

void RefReused(benchmark::State& state) {
  if (!Ready(state)) return;
  // Each benchmark thread makes its own handle, as a curl easy handle must not be used by two
  // threads at once.
  CURL* easy = curl_easy_init();
  const std::string url = E().Url("/small");
  for (auto _ : state) {
    if (Bare(easy, url) != 512) {
      state.SkipWithError("transfer");
      // Leaves the loop rather than the function, so that the handle is still cleaned up.
      break;
    }
  }
  curl_easy_cleanup(easy);
}

void OursFresh(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    if (Ours("/small", true) != 512) return state.SkipWithError("transfer");
  }
}

void RefFresh(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string url = E().Url("/small");
  for (auto _ : state) {
    // An easy handle carries its own connection cache, so a new one in each pass forces a new
    // connection. Creating and cleaning up the handle are part of the timed cost.
    CURL* easy = curl_easy_init();
    const long long got = Bare(easy, url);
    // Cleanup comes before the length check so that the early return does not leak the handle.
    curl_easy_cleanup(easy);
    if (got != 512) return state.SkipWithError("transfer");
  }
}

void OursBig(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    if (Ours("/big", false) != static_cast<long long>(kBigBody)) return state.SkipWithError("transfer");
  }
  // Each completed pass moved exactly kBigBody bytes, as the check in the loop has established.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigBody));
}

void RefBig(benchmark::State& state) {
  if (!Ready(state)) return;
  CURL* easy = curl_easy_init();
  const std::string url = E().Url("/big");
  for (auto _ : state) {
    if (Bare(easy, url) != static_cast<long long>(kBigBody)) {
      state.SkipWithError("transfer");
      break;
    }
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigBody));
}

}  // namespace

// Each case runs with one thread and then with eight. Wall time is used so that waiting for
// replies counts.
BENCHMARK(OursPooled)->Name("ours/small_page_pooled")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RefReused)->Name("ref/small_page_pooled")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OursFresh)->Name("ours/small_page_fresh")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RefFresh)->Name("ref/small_page_fresh")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(OursBig)->Name("ours/body_10MiB_no_length")->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefBig)->Name("ref/body_10MiB_no_length")->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Global curl set-up is done while the process has not yet started its benchmark threads.
  curl_global_init(CURL_GLOBAL_ALL);
  benchmark::Initialize(&argc, argv);
  // Builds the environment up front, so that no benchmark pays for it and the eight-thread runs
  // find it ready.
  E();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The client is shut down only after all the benchmarks have finished using it.
  Orvanta_HttpClient_API_Fini();
  return 0;
}
