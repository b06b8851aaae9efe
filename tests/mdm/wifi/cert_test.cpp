// The security files, the DN templates and the client certificates against
// the test gateway's CA.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mdm/wifi/wifi_world.h"
#include "sdk/context/ctx_records.h"
#include "sdk/gateway/login/login_cert.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "support/process.h"
#include "workbench/device/device.h"

namespace {

using mdmtest::kUserName;
using mdmtest::Value;

class Cert : public mdmtest::WifiWorld {};

TEST_F(Cert, TemplatesMapTheirVariablesAndDropUnmappedRdns) {
  const std::string longMail(5000, 'm');
  MDM_AUTOCERT_RSP_S rsp{};
  char udid[] = "udid-7";
  char empty[] = "";
  std::string mail = longMail;
  rsp.pcUDID = udid;
  rsp.pcWiFiMac = empty;
  rsp.pcMailAccount = mail.data();
  struct Case {
    const char* templ;
    std::string dn;
  } cases[] = {
      {"CN=%UserName%,OU=%IMEI%,O=Corp", "CN=alice,O=Corp"},   // no "IMEI" in the reply
      {"CN=%UserName%,O=Corp,OU=%IMEI%", "CN=alice,O=Corp"},   // the last RDN and its comma go
      {"CN=%deviceid%,O=%username%", std::string("CN=") + mdmtest::kDeviceId + ",O=alice"},
      {"CN=%UDID%,OU=%WIFIMAC%x,O=Corp", "CN=udid-7,OU=x,O=Corp"},  // held but empty: replaced by nothing
      {"E=%MailAccount%,CN=%UserName%", "E=" + longMail + ",CN=alice"},
      {"CN=%Unknown%", ""},
      {"CN=a,,", "CN=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    std::string dn = "<untouched>";
    ASSERT_EQ(MDM_ReplaceTemplateText(&rsp, c.templ, &dn), 0u);
    EXPECT_EQ(dn, c.dn);
  }
  // The Base64 form as the gateway sends it, also wrapped, replaced by the
  // plain text; anything else outside Base64 leaves the template and fails.
  const std::string b64 = Base64("CN=%UserName%,OU=%IMEI%,O=Corp");
  std::string wrapped;
  for (size_t i = 0; i < b64.size(); i += 8) wrapped += b64.substr(i, 8) + (i % 16 == 0 ? "\r\n" : "\n \t");
  struct TemplateCase {
    std::string text;
    bool ok;
  } templates[] = {
      {b64, true},
      {wrapped, true},
      {"CN=%UserName%,O=Corp", false},             // plain text
      {"!!!!!!!!", false},                         // no Base64 character at all
      {b64.substr(0, 8) + "*" + b64.substr(8), false},
      {b64.substr(0, 8) + "-_" + b64.substr(8), false},  // the URL alphabet
      {"Q04=YWxp", false},                         // padding inside
      {b64.substr(0, b64.size() - 2), false},      // a group cut short
      {"", false},
  };
  for (const TemplateCase& c : templates) {
    SCOPED_TRACE(c.text);
    char* text = strdup(c.text.c_str());
    EXPECT_EQ(MDM_ReplaceTemplateVariables(&rsp, &text), c.ok ? 0u : 1u);
    EXPECT_EQ(std::string(text), c.ok ? "CN=alice,O=Corp" : c.text);
    std::free(text);
  }
  // The workspace's own variables only when they have a value.
  Mavlen_Main_SetDeviceID("");
  std::string dn;
  ASSERT_EQ(MDM_ReplaceTemplateText(&rsp, "CN=%UserName%,OU=%DeviceID%", &dn), 0u);
  EXPECT_EQ(dn, "CN=alice");
  Mavlen_Main_SetDeviceID(mdmtest::kDeviceId);

  EXPECT_EQ(MDM_ParseWifiInstallType(nullptr), 1024u);
  EXPECT_EQ(MDM_ParseWifiInstallType("CN=a,OU=wifi2safari"), 1u);
  EXPECT_EQ(MDM_ParseWifiInstallType("CN=a"), 0u);
}

TEST_F(Cert, SecurityFilesAreReplacedCreatedDeletedAndMigrated) {
  ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_DN, "first, longer text"), 0u);
  ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_DN, "second"), 0u);
  EXPECT_EQ(Read(MDM_SECFILE_DN), "second");
  EXPECT_EQ(MDM_WriteSecurityFile("/encodeconfig/deeper/still/file", "x"), 0u);
  EXPECT_EQ(Read("/encodeconfig/deeper/still/file"), "x");
  EXPECT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_DN, ""), 1u);  // nothing written
  EXPECT_EQ(MDM_DeleteSecurityFile(MDM_SECFILE_DN), 0u);
  EXPECT_EQ(Read(MDM_SECFILE_DN), "<missing>");
  EXPECT_EQ(MDM_DeleteSecurityFile(MDM_SECFILE_DN), 0u);  // already gone

  // The old folder: copied unless the new place has the file; removed.
  const std::string old = "/Orvanta";
  ASSERT_EQ(MDM_WriteFileAbsolutely(Documents(old + MDM_SECFILE_CERT).c_str(), "old-cert"), 0u);
  ASSERT_EQ(MDM_WriteFileAbsolutely(Documents(old + MDM_SECFILE_PRIVATEKEY).c_str(), "old-key"), 0u);
  ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_PRIVATEKEY, "new-key"), 0u);
  MDM_ProcOldFile();
  EXPECT_EQ(Read(MDM_SECFILE_CERT), "old-cert");
  EXPECT_EQ(Read(MDM_SECFILE_PRIVATEKEY), "new-key");
  EXPECT_FALSE(Exists(Documents(old + MDM_SECFILE_CERT)));
  EXPECT_FALSE(Exists(Documents(old + MDM_SECFILE_PRIVATEKEY)));
}

