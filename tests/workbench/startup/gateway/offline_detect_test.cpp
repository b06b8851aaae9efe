// The offline detector after a fast (offline) login: the SDK's real login
// exchange against the test gateway when the network returns, the bind
// check, and the notices the screens get, on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "workbench/device/device.h"
#include "workbench/startup/gateway/login_env.h"

namespace logintest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOfflineAliceRequest = "userName==corp\\alice&nxsppassword==pw&nxspremember=1&nxspautologin=0";
constexpr const char* kAssetBind = "/orvantacheckassetbind.html";

orv::test::GatewayPageReply Bind(const std::string& body, int status = 200) {
  orv::test::GatewayPageReply r;
  r.status = status;
  r.body = body;
  return r;
}

class OfflineDetect : public LoginFlow {
 protected:
  // An online login with the bind marker, then a fast login: offline, the
  // detector running, the workspace not yet entered.
  void SignInOffline() {
    SetAlice(FullItems());
    // This first login is answered by the gateway. It has to succeed before the same request can
    // be repeated below as the offline one.
    ASSERT_EQ(Login(kOfflineAliceRequest).first, 0u);
    ASSERT_EQ(Mavlen_API_BindFile_Creat(), 1u);
    // These values are left over from the online login and are reset before the request is
    // repeated. The assertions after the second login confirm that it took the fast path and that
    // the detector is running.
    g_ulHadSaveGateway.store(0);
    g_iLoginCfgChanged.store(0);
    g_ulFastLoginState.store(0);
    // The bind query carries these ids.
    Mavlen_Main_SetUgDeviceID("ug-1");
    Orvanta_API_SetClientVersion("3.1.0");
    ASSERT_EQ(Login(kOfflineAliceRequest).first, 0u);
    ASSERT_EQ(g_ulFastLoginState.load(), 1u);
    ASSERT_EQ(g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(), 1u);
    ASSERT_EQ(g_ulIsOfflineDetectThreadExist.load(), 1u);
    // Drops the requests recorded so far, so that LoginsOf() counts only the sign-ins made by the
    // detector. In the same way seen_ is moved past the notices of both logins.
    ASSERT_TRUE(gw_->ClearPages(false));
    shell_.Pump();
    seen_ = shell_.Notices().size();
  }
  void Network(orv::platform::NetworkStatus status) {
    reach_->set(status);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  }
  // Notices since the last call, in order.
  std::vector<orv::test::ShellEvent> Fresh() {
    shell_.Pump();
    const auto all = shell_.Notices();
    // seen_ is an index into the full list of notices, so this holds only as long as that list
    // grows and is never cleared between two calls.
    std::vector<orv::test::ShellEvent> out(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  static std::vector<std::string> Texts(const std::vector<orv::test::ShellEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
  }
  static void Page_(const char* path, std::vector<orv::test::GatewayPageReply> replies, bool repeat = false) {
    ASSERT_TRUE(gw_->SetPage("GET", path, std::move(replies), repeat));
  }
  // The detector does nothing until this status is set, so the tests prepare the network and the
  // gateway's answers first and call this last.
  void Enter() { g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE); }
  void Advance(std::chrono::milliseconds d) { rt_.main().advance(d); }
  static std::string NetState() {
    char text[512];
    Mavlen_API_GetCurrentNetState(text, sizeof text);
    return text;
  }

  size_t seen_ = 0;
};

TEST_F(OfflineDetect, NothingHappensOutsideTheWorkspace) {
  SignInOffline();
  // Outside the workspace even 30 s bring no sign-in, although inside it the first one comes
  // within a second and a repeat is due 15 s later.
  Advance(30s);
  EXPECT_EQ(LoginsOf(), 0u);
  EXPECT_TRUE(Fresh().empty());
  EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), 1u);
  EXPECT_EQ(Mavlen_API_OfflineDetectTimerInit(), -1) << "one detector at a time";
}

TEST_F(OfflineDetect, RealOfflineOnceThenConnectedWhenTheGatewayComesBack) {
  SignInOffline();
  Page_(kAssetBind, {Bind("<requestcheckresult>1</requestcheckresult>")});
  // The network is taken away before the workspace is entered, so that the first round already
  // finds the device offline and makes no sign-in.
  Network(orv::platform::NotReachable);
  Enter();
  Advance(5s);
  EXPECT_EQ(Texts(Fresh()), std::vector<std::string>{R"({"msgCode":"mdm_realoffline"})"});
  // Announcing the real offline state also clears the fast login mark; the next 5 s then pass
  // without a second announcement.
  EXPECT_EQ(g_ulFastLoginState.load(), 0u);
  Advance(5s);
  EXPECT_TRUE(Fresh().empty()) << "announced once";
  EXPECT_EQ(LoginsOf(), 0u);

  Network(orv::platform::ReachableViaWiFi);
  // One second is enough for the whole exchange once the network is back: the sign-in, the bind
  // check with answer 1 and both notices.
  Advance(1s);
  EXPECT_EQ(LoginsOf(), 1u);
  const auto notices = Fresh();
  ASSERT_EQ(notices.size(), 2u);
  for (const auto& n : notices) EXPECT_TRUE(n.strictJson) << n.text;
  // msgCode, state, then the members of the login reply in their order.
  EXPECT_EQ(notices[0].text,
            R"({"msgCode":"mavlen_connected","state":1,"assetcodeEn":0,"activeDeviceaAminEn":1,)"
            R"("emailAddress":"alice@corp.example","chkcert_enable":"1","clientCertType":"2",)"
            R"("fullName":"Al \"the\" Ice","orgName":"R&amp;D"})");
  EXPECT_EQ(notices[1].text, R"({"msgCode":"mdm_netstatu","state":1})");
  EXPECT_EQ(NetState(), R"({"msgCode":"online"})");
  EXPECT_EQ(g_stMavlenCTX.ulLoginState.load(), 1u);
  EXPECT_EQ(g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load(), 0u);
  EXPECT_EQ(Mavlen_Get_If_OfflineLogin(), 0u);
  EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), 0u);
  // A minute covers several 15 s retry intervals, so a detector that was still running would show
  // up as a second sign-in.
  Advance(60s);
  EXPECT_EQ(LoginsOf(), 1u) << "the detector has ended";
}

