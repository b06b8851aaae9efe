// The device's bind marker and asset information, whole-file reads and
// writes, the logout message, the user's clean-up, the stored-file reader of
// the screens, the mail CA choice, the property-list reader and the paths.
#include "workbench/device/device.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/vos/timer/vos_timer.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/start/sdk_env.h"
#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "tunnel/api/kvy_api.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/shell/shell.h"

// Keeps a user's local files under the home folder in step with the gateway and wipes them on
// request. Paths are built on g_homePath. Gateway messages take their ids from a fresh SessionIds
// copy, and an asset answer has to pass its checks before Orvanta_Config_WriteFile stores it. Both
// wipes begin a clean-up generation before they remove files, then carry on past files they cannot
// remove. The bind-marker functions report success as 1, while the functions that talk to the
// gateway report it as 0.
char g_acSDCardUserMail[256] = {};
// Holds no leading slash, because Mavlen_API_GetUserDataPath puts one before it: a home of /h
// gives /h/Orvanta/filemanager.
char g_acFileManagerHomePath[256] = "Orvanta/filemanager";
std::atomic<uint32_t> g_iPSMTimerID{0};

namespace {

constexpr uint32_t kLogoutTimeout = 3;
constexpr uint32_t kAssetTimeout = 30;
// Mavlen_API_GetUserIDandSessionID and Mavlen_API_GetDeviceID take no size argument and use these
// two values instead, so their callers' arrays must be at least 36 and 64 bytes long.
constexpr uint32_t kIdSize = 36;
constexpr uint32_t kDeviceIdSize = 64;
// An asset answer must contain every one of these names before it may replace the stored file. The
// search is case-sensitive, so "AssetUserName" does not also satisfy "userName".
constexpr const char* kAssetKeys[] = {"AssetUserName", "OSVersion", "assetNumber", "userName",
                                      "assetTime",     "department", "lastLoginTime"};

// The tail has to bring its own leading slash, since the two parts are joined as they are.
std::string Home(const char* tail) { return std::string(g_homePath) + tail; }
std::string BindPath() { return Home("/Orvanta/bind"); }

bool Exists(const std::string& path) { return kvy_access(path.c_str(), F_OK) == 0; }

// Copies the text whole into the buffer: false when it does not fit.
bool Whole(const std::string& text, char* buffer, uint32_t size) {
  // Equal sizes are refused because the terminator needs a byte too: 255 characters fit a buffer
  // of 256, 256 do not. On refusal the buffer is left as it was.
  if (buffer == nullptr || size == 0 || text.size() >= size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// The C helpers hand out memory that must go back through free, so the default delete of
// unique_ptr would be wrong here.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

// GBK and percent-encoded, or null.
Owned Encoded(const char* utf8) {
  // A null input and a failed conversion both end as null, so callers have a single case to test.
  char* out = nullptr;
  if (utf8 == nullptr || Orvanta_API_Utf8ToGBKandUrlEncode(utf8, &out) != 0) return nullptr;
  return Owned(out);
}

// MAVLEN_RemoveEx reports success as 1, unlike kvy_remove, which reports it as 0. A failure is
// only logged, so one absent path does not stop the rest of a clean-up.
void RemoveLogged(const std::string& path) {
  if (MAVLEN_RemoveEx(path.c_str()) != 1) {
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "delete file failed, may be not exist. %s", path.c_str());
  }
}

// The current ids of the session, copied under the context lock.
struct SessionIds {
  // The arrays start zeroed, so an id that the copy call leaves alone goes into a query as an
  // empty string.
  char userId[kIdSize] = {};
  char sessionId[kIdSize] = {};
  char deviceId[kDeviceIdSize] = {};
  SessionIds() {
    Mavlen_Main_CopyUserID(userId, sizeof userId);
    Mavlen_Main_CopySessionID(sessionId, sizeof sessionId);
    Mavlen_Main_CopyDeviceID(deviceId, sizeof deviceId);
  }
};

// A path inside the home folder without a ".." segment.
bool InsideHome(std::string_view path) {
  const std::string_view home(g_homePath);
  // The slash after the prefix matters: with the home /data/app, the path /data/application/x
  // starts with the same letters but is refused. An empty home is refused first, because every
  // absolute path would otherwise match it.
  if (home.empty() || path.size() <= home.size() || path.substr(0, home.size()) != home || path[home.size()] != '/') {
    return false;
  }
  size_t start = 0;
  // Compares whole segments, so /data/app/a/../b is refused while a file named "a..b" passes. A
  // last segment without a slash after it ends at path.size(), so a trailing ".." is caught as
  // well.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// ---- Bind marker ----

uint32_t Mavlen_API_BindFile_IsExist(void) { return Exists(BindPath()) ? 1 : 0; }

uint32_t Mavlen_API_BindFile_Creat(void) {
  const std::string path = BindPath();
  if (Exists(path)) return 1;
  // The folder has to be there before the marker can be opened in it. The result is not looked at,
  // since a missing folder shows up as a failed open just below.
  Mavlen_Make_Dir(Home("/Orvanta").c_str());
  FSM_FileHandle* file = kvy_fopen(path.c_str(), "w");
  if (file == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_BindFile_Creat: cannot create %s", path.c_str());
    return 0;
  }
  // Nothing is written: the marker's presence alone carries the meaning.
  kvy_fclose(file);
  return 1;
}

uint32_t Mavlen_API_BindFile_Delete(void) {
  const std::string path = BindPath();
  if (!Exists(path)) return 1;
  return kvy_remove(path.c_str()) == 0 ? 1 : 0;
}

// ---- Asset-bind query and asset information ----

uint32_t Mavlen_API_GetAssetBindPage(const char* language, char* buffer, uint32_t size) {
  // The buffer is written by the last step alone, so a value that cannot be read or encoded leaves
  // it unchanged.
  if (language == nullptr || buffer == nullptr || size == 0) return 1;
  char ugDeviceId[kDeviceIdSize] = {};
  char uuid[kDeviceIdSize] = {};
  Mavlen_Main_CopyUgDeviceID(ugDeviceId, sizeof ugDeviceId);
  Mavlen_Main_CopyUUID(uuid, sizeof uuid);
  const SessionIds ids;
  Owned ug = Encoded(ugDeviceId);
  if (ug == nullptr) return 1;
  char* os = nullptr;
  if (VOS_MDM_GetOsVersion(&os) != 0) return 1;
  // Each string gets its owner at once, so that a later early return frees it. The raw pointers os
  // and package stay valid for the formatting because the owners live until the function ends.
  Owned osOwned(os);
  char* package = nullptr;
  if (VOS_MDM_GetPackageName(&package) != 0) return 1;
  Owned packageOwned(package);
  Owned name(VOS_MDM_GetDeviceName());
  if (name == nullptr) return 1;
  Owned encodedName = Encoded(name.get());
  if (encodedName == nullptr) return 1;
  char* factor = nullptr;
  // Unlike the lookups above, a missing factor value does not fail the query; "0" is sent in its
  // place.
  const char* factorValue = VOS_Orvanta_GetValue("pcFactorExtendValue1", &factor) == 0 && factor != nullptr ? factor : "0";
  // The uuid travels in at most one of two parameters. Without a device id it goes out as UUID.
  // With device id A1 and uuid B2 it goes out as DummyDeviceID, and when both are the same the two
  // parameters stay empty.
  const bool hasDeviceId = ids.deviceId[0] != '\0';
  const char* dummy = hasDeviceId && std::strcmp(ids.deviceId, uuid) != 0 ? uuid : "";
  const char* uuidValue = hasDeviceId ? "" : uuid;
  const std::string page = Mavlen_FormatText(
      "orvantacheckassetbind.html?UserID=%s&SessionID=%s&DeviceID=%s&language=%s&OS=%s&PackageName=%s&deviceName=%s&"
      "DummyDeviceID=%s&UUID=%s&ClientVersion=%s&ugDeviceID=%s&factorExtendValue1=%s&",
      ids.userId, ids.sessionId, ids.deviceId, language, os, package, encodedName.get(), dummy, uuidValue,
      Orvanta_API_GetClientVersion(), ug.get(), factorValue);
  if (!Whole(page, buffer, size)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetAssetBindPage: the query needs %lu bytes",
               static_cast<unsigned long>(page.size() + 1));
    return 1;
  }
  return 0;
}

// The format must take a string, an integer and three strings, in that order. The compiler cannot
// check this, because the format is not a literal here and the warning is switched off around the
// calls.
uint32_t Orvanta_FormatURL(char* buffer, uint32_t size, const char* format, uint32_t type) {
  if (buffer == nullptr || size == 0 || format == nullptr || type != 1) return 1;
  char host[128] = {};
  char domain[128] = {};
  uint32_t port = 0;
  // Falls back to the standard HTTPS port when the lookup fails or yields 0.
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0 || port == 0) port = 443;
  const SessionIds ids;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // A first pass without a buffer only measures. The count leaves out the terminator, so with a
  // size of 100 a URL of 99 characters fits and one of 100 is refused. Both passes format the same
  // local copies, so the measured length still holds for the second.
  const int n = std::snprintf(nullptr, 0, format, host, static_cast<int>(port), ids.deviceId, ids.userId, ids.sessionId);
  if (n < 0 || static_cast<uint32_t>(n) >= size) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_FormatURL: the URL needs %d bytes", n + 1);
    return 1;
  }
  std::snprintf(buffer, size, format, host, static_cast<int>(port), ids.deviceId, ids.userId, ids.sessionId);
#pragma GCC diagnostic pop
  return 0;
}

