// The login request "mavlen_login" end to end against the test gateway: the
// reply, the context and the stored records after an online login; the
// login reply variants; the fast-login decision judged by whether the
// gateway saw a login; the offline login and its refusals; the re-login,
// the online password check and the account check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/tools/hash_table.h"
#include "platform/json.h"
#include "platform/threads.h"
#include "security/keyspace/keyspace.h"
#include "workbench/device/device.h"
#include "workbench/startup/gateway/login_env.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace logintest {
namespace {

// Sends login requests to the handler and judges them by the reply, the global records, the stored
// files and the number of logins the gateway saw. The fixtures build on each other: FastLogin
// first completes an online login whose saved state the next login depends on, and OfflineLogin
// then takes away the gateway's name or the network. Tables of cases set their starting state
// again for each row, because a login changes globals and files that would leak into the next.
// Where a login has to wait on the virtual clock, it runs on its own thread while the test
// advances time.
constexpr const char* kAliceManualRequest = "userName==corp\\alice&nxsppassword==pw&nxspremember=1&nxspautologin=0";

// Builds the whole two-member error reply, which the tests compare character for character,
// including the odd spelling of the second key.
std::string ErrorReply(int code, int mdm = 0) {
  return "{\"errorCode\":" + std::to_string(code) + ",\"activeDeviceaAminEn\":" + std::to_string(mdm) + "}";
}

// Copies one context field under the context's lock; the string is complete before the lock is
// released. An unknown key gives "?", which makes a mistyped name fail its comparison.
std::string Ctx(const char* which) {
  std::lock_guard lk(g_mtMavlenCTX);
  if (std::strcmp(which, "user") == 0) return g_stMavlenCTX.acUserName;
  if (std::strcmp(which, "domain") == 0) return g_stMavlenCTX.acDomain;
  if (std::strcmp(which, "userid") == 0) return g_stMavlenCTX.acUserID;
  if (std::strcmp(which, "sessionid") == 0) return g_stMavlenCTX.acSessionID;
  return "?";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LoginFlow, OnlineLoginRepliesAndStoresTheSession) {
  SetAlice(FullItems());
  const auto [rc, reply] = Login(kAliceManualRequest);
  ASSERT_EQ(rc, 0u) << reply;
  EXPECT_EQ(LoginsOf(), 1u);
  // Every member in the documented order and kind; the quote inside the
  // full name stays inside its string.
  EXPECT_EQ(reply,
            "{\"assetcodeEn\":0,\"activeDeviceaAminEn\":1,\"emailAddress\":\"alice@corp.example\","
            "\"chkcert_enable\":\"1\",\"clientCertType\":\"2\",\"fullName\":\"Al \\\"the\\\" Ice\","
            "\"orgName\":\"R&amp;D\"}");
  ASSERT_TRUE(orv::platform::readJson(reply).has_value()) << reply;

  EXPECT_EQ(Ctx("user"), "alice");
  EXPECT_EQ(Ctx("domain"), "corp");
  // The workspace must hold the same session the SDK obtained, so its ids are compared with the
  // SDK's own. The SDK hands out allocated strings, which are freed below.
  char* userId = nullptr;
  char* sessionId = nullptr;
  ASSERT_EQ(Orvanta_API_Config_GetSessionID(&userId, &sessionId), 0);
  EXPECT_FALSE(Ctx("userid").empty());
  EXPECT_EQ(Ctx("userid"), userId);
  EXPECT_EQ(Ctx("sessionid"), sessionId);
  std::free(userId);
  std::free(sessionId);
  // 1 stands for a login made online; an offline login leaves 0 here, as the fast-login test
  // shows.
  EXPECT_EQ(g_stMavlenCTX.ulLoginState.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.lGroupWare.load(), 1);
  EXPECT_EQ(g_stMavlenCTX.lClientCertType.load(), 2);
  EXPECT_STREQ(g_acTmpMdmSslPort, "8443");
  EXPECT_STREQ(g_szUserName, "alice");
  // The fixture set a marker version before the login; a different version now shows that the
  // message centre reloaded it.
  EXPECT_TRUE(MsgCenterStarted());
  EXPECT_TRUE(std::filesystem::exists(home_ + "/Orvanta/Platform/alice_dat/msgdata.dat"));

  // The embedded policy in the live and the saved records and the file.
  EXPECT_EQ(g_stMavlenPolicyCfg.ulOfflineLogOnEn, 1u);
  // Follows from user_offline_enable being 1 in the policy document that the login answer carries.
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulOfflineLogOnEn, 1u);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulSafeCheckMode, 1u);
  EXPECT_TRUE(Has(Stored("/Orvanta/config/policysave"), "offlineLogin = 1\r\n"));
  EXPECT_EQ(Mavlen_API_GetWhetherOldGateWayState(), 1u);  // the policy came with the reply
  // The web-app token only encrypted.
  ASSERT_NE(g_stMavlenPolicyCfg.pcWebAppToken, nullptr);
  EXPECT_STRNE(g_stMavlenPolicyCfg.pcWebAppToken, "tok-123");
  EXPECT_EQ(Dec(g_stMavlenPolicyCfg.pcWebAppToken), "tok-123");

  EXPECT_TRUE(Has(Stored("/Orvanta/config/gateway"), "emailAddress = alice@corp.example\r\n"));
  // The resolved address is stored, not the name: the resolver's table maps gw.test to 127.0.0.1.
  EXPECT_TRUE(Has(Stored("/Orvanta/config/gateway"), "internetAddress = 127.0.0.1\r\n"));
  const std::string login = Stored("/Orvanta/encodeconfig/login");
  EXPECT_TRUE(Has(login, "usrName = alice\r\n")) << login;
  const std::string account = Stored("/Orvanta/encodeconfig/account");
  EXPECT_TRUE(Has(account, "userName = alice\r\n")) << account;
  EXPECT_TRUE(Has(account, "remember = 1\r\n")) << account;
  // The account record holds the password encrypted, so it has to be decrypted before comparing.
  EXPECT_EQ(Dec(Mavlen_API_GetAccountConfig()->pcPassword), "pw");
  const std::string identity = Stored("/Orvanta/config/identity");
  EXPECT_TRUE(Has(identity, "userName = alice\r\n")) << identity;
  EXPECT_TRUE(Has(identity, "domain = corp\r\n")) << identity;
  // Read as a plain file, without the encrypted store: this user name is kept in clear text.
  EXPECT_EQ(Plain("/Orvanta/sdcardAccount"), "alice");
  EXPECT_STREQ(g_acSDCardUserName, "alice");
  // The mail client's groups: the present files copied, the absent not.
  const auto group = [](const char* name) {
    TOOLS_HASH_S* table = nullptr;
    std::string values;
    // A group that cannot be read yields an empty string, which is how an absent group is told
    // apart below.
    if (Keyspace_API_ReadGroup((std::string("user.") + name).c_str(), &table) == 0 && table != nullptr) {
      // The values are joined in whatever order the table yields them, so the checks search for a
      // part instead of comparing the whole.
      for (TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n != nullptr; n = Tools_API_Hash_Next(table, n)) {
        values += std::string(static_cast<const char*>(n->value)) + ";";
      }
    }
    // Freed whenever a table was handed out, whatever the read returned.
    if (table != nullptr) Tools_API_Hash_Free(table);
    return values;
  };
  EXPECT_TRUE(Has(group("gatewayCfgInfo"), "alice@corp.example")) << group("gatewayCfgInfo");
  EXPECT_TRUE(Has(group("mailInfo"), "alice")) << group("mailInfo");
  EXPECT_EQ(group("mailSyncInfo"), "");
  // The context keeps the password only encrypted.
  {
    std::lock_guard lk(g_mtMavlenCTX);
    ASSERT_NE(g_stMavlenCTX.pcPassword, nullptr);
    EXPECT_EQ(Dec(g_stMavlenCTX.pcPassword), "pw");
  }
}

