// Small stores and accessors beside the policy: the pending MDM values and
// the plain "mdmmaincfg" file, the net-change flag and the policy getters.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log/log_service.h"
#include "security/doclist/mavlen.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/record_priv.h"
#include "workbench/policy/policy.h"

// Pending MDM server URL, certificate uid and port sit in fixed global buffers, and one formatter
// turns them into the text of a plain config file. The setters fill the URL and the uid, the save
// replaces the file with that text, and the change check compares the same text with what is on
// disk. Because both paths share the formatter, an unchanged set of values compares equal byte for
// byte. The remaining functions read flags and settings from the policy, gateway and context
// globals, some of them under a mutex.
char g_acTmpMdmServerUrl[128] = {};
char g_acTmpMdmCertUid[128] = {};
char g_acTmpMdmSslPort[16] = {};
// Starts at 1; being atomic, it can be set and read from different threads without a lock.
std::atomic<uint32_t> g_ulNetChangeEnableFlg{1};

namespace {

// Text length without the terminator, so buffers are one byte larger. Full pending buffers need
// 127 + 127 + 15 characters plus 44 of fixed text, 313 in all.
constexpr uint32_t kMdmMainCfgMax = 511;

std::string MdmMainCfgPath() { return std::string(g_homePath) + "/Orvanta/mdmmaincfg"; }

// What the pending values would write; false when it does not fit.
bool MdmMainCfgContent(char (&out)[kMdmMainCfgMax + 1]) {
  // Port "443" gives two lines; "8443" adds a third, mdmsslport=8443;.
  const int n = std::strcmp(g_acTmpMdmSslPort, "443") == 0
                    ? std::snprintf(out, sizeof(out), "mdmserverurl=%s;\r\nmdmcertuid=%s;\r\n", g_acTmpMdmServerUrl,
                                    g_acTmpMdmCertUid)
                    : std::snprintf(out, sizeof(out), "mdmserverurl=%s;\r\nmdmcertuid=%s;\r\nmdmsslport=%s;\r\n",
                                    g_acTmpMdmServerUrl, g_acTmpMdmCertUid, g_acTmpMdmSslPort);
  // snprintf returns the length it wanted to write, so a value above 511 means the text was cut.
  // The sign is tested before the cast.
  return n >= 0 && static_cast<uint32_t>(n) <= kMdmMainCfgMax;
}

uint32_t SetPending(char (&dest)[128], const char* text, uint32_t length, const char* what) {
  if (text == nullptr) return 1;
  // At most 127 characters leave room for the terminator in 128. A refused value leaves the old
  // one in place.
  if (length < 1 || length > 127) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "the %s value length  %d is illeage.", what, static_cast<int>(length));
    return 1;
  }
  std::memcpy(dest, text, length);
  dest[length] = '\0';
  return 0;
}

}  // namespace

// ---- Pending MDM values and "mdmmaincfg" ----

uint32_t Orvanta_API_SetTmpMDMServerUrl(const char* text, uint32_t length) {
  return SetPending(g_acTmpMdmServerUrl, text, length, "MDMServerUrl");
}

uint32_t Orvanta_API_SetTmpMDMCertUid(const char* text, uint32_t length) {
  return SetPending(g_acTmpMdmCertUid, text, length, "MDMCertUid");
}

void Orvanta_API_SaveMdmCertUidAndServerUrl(void) {
  // Both values must be present; otherwise the existing file is left untouched.
  if (g_acTmpMdmServerUrl[0] == '\0' || g_acTmpMdmCertUid[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR,
               "Orvanta_API_SaveMdmMainCfgInfo g_acTmpMdmServerUrl or  g_acTmpMdmCertUid is empty.");
    return;
  }
  char content[kMdmMainCfgMax + 1];
  // Stays 1 when the content does not fit, so the log reports a failure although no write was
  // tried.
  uint32_t rc = 1;
  const std::string path = MdmMainCfgPath();
  if (MdmMainCfgContent(content)) {
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "the acFileInfo is %s, the acPath is %s.", content, path.c_str());
    rc = orv::mavlen::ReplacePlainFile(path.c_str(), content);
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_SaveMdmMainCfgInfo the ret is %d.", static_cast<int>(rc));
}

