// The account record ("account"), the account of the running login, and the
// legacy account files that decide a clean-up.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "sdk/gateway/login/login_gwauth.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "workbench/context/config_priv.h"
#include "workbench/context/record_priv.h"
#include "workbench/context/text.h"

using namespace orv::mavlen;

namespace {

// Replaces the password text with the app-wide encrypted form of clear; the
// previous text stays when encryption fails.
bool StorePassword(char*& password, const char* clear) {
  char* encoded = nullptr;
  // Empty text bypasses the encryption and is kept as an owned empty string, so the field tells an
  // empty password (empty text) from none (null).
  if (clear[0] == '\0') {
    encoded = strdup("");
  } else if (Orvanta_EncryptAndEncode(clear, static_cast<uint32_t>(std::strlen(clear)), &encoded) != 0) {
    return false;
  }
  if (encoded == nullptr) return false;
  // The old text is released only once its replacement exists; freeing it earlier would leave the
  // record without a password whenever encryption fails.
  FreePassword(password);
  password = encoded;
  return true;
}

// Frees the password before the blank record is copied in, because that copy overwrites the
// pointer with null and the text would leak. The switches are set last, since the blank record
// carries 0, which means off and not "never set".
void SetDefaults(MAVLEN_ACCOUNT_CFG_S* account) {
  FreePassword(account->pcPassword);
  Mavlen_AssignAccount(*account, MAVLEN_ACCOUNT_CFG_S{});
  Mavlen_SetRememberOf(*account, MAVLEN_SWITCH_UNSET);
  account->ulAutoLogin = MAVLEN_SWITCH_UNSET;
  account->ulThirdSwitch = MAVLEN_SWITCH_UNSET;
}

}  // namespace

// Fills the record key by key: a key the file lacks leaves its field as it was, so callers wanting
// a fresh record must clear it first. The password is stored clear in the file and is encrypted
// again here for memory.
uint32_t Mavlen_AccountConfigRead(const char* path, MAVLEN_ACCOUNT_CFG_S* account) {
  if (path == nullptr || account == nullptr) return 1;
  const uint32_t rc = ReadRecords(path, "Mavlen_PolicyConfigSaveRead", [account](chash* record) {
    auto get = [record](const char* key) { return Orvanta_etpan_db_entry_get_value(record, key); };
    const char* version = get("version");
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_AccountConfigRead  pcVal  = %s!", version != nullptr ? version : "");
    // A version that does not fit is skipped, not cut: with the 48-byte field, 47 characters are
    // taken and 48 leave the old value.
    if (version != nullptr && version[0] != '\0' && std::strlen(version) < sizeof account->acVersion) {
      CopyCut(account->acVersion, sizeof account->acVersion, version);
    }
    const char* user = get("userName");
    if (user != nullptr && user[0] != '\0') CopyWhole(account->acUserName, sizeof account->acUserName, user);
    // An empty digest stands for an empty password: kept as an empty text,
    // as the login record keeps one.
    char* digest = get("accountDigest");
    if (digest != nullptr) {
      if (!StorePassword(account->pcPassword, digest)) {
        MAVLEN_LOG(ORVANTA_LOG_ERR, "Failure to read password! encode password failed!");
      }
      // Overwrites the clear password inside the record's own buffer. This has to follow
      // StorePassword, which still reads the text.
      std::memset(digest, '1', std::strlen(digest));
    }
    if (const char* remember = get("remember")) Mavlen_SetRememberOf(*account, ToNumber(remember));
    if (const char* autoLogin = get("autologin")) account->ulAutoLogin = ToNumber(autoLogin);
    return true;
  });
  if (rc != 0) return rc;
  Orvanta_API_LoginWithoutGatewayAuthentication(account->acUserName);
  return 0;
}

// Writes the current version constant, not the record's acVersion, so any rewrite brings an older
// file up to the current version.
uint32_t Mavlen_AccountConfigWrite(const char* path, const MAVLEN_ACCOUNT_CFG_S* account) {
  if (path == nullptr || account == nullptr) return 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "account version = %s", MAVLEN_ACCOUNT_VERSION);
  RecordText t;
  t.Add("version", MAVLEN_ACCOUNT_VERSION).Add("userName", account->acUserName);
  bool failed = false;
  char* clear = DecodePassword(account->pcPassword, &failed);
  // With no decoded text the "accountDigest" key is left out, and a later read then leaves the
  // password field untouched. An empty text still writes the key.
  if (clear != nullptr) {
    t.Add("accountDigest", clear);
    FreePassword(clear);
  }
  t.AddInt("remember", static_cast<int32_t>(Mavlen_RememberOf(*account)))
      .AddInt("autologin", static_cast<int32_t>(account->ulAutoLogin));
  return ReplaceStoreFile(path, t.Text());
}

