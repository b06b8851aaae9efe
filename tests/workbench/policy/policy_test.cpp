// The gateway policy document: every element of the table against a fixture
// built independently by python3 (xml.etree), the width rules, the list
// rules, the hold flag and concurrent parses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"

namespace {

// Feeds policy documents to Mavlen_API_ParsePolicy and checks the process-wide records it fills:
// the live policy P, the saved policy S, the context and the pending MDM texts. For the full
// table, a script supplies the document together with tab-separated expectations, and Member turns
// each member name into the text now stored there. The other tests write small documents by hand
// for one rule at a time. PolicyTest resets the shared records before and after each test, since a
// parse adds to whatever the previous one left. The last test runs parses in parallel with a
// reader.
MAVLEN_POLICY_CFG_S& P = g_stMavlenPolicyCfg;
// P and S are references to the globals, not copies, so the checks see what the parser stores and
// an assignment to S overwrites the saved record itself.
MAVLEN_POLICY_CFG_SAVE_S& S = g_stMavlenPolicyCfgSave;

// Renders a value as the text form the fixture uses, so numbers and strings go through one
// comparison. A uint32_t that was stored from -1 reads as 4294967295.
std::string Str(uint32_t v) { return std::to_string(v); }
std::string Str(int32_t v) { return std::to_string(v); }
std::string Str(const char* v) { return v; }

template <typename T>
std::string Entry(T* list, uint32_t count, uint32_t i, std::function<std::string(const T&)> get) {
  if (list == nullptr || i >= count) return "<none>";
  return get(list[i]);
}

// Reads a member by the name the fixture uses.
std::string Member(const std::string& name) {
// Builds a map entry whose key is spelled from the arguments: M(P, P, ulVpnType) gives the key
// P.ulVpnType and a reader of that member. Key and member therefore cannot drift apart when a row
// is added.
#define M(prefix, record, member) {#prefix "." #member, [] { return Str(record.member); }}
  // The map is built once, but each reader fetches the global when it is called, so a lookup after
  // a second parse gives the new value.
  static const std::map<std::string, std::function<std::string()>> readers = {
      M(CTX, g_stMavlenCTX, acUserID),
      M(CTX, g_stMavlenCTX, acSessionID),
      {"CTX.ulKeepAliveTimer", [] { return Str(g_stMavlenCTX.ulKeepAliveTimer.load()); }},
      {"CTX.ulUncheckCertEnable", [] { return Str(g_stMavlenCTX.ulUncheckCertEnable.load()); }},
      {"CTX.ulGatewayRuleNum", [] { return Str(g_stMavlenCTX.ulGatewayRuleNum.load()); }},
      M(CTX, g_stMavlenCTX, acCertName),
      M(CTX, g_stMavlenCTX, acVtName),
      M(CTX, g_stMavlenCTX, acEmailAddr),
      {"TMP.url", [] { return Str(g_acTmpMdmServerUrl); }},
      {"TMP.uid", [] { return Str(g_acTmpMdmCertUid); }},
      M(P, P, ulKeepAlive), M(P, P, ulAttachmentSaveEn), M(P, P, ulAttachmentSendEn),
      M(P, P, ulAttachmentForwardEn), M(P, P, ulOfflineLogOnEn), M(P, P, ulOnlineBrowseEn),
      M(P, P, ulThirdpartymailEn), M(P, P, ulOfflineLogPassNeed), M(P, P, ulExtendWorkingFileEn),
      M(P, P, ulUserUploadEn), M(P, P, ulUserDownloadEn), M(P, P, ulThirdparatybrowseEn),
      M(P, P, ulDataIsolationEn), M(P, P, ulReduceFlowEn), M(P, P, ulVpnType), M(P, P, ulMdmEnable),
      M(P, P, ulSafeCheckMode), M(P, P, ulCheckOuterNetEn), M(P, P, ulIntranetDistinguishMode),
      M(P, P, ulIntranetDistinguishType), M(P, P, ulIntranetDistinguishPeriod),
      M(P, P, ulIntranetDistinguishTimeout), M(P, P, IntranetConnecWaytFlag),
      M(P, P, ulIntranetDistinguishServerPort), M(P, P, ulSecureMailEn), M(P, P, ulSecureMailLandMode),
      M(P, P, ulWebProxyEn), M(P, P, ulSecureBrowserEn), M(P, P, ulSecureBrowserFontSize),
      M(P, P, ulSecureBrowserDefaulZoom), M(P, P, ulSecureBrowserEncoding),
      M(P, P, ulSecureBrowserOpenpagesInOverviewEn), M(P, P, ulSecureBrowserBlockPopUpWindowsEn),
      M(P, P, ulSecureBrowserAdjustPagesAutomaticallyEn), M(P, P, ulSecureBrowserLocationMessageEn),
      M(P, P, ulSecureBrowserRememberPasswordsEn), M(P, P, ulSecureBrowserJavascriptEn),
      M(P, P, ulSecureBrowserOpenpagesInNewLabelEn), M(P, P, ulSecureBrowserAcceptCookiesEn),
      M(P, P, ulSecureBrowserRememberFromDataEn), M(P, P, ulSecureBrowserShowSecurityWarningEn),
      M(P, P, ulAppPhoneAppEnable), M(P, P, ulURLDefaultMth), M(P, P, ulUserBrowseEn), M(P, P, ulLockTime),
      M(P, P, ulAutoLockOrvantaEn), M(P, P, ulPermitSendMailEn), M(P, P, ulDataDelete),
      M(P, P, ulAutoRemeberTable), M(P, P, ulAutoRememberPassword), M(P, P, ulSimpleLockOrvantaEn),
      M(P, P, ulWelcomePage), M(P, P, ulWelcomeOrvantaPage), M(P, P, ulRememberFlag), M(P, P, ulAutoLoginFlag),
      M(P, P, ulMailProtocol), M(P, P, ulTerminalEn), M(P, P, ulApplycertOnlineEnable), M(P, P, acEmailAddr),
      M(P, P, ulAppReleaseServerIp), M(P, P, aucIntranetDistinguishServerIp), M(P, P, uSecureBrowserHomepage),
      M(P, P, acClientLowestVersion), M(P, P, acCsrDn), M(P, P, ulAppNumTmp), M(P, P, ulAppNum),
      M(P, P, ulSsidNum), M(P, P, ulMailServerNum), M(P, P, ulUrlNum), M(P, P, ulURLAccessNum),
      M(P, P, ulGatewayIpNum),
      M(S, S, ulOfflineLogOnEn), M(S, S, ulOfflineLogPassNeed), M(S, S, ulAttachmentSaveEn),
      M(S, S, ulAttachmentSendEn), M(S, S, ulAttachmentForwardEn), M(S, S, ulOnlineBrowseEn),
      M(S, S, ulThirdpartymailEn), M(S, S, ulExtendWorkingFileEn), M(S, S, ulUserUploadEn),
      M(S, S, ulUserDownloadEn), M(S, S, ulThirdparatybrowseEn), M(S, S, ulDataIsolationEn),
      M(S, S, ulReduceFlowEn), M(S, S, ulMdmEnable), M(S, S, ulSafeCheckMode), M(S, S, ulIntranetConnectWayFlag),
      M(S, S, ulCheckOuterNetEn), M(S, S, ulIntranetDistinguishType), M(S, S, ulIntranetDistinguishTimeout),
      M(S, S, aucIntranetDistinguishServerIp), M(S, S, ulIntranetDistinguishServerPort), M(S, S, ulSecureMailEn),
      M(S, S, ulSecureMailLandMode), M(S, S, ulWebProxyEn), M(S, S, ulSecureBrowserEn),
      M(S, S, acSecureBrowserHomepage), M(S, S, ulSecureBrowserDefaulZoom), M(S, S, ulSecureBrowserEncoding),
      M(S, S, ulSecureBrowserOpenpagesInOverviewEn), M(S, S, ulSecureBrowserBlockPopUpWindowsEn),
      M(S, S, ulSecureBrowserLocationMessageEn), M(S, S, ulSecureBrowserRememberPasswordsEn),
      M(S, S, ulSecureBrowserJavascriptEn), M(S, S, ulSecureBrowserAcceptCookiesEn), M(S, S, ulUserBrowseEn),
      M(S, S, ulLockTime), M(S, S, ulPermitSendMailEn), M(S, S, ulDataDelete), M(S, S, ulAutoRemeberTable),
      M(S, S, ulAutoRememberPassword), M(S, S, ulAutoLockOrvantaEn), M(S, S, ulSimpleLockOrvantaEn),
      M(S, S, ulWelcomePage), M(S, S, ulWelcomeOrvantaPage), M(S, S, ulMailProtocol), M(S, S, ulTerminalEn),
      M(S, S, ulApplycertOnlineEnable), M(S, S, ulSsidNum), M(S, S, acWelcomeUrl),
  };
#undef M
  // Whole names come first; only a name that is not in the map is taken apart as a list entry.
  if (auto it = readers.find(name); it != readers.end()) return it->second();
  // Entries of the lists: APP<i>.<member>, SSID<i>, SAVEDSSID<i>, RULE0, SRV0,
  // URL0, ACC0, GW<i>.
  const size_t dot = name.find('.');
  // Without a dot, substr up to npos keeps the whole name, so SSID2 has the head SSID2 and an
  // empty field, while APP0.aucName splits into APP0 and aucName.
  const std::string head = name.substr(0, dot);
  const std::string field = dot == std::string::npos ? "" : name.substr(dot + 1);
  // Takes the number behind the prefix, so APP12 gives 12. A head with no digits there makes stoul
  // throw, which fails the test that asked.
  auto index = [&](const char* prefix) { return static_cast<uint32_t>(std::stoul(head.substr(std::strlen(prefix)))); };
  if (head.rfind("APP", 0) == 0) {
    // The app array can be replaced by a parse in another thread, so the lock is held until the
    // field's text has been copied into the returned string.
    std::lock_guard lk(P.stAppMutex);
    const uint32_t i = index("APP");
    // A null array and an index at or past the count both give the marker, so a list that was
    // never opened fails a comparison instead of crashing the test.
    if (P.pstAppArrayTmp == nullptr || i >= P.ulAppNumTmp) return "<none>";
    const MAVLEN_APP_INFO_S& a = P.pstAppArrayTmp[i];
    const std::map<std::string, std::string> fields = {
        {"aucDeviceType", a.aucDeviceType}, {"aucName", a.aucName},       {"aucPath", a.aucPath},
        {"ulType", Str(a.ulType)},          {"aucIconName", a.aucIconName}, {"ulOpenType", Str(a.ulOpenType)},
        {"aucMsgNumUrl", a.aucMsgNumUrl},   {"ulMsgNumEnable", Str(a.ulMsgNumEnable)},
        {"ulSsoEnable", Str(a.ulSsoEnable)}};
    return fields.count(field) != 0 ? fields.at(field) : "<unknown field>";
  }
  if (head.rfind("SAVEDSSID", 0) == 0) {
    const uint32_t i = index("SAVEDSSID");
    // The saved list has its own array and count, so it can differ from the work list read just
    // below.
    return S.pstSsidArray != nullptr && i < S.ulSsidNum ? S.pstSsidArray[i] : "<none>";
  }
  if (head.rfind("SSID", 0) == 0) {
    const uint32_t i = index("SSID");
    return P.pstSsidArray != nullptr && i < P.ulSsidNum ? P.pstSsidArray[i] : "<none>";
  }
  if (head.rfind("GW", 0) == 0) {
    const uint32_t i = index("GW");
    // The bound is the capacity and not ulGatewayIpNum, so an opened list can also be read at a
    // slot that holds no address yet; the width test relies on that slot's text being empty after
    // a refused length.
    return P.pstGatewayIP != nullptr && i < MAVLEN_GATEWAY_IP_NUM ? P.pstGatewayIP[i] : "<none>";
  }
  if (head == "RULE0") {
    // Rule 0 is read whenever the array exists, whatever ulGatewayRuleNum says; a check of the
    // count needs its own lookup through CTX.ulGatewayRuleNum.
    const MAVLEN_MAILSERVER_RULE_S* r = g_stMavlenCTX.pstGatewayRules;
    if (r == nullptr) return "<none>";
    const std::map<std::string, std::string> fields = {
        {"ulSMTPIP", Str(r->ulSMTPIP)},         {"acSmtpDomain", r->acSmtpDomain},
        {"ulSendType", Str(r->ulSendType)},     {"ulSMTPPort", Str(r->ulSMTPPort)},
        {"ulIMAPIP", Str(r->ulIMAPIP)},         {"acImapDomain", r->acImapDomain},
        {"ulIMAPType", Str(r->ulIMAPType)},     {"ulRecvPort", Str(r->ulRecvPort)},
        {"ulServerType", Str(r->ulServerType)}, {"acEasServerAddr", r->acEasServerAddr},
        {"acTravelerWorkPath", r->acTravelerWorkPath}, {"ulEasSslEnable", Str(r->ulEasSslEnable)},
        {"ulEasPort", Str(r->ulEasPort)}};
    return fields.count(field) != 0 ? fields.at(field) : "<unknown field>";
  }
  if (head == "SRV0") {
    const MAVLEN_MAILSERVER_S* s = P.pstMailServerArray;
    if (s == nullptr) return "<none>";
    if (field == "acGroupName") return s->acGroupName;
    if (field == "ulSendType") return Str(s->ulSendType);
    if (field == "acRecvCertification") return s->acRecvCertification;
    return "<unknown field>";
  }
  if (head == "URL0") {
    if (P.pstUrlArray == nullptr) return "<none>";
    // A field other than acName is answered with acUrl, so a misspelled field here gives no
    // unknown-field marker, unlike the app, rule and server entries.
    return field == "acName" ? P.pstUrlArray[0].acName : P.pstUrlArray[0].acUrl;
  }
  if (head == "ACC0") {
    if (P.pstURLAccessList == nullptr) return "<none>";
    return field == "acUrl" ? P.pstURLAccessList[0].acUrl : Str(P.pstURLAccessList[0].ulnPermit);
  }
  // The marker names the member, so a fixture row with an unknown name fails with a readable
  // message. It also fails the hold test, which accepts only 0 or an empty text.
  return "<unknown member " + name + ">";
}

void ResetSaved() {
  // The saved SSID array belongs to the record, so it is freed before the assignment drops the
  // pointer. The cleared record holds null and a count of 0, which makes a second reset harmless.
  std::free(S.pstSsidArray);
  S = MAVLEN_POLICY_CFG_SAVE_S{};
}

class PolicyTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a test independent of what ran before it and leaves nothing for
  // what runs after it.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // Resets the parser's own records first; the saved record, the flags and the context fields
    // below are cleared by hand, so each test starts from 0 and empty texts.
    Mavlen_API_PolicyCfgInit();
    ResetSaved();
    g_ulMavlenPolicyHoldFlag.store(0);
    g_ulMailPolicyConfigInitFlag.store(0);
    g_ulMailEncryptPolicyChanged.store(0);
    g_stMavlenCTX.ulKeepAliveTimer.store(0);
    g_acTmpMdmServerUrl[0] = g_acTmpMdmCertUid[0] = '\0';
    std::memset(g_stMavlenAccountCfg.acUserName, 0, sizeof(g_stMavlenAccountCfg.acUserName));
    // The context texts are cleared under the context's mutex, which covers the rest of this
    // function; an empty first byte is enough, since they are read as C strings.
    std::lock_guard lk(g_mtMavlenCTX);
    for (char* text : {g_stMavlenCTX.acUserID, g_stMavlenCTX.acSessionID, g_stMavlenCTX.acCertName,
                       g_stMavlenCTX.acVtName, g_stMavlenCTX.acEmailAddr}) {
      text[0] = '\0';
    }
  }
  // Takes the text by value because the parser wants a writable, terminated buffer; the caller's
  // string stays as it was and can be parsed again.
  static uint32_t Parse(std::string text) { return Mavlen_API_ParsePolicy(text.data()); }
};

