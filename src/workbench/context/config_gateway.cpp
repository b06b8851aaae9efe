// The gateway settings ("gateway") and the mail-server settings inside them.
#include <cstdlib>
#include <cstring>

#include "base/log/log_service.h"
#include "security/fsm/fsm.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/context.h"
#include "workbench/context/record_priv.h"
#include "workbench/context/text.h"

using namespace orv::mavlen;
using Gateway = MAVLEN_GATEWAY_CFG_S;

namespace {

// Loads, applies and saves the gateway record, mail-server settings included. Reading runs
// ReadGatewayRecord on the records of the file and overwrites just the fields whose keys are
// present; writing builds one full record text and replaces the file with it. The tables
// kMailNumbers and kMailTexts serve both the stored record and the request sent by a screen. The
// record in effect is g_stMavlenGatewayCfg: Mavlen_API_GatewayConfigInit fills it at the start,
// and Mavlen_API_SetGatewayConfig changes it first and then saves it if a user key is set.
template <size_t N>
void CopyIfPresent(chash* record, const char* key, char (&field)[N], uint32_t most) {
  // The limit counts characters without the terminator, so the size passed on is one more: 127
  // becomes 128.
  if (const char* value = Orvanta_etpan_db_entry_get_value(record, key)) CopyCut(field, most + 1, value);
}

// An absent key leaves the field as it was, so the caller must have set a sensible value before.
void NumberIfPresent(chash* record, const char* key, uint32_t& field) {
  if (const char* value = Orvanta_etpan_db_entry_get_value(record, key)) field = ToNumber(value);
}

// Returns true in every case, so ReadRecords goes on to the last record. With several records in a
// file, a later one overrides an earlier one key by key: if the first holds internetPort and
// loginMode and the second just loginMode, the port of the first stays.
bool ReadGatewayRecord(chash* record, Gateway* g) {
  CopyIfPresent(record, "internetAddress", g->acInternetAddress, 127);
  CopyIfPresent(record, "internetDomAddress", g->acInternetDomAddress, 127);
  CopyIfPresent(record, "intranetAddress", g->acIntranetAddress, 127);
  CopyIfPresent(record, "intranetDomAddress", g->acIntranetDomAddress, 127);
  CopyIfPresent(record, "domainName", g->acDomainName, 63);
  CopyIfPresent(record, "emailAddress", g->acEmailAddress, 255);
  CopyIfPresent(record, "PhotoFileMD5", g->acPhotoFileMD5, 35);
  NumberIfPresent(record, "internetPort", g->ulInternetPort);
  NumberIfPresent(record, "intranetPort", g->ulIntranetPort);
  NumberIfPresent(record, "intranetEnable", g->ulIntranetEnable);
  NumberIfPresent(record, "autoLock", g->ulAutoLock);
  NumberIfPresent(record, "passwordLock", g->ulPasswordLock);
  NumberIfPresent(record, "loginMode", g->ulLoginMode);
  NumberIfPresent(record, "encryptMode", g->ulEncryptMode);
  NumberIfPresent(record, "kvyAuth", g->ulKvyAuth);
  NumberIfPresent(record, "mailAddressSign", g->ulUIMailAddressCfgFlag);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<MDFG> Mavlen_GatewayConfigRead pstMavlenGatewayCfg->ulUIMailAddressCfgFlag = %lu",
             static_cast<unsigned long>(g->ulUIMailAddressCfgFlag));
  // Takes the nine numbers and seven texts of the mail tables from the same record.
  Orvanta_GetUIMailServerCfgFromDB(record, g);
  NumberIfPresent(record, "mailEn", g->ulMailEn);
  NumberIfPresent(record, "browserEn", g->ulBrowserEn);
  NumberIfPresent(record, "calendarEn", g->ulCalendarEn);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_GatewayConfigRead mailEn:%d,browserEn:%d,calendarEn:%d", int(g->ulMailEn),
             int(g->ulBrowserEn), int(g->ulCalendarEn));
  NumberIfPresent(record, "whetherOldGateWayState", g->ulWhetherOldGateWayState);
  NumberIfPresent(record, "logLevelEn", g->ulLogLevelEn);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_GatewayConfigRead logLevelEn:%d", int(g->ulLogLevelEn));
  return true;
}

