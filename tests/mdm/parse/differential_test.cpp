// The plist readers against Python's plistlib: seeded documents written and
// read back by plistlib (plist_gen.py), whose values the readers must give.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mdm/common/common.h"
#include "mdm/parse/parse.h"
#include "support/process.h"

namespace {

// One line of an expectation file. The tag tells a test how to use the other two fields; the key
// stays empty on lines that carry only a tag and a value.
struct Line {
  std::string tag, key, value;
};

// Binary mode keeps the bytes as they were written. A file that can't be opened gives an empty
// string, not a failure at this point.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits each line at its first two tabs only, so a value may hold further tabs.
// "V<tab>PasswordEnable<tab>1" gives tag V, key PasswordEnable and value 1; "U<tab>abc" has no
// second tab and gives tag U, an empty key and value abc.
std::vector<Line> ReadExpect(const std::string& path) {
  std::vector<Line> lines;
  std::istringstream in(ReadFile(path));
  std::string text;
  while (std::getline(in, text)) {
    Line l;
    const size_t a = text.find('\t');
    l.tag = text.substr(0, a);
    const size_t b = text.find('\t', a + 1);
    if (b == std::string::npos) {
      l.value = text.substr(a + 1);
    } else {
      l.key = text.substr(a + 1, b - a - 1);
      l.value = text.substr(b + 1);
    }
    lines.push_back(l);
  }
  return lines;
}

// The list is circular with the head as its sentinel: the walk ends on coming back to the head,
// and an empty list, whose head points to itself, gives no names. The order returned is the list's
// own, which the policy test relies on.
std::vector<std::string> Names(KVY_DLIST_S* head) {
  std::vector<std::string> names;
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) names.emplace_back(MDM_NameNodeOf(l)->acName);
  return names;
}

// Counts bytes, not characters, so a multi-byte character can be split, as it is in a reader that
// truncates by buffer size. A shorter string comes back whole.
std::string Cut(const std::string& s, size_t n) { return s.substr(0, n); }

// The generator runs once for the suite and the tests share its directory, reading document i of
// their own kind. The seed is fixed in the command, so a failing index can be looked at again in a
// later run.
class Generated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orv::test::TempDir();
    const auto r = orv::test::RunCommand("python3 " ORV_TEST_DATA_DIR "/plist_gen.py 20261213 " + dir_->path());
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The number is padded to three digits and has to agree with the generator's file names: kind
  // "policy", index 7 and extension "xml" give "policy_007.xml".
  static std::string File(const char* kind, int i, const char* ext) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%03d.%s", kind, i, ext);
    return dir_->file(name);
  }
  static orv::test::TempDir* dir_;
};
orv::test::TempDir* Generated::dir_ = nullptr;

int64_t Int(const std::string& v) { return std::stoll(v); }
// Only the exact text "true" maps to the allow constant; a key that is absent must be handled by
// the caller, since absence is a third state.
uint32_t Ctrl(const std::string& v) { return v == "true" ? MDM_CTRL_POLICY_ALLOW : MDM_CTRL_POLICY_UNALLOW; }