TEST_F(Cert, PemMarkersComeOffWithTheirLineBreaks) {
  char* body = MDM_RemoveStringHeadAndTailAndEnterKey(
      "-----BEGIN CERTIFICATE-----\r\nAAAA\r\nBBBB\n-----END CERTIFICATE-----\r\n", MDM_PEM_CERT_HEAD,
      MDM_PEM_CERT_TAIL);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body, "AAAABBBB");
  std::free(body);
  EXPECT_EQ(MDM_RemoveStringHeadAndTailAndEnterKey("AAAA\n-----END CERTIFICATE-----", MDM_PEM_CERT_HEAD,
                                                   MDM_PEM_CERT_TAIL),
            nullptr);
  char* pem = MDM_AddStringHeadAndTailAndEnterKey("KEY", MDM_PEM_RSA_HEAD, MDM_PEM_RSA_TAIL);
  EXPECT_STREQ(pem, "-----BEGIN RSA PRIVATE KEY-----\nKEY\n-----END RSA PRIVATE KEY-----");
  std::free(pem);
}

TEST_F(Cert, WipeRemovesTheFolderAndAFailedDeletionIsReported) {
  for (const char* f : {MDM_SECFILE_WIFI, MDM_SECFILE_WIFI_USED, MDM_SECFILE_AUTOCERT, MDM_SECFILE_CERT}) {
    ASSERT_EQ(MDM_WriteSecurityFile(f, "x"), 0u);
  }
  EXPECT_EQ(MDM_DeleteWifiConfig(), 0u);
  EXPECT_EQ(Read(MDM_SECFILE_WIFI), "<missing>");
  EXPECT_EQ(Read(MDM_SECFILE_CERT), "x");  // not one of the Wi-Fi files
  EXPECT_EQ(MDM_WipeWifiData(), 0u);
  EXPECT_FALSE(Exists(Documents("/encodeconfig")));

  // A folder where a profile should be cannot be deleted as a file.
  ASSERT_EQ(MDM_WriteSecurityFile("/encodeconfig/wifi.mobileconfig/inside", "x"), 0u);
  EXPECT_EQ(MDM_DeleteWifiConfig(), 1u);
  // Through the violation component's hook, which the engine installed.
  EXPECT_EQ(MDM_Violation_DeleteWifiConfig(), 1u);
  EXPECT_EQ(MDM_WipeWifiData(), 1u);
  kvy_remove(Documents("/encodeconfig/wifi.mobileconfig/inside").c_str());
  kvy_remove(Documents("/encodeconfig/wifi.mobileconfig").c_str());
  EXPECT_EQ(MDM_WipeWifiData(), 0u);
}

