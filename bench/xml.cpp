// XML tokenizer against libxml2's xmlReader on a generated 1 MB policy-like
// document: bytes/s and tokens (nodes and attributes) per second.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/tools/xml.h"

namespace {

// Generates one XML text on first use and has two parsers read it whole in each iteration,
// reporting bytes and tokens per second. The generator's fixed seed keeps the input the same from
// run to run. The first parser modifies its input, so it works on a fresh copy made while the
// timer is paused; libxml2 reads the shared text directly.
const std::string& Document() {
  static const std::string doc = [] {
    std::mt19937 rng(1105);
    std::string s = "<policy version=\"3\">\n";
    int group = 0;
    // The size is tested only between groups, so the last group may run past 1048064 bytes before
    // the closing tag is added.
    while (s.size() < (1u << 20) - 512) {
      s += "  <group id='" + std::to_string(group++) + "'>\n";
      for (int i = 0; i < 8; ++i) {
        s += "    <item name=\"rule" + std::to_string(rng() % 10000) + "\" enable='" +
             std::to_string(rng() % 2) + "'>";
        s += rng() % 4 ? "value " + std::to_string(rng()) + " &amp; more" : "";
        s += "</item>\n";
      }
      // group was already incremented, so the extra nodes follow the items of groups 15, 31 and so
      // on.
      if (group % 16 == 0) s += "    <!-- checkpoint -->\n    <empty/>\n";
      s += "  </group>\n";
    }
    s += "</policy>\n";
    return s;
  }();
  return doc;
}

void OursParse(benchmark::State& state) {
  const std::string& doc = Document();
  std::vector<char> buffer(doc.size());
  int64_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(doc.begin(), doc.end());  // parsing cuts the text
    state.ResumeTiming();
    EXML_DOC_S* d = EXML_createbystr(buffer.data(), static_cast<uint32_t>(buffer.size()));
    // Here -1 is the result that lets the run go on; any other value ends the benchmark.
    if (EXML_parse(d) != -1) {
      state.SkipWithError("parse failed");
      EXML_close(d);
      return;
    }
    tokens += EXML_token_count(d);
    EXML_close(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void RefParse(benchmark::State& state) {
  const std::string& doc = Document();
  int64_t tokens = 0;
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr,
                                                 nullptr, XML_PARSE_NOBLANKS);
    if (reader == nullptr) {
      state.SkipWithError("xmlReaderForMemory failed");
      return;
    }
    int rc = 0;
    // The reader returns 1 for each node, 0 at the end and -1 on an error, so a non-zero rc after
    // the loop means the document was not read through. An item's start tag with its two
    // attributes counts as 5 tokens.
    while ((rc = xmlTextReaderRead(reader)) == 1) {
      ++tokens;
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) tokens += 2;  // name and value
    }
    xmlFreeTextReader(reader);
    if (rc != 0) {
      state.SkipWithError("xmlTextReaderRead failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

BENCHMARK(OursParse)->Name("ours/xml_1mb")->Unit(benchmark::kMillisecond);
BENCHMARK(RefParse)->Name("ref/xml_1mb")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