// One row of the fixture's output: the element that was written, the member it should reach, and
// the text Member should return for it.
struct Expectation {
  std::string element, member, expected;
};

// Runs the fixture builder: the document and its expectations.
std::string BuildFixture(std::vector<Expectation>* expectations, std::set<std::string>* elements) {
  // The directory goes away when this function returns, so the document is read into a string
  // before that.
  orv::test::TempDir dir;
  const std::string out = dir.file("policy.xml");
  const auto result = orv::test::RunCommand("python3 " ORV_TEST_DATA_DIR "/policy_fixture.py " + out);
  // An EXPECT is used because an ASSERT can only return from a function without a result. After a
  // failed script the caller's check for an empty document or empty expectations is what stops the
  // test.
  EXPECT_EQ(result.status, 0);
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first two tabs only, so an expected value may itself contain tabs. A row such
    // as vpn, P.ulVpnType, 5 becomes one expectation, and a line with fewer than two tabs that is
    // no element line is skipped.
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    if (line.rfind("#element\t", 0) == 0) {
      // The marker word takes positions 0 to 7 and its tab position 8, so the element's name
      // starts at 9.
      elements->insert(line.substr(a + 1));
    } else if (a != std::string::npos && b != std::string::npos) {
      expectations->push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
  }
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PolicyTest, EveryElementOfTheTableFillsItsMembers) {
  std::vector<Expectation> expectations;
  std::set<std::string> elements;
  std::string doc = BuildFixture(&expectations, &elements);
  ASSERT_FALSE(doc.empty());
  for (const MAVLEN_POLICY_FUNC_S& row : g_stMavlenChildPolicyFunc) {
    // This loop finds table rows the fixture does not cover. The size check after it finds the
    // opposite, elements of the fixture that the table does not have, so a new row needs a new
    // fixture entry.
    EXPECT_EQ(elements.count(row.pcName), 1u) << "fixture lacks " << row.pcName;
  }
  EXPECT_EQ(elements.size(), static_cast<size_t>(MAVLEN_POLICY_FUNC_NUM));
  // Reset has emptied both names, so they are set again before the parse. The parser compares the
  // welcome name with the navigation list, and a name set afterwards would come too late to take
  // that app's URL.
  std::strcpy(g_stMavlenAccountCfg.acUserName, "alice");
  std::strcpy(S.acWelcomeName, "Docs");
  ASSERT_EQ(Mavlen_API_ParsePolicy(doc.data()), 0u);
  // Without this check an empty list would let the loop pass with nothing compared.
  ASSERT_FALSE(expectations.empty());
  for (const Expectation& e : expectations) {
    EXPECT_EQ(Member(e.member), e.expected) << e.element << " -> " << e.member;
  }
}