// Each document is parsed into a fresh policy, and the fields are then compared with the
// expectation lines, including the defaults that must survive when a key is absent.
TEST_F(Generated, PoliciesReadAsPlistlibReadsThem) {
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE("policy " + std::to_string(i));
    const std::string xml = ReadFile(File("policy", i, "xml"));
    MDM_POLICY_S policy;
    ASSERT_EQ(MDM_Parse_InitMdmPolicy(&policy), 0u);
    ASSERT_EQ(MDM_Parse_Policy(xml.c_str(), &policy), 0u);
    std::map<std::string, std::string> first;
    std::map<std::string, std::vector<std::string>> lists;
    for (const Line& l : ReadExpect(File("policy", i, "expect"))) {
      // A later V line with the same key replaces the earlier value.
      if (l.tag == "V") first[l.key] = l.value;
      // Lines a, b, c become c, b, a here, because the parsed lists are compared in walking order
      // from the head.
      if (l.tag == "L") lists[l.key].insert(lists[l.key].begin(), l.value);  // newest first
    }
    // The second argument is the value the field must keep when the document lacks the key: 10 for
    // IllegalActCheckTime, 0 for the others read this way.
    auto intOr = [&](const char* key, int64_t otherwise) {
      return first.count(key) ? Int(first[key]) : otherwise;
    };
    EXPECT_EQ(policy.lAllowPasswordPolicy, intOr("PasswordEnable", 0));
    EXPECT_EQ(policy.ulPostLocationEn, intOr("PostLocationEn", 0));
    EXPECT_EQ(policy.lPasswordCheckFailHandle, intOr("PasswordCheckFailHandle", 0));
    EXPECT_EQ(policy.ulOSVersionHandler, intOr("OSVersionHandler", 0));
    EXPECT_EQ(policy.lRestrictRootHandle, intOr("RestrictRootHandle", 0));
    // Depends on the key's presence alone: 1 when it is given, even with value 0, and 2 when it is
    // absent.
    EXPECT_EQ(policy.ulRootCtrl, first.count("RestrictRootHandle") ? 1u : 2u);
    EXPECT_EQ(policy.ulChangeSIMHandle, intOr("ChangeSIMHandle", 0));
    EXPECT_EQ(policy.lBlackListHandle, intOr("BlackListHandle", 0));
    EXPECT_EQ(policy.lWhiteListHandle, intOr("WhiteListHandle", 0));
    EXPECT_EQ(policy.ulDeactivateAction, intOr("DeactivateAction", 0));
    EXPECT_EQ(policy.lIllegalActCheckTime, intOr("IllegalActCheckTime", 10));
    EXPECT_EQ(policy.lSsidHandle, intOr("SsidHandle", 0));
    // Three outcomes: 0 for an absent key, otherwise the allow or unallow constant. GPSLocation
    // below differs, as absent and false both read as 0.
    EXPECT_EQ(policy.ulExcludeWhitelistAsBlacklist, first.count("WhitelistMode") ? Ctrl(first["WhitelistMode"]) : 0u);
    EXPECT_EQ(policy.lAllowSsid, first.count("allowSsid") ? Ctrl(first["allowSsid"]) : 0u);
    EXPECT_EQ(policy.ulGPSLocation, first.count("GPSLocation") ? (first["GPSLocation"] == "true" ? 1u : 0u) : 0u);
    // Indexing the map with an absent key yields an empty string, so a document without a version
    // must leave ucVer empty.
    EXPECT_EQ(std::string(policy.ucVer), Cut(first["IOSVersionType"], 23));
    auto cutAll = [](std::vector<std::string> v) {
      for (auto& s : v) s = Cut(s, 63);
      return v;
    };
    EXPECT_EQ(Names(&policy.stWhiteList), cutAll(lists["RequiredAppID"]));
    EXPECT_EQ(Names(&policy.stBlackList), cutAll(lists["UnallowedAppID"]));
    EXPECT_EQ(Names(&policy.stPackageList), cutAll(lists["AppPackageName"]));
    std::vector<std::string> ssids;
    // An SSID that is too long is dropped whole, unlike the names above, which are cut: 63 bytes
    // are kept, 64 are left out of the list.
    for (const std::string& s : lists["Ssid"]) {
      if (s.size() < 64) ssids.push_back(s);
    }
    EXPECT_EQ(Names(&policy.stSsidList), ssids);
    MDM_Parse_ResetMdmPolicy(&policy);
    MDM_Mutex_Destroy(&policy.stLock);
  }
}

TEST_F(Generated, CommandsReadAsPlistlibReadsThem) {
  auto cmd = std::make_unique<MDM_CMD_S>();
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    const std::string xml = ReadFile(File("cmd", i, "xml"));
    // The one record serves all rounds, so it is cleared first; otherwise a field the parser
    // leaves alone would still show the previous command's value.
    std::memset(cmd.get(), 0, sizeof(MDM_CMD_S));
    ASSERT_EQ(MDM_Parse_Cmd(xml.c_str(), cmd.get()), 0u);
    for (const Line& l : ReadExpect(File("cmd", i, "expect"))) {
      if (l.tag == "U") {
        EXPECT_EQ(std::string(cmd->acCommandUUID), Cut(l.value, 63));
      }
      if (l.tag == "R") {
        EXPECT_EQ(std::string(cmd->acRequestType), Cut(l.value, 63));
      }
      if (l.tag[0] != 'C') continue;
      // Every member of the Command dict reads from the command data.
      int32_t b = -1;
      // Starting at -1 makes an untouched boolean fail, since the expected value is 0 or 1.
      int64_t n = -1;
      char text[128];
      // One call offers an output for each kind of value; the tag then decides which is compared.
      // Text is compared uncut, so a generated value has to fit the 128-byte buffer with its
      // terminator.
      ASSERT_EQ(MDM_Parse_GetMdmXmlValue(cmd->acData, l.key.c_str(), &b, &n, text, sizeof text), 0u) << l.key;
      if (l.tag == "CB") {
        EXPECT_EQ(b, l.value == "true" ? 1 : 0) << l.key;
      } else if (l.tag == "CI") {
        EXPECT_EQ(n, Int(l.value)) << l.key;
      } else {
        EXPECT_EQ(std::string(text), l.value) << l.key;
      }
    }
    // Parsing alone must not choose a handler: the pointer is still null from the clearing above.
    EXPECT_EQ(cmd->pfnExecute, nullptr);
  }
}

