// The launch URL parser: 100,000 launch URLs of other applications (every
// page name, with and without a "pagename" in the query, credentials,
// caller schemes and an escaped web-app address) turned into their
// dictionaries; against libcurl's URL API on the same texts: the URL set
// into a handle, its query taken out and split at "&" into a map of
// lower-cased names.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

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

void RefCurl(benchmark::State& state) {
  const auto& urls = Urls();
  CURLU* handle = curl_url();
  for (auto _ : state) {
    std::size_t entries = 0;
    for (const auto& url : urls) {
      if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) continue;
      char* query = nullptr;
      if (curl_url_get(handle, CURLUPART_QUERY, &query, 0) != CURLUE_OK || query == nullptr) continue;
      std::map<std::string, std::string> dict;
      std::string_view rest(query);
      for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        if (eq != std::string_view::npos) {
          std::string name(piece.substr(0, eq));
          for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
          dict[std::move(name)] = std::string(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
      }
      curl_free(query);
      entries += dict.size();
    }
    benchmark::DoNotOptimize(entries);
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

}  // namespace

BENCHMARK(OursParse)->Name("ours/launch_url_parse_100k")->Unit(benchmark::kMillisecond);
BENCHMARK(RefCurl)->Name("ref/launch_url_parse_100k")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
