// Wi-Fi profiles: the decision after each policy fetch, installation
// through the MDM channel or the browser, repair, the identity import and
// the notices to the screens.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/installed/installed.h"
#include "mdm/parse/parse.h"
#include "mdm/violation/violation.h"
#include "mdm/wifi/wifi.h"
#include "mdm/wifi/wifi_priv.h"
#include "security/keyspace/keyspace.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

// Takes Wi-Fi profiles from the gateway's reply to installation. MDM_WifiAutoProcessThread fetches
// the reply into g_stCertConfigMng, MDM_IsWifiConfigNeedUpdate compares it with the stored files,
// and MDM_DoWifiConfigUpdate tells the screens which networks to deploy. Installation enters
// through MDM_InstallProfile or MDM_RepairWifiConfig and, when there is a profile to install, goes
// on to MDM_DoInstallProfile, which checks the identity, posts the profile, imports the identity
// and then writes the files. The record's stLock guards the reply, g_mutexMdmConfig guards the
// parsed profile, and g_ulWifiInstallState turns away a second installation.
const MDM_KEY_MAP_S g_MdmProfileRspMpt[] = {
    RSP_ENTRY(MDM_PROFILE_RSP_S, lResult, "Result", MDM_VALUE_INT),
    RSP_ENTRY(MDM_PROFILE_RSP_S, lFailedReason, "FailedReason", MDM_VALUE_INT),
    RSP_ENTRY(MDM_PROFILE_RSP_S, pcWiFiConfigFile, "WiFiConfigFile", MDM_VALUE_DATA),
    {nullptr, 0, 0, nullptr},
};
// The null row has to stay last: createDictStruct and releaseDict are given the table without a
// row count.
const MDM_KEY_MAP_S g_MdmProfileInstallRspMpt[] = {
    RSP_ENTRY(MDM_PROFILE_INSTALL_RSP_S, lResult, "Result", MDM_VALUE_INT),
    RSP_ENTRY(MDM_PROFILE_INSTALL_RSP_S, lFailedReason, "FailedReason", MDM_VALUE_INT),
    {nullptr, 0, 0, nullptr},
};

// 0 means free and 1 means an installation is running. It is taken and given back through Busy,
// with one early release by hand in MDM_InstallProfile.
std::atomic<uint32_t> g_ulWifiInstallState{0};
// The wait in MDM_DoWifiConfigUpdate goes on until this equals g_TAG_DowmloadMDMConfig, and then
// sets both back to 0.
std::atomic<uint32_t> g_TAG_CheckMDMConfigAgain{0};
std::atomic<uint32_t> g_TAG_DowmloadMDMConfig{0};
// Owns the parsed profile and its text from the latest installation. Both are replaced together
// under g_mutexMdmConfig, so a pointer into them must not be kept after the lock is released.
MDM_WIFI_CONFIG_S g_pstMdmConfig{};
std::mutex g_mutexMdmConfig;
// Heap text, freed and set to null under g_mutexMdmConfig.
char* g_pcOfflineWifiProfile = nullptr;

namespace {

constexpr const char* kInstallNotice = "{\"msgCode\":\"updateWifiConfigState\",\"state\":\"install\"}";
constexpr const char* kRootNotice = "{\"msgCode\":\"updateWifiConfigState\",\"state\":\"root\"}";
constexpr const char* kNoProfileNotice = "{\"msgCode\":\"wifiRepairingState\",\"state\":\"noprofile\"}";
constexpr const char* kMdmConfigNotice = "{\"msgCode\":\"InstallMdmConfig\",\"state\":1}";
constexpr const char* kBrowserNotice = "{\"msgCode\":\"InstallMdmConfig\",\"state\":1,\"type\":\"wifi\"}";
// Room for the user to download and install the MDM profile.
constexpr uint32_t kMdmProfileWaitSeconds = 600;
// With 3 seconds before each check this makes 61 x 3 = 183 seconds at most.
constexpr uint32_t kDownloadChecks = 61;

std::mutex g_hooksLock;
MDM_WIFI_HOOKS_S g_hooks{};

// Returns a copy, so a hook is called without g_hooksLock held and may itself set new hooks. What
// the copied pointers refer to must therefore outlive a change of hooks.
MDM_WIFI_HOOKS_S Hooks() {
  std::lock_guard lock(g_hooksLock);
  return g_hooks;
}

using wifi::DeviceIdForWifi;
using wifi::GatewayUrl;
using wifi::Text;
struct ConfigDeleter {
  void operator()(MDM_CONFIG_S* c) const { MDM_ConfigDestory(c); }
};
using Config = std::unique_ptr<MDM_CONFIG_S, ConfigDeleter>;

// The tail comes after a closing "&", so an empty tail leaves the query ending in "&". Parameters
// can thus be added without looking at what stands before them.
std::string Ids(const char* tail) {
  char user[64] = "";
  char session[64] = "";
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  return Mavlen_FormatText("UserID=%s&SessionID=%s&DeviceID=%s&%s", user, session, DeviceIdForWifi().c_str(), tail);
}

bool OnlineLogin() {
  return g_stMavlenCTX.ulLoginState.load() == 1 && g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load() == 0;
}

std::string Decoded(const char* base64) {
  if (base64 == nullptr) return {};
  size_t n = 0;
  unsigned char* bytes = Tools_String_Base64DecodeStrict(base64, std::strlen(base64), &n, true);
  if (bytes == nullptr) return {};
  // The text is cut at the first zero byte, or at n when there is none. Null input, a failed
  // decode and empty content all come back as an empty string, which callers take as having no
  // profile.
  std::string out(reinterpret_cast<char*>(bytes), strnlen(reinterpret_cast<char*>(bytes), n));
  std::free(bytes);
  return out;
}

bool AutoFlag(const MDM_AUTOCERT_RSP_S* rsp) {
  // Either flag alone is enough: a VPN certificate setting also puts the Wi-Fi request on the
  // automatic path.
  return rsp != nullptr && (rsp->lAutoCertConfig == 1 || rsp->lVpnAutoCertConfig == 1);
}

template <typename Fn>
void ForEachPayload(const MDM_CONFIG_S* config, Fn fn) {
  if (config == nullptr) return;
  const KVY_DLIST_S* head = &config->stPayloadContent;
  // The list is a ring whose head carries no payload, so coming back to the head ends the walk.
  // The null test covers a zeroed list that was never linked. The callback returns false to stop
  // early.
  for (KVY_DLIST_S* at = head->next; at != nullptr && at != head; at = at->next) {
    if (!fn(MDM_ArrayNodeOf(at))) return;
  }
}

std::string JsonEscaped(const char* text) {
  char* out = nullptr;
  std::string s;
  if (Orvanta_API_ProcJsonSpecChar(text, &out) == 0 && out != nullptr) s = out;
  // Freed outside the condition, so a buffer handed out together with an error code is released
  // too.
  std::free(out);
  return s;
}

// Clears the busy flag on every exit.
struct Busy {
  // The exchange reads and sets in one step, so of two threads just one sees the 0. The other gets
  // taken == false, and its destructor then leaves the owner's flag alone.
  bool taken = g_ulWifiInstallState.exchange(1) == 0;
  ~Busy() {
    if (taken) g_ulWifiInstallState.store(0);
  }
};

}  // namespace