// Every row marked as held keeps its members while a push message holds the
// policy; the others change. The held elements are typed from the table.
TEST_F(PolicyTest, HoldFlagFromAPushMessageKeepsEveryHeldRow) {
  // Typed by hand and not read from the table's marks, so a mark that is lost or added there shows
  // up as a failure here.
  const std::set<std::string> held = {
      "keeplivetimer", "Email_addr", "vpn", "mdm", "intranet_connectway_flag", "app_release_server_ip",
      "intranet_distinguish_enable", "intranet_distinguish_mode", "intranet_distinguish_type",
      "intranet_distinguish_period", "intranet_distinguish_timeout", "intranet_distinguish_ip",
      "intranet_distinguish_port", "secure_mail_enable", "secure_mail_landmode", "webproxy_enable",
      "secure_browser_enable", "secure_browser_homepage", "secure_browser_font_size",
      "secure_browser_default_zoom", "secure_browser_encoding", "secure_browser_openpages_in_overview_enable",
      "secure_browser_block_pop_up_windows_enable", "secure_browser_adjust_pages_automatically_enable",
      "secure_browser_location_message_enable", "secure_browser_remember_passwords_enable",
      "secure_browser_javascript_enable", "secure_browser_openpages_in_new_label_enable",
      "secure_browser_accept_cookies_enable", "secure_browser_show_security_warning_enable"};
  std::vector<Expectation> expectations;
  std::set<std::string> elements;
  std::string doc = BuildFixture(&expectations, &elements);
  std::strcpy(g_stMavlenAccountCfg.acUserName, "alice");
  std::strcpy(S.acWelcomeName, "Docs");
  // The push callback raises the hold flag even with no message data, and the next line makes sure
  // of it; otherwise the parse would run without a hold and the held rows would fail for the wrong
  // reason.
  ASSERT_EQ(Orvanta_GWMessageCB(nullptr, 0), 0);
  ASSERT_EQ(g_ulMavlenPolicyHoldFlag.load(), 1u);
  g_ulMailPolicyConfigInitFlag.store(0);  // the external-mail rule is checked on its own
  // Held elements are passed over quietly: the parse still returns 0 for the whole document.
  ASSERT_EQ(Mavlen_API_ParsePolicy(doc.data()), 0u);
  size_t keptCount = 0;
  for (const Expectation& e : expectations) {
    if (held.count(e.element) != 0) {
      const std::string now = Member(e.member);
      // Reset left these members at 0 or empty, so any other text means that a held element was
      // stored after all.
      EXPECT_TRUE(now == "0" || now.empty()) << e.element << " -> " << e.member << " = " << now;
      ++keptCount;
    } else {
      EXPECT_EQ(Member(e.member), e.expected) << e.element << " -> " << e.member;
    }
  }
  EXPECT_GT(keptCount, held.size());  // each held element has at least one member checked
}