// Returns 1 when the file differs or cannot be read, and 0 when it matches, does not exist or
// nothing is pending.
uint32_t Orvanta_API_CheckMdmMainCfgChange(void) {
  const std::string path = MdmMainCfgPath();
  if (Orvanta_Service_IsExist(path.c_str()) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "in Orvanta_API_CheckMdmMainCfgChange there is no mdmcfg file.");
    return 0;
  }
  if (g_acTmpMdmServerUrl[0] == '\0' && g_acTmpMdmCertUid[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "server url and cert uid are empty.");
    return 0;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "the file is exist, but couldn't be readed!");
    return 1;
  }
  uint32_t size = 0;
  char* old = nullptr;
  // The steps run in order and stop at the first failure. The extra zeroed byte terminates the
  // text, and old is still null if the allocation was not reached, which free accepts.
  if (Orvanta_API_GetFileLen(fd, &size) != 0 || (old = static_cast<char*>(std::calloc(size + 1, 1))) == nullptr ||
      Orvanta_API_ReadFile(fd, size, old) != 0) {
    close(fd);
    std::free(old);
    return 1;
  }
  close(fd);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "in Orvanta_API_CheckMdmMainCfgChange the acFileInfo is %s, the acPath is %s.", old,
             path.c_str());
  char content[kMdmMainCfgMax + 1];
  // strcmp stops at the first zero byte, so the length test catches a file that has more bytes
  // after one.
  const bool same = MdmMainCfgContent(content) && std::strlen(old) == size && std::strcmp(old, content) == 0;
  std::free(old);
  if (same) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "in Orvanta_API_CheckMdmMainCfgChange the result is equal.");
    return 0;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "in Orvanta_API_CheckMdmMainCfgChange the new mdmcfg is not equal to old.");
  return 1;
}

// ---- Net-change flag ----

void Orvanta_API_SetNetChangeEnableFlg(uint32_t value) { g_ulNetChangeEnableFlg.store(value); }
uint32_t Orvanta_API_GetNetChangeEnableFlg(void) { return g_ulNetChangeEnableFlg.load(); }

// ---- Policy accessors ----

uint32_t Mavlen_API_GetMdmEnablePolicy(void) { return g_stMavlenPolicyCfgSave.ulMdmEnable == 1 ? 0 : 1; }

// The result is inverted: a stored 1 returns 0, anything else returns 1.
uint32_t Mavlen_API_GetPostLocationEn(void) {
  std::lock_guard parse(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfgSave.ulPostLocationEn == 1 ? 0 : 1;
}

uint32_t Orvanta_API_GetMailServerType(void) {
  const uint32_t manual = g_stMavlenGatewayCfg.ulMailServerManualEnable;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Get UI Mail Server Manual Enable Cfg Flg is[%d]!", static_cast<int>(manual));
  if (manual == 1) return g_stMavlenGatewayCfg.ulServerType;
  // The rule array is freed and replaced under this mutex, so the pointer must be read and used
  // while holding it.
  std::lock_guard lk(g_mtMavlenCTX);
  const MAVLEN_MAILSERVER_RULE_S* rule = g_stMavlenCTX.pstGatewayRules;
  return rule != nullptr && g_stMavlenCTX.ulGatewayRuleNum.load() > 0 ? rule->ulServerType : 0;
}

// Gives 0 only without manual configuration, with at least two rules and a first rule whose server
// type is not 1.
uint32_t Orvanta_API_GetAutoDiscoverEnableCfgFlg(void) {
  if (g_stMavlenGatewayCfg.ulMailServerManualEnable != 0) return 1;
  std::lock_guard lk(g_mtMavlenCTX);
  const MAVLEN_MAILSERVER_RULE_S* rule = g_stMavlenCTX.pstGatewayRules;
  if (g_stMavlenCTX.ulGatewayRuleNum.load() < 2 || rule == nullptr || rule->ulServerType == 1) return 1;
  return 0;
}

// Points into the live policy, not at a copy, so the caller must not free it.
char* Orvanta_API_GetLowestVersionConf(void) { return g_stMavlenPolicyCfg.acClientLowestVersion; }

