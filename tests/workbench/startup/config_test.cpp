// The workspace configuration records through the real encrypted store: each
// writer's exact text (fixtures typed from the file formats, not produced by
// the writers), each reader over hand-written files, the defaults of an empty
// home, the account clean-ups and the wipe at logout.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>
#include <atomic>

#include "config_env.h"
#include "security/crypt/app_crypt.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "workbench/context/record_priv.h"
#include "workbench/policy/policy.h"
#include "workbench/settings/gwsettings.h"

namespace {

// Encrypts clear through Orvanta_EncryptAndEncode, the text form the records keep a password in
// while in memory. The call allocates the text and this helper frees it after copying. A failure
// is reported by a non-fatal check and gives an empty string, so the test carries on to its own
// checks.
std::string Encrypted(const std::string& clear) {
  char* text = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(clear.c_str(), uint32_t(clear.size()), &text), 0);
  std::string out = text != nullptr ? std::string(text) : std::string();
  std::free(text);
  return out;
}
// The inverse of Encrypted, for checking a password held by a global record. A null or undecodable
// text gives the marker "<undecodable>", so a comparison fails with a readable value instead of
// crashing. The result is built from the returned length, not from a terminating null.
std::string Decrypted(const char* text) {
  char* plain = nullptr;
  uint32_t length = 0;
  if (text == nullptr || Orvanta_DecodeAndDecrypt(text, &plain, &length) != 0) return "<undecodable>";
  std::string out(plain, length);
  std::free(plain);
  return out;
}
// Reads the bytes on disk directly, past the encrypted store, so it suits files that are kept in
// the clear, such as sdcardAccount. Binary mode keeps \r\n as it is. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string ReadPlainConfig(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
// Puts an unencrypted file straight on disk, replacing any old content. An ofstream makes no
// folders and a failed open is not reported here, so the callers create the parent folder first.
void WritePlain(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The fixture shared by the tests below. They use its home_, Path, Store and Stored to work in a
// home folder of their own: Store and Stored go through the encrypted store, while ReadPlainConfig
// and WritePlain go round it. The records themselves are process globals, so a test that needs a
// clean start resets them by assignment or with Orvanta_API_MemZeroGlobalLoginInfo.
class Config : public cfgtest::ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
  }
  void TearDown() override {
    ConfigHome::TearDown();
  }
  // The SDK's offline logins the loads asked for, read from the SDK's log
  // line that names the user.
  std::vector<std::string> OfflineLogins() const {
    // Must match the SDK's log text exactly, up to the blank before the name. If the wording
    // changes there, the list comes back empty and the checks on offline logins fail.
    const std::string mark = "LoginWithoutGatewayAuthentication : user ";
    std::vector<std::string> users;
    for (const std::string& line : log_.Snapshot()) {
      const size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      // The name is the rest of the line after the mark, less any trailing line break. Names are
      // kept in log order and repeated ones are not merged, so a second login for the same user
      // would show up as an extra entry.
      std::string user = line.substr(at + mark.size());
      while (!user.empty() && (user.back() == '\n' || user.back() == '\r')) user.pop_back();
      users.push_back(user);
    }
    return users;
  }

  // GoogleTest builds a new fixture object for each test, so this is constructed before SetUp runs
  // and destroyed after TearDown. A test that loads several times calls Clear between loads to
  // count one load's logins.
  orv::test::LogCapture log_;
};

// ---- Saved policy ----

const char* const kPolicyText =
    "offlineLogin = 1\r\n"
    "offlineNoPasswordLogin = 2\r\n"
    "SecureMailEn = 3\r\n"
    "AttachmentSaveEn = 4\r\n"
    "ThirdpartymailEn = 5\r\n"
    "OnlineBrowseEn = 6\r\n"
    "SecureBrowserEn = 7\r\n"
    "AutoLockOrvantaEn = 8\r\n"
    "LockOrvantaTime = 9\r\n"
    "SimpleLockOrvantaEn = 10\r\n"
    "SimpleLockOrvantaSet = 11\r\n"
    "SimpleLockOrvantaTimes = 12\r\n"
    "MsgVersionID = 13\r\n"
    "SimplePasscode = 1234\r\n"
    "ulSimpleLockOrvantaType = 14\r\n"
    "WelcomeSsoEn = 15\r\n"
    "WelcomeName = Home\r\n"
    "WelcomeUrl = https://home.example.org/?a=b&c=d\r\n"
    "WelcomeIcon = home.png\r\n"
    "ThirdpartyBrowserEn = 16\r\n"
    "UserUploadEn = 17\r\n"
    "UserDownloadEn = 18\r\n"
    "ReduceFlowEn = 19\r\n"
    "DataDelete = 20\r\n"
    "AutoRemeberTable = 21\r\n"
    "AutoRememberPassword = 22\r\n"
    "UserBrowseEn = 23\r\n"
    "permitSendMail = 24\r\n"
    "attachmentForwardEn = 25\r\n"
    "attachmentSendEn = 26\r\n"
    "extendWorkingFileEn = 27\r\n"
    "secureMailLandMode = 28\r\n"
    "welcomePage = 29\r\n"
    "welcomeOrvantaPage = 30\r\n"
    "accesscheckEn = 31\r\n"
    "securePlatformEn = 32\r\n"
    "appStoreEn = 33\r\n"
    "mdmEn = 34\r\n"
    "safecheckmode = 35\r\n"
    "DataIsolationEn = 36\r\n"
    "serverurlmdm = https://mdm.example.org\r\n"
    "certuidmdm = uid-1\r\n"
    "SavePassword_enable = 37\r\n"
    "Automatic_Login_enable = 38\r\n"
    "mailProtocol = 39\r\n"
    "intranetConnectWayFlag = 40\r\n"
    "checkOuterNetEn = 41\r\n"
    "inOutNetwork = 42\r\n"
    "intranetDistinguishType = 43\r\n"
    "intranetDistinguishTimeout = 44\r\n"
    "intranetDistinguishServerIp = 10.1.2.3\r\n"
    "intranetDistinguishServerPort = 45\r\n"
    "ssidNum = 2\r\n"
    "ssid0 = corp-wifi\r\n"
    "ssid1 = guest\r\n"
    "locationstate = 46\r\n"
    "LocSendMesState = 47\r\n"
    "latitude = 52.5\r\n"
    "longitude = 13.4\r\n"
    "secureBrowserHomepage = https://start.example.org\r\n"
    "secureBrowserDefaulZoom = 48\r\n"
    "secureBrowserEncoding = 49\r\n"
    "secureBrowserBlockPopUpWindowsEn = 50\r\n"
    "secureBrowserLocationMessageEn = 51\r\n"
    "secureBrowserJavascriptEn = 52\r\n"
    "secureBrowserOpenpagesInNewLabelEn = 53\r\n"
    "secureBrowserAcceptCookiesEn = 54\r\n"
    "secureBrowserRememberPasswordsEn = 55\r\n"
    "terminalEn = 56\r\n"
    "geoFencingEn = 57\r\n"
    "geoFenceNum = 58\r\n"
    "geoResponse = 59\r\n";