// The url must be writable, because Mavlen_Conn_HttpGet cuts it down to the page path in place. It
// no longer holds the full address afterwards.
uint32_t Orvanta_GetGWAssetInfo(char* url, char* buffer, uint32_t size) {
  if (url == nullptr || buffer == nullptr || size == 0) return 1;
  MAVLEN_CONN_BUF_S* response = Mavlen_Conn_CreateBuf();
  if (response == nullptr) return 1;
  uint32_t rc = 1;
  // The order of the tests matters: a missing body has to be ruled out before the text search
  // below reads it. Mavlen_Conn_HttpGet already turns a status other than 200 into an error.
  if (Mavlen_Conn_HttpGet(url, response, kAssetTimeout) != 0 || response->pcBody == nullptr ||
      response->ulBodyLen == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_GetGWAssetInfo: no answer");
  } else if (std::strstr(response->pcBody, "kickedoff") != nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_GetGWAssetInfo: kickedoff");
  } else if (response->ulBodyLen >= size) {
    // A cut answer would be stored as if whole.
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_GetGWAssetInfo: answer of %u bytes is too long", response->ulBodyLen);
  } else {
    // The length is known to be below size here, so the terminator still lands inside the buffer.
    std::memcpy(buffer, response->pcBody, response->ulBodyLen);
    buffer[response->ulBodyLen] = '\0';
    rc = 0;
  }
  // Every branch above falls through to this release, so a new branch must not return early.
  Mavlen_Conn_ReleaseBuf(response);
  return rc;
}

