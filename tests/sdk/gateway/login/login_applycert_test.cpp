// Client certificate application against the test gateway, whose
// "applycert.html" signs the request with the test CA; the issued
// certificate and the returned key are checked with the openssl command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/login_applycert.h"
#include "sdk/gateway/login/login_cert.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/process.h"
#include "support/sdk_gateway_record.h"

namespace {

using namespace std::chrono_literals;
using orv::test::Gateway;
using orv::test::GatewayPageReply;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct CertOwner {
  KeySpace_CertInfo info{};
  ~CertOwner() {
    std::free(info.pcCert);
    std::free(info.pcPriv);
    std::free(info.pcPass);
  }
  std::string cert() const { return info.pcCert ? std::string(info.pcCert, info.ulCertLen) : std::string(); }
  std::string key() const { return info.pcPriv ? std::string(info.pcPriv, info.ulPrivLen) : std::string(); }
};

class ApplyCertTest : public orv::test::GatewaySuite<> {
 protected:
  void SetUp() override {
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(false));
    ASSERT_TRUE(orv::sdk::CreateCtx());
    orv::test::UseGatewayAsCurrent(*gw_, "17", "sess-9", [](ORVANTA_RUNTIME_CONFIG_S& r) { r.uuid = "uuid-3"; });
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    subject_ = strdup("CN=alice,O=Example Corp");
    info_.pcSubject = subject_;
  }
  void TearDown() override {
    Orvanta_HttpClient_API_Fini();
    orv::sdk::DestroyCtx();
    std::free(subject_);
  }

  static std::string Shell(const std::string& command) {
    const orv::test::CommandResult r = orv::test::RunCommand(command);
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
  }

  orv::platform::testing::ScopedRuntime runtime_;
  char* subject_ = nullptr;
  ORVANTA_CERT_REQ_INFO_S info_{};
  orv::test::TempDir dir_;
};


