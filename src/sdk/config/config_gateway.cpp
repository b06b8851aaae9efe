// GatewayConfig and AppAuthResult: the gateway's addresses and the last
// application-authentication result.
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/config/config_files.h"
#include "security/fsm/fsm.h"

using namespace orv::sdk::config;

namespace {

// Keeps two records, the gateway's addresses and the application-authentication verdict, both as a
// published in-memory record and as a record file. Loading reads the file into a table, fills a
// fresh record and publishes it; saving goes the other way, publishing the new record first and
// then calling the matching Sync function, which writes whatever is published at that moment. The
// key strings are the contract between the two directions, so a key renamed on one side makes the
// stored value read as absent.
constexpr const char* kGatewayConfig = "GatewayConfig";
constexpr const char* kAppAuthResult = "AppAuthResult";

// The pointer reaches into the optional's own string, so it holds just as long as that optional is
// alive and unchanged. An absent text becomes "" because "%s" must not be given null.
const char* Show(const std::optional<std::string>& s) { return s ? s->c_str() : ""; }

}  // namespace

// An absent file counts as success and publishes null, so the getter then has no record to give.
// An unreadable file returns 1 before anything is published, which leaves the earlier record in
// place.
int Orvanta_SDK_Config_LoadGatewayConfig(void) {
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  HashPtr table;
  if (ReadRecordFile(kGatewayConfig, &table) != 0) return 1;
  if (!table) {
    TLOG(DIAG_LEVEL_NOTICE, "LoadGatewayConfig : Gateway config file not exist: first use!");
    PublishGateway(nullptr);
    return 0;
  }
  // The record is filled completely before it is published, so readers do not meet a half-loaded
  // one.
  auto r = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
  const TOOLS_HASH_S* t = table.get();
  r->internetAddress = TableText(t, "internetAddress");
  r->intranetAddress = TableText(t, "intranetAddress");
  r->internetTunnelAddress = TableText(t, "internetTunnelAddress");
  r->intranetTunnelAddress = TableText(t, "intranetTunnelAddress");
  // An absent port becomes 0, so it cannot be told from a stored 0; an absent address, by
  // contrast, stays nullopt.
  r->ulInternetPort = TableNumber(t, "internetPort").value_or(0);
  r->ulIntranetPort = TableNumber(t, "intranetPort").value_or(0);
  r->ulInternetTunnelPort = TableNumber(t, "internetTunnelPort").value_or(0);
  r->ulIntranetTunnelPort = TableNumber(t, "intranetTunnelPort").value_or(0);
  PublishGateway(std::move(r));
  return 0;
}

// Returns 1 when nothing is published or a value cannot be added, 3 when the table cannot be
// created, and otherwise the result of the file write.
int Orvanta_SDK_Config_SyncGatewayConfig(void) {
  auto g = Orvanta_SDK_Config_GetGatewayConfig();
  if (!g) return 1;
  HashPtr table = NewTable();
  if (!table) return 3;
  TOOLS_HASH_S* t = table.get();
  // The chain stops at the first failed add and the file is then not written, so a partly filled
  // table does not replace the stored one. An absent address adds no key and therefore loads back
  // as absent.
  const bool ok = AddText(t, "internetAddress", g->internetAddress) &&
                  AddText(t, "intranetAddress", g->intranetAddress) &&
                  AddText(t, "internetTunnelAddress", g->internetTunnelAddress) &&
                  AddText(t, "intranetTunnelAddress", g->intranetTunnelAddress) &&
                  Tools_API_Hash_AddKeyNum(t, "internetPort", g->ulInternetPort) == 0 &&
                  Tools_API_Hash_AddKeyNum(t, "intranetPort", g->ulIntranetPort) == 0 &&
                  Tools_API_Hash_AddKeyNum(t, "internetTunnelPort", g->ulInternetTunnelPort) == 0 &&
                  Tools_API_Hash_AddKeyNum(t, "intranetTunnelPort", g->ulIntranetTunnelPort) == 0;
  if (!ok) return 1;
  return WriteRecordFile(kGatewayConfig, t);
}