// The record the fixture above describes; the caller frees the SSID list.
MAVLEN_POLICY_CFG_SAVE_S PolicyOfFixture() {
  // Zeroes the whole record first, so every text is terminated, and a field missing from the list
  // below would be written as 0 and fail the text comparison.
  MAVLEN_POLICY_CFG_SAVE_S p{};
  uint32_t n = 1;
  // The order here must be the order of the numeric lines in kPolicyText, with texts and ssidNum
  // left out. Each field gets the next number, so a swapped pair of keys is noticed:
  // ulMsgVersionID is the 13th and gives "MsgVersionID = 13", then SimplePasscode is skipped and
  // ulSimpleLockOrvantaType gets 14. A new numeric field goes in at its place in the file, and the
  // fixture's later numbers move up by one.
  for (uint32_t* field :
       {&p.ulOfflineLogOnEn, &p.ulOfflineLogPassNeed, &p.ulSecureMailEn, &p.ulAttachmentSaveEn,
        &p.ulThirdpartymailEn, &p.ulOnlineBrowseEn, &p.ulSecureBrowserEn, &p.ulAutoLockOrvantaEn, &p.ulLockTime,
        &p.ulSimpleLockOrvantaEn, &p.ulSimpleLockOrvantaSet, &p.ulSimpleLockOrvantaTimes, &p.ulMsgVersionID,
        &p.ulSimpleLockOrvantaType, &p.ulWelcomeSsoEn, &p.ulThirdparatybrowseEn, &p.ulUserUploadEn,
        &p.ulUserDownloadEn, &p.ulReduceFlowEn, &p.ulDataDelete, &p.ulAutoRemeberTable, &p.ulAutoRememberPassword,
        &p.ulUserBrowseEn, &p.ulPermitSendMailEn, &p.ulAttachmentForwardEn, &p.ulAttachmentSendEn,
        &p.ulExtendWorkingFileEn, &p.ulSecureMailLandMode, &p.ulWelcomePage, &p.ulWelcomeOrvantaPage,
        &p.ulAccessCheckEn, &p.ulSecurePlatformEn, &p.ulAppStoreEn, &p.ulMdmEnable, &p.ulSafeCheckMode,
        &p.ulDataIsolationEn, &p.ulSavePasswordEnable, &p.ulAutomaticLoginEnable, &p.ulMailProtocol,
        &p.ulIntranetConnectWayFlag, &p.ulCheckOuterNetEn, &p.ulInOutNetwork, &p.ulIntranetDistinguishType,
        &p.ulIntranetDistinguishTimeout, &p.ulIntranetDistinguishServerPort, &p.ulLocationState,
        &p.ulLocSendMesState, &p.ulSecureBrowserDefaulZoom, &p.ulSecureBrowserEncoding,
        &p.ulSecureBrowserBlockPopUpWindowsEn, &p.ulSecureBrowserLocationMessageEn, &p.ulSecureBrowserJavascriptEn,
        &p.ulSecureBrowserOpenpagesInNewLabelEn, &p.ulSecureBrowserAcceptCookiesEn,
        &p.ulSecureBrowserRememberPasswordsEn, &p.ulTerminalEn, &p.ulGeoFencingEn, &p.ulGeoFenceNum,
        &p.ulGeoResponse}) {
    *field = n++;
  }
  std::strcpy(p.acSimplePasscode, "1234");
  std::strcpy(p.acWelcomeName, "Home");
  std::strcpy(p.acWelcomeUrl, "https://home.example.org/?a=b&c=d");
  std::strcpy(p.acWelcomeIcon, "home.png");
  std::strcpy(p.acMdmServerUrl, "https://mdm.example.org");
  std::strcpy(p.acMdmCertUid, "uid-1");
  std::strcpy(p.aucIntranetDistinguishServerIp, "10.1.2.3");
  std::strcpy(p.acLatitude, "52.5");
  std::strcpy(p.acLongitude, "13.4");
  std::strcpy(p.acSecureBrowserHomepage, "https://start.example.org");
  p.ulSsidNum = 2;
  // Allocated with calloc because callers release it with std::free, and so that each entry is
  // terminated whatever its length. Returning the record by value copies just this pointer, so
  // there is one list and it must be freed once.
  p.pstSsidArray = static_cast<char(*)[MAVLEN_SSID_LEN]>(std::calloc(2, MAVLEN_SSID_LEN));
  std::strcpy(p.pstSsidArray[0], "corp-wifi");
  std::strcpy(p.pstSsidArray[1], "guest");
  return p;
}

TEST_F(Config, PolicyWriterTextAndRoundTrip) {
  MAVLEN_POLICY_CFG_SAVE_S p = PolicyOfFixture();
  // Saving does two things, checked in turn below: it writes the file and it copies the record
  // into g_stMavlenPolicyCfgSave.
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&p), 0u);
  EXPECT_EQ(Stored("/Orvanta/config/policysave"), kPolicyText);
  // The global owns a list of its own.
  ASSERT_NE(g_stMavlenPolicyCfgSave.pstSsidArray, nullptr);
  // A shared pointer would leave the global dangling after the free on the next line. The read of
  // "guest" after that free shows that the global's list does not depend on the caller's.
  EXPECT_NE(g_stMavlenPolicyCfgSave.pstSsidArray, p.pstSsidArray);
  std::free(p.pstSsidArray);
  EXPECT_STREQ(g_stMavlenPolicyCfgSave.pstSsidArray[1], "guest");

  // Read back into a cleared record and written again, the text is the same.
  Orvanta_API_MemZeroGlobalLoginInfo();
  // The wipe just before this empties the global, so whatever the second save writes must have
  // come from the file. Without it the round trip would pass even if the reader did nothing.
  ASSERT_EQ(Mavlen_API_PolicyConfigSaveInit(), 0u);
  // A load that found the file sets this to 1 and leaves ulLoadMarker at 0. With an empty home the
  // same two are expected to be 0 and 2989, see EmptyHomeLoadsTheDefaults.
  EXPECT_EQ(g_ulIsReadGatewayPolicyOK.load(), 1u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulLoadMarker, 0u);
  ASSERT_EQ(Mavlen_API_SaveOrvantaPolicyCfg(), 0u);
  EXPECT_EQ(Stored("/Orvanta/config/policysave"), kPolicyText);
}

