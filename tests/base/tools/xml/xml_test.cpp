#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tools/xml.h"
#include "xml_tokens.h"

using orv::test::ParsedDoc;
using orv::test::Token;
using orv::test::ToString;

namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(XmlTokenizer, SmallDocumentGivesDocumentedTokensAndTree) {
  ParsedDoc p("<a x='1'><b>t</b><c/></a>");
  ASSERT_TRUE(p.ok());
  const std::vector<Token> expected = {
      {0, 0, "a"}, {3, 1, "x"}, {4, 1, "1"}, {0, 1, "b"}, {2, 2, "t"},
      {1, 1, "b"}, {0, 1, "c"}, {1, 1, "c"}, {1, 0, "a"},
  };
  EXPECT_EQ(ToString(p.tokens()), ToString(expected));
  EXPECT_EQ(EXML_root(p.doc()), 0);
  EXPECT_EQ(EXML_firstchild(p.doc(), 0), 3);
  EXPECT_EQ(EXML_nextsibling(p.doc(), 3), 6);
  EXPECT_EQ(EXML_nextsibling(p.doc(), 6), -1);
  EXPECT_EQ(EXML_firstchild(p.doc(), 3), -1);
  EXPECT_STREQ(EXML_get_name(p.doc(), 0), "a");
  EXPECT_STREQ(EXML_get_name(p.doc(), 6), "c");
  EXPECT_STREQ(EXML_get_text(p.doc(), 3), "t");
  EXPECT_STREQ(EXML_get_text(p.doc(), 0), "");
  EXPECT_TRUE(p.guardIntact());
}

TEST(XmlTokenizer, QueriesRejectIndexesThatAreNotElementStarts) {
  ParsedDoc p("<a x='1'><b>t</b></a>");
  ASSERT_TRUE(p.ok());
  for (int index : {-5, -1, 1, 2, 4, 5, 6, 7, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(EXML_get_name(p.doc(), index), nullptr);
    EXPECT_EQ(EXML_get_text(p.doc(), index), nullptr);
    EXPECT_EQ(EXML_firstchild(p.doc(), index), -1);
    EXPECT_EQ(EXML_nextsibling(p.doc(), index), -1);
  }
  EXPECT_EQ(EXML_root(nullptr), -1);
  EXPECT_EQ(EXML_get_name(nullptr, 0), nullptr);
}

TEST(XmlTokenizer, TextIsTheFirstDirectTextOfTheElement) {
  ParsedDoc p("<r>\n  <k>v</k>  first <i>inner</i> second</r>");
  ASSERT_TRUE(p.ok());
  EXPECT_STREQ(EXML_get_text(p.doc(), 0), "  first ");
  const int k = EXML_firstchild(p.doc(), 0);
  EXPECT_STREQ(EXML_get_name(p.doc(), k), "k");
  EXPECT_STREQ(EXML_get_text(p.doc(), k), "v");
  const int i = EXML_nextsibling(p.doc(), k);
  EXPECT_STREQ(EXML_get_text(p.doc(), i), "inner");
}

TEST(XmlTokenizer, ContentKeepsSurroundingWhiteSpaceAndDropsBlankContent) {
  ParsedDoc kept("<a>\n  hi \n</a>");
  ASSERT_TRUE(kept.ok());
  EXPECT_STREQ(EXML_get_text(kept.doc(), 0), "\n  hi \n");

  ParsedDoc blank("<a> \r\n\t </a>");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(ToString(blank.tokens()), "0:0:a\n1:0:a\n");
}

TEST(XmlTokenizer, EmptyTextSucceedsWithoutRoot) {
  ParsedDoc p("");
  EXPECT_TRUE(p.ok());
  EXPECT_EQ(EXML_root(p.doc()), -1);
  EXPECT_EQ(EXML_token_count(p.doc()), 0);
}

TEST(XmlTokenizer, ByteOrderMarks) {
  ParsedDoc utf8("\xEF\xBB\xBF<a>x</a>");
  ASSERT_TRUE(utf8.ok());
  EXPECT_EQ(utf8.doc()->bomKind, 2u);
  EXPECT_STREQ(EXML_get_name(utf8.doc(), 0), "a");

  for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
    ParsedDoc utf16(std::string(mark) + "<\0a\0/\0>\0");
    EXPECT_FALSE(utf16.ok());
    EXPECT_EQ(utf16.doc()->bomKind, 3u);
  }
}

