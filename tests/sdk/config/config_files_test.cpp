// The configuration files: what lands on disk (decoded by Python), what loads
// back, and what a failed or interrupted write leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config_fixture.h"
#include "sdk/config/config.h"
#include "security/crypt/app_crypt.h"
#include "support/store_env.h"

namespace orv::sdk::test {
namespace {

// Raw bytes of a plain file.
std::string PlainFile(const std::string& path) { return fsmtest::ReadRaw(path); }

// Follows one login through its three stages: the stored files, the record in memory, and a fresh
// load after the memory is dropped.
TEST_F(ConfigTest, SavedLoginParamIsStoredWithExactKeysAndLoadsBack) {
  Param p;
  // The suffix is stored under "appid" and comes back as userNameSuffix.
  p.suffix = "corp.example";
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);

  // The password lies plain inside the encrypted store file only.
  EXPECT_EQ(DecodeStream(StoreText("BaseConfig")),
            (std::map<std::string, std::string>{{"domainName", "corp"},
                                                {"username", "alice"},
                                                {"appid", "corp.example"},
                                                {"password", "s3cret"},
                                                {"servicetype", "SDK"},
                                                {"appname", "notes"},
                                                {"autologin", "1"},
                                                {"usesecuretransfer", "1"},
                                                {"authGateway", "1"},
                                                {"connecttype", "0"}}));
  // The tunnel entries repeat the gateway's own: 443 on both internet ports and 8443 on both
  // intranet ports.
  EXPECT_EQ(DecodeStream(StoreText("GatewayConfig")),
            (std::map<std::string, std::string>{{"internetAddress", "gw.example.net"},
                                                {"intranetAddress", "10.0.0.5"},
                                                {"internetTunnelAddress", "gw.example.net"},
                                                {"intranetTunnelAddress", "10.0.0.5"},
                                                {"internetPort", "443"},
                                                {"intranetPort", "8443"},
                                                {"internetTunnelPort", "443"},
                                                {"intranetTunnelPort", "8443"}}));
  // UserName is a plain file whose value is app-wide encrypted.
  const auto user = DecodeStream(PlainFile(File("UserName")));
  // One entry only, and its value differs from the name until it is decrypted.
  ASSERT_EQ(user.size(), 1u);
  EXPECT_NE(user.at("username"), "alice");
  EXPECT_EQ(Decrypt(user.at("username")), "alice");

  // In memory the password is never plain.
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  // The record and the password pointer are both checked before the password is read through them.
  ASSERT_TRUE(base && base->password.Get());
  EXPECT_EQ(Decrypt(*base->password.Get()), "s3cret");

  // Dropping the records in memory makes sure that the values checked below come from the files.
  // The next line confirms that nothing is left.
  Orvanta_SDK_Config_Uninit();
  EXPECT_FALSE(Orvanta_SDK_Config_GetBaseConfig());
  ASSERT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 0);
  ASSERT_EQ(Orvanta_SDK_Config_LoadGatewayConfig(), 0);
  base = Orvanta_SDK_Config_GetBaseConfig();
  auto gw = Orvanta_SDK_Config_GetGatewayConfig();
  ASSERT_TRUE(base && gw);
  EXPECT_EQ(base->userName, "alice");
  EXPECT_EQ(base->domain, "corp");
  EXPECT_EQ(base->userNameSuffix, "corp.example");
  EXPECT_EQ(base->serviceType, "SDK");
  EXPECT_EQ(base->appName, "notes");
  // No icon path was given, so no "iconpath" key was written, and the load leaves the field unset
  // instead of making it an empty string.
  EXPECT_FALSE(base->iconPath);
  EXPECT_EQ(base->ulAuthGateway, 1u);
  ASSERT_TRUE(base->password.Get());
  // The store text holds the password plain, so the load has to encrypt it again before it enters
  // the record.
  EXPECT_EQ(Decrypt(*base->password.Get()), "s3cret");
  EXPECT_EQ(gw->intranetTunnelAddress, "10.0.0.5");
  EXPECT_EQ(gw->ulIntranetTunnelPort, 8443u);

