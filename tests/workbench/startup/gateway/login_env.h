// The workspace login against the test gateway: the SDK's real login
// exchange over TLS on loopback (SDK context, key space, network status,
// HTTP client), the gateway's name in the resolver's table, the core's
// records in a fresh encrypted-store home, the shell recorder for notices,
// and the platform's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "platform/reachability.h"
#include "platform/resolver.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/start/sdk_env.h"
#include "sdk/watchlog/watchlog.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/doclist/mavlen.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/keyspace_env.h"
#include "support/process.h"
#include "support/sdk_login_reset.h"
#include "support/shell_recorder.h"
#include "support/store_env.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/context_priv.h"
#include "workbench/dbm/dbm.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/main.h"

namespace logintest {

using orv::test::Gateway;

inline constexpr const char* kLoginPath = "/mavlenlogin.html";
inline constexpr const char* kPolicyDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

inline std::string Dec(const char* text) {
  if (text == nullptr) return "<null>";
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(text, &plain, &length) != 0) return "<undecryptable>";
  std::string out(plain, length);
  std::free(plain);
  return out;
}

inline std::string Enc(const std::string& plain) {
  char* out = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(plain.c_str(), static_cast<uint32_t>(plain.size()), &out), 0);
  std::string text = out != nullptr ? out : "";
  std::free(out);
  return text;
}

// The message centre's start since MarkMsgCenter(): the start reloads the
// message version from the user's database, so a version no database holds
// tells whether it ran.
inline constexpr uint32_t kMsgCenterNotStarted = 0xC0FFEE;
inline void MarkMsgCenter() { Mavlen_Msg_SetVersion(kMsgCenterNotStarted); }
inline bool MsgCenterStarted() { return Mavlen_Msg_GetVersion() != kMsgCenterNotStarted; }

