// The violation parts of the engine beside plain equivalents: the notice
// queue with four pushing threads and one acknowledging beside a
// mutex-guarded std::deque making the same comparisons; raising and clearing
// a violation (two rewrites of the 52-byte file through the encrypted store)
// beside two plain 52-byte writes with fsync; and the app-list report text
// of 50 names in GBK beside the same text made with json-c (the names read
// out of the list), string joins, a plain percent-encoder and iconv.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <json-c/json.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mdm/violation/violation.h"
#include "platform/runtime.h"
#include "security/doclist/mavlen.h"
#include "support/store_bench.h"
#include "workbench/context/context.h"

namespace {

constexpr int kPushers = 4;
constexpr int kNotices = 1000;

struct Env {
  Env() : previous(rt.install()) {
    dir = orv::bench::StartStore("orv_bench_violation", "work");
    std::snprintf(g_homePath, sizeof g_homePath, "%s/work", dir.c_str());
    Mavlen_Main_SetDeviceID("");
    g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
    MDM_Violation_StateInit();
  }
  ~Env() { rt.uninstall(previous); }
  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
  std::string dir;
  std::string error;
};
Env& TheEnv() {
  static Env env;
  return env;
}

std::string NoticeText(int i) {
  return R"({"msgCode":"load","state":)" + std::to_string(i) + R"(,"items":[{"appName":"app)" + std::to_string(i) +
         R"("}]})";
}

void OursNotices(benchmark::State& state) {
  TheEnv();
  for (auto _ : state) {
    g_pstMsgCodeQueue.store(ORVANTA_Queue_Create());
    std::vector<std::thread> pushers;
    for (int t = 0; t < kPushers; ++t) {
      pushers.emplace_back([t] {
        for (int i = t; i < kNotices; i += kPushers) MDM_API_PushMsgCodeIntoQueueOrSendToUI(NoticeText(i).c_str());
      });
    }
    int acknowledged = 0;
    while (acknowledged < kNotices) {
      if (MDM_API_SendNextMsgCodeToUI() == 0) {
        ++acknowledged;
      } else {
        std::this_thread::yield();
      }
    }
    for (auto& p : pushers) p.join();
    ORVANTA_Queue_Destroy(g_pstMsgCodeQueue.exchange(nullptr));
  }
}

// The same queue as a deque under one mutex: the prefix up to the state's
// delimiter compared with every waiting text, the id put into the head.
struct RefQueue {
  std::mutex mu;
  std::deque<std::string> items;
  bool headShown = false;
  std::string shown;
  void Show() {
    if (headShown || items.empty()) return;
    const std::string& head = items.front();
    const size_t at = head.find(',');
    shown = head.substr(0, at) + ",\"id\":99" + head.substr(at);
    headShown = true;
  }
  void Push(const std::string& text) {
    const size_t state = text.find("state");
    size_t end = text.find(',', state);
    if (end == std::string::npos) end = text.find('}', state);
    const std::string prefix = text.substr(0, end + 1);
    std::lock_guard<std::mutex> lock(mu);
    for (const std::string& item : items) {
      if (item.starts_with(prefix)) return;
    }
    items.push_back(text);
    Show();
  }
  bool Acknowledge() {
    std::lock_guard<std::mutex> lock(mu);
    if (items.empty()) return false;
    items.pop_front();
    headShown = false;
    Show();
    return true;
  }
};

void RefNotices(benchmark::State& state) {
  for (auto _ : state) {
    RefQueue queue;
    std::vector<std::thread> pushers;
    for (int t = 0; t < kPushers; ++t) {
      pushers.emplace_back([t, &queue] {
        for (int i = t; i < kNotices; i += kPushers) queue.Push(NoticeText(i));
      });
    }
    int acknowledged = 0;
    while (acknowledged < kNotices) {
      if (queue.Acknowledge()) {
        ++acknowledged;
      } else {
        std::this_thread::yield();
      }
    }
    for (auto& p : pushers) p.join();
  }
}

void OursRaiseClear(benchmark::State& state) {
  TheEnv();
  for (auto _ : state) {
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_SIM_CHANGE, 1);
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_SIM_CHANGE, 0);
  }
}

