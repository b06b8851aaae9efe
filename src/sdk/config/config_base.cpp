// BaseConfig: this app's login settings. The password is kept app-wide
// encrypted in memory and plain inside the (encrypted) store file.
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "base/tools/string_tools.h"
#include "sdk/config/config.h"
#include "sdk/config/config_files.h"
#include "security/crypt/app_crypt.h"

using namespace orv::sdk::config;

namespace {

constexpr const char* kBaseConfig = "BaseConfig";

// App-wide encryption of a password; an empty password stays empty.
std::optional<std::string> EncryptPassword(const std::string& plain) {
  // An empty result means an empty password, while nullopt means that encryption failed; callers
  // rely on the difference.
  if (plain.empty()) return std::string();
  char* cipher = nullptr;
  if (Orvanta_EncryptAndEncode(plain.c_str(), static_cast<uint32_t>(plain.size()), &cipher) != 0) {
    return std::nullopt;
  }
  std::string result(cipher);
  // The buffer is cleared before it goes back to the heap; its length has to be measured while the
  // text is still there.
  memset_s(cipher, strlen(cipher), 0, strlen(cipher));
  free(cipher);
  return result;
}

// "password" with an empty value: the hash stream leaves empty values out,
// so the line is written here, in the same form.
std::string EmptyPasswordLine() {
  static const char kKey[] = "password";
  // Key and value are encoded with their terminators, 9 bytes for "password" and 1 for the empty
  // value, as TableText() also counts the terminator in a key's length.
  char* key = Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(kKey), sizeof kKey);
  char* value = Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(""), 1);
  std::string line;
  // If either encoding fails the line stays empty, and appending it changes nothing; free()
  // accepts the null pointer.
  if (key != nullptr && value != nullptr) line = std::string(key) + "@" + value + "\r\n";
  free(key);
  free(value);
  return line;
}

}  // namespace

// Builds a complete new record from the file and publishes it in one step at the end, so a failed
// read returns early and leaves the published record as it was.
int Orvanta_SDK_Config_LoadBaseConfig(void) {
  if (Orvanta_API_GetCtx() == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to load base config: sdk ctx not init yet!");
    return ORVANTA_ERR_NO_CTX;
  }
  HashPtr table;
  if (ReadRecordFile(kBaseConfig, &table) != 0) return 1;
  // A null table after a successful read means that the file is absent, and the published record
  // becomes null. An empty file differs: it gives an empty table, hence a record with unset texts
  // and zero numbers.
  if (!table) {
    PublishBase(nullptr);
    return 0;
  }
  auto record = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  const TOOLS_HASH_S* t = table.get();
  record->domain = TableText(t, "domainName");
  record->userName = TableText(t, "username");
  record->userNameSuffix = TableText(t, "appid");
  record->serviceType = TableText(t, "servicetype");
  record->appName = TableText(t, "appname");
  record->iconPath = TableText(t, "iconpath");
  record->ulAutoLogin = TableNumber(t, "autologin").value_or(0);
  record->ulUseSecureTransfer = TableNumber(t, "usesecuretransfer").value_or(0);
  record->ulAuthGateway = TableNumber(t, "authGateway").value_or(0);
  record->ulConnectType = TableNumber(t, "connecttype").value_or(0);
  // The file holds the password in plain form, so it is encrypted again for memory and the plain
  // copy wiped at once. A failed encryption leaves the password unset, and the load still returns
  // 0.
  if (auto plain = TableText(t, "password")) {
    auto cipher = EncryptPassword(*plain);
    Wipe(&*plain);
    if (!cipher) TLOG(DIAG_LEVEL_ERR, "LoadBaseConfig : encrypt password failed!");
    record->password.Set(std::move(cipher));
  }
  PublishBase(std::move(record));
  return 0;
}