  char* name = nullptr;
  // The name is handed out as an allocated C string that the caller must free.
  ASSERT_EQ(Orvanta_SDK_Config_GetUserName(&name), 0);
  EXPECT_STREQ(name, "alice");
  free(name);
}

TEST_F(ConfigTest, AppAuthResultAndPolicyRoundTrip) {
  ORVANTA_APP_AUTH_RESULT_S auth;
  auth.ulState = 0;
  auth.appId = "a.b.app";
  auth.appPublicKey = "KEY";
  ASSERT_EQ(Orvanta_SDK_Config_SaveAppAuthResult(&auth), 0);
  // The key texts are part of the file format exactly as spelled here; with another spelling,
  // values already stored would no longer be found.
  EXPECT_EQ(DecodeStream(StoreText("AppAuthResult")),
            (std::map<std::string, std::string>{
                {"appAuthed", "0"}, {"appID", "a.b.app"}, {"appPublucKey", "KEY"}}));

  // SyncPolicy takes no argument: it writes whatever policy was published last, so publishing has
  // to come first.
  auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
  // Mode 1 and automatic login 0 differ from the default policy's 2 and 1, so the checks after the
  // reload cannot pass on a default.
  policy->ulL4VpnMode = 1;
  policy->ulAutoLoginEnable = 0;
  // This switch is set but has no key in the file, which is why it reads 0 after the reload.
  policy->ulSecureBrowserEnable = 1;
  config::PublishPolicy(policy);
  ASSERT_EQ(Orvanta_SDK_Config_SyncPolicy(), 0);
  EXPECT_EQ(DecodeStream(StoreText("PolicyConfig")),
            (std::map<std::string, std::string>{{"Automatic_Login_enable", "0"},
                                                {"intranet_connectway_flag", "1"}}));

  Orvanta_SDK_Config_Uninit();
  ASSERT_EQ(Orvanta_SDK_Config_LoadAppAuthResult(), 0);
  ASSERT_EQ(Orvanta_SDK_Config_LoadPolicy(), 0);
  auto loaded = Orvanta_SDK_Config_GetAppAuthResult();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ulState, 0u);
  EXPECT_EQ(loaded->appId, "a.b.app");
  EXPECT_EQ(loaded->appPublicKey, "KEY");
  // Only the two stored values come back; everything else is 0 until the
  // stored reply is parsed.
  auto p = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ulL4VpnMode, 1u);
  EXPECT_EQ(p->ulAutoLoginEnable, 0u);
  EXPECT_EQ(p->ulSecureBrowserEnable, 0u);
  EXPECT_EQ(p->ulDataIsolationEnable, 0u);
  // Loading the policy also leaves an MDM policy record in place, with its values at 0.
  auto mdm = Orvanta_SDK_Config_GetMdmPolicy();
  ASSERT_TRUE(mdm);
  EXPECT_EQ(mdm->ulOfflineDenialTime, 0u);
}

TEST_F(ConfigTest, MissingPolicyInstallsAndWritesTheDefault) {
  // Makes sure that the load below starts without a file.
  ASSERT_FALSE(StoreHas("PolicyConfig"));
  ASSERT_EQ(Orvanta_SDK_Config_LoadPolicy(), 0);
  auto p = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ulL4VpnMode, 2u);
  EXPECT_EQ(p->ulAutoLoginEnable, 1u);
  EXPECT_EQ(p->ulSecureBrowserEnable, 1u);
  EXPECT_EQ(p->ulDataIsolationEnable, 1u);
  // The load itself wrote the file; no sync was called. Only two of the default's values are
  // stored.
  EXPECT_EQ(DecodeStream(StoreText("PolicyConfig")),
            (std::map<std::string, std::string>{{"Automatic_Login_enable", "1"},
                                                {"intranet_connectway_flag", "2"}}));
}

TEST_F(ConfigTest, UnreadablePolicyFailsWithTheDefaultInstalled) {
  // The text holds characters outside the base64 alphabet, so it cannot be decoded.
  StorePut("PolicyConfig", "QUJD@not base64!\r\n");
  // Unlike a missing file, an unreadable one is reported as a failure, yet callers still find a
  // policy to work with.
  EXPECT_EQ(Orvanta_SDK_Config_LoadPolicy(), 1);
  auto p = Orvanta_SDK_Config_GetPolicy();
  ASSERT_TRUE(p);
  // Mode 2 is the default's value.
  EXPECT_EQ(p->ulL4VpnMode, 2u);
}