TEST_F(Cert, AFreshKeySendsTheFiveKeyBodyAndStoresWhatTheCaIssued) {
  ASSERT_TRUE(FetchReply());
  MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  ASSERT_STREQ(rsp->pcCSRDN, "CN=alice,O=Corp");
  MDM_CERT_CFCA_RSP_S* reply = MDM_ApplyCfcaCert(rsp, kUserName, mdmtest::kDeviceId);
  ASSERT_NE(reply, nullptr);
  const auto sent = Requests("/applycfcacert.html");
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> keys;
  for (size_t i = 0; i < sent[0]["keys"].count(); ++i) keys.push_back(sent[0]["keys"][i].asString());
  EXPECT_EQ(keys, (std::vector<std::string>{"OS", "CSRDN", "PrivateKey", "PublicKey", "CSR"}));
  EXPECT_TRUE(sent[0]["verified"].asBool());  // openssl req -verify
  const std::string subject = sent[0]["subject"].asString();
  EXPECT_NE(subject.find("CN=alice"), std::string::npos) << subject;
  EXPECT_NE(subject.find("O=Corp"), std::string::npos) << subject;
  EXPECT_EQ(subject.find("OU="), std::string::npos) << subject;
  EXPECT_EQ(Unbase64(sent[0]["fields"]["CSRDN"].asString()), "CN=alice,O=Corp");
  EXPECT_NE(sent[0]["query"].asString().find("DeviceID=dev-1&"), std::string::npos);

  // What the CA issued, and the new key in both forms.
  EXPECT_EQ(Read(MDM_SECFILE_CERT), sent[0]["certificate"].asString());
  EXPECT_EQ(Read(MDM_SECFILE_PRIVATEKEY), sent[0]["fields"]["PrivateKey"].asString());
  EXPECT_NE(Read(MDM_SECFILE_PKCS8), "<missing>");
  EXPECT_EQ(Unbase64(Read(MDM_SECFILE_DN)), "CN=alice,O=Corp");
  EXPECT_NE(Subject(Unbase64(Read(MDM_SECFILE_CERT))).find("CN=alice"), std::string::npos);
  MDM_FreeCfcaRsp(reply);
}

TEST_F(Cert, StoredFilesSendTheFourKeyBodyWithTheStoredKey) {
  ASSERT_TRUE(FetchReply());
  MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  MDM_FreeCfcaRsp(MDM_ApplyCfcaCert(rsp, kUserName, mdmtest::kDeviceId));
  const std::string key = Read(MDM_SECFILE_PRIVATEKEY);
  Requests("/applycfcacert.html");

  MDM_CERT_CFCA_RSP_S* reply = MDM_ApplyCfcaCert(rsp, kUserName, mdmtest::kDeviceId);
  ASSERT_NE(reply, nullptr);
  const auto sent = Requests("/applycfcacert.html");
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> keys;
  for (size_t i = 0; i < sent[0]["keys"].count(); ++i) keys.push_back(sent[0]["keys"][i].asString());
  EXPECT_EQ(keys, (std::vector<std::string>{"OS", "CSRDN", "PrivateKey", "PublicKey"}));
  EXPECT_EQ(sent[0]["fields"]["PrivateKey"].asString(),
            std::string(MDM_PEM_RSA_HEAD) + "\n" + key + "\n" + MDM_PEM_RSA_TAIL);
  EXPECT_FALSE(sent[0]["fields"]["PublicKey"].asString().empty());
  // The stored key stays: the four-key body brought no new one.
  EXPECT_EQ(Read(MDM_SECFILE_PRIVATEKEY), key);
  EXPECT_EQ(Read(MDM_SECFILE_CERT), sent[0]["certificate"].asString());
  MDM_FreeCfcaRsp(reply);
}