TEST_F(OfflineDetect, OutcomesOfTheSignInAndTheBindCheck) {
  struct Case {
    const char* name;
    // Laid over FullItems(), so a case names only the items that differ, such as an errorcode of
    // "-110".
    std::map<std::string, std::string> extra;  // login answer items
    std::string password;                     // at the gateway
    orv::test::GatewayPageReply bind;
    // Expected in this order; "*" accepts any text at its place but still requires a notice there,
    // and that notice must still be strict JSON.
    std::vector<std::string> notices;
    // Whether the detector stops after this outcome. If it does not, the same sign-in is due again
    // 15 s later.
    bool ends;
  };
  // A wrong password ends the detector, while the other refusals leave it running for another try.
  // An answered bind check ends it whatever state it reports; only the unanswered one, with status
  // 500, is tried again.
  const Case cases[] = {
      {"wrong password", {}, "changed", Bind(""), {R"({"msgCode":"login_failed","errorCode":-5})"}, true},
      {"offline too long", {{"errorcode", "-110"}}, "pw", Bind(""),
       {R"({"msgCode":"long_time_offline","errorCode":-110})"}, false},
      {"another refusal", {{"errorcode", "3"}}, "pw", Bind(""), {R"({"msgCode":"login_failed","errorCode":3})"}, false},
      {"bind state 2", {}, "pw", Bind("<requestcheckresult>2</requestcheckresult>"),
       {R"({"msgCode":"mavlen_check_bind","state":2})"}, true},
      {"bound to another user", {}, "pw", Bind("<requestcheckresult>9</requestcheckresult><binduser>bob</binduser>"),
       {R"({"msgCode":"mavlen_check_bind","state":"9","bindeduser":"bob"})", R"({"msgCode":"connecting"})"}, true},
      {"second factor", {}, "pw",
       Bind("<requestcheckresult>10</requestcheckresult><factortype>1</factortype><phonenumber>555</phonenumber>"),
       {R"({"msgCode":"mavlen_check_bind","state":"1","factorType":"1","phoneNumber":"555","mailAddr":""})", "*",
        R"({"msgCode":"mdm_netstatu","state":1})"},
       true},
      {"bind check unanswered", {}, "pw", Bind("", 500), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives every case a fixture of its own. The first round takes down what the framework set up,
    // and the framework's own TearDown matches the SetUp of the last round. SignInOffline()
    // assigns seen_ anew, so its value from the round before does no harm.
    TearDown();
    SetUp();
    SignInOffline();
    auto items = FullItems();
    for (const auto& [k, v] : c.extra) items[k] = v;
    // The gateway's answers change only after the offline login, so the detector is the first to
    // meet the new password or the error code.
    SetAlice(items, c.password);
    // The reply is set to repeat because cases that do not end the detector sign in a second time.
    Page_(kAssetBind, {c.bind}, true);
    Enter();
    Advance(1s);
    EXPECT_EQ(LoginsOf(), 1u);
    const auto notices = Fresh();
    ASSERT_EQ(notices.size(), c.notices.size()) << ::testing::PrintToString(Texts(notices));
    for (size_t i = 0; i < notices.size(); ++i) {
      EXPECT_TRUE(notices[i].strictJson) << notices[i].text;
      if (c.notices[i] != "*") {
        EXPECT_EQ(notices[i].text, c.notices[i]);
      }
    }
    const bool wrongPassword = c.password != "pw";
    // The stored account disappears in the wrong password case and must survive in all the others,
    // including the other refusals.
    EXPECT_EQ(Stored("/Orvanta/encodeconfig/account") == "<missing>", wrongPassword);
    EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), c.ends ? 0u : 1u);
    // The sign-in ran within the first second: tried again 15 s after it.
    Advance(13s);
    EXPECT_EQ(LoginsOf(), 1u);
    // 1 s and 13 s have passed, which is short of the 15 s pause. Two more make 16 s, past the
    // pause wherever in the first second the sign-in fell.
    Advance(2s);
    EXPECT_EQ(LoginsOf(), c.ends ? 1u : 2u);
  }
}