// One text element with the size of its destination, terminator included: a width of 36 takes 35
// characters. The mode says what becomes of a text of exactly that width.
struct WidthCase {
  const char* prefix;  // opens the list an entry needs
  const char* element;
  uint32_t width;
  enum { kCut, kEmptied, kRefused } mode;
  const char* member;
};

// Each text row at width - 1 and at width: cut keeps width - 1 characters,
// emptied leaves the field empty, refused fails the parse and keeps the old
// value.
TEST_F(PolicyTest, TextWidthsAtWidthMinusOneAndWidth) {
  // These two strings open a list and step to its first entry, which elements such as the app's
  // name or the rule's domain need before they have a place to go.
  const std::string app = "<orvanta_navigation_num>1</orvanta_navigation_num>"
                          "<orvanta_navigation_devicetype>d</orvanta_navigation_devicetype>";
  const std::string rule = "<mailserver_group_num>1</mailserver_group_num><mailserver_group_name>g"
                           "</mailserver_group_name>";
  // The rows keep pointers into app and rule, so both strings must live as long as this table; a
  // temporary string in a row would leave its pointer dangling.
  const std::vector<WidthCase> cases = {
      {"", "userid", 36, WidthCase::kEmptied, "CTX.acUserID"},
      {"", "sessionid", 36, WidthCase::kEmptied, "CTX.acSessionID"},
      {"", "send_mailserver_certification", 128, WidthCase::kEmptied, "CTX.acCertName"},
      {"", "vt_name", 128, WidthCase::kCut, "CTX.acVtName"},
      {"", "Email_addr", 256, WidthCase::kEmptied, "P.acEmailAddr"},
      {"", "app_release_server_ip", 128, WidthCase::kCut, "P.ulAppReleaseServerIp"},
      {"", "intranet_distinguish_ip", 16, WidthCase::kEmptied, "P.aucIntranetDistinguishServerIp"},
      {"", "secure_browser_homepage", 128, WidthCase::kEmptied, "P.uSecureBrowserHomepage"},
      {"", "serverurlmdm", 128, WidthCase::kRefused, "TMP.url"},
      {"", "certuidmdm", 128, WidthCase::kRefused, "TMP.uid"},
      {"", "clientlowestversion", 48, WidthCase::kRefused, "P.acClientLowestVersion"},
      {"", "csr_dn", 256, WidthCase::kRefused, "P.acCsrDn"},
      {"<virtual_gateway_ip/>", "vt-ip", 16, WidthCase::kEmptied, "GW0"},
      {app.c_str(), "orvanta_navigation_name", 288, WidthCase::kEmptied, "APP0.aucName"},
      {app.c_str(), "orvanta_navigation_url", 592, WidthCase::kEmptied, "APP0.aucPath"},
      {app.c_str(), "orvanta_navigation_icon_name", 128, WidthCase::kEmptied, "APP0.aucIconName"},
      {"<orvanta_navigation_num>1</orvanta_navigation_num>", "orvanta_navigation_devicetype", 256,
       WidthCase::kEmptied, "APP0.aucDeviceType"},
      {"<ssid_num>1</ssid_num>", "ssid_name", 128, WidthCase::kEmptied, "SSID0"},
      {"<mailserver_group_num>1</mailserver_group_num>", "mailserver_group_name", 128, WidthCase::kEmptied,
       "SRV0.acGroupName"},
      {rule.c_str(), "send_mailserver_domain", 128, WidthCase::kRefused, "RULE0.acSmtpDomain"},
      {rule.c_str(), "receive_mailserver_domain", 128, WidthCase::kRefused, "RULE0.acImapDomain"},
      {rule.c_str(), "receive_mailserver_certification", 128, WidthCase::kEmptied, "SRV0.acRecvCertification"},
      {rule.c_str(), "eas_server_address", 128, WidthCase::kCut, "RULE0.acEasServerAddr"},
      {rule.c_str(), "notes_traveler_work_path", 128, WidthCase::kCut, "RULE0.acTravelerWorkPath"},
      {"<secure_browser_url_num>1</secure_browser_url_num>", "secure_browser_urlname", 128, WidthCase::kEmptied,
       "URL0.acName"},
      {"<black_and_white_num>1</black_and_white_num>", "black_and_white_url", 128, WidthCase::kEmptied,
       "ACC0.acUrl"},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.element);
    // Each row starts from empty records, so a text found later comes from this row's documents.
    Reset();
    const std::string open = std::string("<p>") + c.prefix + "<" + c.element + ">";
    const std::string close = std::string("</") + c.element + "></p>";
    const std::string fits(c.width - 1, 'a');
    ASSERT_EQ(Parse(open + fits + close), 0u);
    // The longest text that fits must arrive whole. For vt-ip that is 15 characters in a width of
    // 16.
    EXPECT_EQ(Member(c.member), fits);
    // An element that advances its list's cursor gets a fresh list; any
    // other element overwrites the value just stored.
    const bool advancing = std::strcmp(c.element, "vt-ip") == 0 || std::strcmp(c.element, "ssid_name") == 0 ||
                           std::strcmp(c.element, "mailserver_group_name") == 0 ||
                           std::strcmp(c.element, "secure_browser_urlname") == 0 ||
                           std::strcmp(c.element, "black_and_white_url") == 0 ||
                           std::strcmp(c.element, "orvanta_navigation_devicetype") == 0;
    // A different letter tells the second text from the first: after the parse, a means the old
    // value stayed and b means the new one was stored.
    const std::string over(c.width, 'b');
    // An advancing element given twice would move on from the entry being checked, so its long
    // text gets a document of its own. The rows of that kind are all of mode kEmptied; a refused
    // one would find no old value after this reset.
    if (advancing) Reset();
    // In the other rows one document carries both texts. For csr_dn, 255 times a is stored first,
    // then 256 times b is refused with 1 and the first text must still be there.
    const uint32_t rc = advancing ? Parse(open + over + close)
                                  : Parse(open + fits + "</" + c.element + "><" + c.element + ">" + over + close);
    switch (c.mode) {
      case WidthCase::kCut:
        EXPECT_EQ(rc, 0u);
        // The cut text is the new one: a width of 128 leaves 127 times b, so neither the old value
        // nor a longer text remains.
        EXPECT_EQ(Member(c.member), std::string(c.width - 1, 'b'));
        break;
      case WidthCase::kEmptied:
        EXPECT_EQ(rc, 0u);
        // The parse succeeds although the text did not fit, and the old value is gone as well.
        EXPECT_EQ(Member(c.member), "");
        break;
      case WidthCase::kRefused:
        EXPECT_EQ(rc, 1u);
        EXPECT_EQ(Member(c.member), fits);
        break;
    }
  }
}