void MDM_Wifi_SetHooks(const MDM_WIFI_HOOKS_S* hooks) {
  std::lock_guard lock(g_hooksLock);
  // Null puts back an empty set, after which the users of the hooks find null pointers and skip
  // the calls.
  g_hooks = hooks != nullptr ? *hooks : MDM_WIFI_HOOKS_S{};
}

char* MDM_NewStringBuff(const char* text) {
  // Empty text becomes null, so a caller's single null test also covers a reply whose field is
  // present but blank.
  if (text == nullptr || text[0] == '\0') return nullptr;
  return strdup(text);
}

// The result runs against the name: 0 means the bytes are accepted and 1 means they are refused.
// Null is accepted as well.
uint32_t IsUTF8(const char* text, uint32_t length) {
  if (text == nullptr) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  uint32_t i = 0;
  while (i < length) {
    const unsigned char lead = b[i];
    uint32_t follow = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // C0 to DF announces one following byte and E0 to EF two. A lone 80 to BF, or a lead from F0
    // up, is refused. For C3 A9, follow is 1, A9 lies within 80 to BF, and i moves on by 2.
    if (lead >= 0xC0 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
    } else {
      return 1;
    }
    for (uint32_t k = 1; k <= follow; ++k) {
      if (i + k >= length) return 0;  // cut short by the end: accepted
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return 1;
    }
    i += follow + 1;
  }
  return 0;
}

uint32_t MDM_GetWifiInstallType(void) {
  {
    // The block ends the lock before the file is read below. While a valid reply is held, its DN
    // is asked first and the deploy type is used only when the DN does not say 1.
    MdmLock lock(&g_stCertConfigMng.stLock);
    const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
    if (rsp != nullptr && rsp->lResult == 1) {
      if (MDM_ParseWifiInstallType(rsp->pcCSRDN) == 1) return 1;
      return static_cast<uint32_t>(rsp->lWifiDeployType);
    }
  }
  Text dn(MDM_ReadSecurityFile(MDM_SECFILE_DN));
  // 1024 is the answer when neither a valid reply nor a readable DN file can tell the type.
  if (!dn) return 1024;
  const std::string plain = Decoded(dn.get());
  if (plain.empty()) return 1024;
  return MDM_ParseWifiInstallType(plain.c_str());
}

// ---- Notices ----

void MDM_NoticeWifiResult(uint32_t result) {
  // Only 0 and 1 have a text. Other values, such as the 1024 used elsewhere for the type and the
  // deploy result, must not reach the screens as "failed".
  if (result > 1) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_NoticeWifiResult, refused result %u", result);
    return;
  }
  const std::string notice =
      Mavlen_FormatText("{\"msgCode\":\"updateWifiConfigState\",\"result\":\"%s\"}", result == 1 ? "success" : "failed");
  MDM_SendMessage(notice.c_str());
  // Reporting also ends the deployment: these are the same two values that
  // MDM_SetWifiInitDeployFinish stores, so a path that reports here need not call it for them.
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
  g_stMavlenCTX.ulWifiDeployResult.store(1024);
}

// 0 means the device is rooted and Wi-Fi is forbidden; 1 means go on. A missing reply and a root
// query that fails both give 1.
uint32_t MDM_TAG_WifiForbidByRoot(void) {
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    if (g_stCertConfigMng.pstAutoCertRsp == nullptr) return 1;
  }
  MDM_LOG(ORVANTA_LOG_NOTICE, "forbid root, check root");
  uint32_t flag = 0;
  if (VOS_MDM_GetRootState(&flag) == 0 && flag == 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "the device is root");
    return 0;
  }
  return 1;
}

// ---- Profiles ----

uint32_t MDM_CompareProfile(const char* base64Profile) {
  if (base64Profile == nullptr) return 1;
  Text stored(MDM_ReadSecurityFile(MDM_SECFILE_WIFI));
  if (!stored) return 1;
  // 0 means equal, as with strcmp. The Base64 text itself is compared, so the same profile with
  // other line breaks counts as changed. A null argument or a missing file counts as different
  // too, which leads to a deployment.
  return std::strcmp(stored.get(), base64Profile) == 0 ? 0 : 1;
}

