// Tunnel creation from the SDK's configuration against the test gateway on
// loopback: the registration the gateway receives (decoded by the gateway's
// own codec), the kept record, the session refresh when the tunnel comes
// online, and the cases that register nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_detect.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_tunnel.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "tunnel/cmtm/cmtm_udp.h"

namespace {

using namespace std::chrono_literals;
namespace l4 = orv::sdk::l4vpn;
using orv::test::Gateway;

// Message type shared by WaitRegistration, which waits for such a frame, and Registrations, which
// counts them.
constexpr int kRegisterRequest = 1;
// Name and domain joined by one 0x19 byte; the gateway is expected to see them as "alice%40corp".
// The literal is split because a hex escape takes every hex digit that follows, so "\x19corp"
// would swallow the 'c'.
const std::string kStoredUser = std::string("alice") + '\x19' + "corp";

// One test PKI for every scenario (made by the first gateway, reused).
orv::test::TempDir& PkiDir() {
  static orv::test::TempDir dir;
  return dir;
}

// Gives a password or SSO token the encrypted text form in which the tests hand it to the SDK. The
// returned buffer is copied before it is freed. A failed call counts as a test failure but does
// not stop the caller, which gets an empty string if no text was set.
std::string Encrypt(const std::string& plain) {
  char* text = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(plain.c_str(), uint32_t(plain.size()), &text), 0);
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// TLV type -> value of a register request, decoded by the gateway's codec.
std::map<int, std::string> DecodeRegister(const std::vector<uint8_t>& bytes) {
  // The frame goes in as hex on stdin and comes back as one line for each TLV: the type, a space
  // and the value in hex. The line "230 6d61696c" ends up as 230 -> "mail".
  const auto result = orv::test::RunPython(std::string("import sys\nsys.path.insert(0, '") + orv::test::kGatewayDir +
                                               "')\nfrom orvgw import codec\n"
                                               "m = codec.decode_message(bytes.fromhex(sys.stdin.read().strip()))\n"
                                               "for t, v in m.tlvs:\n    print(t, v.hex())\n",
                                           orv::test::Hex(bytes));
  std::map<int, std::string> out;
  std::istringstream in(result.output);
  int type = 0;
  std::string value;
  // Reading stops at the first line that does not start with a number, so a Python run that prints
  // nothing gives an empty map, and the callers' field checks then fail.
  while (in >> type) {
    std::string text;
    std::getline(in, value);
    // The rest of the line starts with the separating space. An empty value leaves nothing but
    // that space, hence the npos branch.
    const size_t start = value.find_first_not_of(' ');
    value = start == std::string::npos ? "" : value.substr(start);
    for (size_t i = 0; i + 1 < value.size(); i += 2) text.push_back(char(std::stoi(value.substr(i, 2), nullptr, 16)));
    // A type that occurs twice keeps its last value.
    out[type] = text;
  }
  return out;
}

// Runs a program and strips the line ends that print adds, so the result can be compared directly.
std::string Python(const std::string& program) {
  const auto r = orv::test::RunPython(program);
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Guards g_sessions, which the session callback fills while a test is polling it.
std::mutex g_sessionMu;
std::vector<std::pair<std::string, std::string>> g_sessions;
// Copies both strings, and turns null into "" because std::string must not be built from a null
// pointer.
void OnSession(const char* user, const char* session) {
  std::lock_guard lk(g_sessionMu);
  g_sessions.emplace_back(user != nullptr ? user : "", session != nullptr ? session : "");
}

// Gives out a new heap copy on each call. The id has to match the one in the keychain's
// configuration and in the Info.plist that Begin writes; the registration test expects it back in
// TLV 236.
char* AppIdHook() { return strdup("a.b.app"); }

// Every scenario runs in a child process of its own with its own tunnel
// library and gateway: the library's threads of one scenario (a late UDP
// detection among them) never reach the next.
class CreationTest : public ::testing::Test {
 protected:
  // Begin and End are called here and not from SetUp and TearDown, so that they run in the child
  // together with the body. A failed ASSERT only leaves the function it stands in, so Begin's
  // outcome is asked for explicitly; End runs either way.
  void Isolated(const std::function<void()>& body) {
    orv::test::RunInChild([&] {
      Begin();
      if (!::testing::Test::HasFatalFailure()) body();
      End();
    });
  }
  // Sets up from the bottom: runtime, library with gateway, keychain and hooks, bundle file,
  // network source, context, and then the configuration and network status that build on them. An
  // early return on a failed ASSERT leaves the rest unset, which End has to cope with.
  void Begin() {
    rt = std::make_unique<orv::platform::testing::ScopedRuntime>(false);
    lib = std::make_unique<orv::test::TunnelLibrary>();
    orv::test::GatewayOptions options;
    options.virtual_ip.clear();
    options.vip_pool = "198.18.0.2";
    options.workdir = PkiDir().path();
    const std::string why = lib->Start(options);
    ASSERT_TRUE(why.empty()) << why;
    gw = lib->gateway();
    kc = std::make_unique<orv::platform::Keychain>(orv::platform::KeychainConfig{
        {"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir.path() + "/keychain"});
    // The keyspace only gets a plain pointer while kc owns the object, so End takes the pointer
    // back before the fixture goes.
    orv::keyspace::setKeychain(kc.get());
    KeySpace_Hooks hooks{};
    hooks.getAppId = AppIdHook;
    KeySpace_SetHooks(&hooks);
    std::filesystem::create_directories(rt->root() + "/bundle");
    std::ofstream(rt->root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    orv::sdk::netstatus::ResetForTesting();
    l4::ResetForTesting();
    source = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi,
                                                                   orv::platform::WifiNetwork{"office", "b1"});
    orv::platform::Runtime::current().setReachabilitySource(source);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    ctx = Orvanta_API_GetCtx();
    {
      std::lock_guard lk(ctx->lock);
      ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
      // The main app's expected TLV 225 is a hash that starts with this uuid, so the value is
      // repeated in the Python snippet of the first test.
      ctx->pstRuntimeConfig->uuid = "uuid-1";
    }
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetTunnelAddress = "127.0.0.1";
    // The port is known only once the gateway runs, so the configuration can't be published before
    // Start has succeeded.
    gateway->ulInternetTunnelPort = gw->port();
    orv::sdk::config::PublishGateway(gateway);
    auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();  // tunnel mode 2: the L4 VPN
    orv::sdk::config::PublishPolicy(policy);
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    Orvanta_API_SetSessionUpdate_Callback(OnSession);
    std::lock_guard lk(g_sessionMu);
    g_sessions.clear();
  }
  // The order matters: the tunnel and its workers end first, then the reports are stopped, and
  // only then does the context go, since reports and workers may still use it. The library is
  // stopped before the runtime is released.
  void End() {
    // gw is still null when Begin failed before or at the library's start; there is no tunnel to
    // end then.
    if (lib && gw != nullptr) {
      Orvanta_L4VPN_DestroyTunnel();
      EXPECT_TRUE(orv::test::EndTunnel());
      EXPECT_TRUE(l4::WaitWorkersForTesting(20));
    }
    l4::ResetForTesting();
    orv::sdk::netstatus::StopTunnelReports();
    orv::sdk::DestroyCtx();
    orv::sdk::netstatus::ResetForTesting();
    orv::keyspace::setKeychain(nullptr);
    KeySpace_SetHooks(nullptr);
    if (lib) lib->Stop();
    lib.reset();
    rt.reset();
  }
  // Publishes a whole new base configuration each time, so nothing from an earlier call is left in
  // it. An empty password is stored as an empty string, not as the encryption of one; the refusal
  // test for a missing password depends on that.
  void Configure(const std::string& appName, const std::string& user, const std::string& password) {
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = user;
    base->appName = appName;
    base->password.Set(password.empty() ? std::string() : Encrypt(password));
    orv::sdk::config::PublishBase(base);
  }
  // Writes the field directly under the context's lock. The test of the late device id uses
  // Orvanta_RuntimeSetDeviceID instead, because there the setting itself has to start the
  // registration.
  void SetDeviceId(const char* id) {
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig->mainAppDeviceId = std::string(id);
  }
  // Waits up to 20 seconds for one register request and decodes the first frame on record. A test
  // that wants a later registration calls gw->Clear() beforehand. On a timeout the failure is
  // recorded and the map is empty, so a lookup with [] gives "" and the test goes on.
  std::map<int, std::string> WaitRegistration() {
    const auto frames = gw->WaitControl(kRegisterRequest, 1, 20s);
    if (frames.empty()) {
      ADD_FAILURE() << "no registration reached the gateway";
      return {};
    }
    return DecodeRegister(frames.front().bytes);
  }
  // Status 1 is online; 2 is connecting and 0 offline.
  static bool Online() {
    return orv::test::Eventually([] { return Orvanta_L4VPN_GetTunnelStatus() == 1; }, 20s);
  }
  // Counts the register requests the gateway has received. If the counters can't be read, the
  // result is the largest value, so that a check for 0 or 1 fails instead of passing by accident.
  // A type without an entry simply has not arrived yet.
  uint64_t Registrations() {
    const auto counters = gw->Counters();
    if (!counters) return ~0ull;
    const auto it = counters->control_received.find(kRegisterRequest);
    return it == counters->control_received.end() ? 0 : it->second;
  }

  std::unique_ptr<orv::platform::testing::ScopedRuntime> rt;
  std::unique_ptr<orv::test::TunnelLibrary> lib;
  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> kc;
  std::shared_ptr<orv::platform::ScriptedReachability> source;
  // Fetched from the SDK after CreateCtx and no longer valid once End has called DestroyCtx.
  ORVANTA_SDK_CTX_S* ctx = nullptr;
  // Obtained from lib after a successful start and usable only as long as lib runs.
  Gateway* gw = nullptr;
};

TEST_F(CreationTest, RegistrationFieldsBySdkAndMainApp) {
  // Worked out in Python, apart from the SDK's code: the Base64 form of the SHA-1 over the uuid
  // and the stored user name, the 0x19 byte included. Python's \x escape takes exactly two digits,
  // so "corp" can follow directly here.
  const std::string mainAuthId = Python(
      "import base64, hashlib\n"
      "print(base64.b64encode(hashlib.sha1(b'uuid-1alice\\x19corp').digest()).decode())");
  // A SHA-1 digest has 20 bytes, which Base64 turns into 7 groups of 4 characters. The check also
  // catches a Python run that failed.
  ASSERT_EQ(mainAuthId.size(), 28u);
  // An SDK app sends the device id in TLV 225 and its name in 230, with "SDK" standing in for an
  // empty name. The main app, "home", sends the derived hash in 225 and the device id in 231. Only
  // the TLVs listed are compared; others may be present.
  const struct {
    const char* app;
    std::map<int, std::string> fields;
  } cases[] = {
      {"mail", {{1, "alice%40corp"}, {225, "dev-main"}, {230, "mail"}, {234, "tok-123"}, {240, "tick-9"},
                {236, "a.b.app"}}},
      {"", {{1, "alice%40corp"}, {225, "dev-main"}, {230, "SDK"}, {234, "tok-123"}, {240, "tick-9"},
            {236, "a.b.app"}}},
      {"home", {{1, "alice%40corp"}, {225, mainAuthId}, {231, "dev-main"}, {234, "tok-123"}, {240, "tick-9"},
                {236, "a.b.app"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    Isolated([&] {
      // Token and ticket are looked up by user name, so they are saved under the very name that
      // Configure publishes. The token is saved encrypted, yet TLV 234 is expected to carry it in
      // plain form.
      ASSERT_EQ(KeySpace_API_SaveSSOInfo(kStoredUser.c_str(), Encrypt("tok-123").c_str()), 0);
      ASSERT_EQ(KeySpace_API_SaveTicketInfo(kStoredUser.c_str(), "tick-9"), 0);
      SetDeviceId("dev-main");
      gw->SetUser({"alice", "corp", "s3cret!", {}});
      Configure(c.app, kStoredUser, "s3cret!");
      ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
      const auto got = WaitRegistration();
      for (const auto& [type, value] : c.fields) {
        const auto it = got.find(type);
        ASSERT_NE(it, got.end()) << "TLV " << type;
        EXPECT_EQ(it->second, value) << "TLV " << type;
      }
      // For an SDK app the gateway may see TLV 231 either missing or empty; both count as not
      // sent.
      if (std::string(c.app) != "home") {
        EXPECT_TRUE(got.count(231) == 0 || got.at(231).empty());
      }
      // The gateway let the user in with the password: the tunnel comes online.
      ASSERT_TRUE(Online());
      KVY_REGISTER_INFO_S kept{};
      ASSERT_TRUE(l4::CopyKeptForTesting(&kept));
      // The whole buffer is compared, not just its first character, so password bytes left behind
      // a terminator would show up too.
      const char zeros[sizeof kept.acPassword] = {};
      EXPECT_EQ(std::memcmp(kept.acPassword, zeros, sizeof zeros), 0) << "plain password kept";
      // The main app registers with connect type 1, an SDK app with 0.
      EXPECT_EQ(kept.ulConnectType, std::string(c.app) == "home" ? 1u : 0u);
      EXPECT_EQ(kept.usTunnelMode, 3);
      // The kept name differs from the configured one in two cases: "home" is kept as "Orvanta"
      // and an empty name as "SDK".
      EXPECT_STREQ(kept.acAppName, std::string(c.app) == "home" ? "Orvanta" : *c.app ? c.app : "SDK");
    });
  }
}

TEST_F(CreationTest, OnlineRefreshesTheSessionAndLoginTime) {
  Isolated([&] {
    Configure("mail", "bob", "pw");
    SetDeviceId("dev-main");
    // Starts from an ancient login time, so that a value at or after the start of the test can
    // only come from this tunnel's online report.
    ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("bob", 1), 0);
    // Whole seconds, cut off the same way as the stored time, so a login within the starting
    // second still satisfies last >= started.
    const auto wall = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const auto started = wall();
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    ASSERT_TRUE(Online());
    // The online status and the session callback are separate events, so seeing the first does not
    // mean the second has happened.
    ASSERT_TRUE(orv::test::Eventually([] {
      std::lock_guard lk(g_sessionMu);
      return !g_sessions.empty();
    }));
    char* user = nullptr;
    char* session = nullptr;
    // Both strings are handed over to the caller, who frees them below after the last comparison.
    ASSERT_EQ(KVY_API_GetSessionID(&user, &session), 0);
    {
      std::lock_guard lk(g_sessionMu);
      EXPECT_EQ(g_sessions.front(), std::make_pair(std::string(user), std::string(session)));
    }
    // Read without another wait: the user and session ids must be in the runtime record by the
    // time the callback has been seen.
    const auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
    EXPECT_EQ(runtime->userId, std::string(user));
    EXPECT_EQ(runtime->sessionId, std::string(session));
    std::free(user);
    std::free(session);
    // Fatal on purpose, because the next statement builds a std::string from the pointer.
    ASSERT_NE(KVY_API_GetTunnelToken(), nullptr);
    // The token is stored after the session callback the wait above saw.
    const std::string token = KVY_API_GetTunnelToken();
    std::optional<std::string> stored;
    EXPECT_TRUE(orv::test::Eventually([&] {
      stored = Orvanta_SDK_Config_CopyRuntimeConfig()->ssoToken.Get();
      return stored == token;
    })) << "the runtime record's token: " << stored.value_or("(none)") << ", the tunnel's: " << token;
    // The last login time is now. The online report writes it after the
    // session update the wait above saw.
    int last = 0;
    EXPECT_TRUE(orv::test::Eventually([&] {
      last = Orvanta_KeySpace_API_ReadUserLastLoginTime("bob");
      return last >= started;
    })) << last << " < " << started;
    EXPECT_LE(last, wall());
    // A second creation while online changes nothing.
    const uint64_t before = Registrations();
    EXPECT_EQ(Orvanta_API_CreateTunnel(), 0);
    EXPECT_EQ(Registrations(), before);
  });
}

TEST_F(CreationTest, CasesThatRegisterNothing) {
  Isolated([&] {
    SetDeviceId("dev-main");
    // A name whose encoding does not fit its field, and one that does not fit
    // even as it is.
    Configure("mail", std::string(100, '@') + "x", "pw");
    EXPECT_EQ(Orvanta_API_CreateTunnel(), 1);
    // Letters need no encoding, so here the 300 raw characters alone are too many.
    Configure("mail", std::string(300, 'a'), "pw");
    EXPECT_EQ(Orvanta_API_CreateTunnel(), 1);
    // No password while one is needed.
    Configure("mail", "carol", "");
    ASSERT_EQ(Orvanta_Login_SetNeedPassword(0), 0);
    EXPECT_EQ(Orvanta_API_CreateTunnel(), 1);
    // Checked once for all three refusals: none may leave a kept record or reach the gateway.
    EXPECT_EQ(Orvanta_L4VPN_HasKeptRecord(), 0);
    EXPECT_EQ(Registrations(), 0u);
    // Just fitting: 95 '@' encode to 285 characters.
    Configure("mail", std::string(95, '@') + "xy", "pw");
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    std::string encoded;
    // Each '@' becomes the three characters "%40"; with "xy" the expected value is 287 long.
    // Comparing it in full shows that nothing was cut off.
    for (int i = 0; i < 95; ++i) encoded += "%40";
    EXPECT_EQ(WaitRegistration()[1], encoded + "xy");
  });
}

TEST_F(CreationTest, MainAppWaitsForItsDeviceId) {
  Isolated([&] {
    Configure("home", "dave", "pw");
    {
      // Copies the published configuration, changes the copy and publishes that, which keeps the
      // user and password from Configure.
      auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>(*Orvanta_SDK_Config_GetBaseConfig());
      base->ulUseSecureTransfer = 1;
      orv::sdk::config::PublishBase(base);
    }
    // The call answers 0 although nothing is sent: without a device id the main app's creation is
    // put off, not refused. The checks that follow confirm that no record, connection or request
    // exists yet.
    EXPECT_EQ(Orvanta_API_CreateTunnel(), 0);
    EXPECT_EQ(Orvanta_L4VPN_HasKeptRecord(), 0);
    EXPECT_EQ(Orvanta_L4VPN_GetTunnelStatus(), 0);
    EXPECT_EQ(Registrations(), 0u);
    // There is no second call to create the tunnel; setting the id alone has to bring about the
    // registration.
    ASSERT_EQ(Orvanta_RuntimeSetDeviceID("dev-late"), 0);
    const auto got = WaitRegistration();
    EXPECT_EQ(got.count(231) ? got.at(231) : "", "dev-late");
    EXPECT_TRUE(Online());
  });
}

TEST_F(CreationTest, WrongPasswordIsRefusedWithoutRecreation) {
  Isolated([&] {
    gw->SetUser({"erin", "", "right", {}});
    Configure("mail", "erin", "wrong");
    SetDeviceId("dev-main");
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    WaitRegistration();
    int status = -1, error = 0;
    // Offline alone would also describe a tunnel that never started, so the poll insists on the
    // refusal's error code as well.
    ASSERT_TRUE(orv::test::Eventually([&] {
      return KVY_API_GetTunnelStatus(&status, &error) == 0 && status == 0 && error == -5;
    }, 20s)) << status << " " << error;
    // -5 is in the no-recreate set: no worker, no second registration.
    EXPECT_TRUE(l4::WaitWorkersForTesting(5));
    EXPECT_EQ(Registrations(), 1u);
  });
}

TEST_F(CreationTest, RecreateOnlyFromOnline) {
  Isolated([&] {
    // The gateway still receives the request but does not let the tunnel come online, which holds
    // it at status 2 for the checks below.
    gw->Command(R"({"cmd":"set","registration":false})");
    Configure("mail", "frank", "pw");
    SetDeviceId("dev-main");
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    WaitRegistration();
    ASSERT_EQ(Orvanta_L4VPN_GetTunnelStatus(), 2);
    EXPECT_EQ(Orvanta_API_ReCreateTunnel(), 1);
    EXPECT_EQ(Registrations(), 1u);
    Orvanta_L4VPN_DestroyTunnel();
    ASSERT_TRUE(orv::test::EndTunnel());
    EXPECT_EQ(Orvanta_API_ReCreateTunnel(), 1);  // offline
    gw->Command(R"({"cmd":"set","registration":true})");
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    ASSERT_TRUE(Online());
    // Drops the frames recorded so far, so that the next WaitRegistration can only return the one
    // sent by the re-creation.
    ASSERT_TRUE(gw->Clear());
    EXPECT_EQ(Orvanta_API_ReCreateTunnel(), 0);
    // Coming online again after a destroy is checked by the forced
    // reconnect's test below.
    EXPECT_EQ(WaitRegistration()[1], "frank");
    EXPECT_EQ(Orvanta_L4VPN_HasKeptRecord(), 1);
  });
}

TEST_F(CreationTest, ForcedReconnectRegistersTheKeptRecordWithItsPassword) {
  Isolated([&] {
    // The space and the slash make sure that the password really goes through percent-encoding on
    // its way to the gateway.
    gw->SetUser({"grace", "", "pa ss/1", {}});
    Configure("mail", "grace", "pa ss/1");
    SetDeviceId("dev-main");
    EXPECT_EQ(Orvanta_L4VPN_CreateTunnelFromKept(), 1);  // nothing kept yet
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    const auto first = WaitRegistration();
    ASSERT_TRUE(Online());
    Orvanta_L4VPN_UpdateServerInfo("127.0.0.1", gw->port());
    KVY_API_DestroyTunnel();  // the library's tunnel only: the record stays kept
    ASSERT_TRUE(orv::test::EndTunnel());
    ASSERT_TRUE(gw->Clear());
    ASSERT_EQ(Orvanta_L4VPN_CreateTunnelFromKept(), 0);
    const auto again = WaitRegistration();
    // The same registration, the password decrypted from its kept form.
    EXPECT_EQ(again, first);
    // TLV 2 carries the password percent-encoded; Python decodes it independently of the SDK.
    EXPECT_EQ(Python("import urllib.parse\nprint(urllib.parse.unquote('" + again.at(2) + "'))"), "pa ss/1");
    KVY_REGISTER_INFO_S kept{};
    ASSERT_TRUE(l4::CopyKeptForTesting(&kept));
    // Using the kept record for a reconnect must not leave the decrypted password behind in it.
    EXPECT_EQ(kept.acPassword[0], '\0');
    EXPECT_STREQ(kept.acServerAddr, "127.0.0.1");
    // The destroy forgets the kept record.
    EXPECT_EQ(Orvanta_L4VPN_DestroyTunnel(), 0);
    EXPECT_EQ(Orvanta_L4VPN_HasKeptRecord(), 0);
    EXPECT_EQ(Orvanta_L4VPN_GetCurrentConnectType(), 0u);
  });
}

TEST_F(CreationTest, BackgroundCreationOnlyWithTheTunnelPolicy) {
  Isolated([&] {
    Configure("mail", "henry", "pw");
    SetDeviceId("dev-main");
    auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
    policy->ulL4VpnMode = 0;  // no L4 VPN
    orv::sdk::config::PublishPolicy(policy);
    Orvanta_API_CreateTunnelAsyn();
    // The checks for zero mean something only when the background thread has ended; before that
    // the creation could still be on its way.
    EXPECT_TRUE(rt->runtime().threads().joinAll(10s).empty());
    EXPECT_EQ(Orvanta_L4VPN_HasKeptRecord(), 0);
    EXPECT_EQ(Registrations(), 0u);
    // A default policy has the L4 VPN enabled, so the same call now has to register.
    orv::sdk::config::PublishPolicy(std::make_shared<ORVANTA_POLICY_CFG_S>());
    Orvanta_API_CreateTunnelAsyn();
    EXPECT_EQ(WaitRegistration()[1], "henry");
    EXPECT_TRUE(rt->runtime().threads().joinAll(10s).empty());
    ASSERT_TRUE(Online());
    // Online: the background creation leaves the tunnel alone.
    Orvanta_API_CreateTunnelAsyn();
    EXPECT_TRUE(rt->runtime().threads().joinAll(10s).empty());
    EXPECT_EQ(Registrations(), 1u);
  });
}

}  // namespace

// The forced reconnect after the library's destroy while the first session's
// login UDP detection still probed a silent path: the new session comes
// online, detects its own path and stays online.
TEST_F(CreationTest, ForcedReconnectAfterADestroyDuringTheUdpDetectionStaysOnline) {
  Isolated([&] {
    Configure("mail", "frank", "pw");
    SetDeviceId("dev-main");
    // Silenced before the creation, so that the UDP detection is still without an answer when the
    // tunnel is destroyed.
    ASSERT_TRUE(gw->SetUdpSilent(true));
    ASSERT_EQ(Orvanta_API_CreateTunnel(), 0);
    ASSERT_TRUE(Online());
    Orvanta_L4VPN_UpdateServerInfo("127.0.0.1", gw->port());
    // Ends only the library's tunnel. Orvanta_L4VPN_DestroyTunnel would also forget the kept
    // record that the reconnect needs.
    KVY_API_DestroyTunnel();
    ASSERT_TRUE(orv::test::EndTunnel());
    ASSERT_TRUE(gw->SetUdpSilent(false));
    ASSERT_EQ(Orvanta_L4VPN_CreateTunnelFromKept(), 0);
    ASSERT_TRUE(Online());
    EXPECT_TRUE(orv::test::Eventually([] { return KVY_API_GetTunnelMode() == 3; }, 15s));
    // Waits for the detection thread to finish before the last look at the status, so that
    // whatever it does at its end has already taken effect.
    CMTM_JoinUdpDetectThread();
    EXPECT_EQ(Orvanta_L4VPN_GetTunnelStatus(), 1);
  });
}