TEST_F(Cert, ARefusedApplicationStoresNothing) {
  ASSERT_TRUE(FetchReply());
  // A certificate the CA could issue, but for a key this client never sent.
  const auto other = orv::test::RunCommand(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=alice -days 2 -outform DER 2>/dev/null"
      " | base64 -w0");
  ASSERT_EQ(other.status, 0);
  ASSERT_FALSE(other.output.empty());
  const std::string issued = R"({"Result":1,"FailedReason":0,"WiFiConfigFile":"x","CertificateFile":")";
  for (const std::string& script : {std::string(R"({"Result":0,"FailedReason":7})"), std::string(R"({"status":500})"),
                                    issued + other.output + "\"}", issued + Base64("not a certificate") + "\"}"}) {
    SCOPED_TRACE(script);
    Wifi(std::string(R"("cfca":)") + script);
    EXPECT_EQ(MDM_ApplyCfcaCert(g_stCertConfigMng.pstAutoCertRsp, kUserName, mdmtest::kDeviceId), nullptr);
    EXPECT_EQ(Read(MDM_SECFILE_CERT), "<missing>");
    EXPECT_EQ(Read(MDM_SECFILE_DN), "<missing>");
    EXPECT_EQ(Read(MDM_SECFILE_PRIVATEKEY), "<missing>");
  }
}

TEST_F(Cert, ACertificateHeldPastACleanUpIsNotStored) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(FetchReply());
  MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  MDM_FreeCfcaRsp(MDM_ApplyCfcaCert(rsp, kUserName, mdmtest::kDeviceId));
  const std::string first = Read(MDM_SECFILE_CERT);
  ASSERT_NE(first, "<missing>");
  // The next application sends the stored key; the CA's answer, a valid
  // certificate for that key, is held until the user has logged out.
  const std::string keyFile = Documents("/../held-key.pem");
  {
    std::ofstream out(keyFile);
    out << MDM_PEM_RSA_HEAD << "\n" << Read(MDM_SECFILE_PRIVATEKEY) << "\n" << MDM_PEM_RSA_TAIL << "\n";
  }
  const auto issued = orv::test::RunCommand("openssl req -x509 -key " + keyFile +
                                            " -subj /CN=alice -days 2 -outform DER 2>/dev/null | base64 -w0");
  ASSERT_EQ(issued.status, 0);
  ASSERT_FALSE(issued.output.empty());
  orv::test::GatewayPageReply late;
  late.body = "<plist><dict><key>Result</key><integer>1</integer><key>FailedReason</key><integer>0</integer>";
  late.body += "<key>CertificateFile</key><data>" + issued.output + "</data>";
  late.body += "<key>WiFiConfigFile</key><string>x</string></dict></plist>";
  late.gate = "late-ca";
  ASSERT_TRUE(gw_->ClearPages());
  ASSERT_TRUE(gw_->SetPage("POST", "/applycfcacert.html", {late}));
  MDM_CERT_CFCA_RSP_S* reply = nullptr;
  std::thread apply([&] { reply = MDM_ApplyCfcaCert(rsp, kUserName, mdmtest::kDeviceId); });
  EXPECT_EQ(gw_->WaitPageRequests(1, 20s, "POST", "/applycfcacert.html").size(), 1u);
  CleanWorkSpacecfg();  // the user logs out while the request waits
  EXPECT_TRUE(gw_->ReleasePage("late-ca"));
  apply.join();
  EXPECT_EQ(reply, nullptr);
  MDM_FreeCfcaRsp(reply);
  EXPECT_EQ(Read(MDM_SECFILE_CERT), first);
}