// Picks the start-up state from the first account file found: the current one, then the two legacy
// places. Every path returns 0, so the result does not tell the caller whether a record was
// loaded.
uint32_t Mavlen_API_AccountConfigInit(void) {
  MAVLEN_ACCOUNT_CFG_S* account = &g_stMavlenAccountCfg;
  const std::string path = AccountPath();
  bool cleanAll = false;
  if (FileExists(path.c_str())) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "The account file path is exist, the path is %s ", path.c_str());
    if (Mavlen_AccountConfigRead(path.c_str(), account) != 0) {
      const int error = kvy_file_geterrno();
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_AccountConfigRead failed, pcPath = %s errno = %d!", path.c_str(), error);
      // Only a key mismatch leads to the clean-up. Any other read error keeps the files and
      // continues with what the record holds.
      cleanAll = error == FSM_ERR_KEY_MISMATCH;
    }
    if (!cleanAll) {
      if (strcasecmp(account->acVersion, MAVLEN_ACCOUNT_VERSION) != 0) {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_AccountConfigInit version different, history[%s], current[%s] ",
                   account->acVersion, MAVLEN_ACCOUNT_VERSION);
        // Changes the version in memory only; the file follows at the next account write.
        CopyCut(account->acVersion, sizeof account->acVersion, MAVLEN_ACCOUNT_VERSION);
      }
      return 0;
    }
    Mavlen_CleanAllFiles();
  } else if (const std::string legacy = HomeJoin("/Orvanta/config/account"); FileExists(legacy.c_str())) {
    Mavlen_CleanConfigFiles();
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "The not encoded  account file path is exist, the path is %s ", legacy.c_str());
    return 0;
  } else if (FileExists(HomeJoin("/cfg/config/account").c_str())) {
    Mavlen_CleanAllFiles();
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_AccountConfigInit the ulAutoLogin is %d and the ulRemember is %d. ",
               int(account->ulAutoLogin), int(Mavlen_RememberOf(*account)));
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE,
               "the file doesn't exist. Mavlen_API_AccountConfigInit the ulAutoLogin is %d and the ulRemember is %d. ",
               int(account->ulAutoLogin), int(Mavlen_RememberOf(*account)));
  }
  // Reached when no account file was found or after a full clean-up. Both switches then read 2, so
  // "never set" stays distinct from a stored 0.
  SetDefaults(account);
  return 0;
}

uint32_t Mavlen_API_SetAccountConfig(const MAVLEN_ACCOUNT_CFG_S* account) {
  if (account == nullptr) return 1;
  // Given the global itself, copying is skipped and the record is just written.
  if (account != &g_stMavlenAccountCfg) {
    // Order matters: the copy is made first, the old text is freed while the global still points
    // at it, and the assignment then brings in the caller's pointer, which the last step replaces
    // with the global's own copy. Otherwise two records would own one text.
    char* own = CopyPassword(account->pcPassword);
    FreePassword(g_stMavlenAccountCfg.pcPassword);
    Mavlen_AssignAccount(g_stMavlenAccountCfg, *account);
    g_stMavlenAccountCfg.pcPassword = own;
  }
  if (Mavlen_Make_Dir(HomeJoin("/Orvanta/encodeconfig").c_str()) < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "FSM_API_CreateDir create failed, errno<%d>", kvy_file_geterrno());
    return 1;
  }
  return Mavlen_AccountConfigWrite(AccountPath().c_str(), account);
}

// Turns both switches off and saves them, keeping the user name and password. Passing the global
// makes the setter go straight to the file.
uint32_t Mavlen_API_SetAccountConfigForSimplePasscode(void) {
  Mavlen_SetRememberOf(g_stMavlenAccountCfg, 0);
  g_stMavlenAccountCfg.ulAutoLogin = 0;
  return Mavlen_API_SetAccountConfig(&g_stMavlenAccountCfg);
}

MAVLEN_ACCOUNT_CFG_S* Mavlen_API_GetAccountConfig(void) { return &g_stMavlenAccountCfg; }

void Mavlen_API_SetRememberInMemory(uint32_t remember) { Mavlen_SetRememberOf(g_stMavlenAccountCfg, remember); }

// Copies field by field because a plain struct assignment would write "remember" without the
// atomic access other threads rely on; a field added to the struct must be added here too. The
// password pointer is copied, not its text, so the caller must settle which record owns it.
void Mavlen_AssignAccount(MAVLEN_ACCOUNT_CFG_S& to, const MAVLEN_ACCOUNT_CFG_S& from) {
  if (&to == &from) return;
  std::memcpy(to.acUserName, from.acUserName, sizeof to.acUserName);
  to.pcPassword = from.pcPassword;
  Mavlen_SetRememberOf(to, Mavlen_RememberOf(from));
  to.ulAutoLogin = from.ulAutoLogin;
  to.ulThirdSwitch = from.ulThirdSwitch;
  std::memcpy(to.acVersion, from.acVersion, sizeof to.acVersion);
}

// Takes the password as clear text. A switch missing from the request keeps the value of the
// previous login, as nothing is reset first. Only memory changes; no file is written.
uint32_t Orvanta_API_SetCurrentAcount(const char* request, const char* userName, const char* password) {
  if (request == nullptr || userName == nullptr || password == nullptr) return 1;
  MAVLEN_ACCOUNT_CFG_S& current = g_stOrvantaCurAcountCfg;
  if (char* remember = Mavlen_GetReqContent(request, "remember")) {
    Mavlen_SetRememberOf(current, ToNumber(remember));
    std::free(remember);
  }
  if (char* autoLogin = Mavlen_GetReqContent(request, "autologin")) {
    current.ulAutoLogin = ToNumber(autoLogin);
    std::free(autoLogin);
  }
  CopyWhole(current.acUserName, sizeof current.acUserName, userName);
  StorePassword(current.pcPassword, password);
  return 0;
}

// Hands out the live record, not a copy. Its password text is freed when the next login stores a
// new one, so callers should not hold on to that pointer.
MAVLEN_ACCOUNT_CFG_S* Orvanta_API_GetCurrentAcount(void) { return &g_stOrvantaCurAcountCfg; }
