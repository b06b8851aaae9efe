// The application's client certificate, token and user-info entry points
// over a fresh SDK context, the real store and a key space over a keychain
// in a temporary folder.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "login_env.h"
#include "platform/keychain.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "support/process.h"
#include "support/store_env.h"
#include "support/watchlog_records.h"

namespace orv::logintest {
namespace {

class LoginCertTest : public LoginTest {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    fsmtest::WorkPath();
    LoginTest::SetUp();
    orv::deviceid::setKeychain(kc.get());
    const std::string work = fsmtest::FreshDir("sdkcert" + std::to_string(counter++));
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
  }
  void TearDown() override {
    Orvanta_SDK_Config_Uninit();
    orv::sdk::DestroyCtx();
    orv::deviceid::setKeychain(nullptr);
    LoginTest::TearDown();
  }

  static void publishUser(const char* user, uint32_t secure = 1) {
    auto r = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    if (user) r->userName = user;
    r->ulUseSecureTransfer = secure;
    orv::sdk::config::PublishBase(std::move(r));
  }
  // A runtime record with the given certificate-check mode and app state.
  static void setRuntime(uint32_t certMode, uint32_t appState = 0) {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard lk(ctx->lock);
    if (!ctx->pstRuntimeConfig) ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    ctx->pstRuntimeConfig->ulCertCheckMode = certMode;
    ctx->pstRuntimeConfig->ulAppAuthState = appState;
  }
  static void dropRuntime() {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig.reset();
  }
  static std::optional<std::string> storedCert(const char* user) {
    KeySpace_CertInfo out{};
    if (KeySpace_API_GetClientCert(user, &out) != 0) return std::nullopt;
    std::string cert(out.pcCert, out.ulCertLen);
    std::free(out.pcCert);
    std::free(out.pcPriv);
    std::free(out.pcPass);
    return cert;
  }
};

KeySpace_CertInfo certRecord(char* cert, char* key) {
  return KeySpace_CertInfo{
      cert, key,    static_cast<uint32_t>(std::strlen(cert)), key ? static_cast<uint32_t>(std::strlen(key)) : 0, 1,
      1,    nullptr};
}

TEST_F(LoginCertTest, SettingRefusesWhatItCannotKeep) {
  char cert[] = "CERT-BYTES";
  char key[] = "KEY-BYTES";
  KeySpace_CertInfo good = certRecord(cert, key);
  KeySpace_CertInfo noBytes = certRecord(cert, key);
  noBytes.ulCertLen = 0;
  KeySpace_CertInfo nullCert = certRecord(cert, key);
  nullCert.pcCert = nullptr;

  struct Case {
    const char* what;
    const KeySpace_CertInfo* record;
    const char* user;
    bool runtime;
  } cases[] = {
      {"no record", nullptr, "alice", true},          {"no certificate bytes", &noBytes, "alice", true},
      {"null certificate", &nullCert, "alice", true}, {"no configured user", &good, nullptr, true},
      {"empty user name", &good, "", true},           {"no runtime record", &good, "alice", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publishUser(c.user);
    if (c.runtime)
      setRuntime(2);
    else
      dropRuntime();
    EXPECT_EQ(Orvanta_API_SetClientCert(c.record), 1);
    EXPECT_EQ(storedCert("alice"), std::nullopt);
  }
}

TEST_F(LoginCertTest, CheckingOffAnswersTheKeySpaceSave) {
  publishUser("alice");
  setRuntime(2);
  char cert[] = "CERT-ONE";
  char key[] = "KEY-ONE";
  KeySpace_CertInfo record = certRecord(cert, key);

  // The keychain refusing the write is the answer, and nothing is kept.
  kc->failNext(1000, orv::platform::keychain_status::kIO);
  EXPECT_EQ(Orvanta_API_SetClientCert(&record), KEYSPACE_ERR);
  kc->failNext(0, 0);
  EXPECT_EQ(storedCert("alice"), std::nullopt);

  EXPECT_EQ(Orvanta_API_SetClientCert(&record), 0);
  EXPECT_EQ(storedCert("alice"), "CERT-ONE");
}

TEST_F(LoginCertTest, WithTheL4VpnTheCertificateGoesToTheTunnelLibrary) {
  // A real certificate and key: the tunnel library parses what it imports.
  const orv::test::CommandResult made =
      orv::test::RunCommand("cd " + dir.path() +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=cert-alice -days 2 "
                            "-keyout key.pem -out cert.pem 2>/dev/null && cat cert.pem && echo SPLIT && cat key.pem");
  ASSERT_EQ(made.status, 0);
  const size_t split = made.output.find("SPLIT\n");
  ASSERT_NE(split, std::string::npos);
  std::string certPem = made.output.substr(0, split), keyPem = made.output.substr(split + 6);
  KeySpace_CertInfo record{
      certPem.data(), keyPem.data(), static_cast<uint32_t>(certPem.size()), static_cast<uint32_t>(keyPem.size()), 1, 1,
      nullptr};

  publishUser("alice", 1);
  auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
  policy->ulL4VpnMode = 2;
  orv::sdk::config::PublishPolicy(policy);
  ASSERT_EQ(Orvanta_SDK_Config_UseL4VPN(), 1u);
  setRuntime(1);
  CMTM_API_CleanClientCert();

  // The tunnel is made again (not built here: its failure is not the
  // answer); the answer is the save's.
  EXPECT_EQ(Orvanta_API_SetClientCert(&record), 0);
  EXPECT_EQ(storedCert("alice"), certPem);
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(CMTM_GetClientCert(&cert, &key), 0);
  char name[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  EXPECT_STREQ(name, "cert-alice");
  X509_free(cert);
  EVP_PKEY_free(key);
  CMTM_API_CleanClientCert();
}

TEST_F(LoginCertTest, ReadingKeepsAWatchLogRecord) {
  // The watch log on, with its folder in the work folder; the device id
  // comes from the keychain set up above.
  ASSERT_EQ(WatchLog_Init(), 0);
  Watchlog_API_SetState(1, 300);
  struct StopWatchLog {
    ~StopWatchLog() { WatchLog_StopTask(); }
  } stop;
  const std::string folder = g_stWatchLogCtx.folder;
  ASSERT_FALSE(folder.empty());
  // The certificate-read records with their names and sizes.
  auto certReads = [&folder] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : orv::test::Lines(orv::test::AllRecords(folder)))
      if (orv::test::Between(line, "operateType") == std::to_string(WATCHLOG_OP_CERT_READ))
        out.emplace_back(orv::test::Between(line, "fileName"), orv::test::Between(line, "fileSize"));
    return out;
  };

  KeySpace_CertInfo out{};
  EXPECT_EQ(Orvanta_API_GetClientCert(nullptr), 1);
  EXPECT_EQ(Orvanta_API_GetClientCert(&out), 1);  // no configured user
  publishUser("alice");
  EXPECT_NE(Orvanta_API_GetClientCert(&out), 0);  // nothing stored
  EXPECT_TRUE(certReads().empty());

  char cert[] = "0123456789abcdef";
  char key[] = "KEY";
  KeySpace_CertInfo stored = certRecord(cert, key);
  ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &stored), 0);
  ASSERT_EQ(Orvanta_API_GetClientCert(&out), 0);
  EXPECT_EQ(std::string(out.pcCert, out.ulCertLen), "0123456789abcdef");
  EXPECT_EQ(std::string(out.pcPriv, out.ulPrivLen), "KEY");
  std::free(out.pcCert);
  std::free(out.pcPriv);
  std::free(out.pcPass);
  const std::vector<std::pair<std::string, std::string>> expect{{"keyspace_client_certificate", "16"}};
  EXPECT_EQ(certReads(), expect) << orv::test::AllRecords(folder);
  for (const std::string& line : orv::test::Lines(orv::test::AllRecords(folder)))
    EXPECT_EQ(orv::test::Between(line, "userName"), "alice") << line;
}