TEST_F(PolicyTest, DeclarationAndDocumentErrors) {
  // The parser looks for this declaration and starts there; the cases put it at the start, behind
  // junk, or leave it out.
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  struct Case {
    std::string text;
    uint32_t rc;
    const char* vpn;
  } cases[] = {
      {"<p><vpn>5</vpn></p>", 0, "5"},                        // no declaration: parsed from the start
      {"<a><<< junk" + decl + "<p><vpn>6</vpn></p>", 0, "6"},  // text before it is ignored
      {decl + "<p><vpn>7</vpn>", 1, "0"},                      // rejected by the tokenizer
      {decl + "<p><vpn>8</vpn><terminal_enable/><mdm>3</mdm></p>", 1, "8"},  // a failing element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    std::string text = c.text;
    // The part ahead of the declaration, empty when there is none or when it comes first. It is
    // kept to show that the parser leaves those bytes of the caller's buffer unchanged.
    const std::string before = text.substr(0, text.find(decl) == std::string::npos ? 0 : text.find(decl));
    EXPECT_EQ(Mavlen_API_ParsePolicy(text.data()), c.rc);
    // The last two rows differ in how much is kept. A document the tokenizer rejects stores
    // nothing, so vpn stays 0, while a failing element stops the parse with the 8 before it
    // already stored.
    EXPECT_EQ(Member("P.ulVpnType"), c.vpn);
    EXPECT_EQ(Member("P.ulMdmEnable"), "0");  // nothing behind a failure is stored
    EXPECT_EQ(text.substr(0, before.size()), before);
  }
  EXPECT_EQ(Mavlen_API_ParsePolicy(nullptr), 1u);
}

