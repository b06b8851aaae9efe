// Rebuilding the conversation list from a store list text of 200
// conversations (parse, records with their icons, order) beside parsing the
// same text with the platform's JSON reader alone. The ratio is the
// rebuild's own cost, which runs on main after every fetched page.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/msgcenter/msg_list_model.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "support/ui_runtime.h"

namespace {

constexpr int kConversations = 200;

// The dates step by 7919 modulo 100000, so they are all different but not in order: item 12 gets
// 1700095028 and item 13 falls back to 1700002947. That gives the ordering real work. Every 25th
// item is pinned, which makes 8 of the 200 (0, 25, up to 175).
std::string ListText() {
  std::string items;
  for (int i = 0; i < kConversations; ++i) {
    // The comma goes before each item but the first, because a trailing one would make the array
    // invalid JSON.
    if (i) items += ",";
    items +=
        R"({"appId":)" + std::to_string(i + 1) + R"(,"appType":"native","appName":"App )" + std::to_string(i) +
        R"(","appBundleId":"com.example.app)" + std::to_string(i) +
        R"(","appUrl":"","appIconPath":"","unreadMsgCount":)" + std::to_string(i % 7) + R"(,"isTop":)" +
        (i % 25 == 0 ? "1" : "0") + R"(,"messageId":)" + std::to_string(1000 + i) + R"(,"appMsgDate":)" +
        std::to_string(1700000000 + (i * 7919) % 100000) +
        R"(,"title":"","summary":"The quarterly numbers are in, please have a look","appAction":"appschema;mail","param":""})";
  }
  return R"({"errorCode":"0","count":)" + std::to_string(kConversations) + R"(,"items":[)" + items + "]}";
}

void OursRebuild(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  // The copy below does not create missing directories, so the bundle directory has to exist
  // first. Both steps stay outside the timed loop.
  std::filesystem::create_directories(orv::platform::Bundle::main().bundlePath());
  std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app/appIcon.png",
                        orv::platform::Bundle::main().bundlePath() + "/appIcon.png",
                        std::filesystem::copy_options::overwrite_existing);
  const std::string text = ListText();
  // One model serves all iterations, so later rounds rebuild over the previous result. Records
  // left over from an earlier round would push the size past 200 and trip the check after the
  // loop.
  auto model = std::make_shared<orv::app::MsgListModel>();
  for (auto _ : state) {
    if (!model->takeListText(text)) state.SkipWithError("the text did not read");
    benchmark::DoNotOptimize(model->msgArray.data());
  }
  if (model->msgArray.size() != kConversations) state.SkipWithError("conversations lost");
  if (model->msgArray.front()->isTop != 1) state.SkipWithError("not ordered");
}

void RefParse(benchmark::State& state) {
  const std::string text = ListText();
  for (auto _ : state) {
    // The parsed value dies at the end of each round, so freeing it is part of the measured time.
    auto value = orv::platform::readJson(text, {.allowFragments = true});
    if (!value) state.SkipWithError("the text did not read");
    benchmark::DoNotOptimize(value);
  }
}

}  // namespace

// The 200 in both names is typed by hand and has to follow kConversations.
BENCHMARK(OursRebuild)->Name("ours/msgcenter_list_rebuild_200")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefParse)->Name("ref/msgcenter_list_rebuild_200")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