// Writes the published record back to the store: 1 without a record or when a step fails, 3 when
// no table can be made.
int Orvanta_SDK_Config_SyncBaseConfig(void) {
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  if (!base) return 1;
  HashPtr table = NewTable();
  if (!table) return 3;
  TOOLS_HASH_S* t = table.get();
  // The chain stops at the first failed add, and nothing is written then. Unset texts are skipped
  // by AddText() and count as success.
  bool ok = AddText(t, "domainName", base->domain) && AddText(t, "username", base->userName) &&
            AddText(t, "appid", base->userNameSuffix) &&
            AddText(t, "servicetype", base->serviceType) && AddText(t, "appname", base->appName) &&
            AddText(t, "iconpath", base->iconPath) &&
            Tools_API_Hash_AddKeyNum(t, "autologin", base->ulAutoLogin) == 0 &&
            Tools_API_Hash_AddKeyNum(t, "usesecuretransfer", base->ulUseSecureTransfer) == 0 &&
            Tools_API_Hash_AddKeyNum(t, "authGateway", base->ulAuthGateway) == 0 &&
            Tools_API_Hash_AddKeyNum(t, "connecttype", base->ulConnectType) == 0;
  bool emptyPassword = false;
  const auto& cipher = base->password.Get();
  if (ok && cipher) {
    char* plain = nullptr;
    uint32_t length = 0;
    if (!cipher->empty() && Orvanta_DecodeAndDecrypt(cipher->c_str(), &plain, &length) == 0) {
      // The table copies the value, so the plain password can be wiped and freed right after the
      // add.
      ok = Tools_API_Hash_AddKeyValue(t, "password", plain) == 0;
      memset_s(plain, length, 0, length);
      free(plain);
    } else if (cipher->empty()) {
      TLOG(DIAG_LEVEL_WARN, "Config_SyncBaseConfig : save empty pass word");
      emptyPassword = true;
    }
  }
  if (!ok) return 1;
  auto text = TableText(t);
  if (!text) return 1;
  // The line must follow the serialised table, because the hash stream would drop an empty value.
  // On the next load it makes the password read as empty instead of unset.
  if (emptyPassword) *text += EmptyPasswordLine();
  const int rc = WriteStoreFile(FilePath(kBaseConfig), *text);
  // The serialised text contains the plain password, so it is wiped whether or not the write
  // succeeded.
  Wipe(&*text);
  return rc;
}

int Orvanta_SDK_Config_SaveBaseConfig(const ORVANTA_LOGIN_PARAM_S* param) {
  if (param == nullptr) return 2;
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  auto old = Orvanta_SDK_Config_GetBaseConfig();
  // Starts from a copy of the current record, so fields the login parameter does not set here,
  // such as iconPath, keep their values.
  auto record = old ? std::make_shared<ORVANTA_BASE_CONFIG_S>(*old)
                    : std::make_shared<ORVANTA_BASE_CONFIG_S>();
  record->ulUseSecureTransfer = param->ulUseSecureTransfer;
  record->ulAuthGateway = param->ulAuthGateway;
  record->ulConnectType = param->ulConnectType;
  record->ulAutoLogin = param->ulAutoLogin;
  record->serviceType = Text(param->pcServiceType);
  record->appName = Text(param->pcAppName);
  // Without user info the domain, user name, suffix and password all stay as they were.
  if (const ORVANTA_USER_INFO_S* user = param->pstUserInfo) {
    record->domain = Text(user->pcDomain);
    record->userName = Text(user->pcUserName);
    record->userNameSuffix = Text(param->pcUserNameSuffix);
    // The password ends in one of three states: unset for a null pointer or a failed encryption,
    // empty for an empty text, otherwise encrypted.
    std::optional<std::string> cipher;
    if (user->pcPassword != nullptr) {
      cipher = EncryptPassword(user->pcPassword);
      if (!cipher) TLOG(DIAG_LEVEL_ERR, "SaveBaseConfig : encrypt password failed!");
    }
    record->password.Set(std::move(cipher));
  }
  PublishBase(std::move(record));
  return 0;
}
