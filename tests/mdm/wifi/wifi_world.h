// The Wi-Fi provisioning's test world: the monitor's world (engine started,
// manual rounds, the MDM pages) with the test gateway's certificate and
// Wi-Fi pages scripted through the "wifi" command, a user name, an online
// login and an empty "/encodeconfig/" folder.
#pragma once

#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "mdm/monitor/monitor_world.h"
#include "platform/keychain.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "mdm/wifi/wifi.h"
#include "security/fsm/fsm.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace mdmtest {

inline constexpr const char* kUserName = "alice";

class WifiWorld : public MonitorWorld {
 protected:
  void SetUp() override {
    MonitorWorld::SetUp();
    if (HasFatalFailure()) return;
    {
      std::lock_guard lock(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "%s", kUserName);
    }
    g_stMavlenCTX.ulLoginState.store(1);
    g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
    g_stMavlenCTX.ulWifiDeployResult.store(1024);
    g_ulAutoWifiConfig.store(1);
    g_ulWifiInstallState.store(0);
    MDM_WipeWifiData();
    InstallKeychain();
    Wifi(R"("autocert":{},"cfca":null,"wificonfig":null,"no_finish":false,)"
         R"("profile":{"ssids":["Corp-WLAN"],"p12_pass":"p12-secret"},"clear":true)");
  }
  void TearDown() override {
    orv::keyspace::setKeychain(nullptr);
    keychain_.reset();
    MDM_WipeWifiData();
    MDM_CertConfig_SetAutoCertRsp(nullptr);
    {
      MdmLock lock(&g_stCertConfigMng.stLock);
      MDM_FreeCfcaRsp(g_stCertConfigMng.pstCfcaRsp);
      g_stCertConfigMng.pstCfcaRsp = nullptr;
      g_stCertConfigMng.ulRenewState = 0;
      g_stCertConfigMng.ulFirstLogin = 0;
    }
    g_ulAutoWifiConfig.store(2);
    g_stMavlenCTX.ulLoginState.store(0);
    MonitorWorld::TearDown();
  }

  // A command of the gateway's Wi-Fi pages; a profile or identity it makes
  // runs openssl, slow on a loaded machine, hence the bound.
  static Value Wifi(const std::string& json) {
    const std::string command = "{\"cmd\":\"wifi\"" + (json.empty() ? "" : "," + json) + "}";
    const std::string line = gw_->Command(command, std::chrono::seconds(120));
    auto v = orv::platform::readJson(line);
    EXPECT_TRUE(v.has_value()) << "the gateway's answer to " << command << " within 120 s: \"" << line << "\"";
    return v ? *v : Value();
  }
  // The requests the Wi-Fi pages kept since the last call, of one path.
  static std::vector<Value> Requests(const std::string& path) {
    const Value state = Wifi(R"("clear":true)");
    std::vector<Value> out;
    for (size_t i = 0; i < state["requests"].count(); ++i) {
      if (state["requests"][i]["path"].asString() == path) out.push_back(state["requests"][i]);
    }
    return out;
  }

  static std::string Documents(const std::string& tail) { return std::string(VOS_GetStandDirectory()) + tail; }
  static std::string Read(const char* relative) {
    char* text = MDM_ReadSecurityFile(relative);
    std::string out = text != nullptr ? text : "<missing>";
    std::free(text);
    return out;
  }
  static bool Exists(const std::string& absolute) { return kvy_access(absolute.c_str(), 0) == 0; }
  // The live policy's certificate DN template (Base64 in the policy).
  static void UseDnTemplate(const std::string& dn) {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    std::snprintf(g_stMavlenPolicyCfg.acCsrDn, sizeof g_stMavlenPolicyCfg.acCsrDn, "%s", Base64(dn).c_str());
  }
  static std::string Base64(const std::string& text) {
    char* b = Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<unsigned int>(text.size()));
    std::string out = b != nullptr ? b : "";
    std::free(b);
    return out;
  }
  static std::string Unbase64(const std::string& text) {
    unsigned int n = 0;
    unsigned char* b = Tools_String_Decode_Base64(text.c_str(), static_cast<unsigned int>(text.size()), &n);
    std::string out(reinterpret_cast<char*>(b), n);
    std::free(b);
    return out;
  }
  // The subject of a DER certificate, one line ("CN=alice, O=Corp").
  static std::string Subject(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return "<no certificate>";
    char line[512] = "";
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
    X509_free(cert);
    return line;
  }
  // Fetches the auto-certificate reply and caches it, as the auto-process does.
  static bool FetchReply() {
    MDM_AUTOCERT_RSP_S* rsp = MDM_AutoCertConfigReq();
    MDM_CertConfig_SetAutoCertRsp(rsp);
    return rsp != nullptr;
  }
  // A keychain of the test's own that grants the key space's two groups for
  // the application id the key space sees, so identities can be imported.
  void InstallKeychain() {
    const std::string root = std::string(VOS_GetStandDirectory()) + "/../wifi-keychain";
    probe_ = std::make_unique<orv::platform::Keychain>(
        orv::platform::KeychainConfig{{"SEED1", "probe.app", {}}, root + "-probe"});
    orv::keyspace::setKeychain(probe_.get());
    char* prefix = Keyspace_GetAccessGroup("");
    const std::string groups = prefix != nullptr ? prefix : "SEED1.";
    std::free(prefix);
    keychain_ = std::make_unique<orv::platform::Keychain>(orv::platform::KeychainConfig{
        {"SEED1", "probe.app", {groups + "orvanta.keyspace", groups + "orvanta.GenericKeychain"}}, root});
    orv::keyspace::setKeychain(keychain_.get());
    identityGroup_ = groups + "orvanta.GenericKeychain";
  }
  std::vector<std::string> IdentitySubjects() const {
    orv::platform::KeychainQuery query;
    query.itemClass = orv::platform::ItemClass::kIdentity;
    query.accessGroup = identityGroup_;
    std::vector<orv::platform::KeychainMatch> found;
    keychain_->copyAll(query, orv::platform::kReturnAttributes, &found);
    std::vector<std::string> out;
    for (const auto& m : found) out.push_back(Subject(std::string(m.item.certificate.begin(), m.item.certificate.end())));
    return out;
  }
  void RemoveIdentities() const {
    orv::platform::KeychainQuery query;
    query.itemClass = orv::platform::ItemClass::kIdentity;
    query.accessGroup = identityGroup_;
    keychain_->remove(query);
  }

  std::unique_ptr<orv::platform::Keychain> probe_;
  std::unique_ptr<orv::platform::Keychain> keychain_;
  std::string identityGroup_;

  static void Advance(std::chrono::seconds s) { orv::platform::MainQueue::shared().advance(s); }
};

}  // namespace mdmtest