// The screen's view: the request through the dispatcher's poll thread and
// the "mavlen" table, the reply handed to the shell.
TEST_F(LoginFlow, RequestThroughTheDispatcherRepliesToTheScreen) {
  WUIKM_CWebserver_CTXInit();
  ASSERT_EQ(Mavlen_Main_Init(), 0u);  // zeroes the context: the device id again
  Mavlen_Main_SetDeviceID("dev-1");
  SetAlice(FullItems());
  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mavlen/mavlen_login", "r1", kAliceManualRequest, 0), 0u);
  // The reply reaches the shell through the main loop, so the test has to run that loop until it
  // arrives.
  ASSERT_TRUE(rt_.main().runUntil([&] { return !shell_.Replies().empty(); }, std::chrono::seconds(20)));
  const auto replies = shell_.Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].requestId, "r1");
  // The handler returns 0 for a good login, but the screen's ret is something other than "0" for
  // the same success.
  EXPECT_NE(replies[0].ret, "0");
  EXPECT_TRUE(replies[0].strictJson) << replies[0].text;
  EXPECT_TRUE(Has(replies[0].text, "\"fullName\":\"Al \\\"the\\\" Ice\"")) << replies[0].text;
  EXPECT_EQ(LoginsOf(), 1u);
  EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
}