std::string MDM_GetAllSsidFromProfile(const char* profile) {
  Config config(MDM_ConfigParse(profile));
  if (!config) return {};
  std::string array;
  ForEachPayload(config.get(), [&](MDM_ARRAY_NODE_S* node) {
    if (node->ulType == MDM_TYPE_WIFI && node->stWifi.pcSSID != nullptr) {
      // The first network opens the array and later ones add a comma, so "a" and "b" give
      // [{"ssid":"a"},{"ssid":"b"}]. With no network the string stays empty instead of "[]", and
      // MDM_DoWifiConfigUpdate tests for that.
      array += array.empty() ? "[" : ",";
      array += "{\"ssid\":\"" + JsonEscaped(node->stWifi.pcSSID) + "\"}";
    }
    return true;
  });
  if (!array.empty()) array += "]";
  return array;
}

uint32_t MDM_IsSsidInProfile(const char* profile, const char* ssid) {
  if (ssid == nullptr) return 1;
  Config config(MDM_ConfigParse(profile));
  // 0 means found. The 1 set here also stands when the profile does not parse, because the walk
  // does nothing on null.
  uint32_t found = 1;
  ForEachPayload(config.get(), [&](MDM_ARRAY_NODE_S* node) {
    if (node->ulType == MDM_TYPE_WIFI && node->stWifi.pcSSID != nullptr &&
        Tools_String_StriStr(node->stWifi.pcSSID, ssid) != nullptr) {
      found = 0;
      return false;
    }
    return true;
  });
  return found;
}

namespace {

// The profile's PKCS#12 identity, decoded, with its pass phrase.
struct ProfileIdentity {
  // Set as soon as an identity payload is found, before it is checked. When it stays false,
  // SaveProfileIdentity has nothing to import and reports success.
  bool present = false;
  std::vector<unsigned char> der;
  std::string pass;
};

// Reads the first identity payload of the profile: false when there is one
// that cannot be imported (a pass phrase that is not UTF-8, content that does
// not decode, bytes that are no PKCS#12 identity under the pass phrase).
bool ReadProfileIdentity(const MDM_CONFIG_S* config, ProfileIdentity* out) {
  const MDM_CERT_S* cert = nullptr;
  ForEachPayload(config, [&](MDM_ARRAY_NODE_S* node) {
    // The type only has to contain ".pkcs12", so "com.apple.security.pkcs12" matches. The walk
    // stops at the first hit and later identities are not looked at.
    if (node->ulType == MDM_TYPE_CERT && node->stCert.pcPayloadContent != nullptr &&
        node->stCert.pcPayloadType != nullptr && std::strstr(node->stCert.pcPayloadType, ".pkcs12") != nullptr) {
      cert = &node->stCert;
      return false;
    }
    return true;
  });
  if (cert == nullptr) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_SaveCertificates, no identity in the profile");
    // A profile without an identity is valid, so this is true with present left false.
    return true;
  }
  out->present = true;
  out->pass = cert->pcPassword != nullptr ? cert->pcPassword : "";
  if (!out->pass.empty() && IsUTF8(out->pass.c_str(), static_cast<uint32_t>(out->pass.size())) == 1) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_SaveCertificates, the pass phrase is not UTF-8");
    return false;
  }
  size_t n = 0;
  unsigned char* der =
      Tools_String_Base64DecodeStrict(cert->pcPayloadContent, std::strlen(cert->pcPayloadContent), &n, true);
  // Copied by length and not as text, because DER may contain zero bytes.
  if (der != nullptr) out->der.assign(der, der + n);
  std::free(der);
  if (out->der.empty()) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_SaveCertificates, the identity does not decode");
    return false;
  }
  if (Keyspace_ReadIdentify(out->der.data(), static_cast<uint32_t>(out->der.size()), out->pass.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_SaveCertificates, the identity is no PKCS#12 identity under its pass phrase");
    return false;
  }
  return true;
}

uint32_t SaveProfileIdentity(const ProfileIdentity& identity) {
  // Kept apart from the reading so that MDM_DoInstallProfile can ask the gateway between the two
  // steps.
  if (!identity.present) return 0;
  const int rc =
      Keyspace_SaveIdentify(identity.der.data(), static_cast<uint32_t>(identity.der.size()), identity.pass.c_str());
  // A failed import is no success: the caller logs it.
  if (rc != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_SaveCertificates, the identity was not imported (%d)", rc);
    return 1;
  }
  return 0;
}

}  // namespace

uint32_t MDM_SaveCertificates(const MDM_CONFIG_S* config) {
  // Does the check and the import in one go, for a caller with no gateway request to place between
  // them.
  ProfileIdentity identity;
  if (!ReadProfileIdentity(config, &identity)) return 1;
  return SaveProfileIdentity(identity);
}

// ---- Gateway pages ----

uint32_t MDM_PostProfileToInstall(const char* profile, uint32_t type) {
  if (profile == nullptr) return 1;
  // The profile comes in as plain text and is encoded here, so a caller holding Base64 has to
  // decode it first, as InstallDecoded does.
  Text encoded(Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(profile),
                                        static_cast<unsigned int>(std::strlen(profile))));
  if (!encoded) return 1;
  std::string url = GatewayUrl(
      "installwificonfig.html?" +
      Ids(Mavlen_FormatText("UUID=%s&Wifitype=%lu&", MDM_GetUUIDForWifi().c_str(), static_cast<unsigned long>(type)).c_str()));
  const std::string body =
      Mavlen_FormatText("<xml><dict><key>WiFiConfigFile</key><data>%s</data></dict></xml>", encoded.get());
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  const int32_t rc = Mavlen_Conn_HttpPost(url.data(), body.c_str(), buffer.get());
  // The body is parsed only after the transport, the HTTP status and the presence of a body have
  // been checked.
  if (rc != 0 || buffer->ulStatus != 200 || buffer->pcBody == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_PostProfileToInstall, the request failed (%d, %u)", rc, buffer->ulStatus);
    return 1;
  }
  auto* reply = static_cast<MDM_PROFILE_INSTALL_RSP_S*>(
      createDictStruct(buffer->pcBody, g_MdmProfileInstallRspMpt, sizeof(MDM_PROFILE_INSTALL_RSP_S)));
  if (reply == nullptr) return 1;
  // The values are copied out first, since the reply is released before they are used. releaseDict
  // comes before free because it needs the struct to reach its fields.
  const int32_t result = reply->lResult;
  const int32_t reason = reply->lFailedReason;
  releaseDict(reply, g_MdmProfileInstallRspMpt);
  std::free(reply);
  // In the reply 0 is the refusal, the opposite of this function's own result, where 0 is success.
  if (result == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_PostProfileToInstall, FailedReason %d", reason);
    return 1;
  }
  return 0;
}

