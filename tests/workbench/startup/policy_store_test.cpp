// The policy's stores over the real encrypted store in a temporary home: the
// parse-and-save entry with its user-log lines, the auto Wi-Fi record and the
// single sign-on parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "security/crypt/app_crypt.h"
#include "support/log_tail.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/config_env.h"

namespace {

// Returns the complete user log, read in binary so that offsets match the bytes on disk. A log
// that cannot be opened gives an empty string, which lets a caller take the size 0 as a valid
// starting offset.
std::string UserLog() {
  std::ifstream in(orv::test::LogTail::folder() + "/user_log.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PolicyStore : public cfgtest::ConfigHome {
 protected:
  // The policy and both flags are globals shared by the tests of this program, so they are reset
  // after the home exists and before each test body. TearDown resets the policy again while the
  // home is still in place.
  void SetUp() override {
    cfgtest::ConfigHome::SetUp();
    Mavlen_API_PolicyCfgInit();
    g_ulMavlenPolicyHoldFlag.store(0);
    g_ulMailPolicyConfigInitFlag.store(0);
  }
  void TearDown() override {
    Mavlen_API_PolicyCfgInit();
    cfgtest::ConfigHome::TearDown();
  }
};

TEST_F(PolicyStore, ParseAndSaveWritesTheSavedPolicyAndTheUserLog) {
  orv::test::LogTail log;  // starts the log service
  // The log may already hold text from earlier tests. Both searches below start at this offset, so
  // only lines added from here on can satisfy them.
  const size_t before = UserLog().size();
  char doc[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><p><user_offline_enable>1</user_offline_enable>"
               "<mdm>1</mdm><ssid_num>2</ssid_num><ssid_name>corp</ssid_name><ssid_name>lab</ssid_name></p>";
  ASSERT_EQ(Orvanta_API_ParseAndSavePolicy(doc), 0u);
  const std::string saved = Stored("/Orvanta/config/policysave");
  // The saved record uses other names than the XML: user_offline_enable becomes offlineLogin and
  // mdm becomes mdmEn. The repeated ssid_name elements are numbered from 0 in document order, so
  // corp is ssid0 and lab is ssid1.
  for (const char* line : {"offlineLogin = 1\r\n", "mdmEn = 1\r\n", "ssidNum = 2\r\nssid0 = corp\r\nssid1 = lab\r\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in " << saved;
  }
  EXPECT_NE(UserLog().find("Saving user policy.", before), std::string::npos);

  // A failing parse saves nothing and says so.
  char bad[] = "<p><mdm>0</mdm><terminal_enable></terminal_enable></p>";
  EXPECT_EQ(Orvanta_API_ParseAndSavePolicy(bad), 1u);
  // The bad document carries a readable mdm of 0 ahead of the empty element. Comparing the full
  // text shows that this value did not reach the store either.
  EXPECT_EQ(Stored("/Orvanta/config/policysave"), saved);
  EXPECT_NE(UserLog().find("Failed to parse user policy.", before), std::string::npos);
  EXPECT_EQ(Orvanta_API_ParseAndSavePolicy(nullptr), 1u);
}

TEST_F(PolicyStore, AutoWifiSwitchRoundTripsWithoutALineEnd) {
  // Store and Stored take the path inside the home, while the policy functions want the full path
  // that Path builds.
  const std::string path = Path("/Orvanta/encodeconfig/autowificonfig");
  Orvanta_API_AutoWiFiConfigInit();
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 2u);  // never set
  Store("/Orvanta/encodeconfig/autowificonfig", "x = 1");  // makes the folder
  for (uint32_t value : {0u, 1u}) {
    ASSERT_EQ(Orvanta_API_AutoWiFiConfigWrite(path.c_str(), value), 0u);
    // The whole file is compared, so a trailing CR LF would fail, and so would anything left of
    // the earlier "x = 1".
    EXPECT_EQ(Stored("/Orvanta/encodeconfig/autowificonfig"), "autoConfigWiFi = " + std::to_string(value));
    Orvanta_API_AutoWiFiConfigInit();
    EXPECT_EQ(g_ulAutoWifiConfig.load(), value);
  }
  // The first record holding the key wins; other keys are passed over.
  Store("/Orvanta/encodeconfig/autowificonfig", "other = 5\r\n \r\nAUTOCONFIGWIFI = 1\r\n \r\nautoConfigWiFi = 0");
  // The value starts at 9, a number the file does not contain, so the 1 checked below must come
  // from the read. Records are parted by the lines of one blank, the key matches in any case, and
  // the last record's 0 is not used.
  uint32_t value = 9;
  EXPECT_EQ(Orvanta_API_AutoWiFiConfigRead(path.c_str(), &value), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(Orvanta_API_AutoWiFiConfigRead(nullptr, &value), 1u);
  EXPECT_EQ(Orvanta_API_AutoWiFiConfigWrite(nullptr, 1), 1u);
  EXPECT_NE(Orvanta_API_AutoWiFiConfigRead(Path("/Orvanta/encodeconfig/none").c_str(), &value), 0u);
}

class SingleSignOn : public PolicyStore {
 protected:
  // The file name ends in the user name, so the global user must be "alice" for the lookup to find
  // it. The text holds blank-separated entries of the form id,user,password.
  void NativeFile(const std::string& text) {
    std::snprintf(g_szUserName, sizeof g_szUserName, "%s", "alice");
    Mavlen_Make_Dir((home_ + "/Orvanta/ThirdAppOSS").c_str());
    Store("/Orvanta/ThirdAppOSS/thirdappOSSlogin_alice", text);
  }
};

TEST_F(SingleSignOn, NativeAppFileMatchesTheWholeEncodedId) {
  const struct {
    const char* file;
    const char* app;
    uint32_t found;
    const char* user;
    const char* password;
  } cases[] = {
      {"com.a,ua,pa com.b.c,ub,pb", "com.b.c", 1, "ub", "pb"},
      {"com.a,ua,pa", "com.a.b", 0, "", ""},        // a shorter stored id is another app
      {"com.a.b,ua,pa", "com.a", 0, "", ""},
      {"com.x%20y,ux,px", "com.x y", 1, "ux", "px"},  // ids are stored URL-encoded
      {"com.a,ua com.b,ub,pb", "com.b", 0, "", ""},   // a malformed entry ends the lookup
      {"com.a,ua,pa,extra com.b,ub,pb", "com.b", 0, "", ""},
      {"com.a,ua,pa  com.b,ub,pb\r\n", "com.b", 1, "ub", "pb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.app);
    NativeFile(c.file);
    // The buffers are zeroed for each row, so the rows that find nothing also check that a failed
    // lookup writes no user or password.
    char user[865] = {};
    char password[205] = {};
    orv::test::LogTail log;
    EXPECT_EQ(Mavlen_API_FindSSOUserInfo(c.app, user, password), c.found);
    EXPECT_STREQ(user, c.user);
    EXPECT_STREQ(password, c.password);
    // Other applications' passwords never reach the log.
    const std::string lines = log.take();
    // The logged length covers the complete file text, including double blanks and the final CR
    // LF, not just the entry that matched.
    EXPECT_NE(lines.find("pcTotalData length = " + std::to_string(std::strlen(c.file))), std::string::npos) << lines;
    EXPECT_EQ(lines.find(",ua,pa"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(",ub,pb"), std::string::npos) << lines;
  }
  char user[865], password[205];
  EXPECT_EQ(Mavlen_API_FindSSOUserInfo(nullptr, user, password), 0u);
  std::snprintf(g_szUserName, sizeof g_szUserName, "%s", "nobody");
  EXPECT_EQ(Mavlen_API_FindSSOUserInfo("com.a", user, password), 0u);  // no file
}

// Walks through the sources by removing or filling one at a time: the login record in memory, its
// file, the context, and last the native-app file, which outranks them. User and password come out
// URL-encoded, so "bob smith" becomes "bob%20smith" and the '@' in the password becomes "%40".
TEST_F(SingleSignOn, ParametersFromTheLoginRecordOrTheContext) {
  std::snprintf(g_szUserName, sizeof g_szUserName, "%s", "nobody");  // no native-app file
  std::snprintf(g_stMavlenGatewayCfg.acSsoDomain, sizeof g_stMavlenGatewayCfg.acSsoDomain, "%s", "CORP");
  char* sealed = nullptr;
  // The length 9 counts the characters of "p@ss word" without the terminator. The sealed text is
  // reused for the login record and the context, each of which gets its own strdup copy, and it is
  // freed at the end.
  ASSERT_EQ(Orvanta_EncryptAndEncode("p@ss word", 9, &sealed), 0);
  char user[865], password[865], d1[64], d2[64];

  // The login record.
  std::snprintf(g_stMavlenLogInCfg.acUserName, sizeof g_stMavlenLogInCfg.acUserName, "%s", "bob smith");
  g_stMavlenLogInCfg.pcPassword = strdup(sealed);
  ASSERT_EQ(Mavlen_API_GetParaInfo("com.a", user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            0u);
  EXPECT_STREQ(user, "bob%20smith");
  EXPECT_STREQ(password, "p%40ss%20word");
  EXPECT_STREQ(d1, "CORP");
  EXPECT_STREQ(d2, "CORP");

  // An empty login record in memory is loaded from its file first.
  ASSERT_EQ(Mavlen_API_SetLogInConfig(&g_stMavlenLogInCfg), 0u);
  Orvanta_API_MemZeroGlobalLoginInfo();
  std::snprintf(g_stMavlenGatewayCfg.acSsoDomain, sizeof g_stMavlenGatewayCfg.acSsoDomain, "%s", "CORP");
  ASSERT_EQ(Mavlen_API_GetParaInfo("com.a", user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            0u);
  EXPECT_STREQ(user, "bob%20smith");
  EXPECT_STREQ(password, "p%40ss%20word");

  // Nothing in the login record: the context.
  ASSERT_EQ(kvy_remove(Path("/Orvanta/encodeconfig/login").c_str()), 0);
  Orvanta_API_MemZeroGlobalLoginInfo();
  Orvanta_API_MemZeroGlobalLoginInfo();
  std::snprintf(g_stMavlenGatewayCfg.acSsoDomain, sizeof g_stMavlenGatewayCfg.acSsoDomain, "%s", "CORP");
  {
    // The context is changed under its mutex, and the block releases it before
    // Mavlen_API_GetParaInfo runs. The old password is freed first because the field owns a heap
    // string.
    std::lock_guard lk(g_mtMavlenCTX);
    std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "%s", "carol");
    std::free(g_stMavlenCTX.pcPassword);
    g_stMavlenCTX.pcPassword = strdup(sealed);
  }
  ASSERT_EQ(Mavlen_API_GetParaInfo("com.a", user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            0u);
  EXPECT_STREQ(user, "carol");
  EXPECT_STREQ(password, "p%40ss%20word");

  // No password anywhere, or one that does not decode.
  {
    std::lock_guard lk(g_mtMavlenCTX);
    std::free(g_stMavlenCTX.pcPassword);
    g_stMavlenCTX.pcPassword = nullptr;
  }
  EXPECT_EQ(Mavlen_API_GetParaInfo("com.a", user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            1u);
  {
    std::lock_guard lk(g_mtMavlenCTX);
    // The pointer was set to null in the previous step, so there is no old string to free here.
    g_stMavlenCTX.pcPassword = strdup("not-sealed");
  }
  EXPECT_EQ(Mavlen_API_GetParaInfo("com.a", user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            1u);

  // The native-app file comes first.
  NativeFile("com.a,nat,np");
  ASSERT_EQ(Mavlen_API_GetParaInfo("com.a", user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            0u);
  EXPECT_STREQ(user, "nat");
  EXPECT_STREQ(password, "np");
  EXPECT_EQ(Mavlen_API_GetParaInfo(nullptr, user, sizeof user, password, sizeof password, d1, sizeof d1, d2,
                                   sizeof d2),
            1u);
  {
    // The context is global, so the name and password are cleared for the tests that follow. The
    // null keeps a later free of the field harmless.
    std::lock_guard lk(g_mtMavlenCTX);
    std::free(g_stMavlenCTX.pcPassword);
    g_stMavlenCTX.pcPassword = nullptr;
    g_stMavlenCTX.acUserName[0] = '\0';
  }
  std::free(sealed);
}

}  // namespace
