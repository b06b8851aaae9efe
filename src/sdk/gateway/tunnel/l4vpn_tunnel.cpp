// The kept registration record and its encrypted password, creation from a
// template or from the kept record, destroy and the small accessors.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/gateway/tunnel/l4vpn_priv.h"
#include "security/crypt/app_crypt.h"

namespace orv::sdk::l4vpn {

namespace {
// Guards g_kept and g_keptPassword: creation, destroy, the server-info
// update and the status callback run on different threads.
std::mutex g_keptMu;
// Owned here and allocated with calloc. It is replaced after a successful registration and
// released through FreeRecord, both under g_keptMu.
KVY_REGISTER_INFO_S* g_kept = nullptr;  // password field always wiped
char* g_keptPassword = nullptr;         // app-wide encrypted and encoded

// Wipes up to the terminator, so it suits only terminated text. The volatile pointer keeps the
// compiler from dropping writes to memory that is about to be freed.
void WipeFree(char* text) {
  if (text == nullptr) return;
  volatile char* p = text;
  while (*p != '\0') *p++ = '\0';
  std::free(text);
}
}  // namespace

// Volatile for the same reason as in WipeFree, but with an explicit size, so it also clears data
// that contains zero bytes.
void WipeBytes(void* data, size_t size) {
  volatile unsigned char* p = static_cast<unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void FreeRecord(KVY_REGISTER_INFO_S* record) {
  if (record == nullptr) return;
  WipeBytes(record, sizeof *record);
  std::free(record);
}

// Type 0 becomes 2 and 2 becomes 0, both with *tellUser false. Other types stay as they are and
// leave it true, as does a missing record.
int ToggleKeptConnectType(bool* tellUser) {
  std::lock_guard lk(g_keptMu);
  *tellUser = true;
  if (g_kept == nullptr) return -1;
  if (g_kept->ulConnectType == 0) {
    g_kept->ulConnectType = 2;
    *tellUser = false;
  } else if (g_kept->ulConnectType == 2) {
    g_kept->ulConnectType = 0;
    *tellUser = false;
  }
  return static_cast<int>(g_kept->ulConnectType);
}

// Can be repeated: both helpers accept null, and the pointers are cleared under the same lock
// hold.
void ForgetKept() {
  std::lock_guard lk(g_keptMu);
  FreeRecord(g_kept);
  g_kept = nullptr;
  WipeFree(g_keptPassword);
  g_keptPassword = nullptr;
}

}  // namespace orv::sdk::l4vpn

using namespace orv::sdk::l4vpn;

KVY_REGISTER_INFO_S* Orvanta_L4VPN_CreateRegInfo(const KVY_REGISTER_INFO_S* info, ORVANTA_SDK_CTX_S* ctx) {
  if (info == nullptr) return nullptr;
  auto* record = static_cast<KVY_REGISTER_INFO_S*>(std::calloc(1, sizeof(KVY_REGISTER_INFO_S)));
  if (record == nullptr) return nullptr;
  std::memcpy(record, info, sizeof *record);
  record->pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(Orvanta_L4VPN_StatusNotifyCallback);
  record->pfnDeviceVersionCallBack = Orvanta_API_setEntryVersion;
  // Orvanta_L4VPN_HasKeptRecord locks g_keptMu, so this function must not be called with that
  // mutex held.
  if (ctx != nullptr && ctx->pfLogCallBack.load() != nullptr && Orvanta_L4VPN_HasKeptRecord() == 0) {
    record->pfnLogCallBack = ctx->pfLogCallBack.load();
  }
  // Encoded from a copy: encoding into the field it reads would overwrite
  // input not yet read. A name whose encoding does not fit with its
  // terminator fails instead of being cut.
  char name[sizeof record->acUserName];
  std::memcpy(name, info->acUserName, sizeof name);
  // Keeps the strlen below inside the buffer even when the template's field is filled to its last
  // byte.
  name[sizeof name - 1] = '\0';
  std::memset(record->acUserName, 0, sizeof record->acUserName);
  unsigned int written = 0;
  // The limit leaves one byte for the terminator. In a 288-byte field, 95 characters that each
  // encode to three bytes take 285 and fit; 96 would need 288 and fail.
  const int rc = Tools_String_URLEncode(name, static_cast<unsigned int>(std::strlen(name)), record->acUserName,
                                        sizeof record->acUserName - 1, &written);
  WipeBytes(name, sizeof name);
  // The second test protects the terminator write at index `written` below.
  if (rc != TOOLS_URLENCODE_OK || written >= sizeof record->acUserName) {
    TLOG(DIAG_LEVEL_ERR, "CreateRegInfo : user name does not fit its field once encoded");
    FreeRecord(record);
    return nullptr;
  }
  record->acUserName[written] = '\0';
  return record;
}

int Orvanta_L4VPN_HasKeptRecord(void) {
  std::lock_guard lk(g_keptMu);
  return g_kept != nullptr ? 1 : 0;
}

// Builds its own record, so the template stays the caller's. The new record passes to g_kept only
// after the library accepts it; on failure it is wiped and freed, and an earlier kept record stays
// in place.
int Orvanta_L4VPN_CreateTunnel(const KVY_REGISTER_INFO_S* info) {
  if (info == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "L4VPN Create Tunnel : no register info");
    return 1;
  }
  TLOG(DIAG_LEVEL_NOTICE, "L4VPN Create Tunnel!");
  // Connecting counts as not offline too. A status that cannot be read comes back as 0, so
  // creation is then attempted.
  if (Orvanta_L4VPN_GetTunnelStatus() != 0) return 0;
  // Set before the library call, so an online report arriving during that call already finds the
  // begin time for its "create" record.
  MarkTunnelBegin();
  KVY_REGISTER_INFO_S* record = Orvanta_L4VPN_CreateRegInfo(info, Orvanta_API_GetCtx());
  if (record == nullptr) return 1;
  // Encrypted before the call: the library wipes the record's password.
  char* password = nullptr;
  // Bounded because the password may fill its field without a terminator.
  const size_t length = strnlen(record->acPassword, sizeof record->acPassword);
  if (length != 0 && Orvanta_EncryptAndEncode(record->acPassword, static_cast<uint32_t>(length), &password) != 0) {
    TLOG(DIAG_LEVEL_ERR, "CreateTunnel : failed to set something");
    password = nullptr;
  }
  // Called without g_keptMu: the status callback takes that mutex when it switches the connect
  // type.
  const int rc = KVY_API_CreateTunnelEx(record);
  WipeBytes(record->acPassword, sizeof record->acPassword);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "%s-->%d L4VPN Create Tunnel Ex ERR!", __func__, rc);
    FreeRecord(record);
    WipeFree(password);
    return rc;
  }
  {
    // Record and password change under one lock hold, so Orvanta_L4VPN_CreateTunnelFromKept cannot
    // pair one registration's record with another's password.
    std::lock_guard lk(g_keptMu);
    FreeRecord(g_kept);
    g_kept = record;
    WipeFree(g_keptPassword);
    g_keptPassword = password;
  }
  return 0;
}