// Building a std::string from a null pointer is undefined, and the marker also keeps a missing
// string apart from an empty one.
std::string Text(const char* p) { return p == nullptr ? std::string("<null>") : std::string(p); }

// A record field by its plist key, as text in the expectation's form.
std::string WifiField(const MDM_WIFI_S& w, const std::string& k) {
  if (k == "AutoJoin") return w.ulAutoJoin ? "true" : "false";
  if (k == "HIDDEN_NETWORK") return w.ulHiddenNetwork ? "true" : "false";
  if (k == "PayloadVersion") return std::to_string(w.lPayloadVersion);
  if (k == "EncryptionType") return Text(w.pcEncryptionType);
  if (k == "PayloadCertificateUUID") return Text(w.pcPayloadCertificateUUID);
  if (k == "UserCertName") return Text(w.pcUserCertName);
  if (k == "Password") return Text(w.pcPassword);
  if (k == "PayloadDescription") return Text(w.pcPayloadDescription);
  if (k == "PayloadDisplayName") return Text(w.pcPayloadDisplayName);
  if (k == "PayloadIdentifier") return Text(w.pcPayloadIdentifier);
  if (k == "PayloadType") return Text(w.pcPayloadType);
  if (k == "PayloadUUID") return Text(w.pcPayloadUUID);
  if (k == "ProxyType") return Text(w.pcProxyType);
  if (k == "SSID_STR") return Text(w.pcSSID);
  // An unmapped key becomes a visible mismatch in the calling test, so a key added to the
  // generator needs a line here. The three functions below do the same.
  return "<unknown " + k + ">";
}

std::string EapField(const MDM_WIFI_EAP_S& e, const std::string& k) {
  if (k == "EAPFASTProvisionPAC") return e.ulEAPFASTProvisionPAC ? "true" : "false";
  if (k == "EAPFASTProvisionPACAnonymously") return e.ulEAPFASTProvisionPACAnonymously ? "true" : "false";
  if (k == "EAPFASTUsePAC") return e.ulEAPFASTUsePAC ? "true" : "false";
  if (k == "OneTimeUserPassword") return e.ulOneTimeUserPassword ? "true" : "false";
  if (k == "OuterIdentity") return Text(e.pcOuterIdentity);
  if (k == "TTLSInnerAuthentication") return Text(e.pcTTLSInnerAuthentication);
  if (k == "UserName") return Text(e.pcUserName);
  if (k == "UserPassword") return Text(e.pcUserPassword);
  return "<unknown " + k + ">";
}

std::string CertField(const MDM_CERT_S& c, const std::string& k) {
  if (k == "PayloadVersion") return std::to_string(c.lPayloadVersion);
  if (k == "PayloadCertificateFileName") return Text(c.pcPayloadCertificateFileName);
  if (k == "PayloadContent") return Text(c.pcPayloadContent);
  if (k == "PayloadDescription") return Text(c.pcPayloadDescription);
  if (k == "PayloadDisplayName") return Text(c.pcPayloadDisplayName);
  if (k == "PayloadIdentifier") return Text(c.pcPayloadIdentifier);
  if (k == "PayloadType") return Text(c.pcPayloadType);
  if (k == "Password") return Text(c.pcPassword);
  if (k == "PayloadUUID") return Text(c.pcPayloadUUID);
  return "<unknown " + k + ">";
}