// Gives AddInt the signed form of an unsigned field: UINT32_MAX, the preset of ulMailEn, is passed
// on as -1.
int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// The mail-server settings a screen may send, with their place in the record.
struct MailNumber {
  const char* key;
  // A member pointer, so one loop can reach a different field for each row through
  // gateway->*k.field.
  uint32_t Gateway::*field;
};
// A new row is picked up by the file reader and the screen request alike, but
// Mavlen_GatewayConfigWrite lists its keys by hand and needs its own line, or the value is lost at
// the next save.
constexpr MailNumber kMailNumbers[] = {
    {"mailServerManualEnable", &Gateway::ulMailServerManualEnable},
    {"sendPort", &Gateway::ulSendPort},
    {"sendSecureType", &Gateway::ulSendSecureType},
    {"recvType", &Gateway::ulRecvType},
    {"recvPort", &Gateway::ulRecvPort},
    {"recvSecureType", &Gateway::ulRecvSecureType},
    {"serverType", &Gateway::ulServerType},
    {"easSSLEnable", &Gateway::ulEasSSLEnable},
    {"easPort", &Gateway::ulEasPort},
};
struct MailText {
  const char* key;
  // Fits just members that are arrays of exactly 128 bytes, which is what lets the loops pass a
  // fixed 128 to CopyCut.
  char (Gateway::*field)[128];
  // The name shown in the log; it differs from the key in the last two rows.
  const char* log;
};
// The keys are the names used in the file and in requests. Changing the spelling of one, such as
// severGroupName, makes values stored under the old spelling unreachable.
constexpr MailText kMailTexts[] = {
    {"severGroupName", &Gateway::acSeverGroupName, "severGroupName"},
    {"sendAddr", &Gateway::acSendAddr, "sendAddr"},
    {"sendCertPath", &Gateway::acSendCertPath, "sendCertPath"},
    {"recvAddr", &Gateway::acRecvAddr, "recvAddr"},
    {"recvCert", &Gateway::acRecvCert, "recvCert"},
    {"easServerAddress", &Gateway::acEasServerAddress, "eas server address"},
    {"travelerPath", &Gateway::acTravelerPath, "notes traveler work path"},
};

}  // namespace

uint32_t Orvanta_GetUIMailServerCfgFromDB(chash* record, MAVLEN_GATEWAY_CFG_S* gateway) {
  // ReadRecords has checked the reader pointer before it visits a record; the test here covers
  // callers that bring a record of their own.
  if (record == nullptr || gateway == nullptr || Orvanta_etpan_db_entry_get_value == nullptr) return 1;
  for (const MailNumber& k : kMailNumbers) NumberIfPresent(record, k.key, gateway->*k.field);
  for (const MailText& k : kMailTexts) {
    if (const char* value = Orvanta_etpan_db_entry_get_value(record, k.key)) CopyCut(gateway->*k.field, 128, value);
  }
  return 0;
}

// Changes the given struct in memory and saves nothing. A setting the request does not carry keeps
// its value, so a screen may send a part of the settings.
uint32_t Orvanta_API_ProcMailServerCfgFromUI(const char* request, MAVLEN_GATEWAY_CFG_S* gateway) {
  if (request == nullptr || gateway == nullptr) return 1;
  for (const MailNumber& k : kMailNumbers) {
    if (char* value = Mavlen_GetReqContent(request, k.key)) {
      gateway->*k.field = ToNumber(value);
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Proc Mail Serve rCfg From UI, %s: %d!", k.key, int(gateway->*k.field));
      // The text belongs to this function and is freed in each round, after the number has been
      // taken from it.
      std::free(value);
    }
  }
  for (const MailText& k : kMailTexts) {
    if (char* value = Mavlen_GetReqContent(request, k.key)) {
      // Copied before the free below; the log line then prints the stored, possibly cut, text.
      CopyCut(gateway->*k.field, 128, value);
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Proc Mail Serve rCfg From UI, %s: %s!", k.log, gateway->*k.field);
      std::free(value);
    }
  }
  return 0;
}