TEST_F(LoginFlow, TestLabelRepliesItsFixedObject) {
  char* reply = nullptr;
  uint32_t length = 0;
  // This label returns 1 and still allocates a reply, which the caller has to free.
  EXPECT_EQ(Mavlen_api_test(nullptr, 0, &reply, &length), 1u);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply, length), "{\"key1\":\"100\",\"key2\":\"101\",\"key3\":\"test\"}");
  std::free(reply);
}

// One variation of the login answer: edit changes the full set of items before the login, each
// text in replyHas must occur in the reply, and check, which may be null, looks at the state left
// behind.
struct ReplyCase {
  const char* name;
  std::function<void(std::map<std::string, std::string>&)> edit;
  uint32_t rc;
  std::vector<std::string> replyHas;
  std::function<void()> check;
};

TEST_F(LoginFlow, LoginReplyVariants) {
  const ReplyCase cases[] = {
      {"no policy, asset code 1: old gateway",
       [](auto& items) {
         // The policy document travels behind virtual_gateway_ip, so the two items are removed
         // together to make an answer without a policy.
         items.erase("virtual_gateway_ip");
         items.erase("_tail");
         items["mdm_assetcode"] = "1";
       },
       0,
       {"\"assetcodeEn\":1,"},
       [] {
         // 0 means the policy did not come with the login answer, in contrast to the full login
         // above, which leaves 1.
         EXPECT_EQ(Mavlen_API_GetWhetherOldGateWayState(), 0u);
         EXPECT_EQ(g_stMavlenPolicyCfgSave.ulOfflineLogOnEn, 0u);
       }},
      {"no policy and no asset code",
       [](auto& items) {
         items.erase("virtual_gateway_ip");
         items.erase("_tail");
       },
       1,
       {ErrorReply(-100)},
       nullptr},
      {"token without groupware",
       [](auto& items) { items.erase("groupware"); },
       0,
       {"\"activeDeviceaAminEn\":1,"},
       [] { EXPECT_EQ(g_stMavlenCTX.lGroupWare.load(), 0); }},
      {"empty mdm item",  // the SDK refuses a reply without one
       [](auto& items) { items["mdm"] = ""; },
       1,
       {ErrorReply(-100)},
       nullptr},
      {"items behind the policy's declaration are not seen",
       [](auto& items) {
         items.erase("orgName");
         items.erase("Email_addr");
         const std::string tail = items["_tail"];
         // The tail ends in "</p>", four characters. They are cut off and put back after the two
         // added items, so those lie inside the policy document, where the login must not pick
         // them up: both reply fields stay empty.
         items["_tail"] = tail.substr(0, tail.size() - 4) + "<orgName>late</orgName><Email_addr>late@x</Email_addr></p>";
       },
       0,
       {"\"emailAddress\":\"\",", "\"orgName\":\"\"}"},
       nullptr},
      {"absent details: defaults",
       [](auto& items) {
         // Without these items the reply still carries their keys, with "0", "-1" and empty
         // strings as values.
         for (const char* key : {"chkcert_enable", "clientCertType", "fullName", "orgName"}) items.erase(key);
       },
       0,
       {"\"chkcert_enable\":\"0\",\"clientCertType\":\"-1\",\"fullName\":\"\",\"orgName\":\"\"}"},
       nullptr},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mavlen_API_PolicyCfgInit();
    // The saved policy and both files are reset so that each row sees only what its own login
    // wrote; otherwise a value from the row before could satisfy a check.
    g_stMavlenPolicyCfgSave.ulOfflineLogOnEn = 0;
    ASSERT_TRUE(Erase("/Orvanta/config/gateway"));
    ASSERT_TRUE(Erase("/Orvanta/config/policysave"));
    auto items = FullItems();
    c.edit(items);
    SetAlice(items);
    const auto [rc, reply] = Login(kAliceManualRequest);
    EXPECT_EQ(rc, c.rc) << reply;
    for (const auto& part : c.replyHas) EXPECT_TRUE(Has(reply, part)) << reply;
    EXPECT_TRUE(orv::platform::readJson(reply).has_value()) << reply;
    // Whatever the reply, the gateway configuration was written.
    EXPECT_NE(Stored("/Orvanta/config/gateway"), "<missing>");
    if (c.check) c.check();
  }
}