MDM_PROFILE_REQ_S* MDM_CreateProfileReq(void) {
  auto* req = static_cast<MDM_PROFILE_REQ_S*>(std::calloc(1, sizeof(MDM_PROFILE_REQ_S)));
  if (req == nullptr) return nullptr;
  req->pcPrivateKey = MDM_ReadSecurityFile(MDM_SECFILE_PRIVATEKEY);
  req->pcDn = MDM_ReadSecurityFile(MDM_SECFILE_DN);
  req->pcCert = MDM_ReadSecurityFile(MDM_SECFILE_CERT);
  // The three files are needed together. calloc left the unread fields null, so a half-filled
  // request can go to MDM_FreeProfileReq.
  if (req->pcPrivateKey == nullptr || req->pcDn == nullptr || req->pcCert == nullptr) {
    MDM_FreeProfileReq(req);
    return nullptr;
  }
  return req;
}

void MDM_FreeProfileReq(MDM_PROFILE_REQ_S* req) {
  if (req == nullptr) return;
  // Only the private key is wiped before it is freed; the DN and the certificate are released
  // plainly.
  MDM_FreeSecret(req->pcPrivateKey);
  std::free(req->pcDn);
  std::free(req->pcCert);
  std::free(req);
}

// The gateway's Wi-Fi configuration reply, or null. The caller frees it.
static MDM_PROFILE_RSP_S* WifiConfigReq(const MDM_PROFILE_REQ_S* req, bool automatic, uint32_t manualRepair) {
  std::string url = GatewayUrl("getwificonfig.html?" + Ids(""));
  // The key, DN and certificate are filled in only on the automatic path with a request at hand.
  // Otherwise the same elements are sent empty and OS is 0.
  std::string body = Mavlen_FormatText(
      "<xml><dict><key>ManualRepair</key><integer>%lu</integer><key>OS</key><integer>%lu</integer>"
      "<key>PrivateKey</key><data>%s</data><key>CSRDN</key><data>%s</data><key>CertificateFile</key>"
      "<data>%s</data></dict></xml>",
      static_cast<unsigned long>(manualRepair), static_cast<unsigned long>(automatic && req ? req->ulOs : 0),
      automatic && req ? req->pcPrivateKey : "", automatic && req ? req->pcDn : "",
      automatic && req ? req->pcCert : "");
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  const int32_t rc = buffer ? Mavlen_Conn_HttpPost(url.data(), body.c_str(), buffer.get()) : 1;
  // The body may carry the private key, so it is overwritten before the first return, whether the
  // post worked or not.
  volatile char* p = body.data();
  for (size_t i = 0; i < body.size(); ++i) p[i] = '\0';
  // Without a buffer rc is already 1, and the short circuit keeps the null buffer from being read.
  if (rc != 0 || buffer->ulStatus != 200 || buffer->pcBody == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_WifiConfigReq, the request failed (%d)", rc);
    return nullptr;
  }
  return static_cast<MDM_PROFILE_RSP_S*>(
      createDictStruct(buffer->pcBody, g_MdmProfileRspMpt, sizeof(MDM_PROFILE_RSP_S)));
}

MDM_PROFILE_RSP_S* MDM_WifiConfigReq(const MDM_PROFILE_REQ_S* req) {
  // The lock is held across the request, because the flags and the repair mark are read from the
  // shared record.
  MdmLock lock(&g_stCertConfigMng.stLock);
  return WifiConfigReq(req, AutoFlag(g_stCertConfigMng.pstAutoCertRsp), g_stCertConfigMng.ulManualRepair);
}

char* MDM_ProfileReqProcess(const MDM_PROFILE_REQ_S* req, const char* userName, const char* deviceId) {
  // MDM_RepairWifiConfig already holds this lock when it calls, so the code relies on stLock
  // letting the same thread enter again.
  MdmLock lock(&g_stCertConfigMng.stLock);
  const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  if (rsp == nullptr) return nullptr;
  const bool automatic = AutoFlag(rsp);
  if (automatic && req == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ProfileReqProcess, no profile request");
    return nullptr;
  }
  MDM_PROFILE_RSP_S* reply = WifiConfigReq(req, automatic, g_stCertConfigMng.ulManualRepair);
  char* profile = nullptr;
  // A non-zero result brings the profile directly. On the automatic path, no reply or reason 9
  // leads to a certificate application, whose answer in pstCfcaRsp then supplies the profile. A
  // refusal for another reason leaves the profile null.
  if (reply != nullptr && reply->lResult != 0) {
    profile = MDM_NewStringBuff(reply->pcWiFiConfigFile);
  } else if (automatic && (reply == nullptr || reply->lFailedReason == 9)) {
    if (MDM_CertAutoProcess(rsp, userName, deviceId) == 0 && g_stCertConfigMng.pstCfcaRsp != nullptr) {
      profile = MDM_NewStringBuff(g_stCertConfigMng.pstCfcaRsp->pcWiFiConfigFile);
    }
  }
  // The profile was duplicated above, so the reply can go; the caller frees the returned Base64
  // text.
  if (reply != nullptr) {
    releaseDict(reply, g_MdmProfileRspMpt);
    std::free(reply);
  }
  return profile;
}

