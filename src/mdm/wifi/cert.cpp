// Client certificates: the online application through the SDK, the
// automatic configuration ("getantocertconfig.html"), the certificate
// authority's application ("applycfcacert.html") and renewal.
//
// g_stCertConfigMng is guarded by its recursive lock. The automatic
// application holds it across its gateway request, so the Wi-Fi threads and
// the request threads see one consistent reply and certificate.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/installed/installed.h"
#include "mdm/parse/parse.h"
#include "mdm/wifi/wifi.h"
#include "mdm/wifi/wifi_priv.h"
#include "sdk/gateway/login/login_applycert.h"
#include "sdk/gateway/login/login_cert.h"
#include "security/cert/cert.h"
#include "security/cipher/cert_record.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/policy/policy.h"

// Obtains client certificates and keeps the state that decides when a new one is needed. On the
// automatic path the gateway's reply is fetched, handed to the shared record by its setter, and
// then processed: a key request is built, posted to the authority, checked against the sent key
// and stored, and the authority's reply joins the record. The online path instead applies through
// the SDK with the policy's DN template. The record must be initialised before any other use of
// its lock and released after the last. Stored files carry the previous configuration from one run
// to the next.
const MDM_KEY_MAP_S g_MdmAutoCertRspMpt[] = {
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lResult, "Result", MDM_VALUE_INT),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lFailedReason, "FailedReason", MDM_VALUE_INT),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lAutoCertConfig, "AutoCertConfig", MDM_VALUE_INT),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lVpnAutoCertConfig, "VpnAutoCertConfig", MDM_VALUE_INT),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lWifiDeployType, "WifiDeployType", MDM_VALUE_INT),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcCSRDN, "CSRDN", MDM_VALUE_DATA),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcSAN, "SAN", MDM_VALUE_STRING),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcUDID, "UDID", MDM_VALUE_STRING),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcIMEI, "IMEI", MDM_VALUE_STRING),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcWiFiMac, "WiFiMac", MDM_VALUE_STRING),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcMailAccount, "MailAccount", MDM_VALUE_STRING),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcChallengePassword, "ChallengePassword", MDM_VALUE_DATA),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, pcWiFiConfigFile, "WiFiConfigFile", MDM_VALUE_DATA),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lCurrentSystemTime, "CurrentSystemTime", MDM_VALUE_INT),
    RSP_ENTRY(MDM_AUTOCERT_RSP_S, lAutoRenewTime, "AutoRenewTime", MDM_VALUE_INT),
    {nullptr, 0, 0, nullptr},
};

// The same table serves createDictStruct and releaseDict, so parsing and release go by one field
// list. The null entry closes it.
const MDM_KEY_MAP_S g_MdmCertCfcaRspMpt[] = {
    RSP_ENTRY(MDM_CERT_CFCA_RSP_S, lResult, "Result", MDM_VALUE_INT),
    RSP_ENTRY(MDM_CERT_CFCA_RSP_S, lFailedReason, "FailedReason", MDM_VALUE_INT),
    RSP_ENTRY(MDM_CERT_CFCA_RSP_S, pcCertificateFile, "CertificateFile", MDM_VALUE_DATA),
    RSP_ENTRY(MDM_CERT_CFCA_RSP_S, pcWiFiConfigFile, "WiFiConfigFile", MDM_VALUE_DATA),
    {nullptr, 0, 0, nullptr},
};

// Owns the two replies and the profile request it points to. In ulRenewState 2 means a renewal is
// due, 1 that the due renewal was done, and 0 that the stored certificate is still good or nothing
// was judged yet.
MDM_CERT_CONFIG_MNG_S g_stCertConfigMng;

