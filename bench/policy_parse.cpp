// The gateway policy parse (tokenizer, walk and element table) against the
// tokenizer alone on the same generated ~1 MB policy: the ratio is the cost
// of the walk and the handlers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/tools/xml.h"
#include "workbench/policy/policy.h"

namespace {

// The text is built on the first call and then shared for the life of the process. Both benchmarks
// fetch it before their loops, so building it is never timed.
const std::string& Document() {
  static const std::string doc = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><gatewaypolicy>";
    s += "<userid>u-1</userid><sessionid>s-1</sessionid><keeplivetimer>60</keeplivetimer>";
    s += "<user_offline_enable>1</user_offline_enable><mdm>1</mdm><vpn>2</vpn>";
    // The number announced here must match the 1,000 turns of the loop below; the counts of 100,
    // 500 and 20 further down are tied to their loops in the same way.
    s += "<orvanta_navigation_num>1000</orvanta_navigation_num><orvanta_navigation_list>";
    // The padding goes into each navigation URL and adds 240,000 bytes over the 1,000 entries.
    const std::string pad(240, 'p');
    for (int i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(i);
      s += "<orvanta_navigation_devicetype>phone</orvanta_navigation_devicetype>";
      s += "<orvanta_navigation_type>1</orvanta_navigation_type>";
      // Each entry holds two escaped ampersands, one in the name and one in the URL, so the text
      // has 2,000 entities to deal with besides its tags.
      s += "<orvanta_navigation_name>App &amp; " + n + "</orvanta_navigation_name>";
      s += "<orvanta_navigation_url>http://apps.corp.example/" + n + "/" + pad + "?a=1&amp;b=2</orvanta_navigation_url>";
      s += "<orvanta_navigation_icon_name>icon" + n + ".png</orvanta_navigation_icon_name>";
      s += "<orvanta_navigation_opentype>1</orvanta_navigation_opentype>";
      s += "<orvanta_navigation_getmsgnum_url>http://m/" + n + "</orvanta_navigation_getmsgnum_url>";
      s += "<orvanta_navigation_getmsgnum_enable>1</orvanta_navigation_getmsgnum_enable>";
      s += "<orvanta_navigation_sso_enable>0</orvanta_navigation_sso_enable>";
    }
    s += "</orvanta_navigation_list><ssid_num>100</ssid_num>";
    for (int i = 0; i < 100; ++i) s += "<ssid_name>corp-wifi-" + std::to_string(i) + "</ssid_name>";
    s += "<black_and_white_defaultaction>1</black_and_white_defaultaction><black_and_white_num>500"
         "</black_and_white_num>";
    for (int i = 0; i < 500; ++i) {
      s += "<black_and_white_url>http://site" + std::to_string(i) +
           ".example/path</black_and_white_url><black_and_white_type>1</black_and_white_type>";
    }
    s += "<mailserver_group_num>20</mailserver_group_num>";
    for (int i = 0; i < 20; ++i) {
      s += "<mailserver_group_name>group" + std::to_string(i) + "</mailserver_group_name>";
      s += "<send_mailserver_address>167772161</send_mailserver_address>"
           "<send_mailserver_domain>smtp.corp.example</send_mailserver_domain>"
           "<send_mailserver_port>587</send_mailserver_port>"
           "<receive_mailserver_domain>imap.corp.example</receive_mailserver_domain>"
           "<receive_mailserver_port>993</receive_mailserver_port><eas_ssl_enable>2</eas_ssl_enable>";
    }
    s += "<terminal_enable>1</terminal_enable></gatewaypolicy>";
    return s;
  }();
  return doc;
}

void OursParse(benchmark::State& state) {
  const std::string& doc = Document();
  // One byte more than the text, for the terminating NUL that is copied along with it.
  std::vector<char> buffer(doc.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy is needed for each iteration, and the shared document must stay whole for the
    // other benchmark. The size never changes, so the assignment reuses the buffer's memory; the
    // copy is made with the clock stopped.
    buffer.assign(doc.c_str(), doc.c_str() + doc.size() + 1);  // parsing cuts the text
    state.ResumeTiming();
    if (Mavlen_API_ParsePolicy(buffer.data()) != 0) {
      state.SkipWithError("parse failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void RefTokenize(benchmark::State& state) {
  const std::string& doc = Document();
  // Moves past the XML declaration, so the tokenizer starts at the gatewaypolicy tag. The
  // declaration is 39 characters long: "?>" is found at 37, and adding 2 gives 39.
  const size_t skip = doc.find("?>") + 2;
  std::vector<char> buffer(doc.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(doc.c_str(), doc.c_str() + doc.size() + 1);
    state.ResumeTiming();
    // The length counts from the new start and leaves out the NUL: the full size less the 39
    // skipped bytes.
    EXML_DOC_S* d = EXML_createbystr(buffer.data() + skip, static_cast<uint32_t>(doc.size() - skip));
    // Here -1 is the result expected for a document read to its end, and any other value counts as
    // failure. Both paths close the document, so each one created is closed exactly once.
    if (EXML_parse(d) != -1) {
      state.SkipWithError("parse failed");
      EXML_close(d);
      return;
    }
    EXML_close(d);
  }
  // Counts the whole document, skipped declaration included, so that both throughput figures rest
  // on the same number of bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

}  // namespace

BENCHMARK(OursParse)->Name("ours/policy_1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(RefTokenize)->Name("ref/policy_1MB")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