// ---- Installation ----

void MDM_GetWifiSuccessNotice(void) {
  const MDM_WIFI_HOOKS_S hooks = Hooks();
  std::atomic<uint32_t>* downloaded = hooks.downloaded;
  // Without the flag nothing could ever be seen, so failure is reported at once instead of after
  // the full wait.
  if (downloaded == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_GetWifiSuccessNotice, no download flag");
    MDM_NoticeWifiResult(0);
    return;
  }
  // A flag seen at any check, the last one included, is a download.
  bool seen = downloaded->load() != 0;
  for (uint32_t check = 1; !seen && check <= kDownloadChecks; ++check) {
    // When the sleep reports false the function leaves without a notice, and the deployment state
    // stays as it is.
    if (!MDM_Clock_SleepMs(3000)) return;
    if (hooks.pushCommandNumber != nullptr) hooks.pushCommandNumber->fetch_add(1);
    seen = downloaded->load() != 0;
  }
  // The flag is used up here; left set, it would make the next installation look downloaded at its
  // first check.
  if (seen) downloaded->store(0);
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_GetWifiSuccessNotice, %s", seen ? "downloaded" : "not downloaded");
  MDM_NoticeWifiResult(seen ? 1 : 0);
}

// What follows a profile the gateway took: the browser's notice, or the wait
// for the download report that says "success".
static void FollowProfilePost(uint32_t type) {
  // Type 1 has no download report to wait for, so the deploy result is settled here. Type 0 waits
  // on a thread of its own, and the installing caller returns without it.
  if (type == 1) {
    Orvanta_API_SaveMdmCertUidAndServerUrl();
    MDM_API_PushMsgCodeIntoQueueOrSendToUI(kBrowserNotice);
    g_stMavlenCTX.ulWifiDeployResult.store(1024);
  } else if (type == 0) {
    if (!MDM_Thread_Start("WifiSuccessNotice", [] { MDM_GetWifiSuccessNotice(); })) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_InstallProfile2iOS, the wait did not start");
    }
  } else {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_InstallProfile2iOS, type %u", type);
  }
}

// Only posts the profile and starts what follows. It neither imports an identity nor writes the
// stored files, as MDM_DoInstallProfile does.
uint32_t MDM_InstallProfile2iOS(const char* profile, uint32_t type) {
  if (MDM_PostProfileToInstall(profile, type) != 0) return 1;
  FollowProfilePost(type);
  return 0;
}

// Takes the parsed profile.
uint32_t MDM_DoInstallProfile(MDM_CONFIG_S* config, const char* text) {
  if (config == nullptr || text == nullptr) {
    // The profile belongs to this function from the call on, so it is destroyed even when only the
    // text is missing.
    MDM_ConfigDestory(config);
    return 1;
  }
  // What the gateway's answer leads to is written only while no clean-up of
  // the user's data began since the installation started.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  MDM_SendMessage(kInstallNotice);
  {
    std::lock_guard lock(g_mutexMdmConfig);
    // The earlier profile is freed before the new one takes its place. From here on the profile is
    // reached through g_pstMdmConfig under the mutex, because another installation could replace
    // it.
    MDM_ConfigDestory(g_pstMdmConfig.pstConfig);
    std::free(g_pstMdmConfig.pcText);
    g_pstMdmConfig.pstConfig = config;
    g_pstMdmConfig.pcText = strdup(text);
  }
  // What the reply says, copied: the gateway's answer is awaited without the
  // certificate record's lock, so a second installation meets the busy flag
  // at once instead of waiting behind the first.
  bool cached = false;
  uint32_t type = 0;
  std::string reference;
  MDM_AUTOCERT_RSP_S flags{};
  {
    MdmLock cert(&g_stCertConfigMng.stLock);
    const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
    if (rsp != nullptr) {
      cached = true;
      // Either source is enough for type 1: a DN that parses to 1, or a deploy type of 1. Every
      // other combination gives 0.
      type = MDM_ParseWifiInstallType(rsp->pcCSRDN) == 1 || rsp->lWifiDeployType == 1 ? 1 : 0;
      reference = rsp->pcWiFiConfigFile != nullptr ? rsp->pcWiFiConfigFile : "";
      flags.lAutoCertConfig = rsp->lAutoCertConfig;
      flags.lVpnAutoCertConfig = rsp->lVpnAutoCertConfig;
    }
  }
  // An identity the keychain cannot take would leave the networks without
  // their certificate: the installation fails before the gateway is asked.
  ProfileIdentity identity;
  bool readable = false;
  {
    std::lock_guard lock(g_mutexMdmConfig);
    // The identity is copied into a local, so the import further down needs neither the mutex nor
    // the shared profile.
    readable = ReadProfileIdentity(g_pstMdmConfig.pstConfig, &identity);
  }
  if (!readable) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_DoInstallProfile, the identity cannot be read; nothing installed");
    MDM_NoticeWifiResult(0);
    return 1;
  }
  // Nothing has been imported or stored at this point, so a refusal by the gateway leaves the old
  // files in place.
  if (MDM_PostProfileToInstall(text, type) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_DoInstallProfile, the gateway did not take the profile");
    return 1;
  }
  // The download wait starts only once the keychain took the identity: a
  // wait started before could report "success" after the import failed.
  bool saved = false;
  // The generation was read at the start. When a clean-up has begun since, the block does not
  // count as done and the function fails, so no user data is written back after being wiped.
  if (!Mavlen_Cleanup_Fenced(generation, "MDM_DoInstallProfile, the installed profile", [&] {
        saved = SaveProfileIdentity(identity) == 0;
        if (!saved) return;
        FollowProfilePost(type);
        if (cached) {
          // Two forms are stored. This file gets the reply's Base64 text, which MDM_CompareProfile
          // later matches as it is, while MDM_SECFILE_WIFI_USED gets the plain profile, which
          // repair parses without decoding.
          if (reference.empty() || MDM_WriteSecurityFile(MDM_SECFILE_WIFI, reference.c_str()) != 0) {
            MDM_LOG(ORVANTA_LOG_ERR, "MDM_DoInstallProfile, the reference profile was not stored");
          }
          // A store that fails is only logged: the gateway and the keychain have already accepted,
          // so the installation still counts.
          if (MDM_SaveAutoCertConfig(&flags) != 0) {
            MDM_LOG(ORVANTA_LOG_ERR, "MDM_DoInstallProfile, autocertconfig not stored");
          }
        }
        if (MDM_WriteSecurityFile(MDM_SECFILE_WIFI_USED, text) != 0) {
          MDM_LOG(ORVANTA_LOG_ERR, "MDM_DoInstallProfile, the installed profile was not stored");
        }
      })) {
    return 1;
  }
  // Reached when the fenced block ran but left early because the import failed; no wait was
  // started and no file written.
  if (!saved) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_DoInstallProfile, the identity was not saved");
    MDM_NoticeWifiResult(0);
    return 1;
  }
  return 0;
}

