// The launch URL parser: 100,000 launch URLs of other applications (every
// page name, with and without a "pagename" in the query, credentials,
// caller schemes and an escaped web-app address) turned into their
// dictionaries; against the same split with the same rules into a plain
// map of texts (no library splits a query without validating the URL first,
// which the parser does not do).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_delegate.h"

namespace {

const std::vector<std::string>& Urls() {
  static const std::vector<std::string> urls = [] {
    const char* pages[] = {"login", "appstore", "webapp", "getlog", "noticecenter", "appcenter", "documentmanager"};
    std::vector<std::string> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 4) {
        case 0:
          out.push_back(std::string("orvantaapp://") + pages[i % 7] + "?username=user" + n +
                        "&password=pw" + n + "&domain=corp&srcurl=caller" + n + "%3A%2F%2Fback");
          break;
        case 1:
          out.push_back("orvantaapp://main?pageName=safetyCheck&srcUrl=caller" + n + "://back?from=orvanta");
          break;
        case 2:
          out.push_back("orvantaapp://webapp?url=https%3A%2F%2Fapps.corp%2Fitem%3Fid%3D" + n + "&Title=Item+" + n);
          break;
        default:
          out.push_back("orvantaapp://appstore?detailid=com.example.app" + n + "&UserName=u" + n);
          break;
      }
    }
    return out;
  }();
  return urls;
}

void OursParse(benchmark::State& state) {
  const auto& urls = Urls();
  for (auto _ : state) {
    std::size_t entries = 0;
    for (const auto& url : urls) {
      const auto dict = orv::app::shell::AppDelegate::AnalyzeThirdPartURL(url);
      entries += dict ? dict->count() : 0;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

// The parser's rules on a std::map of strings: the query after the first
// "?", pieces at "&", names lower-cased, pieces without "=" skipped, and the
// host as "pagename" when the URL names none.
std::map<std::string, std::string> PlainSplit(std::string_view url) {
  std::map<std::string, std::string> dict;
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return dict;
  std::string_view rest = url.substr(question + 1);
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string name(piece.substr(0, eq));
      for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      dict.insert_or_assign(std::move(name), std::string(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (dict.find("pagename") == dict.end() && url.find("pagename") == std::string_view::npos) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos && scheme < question) {
      dict.emplace("pagename", std::string(url.substr(scheme + 3, question - scheme - 3)));
    }
  }
  return dict;
}

void RefSplit(benchmark::State& state) {
  const auto& urls = Urls();
  // Both sides must build the same entries, or the figure compares nothing.
  for (std::size_t i = 0; i < 1000; ++i) {
    const auto ours = orv::app::shell::AppDelegate::AnalyzeThirdPartURL(urls[i]);
    const auto plain = PlainSplit(urls[i]);
    bool same = ours && ours->count() == plain.size();
    for (const auto& [name, value] : plain) same = same && (*ours)[name].asString() == value;
    if (!same) {
      state.SkipWithError(("the plain split differs from the parser on " + urls[i]).c_str());
      return;
    }
  }
  for (auto _ : state) {
    std::size_t entries = 0;
    for (const auto& url : urls) entries += PlainSplit(url).size();
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

}  // namespace

BENCHMARK(OursParse)->Name("ours/launch_url_parse_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(RefSplit)->Name("ref/launch_url_parse_100k")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