uint32_t Orvanta_API_UpdateAssetInfo(void) {
  if (g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load() == 1) return 0;
  // About 80 KB, kept on the heap so that it does not burden the calling thread's stack.
  const auto answer = std::make_unique<char[]>(ORVANTA_ASSET_INFO_MAX + 1);
  const std::string format =
      "https://%s:%d/ioscmd.html?DeviceID=%s&ioscmd=GetOneAssetInfo&UserID=%s&SessionID=%s&";
  // These copies serve only to size the URL. Orvanta_FormatURL takes its own, and if an id has
  // become too long in between, its length check returns 1 and nothing is sent.
  const SessionIds ids;
  // The URL is sized from its parts, not from a fixed buffer.
  const size_t need = format.size() + 128 + 16 + std::strlen(ids.deviceId) + std::strlen(ids.userId) +
                      std::strlen(ids.sessionId) + 1;
  std::string url(need, '\0');
  if (Orvanta_FormatURL(url.data(), static_cast<uint32_t>(url.size()), format.c_str(), 1) != 0) return 1;
  if (Orvanta_GetGWAssetInfo(url.data(), answer.get(), ORVANTA_ASSET_INFO_MAX + 1) != 0) return 1;
  char* utf8 = nullptr;
  // The answer arrives in GBK, so it is converted before the keys are looked for and before it is
  // stored.
  if (Orvanta_API_GBKToUtf8(answer.get(), static_cast<uint32_t>(std::strlen(answer.get())), &utf8) != 0) return 1;
  Owned text(utf8);
  // All keys are checked before anything is written, so an error page or partial answer leaves the
  // stored file alone.
  for (const char* key : kAssetKeys) {
    if (std::strstr(text.get(), key) == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_UpdateAssetInfo: the answer lacks %s", key);
      return 1;
    }
  }
  // Escaping may double the text.
  const size_t length = std::strlen(text.get());
  // The replacement works in place and needs the room up front: 10 characters get 21 bytes. The
  // zero fill also terminates the copied text.
  std::string escaped(2 * length + 1, '\0');
  std::memcpy(escaped.data(), text.get(), length);
  if (Orvanta_Util_ReplaceSepcialSymbolInJson(escaped.data(), static_cast<uint32_t>(escaped.size())) != 0) return 1;
  // Passing c_str() makes the write stop at the first zero byte, so the unused tail of the buffer
  // does not reach the file.
  return Orvanta_Config_WriteFile(Home("/cfg/assetinfo").c_str(), escaped.c_str());
}