TEST_F(ConfigTest, PythonWrittenBaseConfigLoadsAndEmptyPasswordWritesBackEmpty) {
  // The input mixes a number with leading zeros, an unusually large one, a key that differs from
  // "username" only in case, and an unknown key.
  StorePut("BaseConfig", EncodeStream({{"username", "bob"},
                                       {"password", ""},
                                       {"autologin", "007"},
                                       {"usesecuretransfer", "0"},
                                       {"connecttype", "999"},
                                       {"iconpath", "/icons/a.png"},
                                       {"UserName", "ignored"},
                                       {"extra", "ignored"}}));
  ASSERT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 0);
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->userName, "bob");
  EXPECT_EQ(base->iconPath, "/icons/a.png");
  // Keys absent from the file leave text fields unset, while an absent number such as authGateway
  // reads as 0.
  EXPECT_FALSE(base->domain);
  EXPECT_FALSE(base->serviceType);
  // "007" is read as a decimal number, and the sync below writes it back as "7".
  EXPECT_EQ(base->ulAutoLogin, 7u);
  EXPECT_EQ(base->ulUseSecureTransfer, 0u);
  // The number is taken as it stands, with no limit applied.
  EXPECT_EQ(base->ulConnectType, 999u);
  EXPECT_EQ(base->ulAuthGateway, 0u);  // absent key
  // An empty password is present but empty, which is not the same as having none.
  ASSERT_TRUE(base->password.Get());
  EXPECT_EQ(*base->password.Get(), "");

  ASSERT_EQ(Orvanta_SDK_Config_SyncBaseConfig(), 0);
  // An empty password goes back as empty text, not as the encryption of nothing. Unset text fields
  // get no key, the absent number is now written as "0", and the two ignored keys are gone.
  EXPECT_EQ(DecodeStream(StoreText("BaseConfig")),
            (std::map<std::string, std::string>{{"username", "bob"},
                                                {"password", ""},
                                                {"iconpath", "/icons/a.png"},
                                                {"autologin", "7"},
                                                {"usesecuretransfer", "0"},
                                                {"authGateway", "0"},
                                                {"connecttype", "999"}}));
}

TEST_F(ConfigTest, AbsentFilesLoadAsNoRecordAndBadTextKeepsThePreviousRecord) {
  // A missing file is no failure here: the load succeeds and there is simply no record.
  ASSERT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 0);
  ASSERT_EQ(Orvanta_SDK_Config_LoadGatewayConfig(), 0);
  ASSERT_EQ(Orvanta_SDK_Config_LoadAppAuthResult(), 0);
  EXPECT_FALSE(Orvanta_SDK_Config_GetBaseConfig());
  EXPECT_FALSE(Orvanta_SDK_Config_GetGatewayConfig());
  EXPECT_FALSE(Orvanta_SDK_Config_GetAppAuthResult());

  Param p;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);
  // The text begins like proper base64 and then breaks off into characters that are not, so
  // decoding fails partway.
  StorePut("BaseConfig", "dXNlcm5hbWUA@*bad*\r\n");
  // The load fails without touching the record in memory, which still holds the name saved above.
  EXPECT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 1);
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->userName, "alice");
}