namespace {

using wifi::DeviceIdForWifi;
using wifi::GatewayUrl;
using wifi::Text;
struct SecretDeleter {
  void operator()(char* p) const { MDM_FreeSecret(p); }
};
using Secret = std::unique_ptr<char, SecretDeleter>;

// Clearing alone would leave the bytes in the buffer. The volatile writes keep the compiler from
// dropping the zeroing of memory that is not read again.
void Wipe(std::string* text) {
  volatile char* p = text->data();
  for (size_t i = 0; i < text->size(); ++i) p[i] = '\0';
  text->clear();
}

// The record is emptied at the end, so no pointer to freed text stays in it.
void FreeCertInfo(KeySpace_CertInfo* info) {
  std::free(info->pcCert);
  MDM_FreeSecret(info->pcPriv);
  MDM_FreeSecret(info->pcPass);
  *info = KeySpace_CertInfo{};
}

// True with *info filled when the key space holds the user's certificate.
bool KeySpaceCert(KeySpace_CertInfo* info) {
  *info = KeySpace_CertInfo{};
  // An answer of 0 with a null or empty certificate still counts as none. FreeCertInfo then
  // releases any key or pass phrase that came with it. On true the caller must free the record.
  if (Orvanta_API_GetClientCert(info) == 0 && info->pcCert != nullptr && info->pcCert[0] != '\0') return true;
  FreeCertInfo(info);
  return false;
}

// A null result tells the caller to log the bare number, as for reason 7.
const char* ApplyFailureName(int reason) {
  switch (reason) {
    case 1: return "CSR_NO_MEMORY";
    case 2: return "CSR_ARG_ERR";
    case 3: return "CSR_ERR_DN_TEMPLATE";
    case 4: return "CSR_ERR_GET_CONFIG";
    case 5: return "CSR_HTTP_CON_ERR";
    case 6: return "CSR_HTTP_RESPONSE_ERR";
    default: return nullptr;
  }
}

// The marker-less body, or the text as it came when a marker is missing.
char* WithoutMarkers(const char* text, const char* head, const char* tail) {
  // A non-null result is a separate text that the caller frees; the input is left alone.
  if (text == nullptr) return nullptr;
  char* body = MDM_RemoveStringHeadAndTailAndEnterKey(text, head, tail);
  return body != nullptr ? body : strdup(text);
}

}  // namespace

void MDM_FreeAutoCertRsp(MDM_AUTOCERT_RSP_S* rsp) {
  if (rsp == nullptr) return;
  // The pass phrase is a secret and goes first. Its pointer is then cleared, because releaseDict
  // walks a table that lists the same field and would otherwise meet freed memory.
  MDM_FreeSecret(rsp->pcChallengePassword);
  rsp->pcChallengePassword = nullptr;
  releaseDict(rsp, g_MdmAutoCertRspMpt);
  std::free(rsp);
}

void MDM_FreeCfcaRsp(MDM_CERT_CFCA_RSP_S* rsp) {
  if (rsp == nullptr) return;
  releaseDict(rsp, g_MdmCertCfcaRspMpt);
  std::free(rsp);
}

// ---- The record ----

void MDM_CertConfig_Init(void) {
  // The zeroing has to come before the mutex is made, since the mutex lives inside the record and
  // would be overwritten. The cast allows memset on the struct.
  std::memset(static_cast<void*>(&g_stCertConfigMng), 0, sizeof g_stCertConfigMng);
  MDM_Mutex_Init(&g_stCertConfigMng.stLock, MdmMutexKind::Recursive);
}

void MDM_CertConfig_Release(void) {
  {
    // The inner block ends the lock's life before the mutex is destroyed; otherwise the guard
    // would unlock a mutex that no longer exists.
    MdmLock lock(&g_stCertConfigMng.stLock);
    MDM_FreeAutoCertRsp(g_stCertConfigMng.pstAutoCertRsp);
    MDM_FreeCfcaRsp(g_stCertConfigMng.pstCfcaRsp);
    MDM_FreeProfileReq(g_stCertConfigMng.pstProfileReq);
    g_stCertConfigMng.pstAutoCertRsp = nullptr;
    g_stCertConfigMng.pstCfcaRsp = nullptr;
    g_stCertConfigMng.pstProfileReq = nullptr;
  }
  MDM_Mutex_Destroy(&g_stCertConfigMng.stLock);
}

// The value 1 makes MDM_ProcAutoCertConfig apply even when the stored state says a certificate is
// current.
void MDM_CertConfig_SetFirstLogin(uint32_t value) {
  MdmLock lock(&g_stCertConfigMng.stLock);
  g_stCertConfigMng.ulFirstLogin = value;
}

// The record takes ownership of the reply, and null clears it. Setting the pointer already held
// must not free it, hence the comparison. Any pointer read from the record earlier is valid only
// while the lock is held.
void MDM_CertConfig_SetAutoCertRsp(MDM_AUTOCERT_RSP_S* rsp) {
  MdmLock lock(&g_stCertConfigMng.stLock);
  if (g_stCertConfigMng.pstAutoCertRsp != rsp) MDM_FreeAutoCertRsp(g_stCertConfigMng.pstAutoCertRsp);
  g_stCertConfigMng.pstAutoCertRsp = rsp;
}