TEST(XmlTokenizer, NestingUpTo128OpenElements) {
  const std::string deep128 = Repeat("<e>", 128) + "x" + Repeat("</e>", 128);
  ParsedDoc ok(deep128);
  ASSERT_TRUE(ok.ok());
  const auto tokens = ok.tokens();
  EXPECT_EQ(tokens[127].depth, 127u);
  EXPECT_EQ(tokens[128].kind, 2u);
  EXPECT_EQ(tokens[128].depth, 128u);

  ParsedDoc tooDeep(Repeat("<e>", 129) + Repeat("</e>", 129));
  EXPECT_FALSE(tooDeep.ok());
}

TEST(XmlTokenizer, TokenStoreOverflowFails) {
  // Below 64 KiB a chunk holds 256 tokens: 64 chunks hold 16384.
  const auto doc = [](size_t empties) { return "<r>" + Repeat("<e/>", empties) + "</r>"; };
  ParsedDoc full(doc(8191));  // 2 + 2 * 8191 = 16384 tokens
  ASSERT_LT(doc(8192).size(), 65536u);
  EXPECT_TRUE(full.ok());
  EXPECT_EQ(EXML_token_count(full.doc()), 16384);
  ParsedDoc over(doc(8192));
  EXPECT_FALSE(over.ok());
}

TEST(XmlTokenizer, TokenLongerThanTheLengthFieldFails) {
  const std::string fits(EXML_MAX_TOKEN_LENGTH, 'x');
  ParsedDoc ok("<a>" + fits + "</a>");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(strlen(EXML_get_text(ok.doc(), 0)), EXML_MAX_TOKEN_LENGTH);

  ParsedDoc tooLong("<a>" + fits + "y</a>");
  EXPECT_FALSE(tooLong.ok());
  ParsedDoc longName("<" + fits + "y/>");
  EXPECT_FALSE(longName.ok());
}

TEST(XmlTokenizer, RepeatedParseKeepsTheResult) {
  ParsedDoc p("<a>t</a>");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(EXML_parse(p.doc()), -1);
  EXPECT_STREQ(EXML_get_text(p.doc(), 0), "t");
  EXPECT_EQ(EXML_token_count(p.doc()), 3);
}

