// The geo-fencing costs: the fence check against 20,000 fences beside a
// plain loop of the same distance formula over the same table, and the parse
// of a 20,000-fence document (CPU time; its 100 pauses taken on a virtual
// clock that a helper thread moves on) beside a plain scan that takes out
// the same fences, with libplist's plist_from_xml of the same document as a
// scale.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mdm/common/common.h"
#include "mdm/geo/geo.h"
#include "mdm/location/location.h"
#include "platform/runtime.h"
#include "security/doclist/mavlen.h"
#include "support/store_bench.h"
#include "workbench/context/config.h"

namespace {

constexpr int kFences = 20000;

// The document as the gateway writes it (plistlib's layout).
std::string Document() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>GeoListHandle</key>\n\t<integer>0</integer>\n\t<key>count</key>\n\t<integer>" +
      std::to_string(kFences) +
      "</integer>\n\t<key>cycle</key>\n\t<integer>1</integer>\n\t<key>geoList</key>\n\t<array>\n";
  char fence[256];
  for (int i = 0; i < kFences; ++i) {
    std::snprintf(fence, sizeof fence,
                  "\t\t<dict>\n\t\t\t<key>latitude</key>\n\t\t\t<string>%.6f</string>\n\t\t\t<key>longitude</key>\n"
                  "\t\t\t<string>%.6f</string>\n\t\t\t<key>radius</key>\n\t\t\t<string>%d</string>\n\t\t</dict>\n",
                  30 + i / 2000.0, 100 + i / 1000.0, 1 + i % 10);
    s += fence;
  }
  return s + "\t</array>\n\t<key>response</key>\n\t<false/>\n</dict>\n</plist>\n";
}

orv::platform::Runtime::Options VirtualClock() {
  orv::platform::Runtime::Options options;
  options.virtualClock = true;
  return options;
}

struct Env {
  Env() : rt(VirtualClock()), previous(rt.install()) {
    dir = orv::bench::StartStore("orv_bench_geo", "work");
    std::snprintf(g_homePath, sizeof g_homePath, "%s/work", dir.c_str());
    Mavlen_Make_Dir((std::string(g_homePath) + "/Orvanta/config").c_str());
    MDM_Mutex_Init(&g_pstGeoFencingPolicy->stLock, MdmMutexKind::Recursive);
    doc = Document();
    // The pauses pass at once: a helper moves the clock to every deadline.
    mover = std::thread([this] {
      while (!stop.load()) {
        if (auto next = rt.virtualClock()->nextDeadline()) {
          rt.virtualClock()->setNow(*next);
        } else {
          std::this_thread::yield();
        }
      }
    });
    Parse();
  }
  ~Env() {
    stop.store(true);
    mover.join();
    rt.uninstall(previous);
  }
  uint32_t Parse() const { return MDM_ParseGeoPolicyFromXML(doc.c_str()); }

  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
  std::string dir;
  std::string doc;
  std::atomic<bool> stop{false};
  std::thread mover;
};
Env& TheEnv() {
  static Env env;
  return env;
}

// A point outside every fence: the check walks the whole table.
constexpr const char* kLongitude = "10.0";
constexpr const char* kLatitude = "10.0";

void OursCheck(benchmark::State& state) {
  TheEnv();
  if (g_pstGeoFencingPolicy->ulCount.load() != kFences) {
    state.SkipWithError("policy not parsed");
    return;
  }
  for (auto _ : state) MDM_CheckLocation(kLongitude, kLatitude);
}

void RefCheck(benchmark::State& state) {
  TheEnv();
  std::vector<MDM_GEO_FENCE_S> table(g_pstGeoFencingPolicy->pstFence, g_pstGeoFencingPolicy->pstFence + kFences);
  const double lat = std::strtod(kLatitude, nullptr);
  const double lon = std::strtod(kLongitude, nullptr);
  for (auto _ : state) {
    bool inside = false;
    for (const MDM_GEO_FENCE_S& f : table) {
      if (haversine_km(f.dLatitude, f.dLongitude, lat, lon) <= f.dRadius) {
        inside = true;
        break;
      }
    }
    benchmark::DoNotOptimize(inside);
  }
}

