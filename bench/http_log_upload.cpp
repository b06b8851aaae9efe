// A 10 MiB log archive uploaded as the one part of a multipart form (the
// core's URL path, fed through its read function) against the same bytes as
// a plain POST body on a bare libcurl handle, both to the test gateway's
// plain-HTTP port, where one scripted route answers both.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/bench_env.h"
#include "support/gateway.h"
#include "workbench/logreport/logreport.h"

namespace {

constexpr size_t kArchive = 10u << 20;
constexpr int kUploads = 10;

struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;
  std::string url;
  std::string archive;

  Env() {
    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start()) {
      error = gateway->error();
      return;
    }
    url = "http://127.0.0.1:" + std::to_string(gateway->http_port()) + "/upload.html";
    orv::test::GatewayPageReply one;
    one.body = "1";
    if (!gateway->SetPage("POST", "/upload.html", {one}, true)) error = "page";
    archive.resize(kArchive);
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

bool Ready(benchmark::State& state) { return orv::bench::Ready<Env>(state, "gateway: "); }

// The gateway keeps every request; forget them outside the timing.
void Forget(benchmark::State& state) {
  state.PauseTiming();
  E().gateway->ClearPages();
  state.ResumeTiming();
}

void OursMultipart(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    MAVLEN_POST_BODY_S body{E().archive.data(), E().archive.size()};
    MAVLEN_RECV_BUF_S answer{};
    uint32_t status = 0;
    const int rc = Mavlen_API_HttpPostUploadFile(E().url.c_str(), &status, MAVLEN_LogPost_UploadCallBack, &body,
                                                 MAVLEN_LogPost_CheckCallBack, &answer);
    const bool ok = rc == 0 && status == 200 && answer.pcData != nullptr && std::string(answer.pcData) == "1";
    std::free(answer.pcData);
    if (!ok) return state.SkipWithError("transfer");
    Forget(state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kArchive));
}

void RefPlainPost(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    std::string got;
    curl_easy_setopt(easy, CURLOPT_URL, E().url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, E().archive.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(E().archive.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &orv::bench::AppendToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK || got != "1") return state.SkipWithError("transfer");
    Forget(state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kArchive));
}

}  // namespace

BENCHMARK(OursMultipart)
    ->Name("ours/log_upload_10MiB")
    ->Iterations(kUploads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RefPlainPost)
    ->Name("ref/log_upload_10MiB")
    ->Iterations(kUploads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  benchmark::Initialize(&argc, argv);
  E();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  E().gateway.reset();
  return 0;
}