TEST_F(Config, PolicyReaderKeepsClearsAndLetsTheLaterRecordWin) {
  // Two records, parted by a line holding one blank. The first sets offlineLogin to 3 and
  // WelcomeUrl to "first"; the second sets offlineLogin to 4 and has no WelcomeUrl. Reading them
  // in order gives 4 and an empty URL, while mdmEn = 1, found just in the first, survives the
  // second.
  Store("/Orvanta/config/policysave",
        "mdmEn = 1\r\nWelcomeUrl = first\r\nofflineLogin = 3\r\nserverurlmdm = https://a\r\n"
        " \r\n"
        "offlineLogin = 4\r\nssidNum = 2\r\nssid0 = corp\r\nOnlineBrowseEn = 12abc\r\nlatitude = 1.5\r\n"
        "UserUploadEn = 3\r\nsecureBrowserHomepage = https://h\r\n");
  // A reference to the global, so the values set here are what the reader starts from and the
  // checks below see what it left. The odd starting values, such as 9 and 6, tell a kept field
  // from one that was reset to 0 or to a default.
  MAVLEN_POLICY_CFG_SAVE_S& p = g_stMavlenPolicyCfgSave;
  p.ulMdmEnable = 9;
  p.ulSecureMailEn = 6;
  p.ulLocationState = 5;
  p.ulUserDownloadEn = 8;
  // The live policy starts at 1 and the saved record at 8. Finding 8 in the live one afterwards
  // proves that the load copied the saved value over, even though the file has no UserDownloadEn
  // line.
  Mavlen_API_GetPolicyConfig()->ulUserDownloadEn = 1;
  std::strcpy(p.acWelcomeName, "before");
  std::strcpy(p.acMdmCertUid, "kept-uid");
  ASSERT_EQ(Mavlen_API_PolicyConfigSaveInit(), 0u);
  EXPECT_EQ(p.ulOfflineLogOnEn, 4u);         // later record wins
  EXPECT_EQ(p.ulMdmEnable, 1u);              // absent from the later record: kept
  EXPECT_EQ(p.ulSecureMailEn, 6u);           // absent from the file: kept
  EXPECT_STREQ(p.acWelcomeUrl, "");          // absent from the later record: cleared
  EXPECT_STREQ(p.acWelcomeName, "");         // absent from the file: cleared
  EXPECT_STREQ(p.acLatitude, "1.5");
  // The MDM texts behave differently from the welcome texts: the address from the first record
  // outlives a second record without it, and a certificate id absent from the whole file keeps its
  // old value.
  EXPECT_STREQ(p.acMdmServerUrl, "https://a");
  EXPECT_STREQ(p.acMdmCertUid, "kept-uid");
  EXPECT_EQ(p.ulLocationState, 0u);          // absent: 0
  EXPECT_EQ(p.ulOnlineBrowseEn, 12u);        // decimal up to the first non-digit
  EXPECT_EQ(p.ulAttachmentSaveEn, 1u);       // default before reading
  EXPECT_EQ(p.ulTerminalEn, 1u);
  ASSERT_EQ(p.ulSsidNum, 2u);
  ASSERT_NE(p.pstSsidArray, nullptr);
  EXPECT_STREQ(p.pstSsidArray[0], "corp");
  // The list is sized by ssidNum, not by the ssid lines found. With ssidNum = 2 and just ssid0
  // present, the second entry exists and is empty.
  EXPECT_STREQ(p.pstSsidArray[1], "");
  // The live policy follows the saved settings the screens read from it.
  const MAVLEN_POLICY_CFG_S* live = Mavlen_API_GetPolicyConfig();
  EXPECT_EQ(live->ulUserUploadEn, 3u);
  EXPECT_EQ(live->ulUserDownloadEn, 8u);  // the kept saved value
  EXPECT_STREQ(live->uSecureBrowserHomepage, "https://h");
  EXPECT_EQ(live->ulOfflineLogOnEn, 0u);  // not one of them
}

TEST_F(Config, PolicyTextsAreCutToTheirFields) {
  const std::string longName(400, 'n'), longIp(20, '1');
  Store("/Orvanta/config/policysave", "WelcomeName = " + longName + "\r\nintranetDistinguishServerIp = " + longIp +
                                          "\r\nssidNum = 1\r\nssid0 = " + std::string(200, 's') + "\r\n");
  ASSERT_EQ(Mavlen_API_PolicyConfigSaveInit(), 0u);
  EXPECT_EQ(std::string(g_stMavlenPolicyCfgSave.acWelcomeName), longName.substr(0, 287));
  EXPECT_EQ(std::string(g_stMavlenPolicyCfgSave.aucIntranetDistinguishServerIp), longIp.substr(0, 15));
  EXPECT_EQ(std::string(g_stMavlenPolicyCfgSave.pstSsidArray[0]), std::string(127, 's'));
}

// The file format has one key per line, so a line break inside a value could turn its remainder
// into a key of its own. The round trip shows that \r and \n are dropped: "x\r\nofflineLogin = 1"
// comes back as the single name "xofflineLogin = 1", and the real offlineLogin stays 0.
TEST_F(Config, AValueWithLineBreaksCannotAddALine) {
  MAVLEN_POLICY_CFG_SAVE_S p{};
  std::strcpy(p.acWelcomeName, "x\r\nofflineLogin = 1");
  std::strcpy(p.acWelcomeUrl, "u\nmdmEn = 1");
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&p), 0u);
  Orvanta_API_MemZeroGlobalLoginInfo();
  ASSERT_EQ(Mavlen_API_PolicyConfigSaveInit(), 0u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulOfflineLogOnEn, 0u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulMdmEnable, 0u);
  EXPECT_STREQ(g_stMavlenPolicyCfgSave.acWelcomeName, "xofflineLogin = 1");
  EXPECT_STREQ(g_stMavlenPolicyCfgSave.acWelcomeUrl, "umdmEn = 1");
}

TEST_F(Config, PolicyLargerThanTheOldBufferIsWrittenWhole) {
  MAVLEN_POLICY_CFG_SAVE_S p{};
  p.ulSsidNum = 50;
  p.pstSsidArray = static_cast<char(*)[MAVLEN_SSID_LEN]>(std::calloc(50, MAVLEN_SSID_LEN));
  // Each SSID is its index padded with zeros to 120 characters, so every entry is distinct and its
  // expected value can be computed: entry 49 is 118 zeros followed by "49".
  for (int i = 0; i < 50; ++i) std::snprintf(p.pstSsidArray[i], MAVLEN_SSID_LEN, "%0120d", i);
  // Fills 591 characters without writing a null. The text is still terminated because the record
  // was zeroed when it was declared.
  std::memset(p.acWelcomeUrl, 'w', 591);
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&p), 0u);
  std::free(p.pstSsidArray);
  // The 50 SSID lines alone take 10 * 130 + 40 * 131 = 6540 characters, counting "ssidN = " and
  // the line break. The 591 of the URL bring that to 7131, so a text of 7000 or less must have
  // lost something.
  EXPECT_GT(Stored("/Orvanta/config/policysave").size(), 7000u);
  Orvanta_API_MemZeroGlobalLoginInfo();
  ASSERT_EQ(Mavlen_API_PolicyConfigSaveInit(), 0u);
  ASSERT_EQ(g_stMavlenPolicyCfgSave.ulSsidNum, 50u);
  EXPECT_EQ(std::string(g_stMavlenPolicyCfgSave.pstSsidArray[49]), std::string(118, '0') + "49");
  EXPECT_EQ(std::strlen(g_stMavlenPolicyCfgSave.acWelcomeUrl), 591u);
}