void OursParse(benchmark::State& state) {
  const Env& env = TheEnv();
  for (auto _ : state) {
    if (env.Parse() != 0) {
      state.SkipWithError("parse failed");
      return;
    }
  }
}

// The same extraction as a plain text scan that checks nothing, as the
// reader does: the four numbers after their keys, the "geoList" array's
// text copied out, then per "</dict>" the three string values read as
// decimals (glibc's memmem for every search); no pauses, no record update.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The element after "<key>key</key>": its text between the first ">" and
// the next "</".
std::string_view ValueOf(std::string_view xml, std::string_view key) {
  const std::string tagged = "<key>" + std::string(key) + "</key>";
  const std::size_t at = Find(xml, tagged);
  if (at == std::string_view::npos) return {};
  const std::size_t open = xml.find('>', at + tagged.size());
  const std::size_t close = Find(xml, "</", open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return xml.substr(open + 1, close - open - 1);
}

std::vector<MDM_GEO_FENCE_S> PlainParse(std::string_view xml) {
  std::vector<MDM_GEO_FENCE_S> fences;
  int64_t numbers[3] = {};
  const char* const keys[] = {"count", "cycle", "GeoListHandle"};
  for (int i = 0; i < 3; ++i) numbers[i] = std::strtoll(std::string(ValueOf(xml, keys[i])).c_str(), nullptr, 10);
  benchmark::DoNotOptimize(numbers);
  benchmark::DoNotOptimize(Find(xml, "<key>response</key>"));
  const std::size_t list = Find(xml, "<key>geoList</key>");
  const std::size_t open = Find(xml, "<array>", list);
  const std::size_t close = Find(xml, "</array>", open);
  if (list == std::string_view::npos || open == std::string_view::npos || close == std::string_view::npos)
    return fences;
  const std::string array(xml.substr(open + 7, close - open - 7));
  fences.reserve(static_cast<std::size_t>(numbers[0] > 0 ? numbers[0] : 0));
  const std::string_view text(array);
  for (std::size_t at = 0;;) {
    const std::size_t end = Find(text, "</dict>", at);
    if (end == std::string_view::npos) break;
    const std::string_view dict = text.substr(at, end - at);
    MDM_GEO_FENCE_S f{};
    f.dLongitude = std::strtod(std::string(ValueOf(dict, "longitude")).c_str(), nullptr);
    f.dLatitude = std::strtod(std::string(ValueOf(dict, "latitude")).c_str(), nullptr);
    f.dRadius = std::strtod(std::string(ValueOf(dict, "radius")).c_str(), nullptr);
    fences.push_back(f);
    at = end + 7;
  }
  return fences;
}

void RefParse(benchmark::State& state) {
  const Env& env = TheEnv();
  const std::vector<MDM_GEO_FENCE_S> plain = PlainParse(env.doc);
  bool same = plain.size() == g_pstGeoFencingPolicy->ulCount.load();
  for (std::size_t i = 0; same && i < plain.size(); ++i) {
    const MDM_GEO_FENCE_S& f = g_pstGeoFencingPolicy->pstFence[i];
    same = f.dLongitude == plain[i].dLongitude && f.dLatitude == plain[i].dLatitude && f.dRadius == plain[i].dRadius;
  }
  if (!same) {
    state.SkipWithError("the plain scan and the reader take out different fences");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PlainParse(env.doc));
}

// libplist's checking parse of the same document: a scale, not the same work.
void LibplistParse(benchmark::State& state) {
  const Env& env = TheEnv();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(env.doc.c_str(), static_cast<uint32_t>(env.doc.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
}

}  // namespace

BENCHMARK(OursCheck)->Name("ours/geo_check_20000_fences")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefCheck)->Name("ref/geo_check_20000_fences")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursParse)->Name("ours/geo_parse_20000_fences")->Unit(benchmark::kMillisecond);
BENCHMARK(RefParse)->Name("ref/geo_parse_20000_fences")->Unit(benchmark::kMillisecond);
BENCHMARK(LibplistParse)->Name("libplist/geo_parse_20000_fences")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
