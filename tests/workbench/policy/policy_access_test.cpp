// The stores and getters beside the policy: pending MDM values, the plain
// "mdmmaincfg" file (bytes read back with cat), the inverted switches and the
// mail-server getters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "security/doclist/mavlen.h"
#include "support/process.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"

namespace {

// Checks that the pending MDM values and the saved file stay in step, and that the policy getters
// answer from the global records. The file tests share this fixture: it points g_homePath at a
// temporary directory, fills the pending globals, and lets a test call the save or the change
// check and compare the file's raw bytes. The getter tests set or parse values into process-wide
// records, so state carries over between them unless a test resets it.
class MdmMainCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(g_homePath, sizeof(g_homePath), "%s", home_.path().c_str());
    ASSERT_EQ(mkdir((home_.path() + "/Orvanta").c_str(), 0700), 0);
    path_ = home_.path() + "/Orvanta/mdmmaincfg";
  }
  static void Pending(const char* url, const char* uid, const char* port) {
    std::snprintf(g_acTmpMdmServerUrl, sizeof(g_acTmpMdmServerUrl), "%s", url);
    std::snprintf(g_acTmpMdmCertUid, sizeof(g_acTmpMdmCertUid), "%s", uid);
    std::snprintf(g_acTmpMdmSslPort, sizeof(g_acTmpMdmSslPort), "%s", port);
  }
  // A file that is not there gives an empty text, because cat's error goes to /dev/null. A test
  // that compares with an old file therefore first makes sure the old text is not empty.
  std::string Cat() const { return orv::test::RunCommand("cat '" + path_ + "' 2>/dev/null").output; }

  orv::test::TempDir home_;
  std::string path_;
};