// What a gateway login needs beside the test's runtime and gateway: the
// app's key space, the SDK's configuration, context, HTTP client and
// tracker, the gateway's name in the resolver's table, and the core's
// records in a fresh encrypted-store home. A world that made the SDK's
// context, its HTTP client and the core's home itself (the engine's) starts
// with `sdkGiven`: its runtime record keeps the gateway it names and gains
// the device's ids, and those three stay that world's to end.
class LoginEnv {
 public:
  void StartLogin(orv::platform::testing::ScopedRuntime& rt, Gateway& gw, bool sdkGiven = false) {
    gateway_ = &gw;
    sdkGiven_ = sdkGiven;
    ASSERT_TRUE(gw.ClearPages(true));
    for (const auto& u : gw.Users()) gw.RemoveUser(u.name, u.suffix);
    fsmtest::WorkPath();
    kc_ = orv::test::InstallAppKeySpace(dir_.file("keychain"));
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    // The bundle id the SDK's first login keys its store with.
    std::filesystem::create_directories(rt.root() + "/bundle");
    std::ofstream(rt.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    orv::deviceid::setKeychain(kc_.get());
    orv::sdk::netstatus::ResetForTesting();
    orv::sdk::l4vpn::ResetForTesting();
    reach_ = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi);
    rt.runtime().setReachabilitySource(reach_);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(dir_.file("sdk").c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> given;
    if (sdkGiven) {
      std::lock_guard guard(Orvanta_API_GetCtx()->lock);
      given = Orvanta_API_GetCtx()->pstRuntimeConfig;
    }
    ASSERT_EQ(Orvanta_SDK_Config_Init(nullptr), 0);
    auto runtime =
        given ? std::make_shared<ORVANTA_RUNTIME_CONFIG_S>(*given) : std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    runtime->uuid = "uuid-7";
    runtime->mainAppDeviceId = "dev-1";
    {
      std::lock_guard guard(Orvanta_API_GetCtx()->lock);
      Orvanta_API_GetCtx()->pstRuntimeConfig = runtime;
    }
    orv::platform::Resolver::shared().setNameTable({{"gw.test", {{"127.0.0.1"}, {}, 0}}});
    if (!sdkGiven) {
      ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    }
    ASSERT_EQ(Tracker_API_InitEnv(), 0);
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    Orvanta_SDK_SetTunnelInit(0);

    if (sdkGiven) {
      home_ = g_homePath;
    } else {
      home_ =
          fsmtest::FreshDir(std::string("login_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    }
    ASSERT_EQ(Mavlen_read_init(), 0u);
    Orvanta_API_MemZeroGlobalLoginInfo();
    g_acSDCardUserName[0] = '\0';
    orv::mavlen::ResetContext();
    Mavlen_API_PolicyCfgInit();
    Mavlen_Main_SetDeviceID("dev-1");
    Mavlen_Main_SetUUID("uuid-7");
    MAVLEN_GATEWAY_CFG_S& g = g_stMavlenGatewayCfg;
    g = MAVLEN_GATEWAY_CFG_S{};
    std::snprintf(g.acInternetDomAddress, sizeof g.acInternetDomAddress, "gw.test");
    g.ulInternetPort = gw.port();
    g_ulFastLoginState.store(0);
    g_ulHadSaveGateway.store(0);
    g_iLoginCfgChanged.store(0);
    g_eOrvanta_Status.store(0);
    MarkMsgCenter();
  }

  // The threads a login leaves (keep-alive, session) end.
  static void StopLoginThreads() {
    Mavlen_API_StopLoginThreads();
    Mavlen_Session_StopThreads();
  }
  // After StopLoginThreads and, with `sdkGiven`, once the world that made
  // the context and the HTTP client ended them.
  void EndLogin(orv::platform::testing::ScopedRuntime& rt) {
    EXPECT_TRUE(rt.runtime().threads().joinAll(std::chrono::seconds(20)).empty());
    rt.main().runUntilIdle();  // notices still on their way to the screens
    DBM_API_Platform_UninitDB();
    if (sdkGiven_) {
      // What ResetSdkAfterLogin ends besides the HTTP client and the context.
      Tracker_API_Stop();
      Orvanta_Login_FreeGatewayAuthenticationResult();
      Orvanta_Login_CleanLoginFlag();
      Orvanta_SDK_SetTunnelInit(0);
      orv::sdk::netstatus::ResetForTesting();
      orv::sdk::l4vpn::ResetForTesting();
      orv::deviceid::setKeychain(nullptr);
    } else {
      orv::test::ResetSdkAfterLogin();
    }
    orv::platform::Resolver::shared().clearNameTable();
    Orvanta_API_MemZeroGlobalLoginInfo();
    orv::mavlen::ResetContext();
    g_homePath[0] = '\0';
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
  }

  // The user "alice" with the items of a full login answer and a policy
  // document behind "virtual_gateway_ip"; `change` edits the items.
  static std::map<std::string, std::string> FullItems() {
    return {
        {"WebAppToken", "tok-123"},
        {"token", "t"},
        {"groupware", "1"},
        {"sslport", "8443"},
        {"mdm", "1"},
        {"Email_addr", "alice@corp.example"},
        {"chkcert_enable", "1"},
        {"clientCertType", "2"},
        {"fullName", "Al \"the\" Ice"},
        {"orgName", "R&amp;D"},
        {"virtual_gateway_ip", "10.9.9.9"},
        {"_tail", std::string(kPolicyDeclaration) + "<p><user_offline_enable>1</user_offline_enable><mdm>0</mdm>"
                                                    "<secure_mail_enable>1</secure_mail_enable></p>"},
    };
  }
  void SetAlice(std::map<std::string, std::string> items, const std::string& password = "pw") {
    ASSERT_TRUE(gateway_->SetUser({"alice", "", password, std::move(items)}));
  }

  // Runs a handler of the "mavlen" table: its result and the reply text.
  static std::pair<uint32_t, std::string> Call(MAVLEN_LABEL_HANDLER handler, const std::string& param) {
    std::string text = param;
    char* reply = nullptr;
    uint32_t length = 0;
    const uint32_t rc = handler(text.data(), static_cast<uint32_t>(text.size()), &reply, &length);
    std::string out = reply != nullptr ? std::string(reply, length) : "<no reply>";
    std::free(reply);
    return {rc, out};
  }
  static std::pair<uint32_t, std::string> Login(const std::string& param) { return Call(Mavlen_API_Login, param); }

  // Signs alice in at the login page with the full items less the policy
  // (so the core fetches "getgatewaypolicy.html", which then serves
  // `policy`) and these `more` items; the asset page answers the core's
  // asset information request.
  void SignInForPolicyPage(const std::string& policy, const std::map<std::string, std::string>& more = {}) {
    auto items = FullItems();
    items.erase("virtual_gateway_ip");
    items.erase("_tail");
    items["mdm_assetcode"] = "0";
    for (const auto& [key, value] : more) items[key] = value;
    SetAlice(items);
    const auto [rc, reply] = Login("userName==corp\\alice&nxsppassword==pw&nxspremember=1&nxspautologin=1");
    ASSERT_EQ(rc, 0u) << reply;
    ASSERT_EQ(Mavlen_API_GetWhetherOldGateWayState(), 0u) << "the policy comes from its page";
    ServePolicy(policy);
    orv::test::GatewayPageReply asset;
    asset.status = 200;
    asset.body = "{\"AssetUserName\":\"a\",\"OSVersion\":\"o\",\"assetNumber\":\"A-1\",\"userName\":\"alice\"}";
    asset.gbk = true;
    ASSERT_TRUE(gateway_->SetPage("GET", "/ioscmd.html", {asset}, true));
  }

  // The policy page serves `policy` from now on.
  void ServePolicy(const std::string& policy) {
    orv::test::GatewayPageReply page;
    page.status = 200;
    page.body = policy;
    page.gbk = true;
    ASSERT_TRUE(gateway_->SetPage("GET", "/getgatewaypolicy.html", {page}, true));
  }

  std::string Stored(const char* tail) const {
    std::string text;
    return fsmtest::StoreRead(home_ + tail, &text) ? text : "<missing>";
  }
  // Removes a store file; true when it is gone.
  bool Erase(const char* tail) const {
    kvy_remove((home_ + tail).c_str());
    return Stored(tail) == "<missing>";
  }
  std::string Plain(const char* tail) const {
    std::ifstream in(home_ + tail, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> kc_;
  std::shared_ptr<orv::platform::ScriptedReachability> reach_;
  std::string home_;

 private:
  Gateway* gateway_ = nullptr;
  bool sdkGiven_ = false;
};

class LoginFlow : public orv::test::GatewaySuite<>, protected LoginEnv {
 protected:
  void SetUp() override {
    ASSERT_NE(gw_, nullptr);
    StartLogin(rt_, *gw_);
  }

  // A file in the signed-in user's message-database folder; gone once the
  // database files were deleted.
  std::string MsgDbMarker() const { return home_ + "/Orvanta/Platform/alice_dat/marker"; }
  void MarkMsgDb() const {
    std::filesystem::create_directories(home_ + "/Orvanta/Platform/alice_dat");
    std::FILE* f = std::fopen(MsgDbMarker().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  bool MsgDbDeleted() const { return !std::filesystem::exists(MsgDbMarker()); }

  void TearDown() override {
    StopLoginThreads();
    EndLogin(rt_);
  }

  static size_t Logins() { return gw_->PageRequests().size(); }
  static size_t LoginsOf(const std::string& path = kLoginPath) {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) {
      if (std::string(r.target.begin(), r.target.end()).rfind(path, 0) == 0) ++n;
    }
    return n;
  }

  orv::platform::testing::ScopedRuntime rt_;
  orv::test::ShellRecorder shell_;
};

}  // namespace logintest