TEST_F(ApplyCertTest, TheIssuedCertificateVerifiesAndMatchesTheReturnedKey) {
  CertOwner out;
  ASSERT_EQ(Orvanta_API_Apply_Certificate(&info_, &out.info), 0);
  EXPECT_EQ(out.info.usCertType, 1);
  EXPECT_EQ(out.info.usPrivType, 1);
  EXPECT_EQ(out.info.pcPass, nullptr);
  EXPECT_EQ(out.info.ulCertLen, out.cert().size());
  EXPECT_EQ(std::strlen(out.info.pcCert), out.info.ulCertLen);
  EXPECT_EQ(std::strlen(out.info.pcPriv), out.info.ulPrivLen);

  const std::vector<std::string> keyLines = lines(out.key());
  ASSERT_GE(keyLines.size(), 3u);
  EXPECT_EQ(keyLines.front(), "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(keyLines.back(), "-----END RSA PRIVATE KEY-----");
  EXPECT_EQ(lines(out.cert()).front(), "-----BEGIN CERTIFICATE-----");

  const std::string certFile = dir_.file("cert.pem"), keyFile = dir_.file("key.pem");
  std::ofstream(certFile) << out.cert() << "\n";
  std::ofstream(keyFile) << out.key() << "\n";
  EXPECT_EQ(Shell("openssl verify -CAfile " + gw_->ca_path() + " " + certFile), certFile + ": OK\n");
  const std::string certKey = Shell("openssl x509 -in " + certFile + " -noout -pubkey");
  EXPECT_NE(certKey.find("BEGIN PUBLIC KEY"), std::string::npos);
  EXPECT_EQ(Shell("openssl pkey -in " + keyFile + " -pubout"), certKey);
  EXPECT_NE(Shell("openssl x509 -in " + certFile + " -noout -subject").find("alice"), std::string::npos);

  // The request: its three id headers and the body's fields.
  const auto got = gw_->WaitPageRequests(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/applycert.html");
  auto header = [&](const char* name) -> std::string {
    for (const auto& [k, v] : got[0].headers)
      if (k == name) return v;
    return "<none>";
  };
  EXPECT_EQ(header("UserID"), "17");
  EXPECT_EQ(header("SessionID"), "sess-9");
  EXPECT_EQ(header("DeviceID"), "uuid-3");
  const std::string body(got[0].body.begin(), got[0].body.end());
  EXPECT_EQ(body.rfind("<xml><dict><key>OS</key><integer>0</integer><key>CSRDN</key><data>"
                       "Q049YWxpY2UsTz1FeGFtcGxlIENvcnA=</data><key>PrivateKey</key><data>",
                       0),
            0u)
      << body;
  // The key sent is the PKCS#8 form of the same key.
  const auto field = [&](const char* key) {
    const std::string open = std::string("<key>") + key + "</key><data>";
    const size_t at = body.find(open);
    if (at == std::string::npos) return std::string();
    const size_t from = at + open.size();
    return body.substr(from, body.find("</data>", from) - from);
  };
  const std::string pkcs8File = dir_.file("sent.der");
  std::ofstream(dir_.file("sent.b64")) << field("PrivateKey") << "\n";
  Shell("openssl base64 -d -A -in " + dir_.file("sent.b64") + " -out " + pkcs8File);
  EXPECT_EQ(Shell("openssl pkey -inform DER -in " + pkcs8File + " -pubout"), certKey);
  EXPECT_FALSE(field("PublicKey").empty());
  EXPECT_FALSE(field("CSR").empty());
}

TEST_F(ApplyCertTest, GatewayAnswersWithoutACertificate) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    int rc;
  } cases[] = {
      {"reason 12", 200, "<xml><dict><key>FailedReason</key><integer>12</integer></dict></xml>", 12},
      {"reason with blanks", 200, "<key>FailedReason</key>\n  <integer>3</integer>", 3},
      {"reason without integer", 200, "<key>FailedReason</key><string>x</string>", 6},
      {"reason 0 issues nothing", 200, "<key>FailedReason</key><integer>0</integer>", 6},
      {"neither", 200, "<xml><dict><key>Other</key><integer>1</integer></dict></xml>", 6},
      {"empty data", 200, "<data></data>", 6},
      {"no body", 200, "", 5},
      {"not found", 404, "<data>QUJD</data>", 5},
      {"server error", 500, "<data>QUJD</data>", 5},
      {"forbidden", 403, "<data>QUJD</data>", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayPageReply reply;
    reply.status = c.status;
    reply.body = c.body;
    ASSERT_TRUE(gw_->SetPage("POST", "/applycert.html", {reply}));
    CertOwner out;
    EXPECT_EQ(Orvanta_API_Apply_Certificate(&info_, &out.info), c.rc);
    EXPECT_EQ(out.info.pcCert, nullptr);
    EXPECT_EQ(out.info.pcPriv, nullptr);
  }
}

TEST_F(ApplyCertTest, RefusedBeforeAnyRequest) {
  CertOwner out;
  EXPECT_EQ(Orvanta_API_Apply_Certificate(nullptr, &out.info), 2);
  EXPECT_EQ(Orvanta_API_Apply_Certificate(&info_, nullptr), 2);
  ORVANTA_CERT_REQ_INFO_S noSubject{};
  EXPECT_EQ(Orvanta_API_Apply_Certificate(&noSubject, &out.info), 2);
  char empty[] = "";
  noSubject.pcSubject = empty;
  EXPECT_EQ(Orvanta_API_Apply_Certificate(&noSubject, &out.info), 2);
  {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig.reset();
  }
  EXPECT_EQ(Orvanta_API_Apply_Certificate(&info_, &out.info), 4);
  EXPECT_EQ(out.info.pcCert, nullptr);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

char* appIdHook() { return strdup("a.b.app"); }

// The certificate setter without the L4 VPN and the binding check ask the
// gateway's "chkcert.html".
class CertBindTest : public ApplyCertTest {
 protected:
  void SetUp() override {
    ApplyCertTest::SetUp();
    kc_ = std::make_unique<orv::platform::Keychain>(orv::platform::KeychainConfig{
        {"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir_.file("keychain")});
    orv::keyspace::setKeychain(kc_.get());
    KeySpace_Hooks hooks{};
    hooks.getAppId = appIdHook;
    KeySpace_SetHooks(&hooks);
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);  // the user's group names need the library's digest
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->ulUseSecureTransfer = 0;  // no L4 VPN
    orv::sdk::config::PublishBase(base);
    orv::sdk::config::PublishPolicy(std::make_shared<ORVANTA_POLICY_CFG_S>());
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig->ulCertCheckMode = 1;
  }
  void TearDown() override {
    KVY_SetInitState(KVY_INIT_NONE);
    orv::keyspace::setKeychain(nullptr);
    KeySpace_SetHooks(nullptr);
    ApplyCertTest::TearDown();
  }
  static GatewayPageReply Reply(int status, std::string body) {
    GatewayPageReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  std::unique_ptr<orv::platform::Keychain> kc_;
};

TEST_F(CertBindTest, GatewaysAnswerMappedForTheSetterAndPassedOnByTheCheck) {
  ASSERT_EQ(Orvanta_SDK_Config_UseL4VPN(), 0u);
  // Nothing stored and no keychain identity: no request.
  EXPECT_EQ(Orvanta_API_Check_Cert_Bind(), -4000);
  EXPECT_TRUE(gw_->PageRequests().empty());

  char cert[] = "CERT-BYTES";
  char key[] = "KEY-BYTES";
  KeySpace_CertInfo record{cert, key, 10, 9, 1, 1, nullptr};
  struct Case {
    const char* what;
    GatewayPageReply reply;
    int set;    // Orvanta_API_SetClientCert
    int check;  // Orvanta_API_Check_Cert_Bind
  } cases[] = {
      {"accepted", Reply(200, "<dict><integer>1</integer></dict>"), 0, 0},
      {"refused with reason 2", Reply(200, "<dict><integer>0</integer><integer>2</integer></dict>"), -1010, 2},
      {"not bound", Reply(200, "<dict><integer>0</integer><integer>-1009</integer></dict>"), -1009, -1009},
      {"bad reply", Reply(200, "<dict><integer>0</integer></dict>"), -1010, -100},
      {"server error", Reply(500, "<integer>1</integer>"), -1010, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gw_->SetPage("POST", "/chkcert.html", {c.reply, c.reply}));
    EXPECT_EQ(Orvanta_API_SetClientCert(&record), c.set);
    EXPECT_EQ(Orvanta_API_Check_Cert_Bind(), c.check);
    EXPECT_EQ(gw_->WaitPageRequests(2, 10s, "POST", "/chkcert.html").size(), 2u);
    ASSERT_TRUE(gw_->ClearPages(false));
  }
}

TEST(CertAddInfo, PemLinesOfSixtyFour) {
  const std::string b130(130, 'A');
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> lineLengths;  // between the marker lines
  } cases[] = {
      {"130 characters", b130, {64, 64, 2}},
      {"exactly 64", std::string(64, 'B'), {64}},
      {"one", "C", {1}},
      {"blanks and line breaks dropped", std::string(60, 'D') + " \t\r\n" + std::string(10, 'E'), {64, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<char, decltype(&std::free)> pem(
        CERT_AddInfo(c.text.c_str(), static_cast<int32_t>(c.text.size()), "-----H-----\n", "-----F-----"), &std::free);
    ASSERT_NE(pem, nullptr);
    const std::string text = pem.get();
    EXPECT_NE(text.back(), '\n');
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), c.lineLengths.size() + 2);
    EXPECT_EQ(got.front(), "-----H-----");
    EXPECT_EQ(got.back(), "-----F-----");
    std::string joined;
    for (size_t i = 0; i < c.lineLengths.size(); ++i) {
      EXPECT_EQ(got[i + 1].size(), c.lineLengths[i]) << "line " << i;
      joined += got[i + 1];
    }
    std::string expect;
    for (char ch : c.text)
      if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') expect += ch;
    EXPECT_EQ(joined, expect);
  }
  // What gives no text.
  EXPECT_EQ(CERT_AddInfo(nullptr, 4, "H\n", "F"), nullptr);
  EXPECT_EQ(CERT_AddInfo("", 4, "H\n", "F"), nullptr);
  EXPECT_EQ(CERT_AddInfo("ABCD", 0, "H\n", "F"), nullptr);
  EXPECT_EQ(CERT_AddInfo("ABCD", -1, "H\n", "F"), nullptr);
  EXPECT_EQ(CERT_AddInfo("ABCD", 4, nullptr, "F"), nullptr);
  EXPECT_EQ(CERT_AddInfo("ABCD", 4, "H\n", nullptr), nullptr);
}

}  // namespace