void RefRaiseClear(benchmark::State& state) {
  const std::string path = TheEnv().dir + "/plain_state";
  unsigned char bytes[52] = {};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      bytes[0] ^= 8;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes) || ::fsync(fd) != 0) {
        state.SkipWithError("plain write failed");
      }
      if (fd >= 0) ::close(fd);
    }
  }
}

std::string AppList(bool asJson) {
  std::string s = asJson ? R"("items":[)" : "";
  for (int i = 0; i < 50; ++i) {
    const std::string name = (i % 2 == 0 ? "应用" : "app ") + std::to_string(i);
    if (asJson) {
      s += (i == 0 ? "" : ",") + std::string(R"({"appName":")") + name + R"("})";
    } else {
      s += (i == 0 ? "" : ", ") + name;
    }
  }
  return asJson ? s + "]" : s;
}

void OursReportText(benchmark::State& state) {
  TheEnv();
  const std::string list = AppList(true);
  for (auto _ : state) {
    std::string text = MDM_Violation_AppListReportText(MDM_VIOLATION_BLACK_LIST, list.c_str());
    if (text.empty()) state.SkipWithError("no text");
    benchmark::DoNotOptimize(text);
  }
}

// UTF-8 to GBK with iconv; empty when the text does not convert.
std::string ToGbk(iconv_t cd, const std::string& text) {
  std::string out(text.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  char* op = out.data();
  size_t il = text.size(), ol = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &il, &op, &ol) == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - ol);
  return out;
}

// The report text the plain way: the names read out of the list with
// json-c, joined, in GBK and percent-encoded, set into the bilingual text,
// the whole converted to GBK.
std::string PlainReportText(iconv_t cd, const std::string& list) {
  json_object* doc = json_tokener_parse(("{" + list + "}").c_str());
  json_object* items = nullptr;
  std::string joined;
  if (doc != nullptr && json_object_object_get_ex(doc, "items", &items)) {
    for (size_t i = 0; i < json_object_array_length(items); ++i) {
      json_object* name = nullptr;
      if (!json_object_object_get_ex(json_object_array_get_idx(items, i), "appName", &name)) continue;
      if (!joined.empty()) joined += ", ";
      joined += json_object_get_string(name);
    }
  }
  json_object_put(doc);
  std::string names = "[";
  for (const unsigned char c : ToGbk(cd, joined)) {
    if (std::isalnum(c) != 0 || std::strchr("'()*-._~", c) != nullptr) {
      names += static_cast<char>(c);
    } else {
      names += '%';
      names += "0123456789ABCDEF"[c >> 4];
      names += "0123456789ABCDEF"[c & 15];
    }
  }
  names += "]";
  return ToGbk(cd, "A disallowed application is installed on the device. Disallowed applications: " + names +
                       "$nxsp;该设备安装了禁止安装的应用。禁止安装应用：" + names);
}

void RefReportText(benchmark::State& state) {
  TheEnv();
  const std::string list = AppList(true);
  iconv_t cd = iconv_open("GBK", "UTF-8");
  // The plain text must be ours, or the figure compares other work.
  if (PlainReportText(cd, list) != MDM_Violation_AppListReportText(MDM_VIOLATION_BLACK_LIST, list.c_str())) {
    iconv_close(cd);
    return state.SkipWithError("the plain text differs from ours");
  }
  for (auto _ : state) {
    std::string text = PlainReportText(cd, list);
    if (text.empty()) state.SkipWithError("no text");
    benchmark::DoNotOptimize(text);
  }
  iconv_close(cd);
}

}  // namespace

BENCHMARK(OursNotices)->Name("ours/mdm_notices_4x250_pushed_acknowledged")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RefNotices)->Name("ref/mdm_notices_4x250_pushed_acknowledged")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OursRaiseClear)->Name("ours/mdm_violation_raise_clear")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefRaiseClear)->Name("ref/mdm_violation_raise_clear")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursReportText)->Name("ours/mdm_report_text_50_apps_gbk")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefReportText)->Name("ref/mdm_report_text_50_apps_gbk")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