// Works on a stack copy that holds the plain password only until the library call returns. The
// kept record itself stays unchanged, ready for a further reconnect.
int Orvanta_L4VPN_CreateTunnelFromKept(void) {
  TLOG(DIAG_LEVEL_NOTICE, "L4VPN Create Tunnel!");
  if (Orvanta_L4VPN_GetTunnelStatus() != 0) return 0;
  // The library copies the record; a copy made under the lock lets the
  // status callback (which takes the lock) run during the call.
  KVY_REGISTER_INFO_S copy;
  {
    std::lock_guard lk(g_keptMu);
    if (g_kept == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "L4VPN Create Tunnel : no kept register info");
      return 1;
    }
    // The kept password field is wiped, so the copy starts with an empty password, and that is
    // what gets registered when none was kept.
    copy = *g_kept;
    char* plain = nullptr;
    uint32_t length = 0;
    if (g_keptPassword == nullptr) {
      // Registered without a password.
    } else if (Orvanta_DecodeAndDecrypt(g_keptPassword, &plain, &length) != 0 || plain == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "Orvanta_L4VPN_CreateTunnel failed to get passowrd");
      WipeBytes(&copy, sizeof copy);
      return 1;
    }
    if (plain != nullptr) {
      // Cuts an overlong password so that the terminator still fits in the field.
      const size_t n = length < sizeof copy.acPassword - 1 ? length : sizeof copy.acPassword - 1;
      std::memcpy(copy.acPassword, plain, n);
      copy.acPassword[n] = '\0';
      // Wiped by the decrypted length before freeing, so no plain text stays on the heap.
      WipeBytes(plain, length);
      std::free(plain);
    }
  }
  MarkTunnelBegin();
  const int rc = KVY_API_CreateTunnelEx(&copy);
  // Done before the result is looked at, so the password leaves the stack on success and failure
  // alike.
  WipeBytes(&copy, sizeof copy);
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "%s-->%d L4VPN Create Tunnel Ex ERR!", __func__, rc);
  return rc;
}