// ---- Whole files ----

uint32_t Orvanta_Config_WriteFile(const char* path, const char* text) {
  if (path == nullptr || text == nullptr || path[0] == '\0') return 1;
  const std::string full(path);
  // Starting at index 1 skips the root slash. For /h/cfg/assetinfo it makes /h and then /h/cfg;
  // the last part is the file itself and is not made as a folder.
  for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
    if (FSM_API_CreateDirIfNotExist(full.substr(0, slash).c_str()) != 1) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Config_WriteFile: cannot create the folders of %s", path);
      return 1;
    }
  }
  const size_t length = std::strlen(text);
  if (length == 0) {
    if (Exists(full) && kvy_remove(path) != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Config_WriteFile: remove failed");
    return 1;
  }
  // The old file stays whole until the new one is: write a sibling, rename it over.
  const std::string temp = full + ".tmp";
  FSM_FileHandle* file = kvy_fopen(temp.c_str(), "w");
  if (file == nullptr) return 1;
  const size_t written = kvy_fwrite(text, 1, length, file);
  // The file is closed whether or not the write was complete, and always before the rename. The
  // result counts, since buffered data may fail to reach the store only at this point.
  const bool closed = kvy_fclose(file) == 0;
  // The tests run left to right, so the rename happens only after a complete write and a good
  // close. Any failure drops the sibling and leaves the target as it was.
  if (written != length || !closed || kvy_rename(temp.c_str(), path) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Config_WriteFile: write of %s failed", path);
    kvy_remove(temp.c_str());
    return 1;
  }
  return 0;
}

uint32_t Orvantta_Config_ReadFile(const char* path, char* buffer, uint32_t size) {
  if (path == nullptr || buffer == nullptr || size == 0) return 1;
  FSM_FileHandle* file = kvy_fopen(path, "r");
  if (file == nullptr) return 1;
  kvy_fseek(file, 0, SEEK_END);
  const long fileSize = kvy_ftell(file);
  // Measuring moved the position to the end, so without this step the read below would find
  // nothing.
  kvy_fseek(file, 0, SEEK_SET);
  uint32_t rc = 1;
  // Covers a failed measurement, which is negative, an empty file, and one that leaves no byte for
  // the terminator: 100 bytes need a buffer of 101.
  if (fileSize <= 0 || static_cast<unsigned long>(fileSize) >= size) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvantta_Config_ReadFile: %ld bytes for a buffer of %u", fileSize, size);
  } else {
    const size_t read = kvy_fread(buffer, 1, static_cast<size_t>(fileSize), file);
    // Placed by the count actually read, which cannot exceed fileSize and so stays below size.
    buffer[read] = '\0';
    rc = read > 0 ? 0 : 1;
  }
  kvy_fclose(file);
  return rc;
}

// ---- Clean-up ----

uint32_t CleanWorkSpacecfg(void) {
  // Every clean-up of the user's data passes here: request threads still
  // waiting for an answer write nothing after it.
  Mavlen_Cleanup_Begin();
  kvy_remove_ex(Home("/cfg/selfdefinedinfo").c_str());
  return 0;
}