static uint32_t InstallDecoded(const char* base64) {
  const std::string plain = Decoded(base64);
  if (plain.empty()) return 1;
  // Parsed before the call because MDM_DoInstallProfile takes ownership of the result; plain stays
  // valid here until it returns.
  MDM_CONFIG_S* config = MDM_ConfigParse(plain.c_str());
  if (config == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "the profile does not parse; nothing installed");
    return 1;
  }
  return MDM_DoInstallProfile(config, plain.c_str());
}

uint32_t MDM_RepairWifiConfig(void) {
  Busy busy;
  if (!busy.taken) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "wifi install state is busy");
    return 1;
  }
  MdmLock lock(&g_stCertConfigMng.stLock);
  // Repair can run before any reply was fetched, so an online client asks for one now. Offline it
  // goes on without a reply, to the stored profile.
  if (g_stCertConfigMng.pstAutoCertRsp == nullptr && OnlineLogin()) {
    MDM_CertConfig_SetAutoCertRsp(MDM_AutoCertConfigReq());
  }
  const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  if (rsp == nullptr && OnlineLogin()) return 1;
  std::string plain;
  if (rsp != nullptr) {
    // The request is built once and kept in the record. It stays null when one of its files is
    // missing, and MDM_ProfileReqProcess then refuses the automatic path.
    if (g_stCertConfigMng.pstProfileReq == nullptr && AutoFlag(rsp)) {
      g_stCertConfigMng.pstProfileReq = MDM_CreateProfileReq();
    }
    char user[288] = "";
    char device[64] = "";
    Mavlen_Main_CopyUserName(user, sizeof user);
    Mavlen_Main_CopyDeviceID(device, sizeof device);
    Text profile(MDM_ProfileReqProcess(g_stCertConfigMng.pstProfileReq, user, device));
    if (profile) {
      plain = Decoded(profile.get());
      // A profile that arrived but does not decode ends the repair. Only the absence of one falls
      // back to the stored profile below.
      if (plain.empty()) return 1;
    }
  }
  if (plain.empty()) {
    Text used(MDM_ReadSecurityFile(MDM_SECFILE_WIFI_USED));
    if (!used) return 1;
    // The stored text is already plain, so it is not decoded again.
    plain = used.get();
  }
  MDM_CONFIG_S* config = MDM_ConfigParse(plain.c_str());
  if (config == nullptr) return 1;
  return MDM_DoInstallProfile(config, plain.c_str());
}

uint32_t MDM_InstallProfile(void) {
  // The decision under the record's lock, on copies; the installation after.
  std::string profile;
  std::string replyProfile;
  bool automatic = false;
  uint32_t firstLogin = 0;
  uint32_t renew = 0;
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
    if (rsp == nullptr) return 1;
    if (rsp->lResult == 0) {
      // The user has no Wi-Fi configuration any more.
      Text used(MDM_ReadSecurityFile(MDM_SECFILE_WIFI_USED));
      if (!used) return 0;
      // 0 means the name was found, and then the stored profile is kept. Otherwise the gateway is
      // told of the removal before the local files go.
      if (MDM_IsSsidInProfile(used.get(), "nolvex") == 0) return 0;
      MDM_SendRemoveCertConfig2Gateway();
      return MDM_DeleteWifiConfig();
    }
    automatic = AutoFlag(rsp);
    firstLogin = g_stCertConfigMng.ulFirstLogin;
    renew = g_stCertConfigMng.ulRenewState;
    replyProfile = rsp->pcWiFiConfigFile != nullptr ? rsp->pcWiFiConfigFile : "";
    // The reply's own profile serves when no certificate is involved, or when one was set up
    // before and neither a first login nor a renewal is under way. With automatic true, firstLogin
    // 0, renew 0 and a last setting of 1 it is used; with firstLogin 1 the profile must come from
    // the certificate application.
    if (!automatic || (firstLogin == 0 && renew != 1 && MDM_GetLastAutoCertConfig() == 1)) {
      profile = replyProfile;
    } else {
      const MDM_CERT_CFCA_RSP_S* cfca = g_stCertConfigMng.pstCfcaRsp;
      if (cfca == nullptr || cfca->pcWiFiConfigFile == nullptr) {
        MDM_LOG(ORVANTA_LOG_ERR, "apply cfca cert failed, stop install");
        return 1;
      }
      profile = cfca->pcWiFiConfigFile;
    }
  }
  if (profile.empty()) return 1;
  // Taken only now, so the removal above and the early failures never touch the flag.
  Busy busy;
  if (!busy.taken) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "wifi install state is busy");
    return 1;
  }
  if (MDM_IsAutoCertConfigChanged() == 0 && renew != 1 && firstLogin == 0) {
    // The reply's profile is compared, not the chosen one, because the stored reference was
    // written from the reply.
    if (MDM_CompareProfile(replyProfile.c_str()) == 0) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "wifi config no changed, stop install");
      return 0;
    }
    if (automatic) {
      // MDM_RepairWifiConfig takes the flag itself and would find it busy, so it is given up
      // first. Clearing taken keeps this destructor from later resetting a flag that another
      // thread may hold.
      g_ulWifiInstallState.store(0);
      busy.taken = false;
      return MDM_RepairWifiConfig();
    }
  }
  return InstallDecoded(profile.c_str());
}