// The registration's save of the policy record while the settings request
// reloads the same record from its file: neither may see the other's half-done
// work, the list of SSIDs above all (the reload frees and replaces it).
TEST_F(Config, PolicySavedWhileTheSettingsRequestReloadsIt) {
  MAVLEN_POLICY_CFG_SAVE_S p = PolicyOfFixture();
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&p), 0u);
  std::free(p.pstSsidArray);
  // The reference for the saver thread. As neither thread changes a value, each save during the
  // race must reproduce this text exactly, and any difference means a save saw a record that was
  // being reloaded.
  const std::string whole = Stored("/Orvanta/config/policysave");
  ASSERT_EQ(whole, kPolicyText);

  constexpr int kRounds = 40;
  std::atomic<int> failedSaves{0};
  std::vector<std::string> tornSaves;
  // The saver counts failures and collects odd texts instead of asserting. tornSaves has no lock:
  // just this thread touches it until the join, after which the main thread reads it.
  std::thread saver([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (Mavlen_API_SaveOrvantaPolicyCfg() != 0) ++failedSaves;
      std::string text = Stored("/Orvanta/config/policysave");
      if (text != whole) tornSaves.push_back(std::move(text));
    }
  });
  int failedRequests = 0;
  std::vector<std::string> badReplies;
  // No ASSERT inside this loop: it would return from the test while saver is still joinable, and
  // destroying a joinable std::thread ends the process. Failures are counted and checked after the
  // join.
  for (int i = 0; i < kRounds; ++i) {
    char* reply = nullptr;
    uint32_t length = 0;
    // Called with no request text. The reply is allocated for the caller, who frees it, and is
    // measured by length when it is copied into a string.
    if (Mavlen_API_GetGateway(nullptr, 0, &reply, &length) != 0) {
      ++failedRequests;
      continue;
    }
    const std::string text(reply, length);
    std::free(reply);
    // The policy's switches in the reply are the record's.
    for (const char* member : {"\"rememberFlag\":\"37\"", "\"autologinFlag\":\"38\"", "\"offline\":\"1\"",
                               "\"noPassword\":\"2\"", "\"DataIsolationEn\":\"36\""}) {
      if (text.find(member) == std::string::npos) badReplies.push_back(text);
    }
  }
  saver.join();
  EXPECT_EQ(failedSaves.load(), 0);
  EXPECT_EQ(failedRequests, 0);
  // GoogleTest evaluates the streamed text just when the check fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(badReplies.empty()) << badReplies.front();
  EXPECT_TRUE(tornSaves.empty()) << tornSaves.front();
  ASSERT_EQ(g_stMavlenPolicyCfgSave.ulSsidNum, 2u);
  EXPECT_STREQ(g_stMavlenPolicyCfgSave.pstSsidArray[1], "guest");
}

// ---- Gateway ----

const char* const kGatewayText =
    "internetAddress = gw.example.org\r\n"
    "internetDomAddress = gwd.example.org\r\n"
    "intranetAddress = 10.0.0.1\r\n"
    "intranetDomAddress = in.example.org\r\n"
    "internetPort = 8443\r\n"
    "intranetPort = 444\r\n"
    "intranetEnable = 1\r\n"
    "domainName = corp\r\n"
    "autoLock = 2\r\n"
    "passwordLock = 3\r\n"
    "loginMode = 4\r\n"
    "encryptMode = 5\r\n"
    "emailAddress = u@example.org\r\n"
    "PhotoFileMD5 = 0123456789abcdef0123456789abcdef\r\n"
    "kvyAuth = 1\r\n"
    "mailServerManualEnable = 1\r\n"
    "severGroupName = grp\r\n"
    "sendAddr = smtp.example.org\r\n"
    "sendCertPath = /c/send\r\n"
    "sendPort = 465\r\n"
    "sendSecureType = 2\r\n"
    "recvAddr = imap.example.org\r\n"
    "recvType = 1\r\n"
    "recvCert = /c/recv\r\n"
    "recvPort = 993\r\n"
    "recvSecureType = 3\r\n"
    "serverType = 6\r\n"
    "easServerAddress = eas.example.org\r\n"
    "travelerPath = /trav\r\n"
    "easSSLEnable = 1\r\n"
    "easPort = 8080\r\n"
    "mailAddressSign = 0\r\n"
    "mailEn = -1\r\n"
    "browserEn = 0\r\n"
    "calendarEn = 1\r\n"
    "whetherOldGateWayState = 7\r\n"
    "logLevelEn = 1\r\n";

// The record that kGatewayText describes. Two fields do not look like their lines:
// ulUIMailAddressCfgFlag is written as mailAddressSign, and ulMailEn holds UINT32_MAX, which the
// file shows as "mailEn = -1". A new field has to be added both here and in the text.
MAVLEN_GATEWAY_CFG_S GatewayOfFixture() {
  MAVLEN_GATEWAY_CFG_S g{};
  std::strcpy(g.acInternetAddress, "gw.example.org");
  std::strcpy(g.acInternetDomAddress, "gwd.example.org");
  std::strcpy(g.acIntranetAddress, "10.0.0.1");
  std::strcpy(g.acIntranetDomAddress, "in.example.org");
  g.ulInternetPort = 8443;
  g.ulIntranetPort = 444;
  g.ulIntranetEnable = 1;
  std::strcpy(g.acDomainName, "corp");
  g.ulAutoLock = 2;
  g.ulPasswordLock = 3;
  g.ulLoginMode = 4;
  g.ulEncryptMode = 5;
  std::strcpy(g.acEmailAddress, "u@example.org");
  std::strcpy(g.acPhotoFileMD5, "0123456789abcdef0123456789abcdef");
  g.ulKvyAuth = 1;
  g.ulMailServerManualEnable = 1;
  std::strcpy(g.acSeverGroupName, "grp");
  std::strcpy(g.acSendAddr, "smtp.example.org");
  std::strcpy(g.acSendCertPath, "/c/send");
  g.ulSendPort = 465;
  g.ulSendSecureType = 2;
  std::strcpy(g.acRecvAddr, "imap.example.org");
  g.ulRecvType = 1;
  std::strcpy(g.acRecvCert, "/c/recv");
  g.ulRecvPort = 993;
  g.ulRecvSecureType = 3;
  g.ulServerType = 6;
  std::strcpy(g.acEasServerAddress, "eas.example.org");
  std::strcpy(g.acTravelerPath, "/trav");
  g.ulEasSSLEnable = 1;
  g.ulEasPort = 8080;
  g.ulUIMailAddressCfgFlag = 0;
  g.ulMailEn = UINT32_MAX;
  g.ulBrowserEn = 0;
  g.ulCalendarEn = 1;
  g.ulWhetherOldGateWayState = 7;
  g.ulLogLevelEn = 1;
  return g;
}

TEST_F(Config, GatewayWriterTextAndRoundTrip) {
  const MAVLEN_GATEWAY_CFG_S g = GatewayOfFixture();
  ASSERT_EQ(Mavlen_API_SetGatewayConfig(&g), 0u);
  EXPECT_EQ(Stored("/Orvanta/config/gateway"), kGatewayText);
  g_stMavlenGatewayCfg = MAVLEN_GATEWAY_CFG_S{};
  ASSERT_EQ(Mavlen_API_GatewayConfigInit(), 0u);
  // Compares every byte of the record, including what lies after the null of each text. That is
  // why the global is reset before the load: leftovers of a longer old text would make the records
  // differ although the strings match.
  EXPECT_EQ(std::memcmp(&g_stMavlenGatewayCfg, &g, sizeof g), 0);
  EXPECT_EQ(g_stMavlenGatewayCfg.ulWhetherOldGateWayState, 7u);
  EXPECT_STREQ(Mavlen_Main_GetEmailAddress(), "u@example.org");
  // Writes the global record rather than one passed in, so an identical file shows that the load
  // lost nothing, the -1 of mailEn included.
  ASSERT_EQ(Mavlen_API_SyncGatewayConfigToFile(), 0u);
  EXPECT_EQ(Stored("/Orvanta/config/gateway"), kGatewayText);
}

