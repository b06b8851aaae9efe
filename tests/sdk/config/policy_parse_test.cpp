// The gateway policy document and the MDM reply into the context's records.
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnose/log.h"

#include "config_fixture.h"
#include "support/process.h"
#include "sdk/browser/browser.h"
#include "sdk/config/config.h"
#include "sdk/config/policy.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/osal/osal.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk::test {
namespace {

// Parses a copy (the parser writes into its text).
int Parse(const std::string& text) {
  // The terminator is added by hand because a vector built from the string's range has none. The
  // caller's text stays unchanged and can be used again.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return Orvanta_SDK_Config_ParsePolicy(buffer.data());
}

const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Every element once, at several depths, among elements the table does not know.
const char* kFullDocument = R"(<policy><head><secure_browser_default_zoom>3</secure_browser_default_zoom>
<vendor_note>7</vendor_note><secure_browser_encoding>4</secure_browser_encoding></head>
<secure_browser_block_pop_up_windows_enable>5</secure_browser_block_pop_up_windows_enable>
<browser><secure_browser_location_message_enable>6</secure_browser_location_message_enable>
<deep><deeper><flowreduce>7</flowreduce></deeper><data_delete>8</data_delete></deep>
<secure_browser_enable>9</secure_browser_enable>
<secure_browser_remember_passwords_enable>10</secure_browser_remember_passwords_enable></browser>
<data_isolation_enable>11</data_isolation_enable><intranet_connectway_flag>12</intranet_connectway_flag>
<Automatic_Login_enable>13</Automatic_Login_enable>
<intranet><intranet_distinguish_enable>14</intranet_distinguish_enable>
<intranet_distinguish_type>15</intranet_distinguish_type>
<intranet_distinguish_timeout>16</intranet_distinguish_timeout>
<intranet_distinguish_ip>10.20.30.40</intranet_distinguish_ip>
<intranet_distinguish_port>17</intranet_distinguish_port></intranet>
<wifi><ssid_num>2</ssid_num><ssid_name>home%26work</ssid_name><other/><ssid_name>lab</ssid_name></wifi>
<acl><black_and_white_defaultaction>1</black_and_white_defaultaction>
<black_and_white_num>2</black_and_white_num>
<rule><black_and_white_url>*.corp/*:0-65535</black_and_white_url><black_and_white_type>0</black_and_white_type></rule>
<rule><black_and_white_url>https://mail.corp/inbox:1-100</black_and_white_url><black_and_white_type>1</black_and_white_type></rule></acl>
<disable_screenshot>18</disable_screenshot><securityclass>3</securityclass>
<web><webAppAddressWhiteList>a.corp;b.corp</webAppAddressWhiteList>
<webAppAddressBlackList>bad.corp</webAppAddressBlackList></web><mdm>19</mdm></policy>)";

TEST_F(ConfigTest, FullDocumentFillsEveryFieldWithOrWithoutDeclaration) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  // The second pass has no XML declaration; both forms must give the same record.
  for (const std::string& prefix : {std::string(kDecl) + "\n", std::string()}) {
    SCOPED_TRACE(prefix);
    // The lists live outside the policy record, so they are cleared separately; otherwise the
    // second pass could succeed on the first pass's values.
    browser::ResetRecordedLists();
    // Goes back to the defaults between the passes for the same reason, since a parse leaves
    // fields alone that its document does not name.
    ASSERT_EQ(Orvanta_SDK_Config_InitDefaultPolicy(), 0);
    ASSERT_EQ(Parse(prefix + kFullDocument), 0);
    auto p = Orvanta_SDK_Config_GetPolicy();
    ASSERT_TRUE(p);
    // The single settings carry mostly different numbers, so a value written to the wrong field
    // shows up as a mismatch.
    EXPECT_EQ(p->ulSecureBrowserDefaultZoom, 3u);
    EXPECT_EQ(p->ulSecureBrowserEncoding, 4u);
    EXPECT_EQ(p->ulBlockPopUpWindows, 5u);
    EXPECT_EQ(p->ulLocationMessageEnable, 6u);
    EXPECT_EQ(p->ulFlowReduce, 7u);
    EXPECT_EQ(p->ulDataDelete, 8u);
    EXPECT_EQ(p->ulSecureBrowserEnable, 9u);
    EXPECT_EQ(p->ulRememberPasswordsEnable, 10u);
    EXPECT_EQ(Orvanta_SDK_Config_GetWebappRememberPassEn(), 10u);
    EXPECT_EQ(p->ulDataIsolationEnable, 11u);
    EXPECT_EQ(p->ulL4VpnMode, 12u);
    EXPECT_EQ(p->ulAutoLoginEnable, 13u);
    EXPECT_EQ(p->ulIntranetDistinguishEnable, 14u);
    EXPECT_EQ(p->ulIntranetDistinguishType, 15u);
    EXPECT_EQ(p->ulIntranetDistinguishTimeout, 16u);
    EXPECT_EQ(p->intranetDistinguishIp, "10.20.30.40");
    EXPECT_EQ(p->ulIntranetDistinguishPort, 17u);
    EXPECT_EQ(p->ulSsidNum, 2u);
    // The index is the position of the last stored name: it starts at -1 and two names bring it to
    // 1.
    EXPECT_EQ(p->lSsidIndex, 1);
    EXPECT_EQ(p->ssidList, (std::vector<std::string>{"home&work", "lab"}));
    EXPECT_EQ(p->ulUrlDefaultAction, 1u);
    EXPECT_EQ(p->ulUrlAccessNum, 2u);
    EXPECT_EQ(p->lUrlAccessIndex, 1);
    ASSERT_EQ(p->urlAccessList.size(), 2u);
    // Without a scheme the rule keeps its text and its port range.
    EXPECT_EQ(p->urlAccessList[0].pattern, "*.corp/*:0-65535");
    EXPECT_EQ(p->urlAccessList[0].ulPermit, 0u);
    EXPECT_EQ(p->urlAccessList[1].pattern, "mail.corp/inbox:443-443");
    EXPECT_EQ(p->urlAccessList[1].ulPermit, 1u);
    EXPECT_EQ(p->ulDisableScreenshot, 18u);
    EXPECT_EQ(p->ulMdmEnable, 19u);
    EXPECT_EQ(browser::RecordedWhiteList(), "a.corp;b.corp");
    EXPECT_EQ(browser::RecordedBlackList(), "bad.corp");
  }
  // The level went to the key space under this app's digest, where the
  // store's hook reads it back.
  char* appId = Orvanta_OS_API_GetAppID();
  ASSERT_NE(appId, nullptr);
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The digest covers the characters of the id without the terminating NUL; another length would
  // give another digest, under which nothing was stored.
  SHA1(reinterpret_cast<const unsigned char*>(appId), strlen(appId), digest);
  free(appId);
  char* level = nullptr;
  ASSERT_EQ(KeySpace_API_ReadAppInfo(digest, "AppSecLevel", &level, "alice", 1), 0);
  ASSERT_NE(level, nullptr);
  // The 3 comes from the document's securityclass element, which has no field in the policy record
  // checked above.
  EXPECT_STREQ(level, "3");
  free(level);
}

TEST_F(ConfigTest, ElementsAbsentFromANewDocumentKeepTheirValues) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  ASSERT_EQ(Parse("<p><flowreduce>4</flowreduce><data_delete>2</data_delete></p>"), 0);
  // The elements come in the opposite order this time, so the result cannot depend on their
  // position.
  ASSERT_EQ(Parse("<p><data_delete>5</data_delete><flowreduce></flowreduce></p>"), 0);
  auto p = Orvanta_SDK_Config_GetPolicy();
  EXPECT_EQ(p->ulFlowReduce, 4u);  // empty text changes nothing
  EXPECT_EQ(p->ulDataDelete, 5u);
  EXPECT_EQ(p->ulL4VpnMode, 2u);  // the default policy's value stays
}

TEST_F(ConfigTest, FirstParseStartsFromAZeroedRecord) {
  // A context without any policy record (no user at start-up).
  ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
  ASSERT_FALSE(Orvanta_SDK_Config_GetPolicy());
  // The name arrives while the list has no slots, so it is dropped. The count after it then makes
  // two empty slots and leaves the index at -1.
  ASSERT_EQ(Parse("<p><ssid_name>early</ssid_name><ssid_num>2</ssid_num></p>"), 0);
  auto p = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(p);
  // The default policy has 2 here, so 0 shows that the parse did not start from the defaults.
  EXPECT_EQ(p->ulL4VpnMode, 0u);
  EXPECT_EQ(p->ulAutoLoginEnable, 0u);
  EXPECT_EQ(p->ulSecureBrowserEnable, 0u);
  EXPECT_EQ(p->ulDataIsolationEnable, 0u);
  // The name before the count is stored nowhere.
  EXPECT_EQ(p->ulSsidNum, 2u);
  EXPECT_EQ(p->lSsidIndex, -1);
  EXPECT_EQ(p->ssidList, (std::vector<std::string>{"", ""}));
}

TEST_F(ConfigTest, SsidNamesAreUnescapedAndBounded) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  const std::string longest(127, 's');
  // The escapes %26, %3c and %3e are converted, but only in this spelling: %3C, %3E and %2B stay
  // as they are. The limit of 127 characters applies to the converted text, so 120 letters plus
  // three times %26 are 129 characters raw but 123 stored. A name of 128 leaves an empty slot, and
  // the parse still returns 0.
  struct Case {
    std::string raw, stored;
  } cases[] = {
      {"a%26b", "a&b"},       {"a%2Bb", "a%2Bb"},     {"%3cx%3e", "<x>"},
      {"%3Cx%3E", "%3Cx%3E"}, {longest, longest},     {longest + "s", ""},
      {std::string(120, 'q') + "%26%26%26", std::string(120, 'q') + "&&&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The count in each document makes a fresh list, so the name of the previous case cannot show
    // through where an empty one is expected.
    ASSERT_EQ(Parse("<p><ssid_num>1</ssid_num><ssid_name>" + c.raw + "</ssid_name></p>"), 0);
    auto p = Orvanta_SDK_Config_GetPolicy();
    ASSERT_EQ(p->ssidList.size(), 1u);
    EXPECT_EQ(p->ssidList[0], c.stored);
  }
}

TEST_F(ConfigTest, UrlRulesAreConvertedAndBounded) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  struct Case {
    std::string raw, stored;
  } cases[] = {
      {"http://intranet/app:1-65535", "intranet/app:80-80"},
      {"intranet:80-8080", "intranet:80-8080"},
      {"https://host/path:1-100", "host/path:443-443"},
      {"HTTPS://Host/p:1-2", "Host/p:443-443"},
      {"http://host:8080/x:1-2", "host/x:8080-8080"},
      {"http://host:99999/x:1-2", "http://host:99999/x:1-2"},  // port too large: unchanged
      {"*.corp/*", "*.corp/*"},
      {std::string(128, 'u'), std::string(128, 'u')},
      {std::string(129, 'u'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    ASSERT_EQ(Parse("<p><black_and_white_num>1</black_and_white_num><black_and_white_url>" + c.raw +
                    "</black_and_white_url></p>"),
              0);
    auto p = Orvanta_SDK_Config_GetPolicy();
    ASSERT_EQ(p->urlAccessList.size(), 1u);
    EXPECT_EQ(p->urlAccessList[0].pattern, c.stored);
  }
}

TEST_F(ConfigTest, ListCountsDecideWhereEntriesGo) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  // A type before any rule and entries beyond the count are dropped.
  ASSERT_EQ(Parse("<p><black_and_white_type>1</black_and_white_type>"
                  "<black_and_white_num>1</black_and_white_num>"
                  "<black_and_white_url>a:1-2</black_and_white_url><black_and_white_type>1</black_and_white_type>"
                  "<black_and_white_url>b:1-2</black_and_white_url><black_and_white_type>0</black_and_white_type>"
                  "<ssid_num>1</ssid_num><ssid_name>x</ssid_name><ssid_name>y</ssid_name></p>"),
            0);
  auto p = Orvanta_SDK_Config_GetPolicy();
  ASSERT_EQ(p->urlAccessList.size(), 1u);
  EXPECT_EQ(p->urlAccessList[0].pattern, "a:1-2");
  // Rule b does not fit into the single slot, and the type 0 that follows it must be dropped with
  // it. Had it gone to the last stored rule, a would now have 0.
  EXPECT_EQ(p->urlAccessList[0].ulPermit, 1u);
  EXPECT_EQ(p->lUrlAccessIndex, 0);
  EXPECT_EQ(p->ssidList, (std::vector<std::string>{"x"}));
  EXPECT_EQ(p->lSsidIndex, 0);

  // A count of 0 keeps the list and index but leaves no effective rule.
  ASSERT_EQ(Parse("<p><black_and_white_num>0</black_and_white_num></p>"), 0);
  // Fetched again after the parse, because a pointer taken earlier may hold a record that has
  // since been replaced.
  p = Orvanta_SDK_Config_GetPolicy();
  EXPECT_EQ(p->ulUrlAccessNum, 0u);
  ASSERT_EQ(p->urlAccessList.size(), 1u);
  EXPECT_EQ(p->lUrlAccessIndex, 0);
  // A type for the kept list still lands on its last rule.
  ASSERT_EQ(Parse("<p><black_and_white_type>7</black_and_white_type></p>"), 0);
  EXPECT_EQ(Orvanta_SDK_Config_GetPolicy()->urlAccessList[0].ulPermit, 7u);
}

TEST_F(ConfigTest, FailingHandlerStopsTheWalkAndKeepsEarlierValues) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  struct Case {
    const char* what;
    std::string failing;
  } cases[] = {
      {"ssid not convertible", "<ssid_num>1</ssid_num><ssid_name>" + std::string(400, 'n') + "</ssid_name>"},
      {"ssid count beyond memory", "<ssid_num>99999999999</ssid_num>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets both fields to 1 before each case, so that the check cannot pass on values from the
    // case before.
    ASSERT_EQ(Parse("<p><flowreduce>1</flowreduce><data_delete>1</data_delete></p>"), 0);
    EXPECT_EQ(Parse("<p><flowreduce>3</flowreduce>" + c.failing + "<data_delete>5</data_delete></p>"), 1);
    auto p = Orvanta_SDK_Config_GetPolicy();
    // The walk handles elements in document order: flowreduce was already set to 3 when the
    // handler failed, and data_delete was not reached, so it keeps 1 instead of 5.
    EXPECT_EQ(p->ulFlowReduce, 3u);
    EXPECT_EQ(p->ulDataDelete, 1u);
  }
}

TEST_F(ConfigTest, UntokenisableTextChangesNothing) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  ASSERT_EQ(Parse("<p><flowreduce>1</flowreduce></p>"), 0);
  auto before = Orvanta_SDK_Config_GetPolicy();
  // An unclosed root, tags closed in the wrong order, and an empty text.
  for (const char* bad : {"<p><flowreduce>9</flowreduce>", "<p><flowreduce>9</p></flowreduce>", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Parse(bad), 1);
    // The same record object is still in place although the flowreduce of 9 stands before the
    // error. The whole text must therefore be tokenised before the first value is applied.
    EXPECT_EQ(Orvanta_SDK_Config_GetPolicy(), before);
  }
  EXPECT_EQ(Orvanta_SDK_Config_ParsePolicy(nullptr), 1);
  EXPECT_EQ(Orvanta_SDK_Config_ParseMdmPolicy(nullptr), 1);
}

TEST_F(ConfigTest, MdmReplyMadeByPlistlibGivesItsValues) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  // The string under "Other" looks like an integer element, but plistlib writes its angle brackets
  // as entities, so it must not be taken for a value.
  const auto r = orv::test::RunPython(R"(
import plistlib, sys
sys.stdout.buffer.write(plistlib.dumps({"Cmd": {"OfflineDenialTime": 12, "SandboxClearTime": 30,
    "IllegalActCheckTime": 45, "Other": "<integer>9</integer>"}}))
)",
                                      "");
  ASSERT_EQ(r.status, 0);
  // A copy that can be written to, as the parser is given a plain char pointer.
  std::string reply = r.output;
  ASSERT_EQ(Orvanta_SDK_Config_ParseMdmPolicy(reply.data()), 0);
  auto m = Orvanta_SDK_Config_GetMdmPolicy();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ulOfflineDenialTime, 12u);
  EXPECT_EQ(m->ulSandboxClearTime, 30u);
  EXPECT_EQ(m->ulReserved, 0u);
  // The reply's 45 comes back from this getter as 2700.
  EXPECT_EQ(Orvanta_API_GetMdmCheckTimeInterval(), 45 * 60);  // kept in minutes
}

TEST(PolicyText, IntValueWithKey) {
  // The value is the first integer element behind the key: other elements in between are skipped,
  // and an integer before the key does not count. An empty one ends the search, so the 3 after it
  // is not used, and an unclosed one gives null.
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // null: none
  } cases[] = {
      {"<key>A</key><integer>5</integer>", "A", "5"},
      {"<key>A</key><string>x</string><integer>7</integer>", "A", "7"},
      {"<integer>1</integer><key>A</key><integer>2</integer>", "A", "2"},
      {"<key>A</key><integer></integer><integer>3</integer>", "A", nullptr},
      {"<key>A</key><integer>4", "A", nullptr},
      {"<key>B</key><integer>4</integer>", "A", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* v = Orvanta_SDK_GetIntValueWithKey(c.text, c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, c.value);
    }
    // Runs for the null results too, where free does nothing.
    free(v);
  }
}

TEST_F(ConfigTest, SavedRepliesAreParsedAgainAtStart) {
  // An earlier run of the app (another process) saved the replies; this
  // process has never seen them in memory.
  orv::test::RunInChild([] {
    ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
    ASSERT_EQ(Orvanta_SDK_Config_SavePolicyResponse(
                  "<p><flowreduce>6</flowreduce><black_and_white_num>1</black_and_white_num>"
                  "<black_and_white_url>x:1-2</black_and_white_url></p>"),
              0);
    // A bare key and integer are enough; the reply needs no plist around them.
    ASSERT_EQ(Orvanta_SDK_Config_SaveMdmPolicyResponse("<key>SandboxClearTime</key><integer>8</integer>"), 0);
    Orvanta_SDK_Config_Uninit();
  });
  // Shows that the child's records did not reach this process, so what appears after Init below
  // was read from the store.
  ASSERT_FALSE(Orvanta_SDK_Config_GetPolicy());
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  auto p = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ulFlowReduce, 6u);
  ASSERT_EQ(p->urlAccessList.size(), 1u);
  EXPECT_EQ(p->urlAccessList[0].pattern, "x:1-2");
  auto m = Orvanta_SDK_Config_GetMdmPolicy();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ulSandboxClearTime, 8u);
}

// Guards g_lines, which the log callback fills while a test may be reading it.
std::mutex g_linesMu;
std::vector<std::string> g_lines;

int Capture(const char* line, uint32_t length, uint32_t) {
  std::lock_guard lock(g_linesMu);
  // The line is taken by its length and does not have to end with a NUL.
  g_lines.emplace_back(line, length);
  return 0;
}

// Logs go to the gateway: a failed document shows only its head, with any
// secret in it masked, and its length.
TEST(PolicyText, FailedTextIsLoggedAsAShortMaskedHead) {
  // The test expects g_lines to be empty at this point and does not clear it itself.
  Diagnose_API_SetLogCallBackPtr(Capture);
  const std::string session = "0123456789abcdef0123";
  const std::string text = "<sessionid>" + session + "</sessionid>" + std::string(1700, 'b');
  Orvanta_SDK_Display_ErrPolicy(text.c_str());
  Orvanta_SDK_Display_ErrPolicy(nullptr);
  // The callback is removed before the lines are read, so nothing is added during the loop.
  Diagnose_API_SetLogCallBackPtr(nullptr);
  std::vector<std::string> pieces;
  bool sawNull = false;
  for (const std::string& line : g_lines) {
    // The null call writes a line of its own. It is noted here and skipped below, so that pieces
    // holds just the line for the real text.
    sawNull |= line.find("displayErrPolicy: null") != std::string::npos;
    const size_t at = line.find("displayErrPolicy:");
    if (at == std::string::npos || line.find("null", at) != std::string::npos) continue;
    std::string piece = line.substr(at + strlen("displayErrPolicy:"));
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
    pieces.push_back(piece);
  }
  // The head is 64 characters of the original text, counted before the masking: 11 for the opening
  // tag, 20 for the id and 12 for the closing tag leave 21 times 'b'. The id is then shown as its
  // first four characters and its length. The size at the end is that of the whole text, 1743
  // bytes.
  const std::string head = "<sessionid>0123...(20)</sessionid>" + std::string(64 - 11 - 20 - 12, 'b');
  EXPECT_EQ(pieces, (std::vector<std::string>{head + "...(" + std::to_string(text.size()) + " bytes)"}));
  EXPECT_TRUE(sawNull);
}


// The failure log of a stopped walk shows the head of the document as it
// came, though the tokenizer had cut it in place.
TEST_F(ConfigTest, StoppedWalkLogsTheHeadOfTheTextAsItCame) {
  ASSERT_EQ(Orvanta_SDK_Config_Init("alice"), 0);
  // The head has a declaration, an attribute in single quotes, a line break and a space inside a
  // tag, all of which must come back unchanged. The 900 blanks put the failing name far behind the
  // 64 characters that are logged.
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><p a='1'>\n<flowreduce >3</flowreduce>" +
                           std::string(900, ' ') + "<ssid_num>1</ssid_num><ssid_name>" + std::string(400, 'n') +
                           "</ssid_name><x\ty=\"2\"/></p>";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  {
    std::lock_guard lock(g_linesMu);
    // Drops whatever was logged earlier, as the pieces found below are joined and compared as one
    // text.
    g_lines.clear();
  }
  Diagnose_API_SetLogCallBackPtr(Capture);
  EXPECT_EQ(Orvanta_SDK_Config_ParsePolicy(buffer.data()), 1);
  Diagnose_API_SetLogCallBackPtr(nullptr);
  std::string logged;
  // Taken only after the parse, because Capture locks the same mutex and would block if this
  // thread already held it.
  std::lock_guard lock(g_linesMu);
  for (const std::string& line : g_lines) {
    const size_t at = line.find("displayErrPolicy:");
    if (at == std::string::npos) continue;
    std::string piece = line.substr(at + strlen("displayErrPolicy:"));
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    logged += piece;
  }
  EXPECT_EQ(logged, text.substr(0, 64) + "...(" + std::to_string(text.size()) + " bytes)");
  // Reading the buffer as a C string stops at the first NUL, so a single cut left behind by the
  // tokenizer would make it shorter than the text.
  EXPECT_EQ(std::string(buffer.data()), text);
  g_lines.clear();  // the other log tests read from an empty list
}

}  // namespace
}  // namespace orv::sdk::test