TEST_F(LoginCertTest, DeletingRemovesOnlyTheConfiguredUsersCertificate) {
  EXPECT_EQ(Orvanta_API_DeleteClientCert(), 1);
  char cert[] = "CERT";
  KeySpace_CertInfo stored = certRecord(cert, nullptr);
  ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &stored), 0);
  ASSERT_EQ(KeySpace_API_SaveClientCert("bob", &stored), 0);
  publishUser("alice");
  EXPECT_EQ(Orvanta_API_DeleteClientCert(), 0);
  EXPECT_EQ(storedCert("alice"), std::nullopt);
  EXPECT_EQ(storedCert("bob"), "CERT");
}

TEST_F(LoginCertTest, ClearingTheTokenDropsRuntimeAndKeySpaceTokens) {
  ASSERT_EQ(KeySpace_API_SaveSSOInfo("alice", "tok-a"), 0);
  ASSERT_EQ(KeySpace_API_SaveSSOInfo("bob", "tok-b"), 0);
  setRuntime(0);
  {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig->ssoToken.Set("encrypted-token");
  }
  auto token = [](const char* user) -> std::optional<std::string> {
    char* t = nullptr;
    if (KeySpace_API_GetSSOInfo(user, &t) != 0 || t == nullptr) return std::nullopt;
    std::string s = t;
    std::free(t);
    return s;
  };

  // Without a base configuration only the runtime token goes.
  Orvanta_API_ClearToKen();
  EXPECT_FALSE(Orvanta_SDK_Config_CopyRuntimeConfig()->ssoToken.Get().has_value());
  EXPECT_EQ(token("alice"), "tok-a");

  publishUser("alice");
  Orvanta_API_ClearToKen();
  EXPECT_EQ(token("alice"), std::nullopt);
  EXPECT_EQ(token("bob"), "tok-b");
}

TEST_F(LoginCertTest, UserInfoNeedsAnAuthenticatedApplication) {
  ASSERT_EQ(KeySpace_API_SaveUserInfo("alice", "pw-a", "corp"), 0);
  publishUser("alice");
  ORVANTA_USER_INFO_S* info = nullptr;
  EXPECT_EQ(Orvanta_API_GetUserInfo(nullptr), -1007);

  struct Case {
    const char* what;
    bool runtime;
    uint32_t state;
    int rc;
  } cases[] = {
      {"no runtime record", false, 0, -1002},
      {"refused", true, 1, -1002},
      {"not finished", true, 2, -1002},
      {"authenticated", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.runtime)
      setRuntime(0, c.state);
    else
      dropRuntime();
    info = nullptr;
    EXPECT_EQ(Orvanta_API_GetUserInfo(&info), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(info, nullptr);
      EXPECT_STREQ(info->pcUserName, "alice");
      EXPECT_STREQ(info->pcPassword, "pw-a");
      EXPECT_STREQ(info->pcDomain, "corp");
    } else {
      EXPECT_EQ(info, nullptr);
    }
    Orvanta_Login_FreeUserInfo(info);
  }
}

}  // namespace
}  // namespace orv::logintest