// Unlike the policy reader, this one leaves an absent text alone: acDomainName stays "kept" and
// the port stays 777. Values from both records of the file add up, sendAddr from the first and
// recvPort from the second. The file has no emailAddress and the record holds none, so
// ulUIMailAddressCfgFlag ends as 1.
TEST_F(Config, GatewayReaderLeavesAbsentKeysAndFlagsAnEmptyAddress) {
  Store("/Orvanta/config/gateway", "loginMode = 2\r\nsendAddr = s.example.org\r\n \r\nrecvPort = 995\r\n");
  g_stMavlenGatewayCfg = MAVLEN_GATEWAY_CFG_S{};
  g_stMavlenGatewayCfg.ulIntranetPort = 777;
  std::strcpy(g_stMavlenGatewayCfg.acDomainName, "kept");
  ASSERT_EQ(Mavlen_API_GatewayConfigInit(), 0u);
  EXPECT_EQ(g_stMavlenGatewayCfg.ulLoginMode, 2u);
  EXPECT_EQ(g_stMavlenGatewayCfg.ulRecvPort, 995u);
  EXPECT_STREQ(g_stMavlenGatewayCfg.acSendAddr, "s.example.org");
  EXPECT_EQ(g_stMavlenGatewayCfg.ulIntranetPort, 777u);
  EXPECT_STREQ(g_stMavlenGatewayCfg.acDomainName, "kept");
  EXPECT_EQ(g_stMavlenGatewayCfg.ulUIMailAddressCfgFlag, 1u);
}

// The request is a list of name=value pairs parted by "&nxsp", and the names are those of the
// gateway file. It changes the record passed in: named fields are replaced, others keep the
// fixture's values, and 200 characters of address are cut to 127. A null request or record gives
// 1.
TEST_F(Config, MailServerSettingsFromAScreenRequest) {
  MAVLEN_GATEWAY_CFG_S g = GatewayOfFixture();
  const std::string request =
      "sendAddr=smtp2.example.org&nxspsendPort=587&nxspeasServerAddress=" + std::string(200, 'e');
  ASSERT_EQ(Orvanta_API_ProcMailServerCfgFromUI(request.c_str(), &g), 0u);
  EXPECT_STREQ(g.acSendAddr, "smtp2.example.org");
  EXPECT_EQ(g.ulSendPort, 587u);
  EXPECT_EQ(std::string(g.acEasServerAddress), std::string(127, 'e'));
  EXPECT_STREQ(g.acRecvAddr, "imap.example.org");  // absent: unchanged
  EXPECT_EQ(g.ulRecvPort, 993u);
  EXPECT_EQ(Orvanta_API_ProcMailServerCfgFromUI(nullptr, &g), 1u);
  EXPECT_EQ(Orvanta_API_ProcMailServerCfgFromUI("sendPort=1", nullptr), 1u);
}

// ---- Login ----

TEST_F(Config, LoginWriterTexts) {
  struct Case {
    const char* name;
    const char* password;  // clear; null: no password; "<bad>": an undecodable text
    const char* want;
  };
  const Case cases[] = {
      {"clear password inside the store", "s3cret",
       "serverAddress = vpn.example.org\r\nserverPort = 443\r\ntunnelMode = 3\r\nusrName = alice\r\n"
       "passWord = s3cret\r\ndeviceId = dev-1\r\n"},
      {"no password", nullptr,
       "serverAddress = vpn.example.org\r\nserverPort = 443\r\ntunnelMode = 3\r\nusrName = alice\r\n"
       "passWord = \r\ndeviceId = dev-1\r\n"},
      {"undecodable password leaves its line out", "<bad>",
       "serverAddress = vpn.example.org\r\nserverPort = 443\r\ntunnelMode = 3\r\nusrName = alice\r\n"
       "deviceId = dev-1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FreshDir takes a path relative to the work folder, hence the cut of that prefix from home_.
    // Starting each case without the folder also checks that the writer creates encodeconfig
    // itself.
    fsmtest::FreshDir(home_.substr(fsmtest::WorkPath().size()));  // no encodeconfig folder yet
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    MAVLEN_LOGIN_CFG_S login{};
    std::strcpy(login.acServerAddress, "vpn.example.org");
    login.ulServerPort = 443;
    login.ulTunnelMode = 3;
    std::strcpy(login.acUserName, "alice");
    std::strcpy(login.acDeviceId, "dev-1");
    std::string text = c.password == nullptr               ? ""
                       : std::string(c.password) == "<bad>" ? "!!not base64!!"
                                                            : Encrypted(c.password);
    // login borrows the buffer of text, which lives until the end of this pass. The global must
    // hold a copy, as checked below, or it would point at freed memory from the next pass on.
    login.pcPassword = c.password != nullptr ? text.data() : nullptr;
    ASSERT_EQ(Mavlen_API_SetLogInConfig(&login), 0u);
    EXPECT_EQ(Stored("/Orvanta/encodeconfig/login"), c.want);
    if (c.password != nullptr) {
      ASSERT_NE(g_stMavlenLogInCfg.pcPassword, nullptr);
      EXPECT_NE(g_stMavlenLogInCfg.pcPassword, login.pcPassword);  // its own copy
      // The global keeps the text as it was given, even the undecodable one whose line was left
      // out of the file.
      EXPECT_EQ(std::string(g_stMavlenLogInCfg.pcPassword), text);
    }
  }
}

// The reader keeps three states apart: no passWord key gives a null pointer, an empty value gives
// an empty text, and anything else is encrypted before it is put in the record. The cases share
// one global, so the null expected in the third also shows that the empty text loaded by the
// second was dropped.
TEST_F(Config, LoginReaderEncryptsThePasswordInMemory) {
  struct Case {
    const char* name;
    std::string file;
    const char* password;  // expected clear text; "" empty text; null none
  };
  const Case cases[] = {
      {"password encrypted", "usrName = bob\r\npassWord = pw1\r\nserverPort = 8443\r\n", "pw1"},
      {"empty password stays an empty text", "usrName = bob\r\npassWord = \r\n", ""},
      {"no password key", "usrName = bob\r\n", nullptr},
      {"last record's value wins", "passWord = old\r\nusrName = ann\r\n \r\npassWord = new\r\nusrName = bob\r\n",
       "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store("/Orvanta/encodeconfig/login", c.file);
    // Starting values that tell the rules for absent keys apart: a number goes back to 0, while
    // the device id is kept.
    g_stMavlenLogInCfg.ulTunnelMode = 9;
    std::strcpy(g_stMavlenLogInCfg.acDeviceId, "kept");
    ASSERT_EQ(Mavlen_API_LogInConfigInit(), 0u);
    EXPECT_STREQ(g_stMavlenLogInCfg.acUserName, "bob");
    EXPECT_STREQ(g_stMavlenLogInCfg.acDeviceId, "kept");
    EXPECT_EQ(g_stMavlenLogInCfg.ulTunnelMode, 0u);  // absent: 0
    if (c.password == nullptr) {
      EXPECT_EQ(g_stMavlenLogInCfg.pcPassword, nullptr);
    } else if (c.password[0] == '\0') {
      ASSERT_NE(g_stMavlenLogInCfg.pcPassword, nullptr);
      EXPECT_STREQ(g_stMavlenLogInCfg.pcPassword, "");
    } else {
      ASSERT_NE(g_stMavlenLogInCfg.pcPassword, nullptr);
      EXPECT_STRNE(g_stMavlenLogInCfg.pcPassword, c.password);
      EXPECT_EQ(Decrypted(g_stMavlenLogInCfg.pcPassword), c.password);
    }
  }
  // The first case loaded 8443 and the later files have no serverPort, so 0 here shows that a port
  // from an earlier load is not carried over.
  EXPECT_EQ(g_stMavlenLogInCfg.ulServerPort, 0u);
}

TEST_F(Config, LoginRecordFromTheLoginContext) {
  const std::string password = Encrypted("ctx-pw");
  {
    std::lock_guard lk(g_mtMavlenCTX);
    std::strcpy(g_stMavlenCTX.acUserName, "carol");
    std::strcpy(g_stMavlenCTX.acAuthID, "auth-7");
    // The password goes into the context in its encrypted form, on the heap, since it is released
    // with free at the end. The enclosing block gives up the lock before Mavlen_API_SetLoginConfig
    // is called.
    g_stMavlenCTX.pcPassword = strdup(password.c_str());
  }
  ASSERT_EQ(Mavlen_API_SetLoginConfig(), 0u);
  // The user name, password and device id come from the context, the last of them from acAuthID.
  // Nothing here gave a server, so its address is empty and its port 0, and tunnelMode is written
  // as 3.
  EXPECT_EQ(Stored("/Orvanta/encodeconfig/login"),
            "serverAddress = \r\nserverPort = 0\r\ntunnelMode = 3\r\nusrName = carol\r\npassWord = ctx-pw\r\n"
            "deviceId = auth-7\r\n");
  std::lock_guard lk(g_mtMavlenCTX);
  std::free(g_stMavlenCTX.pcPassword);
  // The context is a global that outlives this test, so the freed pointer must not stay in it for
  // the next user of the record.
  g_stMavlenCTX.pcPassword = nullptr;
  g_stMavlenCTX.acAuthID[0] = '\0';
}

// ---- Account ----

TEST_F(Config, AccountWriterTextsAndReadBack) {
  struct Case {
    const char* name;
    const char* password;
    const char* want;
  };
  const Case cases[] = {
      {"with password", "pw",
       "version = 1.2\r\nuserName = alice\r\naccountDigest = pw\r\nremember = 1\r\nautologin = 0\r\n"},
      {"empty password", "",
       "version = 1.2\r\nuserName = alice\r\naccountDigest = \r\nremember = 1\r\nautologin = 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MAVLEN_ACCOUNT_CFG_S account{};
    std::strcpy(account.acUserName, "alice");
    std::string text = c.password[0] == '\0' ? "" : Encrypted(c.password);
    account.pcPassword = text.data();
    account.ulRemember = 1;
    account.ulAutoLogin = 0;
    // The version in the record is ignored: the file gets 1.2 whatever the caller put here, as the
    // expected texts show.
    std::strcpy(account.acVersion, "0.9");
    ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
    EXPECT_EQ(Stored("/Orvanta/encodeconfig/account"), c.want);

    Orvanta_API_MemZeroGlobalLoginInfo();
    // Removes what was logged before this load, so that the check at the end of the pass counts
    // one offline login, for the user just read from the file.
    log_.Clear();
    ASSERT_EQ(Mavlen_API_AccountConfigInit(), 0u);
    const MAVLEN_ACCOUNT_CFG_S& back = g_stMavlenAccountCfg;
    EXPECT_STREQ(back.acUserName, "alice");
    EXPECT_STREQ(back.acVersion, "1.2");
    EXPECT_EQ(back.ulRemember, 1u);
    EXPECT_EQ(back.ulAutoLogin, 0u);
    ASSERT_NE(back.pcPassword, nullptr);
    if (c.password[0] == '\0') {
      EXPECT_STREQ(back.pcPassword, "");
    } else {
      EXPECT_EQ(Decrypted(back.pcPassword), c.password);
    }
    EXPECT_EQ(OfflineLogins(), std::vector<std::string>{"alice"});
  }
}

TEST_F(Config, RememberSetInMemoryBesideAReaderLeavesTheFile) {
  MAVLEN_ACCOUNT_CFG_S account{};
  std::strcpy(account.acUserName, "alice");
  std::string text = Encrypted("pw");
  account.pcPassword = text.data();
  account.ulRemember = 1;
  account.ulAutoLogin = 1;
  ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
  const std::string before = Stored("/Orvanta/encodeconfig/account");
  ASSERT_NE(before.find("remember = 1"), std::string::npos);

  // A core thread reads the switch while this one clears it and, later,
  // copies a whole record over the live one.
  std::atomic<bool> sawZero{false};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      if (Mavlen_RememberOf(*Mavlen_API_GetAccountConfig()) == 0) sawZero.store(true);
    }
  });
  Mavlen_API_SetRememberInMemory(0);
  // Waits for the reader thread to observe the cleared switch. The value stays 0 until the record
  // is saved again further down, so the reader cannot miss it however late it is scheduled.
  EXPECT_TRUE(orv::test::Eventually([&] { return sawZero.load(); }));
  EXPECT_EQ(Mavlen_RememberOf(g_stMavlenAccountCfg), 0u);
  EXPECT_EQ(g_stMavlenAccountCfg.ulAutoLogin, 1u);
  EXPECT_STREQ(g_stMavlenAccountCfg.acUserName, "alice");
  EXPECT_EQ(Stored("/Orvanta/encodeconfig/account"), before);
  // Saves the whole record while the reader is still running, which is why stop is set after it.
  // The final check shows that the full save brings the switch back to 1.
  account.ulRemember = 1;
  ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
  stop.store(true);
  reader.join();
  EXPECT_EQ(Mavlen_RememberOf(g_stMavlenAccountCfg), 1u);
}