TEST_F(Cert, RenewalIsDueWhenTheCertificateEndsBeforeTheGatewaysMoment) {
  ASSERT_TRUE(FetchReply());
  ASSERT_EQ(MDM_CertAutoProcess(g_stCertConfigMng.pstAutoCertRsp, kUserName, mdmtest::kDeviceId), 0u);
  const std::string issued = Read(MDM_SECFILE_CERT);  // valid two days
  const long now = static_cast<long>(std::time(nullptr));
  struct Case {
    const char* certificate;  // null: the issued one
    long current;
    long renew;
    uint32_t before;
    uint32_t after;
  } cases[] = {
      {nullptr, now, 3600, 1, 0},               // ends after the moment
      {nullptr, now, 5 * 86400, 0, 2},          // ends before it
      {"not a certificate", now, 3600, 0, 2},   // unreadable
      {nullptr, 0, 3600, 1, 1},                 // no time: unchanged
      {nullptr, now, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.renew) + (c.certificate ? c.certificate : ""));
    ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_CERT, c.certificate ? c.certificate : issued.c_str()), 0u);
    Wifi(R"("autocert":{"CurrentSystemTime":)" + std::to_string(c.current) + R"(,"AutoRenewTime":)" +
         std::to_string(c.renew) + "}");
    {
      MdmLock lock(&g_stCertConfigMng.stLock);
      g_stCertConfigMng.ulRenewState = c.before;
    }
    ASSERT_TRUE(FetchReply());
    MdmLock lock(&g_stCertConfigMng.stLock);
    EXPECT_EQ(g_stCertConfigMng.ulRenewState, c.after);
  }
  // A certificate obtained while renewal is due marks it renewed.
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    g_stCertConfigMng.ulRenewState = 2;
  }
  ASSERT_EQ(MDM_CertAutoProcess(g_stCertConfigMng.pstAutoCertRsp, kUserName, mdmtest::kDeviceId), 0u);
  EXPECT_EQ(g_stCertConfigMng.ulRenewState, 1u);
}

TEST_F(Cert, TheReplySetsTheDeployTypeAndReportsAVanishedAutomaticNeed) {
  Wifi(R"("autocert":{"CSRDN_text":"CN=%UserName%,OU=wifi2safari","WifiDeployType":0})");
  ASSERT_TRUE(FetchReply());
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 1u);
  EXPECT_EQ(MDM_GetWifiInstallType(), 1u);

  // The last installed configuration was automatic; this one is not.
  ASSERT_EQ(MDM_WriteSecurityFile(MDM_SECFILE_AUTOCERT,
                                  "<dict><key>AutoCertConfig</key><integer>1</integer><key>VpnAutoCertConfig</key>"
                                  "<integer>0</integer></dict>"),
            0u);
  EXPECT_EQ(MDM_GetLastAutoCertConfig(), 1u);
  Mdm(R"("clear_results":true)");
  Wifi(R"("autocert":{"AutoCertConfig":0,"WifiDeployType":0})");
  ASSERT_TRUE(FetchReply());
  EXPECT_EQ(g_stMavlenCTX.ulWifiDeployResult.load(), 0u);
  EXPECT_EQ(MDM_GetWifiInstallType(), 0u);
  EXPECT_EQ(MDM_IsAutoCertConfigChanged(), 1u);
  EXPECT_EQ(Mdm(R"("clear_results":true)")["removals"].count(), 1u);

  // A reply without a profile is no reply.
  Wifi(R"("autocert":{"WiFiConfigFile":null})");
  EXPECT_EQ(MDM_AutoCertConfigReq(), nullptr);
}

