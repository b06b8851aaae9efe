// The login record ("login"): the password is kept app-wide encrypted in
// memory and clear only inside the encrypted file.
#include <cstdlib>
#include <cstring>

#include "security/crypt/app_crypt.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/context.h"
#include "workbench/context/record_priv.h"

using namespace orv::mavlen;

// Moves the login record between its file, g_stMavlenLogInCfg and the login context. Reading
// encrypts the password found in the file before it is put into the struct, and writing decodes it
// again for the record text. Each struct owns its pcPassword, so the old text is freed before a
// new one takes its place and copies are made with CopyPassword. Mavlen_API_SetLoginConfig gathers
// address, user, password and device in a temporary struct and passes it to
// Mavlen_API_SetLogInConfig, which updates memory first and then the file.
uint32_t Mavlen_LogInConfigRead(const char* path, MAVLEN_LOGIN_CFG_S* login) {
  if (path == nullptr || login == nullptr) return 1;
  const char* address = nullptr;
  const char* port = nullptr;
  const char* tunnel = nullptr;
  const char* user = nullptr;
  char* password = nullptr;
  const char* device = nullptr;
  // The set is freed by the pattern, so the values are taken inside the visit
  // of the last record that holds them.
  etpan_db* db = nullptr;
  if (Orvanta_etpan_read_encrypted_config == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "After Mavlen_LogInConfigRead, the Orvanta_etpan_read_encrypted_config is NULL");
    return 1;
  }
  const int rc = Orvanta_etpan_read_encrypted_config(path, &db);
  if (rc != 0) return static_cast<uint32_t>(rc);
  if (Orvanta_etpan_db_entry_get_value == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "After Mavlen_LogInConfigRead, the Orvanta_etpan_db_entry_get_value is NULL");
    if (Orvanta_etpan_db_free != nullptr) Orvanta_etpan_db_free(db);
    return 1;
  }
  for (uint32_t i = 0; i < etpan_db_get_count(db); ++i) {
    chash* record = etpan_db_get_record(db, i);
    // An absent key leaves the slot alone, so the last record that has the key wins. The slot type
    // is open because the password needs a writable pointer, to be wiped later, while the others
    // are const.
    auto last = [record](const char* key, auto& slot) {
      if (char* value = Orvanta_etpan_db_entry_get_value(record, key)) slot = value;
    };
    last("serverAddress", address);
    last("serverPort", port);
    last("tunnelMode", tunnel);
    last("usrName", user);
    last("passWord", password);
    last("deviceId", device);
  }
  // Missing numbers become 0, whereas the missing texts below keep what the struct held.
  login->ulServerPort = port != nullptr ? ToNumber(port) : 0;
  login->ulTunnelMode = tunnel != nullptr ? ToNumber(tunnel) : 0;
  if (address != nullptr) CopyCut(login->acServerAddress, sizeof login->acServerAddress, address);
  if (user != nullptr) CopyCut(login->acUserName, sizeof login->acUserName, user);
  if (device != nullptr) CopyCut(login->acDeviceId, sizeof login->acDeviceId, device);
  // Runs even when the file has no password, so pcPassword must be null or a heap text on entry.
  FreePassword(login->pcPassword);
  if (password != nullptr) {
    if (password[0] == '\0') {
      // An empty password is kept as an empty text without encryption; DecodePassword turns it
      // back into an empty text when the record is written.
      login->pcPassword = strdup("");
    } else if (Orvanta_EncryptAndEncode(password, static_cast<uint32_t>(std::strlen(password)),
                                        &login->pcPassword) != 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Failure to encrypt password");
      // The rest of the record stays in use: the function still returns 0, with no password set.
      login->pcPassword = nullptr;
    }
    // Must come before the set is freed, as the text lies in the set's memory.
    WipeText(password);
  }
  if (Orvanta_etpan_db_free != nullptr) Orvanta_etpan_db_free(db);
  return 0;
}

uint32_t Mavlen_LogInConfigWrite(const char* path, const MAVLEN_LOGIN_CFG_S* login) {
  if (path == nullptr || login == nullptr) return 1;
  RecordText t;
  t.Add("serverAddress", login->acServerAddress)
      .AddInt("serverPort", static_cast<int32_t>(login->ulServerPort))
      .AddInt("tunnelMode", static_cast<int32_t>(login->ulTunnelMode))
      .Add("usrName", login->acUserName);
  bool failed = false;
  char* clear = DecodePassword(login->pcPassword, &failed);
  // A password that cannot be decoded leaves the passWord key out, and the next read then gives a
  // null pcPassword. A null or empty one is written as an empty value.
  if (clear != nullptr) {
    t.Add("passWord", clear);
    FreePassword(clear);
  }
  t.Add("deviceId", login->acDeviceId);
  return ReplaceStoreFile(path, t.Text());
}

uint32_t Mavlen_API_LogInConfigInit(void) {
  if (Mavlen_LogInConfigRead(LoginPath().c_str(), &g_stMavlenLogInCfg) != 0) {
    // Freed before the reset, which would overwrite the pointer and lose the text.
    FreePassword(g_stMavlenLogInCfg.pcPassword);
    g_stMavlenLogInCfg = MAVLEN_LOGIN_CFG_S{};
  }
  return 0;
}

uint32_t Mavlen_API_SetLogInConfig(const MAVLEN_LOGIN_CFG_S* login) {
  if (login == nullptr) return 1;
  if (login != &g_stMavlenLogInCfg) {
    // Copied before the old text is freed, because the caller's struct may point to that same
    // text.
    char* own = CopyPassword(login->pcPassword);
    FreePassword(g_stMavlenLogInCfg.pcPassword);
    g_stMavlenLogInCfg = *login;
    // The assignment above also copied the caller's pointer; the own copy replaces it, so each
    // side frees its own text.
    g_stMavlenLogInCfg.pcPassword = own;
  }
  // The folder the login file is written to.
  if (Mavlen_Make_Dir(HomeJoin("/Orvanta/encodeconfig").c_str()) < 0) {
    // Logged and no more: the write is still tried, and its result is the one returned.
    MAVLEN_LOG(ORVANTA_LOG_ERR, "create config dir fail.......");
  }
  return Mavlen_LogInConfigWrite(LoginPath().c_str(), login);
}

uint32_t Mavlen_API_SetLoginConfig(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen Set LoginConfig start!");
  MAVLEN_LOGIN_CFG_S login{};
  char domain[128] = {};
  uint32_t port = 0;
  if (Mavlen_API_GetCurrentUrlAndPort(login.acServerAddress, sizeof login.acServerAddress, domain, sizeof domain,
                                      &port) == 0) {
    login.ulServerPort = port;
  }
  // Ends the address even if the call above filled the whole array.
  login.acServerAddress[sizeof login.acServerAddress - 1] = '\0';
  login.ulTunnelMode = 3;
  {
    // One lock over all three copies keeps user, password and device from the same state. It ends
    // before the file is written.
    std::lock_guard lk(g_mtMavlenCTX);
    CopyCut(login.acUserName, sizeof login.acUserName, g_stMavlenCTX.acUserName);
    login.pcPassword = CopyPassword(g_stMavlenCTX.pcPassword);
    CopyCut(login.acDeviceId, sizeof login.acDeviceId, g_stMavlenCTX.acAuthID);
  }
  uint32_t rc = 0;
  if (Mavlen_API_SetLogInConfig(&login) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen fail to call Mavlen_API_SetLogInConfig!");
    rc = 1;
  }
  // Mavlen_API_SetLogInConfig has made its own copy, so this one is freed on success and failure
  // alike.
  FreePassword(login.pcPassword);
  return rc;
}
