// The SDK policy parse (tokenizer, walk, the 27-row table and its handlers)
// against tokenizing and walking the same generated 1 MiB text with the
// tokenizer alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/tools/xml.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"

namespace {

// Built on the first call and shared from then on, so both benchmarks read the same bytes. The
// counts written into the text, 100 for ssid_num and 500 for black_and_white_num, match the loops
// that follow them; change each pair together.
const std::string& Document() {
  static const std::string doc = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><policy>";
    const char* ints[] = {"secure_browser_default_zoom", "secure_browser_encoding",
                          "secure_browser_block_pop_up_windows_enable",
                          "secure_browser_location_message_enable", "flowreduce", "data_delete",
                          "secure_browser_enable", "secure_browser_remember_passwords_enable",
                          "data_isolation_enable", "intranet_connectway_flag", "Automatic_Login_enable",
                          "intranet_distinguish_enable", "intranet_distinguish_type",
                          "intranet_distinguish_timeout", "intranet_distinguish_port",
                          "black_and_white_defaultaction", "disable_screenshot", "mdm"};
    for (const char* e : ints) s += std::string("<") + e + ">1</" + e + ">";
    s += "<intranet_distinguish_ip>10.0.0.1</intranet_distinguish_ip>";
    s += "<webAppAddressWhiteList>a.corp</webAppAddressWhiteList>";
    s += "<webAppAddressBlackList>b.corp</webAppAddressBlackList>";
    s += "<ssid_num>100</ssid_num>";
    // %26 is a percent-encoded ampersand, so the raw text holds no bare & for the tokenizer to
    // meet.
    for (int i = 0; i < 100; ++i) s += "<ssid_name>net%26" + std::to_string(i) + "</ssid_name>";
    s += "<black_and_white_num>500</black_and_white_num>";
    for (int i = 0; i < 500; ++i) {
      s += "<rule><black_and_white_url>http://r" + std::to_string(i) +
           ".corp/app:1-65535</black_and_white_url><black_and_white_type>1</black_and_white_type></rule>";
    }
    const size_t foreign = 1000;
    // The test before the subtraction keeps the unsigned sizes from wrapping if the text above
    // outgrows 1 MiB; pad is then 0 and each element holds one letter. Otherwise, with pad at 980,
    // an element is 960 letters plus 19 bytes of tags, 979 in all, so the total stays a little
    // under 1 MiB.
    const size_t pad = (1 << 20) > s.size() + 64 ? ((1 << 20) - s.size() - 64) / foreign : 0;
    for (size_t i = 0; i < foreign; ++i) s += "<foreign>" + std::string(pad > 20 ? pad - 20 : 1, 'f') + "</foreign>";
    return s + "</policy>";
  }();
  return doc;
}

// Siblings are taken by the loop and children by recursion, so the stack grows with nesting only;
// a negative index ends a level. Summing first characters makes the walk touch every name and
// text.
size_t Walk(const EXML_DOC_S* doc, int e) {
  size_t n = 0;
  for (; e >= 0; e = EXML_nextsibling(doc, e)) {
    n += EXML_get_name(doc, e)[0] + EXML_get_text(doc, e)[0];
    n += Walk(doc, EXML_firstchild(doc, e));
  }
  return n;
}

void BM_Ours(benchmark::State& state) {
  static const bool ready = orv::sdk::CreateCtx();
  if (!ready) std::abort();
  std::vector<char> text;
  for (auto _ : state) {
    // The copy is made inside the timed loop on both sides, so its cost is in both figures.
    text.assign(Document().begin(), Document().end());
    text.push_back('\0');
    if (Orvanta_SDK_Config_ParsePolicy(text.data()) != 0) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

void BM_Ref(benchmark::State& state) {
  std::vector<char> text;
  for (auto _ : state) {
    text.assign(Document().begin(), Document().end());
    text.push_back('\0');
    // The length leaves out the NUL pushed just above.
    EXML_DOC_S* doc = EXML_createbystr(text.data(), static_cast<uint32_t>(text.size() - 1));
    if (doc == nullptr || EXML_parse(doc) != -1) state.SkipWithError("tokenize failed");
    benchmark::DoNotOptimize(Walk(doc, EXML_root(doc)));
    // Closed only after the walk, which reads names and texts through doc.
    EXML_close(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

BENCHMARK(BM_Ours)->Name("ours/parse_1mib_policy");
BENCHMARK(BM_Ref)->Name("ref/parse_1mib_policy");

}  // namespace

BENCHMARK_MAIN();