uint32_t MDM_InstallProfileProcess(void) {
  bool valid = false;
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    valid = g_stCertConfigMng.pstAutoCertRsp != nullptr && g_stCertConfigMng.pstAutoCertRsp->lResult != 0;
  }
  // The certificate step runs first because MDM_InstallProfile may need the profile it leaves in
  // pstCfcaRsp. The lock is released in between, so MDM_InstallProfile looks at the reply again
  // for itself.
  if (valid) MDM_ProcAutoCertConfig();
  return MDM_InstallProfile();
}

// ---- The decision ----

uint32_t MDM_IsWifiConfigNeedUpdate(uint32_t* action) {
  // 1 means a deployment is due and the action is set; on 0 the caller's value is left untouched.
  if (action == nullptr) return 0;
  MdmLock lock(&g_stCertConfigMng.stLock);
  const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  if (rsp == nullptr) return 0;
  if (rsp->lResult == 0) {
    // With a result of 0 there is nothing to deploy, and MDM_InstallProfile then takes its removal
    // branch.
    MDM_InstallProfile();
    return 0;
  }
  if (MDM_TAG_WifiForbidByRoot() == 0) {
    MDM_SendMessage(kRootNotice);
    return 0;
  }
  // Any one of three reasons is enough: renew state 2, a changed certificate setting, or a profile
  // that differs from the stored reference.
  if (g_stCertConfigMng.ulRenewState == 2 || MDM_IsAutoCertConfigChanged() == 1 ||
      MDM_CompareProfile(rsp->pcWiFiConfigFile) != 0) {
    // A setting of 2 gives action 1 outright. Otherwise a profile already in use gives 2, and none
    // gives 1.
    if (g_ulAutoWifiConfig.load() == 2) {
      *action = 1;
    } else {
      Text used(MDM_ReadSecurityFile(MDM_SECFILE_WIFI_USED));
      *action = used ? 2 : 1;
    }
    return 1;
  }
  return 0;
}

void MDM_DoWifiConfigUpdate(uint32_t action) {
  const MDM_WIFI_HOOKS_S hooks = Hooks();
  if (action == 1 && g_stMavlenCTX.ulWifiDeployResult.load() == 0 && hooks.checkMdmConfig != nullptr &&
      hooks.checkMdmConfig() == 1) {
    MDM_API_PushMsgCodeIntoQueueOrSendToUI(kMdmConfigNotice);
    bool ready = false;
    // Each round sleeps one second, so the 600 rounds last about ten minutes.
    for (uint32_t second = 0; second < kMdmProfileWaitSeconds; ++second) {
      uint32_t state = 0;
      uint32_t time = 0;
      MDM_API_GetIllegalActStateAndTime(MDM_VIOLATION_MDM_CFG, &state, &time, 0);
      // Both must hold: no open violation for the MDM profile, and no check still outstanding
      // between the two counters.
      if (state == 0 && g_TAG_CheckMDMConfigAgain.load() == g_TAG_DowmloadMDMConfig.load()) {
        ready = true;
        break;
      }
      if (!MDM_Clock_SleepMs(1000)) return;
    }
    // Reset on success and on timeout alike, so the next wait starts with equal counters.
    g_TAG_CheckMDMConfigAgain.store(0);
    g_TAG_DowmloadMDMConfig.store(0);
    if (!ready) {
      // Never wait for the profile for the life of the process.
      MDM_LOG(ORVANTA_LOG_ERR, "the MDM profile was not installed in time; the Wi-Fi deployment ends");
      g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
      g_stMavlenCTX.ulWifiDeployResult.store(1024);
      return;
    }
  }
  // Taken only after the wait, which would otherwise block other users of the record for minutes.
  MdmLock lock(&g_stCertConfigMng.stLock);
  // Action 4 can arrive with no reply cached, so it is fetched here; an action that comes from
  // MDM_IsWifiConfigNeedUpdate already has one.
  if (action == 4 && OnlineLogin() && g_stCertConfigMng.pstAutoCertRsp == nullptr) {
    MDM_CertConfig_SetAutoCertRsp(MDM_AutoCertConfigReq());
  }
  const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  std::string plain;
  if (rsp != nullptr) {
    if (rsp->lResult == 0) {
      MDM_SendMessage(kNoProfileNotice);
      return;
    }
    plain = Decoded(rsp->pcWiFiConfigFile);
    if (plain.empty()) return;
  } else {
    // Without a reply the profile last installed serves as the source. It is stored as plain text
    // and needs no decoding.
    Text used(MDM_ReadSecurityFile(MDM_SECFILE_WIFI_USED));
    if (!used) {
      MDM_SendMessage(kNoProfileNotice);
      return;
    }
    plain = used.get();
  }
  const std::string ssids = MDM_GetAllSsidFromProfile(plain.c_str());
  // A profile that does not parse and one without a named network both end here, and the screens
  // get the same notice.
  if (ssids.empty()) {
    MDM_SendMessage(kNoProfileNotice);
    return;
  }
  // The whole array: the notice goes only to this client's own screens.
  const std::string notice = Mavlen_FormatText("{\"msgCode\":\"deployWifiConfig\",\"state\":1,\"action\":\"%lu\",\"ssid\":%s}",
                                    static_cast<unsigned long>(action), ssids.c_str());
  MDM_SendMessage(notice.c_str());
}