TEST_F(LoginFlow, WrongPasswordRepliesTheGatewaysCodeWithoutOfflineLogin) {
  // The gateway expects "other" while the request sends "pw", so the refusal comes from the
  // gateway itself.
  SetAlice(FullItems(), "other");
  const auto [rc, reply] = Login(kAliceManualRequest);
  EXPECT_EQ(rc, 1u);
  EXPECT_EQ(reply, ErrorReply(-5));
  // The gateway was reached and said no, so the login must not fall back to the saved state.
  EXPECT_EQ(g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(), 0u);
  EXPECT_EQ(g_stMavlenCTX.ulLoginState.load(), 0u);
  EXPECT_FALSE(MsgCenterStarted());
}

TEST_F(LoginFlow, MissingCredentialsReplyMinusFive) {
  // The rows lack the user, the password and both. They are refused before anything is sent, as
  // the count of 0 below shows.
  for (const char* request : {"password==pw", "userName==alice", "userType=1"}) {
    const auto [rc, reply] = Login(request);
    EXPECT_EQ(rc, 1u) << request;
    EXPECT_EQ(reply, ErrorReply(-5)) << request;
  }
  EXPECT_EQ(LoginsOf(), 0u);
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Mavlen_API_Login(nullptr, 0, &reply, &length), 1u);
  // Null parameters end the call before a reply is allocated, so there is nothing to free.
  EXPECT_EQ(reply, nullptr);
}

TEST_F(LoginFlow, ParametersFillTheContext) {
  char* user = nullptr;
  char* password = nullptr;
  int32_t code = MAVLEN_LOGIN_LOCAL_FAILURE;
  ASSERT_EQ(Mavlen_API_ParseInfoFromUiInLogin("userName==bob&nxsppassword==&nxspsuffix=lab&nxspuserType=2"
                                             "&nxspauthGateway=1&nxsptokenEnable=1&nxspfactorExtendValue1=7",
                                             &user, &password, &code),
            0u);
  EXPECT_STREQ(user, "bob");
  // A password that is present but empty is accepted by the parser, unlike one that is missing
  // from the request.
  EXPECT_STREQ(password, "");
  // The user name has no "corp\" style prefix, so the domain is empty.
  EXPECT_EQ(Ctx("domain"), "");
  {
    std::lock_guard lk(g_mtMavlenCTX);
    EXPECT_STREQ(g_stMavlenCTX.pcPassword, "");  // empty stays empty, not encrypted
    EXPECT_STREQ(g_stMavlenCTX.acSuffix, "lab");
    EXPECT_STREQ(g_stMavlenCTX.acUserType, "2");
  }
  EXPECT_EQ(g_stMavlenCTX.ulAuthGateway.load(), 1);
  EXPECT_EQ(g_stMavlenCTX.lTokenEnable.load(), 1);
  EXPECT_EQ(g_stMavlenCTX.lFactorExtendValue.load(), 7);
  // The parser hands the user name and password out as allocated copies, and the caller frees
  // them.
  std::free(user);
  std::free(password);
}

// A login that succeeded online, with the bind marker: the saved state
// allows the next login to stay offline at once.
class FastLogin : public LoginFlow {
 protected:
  // Leaves the state in which the next login for alice is fast. The flags are cleared after the
  // online login, since a set g_ulHadSaveGateway or g_iLoginCfgChanged alone sends the next login
  // to the gateway. The marker call reports success with 1, unlike the login's 0.
  void Baseline() {
    Orvanta_Login_FreeGatewayAuthenticationResult();
    SetAlice(FullItems());
    ASSERT_EQ(Login(kAliceManualRequest).first, 0u);
    ASSERT_EQ(Mavlen_API_BindFile_Creat(), 1u);
    g_ulHadSaveGateway.store(0);
    g_iLoginCfgChanged.store(0);
    g_ulFastLoginState.store(0);
  }
  // Edits the saved policy in memory and writes it to the store as well, so that both copies agree
  // whichever one the next login reads.
  static void SavePolicy(const std::function<void(MAVLEN_POLICY_CFG_SAVE_S&)>& edit) {
    edit(g_stMavlenPolicyCfgSave);
    ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&g_stMavlenPolicyCfgSave), 0u);
  }
};