TEST_F(ConfigTest, SecondLoginTimeIsRefusedAndKeepsTheFirst) {
  char* none = nullptr;
  // Without a stored time the call fails and leaves the pointer null, so there is nothing to free.
  EXPECT_EQ(Orvvanta_SDK_Config_GetLoginTime(&none), 1);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginTime(), 0);
  char* first = nullptr;
  ASSERT_EQ(Orvvanta_SDK_Config_GetLoginTime(&first), 0);
  ASSERT_NE(first, nullptr);
  const std::string firstTime = first;
  free(first);
  // The time always has the same width and consists of digits only.
  EXPECT_EQ(firstTime.size(), 31u);
  EXPECT_EQ(firstTime.find_first_not_of("0123456789"), std::string::npos);
  // On disk the time is encrypted, in a plain file like that of the user name.
  const auto stored = DecodeStream(PlainFile(File("LoginTime")));
  EXPECT_EQ(Decrypt(stored.at("LoginTime")), firstTime);

  // A time that is already stored is refused with a code of its own, different from the general
  // failure 1.
  EXPECT_EQ(Orvanta_SDK_Config_SaveLoginTime(), -106);

  // An older stored time stays as it is.
  const std::string older = std::string(24, '0') + "1234567";
  char* cipher = nullptr;
  ASSERT_EQ(Orvanta_EncryptAndEncode(older.c_str(), uint32_t(older.size()), &cipher), 0);
  // Writing the file directly, past the config functions, shows that the refusal depends on what
  // is stored and not on a time remembered in memory.
  std::ofstream(File("LoginTime"), std::ios::binary | std::ios::trunc)
      << EncodeStream({{"LoginTime", cipher}});
  free(cipher);
  EXPECT_EQ(Orvanta_SDK_Config_SaveLoginTime(), -106);
  char* again = nullptr;
  ASSERT_EQ(Orvvanta_SDK_Config_GetLoginTime(&again), 0);
  EXPECT_EQ(again, older);
  free(again);

  // Deleting the time is what makes a new save possible.
  EXPECT_EQ(Orvanta_SDK_Config_DelLoginTime(), 0);
  EXPECT_EQ(Orvanta_SDK_Config_SaveLoginTime(), 0);
}

TEST_F(ConfigTest, UserNameFileWithoutItsKeyReadsAsNoName) {
  ASSERT_EQ(Orvanta_SDK_Config_SaveUserName("carol"), 0);
  // The file decodes properly but lacks the expected key. That counts as having no name, not as an
  // error.
  std::ofstream(File("UserName"), std::ios::binary | std::ios::trunc)
      << EncodeStream({{"other", "x"}});
  // The pointer starts as a value that is not null, so the null check below passes only if the
  // call really writes to it.
  char* name = reinterpret_cast<char*>(1);
  EXPECT_EQ(Orvanta_SDK_Config_GetUserName(&name), 0);
  EXPECT_EQ(name, nullptr);
  // The temporary stream truncates the file and closes it at the end of the statement. An empty
  // file is a failure, unlike one without the key.
  std::ofstream(File("UserName"), std::ios::binary | std::ios::trunc);
  EXPECT_EQ(Orvanta_SDK_Config_GetUserName(&name), 1);
  EXPECT_EQ(Orvanta_SDK_Config_SaveUserName(""), 1);
}

// Every kind of file is written first, so that each check after the erase tells removed from never
// written.
TEST_F(ConfigTest, EraseKeepsPolicyAppAuthAndReplies) {
  Param p;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);
  ORVANTA_APP_AUTH_RESULT_S auth;
  auth.ulState = 0;
  ASSERT_EQ(Orvanta_SDK_Config_SaveAppAuthResult(&auth), 0);
  ASSERT_EQ(Orvanta_SDK_Config_InitDefaultPolicy(), 0);
  ASSERT_EQ(Orvanta_SDK_Config_SavePolicyResponse("<policy/>"), 0);
  ASSERT_EQ(Orvanta_SDK_Config_SaveMdmPolicyResponse("<plist/>"), 0);
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginTime(), 0);

  EXPECT_EQ(Orvanta_SDK_Config_Erase(), 0);
  EXPECT_FALSE(StoreHas("BaseConfig"));
  EXPECT_FALSE(StoreHas("GatewayConfig"));
  // The two replies are treated differently: the MDM reply is removed, while the policy reply
  // stays.
  EXPECT_FALSE(StoreHas("MdmPolicyResponse"));
  EXPECT_NE(::access(File("UserName").c_str(), F_OK), 0);
  EXPECT_TRUE(StoreHas("PolicyConfig"));
  EXPECT_TRUE(StoreHas("AppAuthResult"));
  EXPECT_EQ(StoreText("PolicyResponse"), "<policy/>");
  // The login time also outlives the erase, so a later SaveLoginTime would still find one stored.
  EXPECT_EQ(::access(File("LoginTime").c_str(), F_OK), 0);
  EXPECT_FALSE(Orvanta_SDK_Config_GetBaseConfig());
  // The records in memory are dropped even where the file is kept, so the policy has to be loaded
  // again before use.
  EXPECT_FALSE(Orvanta_SDK_Config_GetPolicy());
  EXPECT_FALSE(Orvanta_SDK_Config_GetAppAuthResult());
  // Nothing left to remove is no error.
  EXPECT_EQ(Orvanta_SDK_Config_Erase(), 0);
}