TEST_F(Cert, TheOnlineApplicationStoresTheCertificateWithoutMarkers) {
  UseDnTemplate("CN=%UserName%,OU=%IMEI%,O=Corp");
  g_stMavlenCTX.lClientCertType.store(1);
  EXPECT_EQ(MDM_ApplyAndSetCert(), 0u);
  const std::string cert = Read(MDM_SECFILE_CERT);
  const std::string key = Read(MDM_SECFILE_PRIVATEKEY);
  EXPECT_EQ(cert.find("-----"), std::string::npos);
  EXPECT_EQ(cert.find('\n'), std::string::npos);
  EXPECT_EQ(key.find("-----"), std::string::npos);
  EXPECT_NE(Subject(Unbase64(cert)).find("CN=alice"), std::string::npos) << Subject(Unbase64(cert));
  EXPECT_EQ(Unbase64(Read(MDM_SECFILE_DN)), "CN=alice,O=Corp");
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    g_stMavlenPolicyCfg.acCsrDn[0] = '\0';
  }
  // Without a template nothing is applied for.
  EXPECT_EQ(MDM_ApplyAndSetCert(), 1u);
  g_stMavlenCTX.lClientCertType.store(0);
}

// The Base64 of the key's public half as RSAPublicKey DER, computed by
// OpenSSL itself; "" when unreadable.
std::string PublicKeyOf(EVP_PKEY* key) {
  if (key == nullptr) return "";
  unsigned char* der = nullptr;
  const int n = i2d_PublicKey(key, &der);
  std::string out;
  if (n > 0) {
    std::vector<unsigned char> b64(4 * ((static_cast<size_t>(n) + 2) / 3) + 1);
    EVP_EncodeBlock(b64.data(), der, n);
    out = reinterpret_cast<char*>(b64.data());
  }
  OPENSSL_free(der);
  return out;
}
std::string PublicKeyOfPem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  const std::string out = PublicKeyOf(key);
  EVP_PKEY_free(key);
  return out;
}
std::string PublicKeyOfDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return "";
  const std::string out = PublicKeyOf(X509_get0_pubkey(cert));
  X509_free(cert);
  return out;
}

// The client's key space as the SDK reaches it: the signed-in user of the
// SDK's configuration, certificate checking off.
class KeySpaceCert : public Cert {
 protected:
  void SetUp() override {
    Cert::SetUp();
    if (HasFatalFailure()) return;
    // The key space's groups are named by a digest and encrypted under the
    // application's root key.
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    previousInitState_ = KVY_GetInitState();
    KVY_SetInitState(KVY_INIT_READY);
    previousBase_ = Orvanta_SDK_Config_GetBaseConfig();
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = kUserName;
    orv::sdk::config::PublishBase(base);
    Runtime().ulCertCheckMode = 2;
  }
  void TearDown() override {
    Orvanta_API_DeleteClientCert();
    orv::sdk::config::PublishBase(previousBase_);
    {
      std::lock_guard parse(g_mtMavlenPolicyParse);
      g_stMavlenPolicyCfg.acCsrDn[0] = '\0';
      g_stMavlenPolicyCfgSave.ulApplycertOnlineEnable = 0;
    }
    g_stMavlenCTX.lClientCertType.store(0);
    KVY_SetInitState(previousInitState_);
    Cert::TearDown();
  }
  struct Held {
    std::string cert;
    std::string key;
  };
  static Held ClientCert() {
    KeySpace_CertInfo info{};
    Held out;
    if (Orvanta_API_GetClientCert(&info) == 0) {
      if (info.pcCert != nullptr) out.cert.assign(info.pcCert, info.ulCertLen);
      if (info.pcPriv != nullptr) out.key.assign(info.pcPriv, info.ulPrivLen);
    }
    std::free(info.pcCert);
    std::free(info.pcPriv);
    std::free(info.pcPass);
    return out;
  }
  static std::string Body(const std::string& pem) {
    char* body = MDM_RemoveStringHeadAndTailAndEnterKey(pem.c_str(), MDM_PEM_CERT_HEAD, MDM_PEM_CERT_TAIL);
    std::string out = body != nullptr ? body : "<no markers>";
    std::free(body);
    return out;
  }

  std::shared_ptr<const ORVANTA_BASE_CONFIG_S> previousBase_;
  uint32_t previousInitState_ = 0;
};

