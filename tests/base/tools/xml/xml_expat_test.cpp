// Well-formed documents: our token list must equal the one derived from
// Python's expat events (expat_tokens.py normalises them to our rules).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/process.h"
#include "xml_tokens.h"

using orv::test::ParsedDoc;
using orv::test::Token;
using orv::test::ToString;

namespace {

std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n" + std::to_string(i) + (i % 2 ? " d='" + std::to_string(i) + "'>" : ">");
    close = "</n" + std::to_string(i) + ">" + (i % 3 == 0 && i > 0 ? "t" + std::to_string(i) : "") + close;
  }
  return open + "leaf" + close;
}

std::vector<std::string> Corpus() {
  return {
      // Policy-like document with a declaration, as the gateway sends it.
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<policy version=\"3\" id='p-17'>\n"
      "  <!-- device rules -->\n"
      "  <item name=\"camera\" enable='0'/>\n"
      "  <item name=\"wifi\"\n\tenable=\"1\"\n\tssid='corp &amp; guests'>\n"
      "    <whitelist><ssid>corp</ssid><ssid>lab&#x41;</ssid></whitelist>\n"
      "  </item>\n"
      "  <password minLength=\"8\" complex=\"true\">must &lt;change&gt; monthly</password>\n"
      "  <empty></empty>\n"
      "</policy>\n",
      // Attributes in both quote kinds, quotes of the other kind inside.
      "<a one='say \"hi\"' two=\"it's\" three = 'x > y' four=\"\" five=''>body</a>",
      // CDATA inside content, split text around it.
      "<script type='js'>before<![CDATA[if (a < b && c) { x(); }]]>after"
      "<![CDATA[]]> <i/></script>",
      // Comments and processing instructions everywhere.
      "<!-- lead --><?style href='s.css'?>\n<doc><?php echo 1; ?>"
      "x<!--c-->y<?empty?><!-- - -->z</doc>\n<!-- tail --><?end trailing  ?>\n",
      // UTF-8 byte-order mark, non-ASCII names and text, CR LF line ends.
      "\xEF\xBB\xBF<r\xC3\xA9sum\xC3\xA9 lang='\xE4\xB8\xAD'>\r\n  <t>\xE4\xB8\xAD\xE6\x96\x87</t>\r\n"
      "  <t>caf\xC3\xA9\r\nline</t>\r\n</r\xC3\xA9sum\xC3\xA9>\r\n",
      // Document type, entities in text and mixed content.
      "<!DOCTYPE config>\n<config><v>&lt;&gt;&amp;&quot;&apos;&#65;</v>"
      "mixed <b>bold</b> tail <e/> end</config>",
      // Nesting to 128 open elements.
      Nested(128),
      // A lone empty root.
      "<only/>",
  };
}

// Serialises documents as "<size>\n<bytes>" for the Python model.
std::string Frame(const std::vector<std::string>& docs) {
  std::string out;
  for (const auto& d : docs) out += std::to_string(d.size()) + "\n" + d;
  return out;
}

// Parses the model's output into one token list per document.
std::vector<std::vector<Token>> ParseModel(const std::string& output, std::vector<std::string>* errors) {
  std::vector<std::vector<Token>> docs;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("doc ", 0) == 0) {
      docs.emplace_back();
      errors->emplace_back();
      continue;
    }
    if (docs.empty()) continue;
    if (line.rfind("error ", 0) == 0) {
      errors->back() = line;
      continue;
    }
    std::istringstream fields(line);
    Token t{};
    std::string hex;
    fields >> t.kind >> t.depth >> hex;
    t.text = orv::test::UnhexString(hex).value();
    docs.back().push_back(t);
  }
  return docs;
}

TEST(XmlTokenizerVsExpat, WellFormedCorpusGivesTheSameTokens) {
  const auto corpus = Corpus();
  const auto result = orv::test::RunCommand(
      "python3 '" ORV_TEST_DATA_DIR "/expat_tokens.py'", Frame(corpus));
  ASSERT_EQ(result.status, 0) << result.output;
  std::vector<std::string> errors;
  const auto expected = ParseModel(result.output, &errors);
  ASSERT_EQ(expected.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE("document " + std::to_string(i));
    ASSERT_EQ(errors[i], "");
    ASSERT_FALSE(expected[i].empty());
    ParsedDoc p(corpus[i]);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(ToString(p.tokens()), ToString(expected[i]));
    EXPECT_TRUE(p.guardIntact());
  }
}

}  // namespace
