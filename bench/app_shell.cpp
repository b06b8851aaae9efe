// The app shell's cost. bridge_round_trip: a tagged request through the
// bridge, the dispatcher's poll thread and a no-op handler, back to its
// block on the main queue; against the same handler reached directly with
// WUIKM_API_CWebserverSendRequest and a reply entry that posts to main (the
// tests' recorder), so the ratio is the bridge and channel alone. reader_*:
// the tolerant reader on well-formed replies against json-c's parse of the
// same text, and on a non-standard reply against the ICU pattern count
// alone.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "platform/main_queue.h"
#include "platform/regex.h"
#include "platform/runtime.h"
#include "support/latency.h"
#include "support/shell_recorder.h"
#include "workbench/shell/shell.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t NoOp(WUIKM_REQUEST_S* request) {
  request->pcReply = strdup("{\"ret\":0}");
  request->ulReplyLen = 9;
  return 0;
}

// A runtime whose main queue this thread pumps, and the dispatcher.
struct World {
  World() : previous(rt.install()) {
    rt.mainQueue().bindCurrentThread();
    WUIKM_CWebserver_CTXInit();
    WUIKM_API_LabelRegister("bench", NoOp);
  }
  ~World() {
    WUIKM_CWebserver_CTXStop(10000);
    rt.mainQueue().runUntilIdle();
    rt.uninstall(previous);
  }
  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
};

void OursBridgeRoundTrip(benchmark::State& state) {
  World w;
  const ORVANTA_SHELL_FUNCS_S saved = Orvanta_Shell_Installed();
  const ORVANTA_SHELL_FUNCS_S table = orv::app::shell::channelEntries();
  Orvanta_Shell_Install(&table);
  std::vector<double> samples;
  samples.reserve(state.max_iterations);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bool done = false;
    orv::app::shell::AdptBridge::calltag("bench/noop", {{"k", "v"}}, [&](const orv::platform::Value&) { done = true; });
    w.rt.mainQueue().runUntil([&] { return done; }, std::chrono::seconds(30));
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  Orvanta_Shell_Install(&saved);
  orv::bench::ReportLatency(state, samples);
}

void RefBridgeRoundTrip(benchmark::State& state) {
  World w;
  orv::test::ShellRecorder recorder;
  std::vector<double> samples;
  samples.reserve(state.max_iterations);
  size_t replies = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    WUIKM_API_CWebserverSendRequest("bench/noop", "id", "k=v&nxsp", 1);
    recorder.PumpUntil(++replies);
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  orv::bench::ReportLatency(state, samples);
}

// A well-formed reply of about `size` bytes: app records with numbers,
// texts and a nested list.
std::string Reply(size_t size) {
  std::string items;
  for (int i = 0; items.size() < size; ++i) {
    if (!items.empty()) items += ",";
    items += "{\"appId\":" + std::to_string(1000 + i) + ",\"name\":\"应用 " + std::to_string(i) +
             "\",\"size\":12.5,\"url\":\"https://apps.example.com/a/" + std::to_string(i) +
             "\",\"tags\":[1,2,3],\"enabled\":true}";
  }
  return "{\"ret\":\"1\",\"state\":0,\"list\":[" + items + "]}";
}

const std::string& NonStandard() {
  static const std::string text = [] {
    std::string s = "{secplattitle:'Notice'";
    for (int i = 0; s.size() < 1024; ++i) s += ",k" + std::to_string(i) + ":'value " + std::to_string(i) + "<br\\>'";
    return s + ",count:5}";
  }();
  return text;
}

void OursReader(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(orv::app::shell::dictionaryByHandleJsonString(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RefJsonC(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    json_object* o = json_tokener_parse(text.c_str());
    benchmark::DoNotOptimize(o);
    json_object_put(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RefPatternCount(benchmark::State& state) {
  const auto pattern = orv::platform::Regex::make(R"((?<=[{,]\s?)\w*(?=\s?:))", orv::platform::Regex::kCaseInsensitive);
  const std::string& text = NonStandard();
  for (auto _ : state) benchmark::DoNotOptimize(pattern->numberOfMatches(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string& Reply1k() {
  static const std::string s = Reply(1024);
  return s;
}
const std::string& Reply64k() {
  static const std::string s = Reply(64 * 1024);
  return s;
}

}  // namespace

BENCHMARK(OursBridgeRoundTrip)->Name("ours/bridge_round_trip")->Iterations(10000)->UseRealTime();
BENCHMARK(RefBridgeRoundTrip)->Name("ref/bridge_round_trip")->Iterations(10000)->UseRealTime();
BENCHMARK_CAPTURE(OursReader, reader_1k, Reply1k())->Name("ours/reader_1k");
BENCHMARK_CAPTURE(RefJsonC, reader_1k, Reply1k())->Name("ref/reader_1k");
BENCHMARK_CAPTURE(OursReader, reader_64k, Reply64k())->Name("ours/reader_64k");
BENCHMARK_CAPTURE(RefJsonC, reader_64k, Reply64k())->Name("ref/reader_64k");
BENCHMARK_CAPTURE(OursReader, reader_nonstandard_1k, NonStandard())->Name("ours/reader_nonstandard_1k");
BENCHMARK(RefPatternCount)->Name("ref/reader_nonstandard_1k");

BENCHMARK_MAIN();
