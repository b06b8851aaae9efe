// A 10 MiB log archive uploaded as the one part of a multipart form (the
// core's URL path, fed through its read function) against the same form
// (the part's name, file name and type, its bytes streamed by a read
// callback) made with libcurl's MIME calls on a bare handle, both to the
// test gateway's plain-HTTP port, where one scripted route answers both.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// One upload through the core; false when it was not answered "1".
bool OursUpload() {
  MAVLEN_POST_BODY_S body{E().archive.data(), E().archive.size()};
  MAVLEN_RECV_BUF_S answer{};
  uint32_t status = 0;
  const int rc = Mavlen_API_HttpPostUploadFile(E().url.c_str(), &status, MAVLEN_LogPost_UploadCallBack, &body,
                                               MAVLEN_LogPost_CheckCallBack, &answer);
  const bool ok = rc == 0 && status == 200 && answer.pcData != nullptr && std::string(answer.pcData) == "1";
  std::free(answer.pcData);
  return ok;
}

struct Remaining {
  const char* at;
  size_t left;
};

size_t ReadPart(char* dest, size_t size, size_t count, void* user) {
  auto* r = static_cast<Remaining*>(user);
  const size_t n = std::min(size * count, r->left);
  std::memcpy(dest, r->at, n);
  r->at += n;
  r->left -= n;
  return n;
}

// The same form on a bare handle; false when it was not answered "1".
bool PlainUpload() {
  CURL* easy = curl_easy_init();
  curl_mime* form = curl_mime_init(easy);
  curl_mimepart* part = curl_mime_addpart(form);
  Remaining remaining{E().archive.data(), E().archive.size()};
  curl_mime_name(part, "content");
  curl_mime_filename(part, "gateWayLog.zip");
  curl_mime_type(part, "application/zip");
  curl_mime_data_cb(part, static_cast<curl_off_t>(remaining.left), ReadPart, nullptr, nullptr, &remaining);
  std::string got;
  curl_easy_setopt(easy, CURLOPT_URL, E().url.c_str());
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &orv::bench::AppendToString);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &got);
  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  curl_mime_free(form);
  return rc == CURLE_OK && got == "1";
}

// The form's body with its boundary taken out.
std::string WithoutBoundary(const orv::test::GatewayPageRequest& request) {
  std::string body(request.body.begin(), request.body.end());
  const std::string boundary = body.substr(0, body.find("\r\n"));
  for (size_t at; !boundary.empty() && (at = body.find(boundary)) != std::string::npos;) body.erase(at, boundary.size());
  return body;
}

void OursMultipart(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    if (!OursUpload()) return state.SkipWithError("transfer");
    Forget(state);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kArchive));
}

void RefMimePost(benchmark::State& state) {
  if (!Ready(state)) return;
  // Both sides must send the same form, or the figure compares other work.
  E().gateway->ClearPages();
  if (!OursUpload() || !PlainUpload()) return state.SkipWithError("transfer");
  const auto requests = E().gateway->PageRequests(true);
  if (requests.size() != 2 || WithoutBoundary(requests[0]) != WithoutBoundary(requests[1]) ||
      WithoutBoundary(requests[1]).find("filename=\"gateWayLog.zip\"") == std::string::npos) {
    return state.SkipWithError("the bare form differs from ours");
  }
  for (auto _ : state) {
    if (!PlainUpload()) return state.SkipWithError("transfer");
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
BENCHMARK(RefMimePost)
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