TEST_F(PolicyTest, NumbersAsTheGatewayWritesThem) {
  const struct {
    const char* value;
    uint32_t keepAlive;
  } cases[] = {{"30", 30}, {"  42abc", 42}, {"abc", 0}, {"+7", 7}, {"-1", 0xFFFFFFFFu}};
  // Values read as atoi would read them: leading blanks are skipped, digits count up to the first
  // other character, no digits give 0, and -1 wraps to the largest uint32_t.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting from 99 tells a stored 0, as for abc, from a timer the parse did not touch.
    g_stMavlenCTX.ulKeepAliveTimer.store(99);
    ASSERT_EQ(Parse(std::string("<p><keeplivetimer>") + c.value + "</keeplivetimer></p>"), 0u);
    EXPECT_EQ(P.ulKeepAlive, c.keepAlive);
    // One element fills two places, the policy record and the context's timer, and both must
    // agree.
    EXPECT_EQ(g_stMavlenCTX.ulKeepAliveTimer.load(), c.keepAlive);
  }
  // An empty value changes nothing.
  ASSERT_EQ(Parse("<p><keeplivetimer></keeplivetimer><vpn/></p>"), 0u);
  // The value is the one left by the last row, -1, as nothing is reset between the parses; a new
  // last row changes what is expected here.
  EXPECT_EQ(P.ulKeepAlive, 0xFFFFFFFFu);
}

TEST_F(PolicyTest, DecodingOneLevelOfTheFourEscapes) {
  // A null out means the text must come back unchanged. destSize includes the terminator, so plain
  // with its 5 characters does not fit 5 bytes, while a&amp;bc becomes 4 characters and does.
  const struct {
    std::string in;
    uint32_t destSize;
    const char* out;
  } cases[] = {
      {"a&amp;b", 16, "a&b"},
      {"a&amp;amp;b", 16, "a&amp;b"},  // doubly escaped: one level only
      {"%26amp;", 16, "&amp;"},        // "%26" is decoded after "&amp;"
      {"x%3cy%3e", 16, "x<y>"},
      {"x%3Cy%3E", 16, "x%3Cy%3E"},  // upper case is not decoded
      {"&lt;%20", 16, "&lt;%20"},    // other escapes stay
      {"plain", 16, "plain"},
      {"plain", 5, ""},               // does not fit: empty
      {"a&amp;bc", 5, "a&bc"},        // fits once decoded
      {std::string(591, 'q'), 600, nullptr},
      {std::string(592, 'q'), 600, ""},  // longer than the work buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    // The Z filling makes sure an empty result was written by the call and was not there before
    // it.
    std::vector<char> dest(c.destSize, 'Z');
    // The length is passed without the terminator. In the two long rows the destination of 600 has
    // room for both texts, so only the work buffer separates 591, which passes, from 592, which
    // comes back empty.
    ASSERT_EQ(Orvanta_Transfer(c.in.c_str(), static_cast<uint32_t>(c.in.size()), dest.data(), c.destSize), 0u);
    EXPECT_EQ(std::string(dest.data()), c.out != nullptr ? std::string(c.out) : c.in);
  }
  char dest[4];
  EXPECT_EQ(Orvanta_Transfer(nullptr, 0, dest, sizeof(dest)), 1u);
  EXPECT_EQ(Orvanta_Transfer("a", 1, nullptr, 4), 1u);
}

TEST_F(PolicyTest, NavigationListsAndTheWelcomePage) {
  // Builds one list: its count, then for each app the device type first, because that element
  // moves the cursor to the next entry and the name and URL after it go into that entry. The type
  // is written as 1 for each app.
  auto apps = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    std::string s = "<orvanta_navigation_num>" + std::to_string(list.size()) + "</orvanta_navigation_num>";
    for (const auto& [name, url] : list) {
      s += std::string("<orvanta_navigation_devicetype>x</orvanta_navigation_devicetype><orvanta_navigation_type>1"
                       "</orvanta_navigation_type><orvanta_navigation_name>") +
           name + "</orvanta_navigation_name><orvanta_navigation_url>" + url + "</orvanta_navigation_url>";
    }
    return s;
  };
  std::strcpy(S.acWelcomeName, "Two");
  // Two lists in one document. The welcome name matches an app of the first list only, so the
  // result shows which list is used for the search.
  ASSERT_EQ(Parse("<p>" + apps({{"One", "http://one"}, {"Two", "appschema://two"}}) +
                  apps({{"Three", "http://three"}}) + "</p>"),
            0u);
  EXPECT_EQ(Member("P.ulAppNumTmp"), "1");  // the second list replaced the first
  EXPECT_EQ(Member("APP0.aucName"), "Three");
  EXPECT_EQ(Member("APP0.ulType"), "1");
  EXPECT_EQ(Member("S.acWelcomeUrl"), "null");  // "Two" is not in the last list
  EXPECT_STREQ(S.acWelcomeName, "AppCenter");
  EXPECT_STREQ(S.acWelcomeIcon, "null");

  // A welcome name of the list takes its URL; the type follows the URL.
  std::strcpy(S.acWelcomeName, "Two");
  ASSERT_EQ(Parse("<p>" + apps({{"One", "http://one"}, {"Two", "appschema://two"}}) + "</p>"), 0u);
  // The document said 1, yet the appschema address turns the type into 0; the http address above
  // kept 1.
  EXPECT_EQ(Member("APP1.ulType"), "0");
  EXPECT_STREQ(S.acWelcomeUrl, "appschema://two");

  // Count 0 applies the default unless the name is a built-in page.
  const struct {
    const char* name;
    const char* afterName;
    const char* afterUrl;
  } zero[] = {{"Gone", "AppCenter", "null"},
              {"NoticeCenter", "NoticeCenter", "keep"},
              {"DocumentManager", "DocumentManager", "keep"},
              {"AppCenter", "AppCenter", "keep"}};
  for (const auto& c : zero) {
    SCOPED_TRACE(c.name);
    // The three saved fields get values that no default would write, so each can be seen to be
    // either replaced or left alone.
    std::strcpy(S.acWelcomeName, c.name);
    std::strcpy(S.acWelcomeUrl, "keep");
    S.ulWelcomeSsoEn = 5;
    ASSERT_EQ(Parse("<p><orvanta_navigation_num>0</orvanta_navigation_num></p>"), 0u);
    EXPECT_STREQ(S.acWelcomeName, c.afterName);
    EXPECT_STREQ(S.acWelcomeUrl, c.afterUrl);
    // The sign-on switch goes with the URL: it drops to 0 when the default page is applied and
    // keeps its 5 for the built-in pages.
    EXPECT_EQ(S.ulWelcomeSsoEn, std::strcmp(c.afterUrl, "null") == 0 ? 0u : 5u);
    EXPECT_EQ(P.ulAppNumTmp, 0u);
  }

  // Members before the first advancing element or without a list are ignored.
  Reset();
  // No list has been opened here, so the name has nowhere to go; it is dropped and the parse still
  // succeeds.
  ASSERT_EQ(Parse("<p><orvanta_navigation_name>lost</orvanta_navigation_name></p>"), 0u);
  // The list exists but no device type has moved the cursor onto its first entry, so this name is
  // dropped too.
  ASSERT_EQ(Parse("<p><orvanta_navigation_num>1</orvanta_navigation_num><orvanta_navigation_name>early"
                  "</orvanta_navigation_name></p>"),
            0u);
  // An empty text and not the none marker: the entry was created, just never filled.
  EXPECT_EQ(Member("APP0.aucName"), "");
}

