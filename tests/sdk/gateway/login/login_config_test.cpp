// Login parameters built from the SDK's configuration records and the key
// space, and completed from them: the records are published into a fresh
// SDK context over the real store and key space.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "login_env.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "support/store_env.h"

namespace orv::logintest {
namespace {

// Marks a flag the caller left open, the 999 named in the cases below. A flag of 0 counts as a set
// value, so a record that should be filled must carry this instead.
constexpr uint32_t U = ORVANTA_LOGIN_UNSET;

// Gives the ciphertext that a configuration record holds for a password or token. A failed
// encryption is reported but does not stop the test; the result is then an empty string.
std::string encrypt(const std::string& plain) {
  char* text = nullptr;
  EXPECT_EQ(Orvanta_EncryptAndEncode(plain.c_str(), static_cast<uint32_t>(plain.size()), &text), 0);
  // The text is copied before it is freed, and a null result becomes "" because a std::string must
  // not be built from a null pointer.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// A base configuration as the configuration keeps it.
struct Base {
  // The tests fill this by position, so the order of the fields matters: {"alice", "pw-a", "corp",
  // {}, "SDK", "notes"} sets the six texts with no suffix. The password is plain here; publishBase
  // encrypts it.
  Opt user, password, domain, suffix, service, appName;
  // These apply when a test gives only the texts: auto login and secure transfer on, connect type
  // and gateway authentication 0.
  uint32_t autoLogin = 1, secure = 1, connect = 0, authGateway = 0;
};

// Adds a configuration folder and an SDK context to the key space of LoginTest. The static helpers
// fill the sources that login parameters are built from: base and gateway configuration, runtime
// token and key space. Each test starts without a published configuration and publishes what it
// needs.
class LoginConfigTest : public LoginTest {
 protected:
  void SetUp() override {
    // Numbers the folders within the process (sdklogin0, sdklogin1 and so on), so configuration
    // files written by one test are not loaded by the next.
    static std::atomic<int> counter{0};
    fsmtest::WorkPath();
    // Has to run before the next line, because it creates the keychain that kc owns.
    LoginTest::SetUp();
    // Passes a bare pointer; kc keeps the ownership. TearDown takes the pointer back before the
    // fixture, and kc with it, is destroyed.
    orv::deviceid::setKeychain(kc.get());
    work = fsmtest::FreshDir("sdklogin" + std::to_string(counter++));
    // When this or the next check fails, gtest skips the test body but still runs TearDown.
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
  }
  // Undoes SetUp from the top layer down: configuration and context first, then the keychain
  // pointer, and the key space last.
  void TearDown() override {
    Orvanta_SDK_Config_Uninit();
    orv::sdk::DestroyCtx();
    orv::deviceid::setKeychain(nullptr);
    LoginTest::TearDown();
  }

  // Builds a new record for each call and hands it over whole, so nothing of an earlier
  // publication is carried along. Texts that are nullopt stay unset.
  static void publishBase(const Base& b) {
    auto r = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    r->userName = b.user;
    // Keeps three states apart: no password leaves the field untouched, an empty one is stored as
    // an empty string without encryption, and any other is stored as ciphertext.
    if (b.password) r->password.Set(b.password->empty() ? std::string() : encrypt(*b.password));
    r->domain = b.domain;
    r->userNameSuffix = b.suffix;
    r->serviceType = b.service;
    r->appName = b.appName;
    r->ulAutoLogin = b.autoLogin;
    r->ulUseSecureTransfer = b.secure;
    r->ulConnectType = b.connect;
    r->ulAuthGateway = b.authGateway;
    orv::sdk::config::PublishBase(std::move(r));
  }
  // An address can be nullopt or empty, and the tests use both for a missing one. The ports are
  // stored even when there is no address to go with them.
  static void publishGateway(Opt internet, uint32_t internetPort, Opt intranet, uint32_t intranetPort) {
    auto g = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    g->internetAddress = std::move(internet);
    g->ulInternetPort = internetPort;
    g->intranetAddress = std::move(intranet);
    g->ulIntranetPort = intranetPort;
    orv::sdk::config::PublishGateway(std::move(g));
  }
  // Takes the text as it is to be stored and does not encrypt it, so a test can also store one
  // that will not decrypt.
  static void setRuntimeToken(Opt encrypted) {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    // The lock covers both the creation of the runtime record and the change made in place on it.
    std::lock_guard lk(ctx->lock);
    // The record is created only once per context; a later call replaces the token and leaves the
    // rest of the record alone.
    if (!ctx->pstRuntimeConfig) ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    ctx->pstRuntimeConfig->ssoToken.Set(std::move(encrypted));
  }
  // The record lives only for this call, as ParamPtr frees it on return. What remains is what the
  // key space has stored for the record's user.
  static void saveKeySpaceParam(const Param& p) {
    ParamPtr r(Make(p));
    KeySpace_API_SaveLoginParam(r.get());
  }

  std::string work;
};

// Runs a combining function: its result, and the record only on success.
void expectCombined(int (*combine)(ORVANTA_LOGIN_PARAM_S**, const ORVANTA_LOGIN_PARAM_S*),
                    const ORVANTA_LOGIN_PARAM_S* input, int rc, const std::optional<Param>& expect) {
  // Starts as null, so the check in the failure branch also holds for a function that returns
  // early without touching its output.
  ORVANTA_LOGIN_PARAM_S* out = nullptr;
  EXPECT_EQ(combine(&out, input), rc);
  // Takes ownership before the checks, so the record is freed even when the ASSERT below leaves
  // the function early.
  ParamPtr result(out);
  if (expect) {
    // Read dereferences its argument, so a null record must end the helper here. The ASSERT leaves
    // only this function; the calling test goes on with its next case.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Read(out), *expect);
  } else {
    EXPECT_EQ(out, nullptr);
  }
}

// Works on its own copy, so the record passed in stays as it was. Only the internet side is set;
// the intranet address and port are kept.
Param gatewayOf(Param p, const char* internet, uint32_t port) {
  p.internet = internet;
  p.internetPort = port;
  return p;
}

// Asks for the SDK's own parameters in three states of one context: nothing configured, everything
// configured, and a gateway configuration without addresses together with an unusable token.
TEST_F(LoginConfigTest, OwnParametersFromTheConfiguration) {
  // Without any configuration: the defaults, no user.
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  ASSERT_EQ(Orvanta_GetLoginParam(&raw), 0);
  // Each result gets its own owner before raw is used for the next call, which would otherwise
  // overwrite the only pointer to it.
  ParamPtr none(raw);
  Param expect;
  expect.service = "SDK";
  expect.appName = "SDK";
  expect.autoLogin = 1;
  expect.secure = 1;
  // Unlike auto login and secure transfer, the connect type has no default of its own and stays
  // marked as open.
  expect.connect = U;
  EXPECT_EQ(Read(none.get()), expect);

  // Base and gateway configuration, the runtime's token.
  publishBase({"alice", "pw-a", "corp", "corp.example", "home", "", 0, 1, 1, 1});
  publishGateway("gw.example", 443, "10.0.0.5", 8443);
  setRuntimeToken(encrypt("tok-1"));
  ASSERT_EQ(Orvanta_GetLoginParam(&raw), 0);
  ParamPtr own(raw);
  Param full;
  full.service = "home";
  full.appName = "home";  // empty app name: the service type
  // The configured 0 replaces the default of 1 seen above, so a 0 in the base record is a real
  // setting and not a gap.
  full.autoLogin = 0;
  full.secure = 1;
  full.connect = 1;
  full.authGateway = 1;
  full.internet = "gw.example";
  full.internetPort = 443;
  full.intranet = "10.0.0.5";
  full.intranetPort = 8443;
  full.user = "alice";
  full.password = "pw-a";
  full.domain = "corp";
  full.token = "tok-1";
  full.suffix = "corp.example";
  EXPECT_EQ(Read(own.get()), full);

  // A gateway configuration without addresses gives way to the key space's;
  // a token that does not decrypt is left out.
  publishGateway("", 443, std::nullopt, 0);
  // The texts are allocated because the record holds plain char pointers. They stay the test's own
  // and are freed once the save has returned.
  ORVANTA_GATEWAY_INFO_S saved{strdup("saved.example"), 4443, nullptr, 0};
  ASSERT_EQ(KeySpace_API_SaveGatewayInfo(&saved), 0);
  std::free(saved.pcInternetAddress);
  setRuntimeToken("not-a-token");
  ASSERT_EQ(Orvanta_GetLoginParam(&raw), 0);
  ParamPtr fallback(raw);
  Param expectFallback = full;
  expectFallback.internet = "saved.example";
  // The port comes along with the address: 4443 from the key space and not the 443 that was
  // configured beside the empty address.
  expectFallback.internetPort = 4443;
  expectFallback.intranet = std::nullopt;
  expectFallback.intranetPort = 0;
  // The unusable token does not fail the whole call; the result is still 0 and the record simply
  // has no token.
  expectFallback.token = std::nullopt;
  EXPECT_EQ(Read(fallback.get()), expectFallback);
  EXPECT_EQ(Orvanta_GetLoginParam(nullptr), -1007);
}

// The user is named by the base configuration, while password and domain come from the key space
// or from that configuration. The extended items are added from the key space.
TEST_F(LoginConfigTest, UserInfoFromTheKeySpaceElseTheConfiguration) {
  ORVANTA_USER_INFO_S* info = nullptr;
  EXPECT_EQ(Orvanta_API_GetUserInfo_WithoutAppAuthCheck(nullptr), -1007);
  ASSERT_EQ(Orvanta_API_GetUserInfo_WithoutAppAuthCheck(&info), 0);
  // Having no user is not an error: the call returns 0 and the pointer stays null, so a caller has
  // to look at both.
  EXPECT_EQ(info, nullptr);  // no base configuration, no key-space user

  publishBase({"alice", "pw-config", "corp", {}, "SDK", "notes"});
  ASSERT_EQ(KeySpace_API_SetExtUserInfo("alice", "fullName", "Alice A"), 0);
  struct Case {
    const char* what;
    Opt keySpacePassword;  // nullopt: no key-space credentials
    // Password and domain come from the same source. With an empty key-space password the saved
    // "ks-dom" is passed over too, and "corp" is expected.
    Opt password, domain;
  } cases[] = {
      {"configuration only", std::nullopt, "pw-config", "corp"},
      {"key space first", "pw-ks", "pw-ks", "ks-dom"},
      {"empty key-space password: the configuration's", "", "pw-config", "corp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the credentials of the case before. The full name was stored once ahead of the loop
    // and is expected in each case, so this call must leave it in place.
    KeySpace_API_DeleteUserInfo("alice");
    if (c.keySpacePassword) {
      ASSERT_EQ(KeySpace_API_SaveUserInfo("alice", c.keySpacePassword->c_str(), "ks-dom"), 0);
    }
    ASSERT_EQ(Orvanta_API_GetUserInfo_WithoutAppAuthCheck(&info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pcUserName, "alice");
    EXPECT_EQ(Opt(info->pcPassword), c.password);
    EXPECT_EQ(Opt(info->pcDomain), c.domain);
    EXPECT_STREQ(info->pcFullName, "Alice A");
    // Each round receives a new record, which is released here before the next call overwrites the
    // pointer.
    Orvanta_Login_FreeUserInfo(info);
  }

  // A stored password that does not decrypt.
  auto broken = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  broken->userName = "bob";
  // Stores the text directly, without encrypt(), so that reading the password fails.
  broken->password.Set("%%%");
  orv::sdk::config::PublishBase(std::move(broken));
  // The pointer still holds the address of the record freed in the loop. Without this reset the
  // null check below would prove nothing.
  info = nullptr;
  EXPECT_EQ(Orvanta_API_GetUserInfo_WithoutAppAuthCheck(&info), -100);
  EXPECT_EQ(info, nullptr);
}

// Each row sets up configuration, key space, default user and input from nothing and then combines
// them. A name in the input decides whose data may fill the gaps: only records of that same user
// count.
TEST_F(LoginConfigTest, CombineTakesOnlyTheSameUsersData) {
  struct Case {
    const char* what;
    // Without a value the row publishes a null record, which takes away the configuration of the
    // row before.
    std::optional<Base> base;
    bool gatewayConfig;
    std::optional<Param> keySpaceParam;  // saved for its user
    Opt defaultUser;
    // A record without password is accepted when this is 1 and refused with -3006 when it is 0.
    uint32_t needPassword;
    Param input;
    int rc;
    std::optional<Param> expect;
  };
  Base alice{"alice", "pw-a", "corp", {}, "SDK", "notes", 1, 1, 0, 0};
  Param aliceName;
  aliceName.user = "alice";
  // Left open on purpose, so the result shows which source filled it.
  aliceName.autoLogin = U;
  aliceName.secure = 1;
  Param aliceResult;
  aliceResult.service = "SDK";
  aliceResult.appName = "notes";
  aliceResult.secure = 1;
  aliceResult.autoLogin = 1;  // 999 in the input: the SDK's own value
  aliceResult.internet = "gw.example";
  aliceResult.internetPort = 443;
  aliceResult.intranet = "10.0.0.5";
  aliceResult.intranetPort = 8443;
  aliceResult.user = "alice";
  aliceResult.password = "pw-a";
  aliceResult.domain = "corp";
  Param bobName = aliceName;
  bobName.user = "bob";
  Param bobSaved;
  bobSaved.user = "bob";
  bobSaved.password = "pw-b";
  bobSaved.internet = "bob-gw.example";
  bobSaved.internetPort = 10443;
  Param bobResult;
  bobResult.secure = 1;
  // Service and app name are expected to be null as well: the configured "SDK" and "notes" belong
  // to alice and must not reach bob.
  bobResult.autoLogin = 0;  // the key space's record holds no flags: 0 fills 999
  bobResult.user = "bob";
  bobResult.password = "pw-b";
  bobResult.internet = "bob-gw.example";
  bobResult.internetPort = 10443;
  // User, password and gateway are all present, so the input already passes and nothing is filled
  // in, not even the missing service type or app name.
  Param completeInput = gatewayOf(aliceName, "own.example", 1);
  completeInput.password = "typed";
  Param completeResult = completeInput;  // keeps 999, takes nothing else
  completeResult.connect = 0;
  Param carolSaved;
  carolSaved.user = "carol";
  carolSaved.password = "pw-c";
  carolSaved.internet = "carol-gw.example";
  carolSaved.internetPort = 443;
  Param carolResult = carolSaved;  // the SDK's own parameters find the default user
  // Only the texts come from the SDK's defaults. The empty input has auto login 0 and not 999,
  // which counts as set, so the default of 1 does not replace it, and secure transfer stays 0 too.
  carolResult.service = "SDK";
  carolResult.appName = "SDK";
  // A stored empty password leaves the SDK's own parameters without user.
  Param daveSaved;
  daveSaved.user = "dave";
  daveSaved.password = "";
  daveSaved.internet = "dave-gw.example";
  daveSaved.internetPort = 443;
  daveSaved.intranet = "10.9.9.9";
  daveSaved.intranetPort = 8443;
  Param daveResult = daveSaved;
  // The empty password comes back as null. The row passes only because it sets the need-password
  // flag to 1.
  daveResult.password = std::nullopt;
  daveResult.service = "SDK";
  daveResult.appName = "SDK";
  // The error code names the first thing missing, and the gateway is checked before the
  // credentials: a row that lacks both gives -3007, while one with a gateway but no password gives
  // -3006.
  const Case cases[] = {
      {"only a user name: the saved gateway and password", alice, true, {}, {}, 0, aliceName, 0, aliceResult},
      {"another user: nothing of alice's, no gateway", alice, true, {}, {}, 1, bobName, -3007, {}},
      {"another user without password while it is needed", alice, true, {}, {}, 0,
       gatewayOf(bobName, "gw.example", 443), -3006, {}},
      {"another user with his own key-space record", alice, true, bobSaved, {}, 0, bobName, 0, bobResult},
      {"complete input keeps 999", alice, true, {}, {}, 0, completeInput, 0, completeResult},
      {"refused password: incomplete until typed", Base{"alice", {}, "corp", {}, "SDK", "notes"}, true, {}, {}, 0,
       aliceName, -3006, {}},
      {"no configuration: the default user's saved record", std::nullopt, false, carolSaved, "carol", 0, Param{}, 0,
       carolResult},
      {"own parameters without a user: the default user's saved record", std::nullopt, false, daveSaved, "dave", 1,
       Param{}, 0, daveResult},
      {"nothing anywhere", std::nullopt, false, {}, {}, 1, Param{}, -3007, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one key space. Without this cleaning, bob's saved record would still be there
    // for later rows.
    KeySpace_API_DeleteUsernames();
    KeySpace_API_DeleteGatewayInfo();
    // A row that uses a new user needs that name added here, or its saved record would outlive the
    // row.
    for (const char* u : {"alice", "bob", "carol", "dave"}) KeySpace_API_DeleteUserInfo(u);
    if (c.base) {
      publishBase(*c.base);
    } else {
      // The configuration is removed and not just left alone, because the row before may have
      // published alice.
      orv::sdk::config::PublishBase(nullptr);
    }
    if (c.gatewayConfig) {
      publishGateway("gw.example", 443, "10.0.0.5", 8443);
    } else {
      orv::sdk::config::PublishGateway(nullptr);
    }
    if (c.keySpaceParam) saveKeySpaceParam(*c.keySpaceParam);
    if (c.defaultUser) {
      ASSERT_EQ(KeySpace_API_SaveUsername(c.defaultUser->c_str()), 0);
    }
    // Set in every row, because the flag is stored in the key space and would otherwise keep the
    // value of the row before.
    ASSERT_EQ(Orvanta_Login_SetNeedPassword(c.needPassword), 0);
    // An empty Param still gives a record, with all texts null; no row passes a null input.
    ParamPtr input(Make(c.input));
    expectCombined(Orvanta_Login_CombineLoginParam, input.get(), c.rc, c.expect);
  }
}

// The password is dropped when the given suffix differs from the stored one, and a suffix present
// on one side only counts as different. An empty given suffix is the exception: it leaves the
// password in place even when "corp" is stored.
TEST_F(LoginConfigTest, AnotherSuffixDropsTheStoredPassword) {
  struct Case {
    Opt stored;
    const char* given;  // null: no suffix
    bool dropped;
  } cases[] = {
      {"corp", "corp", false}, {"corp", "other", true}, {{}, "corp", true},
      {"corp", nullptr, true}, {{}, nullptr, false},    {"corp", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored.value_or("-")) + " / " + (c.given ? c.given : "null"));
    // Publishing again in each row brings back the password that the row before may have dropped.
    publishBase({"alice", "pw-a", "corp", c.stored, "SDK", "notes"});
    Orvanta_CheckSuffix(c.given);
    // Fetched after the check, so the record shows the state the check left behind.
    const auto base = Orvanta_SDK_Config_GetBaseConfig();
    ASSERT_TRUE(base);
    // A dropped password is gone altogether and not stored as an empty text; the user name beside
    // it stays.
    EXPECT_EQ(!base->password.Get().has_value(), c.dropped);
    EXPECT_EQ(base->userName, "alice");
  }
}

TEST_F(LoginConfigTest, PublicParametersSplitTheStoredSuffix) {
  // The configuration holds name and suffix as one text with the byte 0x19 between them. The
  // literal is put together from two parts because a hex escape takes in all hex digits that
  // follow, so the "c" of "corp" would become part of it.
  publishBase({std::string("bob\x19") + "corp.example", "pw", "d", {}, "SDK", "notes"});
  publishGateway("gw.example", 443, {}, 0);
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  ASSERT_EQ(Orvanta_API_GetLoginParam(&raw), 0);
  ParamPtr p(raw);
  EXPECT_EQ(Read(p.get()).user, "bob");
  EXPECT_EQ(Read(p.get()).suffix, "corp.example");
  EXPECT_EQ(Orvanta_API_GetLoginParam(nullptr), -1007);
}

// Clearing needs both the user name and the password to match the current ones. It then empties
// the password, resets the need-password flag and saves the change.
TEST_F(LoginConfigTest, ClearUserPasswordOnlyForTheCurrentPassword) {
  publishBase({"alice", "pw-a", "corp", {}, "SDK", "notes"});
  publishGateway("gw.example", 443, {}, 0);
  // Starts at 1, so both outcomes can be seen: the refused calls must leave it at 1, the accepted
  // one sets it to 0.
  ASSERT_EQ(Orvanta_Login_SetNeedPassword(1), 0);
  // Asks for a new record on each call, so it reports the password in force at that moment. Read
  // copies the texts before the record is freed.
  auto password = [] {
    ORVANTA_LOGIN_PARAM_S* raw = nullptr;
    EXPECT_EQ(Orvanta_API_GetLoginParam(&raw), 0);
    ParamPtr p(raw);
    return Read(p.get()).password;
  };
  // Three calls that must change nothing: another user with the right password, the right user
  // with a wrong one, and a null password.
  Orvanta_Login_ClearUserPassword("bob", "pw-a");
  Orvanta_Login_ClearUserPassword("alice", "other");
  Orvanta_Login_ClearUserPassword("alice", nullptr);
  EXPECT_EQ(password(), "pw-a");
  EXPECT_EQ(Orvanta_Login_GetNeedPassword(), 1u);

  Orvanta_Login_ClearUserPassword("alice", "pw-a");
  EXPECT_EQ(Orvanta_Login_GetNeedPassword(), 0u);
  // The cleared password reads as an empty text and not as null, unlike the one dropped by the
  // suffix check.
  EXPECT_EQ(password(), "");
  // Saved: the configuration reloaded from its files has no password either.
  ASSERT_EQ(Orvanta_SDK_Config_LoadBaseConfig(), 0);
  EXPECT_EQ(password(), "");
  ORVANTA_LOGIN_PARAM_S* saved = nullptr;
  // The saved record of the user can still be loaded after the clearing; only its password is
  // gone.
  ASSERT_EQ(KeySpace_API_GetLoginParam("alice", &saved), 0);
  ParamPtr savedParam(saved);
  // A missing record, missing user info, and a null or empty password all count as no password
  // here.
  EXPECT_EQ(Opt(saved && saved->pstUserInfo ? saved->pstUserInfo->pcPassword : nullptr).value_or(""), "");
}

// The public account is put together from three places in the key space: account name, password
// and gateway. The base configuration adds service type, app name and flags, and the input is then
// combined with the result.
TEST_F(LoginConfigTest, UnifiedAccountCombinedWithTheInput) {
  publishBase({"alice", "pw-a", "corp", {}, "SDK", "notes", 1, 1, 0, 0});
  // Brings the key space to a known state first and then stores the account if it is wanted, so
  // the order of the cases does not matter.
  auto setPub = [](bool present) {
    KeySpace_API_DeleteUnifiedAccount();
    // Empty addresses overwrite the gateway saved by the case before and count as no gateway.
    ORVANTA_GATEWAY_INFO_S none{strdup(""), 0, strdup(""), 0};
    KeySpace_API_SavePubGatewayInfo(&none);
    std::free(none.pcInternetAddress);
    std::free(none.pcIntranetAddress);
    if (!present) return;
    ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "pub", nullptr), 0);
    ASSERT_EQ(KeySpace_API_SetPubPassword("pp"), 0);
    ORVANTA_GATEWAY_INFO_S gw{strdup("pub-gw.example"), 443, strdup(""), 0};
    ASSERT_EQ(KeySpace_API_SavePubGatewayInfo(&gw), 0);
    std::free(gw.pcInternetAddress);
    std::free(gw.pcIntranetAddress);
  };
  Param pub;
  pub.service = "SDK";
  pub.appName = "notes";
  pub.autoLogin = 1;
  pub.secure = 1;
  pub.user = "pub";
  pub.password = "pp";
  pub.internet = "pub-gw.example";
  pub.internetPort = 443;
  // The gateway was saved with an empty intranet address, which comes back as empty and not as
  // null.
  pub.intranet = "";

  struct Case {
    const char* what;
    bool pubPresent;
    std::optional<Param> input;
    int rc;
    std::optional<Param> expect;
  };
  // Changes a copy and returns it, so each expected record can be written as the base record plus
  // its differences.
  auto with = [](Param p, auto fn) {
    fn(p);
    return p;
  };
  // Has no gateway of its own, so the public one must be filled in. Auto login is left open and
  // takes the 1 of the public account, while secure transfer is 0 and stays 0.
  Param sameUser;
  sameUser.user = "pub";
  sameUser.password = "typed";
  sameUser.autoLogin = U;
  sameUser.connect = 1;
  sameUser.tokenEnable = 1;
  sameUser.authGateway = 1;
  // A complete record of a different user. It must come back as his own, with none of the public
  // account's credentials or gateway in it.
  Param otherUser;
  otherUser.user = "bob";
  otherUser.password = "pb";
  otherUser.domain = "d";
  otherUser.autoLogin = 0;
  otherUser.secure = 1;
  otherUser.token = "tk";
  otherUser.service = "home";
  // Empty and not null; the result is expected to show the service type "home" here.
  otherUser.appName = "";
  otherUser.internet = "bob-gw.example";
  otherUser.internetPort = 10443;
  const Case cases[] = {
      {"no input: the public account", true, std::nullopt, 0, pub},
      {"same user: the typed password, the flags of the input", true, sameUser, 0, with(pub, [](Param& p) {
         p.password = "typed";
         p.appName = "SDK";  // no app name in the input: the service type
         p.secure = 0;
         p.connect = 1;
         p.tokenEnable = 1;
         p.authGateway = 1;
       })},
      {"same user without password keeps the public one", true, with(sameUser, [](Param& p) { p.password = ""; }), 0,
       with(pub, [](Param& p) {
         p.appName = "SDK";
         p.secure = 0;
         p.connect = 1;
         p.tokenEnable = 1;
         p.authGateway = 1;
       })},
      {"another user: his credentials, gateway and token", true, otherUser, 0, with(otherUser, [](Param& p) {
         p.appName = "home";
         p.intranet = std::nullopt;
       })},
      {"another user without password", true, with(otherUser, [](Param& p) { p.password = std::nullopt; }), -3006,
       std::nullopt},
      {"no public account", false, std::nullopt, -3007, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setPub(c.pubPresent);
    // Without an input the pointer is null, which is a valid call and gives the public account as
    // it is.
    ParamPtr input(c.input ? Make(*c.input) : nullptr);
    expectCombined(Orvanta_Login_CombineUnifiedAccountWithUserInput, input.get(), c.rc, c.expect);
  }

  // In unified mode the public parameters are the public account's, split.
  setPub(true);
  // Only the account name is replaced; password and gateway from setPub stay. The literal is split
  // so that the "c" is not read as part of the hex escape.
  ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "pub\x19" "corp", nullptr), 0);
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(1);
  ORVANTA_LOGIN_PARAM_S* raw = nullptr;
  ASSERT_EQ(Orvanta_API_GetLoginParam(&raw), 0);
  ParamPtr unified(raw);
  // Switched back as soon as the record is built; the comparison below needs only the record.
  Orvanta_SDK_Config_SetEnableUnifiedAccountStatus(0);
  EXPECT_EQ(Read(raw), with(pub, [](Param& p) { p.suffix = "corp"; }));
}

// The certificate is looked up under the user name of the base configuration, so without that
// configuration the first call returns 1.
TEST_F(LoginConfigTest, ClientCertOfTheConfiguredUser) {
  KeySpace_CertInfo cert{};
  EXPECT_EQ(Orvanta_SDK_GetClientCert(&cert), 1);
  publishBase({"alice", "pw-a", "corp", {}, "SDK", "notes"});
  char certBytes[] = "CERT";
  char keyBytes[] = "KEY";
  // The lengths 4 and 3 leave out the closing zero bytes of the two arrays.
  KeySpace_CertInfo stored{certBytes, keyBytes, 4, 3, 1, 2, nullptr};
  ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &stored), 0);
  ASSERT_EQ(Orvanta_SDK_GetClientCert(&cert), 0);
  // Built from pointer and length, so the check does not rely on a closing zero after the returned
  // bytes.
  EXPECT_EQ(std::string(cert.pcCert, cert.ulCertLen), "CERT");
  EXPECT_EQ(std::string(cert.pcPriv, cert.ulPrivLen), "KEY");
  // The returned buffers belong to the caller. Freeing pcPass is fine even if it is null.
  std::free(cert.pcCert);
  std::free(cert.pcPriv);
  std::free(cert.pcPass);
}

}  // namespace
}  // namespace orv::logintest