int Orvanta_L4VPN_DestroyTunnel(void) {
  TLOG(DIAG_LEVEL_NOTICE, "L4VPN Destroy Tunnel!");
  // Comes before the library call, so the kept data is gone even when destroying fails, and a
  // status report during the call finds no record to switch.
  ForgetKept();
  if (KVY_API_DestroyTunnel() != 0) {
    TLOG(DIAG_LEVEL_ERR, "L4VPN Destroy Tunnel ERR!");
    return 1;
  }
  return 0;
}

// Returns 0 both for offline and for a failed query; callers cannot tell the two apart and treat
// both as offline.
int Orvanta_L4VPN_GetTunnelStatus(void) {
  int status = 0;
  int error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) {
    TLOG(DIAG_LEVEL_ERR, "l4vpn : Failed to get tunnel status");
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "l4vpn : l4vpn status is %d", status);
  return status;
}

int Orvanta_L4VPN_SetNetState(int state) { return KVY_API_SetNetState(state); }

// Changes only the kept record and does not contact the library; the new address takes effect with
// the next Orvanta_L4VPN_CreateTunnelFromKept.
void Orvanta_L4VPN_UpdateServerInfo(const char* address, uint16_t port) {
  std::lock_guard lk(g_keptMu);
  if (g_kept == nullptr || address == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to update server info! illegal parameter or tunnel not created!");
    return;
  }
  std::memset(g_kept->acServerAddr, 0, sizeof g_kept->acServerAddr);
  // Copies at most one byte less than the field, whose last byte the memset left zero, so a longer
  // address is cut but stays terminated.
  std::strncpy(g_kept->acServerAddr, address, sizeof g_kept->acServerAddr - 1);
  g_kept->usServerPort = port;
  TLOG(DIAG_LEVEL_NOTICE, "Update server info succefully! serverAddr=%s, port=%d", g_kept->acServerAddr,
       static_cast<int>(port));
}

// 0 is also a valid connect type, so a caller that must know whether a record exists asks
// Orvanta_L4VPN_HasKeptRecord.
uint32_t Orvanta_L4VPN_GetCurrentConnectType(void) {
  std::lock_guard lk(g_keptMu);
  if (g_kept == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Get connectType in illegal state: tunnel not created yet!");
    return 0;
  }
  return g_kept->ulConnectType;
}

namespace orv::sdk::l4vpn {
bool CopyKeptForTesting(KVY_REGISTER_INFO_S* out) {
  std::lock_guard lk(g_keptMu);
  if (g_kept == nullptr) return false;
  *out = *g_kept;
  return true;
}
// Stores the record as given, without the callbacks or name encoding of
// Orvanta_L4VPN_CreateRegInfo, and leaves g_keptPassword as it was.
void InstallKeptForTesting(const KVY_REGISTER_INFO_S& record) {
  auto* copy = static_cast<KVY_REGISTER_INFO_S*>(std::calloc(1, sizeof(KVY_REGISTER_INFO_S)));
  *copy = record;
  std::lock_guard lk(g_keptMu);
  FreeRecord(g_kept);
  g_kept = copy;
}
}  // namespace orv::sdk::l4vpn