uint32_t MDM_SetWifiInitDeployFinish(void) {
  // The finished state is stored before the wait below, so readers see it without the delay.
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
  g_stMavlenCTX.ulWifiDeployResult.store(1024);
  // Waits three times one second at most for the workspace, then goes on whether it was reached or
  // not.
  for (int i = 0; i < 3 && g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE; ++i) {
    if (!MDM_Clock_SleepMs(1000)) return 0;
  }
  const MDM_WIFI_HOOKS_S hooks = Hooks();
  // The notice needs three things: the hook reports 1, the enable policy is 0 and the user is
  // logged in online. In other cases the result is 0 and nothing is sent.
  if (hooks.checkMdmConfig != nullptr && hooks.checkMdmConfig() == 1 && Mavlen_API_GetMdmEnablePolicy() == 0 &&
      OnlineLogin()) {
    return MDM_API_PushMsgCodeIntoQueueOrSendToUI(kMdmConfigNotice);
  }
  return 0;
}

static void RunListChecks() {
  // Reading and clearing in one step means a request is served once, even when two threads arrive
  // together.
  if (g_wifiActionCheckBlackAndWhiteList.exchange(0) == 0) return;
  const MDM_WIFI_HOOKS_S hooks = Hooks();
  if (hooks.blackCheck != nullptr) hooks.blackCheck();
  if (hooks.whiteCheck != nullptr) hooks.whiteCheck();
}

void* MDM_WifiAutoProcessThread(void* generation) {
  // Lives until the function returns, so the thread stays counted on each of the exits below.
  const MDM_ThreadCounted counted;
  // Polls every 100 ms without a time limit; only a sleep that reports false ends the thread
  // early.
  while (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) {
    if (!MDM_Clock_SleepMs(100)) return nullptr;
  }
  if (g_ulAutoWifiConfig.load() == 0) {
    MDM_SetWifiInitDeployFinish();
    return nullptr;
  }
  uint32_t running = 2;
  // 2 marks a running deployment. A second thread reads that 2 back and leaves; after a finished
  // one the value is 1, so a new run may start.
  if (g_stMavlenCTX.ulIsWifiInitDeployFinish.exchange(running) == running) return nullptr;
  g_stMavlenCTX.ulWifiDeployResult.store(1);
  if (Mavlen_API_GetMdmEnablePolicy() != 0) {
    MDM_SetWifiInitDeployFinish();
    return nullptr;
  }
  // Has to come before the stored files are deleted or compared: files still in the old folder
  // would otherwise be moved back after the deletion, or be missed by the comparison.
  MDM_ProcOldFile();
  uint32_t firstLogin = 0;
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    firstLogin = g_stCertConfigMng.ulFirstLogin;
  }
  uint32_t repair = 0;
  repair = g_stMavlenGatewayCfg.ulAutoRepairProfile;
  // With both files gone, MDM_CompareProfile reports a difference and no used profile is found, so
  // a valid reply leads to a full deployment with action 1.
  if (firstLogin == 1 || repair == 1) {
    MDM_DeleteSecurityFile(MDM_SECFILE_WIFI);
    MDM_DeleteSecurityFile(MDM_SECFILE_WIFI_USED);
  }
  if (repair == 1) {
    MdmLock lock(&g_stCertConfigMng.stLock);
    // WifiConfigReq sends this mark to the gateway as ManualRepair.
    g_stCertConfigMng.ulManualRepair = 1;
  }
  if (!OnlineLogin()) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "iOS not support offline");
    MDM_SetWifiInitDeployFinish();
    return nullptr;
  }
  MDM_AUTOCERT_RSP_S* rsp = MDM_AutoCertConfigReq();
  // Storing the reply hands it over to the record. It may be null after a failed request, and
  // MDM_IsWifiConfigNeedUpdate then answers 0.
  const auto keep = [rsp] { MDM_CertConfig_SetAutoCertRsp(rsp); };
  // The number behind the pointer is read only here, after the waiting and the request, so the
  // caller must keep it alive that long. It is not freed here.
  if (generation != nullptr &&
      !Mavlen_Cleanup_Fenced(*static_cast<uint64_t*>(generation), "MDM_WifiAutoProcessThread, the reply", keep)) {
    // The fence refused, so the record never took the reply and it has to be freed here.
    MDM_FreeAutoCertRsp(rsp);
    MDM_SetWifiInitDeployFinish();
    return nullptr;
  }
  // Without a generation there is nothing to compare, and the reply is stored directly.
  if (generation == nullptr) keep();
  uint32_t action = 0;
  // On this path the finished state is not set here, because the installation's own report or the
  // update's timeout does that.
  if (MDM_IsWifiConfigNeedUpdate(&action) == 1) {
    // The deployment runs on until the installation reports.
    MDM_DoWifiConfigUpdate(action);
    return nullptr;
  }
  {
    std::lock_guard lock(g_mutexMdmConfig);
    std::free(g_pcOfflineWifiProfile);
    g_pcOfflineWifiProfile = nullptr;
  }
  // Nothing was due, so the deployment is closed first and the pending list checks run after it.
  MDM_SetWifiInitDeployFinish();
  RunListChecks();
  return nullptr;
}