// With online application on (type 0) the issued certificate is handed to
// the key space, where the client reads it; a second run finds it there and
// applies for nothing. The certificate authority's application then sends
// the key space's key in the four-key body, and the CA certifies that key.
TEST_F(KeySpaceCert, TheOnlineCertificateReachesTheClientAndItsKeyGoesToTheCa) {
  UseDnTemplate("CN=%UserName%,O=Corp");
  EXPECT_EQ(MDM_HadOnlineAppyCert(), 0u);
  g_stMavlenCTX.lClientCertType.store(0);
  ASSERT_EQ(MDM_ApplyAndSetCert(), 0u);
  const Held held = ClientCert();
  ASSERT_FALSE(held.cert.empty());
  ASSERT_FALSE(held.key.empty());
  EXPECT_EQ(Body(held.cert), Read(MDM_SECFILE_CERT));
  EXPECT_NE(Subject(Unbase64(Read(MDM_SECFILE_CERT))).find("CN=alice"), std::string::npos);
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    g_stMavlenPolicyCfgSave.ulApplycertOnlineEnable = 1;
  }
  EXPECT_EQ(MDM_HadOnlineAppyCert(), 1u);
  EXPECT_EQ(MDM_GetLastAutoCertConfig(), 1u);

  // In place: nothing new is issued.
  const std::string onlineKeyFile = Read(MDM_SECFILE_PRIVATEKEY);
  ASSERT_EQ(MDM_ApplyAndSetCert(), 0u);
  EXPECT_EQ(ClientCert().cert, held.cert);
  EXPECT_EQ(Read(MDM_SECFILE_CERT), Body(held.cert));

  ASSERT_TRUE(FetchReply());
  Requests("/applycfcacert.html");
  MDM_CERT_CFCA_RSP_S* reply = MDM_ApplyCfcaCert(g_stCertConfigMng.pstAutoCertRsp, kUserName, mdmtest::kDeviceId);
  ASSERT_NE(reply, nullptr);
  const auto sent = Requests("/applycfcacert.html");
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> keys;
  for (size_t i = 0; i < sent[0]["keys"].count(); ++i) keys.push_back(sent[0]["keys"][i].asString());
  EXPECT_EQ(keys, (std::vector<std::string>{"OS", "CSRDN", "PrivateKey", "PublicKey"}));
  EXPECT_EQ(sent[0]["fields"]["PrivateKey"].asString(), held.key);
  const std::string publicKey = PublicKeyOfPem(held.key);
  ASSERT_FALSE(publicKey.empty());
  EXPECT_EQ(sent[0]["fields"]["PublicKey"].asString(), publicKey);
  EXPECT_EQ(Unbase64(sent[0]["fields"]["CSRDN"].asString()), "CN=alice,O=Corp");
  // What the CA issued for that key is stored; the key file stays the
  // online one (the four-key body brought no new key).
  EXPECT_EQ(Read(MDM_SECFILE_CERT), sent[0]["certificate"].asString());
  EXPECT_EQ(PublicKeyOfDer(Unbase64(Read(MDM_SECFILE_CERT))), publicKey);
  EXPECT_EQ(Read(MDM_SECFILE_PRIVATEKEY), onlineKeyFile);
  EXPECT_NE(Read(MDM_SECFILE_PKCS8), "<missing>");
  MDM_FreeCfcaRsp(reply);
}

// With online application off (another certificate type) the certificate
// is stored in the security files only.
TEST_F(KeySpaceCert, AnotherCertificateTypeKeepsTheKeySpaceAsItWas) {
  UseDnTemplate("CN=%UserName%");
  g_stMavlenCTX.lClientCertType.store(1);
  ASSERT_EQ(MDM_ApplyAndSetCert(), 0u);
  EXPECT_NE(Read(MDM_SECFILE_CERT), "<missing>");
  EXPECT_TRUE(ClientCert().cert.empty());
}

}  // namespace