// ---- Stored state ----

uint32_t MDM_SaveCertDN(const char* dn) {
  if (dn == nullptr) return 1;
  // The DN is kept as Base64 text, so a reader of the file must decode it.
  Text encoded(Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(dn),
                                        static_cast<unsigned int>(std::strlen(dn))));
  if (!encoded) return 1;
  return MDM_WriteSecurityFile(MDM_SECFILE_DN, encoded.get());
}

uint32_t MDM_SaveAutoCertConfig(const MDM_AUTOCERT_RSP_S* rsp) {
  if (rsp == nullptr) return 1;
  // The key names match those in g_MdmAutoCertRspMpt, because MDM_GetLastAutoCertConfig parses
  // this text with that table. Flags 0 and 1, for example, read back as automatic.
  const std::string text = Mavlen_FormatText(
      "<dict><key>AutoCertConfig</key><integer>%d</integer><key>VpnAutoCertConfig</key><integer>%d</integer></dict>",
      rsp->lAutoCertConfig, rsp->lVpnAutoCertConfig);
  return MDM_WriteSecurityFile(MDM_SECFILE_AUTOCERT, text.c_str());
}

uint32_t MDM_HadOnlineAppyCert(void) {
  KeySpace_CertInfo info;
  // Only the existence of a certificate matters here, so the copy is freed at once. The answer is
  // 1 only if the saved policy also has online application set to exactly 1.
  if (!KeySpaceCert(&info)) return 0;
  FreeCertInfo(&info);
  uint32_t online = 0;
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    online = g_stMavlenPolicyCfgSave.ulApplycertOnlineEnable;
  }
  return online == 1 ? 1 : 0;
}

uint32_t MDM_GetLastAutoCertConfig(void) {
  // A certificate from the online application counts as automatic without a look at the file. A
  // file that is missing or does not parse counts as not automatic.
  if (MDM_HadOnlineAppyCert() == 1) return 1;
  Text text(MDM_ReadSecurityFile(MDM_SECFILE_AUTOCERT));
  if (!text) return 0;
  auto* last = static_cast<MDM_AUTOCERT_RSP_S*>(createDictStruct(text.get(), g_MdmAutoCertRspMpt,
                                                                   sizeof(MDM_AUTOCERT_RSP_S)));
  if (last == nullptr) return 0;
  const uint32_t automatic = last->lAutoCertConfig == 1 || last->lVpnAutoCertConfig == 1 ? 1 : 0;
  MDM_FreeAutoCertRsp(last);
  return automatic;
}

// Both sides are reduced to 0 or 1 first, so a move from Wi-Fi only to VPN only is no change. With
// no reply held the present side is 0, and a stored 1 then reports a change.
uint32_t MDM_IsAutoCertConfigChanged(void) {
  uint32_t now = 0;
  {
    MdmLock lock(&g_stCertConfigMng.stLock);
    const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
    if (rsp != nullptr) now = rsp->lAutoCertConfig == 1 || rsp->lVpnAutoCertConfig == 1 ? 1 : 0;
  }
  return now != MDM_GetLastAutoCertConfig() ? 1 : 0;
}

// ---- Online application ----