// Documents that fail: the text stays untouched, nothing past the given size
// is written, and every query answers "none".
TEST(XmlTokenizer, FailedDocumentsAreUntouchedAndAnswerNone) {
  const char* cases[] = {
      "<a></b>",                     // mismatched end
      "<a></ab>",                    // end name longer
      "<ab></a>",                    // end name shorter
      "<a/><b/>",                    // two roots
      "<a><b>t</b>",                 // unclosed root
      "</a>",                        // end with nothing open
      "<a>t",                        // text runs to the end
      "x<a/>",                       // text outside the root
      "<a/>x",                       // text after the root
      "<a x=1/>",                    // unquoted attribute
      "<a x='1<2'/>",                // '<' inside a value
      "<a x/>",                      // attribute without '='
      "<a x='1",                     // value runs to the end
      "<a",                          // ends in the start-tag name
      "<a ",                         // ends inside the start tag
      "<a>",                         // ends in content
      "<a/",                         // ends before the '>' of "/>"
      "<a></a",                      // ends in the end tag
      "<",                           // ends after '<'
      "< a/>",                       // white space after '<'
      "<1a/>",                       // name must not start with a digit
      "<a!/>",                       // start name followed by '!'
      "<a&/>",                       // start name followed by '&'
      "<a></a!>",                    // end name followed by '!'
      "<a></a/>",                    // end name followed by '/'
      "<a></a x>",                   // end tag with more than a name
      "<!-- open",                   // unterminated comment
      "<a><!-- open</a>",            // comment swallows the end
      "<?pi open",                   // unterminated processing instruction
      "<?pi",                        // ends in the target
      "<?pi\"v\"?><a/>",             // target runs into its content
      "<?pi&?><a/>",                 // target followed by '&'
      "<!DOCTYPE a",                 // unterminated declaration
      "<a><![CDATA[x</a>",           // unterminated CDATA
      "<!ELEMENT a>",                // unknown declaration
      "<!-",                         // ends after "<!-"
      "<!",                          // ends after "<!"
      "\xEF\xBB\xBF<a>",             // unclosed after a byte-order mark
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    ParsedDoc p(text);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.buffer(), text);
    EXPECT_TRUE(p.guardIntact());
    EXPECT_EQ(EXML_root(p.doc()), -1);
    EXPECT_EQ(EXML_get_name(p.doc(), 0), nullptr);
    EXPECT_EQ(EXML_get_text(p.doc(), 0), nullptr);
    EXPECT_EQ(EXML_firstchild(p.doc(), 0), -1);
    EXPECT_EQ(EXML_token_count(p.doc()), -1);
  }
}

TEST(XmlTokenizer, ParseOfAPrefixNeverWritesAtOrPastItsSize) {
  // The whole buffer is a document; the size given stops one byte short.
  std::string text = "<a><b x='1'/>t</a>";
  std::vector<char> buffer(text.begin(), text.end());
  EXML_DOC_S* doc = EXML_createbystr(buffer.data(), static_cast<uint32_t>(buffer.size() - 1));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(EXML_parse(doc), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), text);
  EXML_close(doc);
}

// Where this tokenizer knowingly differs from a conforming XML parser.
struct Deviation {
  const char* name;
  const char* text;
  const char* tokens;  // "kind:depth:text" lines; nullptr: the parse fails
};

TEST(XmlTokenizer, DocumentedDeviationsFromXml) {
  const Deviation cases[] = {
      {"comment ends at the first hyphen followed by '>'", "<a><!-- x -> y --></a>",
       "0:0:a\n2:1: y -->\n1:0:a\n"},
      {"CDATA ends at the first ']>'", "<a><![CDATA[p]>q]]></a>", "0:0:a\n2:1:q]]>\n1:0:a\n"},
      {"CDATA content is skipped and splits the text", "<a>x<![CDATA[y]]>z</a>",
       "0:0:a\n2:1:x\n2:1:z\n1:0:a\n"},
      {"CDATA is accepted outside the root", "<![CDATA[x]]><a/>", "0:0:a\n1:0:a\n"},
      {"entities stay verbatim and are not checked", "<a v='&amp;'>&lt;&bogus;</a>",
       "0:0:a\n3:1:v\n4:1:&amp;\n2:1:&lt;&bogus;\n1:0:a\n"},
      {"a bare '&' in text is accepted", "<a>x & y</a>", "0:0:a\n2:1:x & y\n1:0:a\n"},
      {"attributes need no white space between them", "<a x='1'y=\"2\"/>",
       "0:0:a\n3:1:x\n4:1:1\n3:1:y\n4:1:2\n1:0:a\n"},
      {"duplicate attributes are kept", "<a x='1' x='2'/>",
       "0:0:a\n3:1:x\n4:1:1\n3:1:x\n4:1:2\n1:0:a\n"},
      {"attribute values keep line ends and tabs", "<a x='1\n\t2'/>",
       "0:0:a\n3:1:x\n4:1:1\n\t2\n1:0:a\n"},
      {"processing-instruction content keeps trailing blanks", "<?pi  data  ?><a/>",
       "5:0:pi\n6:0:data  \n0:0:a\n1:0:a\n"},
      {"an empty processing instruction gives only its target", "<a><?t?></a>",
       "0:0:a\n5:1:t\n1:0:a\n"},
      {"a document type ends at its first '>'", "<!DOCTYPE a [<!ENTITY e 'x'>]><a/>", nullptr},
      {"names may hold any byte but the delimiters", "<a.b-c:d\x01/>",
       "0:0:a.b-c:d\x01\n1:0:a.b-c:d\x01\n"},
      {"a name may start with a byte of 0x80 or above", "<\xC3\xA9t\xC3\xA9/>",
       "0:0:\xC3\xA9t\xC3\xA9\n1:0:\xC3\xA9t\xC3\xA9\n"},
      {"'>' in text is plain text", "<a>1 > 0</a>", "0:0:a\n2:1:1 > 0\n1:0:a\n"},
  };
  for (const Deviation& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedDoc p(c.text);
    if (c.tokens == nullptr) {
      EXPECT_FALSE(p.ok());
    } else {
      ASSERT_TRUE(p.ok());
      EXPECT_EQ(ToString(p.tokens()), c.tokens);
    }
  }
}