TEST_F(ConfigTest, RepliesAreKeptUnchanged) {
  EXPECT_EQ(Orvanta_SDK_Config_SavePolicyResponse(nullptr), 1);
  EXPECT_EQ(Orvanta_SDK_Config_GetMdmPolicyFromFile(nullptr, nullptr), 1);
  // Both outputs start with values the call could not leave by chance, so the null below must have
  // been written by it.
  char* text = reinterpret_cast<char*>(1);
  uint32_t length = 7;
  // With no stored reply the call succeeds and hands out a null text.
  ASSERT_EQ(Orvanta_SDK_Config_GetMdmPolicyFromFile(&text, &length), 0);
  EXPECT_EQ(text, nullptr);
  // The mix of a carriage return, quotes and markup would show any conversion of line ends or
  // characters.
  const std::string reply = "<?xml version=\"1.0\"?>\r\n<plist><integer>3</integer></plist>";
  ASSERT_EQ(Orvanta_SDK_Config_SaveMdmPolicyResponse(reply.c_str()), 0);
  EXPECT_EQ(StoreText("MdmPolicyResponse"), reply);
  ASSERT_EQ(Orvanta_SDK_Config_GetMdmPolicyFromFile(&text, &length), 0);
  EXPECT_EQ(text, reply);
  EXPECT_EQ(length, reply.size());
  // The reply is an allocated copy and belongs to the caller.
  free(text);
}

// A write that cannot finish leaves the old file, and the login-param save
// reports the first failure instead of passing for saved.
TEST_F(ConfigTest, FailedWritesKeepTheOldFilesAndAreReported) {
  Param p;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);
  // Copies taken before the first failure serve as the reference for what must survive it.
  const std::string oldBase = StoreText("BaseConfig");
  const std::string oldUser = PlainFile(File("UserName"));

  // The name on disk: store files may have encoded names.
  auto Blocked = [this](const char* name) {
    return std::string(name) == "UserName.tmp" ? File(name) : fsmtest::DiskPath(File(name));
  };
  struct Case {
    const char* blocked;  // temporary sibling made impossible to create
  };
  // Each round blocks one of the three files that a login save writes, so a failure at each of
  // them has to be reported.
  for (const Case c : {Case{"UserName.tmp"}, Case{"GatewayConfig.tmp"}, Case{"BaseConfig.tmp"}}) {
    SCOPED_TRACE(c.blocked);
    const std::string blocked = Blocked(c.blocked);
    // A directory under the temporary file's name keeps a file from being created there. Unlike
    // permission bits, this also works when the test runs as root.
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    Param q;
    // The name, password and address all differ from the first login, so new data in a file that
    // should be old would be noticed.
    q.user = "mallory";
    q.password = "other";
    q.internet = "evil.example";
    EXPECT_EQ(Orvanta_SDK_Config_SaveLoginParam(q.Build()), 1);
    // The directory has to go before the save at the end of the loop, which needs the same
    // temporary name.
    ASSERT_EQ(::rmdir(blocked.c_str()), 0);
    // Only the file whose temporary was blocked is checked, as the other files may already hold
    // the new login by the time the save fails.
    if (std::string(c.blocked) == "UserName.tmp") {
      EXPECT_EQ(PlainFile(File("UserName")), oldUser);
    }
    if (std::string(c.blocked) == "BaseConfig.tmp") {
      EXPECT_EQ(StoreText("BaseConfig"), oldBase);
    }
    if (std::string(c.blocked) == "GatewayConfig.tmp") {
      EXPECT_EQ(DecodeStream(StoreText("GatewayConfig")).at("internetAddress"), "gw.example.net");
    }
    // Put the first state back for the next case.
    ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(p.Build()), 0);
  }
}

}  // namespace
}  // namespace orv::sdk::test