uint32_t Mavlen_API_CleanAllFiles(char*, uint32_t, char**, uint32_t*) {
  // The pointer is loaded once, so the null test and the call see the same value even if another
  // thread changes it.
  if (auto reset = g_funcLocationResetFlags.load(); reset != nullptr) reset();
  CleanWorkSpacecfg();
  // The name is fetched before the stored names are cleared below, because it forms one of the
  // paths: for user anna that is Orvanta/Platform/anna_dat.
  char userName[288] = {};
  Mavlen_Main_CopyUserName(userName, sizeof userName);
  const std::string home(g_homePath);
  for (const std::string& path :
       {home + "/Orvanta/encodeconfig", home + "/Orvanta/Platform/" + userName + "_dat",
        home + "/Orvanta/config/gateway", home + "/Orvanta/config/identity", home + "/Orvanta/encodeconfig/login",
        home + "/Orvanta/config/remind", home + "/Orvanta/sdcardAccountDomain", home + "/Orvanta/sdcardAccount",
        home + "/unzip", home + "/unrar"}) {
    RemoveLogged(path);
  }
  // The names are zeroed over their full length, so no tail of a longer name stays in memory.
  std::memset(g_acSDCardUserName, 0, sizeof g_acSDCardUserName);
  std::memset(Mavlen_API_GetAccountConfig()->acUserName, 0, sizeof Mavlen_API_GetAccountConfig()->acUserName);
  std::memset(g_acSDCardUserMail, 0, sizeof g_acSDCardUserMail);
  Orvanta_API_DeleteClientCert();
  Orvanta_API_ResetEnv();
  return 0;
}

uint32_t Mavlen_API_ExeCleanData(uint32_t kind) {
  if (kind != 9 && kind != 10) return 0;
  // Must come before the removals, so that a late answer cannot put a file back. CleanWorkSpacecfg
  // begins a generation again at the end.
  Mavlen_Cleanup_Begin();
  const std::string home(g_homePath);
  for (const std::string& path : {home + "/Orvanta", home + "/Orvanta/config", home + "/Orvanta/encodeconfig",
                                  home + "/unzip", home + "/unrar"}) {
    RemoveLogged(path);
  }
  CleanWorkSpacecfg();
  return 0;
}

// ---- Stored file for the screens ----

uint32_t Mavlen_API_ReadEncryptedFile(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  // On success the reply is malloc memory that passes to the caller, who must go by *replyLen, as
  // no terminator is added. On failure neither output is written.
  if (param == nullptr || reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Para Err!");
    return 1;
  }
  // Only the user's own files: never a path outside the home folder.
  if (!InsideHome(param) || !Exists(param)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_ReadEncryptedFile: refused path");
    return 1;
  }
  // Measured once, and both attempts below must deliver exactly this many bytes. An empty file
  // counts as a failure.
  const long size = FSM_API_GetFileSize(param);
  if (size <= 0) return 1;
  // A short read is tried once more from the start before giving up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FSM_FileHandle* file = kvy_fopen(param, "r");
    if (file == nullptr) return 1;
    char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    // A failed allocation is treated as a read of 0 bytes, so the file is still closed and the
    // second attempt still runs.
    const size_t read = bytes != nullptr ? kvy_fread(bytes, 1, static_cast<size_t>(size), file) : 0;
    kvy_fclose(file);
    if (bytes != nullptr && read == static_cast<size_t>(size)) {
      *reply = bytes;
      *replyLen = static_cast<uint32_t>(size);
      return 0;
    }
    std::free(bytes);
  }
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_ReadEncryptedFile: short read");
  return 1;
}

// ---- Logout, ids ----

uint32_t Orvanta_API_Logout(const char* type) {
  const SessionIds ids;
  const std::string page = Mavlen_FormatText("mavlenlogOut.html?UserID=%s&SessionID=%s&DeviceID=%s&Type=%s", ids.userId,
                                             ids.sessionId, ids.deviceId, type != nullptr ? type : "0");
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return 1;
  const uint32_t rc = Mavlen_Main_ConnectGWTime(page.c_str(), buffer, kLogoutTimeout);
  // Taken out before the release, which frees the record it is read from.
  const uint32_t status = buffer->ulStatus;
  Mavlen_Conn_ReleaseBuf(buffer);
  return rc == 0 && status == 200 ? 0 : 1;
}

uint32_t Mavlen_API_GetUserIDandSessionID(char* userId, char* sessionId) {
  if (userId == nullptr || sessionId == nullptr) return 1;
  Mavlen_Main_CopyUserID(userId, kIdSize);
  Mavlen_Main_CopySessionID(sessionId, kIdSize);
  return userId[0] == '\0' || sessionId[0] == '\0' ? 1 : 0;
}

uint32_t Mavlen_API_GetDeviceID(char* deviceId) {
  if (deviceId == nullptr) return 1;
  return Mavlen_Main_CopyDeviceID(deviceId, kDeviceIdSize);
}

// ---- CA choice ----