TEST_F(FastLogin, EachConditionTurnedAsksTheGateway) {
  // Each row turns one condition away from the baseline, and the first turns none, as the control.
  // A null request means the usual one for alice.
  struct Case {
    const char* name;
    std::function<void()> turn;
    const char* request;
  } cases[] = {
      {"all conditions met", [] {}, nullptr},
      {"saved policy unreadable", [this] { ASSERT_TRUE(Erase("/Orvanta/config/policysave")); }, nullptr},
      {"no bind marker", [] { Mavlen_API_BindFile_Delete(); }, nullptr},
      {"gateway saved by the screens", [] { g_ulHadSaveGateway.store(1); }, nullptr},
      {"login configuration changed", [] { g_iLoginCfgChanged.store(1); }, nullptr},
      {"offline login off", [] { SavePolicy([](auto& p) { p.ulOfflineLogOnEn = 0; }); }, nullptr},
      {"no secure mail or browser without MDM",
       [] { SavePolicy([](auto& p) { p.ulSecureMailEn = p.ulSecureBrowserEn = 0; }); }, nullptr},
      {"MDM with safe-check mode 0",
       [] { SavePolicy([](auto& p) { p.ulMdmEnable = 1, p.ulSafeCheckMode = 0; }); }, nullptr},
      {"password not remembered", [] { Mavlen_API_GetAccountConfig()->ulRemember = 0; }, nullptr},
      {"another user", [] {}, "userName==bob&nxsppassword==pw"},
      {"another password", [] {}, "userName==corp\\alice&nxsppassword==nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Baseline();
    // Placed after Baseline, so that only the login under test can remove the marker.
    MarkMsgDb();
    // Baseline logs in at the gateway too; counting from here leaves just the login under test.
    const size_t before = LoginsOf();
    c.turn();
    Login(c.request != nullptr ? c.request : kAliceManualRequest);
    // The expectations are picked by the row's name, so renaming a row in the table means changing
    // the text here, and likewise for the message database two lines on.
    const bool fast = std::string(c.name) == "all conditions met";
    EXPECT_EQ(LoginsOf() - before, fast ? 0u : 1u);
    EXPECT_EQ(g_ulFastLoginState.load(), fast ? 1u : 0u);
    EXPECT_EQ(MsgDbDeleted(), std::string(c.name) == "login configuration changed");
  }
}

TEST_F(FastLogin, FastLoginIsAnOfflineLoginWithoutTheRealOfflineNotice) {
  Baseline();
  const size_t before = LoginsOf();
  // The baseline login already started the message centre, so the marker is set again to see this
  // login start it.
  MarkMsgCenter();
  const auto [rc, reply] = Login(kAliceManualRequest);
  EXPECT_EQ(rc, 0u);
  // An offline login succeeds with result 0 and still replies in the form of an error, with -95.
  EXPECT_EQ(reply, ErrorReply(-95));
  EXPECT_EQ(LoginsOf(), before);
  EXPECT_EQ(g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(), 1u);
  // Baseline left 1 here, so this login has set it back to 0.
  EXPECT_EQ(g_stMavlenCTX.ulLoginState.load(), 0u);
  EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), 1u);
  EXPECT_TRUE(MsgCenterStarted());
  // Pending notices are delivered first; otherwise an empty list would prove nothing.
  shell_.Pump();
  for (const auto& n : shell_.Notices()) EXPECT_FALSE(Has(n.text, "mdm_realoffline")) << n.text;
}

// The gateway cannot be reached: its name does not resolve, or the device
// has no network. The saved state of an earlier online login decides.
class OfflineLogin : public FastLogin {
 protected:
  // Empties the name table and also blanks the address the baseline login may have left, because a
  // known address can serve in place of a lookup. Call it after Baseline, which needs the name.
  void NoGatewayName() {
    orv::platform::Resolver::shared().setNameTable({});
    std::snprintf(g_stMavlenGatewayCfg.acInternetAddress, sizeof g_stMavlenGatewayCfg.acInternetAddress, "%s", "");
  }
  // Cuts the network and starts the network status again, so that the SDK takes up the change. It
  // also has to follow Baseline, which needs the gateway.
  void NoNetwork() {
    reach_->set(orv::platform::NotReachable);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  }
};