uint32_t MDM_ApplyAndSetCert(void) {
  KeySpace_CertInfo held;
  // A held certificate ends the call with success, so repeated calls do not apply again.
  if (KeySpaceCert(&held)) {
    FreeCertInfo(&held);
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_ApplyAndSetCert, the client certificate is in place");
    return 0;
  }
  char dnTemplate[sizeof g_stMavlenPolicyCfg.acCsrDn] = "";
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    // The template is copied so that the policy lock is not held during the certificate
    // application.
    std::memcpy(dnTemplate, g_stMavlenPolicyCfg.acCsrDn, sizeof dnTemplate);
  }
  dnTemplate[sizeof dnTemplate - 1] = '\0';
  char* dn = strdup(dnTemplate);
  // An empty reply: only the workspace's own variables can be mapped.
  const MDM_AUTOCERT_RSP_S none{};
  // The replacement gets the address of dn and may exchange the text behind it. For that reason dn
  // is freed by hand on failure and gets its owner, subject, only after success.
  if (dn == nullptr || dn[0] == '\0' || MDM_ReplaceTemplateVariables(&none, &dn) != 0) {
    std::free(dn);
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyAndSetCert, no DN from the policy's template");
    return 1;
  }
  Text subject(dn);
  ORVANTA_CERT_REQ_INFO_S info{};
  // The request only borrows the text, so subject must live until the application returns.
  info.pcSubject = subject.get();
  KeySpace_CertInfo cert{};
  const int rc = Orvanta_API_Apply_Certificate(&info, &cert);
  if (rc != 0) {
    if (const char* name = ApplyFailureName(rc); name != nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyAndSetCert, the application failed: %s", name);
    } else {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyAndSetCert, the application failed: %d", rc);
    }
    // A failed application may have filled part of the record, so it is released here too.
    FreeCertInfo(&cert);
    return 1;
  }
  // The files get the bodies without PEM markers, while cert keeps its own texts for the key space
  // below.
  Text certBody(WithoutMarkers(cert.pcCert, MDM_PEM_CERT_HEAD, MDM_PEM_CERT_TAIL));
  Secret keyBody(WithoutMarkers(cert.pcPriv, MDM_PEM_RSA_HEAD, MDM_PEM_RSA_TAIL));
  // A file that cannot be written is logged and the handover still goes on; the returned value
  // comes from the key space alone.
  if (!certBody || MDM_WriteSecurityFile(MDM_SECFILE_CERT, certBody.get()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyAndSetCert, the certificate was not stored");
  }
  if (!keyBody || MDM_WriteSecurityFile(MDM_SECFILE_PRIVATEKEY, keyBody.get()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyAndSetCert, the key was not stored");
  }
  if (MDM_SaveCertDN(subject.get()) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyAndSetCert, the DN was not stored");
  uint32_t result = 0;
  // Only certificate type 0 goes to the key space. With another type the files are the only result
  // and the answer stays 0.
  if (g_stMavlenCTX.lClientCertType.load() == 0) {
    result = static_cast<uint32_t>(Orvanta_API_SetClientCert(&cert));
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_ApplyAndSetCert, handed to the key space: %u", result);
  }
  FreeCertInfo(&cert);
  return result;
}

// ---- Automatic configuration ----

MDM_AUTOCERT_RSP_S* MDM_AutoCertConfigReq(void) {
  const std::string device = DeviceIdForWifi();
  char user[64] = "";
  char session[64] = "";
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  char version[64] = "";
  {
    // The version is a plain array in the shared context, so it is copied under the context's
    // lock.
    std::lock_guard lock(g_mtMavlenCTX);
    std::snprintf(version, sizeof version, "%s", g_stMavlenCTX.acClientVersion);
  }
  const std::string page = Mavlen_FormatText("getantocertconfig.html?UserID=%s&SessionID=%s&OS=%lu&DeviceID=%s&ClientVersion=%s&",
                                  user, session, 0ul, device.c_str(), version);
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return nullptr;
  if (Mavlen_Main_ConnectGW(page.c_str(), buffer.get()) != 0 || buffer->pcBody == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_AutoCertConfigReq, the request failed (%u)", buffer->ulStatus);
    return nullptr;
  }
  auto* rsp = static_cast<MDM_AUTOCERT_RSP_S*>(createDictStruct(buffer->pcBody, g_MdmAutoCertRspMpt,
                                                                  sizeof(MDM_AUTOCERT_RSP_S)));
  if (rsp == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_AutoCertConfigReq, the reply does not parse");
    return nullptr;
  }
  // The deploy type is published before the result is examined, so a refused reply sets it as
  // well.
  g_stMavlenCTX.ulWifiDeployResult.store(static_cast<uint32_t>(rsp->lWifiDeployType));
  // A refusal hands back the parsed reply, while failures to fetch, parse or use it give null. A
  // caller must therefore look at lResult as well as the pointer, and free the reply or pass it to
  // the record.
  if (rsp->lResult == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_AutoCertConfigReq, FailedReason %d", rsp->lFailedReason);
    return rsp;
  }
  if (rsp->pcWiFiConfigFile == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_AutoCertConfigReq, no WiFiConfigFile");
    MDM_FreeAutoCertRsp(rsp);
    return nullptr;
  }
  if (rsp->lAutoCertConfig == 1 || rsp->lVpnAutoCertConfig == 1) {
    // The DN is expanded inside the reply, so MDM_CreateCertReq later finds it ready. No
    // certificate can be requested without it, and the whole reply is dropped.
    if (rsp->pcCSRDN == nullptr || MDM_ReplaceTemplateVariables(rsp, &rsp->pcCSRDN) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_AutoCertConfigReq, no usable CSRDN");
      MDM_FreeAutoCertRsp(rsp);
      return nullptr;
    }
    // The expanded DN can override the deploy type stored above, but only towards 1.
    if (MDM_ParseWifiInstallType(rsp->pcCSRDN) == 1) g_stMavlenCTX.ulWifiDeployResult.store(1);
    // The alternative name is optional: one that cannot be expanded is removed, and the request
    // goes out without it.
    if (rsp->pcSAN != nullptr && MDM_ReplaceTemplateVariables(rsp, &rsp->pcSAN) != 0) {
      std::free(rsp->pcSAN);
      rsp->pcSAN = nullptr;
    }
  } else if (MDM_GetLastAutoCertConfig() == 1) {
    // Reached when certificates were automatic before and no longer are. The test reads the stored
    // flags, so MDM_SaveAutoCertConfig must not store this reply's flags before this point.
    MDM_SendRemoveCertConfig2Gateway();
  }
  // If either time is 0 nothing is judged, and the renewal state keeps its earlier value.
  if (rsp->lCurrentSystemTime != 0 && rsp->lAutoRenewTime != 0) {
    // Starting from 2 makes a missing or unreadable certificate count as due for renewal.
    uint32_t state = 2;
    unsigned char* der = nullptr;
    uint32_t length = 0;
    if (MDM_GetLocalCert(MDM_SECFILE_CERT, &der, &length) == 0) {
      // The certificate is compared with the server's time plus the renewal lead, not with the
      // device clock. A server time of 1000000 and a lead of 86400 give 1086400; only the answer 1
      // for that moment sets the state to 0.
      time_t moment = static_cast<time_t>(rsp->lCurrentSystemTime) + static_cast<time_t>(rsp->lAutoRenewTime);
      if (Orvanta_Cert_X509_cmp_time(der, static_cast<int>(length), &moment) == 1) state = 0;
      std::free(der);
    }
    MDM_LOG(ORVANTA_LOG_NOTICE, "%s", state == 0 ? "the cert is not expired." : "the cert will expired.");
    MdmLock lock(&g_stCertConfigMng.stLock);
    g_stCertConfigMng.ulRenewState = state;
  }
  return rsp;
}

// ---- Certificate authority ----

MDM_CERT_REQ_S* MDM_CreateCertReq(const MDM_AUTOCERT_RSP_S* rsp) {
  // The DN must already have its variables replaced, as MDM_AutoCertConfigReq does; here it is
  // used as it stands.
  if (rsp == nullptr || rsp->pcCSRDN == nullptr) return nullptr;
  std::string challenge;
  if (rsp->pcChallengePassword != nullptr) {
    size_t n = 0;
    unsigned char* decoded =
        Tools_String_Base64DecodeStrict(rsp->pcChallengePassword, std::strlen(rsp->pcChallengePassword), &n, true);
    // A pass phrase that is not Base64 would go to the authority as noise.
    if (decoded == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_CreateCertReq, the challenge pass phrase does not decode");
      return nullptr;
    }
    // The decoded bytes need not end in a NUL, so the length is bounded by n. A NUL inside them
    // ends the pass phrase early.
    challenge.assign(reinterpret_cast<char*>(decoded), strnlen(reinterpret_cast<char*>(decoded), n));
    volatile unsigned char* p = decoded;
    // The decoded pass phrase is overwritten before its memory is returned to the heap.
    for (size_t i = 0; i < n; ++i) p[i] = 0;
    std::free(decoded);
  }
  ORVANTA_CERT_REQ_INFO_S info{};
  info.pcSubject = rsp->pcCSRDN;
  // This points into challenge, which must stay unchanged until the request is made. An empty pass
  // phrase is passed as null, like an absent one.
  info.pcChallengePwd = challenge.empty() ? nullptr : challenge.data();
  info.pcSubjectAltName = rsp->pcSAN != nullptr && rsp->pcSAN[0] != '\0' ? rsp->pcSAN : nullptr;
  ORVANTA_CERT_REQ_S* made = Orvanta_API_Cert_CreateCertReq(&info);
  // The wipe comes before the null check so that the failure path clears the pass phrase too.
  Wipe(&challenge);
  if (made == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_CreateCertReq, no request");
    return nullptr;
  }
  auto* req = static_cast<MDM_CERT_REQ_S*>(std::calloc(1, sizeof(MDM_CERT_REQ_S)));
  // The DN is encoded because the posted XML carries it in a data element.
  char* dn = Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(rsp->pcCSRDN),
                                      static_cast<unsigned int>(std::strlen(rsp->pcCSRDN)));
  if (req == nullptr || dn == nullptr) {
    std::free(req);
    std::free(dn);
    Orvanta_Cert_REQ_free(made);
    return nullptr;
  }
  req->ulOs = 0;
  req->pcDn = dn;
  // This is the length of the encoded text, not of the DN: the 10 characters of "CN=user001" count
  // as 16.
  req->ulDnLen = static_cast<uint32_t>(std::strlen(dn));
  // The texts change owner; the emptied record goes.
  req->pcCsr = made->pcCsr;
  req->ulCsrLen = made->ulCsrLen;
  req->pcPrivateKey = made->pcPrivateKey;
  req->ulPrivateKeyLen = made->ulPrivateKeyLen;
  req->pcPkcs8 = made->pcPkcs8;
  req->ulPkcs8Len = made->ulPkcs8Len;
  req->pcPublicKey = made->pcPublicKey;
  req->ulPublicKeyLen = made->ulPublicKeyLen;
  // Without this reset Orvanta_Cert_REQ_free would release texts that req now owns, and
  // MDM_CERT_REQ_free would release them again.
  made->pcCsr = made->pcPrivateKey = made->pcPkcs8 = made->pcPublicKey = nullptr;
  Orvanta_Cert_REQ_free(made);
  return req;
}

void MDM_CERT_REQ_free(MDM_CERT_REQ_S* req) {
  if (req == nullptr) return;
  std::free(req->pcDn);
  std::free(req->pcCsr);
  // Both forms of the private key go through the secret release; the DN, CSR and public key are
  // not secret.
  MDM_FreeSecret(req->pcPrivateKey);
  MDM_FreeSecret(req->pcPkcs8);
  std::free(req->pcPublicKey);
  std::free(req);
}

namespace {

// The form for a key that already exists, sent without a CSR. The DN must come in as Base64
// already.
std::string FourKeyBody(const char* dn, const char* privateKey, const char* publicKey) {
  return Mavlen_FormatText(
      "<xml><dict><key>OS</key><integer>%lu</integer><key>CSRDN</key><data>%s</data><key>PrivateKey</key>"
      "<data>%s</data><key>PublicKey</key><data>%s</data></dict></xml>",
      0ul, dn, privateKey, publicKey);
}

// The certificate (Base64 of its DER or PEM bytes) reads and carries the
// public key the request sent.
bool IssuedForKey(const char* certificate, const std::string& requestKey) {
  // An empty request key is refused outright, so a public key that could not be derived does not
  // pass as a match.
  if (certificate == nullptr || requestKey.empty()) return false;
  size_t n = 0;
  unsigned char* bytes = Tools_String_Base64DecodeStrict(certificate, std::strlen(certificate), &n, true);
  // Bytes that do not decode give no key text, and the function then answers false. Otherwise the
  // two key texts must be identical.
  Text key(bytes != nullptr ? Orvanta_Cert_X509_GetPublicKeyText(bytes, static_cast<int>(n)) : nullptr);
  std::free(bytes);
  return key && requestKey == key.get();
}

bool StoredFileExists(const char* relativePath) {
  // The whole file is read just to learn whether it exists. The text may be a private key, so it
  // is freed as a secret.
  char* text = MDM_ReadSecurityFile(relativePath);
  const bool found = text != nullptr;
  MDM_FreeSecret(text);
  return found;
}

}  // namespace

MDM_CERT_CFCA_RSP_S* MDM_ApplyCfcaCert(const MDM_AUTOCERT_RSP_S* rsp, const char* userName, const char* deviceId) {
  if (rsp == nullptr) return nullptr;
  // A certificate that comes back after a clean-up is the previous user's.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  // The request is made even when an existing key is used below, because its encoded DN goes into
  // each form of the body. The owner frees it on every return.
  std::unique_ptr<MDM_CERT_REQ_S, void (*)(MDM_CERT_REQ_S*)> req(MDM_CreateCertReq(rsp), MDM_CERT_REQ_free);
  if (!req) return nullptr;
  char user[64] = "";
  char session[64] = "";
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  // A device ID of up to 9 characters is replaced by the Wi-Fi UUID: "123456789" is replaced,
  // "1234567890" is kept.
  const std::string device = deviceId != nullptr && std::strlen(deviceId) > 9 ? deviceId : MDM_GetUUIDForWifi();
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_ApplyCfcaCert for %s", userName != nullptr ? userName : "");
  std::string url = GatewayUrl(
      Mavlen_FormatText("applycfcacert.html?UserID=%s&SessionID=%s&DeviceID=%s&", user, session, device.c_str()));

  std::string body;
  // Remembers that the new key was sent, which later decides whether the private key file is
  // written.
  bool fiveKeys = false;
  // The public key the request sends: the issued certificate must carry it.
  std::string requestKey;
  KeySpace_CertInfo held;
  // The key is chosen in a fixed order: the key space's, then the stored one if certificate, DN
  // and key files all exist, then the new one from the request.
  if (KeySpaceCert(&held)) {
    Text pub(held.pcPriv != nullptr ? Orvanta_API_Cert_GetDecodePubKeyFromPriKey(
                                          reinterpret_cast<const unsigned char*>(held.pcPriv),
                                          static_cast<int>(std::strlen(held.pcPriv)))
                                    : nullptr);
    // If no public key can be derived this stays empty, and IssuedForKey will refuse whatever
    // certificate comes back.
    requestKey = pub ? pub.get() : "";
    body = FourKeyBody(req->pcDn, held.pcPriv != nullptr ? held.pcPriv : "", requestKey.c_str());
    FreeCertInfo(&held);
  } else if (StoredFileExists(MDM_SECFILE_CERT) && StoredFileExists(MDM_SECFILE_DN) &&
             StoredFileExists(MDM_SECFILE_PRIVATEKEY)) {
    Secret stored(MDM_ReadSecurityFile(MDM_SECFILE_PRIVATEKEY));
    // The RSA markers are put around the stored text first, and the same PEM text serves both the
    // derivation and the body.
    Secret pem(MDM_AddStringHeadAndTailAndEnterKey(stored.get(), MDM_PEM_RSA_HEAD, MDM_PEM_RSA_TAIL));
    Text pub(pem ? Orvanta_API_Cert_GetDecodePubKeyFromPriKey(reinterpret_cast<const unsigned char*>(pem.get()),
                                                               static_cast<int>(std::strlen(pem.get())))
                 : nullptr);
    requestKey = pub ? pub.get() : "";
    body = FourKeyBody(req->pcDn, pem ? pem.get() : "", requestKey.c_str());
  } else {
    fiveKeys = true;
    requestKey = req->pcPublicKey != nullptr ? req->pcPublicKey : "";
    body = Mavlen_FormatText(
        "<xml><dict><key>OS</key><integer>%lu</integer><key>CSRDN</key><data>%s</data><key>PrivateKey</key>"
        "<data>%s</data><key>PublicKey</key><data>%s</data><key>CSR</key><data>%s</data></dict></xml>",
        0ul, req->pcDn, req->pcPrivateKey, req->pcPublicKey, req->pcCsr);
  }

  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  const int32_t rc = buffer ? Mavlen_Conn_HttpPost(url.data(), body.c_str(), buffer.get()) : 1;
  // The body contains the private key, so it is wiped straight after the post, before any return.
  Wipe(&body);
  // Without a buffer rc is 1, so the first test ends the condition before buffer is dereferenced.
  if (rc != 0 || buffer->ulStatus != 200 || buffer->pcBody == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyCfcaCert, the request failed (%d, %u)", rc, buffer ? buffer->ulStatus : 0);
    return nullptr;
  }
  auto* reply = static_cast<MDM_CERT_CFCA_RSP_S*>(createDictStruct(buffer->pcBody, g_MdmCertCfcaRspMpt,
                                                                     sizeof(MDM_CERT_CFCA_RSP_S)));
  if (reply == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyCfcaCert, the reply does not parse");
    return nullptr;
  }
  if (reply->lResult == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyCfcaCert, FailedReason %d", reply->lFailedReason);
    MDM_FreeCfcaRsp(reply);
    return nullptr;
  }
  // The check stands before the first write, so a foreign certificate leaves the existing files as
  // they were.
  if (!IssuedForKey(reply->pcCertificateFile, requestKey)) {
    MDM_LOG(ORVANTA_LOG_ERR,
            "MDM_ApplyCfcaCert, the certificate is unreadable or not for the request's key; nothing stored");
    MDM_FreeCfcaRsp(reply);
    return nullptr;
  }
  bool stored = false;
  // The writes run under the fence for the generation taken at the start. They form a chain in
  // which a failure skips the rest: if the certificate is not written, the key files are not
  // touched.
  const bool current = Mavlen_Cleanup_Fenced(generation, "MDM_ApplyCfcaCert, the certificate", [&] {
    stored = MDM_SaveCertDN(rsp->pcCSRDN) == 0;
    stored = stored && reply->pcCertificateFile != nullptr &&
             MDM_WriteSecurityFile(MDM_SECFILE_CERT, reply->pcCertificateFile) == 0;
    // Only a new key is written. With an existing key the certificate belongs to that one, and
    // writing the request's key would part the stored pair.
    if (stored && fiveKeys) stored = MDM_WriteSecurityFile(MDM_SECFILE_PRIVATEKEY, req->pcPrivateKey) == 0;
    stored = stored && MDM_WriteSecurityFile(MDM_SECFILE_PKCS8, req->pcPkcs8) == 0;
  });
  // This is tested before stored, which means something only if the fence let the writes run.
  if (!current) {
    MDM_FreeCfcaRsp(reply);
    return nullptr;
  }
  if (!stored) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ApplyCfcaCert, the certificate files were not stored");
    MDM_FreeCfcaRsp(reply);
    return nullptr;
  }
  return reply;
}