// An older file is accepted and its version replaced in memory, the other values being taken as
// they are. Without an accountDigest key the password is null, and the save that follows writes it
// as an empty value. autologin, absent from the old file, is written as 0.
TEST_F(Config, AccountVersionIsBroughtToTheCurrentOne) {
  Store("/Orvanta/encodeconfig/account", "version = 1.0\r\nuserName = dora\r\nremember = 0\r\n");
  ASSERT_EQ(Mavlen_API_AccountConfigInit(), 0u);
  EXPECT_STREQ(g_stMavlenAccountCfg.acVersion, "1.2");
  EXPECT_STREQ(g_stMavlenAccountCfg.acUserName, "dora");
  EXPECT_EQ(g_stMavlenAccountCfg.ulRemember, 0u);
  EXPECT_EQ(g_stMavlenAccountCfg.pcPassword, nullptr);
  ASSERT_EQ(Mavlen_API_SetAccountConfigForSimplePasscode(), 0u);
  EXPECT_EQ(Stored("/Orvanta/encodeconfig/account"),
            "version = 1.2\r\nuserName = dora\r\naccountDigest = \r\nremember = 0\r\nautologin = 0\r\n");
}

// Builds an account file that the current key cannot decrypt: write it under gina's key, keep its
// raw bytes, renew the key, then put the old bytes back. The load must treat this as somebody
// else's data and remove the folders.
TEST_F(Config, AccountUnderAnotherKeyCleansEveryFolder) {
  MAVLEN_ACCOUNT_CFG_S account{};
  std::strcpy(account.acUserName, "gina");
  account.ulRemember = 1;
  ASSERT_EQ(KVY_API_SetSteadyKey("gina", "seed-g"), 0);
  ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
  const std::string path = Path("/Orvanta/encodeconfig/account");
  const std::string raw = fsmtest::ReadRaw(fsmtest::DiskPath(path));
  ASSERT_FALSE(raw.empty());
  // A new random for the user gives a new key: the file now belongs to another.
  ASSERT_EQ(FSM_ClearRadom("gina"), 0);
  ASSERT_EQ(KVY_API_SetSteadyKey("gina", "seed-g"), 0);
  fsmtest::WriteRaw(fsmtest::DiskPath(path), raw);
  for (const char* dir : {"/Orvanta/download", "/Orvanta/tmp", "/Orvanta/MailContent", "/cfg/config"}) {
    ASSERT_EQ(Mavlen_Make_Dir(Path(dir).c_str()), 0);
  }
  // Written after the key was renewed, so these two files are readable. They must go as well: the
  // clean-up depends on the account file alone, not on whether each file can be decrypted.
  Store("/Orvanta/config/gateway", "loginMode = 2\r\n");
  Store("/Orvanta/download/doc", "data");

  ASSERT_EQ(Mavlen_API_AccountConfigInit(), 0u);
  KVY_API_SetSteadyKey("alice", "seed-0123456789");
  for (const char* dir : {"/Orvanta/config", "/Orvanta/download", "/Orvanta/tmp", "/Orvanta/MailContent", "/cfg",
                          "/Orvanta/encodeconfig"}) {
    EXPECT_FALSE(Exists(Path(dir))) << dir;
  }
  // 2 is what these switches hold when no account has been loaded, as with an empty home. It
  // differs from the 0 and 1 that a file can save, so code that reads them must not treat them as
  // plain booleans.
  EXPECT_EQ(g_stMavlenAccountCfg.ulRemember, 2u);
  EXPECT_EQ(g_stMavlenAccountCfg.ulAutoLogin, 2u);
  EXPECT_EQ(g_stMavlenAccountCfg.ulThirdSwitch, 2u);
  EXPECT_STREQ(g_stMavlenAccountCfg.acUserName, "");
}