TEST_F(OfflineLogin, UnresolvableGatewaySignsInOffline) {
  Baseline();
  g_ulHadSaveGateway.store(1);  // no fast login
  NoGatewayName();
  MarkMsgCenter();
  const auto [rc, reply] = Login(kAliceManualRequest);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(reply, ErrorReply(-95));
  EXPECT_EQ(g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(), 1u);
  EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), 1u);
  EXPECT_TRUE(MsgCenterStarted());
  EXPECT_EQ(g_stMavlenPolicyCfg.ulOfflineLogOnEn, 1u);
}

TEST_F(OfflineLogin, UnreachableNetworkSendsTheRealOfflineNotice) {
  Baseline();
  g_ulHadSaveGateway.store(1);
  NoNetwork();
  // Counted after the baseline login, so an unchanged total shows that nothing reached the
  // gateway.
  const size_t before = LoginsOf();
  const auto [rc, reply] = Login(kAliceManualRequest);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(reply, ErrorReply(-95));
  EXPECT_EQ(LoginsOf(), before);
  // The notice arrives through the main loop, which has to run before there is anything to find.
  ASSERT_TRUE(rt_.main().runUntil([&] { return !shell_.Notices().empty(); }, std::chrono::seconds(20)));
  bool seen = false;
  for (const auto& n : shell_.Notices()) {
    if (n.text == "{\"msgCode\":\"mdm_realoffline\"}") seen = true;
  }
  EXPECT_TRUE(seen);
}

// Offline use denied by the MDM policy (the last login 8 of 7 allowed days
// ago) with no network: refused when automatic login is on.
TEST_F(OfflineLogin, DeniedOfflineUseEndsWithMinusOneHundredTen) {
  // Taken from the runtime's clock, not the system's, so the age of the last login is measured on
  // the clock the runtime uses.
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        rt_.runtime().clock().wallNow().time_since_epoch())
                        .count();
  for (const uint32_t automatic : {1u, 0u}) {
    SCOPED_TRACE(automatic);
    // The pass before ended by restoring WiFi; this makes the SDK notice, so that Baseline can
    // reach the gateway.
    Orvanta_API_InitNetStatus();
    Baseline();
    g_ulHadSaveGateway.store(1);
    // The SDK's own check needs its base record's auto-login: off, so that
    // the SDK answers -4 and the workspace decides.
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>(*Orvanta_SDK_Config_GetBaseConfig());
    // Changed on a copy that is then published whole, leaving the record already in use untouched.
    base->ulAutoLogin = 0;
    orv::sdk::config::PublishBase(base);
    auto mdm = std::make_shared<ORVANTA_MDM_POLICY_S>();
    mdm->ulOfflineDenialTime = 7;
    orv::sdk::config::PublishMdmPolicy(mdm);
    // 8 * 86400 = 691200 s ago is eight days, one more than the seven allowed.
    ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("alice", static_cast<int>(wall - 8 * 86400)), 0);
    SavePolicy([automatic](auto& p) { p.ulAutomaticLoginEnable = automatic; });
    NoNetwork();
    const auto [rc, reply] = Login(kAliceManualRequest);
    // With automatic login on, the refusal stands: result 1 and -110. With it off, the same
    // overdue login still signs in offline with -95.
    EXPECT_EQ(rc, automatic == 1 ? 1u : 0u);
    EXPECT_EQ(reply, ErrorReply(automatic == 1 ? -110 : -95));
    reach_->set(orv::platform::ReachableViaWiFi);
    // An empty policy replaces the seven-day limit so that it does not reach the next baseline or
    // a later test.
    orv::sdk::config::PublishMdmPolicy(std::make_shared<ORVANTA_MDM_POLICY_S>());
  }
}