TEST_F(PolicyTest, SsidsWrapAndTheSavedListKeepsTheAnnouncedOnes) {
  // Announces three names and sends four. The fourth wraps round to slot 0 of the work list, where
  // d replaces a, while the saved list takes only the first three.
  ASSERT_EQ(Parse("<p><ssid_num>3</ssid_num><ssid_name>a</ssid_name><ssid_name>b</ssid_name><ssid_name>c"
                  "</ssid_name><ssid_name>d</ssid_name></p>"),
            0u);
  const char* work[] = {"d", "b", "c"};
  const char* saved[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Member("SSID" + std::to_string(i)), work[i]);
    EXPECT_EQ(Member("SAVEDSSID" + std::to_string(i)), saved[i]);
  }
  EXPECT_EQ(S.ulSsidNum, 3u);
  // A count of 0 keeps both lists.
  ASSERT_EQ(Parse("<p><ssid_num>0</ssid_num></p>"), 0u);
  // Both the saved count and its last entry are checked, so neither a cleared count nor a freed
  // array would go unnoticed.
  EXPECT_EQ(S.ulSsidNum, 3u);
  EXPECT_EQ(Member("SAVEDSSID2"), "c");
}

TEST_F(PolicyTest, VirtualGatewayAddressesAcceptFourAndRefuseAFifth) {
  // The empty virtual_gateway_ip element opens the address list; the string is left without its
  // closing tag so that the fifth address can be added to it below.
  std::string four = "<p><virtual_gateway_ip/>";
  for (int i = 1; i <= 4; ++i) four += "<vt-ip>10.0.0." + std::to_string(i) + "</vt-ip>";
  ASSERT_EQ(Parse(four + "</p>"), 0u);
  EXPECT_EQ(P.ulGatewayIpNum, 4u);
  EXPECT_EQ(Member("GW3"), "10.0.0.4");
  // Parses the four again with one more behind them. The fifth fails the parse, and the fourth
  // slot must still hold its own address, so the list neither wraps nor overwrites.
  EXPECT_EQ(Parse(four + "<vt-ip>10.0.0.5</vt-ip></p>"), 1u);
  EXPECT_EQ(Member("GW3"), "10.0.0.4");
  // Without the list an address is ignored.
  Reset();
  EXPECT_EQ(Parse("<p><vt-ip>10.0.0.9</vt-ip></p>"), 0u);
  // The address alone must not create the list, and being ignored it does not fail the parse
  // either.
  EXPECT_EQ(P.pstGatewayIP, nullptr);
}

TEST_F(PolicyTest, MailRulesAndTheirCounts) {
  const std::string rules =
      "<mailserver_group_num>2</mailserver_group_num>"
      "<mailserver_group_name>g1</mailserver_group_name><eas_ssl_enable>2</eas_ssl_enable>"
      "<mailserver_group_name>g2</mailserver_group_name><eas_ssl_enable>1</eas_ssl_enable>"
      "<mailserver_group_name>g3</mailserver_group_name><eas_port>9</eas_port>";
  ASSERT_EQ(Parse("<p>" + rules + "</p>"), 0u);
  // Stops the test when the count is wrong, since the next lines index the rules array up to entry
  // 1.
  ASSERT_EQ(g_stMavlenCTX.ulGatewayRuleNum.load(), 2u);
  // The switch is stored translated: 2 in the document becomes 1 and 1 becomes 0.
  EXPECT_EQ(g_stMavlenCTX.pstGatewayRules[0].ulEasSslEnable, 1u);
  EXPECT_EQ(g_stMavlenCTX.pstGatewayRules[1].ulEasSslEnable, 0u);
  // The port follows the third group name. With only two rules announced it must not land on the
  // second one, whose port stays 0.
  EXPECT_EQ(g_stMavlenCTX.pstGatewayRules[1].ulEasPort, 0u);  // the third rule was not announced
  EXPECT_STREQ(P.pstMailServerArray[1].acGroupName, "g2");
  // Count 0: only the work count changes.
  ASSERT_EQ(Parse("<p><mailserver_group_num>0</mailserver_group_num></p>"), 0u);
  EXPECT_EQ(P.ulMailServerNum, 0u);
  // The work count drops to 0, but the context keeps its two rules, so the two counts may differ
  // after such a document.
  EXPECT_EQ(g_stMavlenCTX.ulGatewayRuleNum.load(), 2u);
}