// The new record is published before it is written, so a failed write returns an error while the
// process already works with the new addresses.
int Orvanta_SDK_Config_SaveGatewayConfig(const ORVANTA_GATEWAY_INFO_S* info) {
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  if (info == nullptr) return 1;
  auto r = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
  r->internetAddress = Text(info->pcInternetAddress);
  r->ulInternetPort = info->ulInternetPort;
  r->intranetAddress = Text(info->pcIntranetAddress);
  r->ulIntranetPort = info->ulIntranetPort;
  // The tunnel endpoints are copies of the plain ones: internet "gw" with port 443 also gives
  // internet tunnel "gw" with port 443. They are still stored under their own keys, and loading
  // reads them separately.
  r->internetTunnelAddress = r->internetAddress;
  r->ulInternetTunnelPort = r->ulInternetPort;
  r->intranetTunnelAddress = r->intranetAddress;
  r->ulIntranetTunnelPort = r->ulIntranetPort;
  TLOG(DIAG_LEVEL_NOTICE,
       "SaveGatewayConfig : begin to save gateway config, internet[%s:%lu], intranet[%s:%lu], "
       "intertunnel[%s:%lu],intratunnel[%s:%lu]",
       Show(r->internetAddress), static_cast<unsigned long>(r->ulInternetPort),
       Show(r->intranetAddress), static_cast<unsigned long>(r->ulIntranetPort),
       Show(r->internetTunnelAddress), static_cast<unsigned long>(r->ulInternetTunnelPort),
       Show(r->intranetTunnelAddress), static_cast<unsigned long>(r->ulIntranetTunnelPort));
  PublishGateway(std::move(r));
  return Orvanta_SDK_Config_SyncGatewayConfig();
}

int Orvanta_SDK_Config_LoadAppAuthResult(void) {
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  HashPtr table;
  if (ReadRecordFile(kAppAuthResult, &table) != 0) return 1;
  if (!table) {
    PublishAppAuth(nullptr);
    return 0;
  }
  auto r = std::make_shared<ORVANTA_APP_AUTH_RESULT_S>();
  // A file without "appAuthed" reads as state 0, the value that
  // Orvanta_SDK_Config_IsOfflineAppAuth accepts; that check also demands a matching appId, so an
  // empty table does not pass it.
  r->ulState = TableNumber(table.get(), "appAuthed").value_or(0);
  r->appId = TableText(table.get(), "appID");
  r->appPublicKey = TableText(table.get(), "appPublucKey");
  PublishAppAuth(std::move(r));
  return 0;
}

int Orvanta_SDK_Config_SyncAppAuthResult(void) {
  auto a = Orvanta_SDK_Config_GetAppAuthResult();
  if (!a) return 1;
  // Before the first login no user's key is set and the store can keep
  // nothing: the verdict stays in memory, and the login writes it again
  // once the key is set.
  uint8_t key[64];
  // Just the return code matters here: it tells whether a user key exists for the store.
  const bool keyed = FSM_GetSteadyKey(key) == 0;
  std::memset(key, 0, sizeof key);
  if (!keyed) {
    TLOG(DIAG_LEVEL_NOTICE, "SyncAppAuthResult : no user key yet, the verdict is kept in memory");
    // Returning 0 lets SaveAppAuthResult report success although no file was written.
    return 0;
  }
  HashPtr table = NewTable();
  if (!table) return 3;
  TOOLS_HASH_S* t = table.get();
  const bool ok = Tools_API_Hash_AddKeyNum(t, "appAuthed", a->ulState) == 0 &&
                  AddText(t, "appID", a->appId) && AddText(t, "appPublucKey", a->appPublicKey);
  if (!ok) return 1;
  return WriteRecordFile(kAppAuthResult, t);
}

int Orvanta_SDK_Config_SaveAppAuthResult(const ORVANTA_APP_AUTH_RESULT_S* result) {
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  if (result == nullptr) return 1;
  // Publishes a copy, so the caller keeps its own record and may change or release it afterwards.
  PublishAppAuth(std::make_shared<ORVANTA_APP_AUTH_RESULT_S>(*result));
  return Orvanta_SDK_Config_SyncAppAuthResult();
}