// Fields without a key in the file keep what the caller put there. A file that can be read but
// holds no record returns 0 and changes nothing.
uint32_t Mavlen_GatewayConfigRead(const char* path, MAVLEN_GATEWAY_CFG_S* gateway) {
  if (path == nullptr || gateway == nullptr) return 1;
  return ReadRecords(path, "Mavlen_GatewayConfigRead",
                     [gateway](chash* record) { return ReadGatewayRecord(record, gateway); });
}

uint32_t Mavlen_GatewayConfigWrite(const char* path, const MAVLEN_GATEWAY_CFG_S* gateway) {
  if (path == nullptr || gateway == nullptr) return 1;
  // The folders come first because the gateway file lies in one of them; a failure ends the save
  // before the old file is touched.
  const uint32_t dirs = Mavlen_Dir_Init();
  if (dirs != 0) return dirs;
  const Gateway& g = *gateway;
  RecordText t;
  // The text replaces the whole file, so a field left out here is gone after the next save. Each
  // key must match the one used by ReadGatewayRecord or the mail tables, or the reader will not
  // find it.
  t.Add("internetAddress", g.acInternetAddress)
      .Add("internetDomAddress", g.acInternetDomAddress)
      .Add("intranetAddress", g.acIntranetAddress)
      .Add("intranetDomAddress", g.acIntranetDomAddress)
      .AddInt("internetPort", Signed(g.ulInternetPort))
      .AddInt("intranetPort", Signed(g.ulIntranetPort))
      .AddInt("intranetEnable", Signed(g.ulIntranetEnable))
      .Add("domainName", g.acDomainName)
      .AddInt("autoLock", Signed(g.ulAutoLock))
      .AddInt("passwordLock", Signed(g.ulPasswordLock))
      .AddInt("loginMode", Signed(g.ulLoginMode))
      .AddInt("encryptMode", Signed(g.ulEncryptMode))
      .Add("emailAddress", g.acEmailAddress)
      .Add("PhotoFileMD5", g.acPhotoFileMD5)
      .AddInt("kvyAuth", Signed(g.ulKvyAuth))
      .AddInt("mailServerManualEnable", Signed(g.ulMailServerManualEnable))
      .Add("severGroupName", g.acSeverGroupName)
      .Add("sendAddr", g.acSendAddr)
      .Add("sendCertPath", g.acSendCertPath)
      .AddInt("sendPort", Signed(g.ulSendPort))
      .AddInt("sendSecureType", Signed(g.ulSendSecureType))
      .Add("recvAddr", g.acRecvAddr)
      .AddInt("recvType", Signed(g.ulRecvType))
      .Add("recvCert", g.acRecvCert)
      .AddInt("recvPort", Signed(g.ulRecvPort))
      .AddInt("recvSecureType", Signed(g.ulRecvSecureType))
      .AddInt("serverType", Signed(g.ulServerType))
      .Add("easServerAddress", g.acEasServerAddress)
      .Add("travelerPath", g.acTravelerPath)
      .AddUlong("easSSLEnable", g.ulEasSSLEnable)
      .AddUlong("easPort", g.ulEasPort)
      .AddUlong("mailAddressSign", g.ulUIMailAddressCfgFlag)
      .AddInt("mailEn", Signed(g.ulMailEn))
      .AddInt("browserEn", Signed(g.ulBrowserEn))
      .AddInt("calendarEn", Signed(g.ulCalendarEn))
      .AddInt("whetherOldGateWayState", Signed(g.ulWhetherOldGateWayState))
      .AddInt("logLevelEn", Signed(g.ulLogLevelEn));
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_GatewayConfigWrite, logLevelEn: %d!", int(g.ulLogLevelEn));
  return ReplaceStoreFile(path, t.Text());
}