// The gateway itself stops answering: the SDK tries through its window on
// the platform clock, then -4, and the saved state signs in offline.
TEST_F(OfflineLogin, GatewayThatRefusesConnectionsEndsInAnOfflineLogin) {
  Baseline();
  g_ulHadSaveGateway.store(1);
  // A bound socket that never listens refuses connections and also keeps the port taken, so no
  // other process can start answering on it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);  // bound, never listening
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The port was left 0, so the system chose one; getsockname reads back which.
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  // Set only after Baseline, which needed the real gateway's port.
  g_stMavlenGatewayCfg.ulInternetPort = ntohs(at.sin_port);
  std::atomic<bool> done{false};
  std::pair<uint32_t, std::string> result;
  // The login blocks while the SDK retries on the virtual clock, so it runs aside and leaves this
  // thread free to advance the time.
  EXPECT_TRUE(orv::platform::detachThread("login", [&] {
    result = Login(kAliceManualRequest);
    done.store(true);
  }));
  // Moves at most 120 virtual seconds, one at a time, and stops as soon as the login is done.
  for (int i = 0; i < 120 && !done.load(); ++i) rt_.main().advance(std::chrono::seconds(1));
  ASSERT_TRUE(done.load());
  close(fd);
  // The result is not atomic: it may be read only now, because the thread wrote it before setting
  // done.
  EXPECT_EQ(result.first, 0u);
  EXPECT_EQ(result.second, ErrorReply(-95));
  shell_.Pump();
  bool seen = false;
  for (const auto& n : shell_.Notices()) seen = seen || n.text == "{\"msgCode\":\"mdm_realoffline\"}";
  EXPECT_TRUE(seen);
}

