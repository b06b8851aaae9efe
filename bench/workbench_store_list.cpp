// The engine's store-list readers and UI writer against json-c alone: a
// 500-app reply read and formatted for the screens beside json-c's parse and
// print of the same document; the text reader on that reply beside json-c's
// parse; and the GBK -> UTF-8 conversion of a 256 KiB UI text beside iconv.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "workbench/mdmhooks/applist.h"
#include "support/iconv_ref.h"

namespace {

constexpr int kApps = 500;
constexpr int kFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

// A reply as the gateway sends it: GBK names ("邮件" and "日历" in GBK).
const std::string& Reply() {
  static const std::string reply = [] {
    std::string r = "{\"isJsonNormal\":\"true\",\"totalCount\":500,\"items\":[";
    for (int i = 0; i < kApps; ++i) {
      char app[640];
      std::snprintf(app, sizeof app,
                    "%s{\"identifier\":\"com.example.app%d\",\"appName\":\"%s %d\",\"oriappName\":\"app%d\","
                    "\"appType\":\"office\",\"appVersion\":\"1.%d.0\",\"appVersionCode\":\"%d\","
                    "\"appSize\":%d,\"plist\":\"https://gw.example.test/mdm/pkg/%d.plist\","
                    "\"iconURL\":\"icon%d.png\",\"cfbundleurlschemes\":\"app%d://\",\"isSync\":true,"
                    "\"appSource\":false,\"ssoEnable\":%s,\"isMDMInstall\":true}",
                    i ? "," : "", i, i % 2 ? "\xD3\xCA\xBC\xFE" : "\xC8\xD5\xC0\xFA", i, i, i, i, 1048576 + i * 4096,
                    i, i, i, i % 3 ? "true" : "false");
      r += app;
    }
    return r + "]}";
  }();
  return reply;
}

void OursReadAndFormat(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    MDM_APP_JSON_LIST_S* list = nullptr;
    char* text = nullptr;
    if (Orvanta_Util_ParseGwAPPListJsonEx(Reply().c_str(), &list) != 0 ||
        Orvanta_Util_FormatUiJsonEx(0, list, &text) != 0) {
      state.SkipWithError("the reply was refused");
      break;
    }
    bytes = std::char_traits<char>::length(text);
    benchmark::DoNotOptimize(text);
    std::free(text);
    Orvanta_API_FreeAPPList(list);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void RefParseAndPrint(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    json_object* doc = json_tokener_parse(Reply().c_str());
    const char* text = json_object_to_json_string_ext(doc, kFlags);
    bytes = std::char_traits<char>::length(text);
    benchmark::DoNotOptimize(text);
    json_object_put(doc);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void OursTextReader(benchmark::State& state) {
  for (auto _ : state) {
    MDM_APP_INFO_LIST_S list{};
    if (Orvanta_Util_ParseGwJson(&list, Reply().c_str()) != 0) {
      state.SkipWithError("the reply was refused");
      break;
    }
    benchmark::DoNotOptimize(list.stHead.next);
    MDM_App_FreeAllList(&list);
  }
}

void RefParse(benchmark::State& state) {
  for (auto _ : state) {
    json_object* doc = json_tokener_parse(Reply().c_str());
    benchmark::DoNotOptimize(doc);
    json_object_put(doc);
  }
}

// A UI text of 256 KiB with GBK names, as the writer hands it to the
// conversion.
const std::string& UiText() {
  static const std::string text = [] {
    MDM_APP_JSON_LIST_S* list = nullptr;
    char* ui = nullptr;
    std::string t;
    if (Orvanta_Util_ParseGwAPPListJsonEx(Reply().c_str(), &list) == 0 &&
        Orvanta_Util_FormatUiJsonEx(0, list, &ui) == 0) {
      while (t.size() < 256 * 1024) t += ui;
    }
    std::free(ui);
    Orvanta_API_FreeAPPList(list);
    t.resize(256 * 1024);
    // Cut between characters: the last GBK pair stays whole.
    while (!t.empty() && static_cast<unsigned char>(t.back()) >= 0x80) t.pop_back();
    return t;
  }();
  return text;
}

void OursUiToUtf8(benchmark::State& state) { orv::bench::RunGbkToUtf8(state, UiText()); }

void RefUiToUtf8(benchmark::State& state) { orv::bench::RunIconv(state, "UTF-8", "GBK", UiText()); }

BENCHMARK(OursReadAndFormat)->Name("ours/store_list_500_read_and_format");
BENCHMARK(RefParseAndPrint)->Name("ref/store_list_500_read_and_format");
BENCHMARK(OursTextReader)->Name("ours/store_list_500_text_reader");
BENCHMARK(RefParse)->Name("ref/store_list_500_text_reader");
BENCHMARK(OursUiToUtf8)->Name("ours/store_ui_text_256k_to_utf8");
BENCHMARK(RefUiToUtf8)->Name("ref/store_ui_text_256k_to_utf8");

}  // namespace

BENCHMARK_MAIN();