uint32_t Mavlen_API_GatewayConfigInit(void) {
  Gateway& g = g_stMavlenGatewayCfg;
  if (Mavlen_GatewayConfigRead(GatewayPath().c_str(), &g) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to read gateway config from file!");
    // A failed read has visited no record, so the struct still holds what was in memory before. It
    // is cleared first to keep old values from mixing with the defaults below.
    g = Gateway{};
    g.ulLoginMode = 1;
    g.ulInternetPort = 443;
    g.ulIntranetPort = 443;
    // Set after the clearing, which would leave 0; these three start with a value that is neither
    // 0 nor 1.
    g.ulMailEn = UINT32_MAX;
    g.ulBrowserEn = UINT32_MAX;
    g.ulCalendarEn = UINT32_MAX;
  }
  // Just the exact value 1 turns debug logging on. After a failed read the field is 0, so the
  // level becomes WARN.
  if (g.ulLogLevelEn == 1) {
    Orvanta_API_SetLoglevel(ORVANTA_LOG_DEBUG);
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<MDFG> GatewayConfigRead Orvanta_API_SetLoglevel DEBUG ON!");
  } else {
    Orvanta_API_SetLoglevel(ORVANTA_LOG_WARN);
  }
  if (g.acEmailAddress[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<MDFG> GatewayConfigRead email address is NULL!");
    // Overrides the value read from the file, in memory only, until the record is next written.
    g.ulUIMailAddressCfgFlag = 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<MDFG> Read GatewayCfg OK!");
  return 0;
}

uint32_t Mavlen_API_SetGatewayConfig(const MAVLEN_GATEWAY_CFG_S* gateway) {
  if (gateway == nullptr) return 1;
  // The caller may pass back the pointer from Mavlen_API_GetGatewayConfig after changing the
  // record in place; then there is nothing to copy.
  if (gateway != &g_stMavlenGatewayCfg) g_stMavlenGatewayCfg = *gateway;
  // Before the first sign-in no user's key is set and the store can keep
  // nothing: the record is in effect in memory, and the login writes it to
  // its file once the key is set. Answering failure here left a fresh
  // install's login screen without the configured gateway address.
  uint8_t key[64];
  // What counts is the return code, 0 when a key is set; the key bytes themselves are not used.
  const bool keyed = FSM_GetSteadyKey(key) == 0;
  std::memset(key, 0, sizeof key);
  if (!keyed) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SetGatewayConfig: no user key yet, the record is kept in memory");
    return 0;
  }
  // Memory has already been changed, so after a failed write the new settings are in effect
  // although the caller gets an error.
  return Mavlen_GatewayConfigWrite(GatewayPath().c_str(), gateway);
}

// Saves the record in memory as it stands. Unlike Mavlen_API_SetGatewayConfig it does not ask for
// a user key first; the result of the write goes back to the caller.
uint32_t Mavlen_API_SyncGatewayConfigToFile(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "SyncGatewayConfigToFile : Begin to sync config to file");
  auto* copy = static_cast<Gateway*>(std::malloc(sizeof(Gateway)));
  if (copy == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "SyncGatewayConfigToFile : out of memory");
    return 1;
  }
  std::memcpy(copy, &g_stMavlenGatewayCfg, sizeof(Gateway));
  const uint32_t rc = Mavlen_GatewayConfigWrite(GatewayPath().c_str(), copy);
  std::free(copy);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "SyncGatewayConfigToFile : Finish syncing config to file path");
  return rc;
}

// Gives out the live record, not a copy: a change through the pointer takes effect at once but
// reaches the file with the next write.
MAVLEN_GATEWAY_CFG_S* Mavlen_API_GetGatewayConfig(void) { return &g_stMavlenGatewayCfg; }

// Not a plain getter: each call first refreshes the address in the login context from the gateway
// record, then returns the context's own buffer, which the caller must not free.
char* Mavlen_Main_GetEmailAddress(void) {
  // The network state goes to the log and does not affect the result.
  if (g_stMavlenGatewayCfg.ulUIMailAddressCfgFlag != 0 && Tavrin_GetNetState != nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_GetEmailAddress NetStat = %d", int(Tavrin_GetNetState()));
  }
  std::lock_guard lk(g_mtMavlenCTX);
  // Copies as many bytes as the target holds, so the gateway field must be at least as large.
  std::memcpy(g_stMavlenCTX.acEmailAddr, g_stMavlenGatewayCfg.acEmailAddress, sizeof g_stMavlenCTX.acEmailAddr);
  return g_stMavlenCTX.acEmailAddr;
}