TEST_F(MdmMainCfg, SavedBytesFollowThePort) {
  const struct {
    const char* port;
    const char* text;
  } cases[] = {
      {"443", "mdmserverurl=https://m/e;\r\nmdmcertuid=u1;\r\n"},
      {"", "mdmserverurl=https://m/e;\r\nmdmcertuid=u1;\r\nmdmsslport=;\r\n"},
      {"8443", "mdmserverurl=https://m/e;\r\nmdmcertuid=u1;\r\nmdmsslport=8443;\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    Pending("https://m/e", "u1", c.port);
    // Port 443 leaves the port line out, while an empty port still writes the line with no value.
    Orvanta_API_SaveMdmCertUidAndServerUrl();
    EXPECT_EQ(Cat(), c.text);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The pending values were just written, so the change check must find the file equal to them,
    // whichever form the port line took.
    EXPECT_EQ(Orvanta_API_CheckMdmMainCfgChange(), 0u);
  }
  // The temporary sibling never stays behind.
  EXPECT_NE(access((path_ + ".new").c_str(), F_OK), 0);
}

TEST_F(MdmMainCfg, NothingIsWrittenWithoutBothValuesAndAFailedWriteKeepsTheOldFile) {
  Pending("https://m/e", "u1", "443");
  Orvanta_API_SaveMdmCertUidAndServerUrl();
  const std::string old = Cat();
  ASSERT_FALSE(old.empty());
  for (const auto& [url, uid] : {std::pair{"", "u2"}, std::pair{"https://x", ""}}) {
    // Each round has one value present and the other empty, and neither alone may replace the
    // file.
    Pending(url, uid, "443");
    Orvanta_API_SaveMdmCertUidAndServerUrl();
    EXPECT_EQ(Cat(), old);
  }
  // The temporary sibling cannot be created: the old file stays whole.
  ASSERT_EQ(mkdir((path_ + ".new").c_str(), 0700), 0);
  // A directory now holds the name of the temporary file, and a directory cannot be opened for
  // writing.
  Pending("https://new", "u3", "8443");
  Orvanta_API_SaveMdmCertUidAndServerUrl();
  EXPECT_EQ(Cat(), old);
}

TEST_F(MdmMainCfg, ChangeCheck) {
  const char* saved = "mdmserverurl=https://m/e;\r\nmdmcertuid=u1;\r\n";
  const struct {
    const char* file;  // null: no file
    const char* url;
    const char* uid;
    const char* port;
    uint32_t changed;
  } cases[] = {
      {nullptr, "https://m/e", "u1", "443", 0},  // no file: nothing to compare
      {saved, "", "", "443", 0},                 // nothing pending
      {saved, "https://m/e", "u1", "443", 0},
      {saved, "https://m/f", "u1", "443", 1},    // one character
      {saved, "https://m/e", "u1", "8443", 1},   // the port line is added
      {"mdmserverurl=https://m/e;\r\nmdmcertuid=u1;\r\nx", "https://m/e", "u1", "443", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(none)");
    std::remove(path_.c_str());
    if (c.file != nullptr) std::ofstream(path_, std::ios::binary) << c.file;
    Pending(c.url, c.uid, c.port);
    // The comparison covers the whole text: a single x after otherwise matching lines counts as a
    // change.
    EXPECT_EQ(Orvanta_API_CheckMdmMainCfgChange(), c.changed);
  }
}

TEST(PendingMdm, SettersKeepOneTo127Characters) {
  const struct {
    size_t length;
    uint32_t rc;
  } cases[] = {{0, 1}, {1, 0}, {127, 0}, {128, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'k');
    // The old text must be seen again after a refused length, which shows that 0 and 128
    // characters leave the globals alone.
    std::strcpy(g_acTmpMdmServerUrl, "before");
    std::strcpy(g_acTmpMdmCertUid, "before");
    EXPECT_EQ(Orvanta_API_SetTmpMDMServerUrl(text.c_str(), static_cast<uint32_t>(c.length)), c.rc);
    EXPECT_EQ(Orvanta_API_SetTmpMDMCertUid(text.c_str(), static_cast<uint32_t>(c.length)), c.rc);
    EXPECT_EQ(std::string(g_acTmpMdmServerUrl), c.rc == 0 ? text : "before");
    EXPECT_EQ(std::string(g_acTmpMdmCertUid), c.rc == 0 ? text : "before");
  }
  EXPECT_EQ(Orvanta_API_SetTmpMDMServerUrl(nullptr, 3), 1u);
  EXPECT_EQ(Orvanta_API_SetTmpMDMCertUid(nullptr, 3), 1u);
}

TEST(PolicyGetters, InvertedSwitchesAndTheLowestVersion) {
  const struct {
    uint32_t value, answer;
  } cases[] = {{1, 0}, {0, 1}, {2, 1}};
  // Only the value 1 gives 0; both 0 and 2 give 1, so the getters compare with 1 and do not just
  // negate.
  for (const auto& c : cases) {
    g_stMavlenPolicyCfgSave.ulMdmEnable = c.value;
    g_stMavlenPolicyCfgSave.ulPostLocationEn = c.value;
    EXPECT_EQ(Mavlen_API_GetMdmEnablePolicy(), c.answer);
    EXPECT_EQ(Mavlen_API_GetPostLocationEn(), c.answer);
  }
  std::strcpy(g_stMavlenPolicyCfg.acClientLowestVersion, "5.2.1");
  EXPECT_STREQ(Orvanta_API_GetLowestVersionConf(), "5.2.1");
  EXPECT_EQ(Orvanta_API_GetNetChangeEnableFlg(), 1u);  // on until the login handler says otherwise
  Orvanta_API_SetNetChangeEnableFlg(0);
  EXPECT_EQ(Orvanta_API_GetNetChangeEnableFlg(), 0u);
  // Puts the process-wide flag back to its default for tests that run later.
  Orvanta_API_SetNetChangeEnableFlg(1);
}

TEST(PolicyGetters, MailServerTypeAndAutoDiscovery) {
  Mavlen_API_PolicyCfgInit();
  char doc[] = "<p><mailserver_group_num>2</mailserver_group_num><mailserver_group_name>a</mailserver_group_name>"
               "<mail_server_type>3</mail_server_type><mailserver_group_name>b</mailserver_group_name></p>";
  // The parse creates the rules array with two entries; the loop below writes into entry 0 and
  // depends on the array being there.
  ASSERT_EQ(Mavlen_API_ParsePolicy(doc), 0u);
  const struct {
    uint32_t manual, gatewayType, rules, firstType, type, discover;
  } cases[] = {
      {1, 7, 2, 3, 7, 1},  // set by hand: the gateway record's type, no discovery
      {0, 7, 2, 3, 3, 0},  // the policy's first rule
      {0, 7, 2, 1, 1, 1},  // first rule of type 1: no discovery
      {0, 7, 1, 3, 3, 1},  // fewer than two rules
  };
  for (const auto& c : cases) {
    g_stMavlenGatewayCfg.ulMailServerManualEnable = c.manual;
    g_stMavlenGatewayCfg.ulServerType = c.gatewayType;
    // Only the count changes here, not the array, and no row announces more than the two entries
    // that were parsed.
    g_stMavlenCTX.ulGatewayRuleNum.store(c.rules);
    g_stMavlenCTX.pstGatewayRules[0].ulServerType = c.firstType;
    EXPECT_EQ(Orvanta_API_GetMailServerType(), c.type);
    // The flag is 0 in just the one row where the type is not set by hand, two rules exist and the
    // first is not of type 1.
    EXPECT_EQ(Orvanta_API_GetAutoDiscoverEnableCfgFlg(), c.discover);
  }
  Mavlen_API_PolicyCfgInit();
  // Clearing the record turns the manual switch off, so the 1 expected next comes from the rule
  // count.
  g_stMavlenGatewayCfg = MAVLEN_GATEWAY_CFG_S{};
  EXPECT_EQ(Orvanta_API_GetAutoDiscoverEnableCfgFlg(), 1u);  // no rules at all
}

}  // namespace