// What the load does with unencrypted account files from older layouts. One under /Orvanta/config
// is removed together with AccountConfig, but the folder stays and the switches are 0. One under
// /cfg/config means a full clean-up and switches of 2. With no account file nothing is removed,
// although the switches are 2 there too.
TEST_F(Config, LegacyAccountFiles) {
  struct Case {
    const char* name;
    std::vector<const char*> plainFiles;
    uint32_t switches;               // remember and auto-login afterwards
    std::vector<const char*> gone;   // removed by the load
    std::vector<const char*> stays;  // left alone
  };
  const Case cases[] = {
      {"unencoded account removes both legacy files",
       {"/Orvanta/config/account", "/Orvanta/config/AccountConfig"},
       0,
       {"/Orvanta/config/account", "/Orvanta/config/AccountConfig"},
       {"/Orvanta/config"}},
      {"old installation's account cleans everything",
       {"/cfg/config/account", "/Orvanta/download/doc"},
       2,
       {"/cfg", "/Orvanta/download"},
       {}},
      {"no account at all", {"/Orvanta/download/doc"}, 2, {}, {"/Orvanta/download/doc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsmtest::FreshDir(home_.substr(fsmtest::WorkPath().size()));
    for (const char* file : c.plainFiles) {
      // dir holds the full file path; the folder to create is the part before its last slash, for
      // example /Orvanta/config for /Orvanta/config/account.
      std::string dir = Path(file);
      ASSERT_EQ(Mavlen_Make_Dir(dir.substr(0, dir.rfind('/')).c_str()), 0);
      WritePlain(Path(file), "userName = old\r\n");
    }
    // The account record is global, so it is wiped between cases; otherwise the switches of one
    // case could pass for the result of the next.
    Orvanta_API_MemZeroGlobalLoginInfo();
    ASSERT_EQ(Mavlen_API_AccountConfigInit(), 0u);
    EXPECT_EQ(g_stMavlenAccountCfg.ulRemember, c.switches);
    EXPECT_EQ(g_stMavlenAccountCfg.ulAutoLogin, c.switches);
    for (const char* p : c.gone) EXPECT_FALSE(Exists(Path(p))) << p;
    for (const char* p : c.stays) EXPECT_TRUE(Exists(Path(p))) << p;
  }
}

TEST_F(Config, CurrentAccountOfTheRunningLogin) {
  ASSERT_EQ(Orvanta_API_SetCurrentAcount("remember=1&nxspautologin=0", "erin", "pw-e"), 0u);
  // Fetched once and used after both calls, so the second set of checks also shows that the getter
  // returns the live record and not a snapshot.
  MAVLEN_ACCOUNT_CFG_S* current = Orvanta_API_GetCurrentAcount();
  EXPECT_EQ(current->ulRemember, 1u);
  EXPECT_EQ(current->ulAutoLogin, 0u);
  EXPECT_STREQ(current->acUserName, "erin");
  EXPECT_EQ(Decrypted(current->pcPassword), "pw-e");
  // A name of 288 characters is emptied rather than cut as the policy texts are, so the record
  // does not end up with a shortened name that could belong to another user. autologin is missing
  // from this request and keeps the 0 of the first.
  ASSERT_EQ(Orvanta_API_SetCurrentAcount("remember=0", std::string(288, 'u').c_str(), ""), 0u);
  EXPECT_EQ(current->ulRemember, 0u);
  EXPECT_EQ(current->ulAutoLogin, 0u);  // absent: kept
  EXPECT_STREQ(current->acUserName, "");  // too long: emptied
  EXPECT_STREQ(current->pcPassword, "");
  EXPECT_EQ(Orvanta_API_SetCurrentAcount(nullptr, "u", "p"), 1u);
}

// ---- Identity and the last user name ----

TEST_F(Config, IdentityWriterTextAndPlainFileOfTheSameName) {
  // Creates the config folder, which WritePlain needs and does not make itself.
  ASSERT_EQ(Mavlen_Dir_Init(), 0u);
  // A plain file at the very path the store is asked for. The store keeps its own file under a
  // different disk name, so both could exist side by side. The save has to remove the plain one,
  // and the load that follows must give alice, not mallory.
  WritePlain(Path("/Orvanta/config/identity"), "userName = mallory\r\n");
  MAVLEN_USER_IDENTITY_S id{};
  std::strcpy(id.acUserName, "alice");
  std::strcpy(id.acDomain, "corp");
  ASSERT_EQ(Mavlen_API_SetUserIdentity(&id), 0u);
  EXPECT_EQ(Stored("/Orvanta/config/identity"), "userName = alice\r\ndomain = corp\r\n");
  EXPECT_FALSE(Exists(Path("/Orvanta/config/identity")));
  g_stMavlenUserIdentity = MAVLEN_USER_IDENTITY_S{};
  ASSERT_EQ(Mavlen_API_UserIdentityInit(), 0u);
  EXPECT_STREQ(g_stMavlenUserIdentity.acUserName, "alice");
  EXPECT_STREQ(g_stMavlenUserIdentity.acDomain, "corp");
  char user[288];
  Mavlen_Main_CopyUserName(user, sizeof user);
  EXPECT_STREQ(user, "alice");
}

TEST_F(Config, LastUserNameFile) {
  {
    std::lock_guard lk(g_mtMavlenCTX);
    // The writer is given the folder of the account file through the context. The folder does not
    // exist yet, so the first attempt to open the file fails.
    std::snprintf(g_stMavlenCTX.acAccountDir, sizeof g_stMavlenCTX.acAccountDir, "%s/Orvanta", home_.c_str());
  }
  const std::string path = Path("/Orvanta/sdcardAccount");
  ASSERT_FALSE(Exists(Path("/Orvanta")));
  ASSERT_EQ(Mavlen_SDCardAccountConfigWrite(path.c_str(), "frank"), 0u);  // folder made on the second try
  EXPECT_EQ(ReadPlainConfig(path), "frank");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The user name lies here in the clear, so the file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(Orvanta_GetOldUsername(), "frank");
  WritePlain(path, std::string(400, 'x'));
  // The file may be longer than a user name can be; 400 characters are read as 287.
  EXPECT_EQ(std::string(Orvanta_GetOldUsername()), std::string(287, 'x'));
  std::lock_guard lk(g_mtMavlenCTX);
  g_stMavlenCTX.acAccountDir[0] = '\0';
}

// ---- Start-up and logout ----

TEST_F(Config, EmptyHomeLoadsTheDefaults) {
  ASSERT_EQ(Mavlen_Make_Dir(Path("/Orvanta").c_str()), 0);
  WritePlain(Path("/Orvanta/sdcardAccount"), "henry");
  // Both flags start from values other than those expected afterwards, so the checks show that the
  // load itself changed them: this one to 0 and g_ulAutoWifiConfig to 2.
  g_ulMailPolicyConfigInitFlag.store(1);
  g_ulAutoWifiConfig.store(0);
  ASSERT_EQ(Mavlen_API_AllOfConfigInit(), 0u);
  EXPECT_EQ(g_ulAutoWifiConfig.load(), 2u);
  const MAVLEN_POLICY_CFG_SAVE_S& p = g_stMavlenPolicyCfgSave;
  // No policy file was read, so the marker keeps its default of 2989 and the "read OK" flag stays
  // 0. A successful load leaves the marker at 0.
  EXPECT_EQ(p.ulLoadMarker, 2989u);
  EXPECT_EQ(g_ulIsReadGatewayPolicyOK.load(), 0u);
  EXPECT_EQ(g_ulMailPolicyConfigInitFlag.load(), 0u);
  for (uint32_t value : {p.ulAttachmentSaveEn, p.ulThirdpartymailEn, p.ulSavePasswordEnable, p.ulAutomaticLoginEnable,
                         p.ulMailProtocol, p.ulDataIsolationEn, p.ulTerminalEn}) {
    EXPECT_EQ(value, 1u);
  }
  EXPECT_EQ(p.ulSimpleLockOrvantaTimes, 5u);
  const MAVLEN_GATEWAY_CFG_S& g = g_stMavlenGatewayCfg;
  EXPECT_EQ(g.ulInternetPort, 443u);
  EXPECT_EQ(g.ulIntranetPort, 443u);
  EXPECT_EQ(g.ulLoginMode, 1u);
  // The same value that the gateway file shows as -1, so it differs from both the 0 and the 1 a
  // file can set.
  EXPECT_EQ(g.ulMailEn, UINT32_MAX);
  EXPECT_EQ(g.ulBrowserEn, UINT32_MAX);
  EXPECT_EQ(g.ulCalendarEn, UINT32_MAX);
  EXPECT_EQ(g.ulUIMailAddressCfgFlag, 1u);
  EXPECT_EQ(g_stMavlenAccountCfg.ulRemember, 2u);
  EXPECT_EQ(g_stMavlenAccountCfg.ulAutoLogin, 2u);
  EXPECT_EQ(g_stMavlenAccountCfg.ulThirdSwitch, 2u);
  // There is no identity file, so the name comes from the plain sdcardAccount file, the one file
  // this home has. The same name is then used for the offline login checked at the end.
  EXPECT_STREQ(g_stMavlenUserIdentity.acUserName, "henry");
  EXPECT_STREQ(g_acSDCardUserName, "henry");
  EXPECT_EQ(g_stMavlenLogInCfg.pcPassword, nullptr);
  EXPECT_EQ(OfflineLogins(), std::vector<std::string>{"henry"});
}

TEST_F(Config, LogoutWipesEveryRecordInMemory) {
  MAVLEN_LOGIN_CFG_S login{};
  std::string pw = Encrypted("x");
  // Both records borrow this string's buffer. The setters have to copy it, because the wipe frees
  // what the globals hold and this memory belongs to a std::string.
  login.pcPassword = pw.data();
  std::strcpy(login.acUserName, "ivy");
  ASSERT_EQ(Mavlen_API_SetLogInConfig(&login), 0u);
  MAVLEN_ACCOUNT_CFG_S account{};
  account.pcPassword = pw.data();
  ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
  ASSERT_EQ(Orvanta_API_SetCurrentAcount("remember=1", "ivy", "y"), 0u);
  MAVLEN_POLICY_CFG_SAVE_S p = PolicyOfFixture();
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&p), 0u);
  std::free(p.pstSsidArray);
  std::strcpy(g_stMavlenUserIdentity.acUserName, "ivy");
  char policy[] = "<policy><user_upload_enable>1</user_upload_enable><ssid_num>2</ssid_num>"
                  "<ssid_name>a</ssid_name></policy>";
  ASSERT_EQ(Mavlen_API_ParsePolicy(policy), 0u);
  // Makes sure there is a list to release. Without it the null check after the wipe would pass
  // even if the wipe left the live policy alone.
  ASSERT_NE(g_stMavlenPolicyCfg.pstSsidArray, nullptr);

  ASSERT_EQ(Orvanta_API_MemZeroGlobalLoginInfo(), 0u);
  EXPECT_EQ(g_stMavlenPolicyCfg.pstSsidArray, nullptr);
  EXPECT_EQ(g_stMavlenPolicyCfg.ulUserUploadEn, 0u);
  // The live policy holds a mutex beside its data, so the wipe must clear the fields one way or
  // another without overwriting or keeping hold of the lock. try_lock takes it when it succeeds,
  // hence the unlock on the next line.
  EXPECT_TRUE(g_stMavlenPolicyCfg.stAppMutex.try_lock());  // the locks still work
  g_stMavlenPolicyCfg.stAppMutex.unlock();
  EXPECT_EQ(g_stMavlenLogInCfg.pcPassword, nullptr);
  EXPECT_STREQ(g_stMavlenLogInCfg.acUserName, "");
  EXPECT_EQ(g_stMavlenAccountCfg.pcPassword, nullptr);
  EXPECT_EQ(g_stOrvantaCurAcountCfg.pcPassword, nullptr);
  EXPECT_EQ(g_stOrvantaCurAcountCfg.ulRemember, 0u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.pstSsidArray, nullptr);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulSsidNum, 0u);
  EXPECT_STREQ(g_stMavlenPolicyCfgSave.acSimplePasscode, "");
  EXPECT_STREQ(g_stMavlenUserIdentity.acUserName, "");
  // The files stay.
  EXPECT_NE(Stored("/Orvanta/encodeconfig/login"), "<missing>");
  // A second wipe finds nothing left to free.
  EXPECT_EQ(Orvanta_API_MemZeroGlobalLoginInfo(), 0u);
}

// Returns 0 when the folder exists afterwards, whether it was created now or was already there,
// and a negative value on failure. Missing parents are created on the way. A parent that is a
// regular file, or a null path, counts as a failure.
TEST_F(Config, MakeDirCreatesParentsAndReportsFailure) {
  const std::string deep = Path("/a/b/c/d");
  EXPECT_EQ(Mavlen_Make_Dir(deep.c_str()), 0);
  struct stat st{};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  // Folders are open to their owner alone, matching the 0600 of the plain account file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Mavlen_Make_Dir(deep.c_str()), 0);  // exists
  WritePlain(Path("/file"), "x");
  EXPECT_LT(Mavlen_Make_Dir(Path("/file/sub").c_str()), 0);
  EXPECT_LT(Mavlen_Make_Dir(nullptr), 0);
  EXPECT_EQ(Mavlen_Dir_Init(), 0u);
  for (const char* dir : {"/Orvanta", "/Orvanta/config", "/Orvanta/Icon"}) EXPECT_TRUE(Exists(Path(dir))) << dir;
}

}  // namespace