// Each row has a saved state that should not admit the user while the gateway's name cannot be
// resolved. The login must then fail with that row's code, not fall through to an offline sign-in.
TEST_F(OfflineLogin, RefusalsKeepTheirCodes) {
  struct Case {
    const char* name;
    std::function<void()> turn;
    const char* request;
    int code;
  } cases[] = {
      {"user changed", [] {}, "userName==bob&nxsppassword==pw", -4},
      {"login configuration changed", [] { g_iLoginCfgChanged.store(1); }, nullptr, -4},
      {"password not remembered", [] { Mavlen_API_GetAccountConfig()->ulRemember = 0; }, nullptr, -4},
      {"wrong password", [] {}, "userName==corp\\alice&nxsppassword==nope", -5},
      {"offline login not allowed", [] { SavePolicy([](auto& p) { p.ulOfflineLogOnEn = 0; }); }, nullptr, -4},
      // Last: the folder stays in the way of every later save.
      {"last user name cannot be kept",
       [this] {
         // The file gives way to a folder of the same name, so it cannot be written. The inner
         // folder keeps the outer one from being empty, and so from being simply removed.
         std::remove((home_ + "/Orvanta/sdcardAccount").c_str());
         ASSERT_EQ(mkdir((home_ + "/Orvanta/sdcardAccount").c_str(), 0700), 0);
         ASSERT_EQ(mkdir((home_ + "/Orvanta/sdcardAccount/x").c_str(), 0700), 0);
       },
       nullptr, -101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Orvanta_API_InitNetStatus();
    // Brings back the name that the row before took away, as Baseline has to log in online.
    orv::platform::Resolver::shared().setNameTable({{"gw.test", {{"127.0.0.1"}, {}, 0}}});
    Baseline();
    // Rules out the fast login, so the request takes the path that first tries the gateway.
    g_ulHadSaveGateway.store(1);
    c.turn();
    NoGatewayName();
    MarkMsgCenter();
    const auto [rc, reply] = Login(c.request != nullptr ? c.request : kAliceManualRequest);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(reply, ErrorReply(c.code));
    EXPECT_EQ(g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(), 0u);
    EXPECT_FALSE(MsgCenterStarted());
  }
}

TEST_F(LoginFlow, ReLoginStoresOnlyTheNewIds) {
  SetAlice(FullItems());
  ASSERT_EQ(Login(kAliceManualRequest).first, 0u);
  orv::test::GatewayPageReply again;
  // The ids stand among stray text, and the answer has no full name; the ids must be picked out
  // and the stored full name must survive.
  again.body = "<userid>u1</userid>zz<sessionid>s2</sessionid>tail<mdm>1</mdm>";
  again.gbk = true;
  ASSERT_TRUE(gw_->SetPage("GET", kLoginPath, {again}));
  const std::string fullName = g_stMavlenCTX.acFullName;
  EXPECT_EQ(Mavlen_Main_ReLogin(), 0);
  EXPECT_EQ(Ctx("userid"), "u1");
  EXPECT_EQ(Ctx("sessionid"), "s2");
  EXPECT_EQ(std::string(g_stMavlenCTX.acFullName), fullName);
}

TEST_F(LoginFlow, OnlinePasswordCheck) {
  SetAlice(FullItems());
  ASSERT_EQ(Login(kAliceManualRequest).first, 0u);
  char* reply = nullptr;
  uint32_t length = 0;
  // The check uses the password kept from the login, so no parameters are passed. A match returns
  // 0 and leaves the reply null.
  EXPECT_EQ(Mavlen_Online_Password_Check(nullptr, 0, &reply, &length), 0u);
  EXPECT_EQ(reply, nullptr);
  // Changes the password at the gateway only; the workspace still holds "pw".
  SetAlice(FullItems(), "changed");
  EXPECT_EQ(Mavlen_Online_Password_Check(nullptr, 0, &reply, &length), 1u);
  ASSERT_NE(reply, nullptr);
  // The code is a quoted string under errCode here, unlike the number under errorCode in login
  // replies.
  EXPECT_EQ(std::string(reply, length), "{\"errCode\":\"-5\"}");
  std::free(reply);
  EXPECT_EQ(Mavlen_Online_Password_Check(nullptr, 0, nullptr, &length), 1u);
}

TEST_F(LoginFlow, AccountCheckAndSavedCredentials) {
  const std::string encrypted = Enc("pw");
  // Saving takes the password already encrypted, whereas the check takes it in plain text.
  ASSERT_EQ(Mavlen_SaveAccount("Alice", encrypted.c_str(), 1, 0), 0u);
  EXPECT_EQ(Mavlen_CheckAccount("Alice", "pw"), 0u);
  EXPECT_EQ(Mavlen_CheckAccount("alice", "pw"), 1u);  // case matters
  EXPECT_EQ(Mavlen_CheckAccount("Alice", "PW"), 1u);
  EXPECT_EQ(Mavlen_CheckAccount(nullptr, "pw"), 1u);
  EXPECT_EQ(Mavlen_SaveAccount(nullptr, "x", 1, 1), 1u);

  ASSERT_EQ(Mavlen_SetThirdPartInfo("carol", "secret", "app://back"), 0u);
  {
    std::lock_guard lk(g_mtThirdPartInfo);
    EXPECT_STREQ(g_acThirdPartUserName, "carol");
    EXPECT_STREQ(g_acThirdPartUrlScheme, "app://back");
    ASSERT_NE(g_pcThirdPartPassword, nullptr);
    // Unlike Mavlen_SaveAccount, this call was given plain text and did the encrypting itself.
    EXPECT_STRNE(g_pcThirdPartPassword, "secret");
    EXPECT_EQ(Dec(g_pcThirdPartPassword), "secret");
  }
  EXPECT_EQ(g_ulIsPullByThirdPart.load(), 1u);
  EXPECT_EQ(Mavlen_SetThirdPartInfo("carol", nullptr, nullptr), 1u);
}

TEST(LoginText, UserChangeAndDomainTests) {
  // There is no fixture here, so the test clears the two globals itself, before and after.
  Orvanta_API_MemZeroGlobalLoginInfo();
  g_acSDCardUserName[0] = '\0';
  // 0 means the user has not changed, and with no name saved anywhere any name counts as
  // unchanged.
  EXPECT_EQ(Mavlen_IsNoChangeUser("anyone"), 0u);  // nothing saved
  EXPECT_EQ(Mavlen_IsNoChangeUser(nullptr), 1u);
  std::snprintf(g_acSDCardUserName, sizeof g_acSDCardUserName, "bob");
  EXPECT_EQ(Mavlen_IsNoChangeUser("bob"), 0u);
  EXPECT_EQ(Mavlen_IsNoChangeUser("Bob"), 1u);
  std::snprintf(Mavlen_API_GetAccountConfig()->acUserName, 288, "alice");
  EXPECT_EQ(Mavlen_IsNoChangeUser("alice"), 0u);  // the account comes first
  // The saved name is still "bob", but once the account record has a name, only that one is
  // compared.
  EXPECT_EQ(Mavlen_IsNoChangeUser("bob"), 1u);
  Orvanta_API_MemZeroGlobalLoginInfo();
  g_acSDCardUserName[0] = '\0';

  // Only a bare IPv4 address, an empty text or null gives 0; an address with a port or an IPv6
  // address counts as a domain.
  const struct {
    const char* text;
    uint32_t domain;
  } cases[] = {{"10.1.2.3", 0}, {"", 0}, {nullptr, 0}, {"gw.test", 1}, {"10.1.2.3:443", 1}, {"::1", 1}};
  for (const auto& c : cases) EXPECT_EQ(Mavlen_API_CheckDom(c.text), c.domain) << (c.text ? c.text : "null");
}

}  // namespace
}  // namespace logintest