uint32_t Orvanta_GetMailCACertInfo(ORVANTA_CA_CERT_INFO_S* info) {
  if (info == nullptr) return 1;
  // The flag is inverted: only the value 1 turns verification off, and any other value leaves it
  // on.
  info->ulVerify = g_stMavlenCTX.ulUncheckCertEnable.load() == 1 ? 0 : 1;
  info->acCAFilePath[0] = '\0';
  if (info->ulVerify == 1) {
    // When the path does not fit, ulVerify is already 1 while the path is still empty, so the
    // caller must look at the result before using the record.
    return Whole(Home("/Orvanta/MAIL_SERVER_CA.cer"), info->acCAFilePath, sizeof info->acCAFilePath) ? 0 : 1;
  }
  return 0;
}

uint32_t Orvanta_API_GetSSLCACertInfo(ORVANTA_CA_CERT_INFO_S* info) {
  if (info == nullptr) return 1;
  // ulConnType is the input, set by the caller, and picks what is filled in. For 0 the path field
  // is not touched, so it means nothing unless ulVerify is 1.
  switch (info->ulConnType) {
    case 0:
      info->ulVerify = 0;
      return 0;
    case 1:
      return Orvanta_GetMailCACertInfo(info);
    default:
      return 1;
  }
}

// ---- Property-list values ----

uint32_t Orvanta_API_GetValueType(char letter, uint32_t* type) {
  if (type == nullptr) return 1;
  // The first letter of the element name decides. An unknown letter leaves *type as it was and
  // still returns 0, so callers need to set a default beforehand.
  switch (letter) {
    case 'b': case 'B': *type = 3; break;
    case 'i': case 'I': *type = 2; break;
    case 's': case 'S': *type = 1; break;
    default: break;
  }
  return 0;
}

uint32_t orvanta_API_GetValueFromKey(const char* text, const char* key, char* buffer, uint32_t size, uint32_t* type) {
  if (text == nullptr || key == nullptr || buffer == nullptr || size == 0 || type == nullptr) return 1;
  // Takes the first place where the pattern occurs. With "<key>port</key> <integer> 443
  // </integer>" and the pattern "port", the search goes on to "</key>", then to "<integer", whose
  // "i" gives type 2, and the trimmed value is "443".
  const char* at = std::strstr(text, key);
  if (at == nullptr) return 1;
  const char* keyEnd = std::strstr(at, "</key>");
  if (keyEnd == nullptr) return 1;
  // Six is the length of "</key>". The test after it guards against text that breaks off right at
  // the "<".
  const char* element = std::strchr(keyEnd + 6, '<');
  if (element == nullptr || element[1] == '\0') return 1;
  // *type is set before the value is checked, so it may have changed even when the function goes
  // on to return 1.
  Orvanta_API_GetValueType(element[1], type);
  const char* value = std::strchr(element, '>');
  if (value == nullptr) return 1;
  ++value;
  while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n') ++value;
  const char* end = std::strstr(value, "</");
  if (end == nullptr) return 1;
  while (end > value && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  const size_t length = static_cast<size_t>(end - value);
  // A value of nothing but blanks has shrunk to length 0 by now and is refused. Length below size
  // leaves at least one zero byte from the fill as the terminator.
  if (length == 0 || length >= size) return 1;
  std::memset(buffer, 0, size);
  std::memcpy(buffer, value, length);
  return 0;
}

// ---- Paths and the rest ----

uint32_t Mavlen_API_GetWorkPath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  std::snprintf(buffer, size, "%s/Orvanta", g_homePath);
  return 0;
}

uint32_t Mavlen_API_GetUserDataPath(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  if (!Whole(Home("/") + g_acFileManagerHomePath, buffer, size)) return 1;
  // The folder is made from the finished path, so the buffer is already filled even if this step
  // fails.
  return Mavlen_Make_Dir(buffer) == 0 ? 0 : 1;
}

uint32_t ORVANTA_L4VPN_GetTunnelStatus(void) {
  int status = 0;
  int error = 0;
  // A failed query gives the same 1 as a tunnel that is down. The engine's 1 for online is turned
  // into 0 here.
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) return 1;
  if (status == 1) return 0;
  return status == 2 ? 2 : 1;
}

// Hands back the result of VOS_Timer_Delete unchanged, and passes on an id of 0 when no timer was
// set.
uint32_t Mavlen_Clt_KeepAliveTimerDelete(void) { return VOS_Timer_Delete(g_iPSMTimerID.load()); }

void Mavlen_API_SafeExitThread(void) {}