TEST_F(OfflineDetect, UnresolvableGatewayRecordsOffline) {
  SignInOffline();
  // The name table and the configured address are both emptied before the workspace is entered,
  // because the detector begins its work as soon as that status is set.
  orv::platform::Resolver::shared().setNameTable({});
  std::snprintf(g_stMavlenGatewayCfg.acInternetAddress, sizeof g_stMavlenGatewayCfg.acInternetAddress, "%s", "");
  Enter();
  Advance(60s);  // the 50 s lookup wait, on the virtual clock
  EXPECT_EQ(LoginsOf(), 0u);
  const auto notices = Texts(Fresh());
  // Only the first two notices are fixed, the network state before the offline announcement, so
  // the check allows more to follow within the 60 s.
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices[0], R"({"msgCode":"mdm_netstatu","state":0})");
  EXPECT_EQ(notices[1], R"({"msgCode":"mdm_realoffline"})");
  EXPECT_EQ(NetState(), R"({"msgCode":"offline"})");
  EXPECT_EQ(g_ulFastLoginState.load(), 0u);
  EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), 1u);

  // The name resolves again and the device is bound to another user that
  // the gateway does not name: the pending notice, empty after the offline
  // record, is passed on as it stands, and the detector ends.
  orv::platform::Resolver::shared().setNameTable({{"gw.test", {{"127.0.0.1"}, {}, 0}}});
  Page_(kAssetBind, {Bind("<requestcheckresult>9</requestcheckresult>")}, true);
  Advance(20s);
  EXPECT_EQ(LoginsOf(), 1u);
  const auto last = Fresh();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].text, "");
  EXPECT_EQ(g_ulIsOfflineDetectThreadExist.load(), 0u);
}

TEST_F(OfflineDetect, AnUndecryptablePasswordSendsNothing) {
  SignInOffline();
  {
    std::lock_guard guard(g_mtMavlenCTX);
    // The context owns this text as malloc memory, so the replacement comes from strdup. Both
    // steps happen under the lock, so a thread that takes it never sees the freed pointer.
    std::free(g_stMavlenCTX.pcPassword);
    g_stMavlenCTX.pcPassword = strdup("not an encrypted text");
  }
  // Runs one round directly on this thread, without the workspace status or the clock, so its
  // result can be checked at once.
  EXPECT_EQ(Mavlen_API_Offline_ReLogin_Detect(), 1);
  EXPECT_EQ(LoginsOf(), 0u);
  EXPECT_TRUE(Fresh().empty());
  EXPECT_EQ(NetState(), "") << "nothing recorded before the password";
}

// A keep-alive answer "kickedoff" 1 with the binding confirmed and no tunnel
// to re-create: the silent re-login stores the gateway's new ids.
TEST_F(LoginFlow, KickedOffKeepAliveSignsInAgainForNewIds) {
  SetAlice(FullItems());
  ASSERT_EQ(Login(kOfflineAliceRequest).first, 0u);
  char oldUser[36] = {};
  char oldSession[36] = {};
  // The ids are copied before the keep-alive because the re-login overwrites them, and they are
  // needed later to check what the keep-alive sent.
  ASSERT_EQ(Mavlen_Main_CopyUserID(oldUser, sizeof oldUser), 0u);
  ASSERT_EQ(Mavlen_Main_CopySessionID(oldSession, sizeof oldSession), 0u);
  ASSERT_NE(oldSession[0], '\0');
  ASSERT_TRUE(gw_->ClearPages(false));
  orv::test::GatewayPageReply kicked;
  kicked.body = "<kickedoff>1</kickedoff>";
  ASSERT_TRUE(gw_->SetPage("GET", "/mavlenlogin.html#keepalive", {kicked}));
  ASSERT_TRUE(gw_->SetPage("GET", "/orvantacheckassetbindafterlogin.html", {Bind("<requestcheckresult>1</requestcheckresult>")}));
  // The gateway gets its new answer only after the first login, so "u-new" and "s-new" can reach
  // the context only through the silent re-login.
  SetAlice({{"userid", "u-new"}, {"sessionid", "s-new"}, {"mdm", "1"}, {"mdm_assetcode", "0"}});
  uint32_t outcome = 7;
  EXPECT_EQ(Mavlen_KeepAlive(&outcome), 0u);
  EXPECT_EQ(outcome, MAVLEN_KEEPALIVE_RELOGGED_IN);
  const auto requests = gw_->PageRequests();
  ASSERT_EQ(requests.size(), 3u);  // keep-alive, asset check, login
  // The keep-alive itself must still carry the old ids, since the new ones arrive two requests
  // later.
  EXPECT_EQ(requests[0].query, std::string("&UserID=") + oldUser + "&SessionID=" + oldSession + "&");
  EXPECT_NE(requests[2].query.find("UserName=alice&"), std::string::npos);
  char user[36] = {};
  char session[36] = {};
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  EXPECT_STREQ(user, "u-new");
  EXPECT_STREQ(session, "s-new");
}

}  // namespace
}  // namespace logintest