TEST_F(PolicyTest, ExternalMailSwitchWhileAPushMessageHoldsTheMailPolicy) {
  const struct {
    uint32_t initFlag, saved, value, live, stored, changed;
  } cases[] = {
      {1, 1, 0, 1, 1, 1},  // differs under the push: flagged, saved value kept
      {1, 1, 1, 1, 1, 0},  // same value: stored, no flag
      {0, 1, 0, 0, 0, 0},  // no push: stored
  };
  // In the first row the push holds the policy, 1 is saved and 0 arrives: the live switch takes
  // the saved 1, not the new 0, and the change flag is raised. Without a push the 0 goes to both
  // records and no flag is set.
  for (const auto& c : cases) {
    Reset();
    g_ulMailPolicyConfigInitFlag.store(c.initFlag);
    S.ulThirdpartymailEn = c.saved;
    // 7 is none of the expected values, so the live switch is shown to be written in each row,
    // also where the saved value wins.
    P.ulThirdpartymailEn = 7;
    ASSERT_EQ(Parse("<p><user_thirdpartymail_enable>" + std::to_string(c.value) + "</user_thirdpartymail_enable></p>"),
              0u);
    EXPECT_EQ(P.ulThirdpartymailEn, c.live);
    EXPECT_EQ(S.ulThirdpartymailEn, c.stored);
    EXPECT_EQ(g_ulMailEncryptPolicyChanged.load(), c.changed);
  }
}

TEST_F(PolicyTest, SimpleLockAlsoSetsTheLockSwitch) {
  const struct {
    const char* value;
    uint32_t lock;
  } cases[] = {{"1", 1}, {"0", 0}, {"2", 0}};
  for (const auto& c : cases) {
    Reset();
    ASSERT_EQ(Parse(std::string("<p><auto_lock_password_orvanta_enable>") + c.value +
                    "</auto_lock_password_orvanta_enable></p>"),
              0u);
    EXPECT_EQ(P.ulAutoLockOrvantaEn, c.lock);
    // Only the value 1 turns the lock switch on, in both records. With 2 the lock stays 0,
    // although the simple-lock member keeps the 2 itself.
    EXPECT_EQ(S.ulAutoLockOrvantaEn, c.lock);
    EXPECT_EQ(S.ulSimpleLockOrvantaEn, static_cast<uint32_t>(std::atoi(c.value)));
  }
}

// Two threads parse different documents while a third reads the app arrays
// under the application mutex: each parse is whole, so the reader only ever
// sees apps of one document, and the last parse's values stand together.
TEST_F(PolicyTest, ConcurrentParsesStayWhole) {
  // The vpn value opens the document and the mdm value closes it with the same number, so two
  // parses that mixed would leave the two members different. The tag letter marks the SSIDs and
  // the app names.
  auto doc = [](char tag, int apps, int vpn) {
    std::string s = "<p><vpn>" + std::to_string(vpn) + "</vpn><ssid_num>2</ssid_num><ssid_name>" + tag +
                    "</ssid_name><ssid_name>" + tag + "</ssid_name><orvanta_navigation_num>" + std::to_string(apps) +
                    "</orvanta_navigation_num>";
    for (int i = 0; i < apps; ++i) {
      s += "<orvanta_navigation_devicetype>d</orvanta_navigation_devicetype><orvanta_navigation_name>" +
           std::string(1, tag) + std::to_string(i) + "</orvanta_navigation_name>";
    }
    return s + "<mdm>" + std::to_string(vpn) + "</mdm></p>";
  };
  // The app counts differ on purpose: 3 or 5 tells the reader which document an array belongs to.
  const std::string a = doc('a', 3, 1), b = doc('b', 5, 2);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto parser = [&](const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      // The parser writes into its buffer's owner, so each round hands it a fresh copy and the
      // text stays ready for the next round.
      std::string copy = text;
      if (Mavlen_API_ParsePolicy(copy.data()) != 0) failures.fetch_add(1);
    }
  };
  std::thread reader([&] {
    while (!done.load()) {
      std::lock_guard lk(P.stAppMutex);
      // No list yet; continue leaves the scope, which releases the mutex and lets a parser in.
      if (P.pstAppArrayTmp == nullptr) continue;
      const char tag = P.ulAppNumTmp == 3 ? 'a' : 'b';
      // Looks only at entries the cursor has reached, and also stays below the count. An entry
      // whose device type was stored but whose name was not has an empty name, which the next line
      // accepts.
      for (int32_t i = 0; i <= P.lAppPoint && i < static_cast<int32_t>(P.ulAppNumTmp); ++i) {
        if (P.pstAppArrayTmp[i].aucName[0] != '\0' && P.pstAppArrayTmp[i].aucName[0] != tag) failures.fetch_add(1);
      }
    }
  });
  // Each thread gets its own copy of the text, while the failure counter is shared and therefore
  // atomic.
  std::thread t1(parser, a), t2(parser, b);
  t1.join();
  t2.join();
  // The reader loops until this flag is set, so it must be set before the join; setting it after
  // both parsers are done keeps the reader running through all their work.
  done.store(true);
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Which thread finishes last is open, so the vpn value names the winner, and the mdm value, the
  // app count and the saved SSID must all belong to that same document.
  const char tag = P.ulVpnType == 1 ? 'a' : 'b';
  EXPECT_EQ(P.ulMdmEnable, P.ulVpnType);
  EXPECT_EQ(P.ulAppNumTmp, tag == 'a' ? 3u : 5u);
  EXPECT_EQ(Member("SAVEDSSID1"), std::string(1, tag));
}

}  // namespace