uint32_t MDM_CertAutoProcess(const MDM_AUTOCERT_RSP_S* rsp, const char* userName, const char* deviceId) {
  MDM_CERT_CFCA_RSP_S* reply = MDM_ApplyCfcaCert(rsp, userName, deviceId);
  if (reply == nullptr) return 1;
  MdmLock lock(&g_stCertConfigMng.stLock);
  // A due renewal is marked as done, so the next MDM_ProcAutoCertConfig does not apply again on
  // its account. States 0 and 1 stay as they are.
  if (g_stCertConfigMng.ulRenewState == 2) g_stCertConfigMng.ulRenewState = 1;
  // The old profile request and the old reply leave within one hold of the lock, so no other
  // thread finds them beside the new certificate.
  MDM_FreeProfileReq(g_stCertConfigMng.pstProfileReq);
  g_stCertConfigMng.pstProfileReq = nullptr;
  MDM_FreeCfcaRsp(g_stCertConfigMng.pstCfcaRsp);
  // The record owns the reply from here on.
  g_stCertConfigMng.pstCfcaRsp = reply;
  return 0;
}

void MDM_ProcAutoCertConfig(void) {
  // rsp points into the record, and the lock keeps MDM_CertConfig_SetAutoCertRsp from freeing it
  // during the request. MDM_CertAutoProcess takes the same lock again, which works only because it
  // is recursive.
  MdmLock lock(&g_stCertConfigMng.stLock);
  const MDM_AUTOCERT_RSP_S* rsp = g_stCertConfigMng.pstAutoCertRsp;
  if (rsp == nullptr || (rsp->lAutoCertConfig != 1 && rsp->lVpnAutoCertConfig != 1)) return;
  // All three conditions must hold to skip the application. With first login 0 and a stored
  // automatic configuration, state 0 or 1 returns here, while state 2 goes on to renew.
  if (g_stCertConfigMng.ulFirstLogin != 1 && MDM_GetLastAutoCertConfig() == 1 && g_stCertConfigMng.ulRenewState != 2) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_ProcAutoCertConfig, the certificate is current");
    return;
  }
  char user[288] = "";
  char device[64] = "";
  Mavlen_Main_CopyUserName(user, sizeof user);
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  // On failure the record keeps its earlier reply and renewal state, so a due renewal is tried
  // again at the next call.
  if (MDM_CertAutoProcess(rsp, user, device) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_ProcAutoCertConfig, no certificate");
}