std::string ConfigField(const MDM_CONFIG_S& c, const std::string& k) {
  if (k == "PayloadVersion") return std::to_string(c.lPayloadVersion);
  if (k == "PayloadRemovalDisallowed") return c.ulPayloadRemovalDisallowed ? "true" : "false";
  if (k == "PayloadDescription") return Text(c.pcPayloadDescription);
  if (k == "PayloadDisplayName") return Text(c.pcPayloadDisplayName);
  if (k == "PayloadIdentifier") return Text(c.pcPayloadIdentifier);
  if (k == "PayloadType") return Text(c.pcPayloadType);
  if (k == "PayloadUUID") return Text(c.pcPayloadUUID);
  return "<unknown " + k + ">";
}

// Integers are turned into decimal text so that both kinds of item can be compared with the
// expectation's strings, in list order.
std::vector<std::string> ArrayTexts(KVY_DLIST_S* head) {
  std::vector<std::string> out;
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    const MDM_ARRAY_NODE_S* n = MDM_ArrayNodeOf(l);
    out.push_back(n->ulType == MDM_ARRAY_INTEGER ? std::to_string(n->lValue) : Text(n->pcValue));
  }
  return out;
}

// Walks the expectation lines as a small state machine: S or N moves on to the next payload node,
// and the F, E and A lines after it describe that node. T lines belong to the profile itself.
TEST_F(Generated, ProfilesBuildTheTreePlistlibReads) {
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE("profile " + std::to_string(i));
    const std::string xml = ReadFile(File("profile", i, "xml"));
    auto* config = static_cast<MDM_CONFIG_S*>(createDictStruct(xml.c_str(), g_MdmConfigMpt, sizeof(MDM_CONFIG_S)));
    ASSERT_NE(config, nullptr);
    std::vector<MDM_ARRAY_NODE_S*> nodes;
    for (KVY_DLIST_S* l = config->stPayloadContent.next; l != &config->stPayloadContent; l = l->next) {
      nodes.push_back(MDM_ArrayNodeOf(l));
    }
    size_t at = 0;
    MDM_ARRAY_NODE_S* node = nullptr;
    std::map<std::string, std::vector<std::string>> arrays;
    // Array items arrive one per line, so they can be compared only once the node's lines have
    // ended. An array with no A lines is looked up as empty and must be empty in the tree too.
    auto checkArrays = [&] {
      if (node == nullptr || node->ulType != MDM_TYPE_WIFI) return;
      MDM_WIFI_EAP_S& eap = node->stWifi.stEAPClientConfiguration;
      EXPECT_EQ(ArrayTexts(&eap.stAcceptEAPTypes), arrays["AcceptEAPTypes"]);
      EXPECT_EQ(ArrayTexts(&eap.stPayloadCertificateAnchorUUID), arrays["PayloadCertificateAnchorUUID"]);
      EXPECT_EQ(ArrayTexts(&eap.stTLSTrustedServerNames), arrays["TLSTrustedServerNames"]);
      arrays.clear();
    };
    for (const Line& l : ReadExpect(File("profile", i, "expect"))) {
      if (l.tag == "T") {
        EXPECT_EQ(ConfigField(*config, l.key), l.value) << l.key;
      }
      if (l.tag == "S" || l.tag == "N") {
        // Must run before node moves on, or the collected items would be compared with the next
        // payload.
        checkArrays();
        ASSERT_LT(at, nodes.size());
        node = nodes[at++];
        if (l.tag == "S") {
          EXPECT_EQ(node->ulType, MDM_ARRAY_STRING);
          EXPECT_EQ(Text(node->pcValue), l.value);
          // A plain string item has no fields, so an F or E line after it fails the null check.
          node = nullptr;
        } else {
          // Fatal on a mismatch, because the type decides whether the F lines read stWifi or
          // stCert.
          ASSERT_EQ(node->ulType, static_cast<uint32_t>(std::stoul(l.value)));
        }
      }
      if (l.tag == "F") {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->ulType == MDM_TYPE_WIFI ? WifiField(node->stWifi, l.key) : CertField(node->stCert, l.key),
                  l.value)
            << l.key;
      }
      if (l.tag == "E") {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(EapField(node->stWifi.stEAPClientConfiguration, l.key), l.value) << l.key;
      }
      if (l.tag == "A") arrays[l.key].push_back(l.value);
    }
    // The last node has no S or N line after it to trigger its array check.
    checkArrays();
    EXPECT_EQ(at, nodes.size()) << "nodes the builder made beyond plistlib's payloads";
    MDM_ConfigDestory(config);
  }
}

}  // namespace