TEST(XmlTokenizer, SuccessfulParseTerminatesEveryTokenInPlace) {
  ParsedDoc p("<?xml version='1.0'?><cfg a=\"v\"><k>1</k></cfg>");
  ASSERT_TRUE(p.ok());
  const std::string buffer = p.buffer();
  for (int i = 0; i < EXML_token_count(p.doc()); ++i) {
    uint32_t offset = 0, length = 0;
    ASSERT_EQ(EXML_token_at(p.doc(), i, nullptr, nullptr, &offset, &length), 0);
    EXPECT_EQ(buffer[offset + length], '\0') << "token " << i;
    EXPECT_EQ(strlen(p.doc()->text + offset), length);
  }
}

}  // namespace

TEST(XmlTokenizer, KeptTextIsPutBackWhole) {
  // Every kind of token, tokens ending at one byte, white space of each kind
  // after names: the text reads as it came after the restore.
  const std::string docs[] = {
      "<a x='1' y=\"2\"><b>t</b><c/>\n<d\tz = 'q'>u<e/>v</d ></a >",
      "<?pi data?><r><![CDATA[x]]><!-- c --><s>&amp;</s></r>",
      "<a><b/></a>",
  };
  for (const std::string& original : docs) {
    SCOPED_TRACE(original);
    std::vector<char> text(original.begin(), original.end());
    text.push_back('\0');
    EXML_DOC_S* doc = EXML_createbystr(text.data(), static_cast<uint32_t>(original.size()));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(EXML_keep_text(doc), 0);
    ASSERT_EQ(EXML_parse(doc), -1);
    EXPECT_NE(std::string(text.data(), original.size()), original);  // cut in place
    EXPECT_STREQ(EXML_get_name(doc, EXML_root(doc)), original.rfind("<?", 0) == 0 ? "r" : "a");
    EXPECT_EQ(EXML_restore_text(doc), 0);
    EXPECT_EQ(std::string(text.data(), original.size()), original);
    EXPECT_EQ(EXML_root(doc), -1);  // its names and texts are gone
    EXPECT_EQ(EXML_restore_text(doc), 1);
    EXML_close(doc);
  }
}

TEST(XmlTokenizer, TextCanOnlyBeKeptWhenAskedBeforeTheParse) {
  char text[] = "<a>b</a>";
  EXML_DOC_S* doc = EXML_createbystr(text, sizeof(text) - 1);
  ASSERT_EQ(EXML_parse(doc), -1);
  EXPECT_EQ(EXML_keep_text(doc), 1);
  EXPECT_EQ(EXML_restore_text(doc), 1);  // nothing was kept
  EXPECT_STREQ(EXML_get_text(doc, EXML_root(doc)), "b");
  EXML_close(doc);
  EXPECT_EQ(EXML_keep_text(nullptr), 1);
  EXPECT_EQ(EXML_restore_text(nullptr), 1);
}
