// The app-store pages: store list, app types, icons, details, the client's
// own version check, and removal of a downloaded package.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "mdm/common/common.h"
#include "mdm/store/store.h"
#include "mdm/store/store_priv.h"
#include "mdm/store/stored_file.h"
#include "platform/text.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/applist.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"
#include "workbench/settings/settings.h"
#include "workbench/shell/shell.h"

// Guards g_pstAPPStoreList. The error-checking kind makes a second lock by the same thread return
// an error instead of hanging.
pthread_mutex_t g_mutexGWStoreAppList = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

namespace {

using orv::mdm::store::Exists;
using orv::mdm::store::kDownloadUrl;
using orv::mdm::store::kListUrl;
using orv::mdm::store::kListUrlGroupware;
using orv::mdm::store::kUrlSize;
using orv::mdm::store::StoredPicType;

// Counts the terminator: at most 16383 bytes of a reply are used.
constexpr uint32_t kReplyMax = 16384;
constexpr const char* kTypeUrl = "https://%s:%d/mdm/%s/%s/Mdm/getapptype.html";
constexpr const char* kDetailUrl = "https://%s:%d/mdm/%s/%s/Mdm/detail?path=%s";
// Already carries a query string, so MDM_AppCheckSelfVersion can append its further parameters
// with "&".
constexpr const char* kSelfUrl = "https://%s:%d/mdm/%s/%s/Mdm/orvantaselfupdatecheck.html?deviceId=%s";
// Filled in the order name filter, type, start, page size, OS, OS version, family. The two numbers
// are printed with %d, hence the casts to int in MDM_App_SetApplistBody.
constexpr const char* kListBody =
    "<xml><dict><key>packageName</key><array></array><dict><key>appName</key><string>%s</string><key>appType</key>"
    "<string>%s</string><key>startNum</key><integer>%d</integer><key>pageSize</key><integer>%d</integer><key>os</key>"
    "<string>%s</string><key>osVersion</key><string>%s</string><key>deviceFamily</key><string>%s</string>"
    "<key>appMultSignature</key><string>true</string></dict></dict></xml>";
constexpr const char* kSelfBody =
    "<xml><dict><key>os</key><string>%s</string><key>packageName</key><string>%s</string><key>appVersion</key>"
    "<string>%s</string><key>signature</key><string>%s</string></dict></xml>";
// Stands in for a detail reply when the formatter returns 2. The "null" values are strings, not
// JSON nulls, and only the package name is filled in.
constexpr const char* kDetailFallback =
    "{\"updateTime\":\"null\",\"os\":\"null\",\"osVersion\":\"null\",\"description\":\"\",\"packageName\":\"%s\","
    "\"descriptionImages\":[]}";
// The trailing space belongs to the prefix: "Ver. Orvanta 2.3.1" is cut to "2.3.1".
constexpr const char* kVersionPrefix = "Ver. Orvanta ";

using Text = std::unique_ptr<char, MdmFreeDeleter>;

// The request's failure as the screens see it: 1 for a page the gateway
// does not have, 0 for anything else.
void StateText(char** out, const MAVLEN_CONN_BUF_S* buffer) {
  ORVANTA_Util_AppJsonState(out, buffer != nullptr && buffer->ulStatus == 404 ? 1 : 0);
}

// "&", "<" and ">" of a screen text put into the plist body.
std::string XmlEscaped(const char* text) { return orv::platform::markupEscape(text); }

// One download per icon file: the others wait for it and then find the file.
std::mutex g_iconMutex;
std::condition_variable g_iconDone;
// Holds whole target paths, not icon names, so the same name in two folders counts as two
// downloads. Read and changed only under g_iconMutex.
std::set<std::string> g_iconsInFlight;

}  // namespace

// Writes the plist request for one page of the store list. A null name filter becomes an empty
// one, and a null type or "all" is sent as an empty type.
uint32_t MDM_App_SetApplistBody(char* body, uint32_t size, const char* nameFilter, const char* appType,
                                uint32_t start, uint32_t pageSize) {
  if (body == nullptr || size == 0) return 1;
  char* os = nullptr;
  char* version = nullptr;
  char* family = nullptr;
  // The chain stops at the first failure, which leaves the later pointers null.
  const bool ok = VOS_MDM_GetOsName(&os) == 0 && VOS_MDM_GetOsVersionNum(&version) == 0 &&
                  VOS_MDM_GetOsFamilyType(&family) == 0;
  // Ownership is taken before the result is checked, so strings fetched ahead of a failing call
  // are released too.
  Text a(os), b(version), c(family);
  if (!ok) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_SetApplistBody: the device's OS is unknown");
    return 1;
  }
  const std::string filter = XmlEscaped(nameFilter != nullptr ? nameFilter : "");
  const char* type = appType == nullptr || std::strcmp(appType, "all") == 0 ? "" : appType;
  std::snprintf(body, size, kListBody, filter.c_str(), type, static_cast<int>(start), static_cast<int>(pageSize), os,
                version, family);
  return 0;
}

// Fetches one page of the store list, replaces the global list with it and returns it as JSON for
// the screens. The request runs without the list lock, so a slow gateway does not block other
// users of the list.
uint32_t MDM_App_GetAppList(char** out, const char* nameFilter, const char* appType, uint32_t start,
                            uint32_t pageSize) {
  if (out == nullptr) return 1;
  *out = nullptr;
  char url[kUrlSize];
  const char* format = g_stMavlenCTX.lGroupWare.load() == 1 ? kListUrlGroupware : kListUrl;
  if (MDM_App_FormatURL(url, sizeof url, format, nullptr, 1) != 0) return 1;
  char body[kUrlSize];
  if (MDM_App_SetApplistBody(body, sizeof body, nameFilter, appType, start, pageSize) != 0) return 1;
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  if (MDM_App_HttpPost(url, body, buffer.get()) != 0) {
    // *out can be set although the result is 1: after a failed request it carries a state text for
    // the screens.
    StateText(out, buffer.get());
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppList request failed, status %u", buffer->ulStatus);
    return 1;
  }
  const std::string reply = buffer->pcBody != nullptr ? buffer->pcBody : "";
  // The reply has been copied, so the connection buffer can go before the wait for the lock.
  buffer.reset();
  // Held until the function returns, because parsing, processing and formatting all work on the
  // one global list and must see the same page.
  MdmLock lock(&g_mutexGWStoreAppList);
  if (Orvanta_Util_ParseGwAPPListJsonEx(reply.c_str(), &g_pstAPPStoreList) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppList parse json error.");
    return 1;
  }
  // A missing SSO list is only logged; the store page is still delivered.
  if (MDM_App_GetSSOAppListEx(g_pstAPPStoreList) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppList: no sso list");
  Mavlen_API_MsgCenter_InsertAppFromAppstore(g_pstAPPStoreList);
  Mavlen_API_RequestMsg_Thread();
  if (MDM_App_ProcessAppList(g_pstAPPStoreList) != 0) {
    // A list whose processing failed is dropped, so later readers of the global do not meet it
    // half done.
    MDM_API_FreeAppStoreList();
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppList: processing the list failed");
    return 1;
  }
  // The requested paging is recorded in the list before it is formatted and stays there with it.
  g_pstAPPStoreList->ulStart = start;
  g_pstAPPStoreList->ulCount = pageSize;
  if (Orvanta_Util_FormatUiJsonEx(1, g_pstAPPStoreList, out) != 0) {
    MDM_API_FreeAppStoreList();
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppList: formatting failed");
    return 1;
  }
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_App_GetAppList SUCC.");
  return 0;
}

uint32_t MDM_App_GetAppType(char** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  char url[kUrlSize];
  if (MDM_App_FormatURL(url, sizeof url, kTypeUrl, nullptr, 1) != 0) return 1;
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  if (MDM_App_HttpGet(url, buffer.get()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Get app type online failed, response code [%ld].", static_cast<long>(buffer->ulStatus));
    StateText(out, buffer.get());
    return 1;
  }
  if (buffer->pcBody == nullptr || buffer->ulBodyLen == 0) return 1;
  // Built from the length rather than up to a terminator, and cut to 16383 bytes.
  const std::string reply(buffer->pcBody, std::min<size_t>(buffer->ulBodyLen, kReplyMax - 1));
  MDM_APP_INFO_LIST_S types{};
  if (Orvanta_Util_ParseGwJsonOfAppType(&types, reply.c_str()) != 0) {
    // Released after a failed parse as well, since entries may have been added before the error.
    MDM_App_FreeAllList(&types);
    return 1;
  }
  const uint32_t language = Orvanta_API_GetLanguageType() == 1 ? 1 : 0;
  // The language goes into the bits from 4 upwards: language type 1 gives 6 | 16 = 22, any other
  // type gives 6.
  const uint32_t rc = Orvanta_Util_FormatUiJson(out, &types, 0, 0, 6 | (language << 4), 1);
  MDM_App_FreeAllList(&types);
  return rc;
}

// Makes sure an icon is in the folder, and puts its path into filePath, which must hold 256 bytes.
// Once the download has been tried the result is 0 whether or not the icon arrived, so the caller
// has to look for the file itself.
uint32_t MDM_App_DownloadAppIcon(const char* iconName, const char* folder, char* filePath) {
  if (iconName == nullptr || folder == nullptr || filePath == nullptr) return 1;
  // Checked before the name becomes part of a path and a URL.
  if (!MDM_App_IsSafeName(iconName)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DownloadAppIcon: icon name refused");
    return 1;
  }
  if (!Exists(folder) && kvy_mkdir(folder) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DownloadAppIcon: no icon folder");
  const std::string target = std::string(folder) + "/" + iconName;
  std::snprintf(filePath, 256, "%s", target.c_str());
  char url[kUrlSize];
  if (MDM_App_FormatURL(url, sizeof url, kDownloadUrl, iconName, 2) != 0) return 1;
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  {
    std::unique_lock lk(g_iconMutex);
    // The check for the file and the entry in the set happen under the same lock, so only one of
    // several woken threads takes over. If the earlier download failed, that one finds no file and
    // tries again itself.
    g_iconDone.wait(lk, [&] { return g_iconsInFlight.count(target) == 0; });
    // An existing file is not fetched again.
    if (Exists(target)) return 0;
    g_iconsInFlight.insert(target);
  }
  // Fetched under a name of its own and moved into place only whole and a
  // picture: the file a later request finds is never a broken one.
  const std::string partial = target + ".download";
  // From here to the erase below there must be no early return: an entry left in the set would
  // keep later requests for this icon waiting for good.
  const int32_t rc = MDM_App_HttpGetFileWithoutProgress(url, partial.c_str(), buffer.get());
  // The status is tested besides the result, so the body of an error page is not taken for an
  // icon.
  if (rc != 0 || buffer->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DownloadAppIcon: download failed (%d, %u)", rc, buffer->ulStatus);
    if (Exists(partial)) kvy_remove(partial.c_str());
  } else if (StoredPicType(partial) == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DownloadAppIcon: the icon is no picture");
    kvy_remove(partial.c_str());
  } else if (kvy_rename(partial.c_str(), target.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DownloadAppIcon: the icon cannot be put in place");
    kvy_remove(partial.c_str());
  }
  {
    // Erased only after the rename or the removal, so a waiter that sees the entry gone also sees
    // the final state of the file.
    std::lock_guard lk(g_iconMutex);
    g_iconsInFlight.erase(target);
  }
  // All are woken because waiters for different icons share this condition; waking a single one
  // could pick a thread whose own icon is still loading.
  g_iconDone.notify_all();
  return 0;
}

// Copies the raw detail reply into the buffer, which must hold kReplyMax (16384) bytes: up to
// 16383 of text and the terminator. A reply with status 200 and no body gives an empty string and
// the result 0.
uint32_t MDM_App_GetAppDetailInfoFromKVY(char* buffer, const char* packageURL) {
  if (buffer == nullptr || packageURL == nullptr) return 1;
  char url[kUrlSize];
  if (MDM_App_FormatURL(url, sizeof url, kDetailUrl, packageURL, 2) != 0) return 1;
  MavlenConnBuf reply(Mavlen_Conn_CreateBuf());
  if (!reply) return 1;
  if (MDM_App_HttpGet(url, reply.get()) != 0 || reply->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_GetAppDetailInfoFromKVY: status %u", reply->ulStatus);
    return 1;
  }
  const size_t n = reply->pcBody != nullptr ? std::min<size_t>(reply->ulBodyLen, kReplyMax - 1) : 0;
  if (n > 0) std::memcpy(buffer, reply->pcBody, n);
  buffer[n] = '\0';
  return 0;
}

// Turns the gateway's detail reply into JSON for the screens. The formatter also receives the
// image node and the list for new images.
uint32_t MDM_App_GetAppDetail(char** out, MDM_IMAGE_HASH_NODE_S* node, KVY_DLIST_S* newImages, uint32_t size,
                              const char* packageURL, const char* packageName) {
  if (out == nullptr || newImages == nullptr || packageURL == nullptr || packageName == nullptr) return 1;
  std::unique_ptr<char[]> reply(new char[kReplyMax]);
  if (MDM_App_GetAppDetailInfoFromKVY(reply.get(), packageURL) != 0) return 1;
  const uint32_t rc = Orvanta_Util_FormatUiJsonOfDetail(out, packageName, node, newImages, size, reply.get());
  // Only the result 2 leads to the fallback text; 0 and every other result go straight to the
  // caller.
  if (rc != 2) return rc;
  char* name = nullptr;
  if (Orvanta_API_ProcJsonSpecChar(packageName, &name) != 0) return 1;
  const std::string text = Mavlen_FormatText(kDetailFallback, name);
  std::free(name);
  *out = strdup(text.c_str());
  return *out != nullptr ? 0 : 1;
}

// Builds the check's body and, on the way, stores the version the client reported.
// Orvanta_Util_ParseSelfApp_GwJson reads the stored version later to decide on a forced upgrade,
// so this has to run before the reply is parsed.
uint32_t MDM_APP_AssembleSelfVersionCheckBody(const char* request, char* body) {
  if (request == nullptr || body == nullptr) return 1;
  Text given(Mavlen_GetReqContent(request, "appVersion"));
  if (!given || given.get()[0] == '\0') {
    MDM_LOG(ORVANTA_LOG_ERR, "pcClientVersion is NULL!");
    return 1;
  }
  // Cut to 47 characters before the prefix is removed: with the 13 characters of the prefix in
  // front, at most 34 remain for the version itself.
  std::string version = std::string(given.get()).substr(0, 47);
  const size_t prefix = std::strlen(kVersionPrefix);
  if (version.compare(0, prefix, kVersionPrefix) == 0) version = version.substr(prefix);
  Orvanta_API_SetClientVersion(version.c_str());
  char* osName = nullptr;
  if (VOS_MDM_GetOsName(&osName) != 0 || osName == nullptr) return 1;
  const std::string os = osName;
  std::free(osName);
  char package[128] = {};
  if (VOS_MDM_GetIdentifier(package, sizeof package) != 0) return 1;
  return MDM_APP_FormatSelfVersionBody(os.c_str(), package, version.c_str(), body);
}

// The body buffer must hold 65536 bytes. The OS name is compared in lower case: "iOS" and "iPhone
// OS" are sent as "ios", "Android" as "android", and other names fail.
uint32_t MDM_APP_FormatSelfVersionBody(const char* osName, const char* package, const char* version, char* body) {
  if (osName == nullptr || package == nullptr || version == nullptr || body == nullptr) return 1;
  std::string os = osName;
  // The parameter is an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(os.begin(), os.end(), os.begin(), [](unsigned char c) { return std::tolower(c); });
  if (os == "ios" || os == "iphone os") {
    os = "ios";
  } else if (os != "android") {
    MDM_LOG(ORVANTA_LOG_ERR, "device os not define.");
    return 1;
  }
  std::snprintf(body, 65536, kSelfBody, os.c_str(), package, version, "");
  return 0;
}

// Asks the gateway whether a newer client exists and writes the answer for the screens. The result
// 1 covers a failed request as well as a reply that offers no update.
uint32_t MDM_AppCheckSelfVersion(const char* request, const void* unused, char* out, uint32_t size,
                                 uint32_t* outLength) {
  (void)unused;
  if (request == nullptr || out == nullptr || size == 0) return 1;
  char device[64] = {};
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  char url[kUrlSize];
  if (MDM_App_FormatURL(url, sizeof url, kSelfUrl, device, 2) != 0) return 1;
  char* family = nullptr;
  if (VOS_MDM_GetOsFamilyType(&family) != 0) return 1;
  // Bounded as every URL of the store: a longer one is sent cut.
  std::string full = Mavlen_FormatText("%s&language=%d&deviceFamily=%s", url,
                                       static_cast<int>(Orvanta_API_GetLanguageType()), family).substr(0, kUrlSize - 1);
  std::free(family);
  // Sized to match the bound used by MDM_APP_FormatSelfVersionBody; change both together.
  std::unique_ptr<char[]> body(new char[65536]());
  if (MDM_APP_AssembleSelfVersionCheckBody(request, body.get()) != 0) return 1;
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer || MDM_App_HttpPost(full.data(), body.get(), buffer.get()) != 0 || buffer->pcBody == nullptr) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get response from gateway on orvanta version check.");
    return 1;
  }
  if (Orvanta_Util_ParseSelfApp_GwJson(out, size, buffer->pcBody) != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get response from gateway on orvanta version check.");
    return 1;
  }
  // The length leaves out the terminator.
  if (outLength != nullptr) *outLength = static_cast<uint32_t>(std::strlen(out));
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get response[%s] from gateway on orvanta version check successfully.", out);
  return 0;
}

// Picks the update entry out of the reply by searching the text, without a JSON parser, and
// rebuilds it as the JSON the screens read. It relies on the order of the characters, so a change
// in the reply's layout matters here.
uint32_t Orvanta_Util_ParseSelfApp_GwJson(char* out, uint32_t size, const char* text) {
  if (out == nullptr || size == 0 || text == nullptr) return 1;
  const char* key = std::strstr(text, "canUpdate");
  const char* colon = key != nullptr ? std::strchr(key, ':') : nullptr;
  const char* comma = colon != nullptr ? std::strchr(colon, ',') : nullptr;
  if (comma == nullptr) return 1;
  // Takes what lies between the colon and the next comma. For "canUpdate":1, that is 1 and the
  // check goes on; a value that does not start with a number reads as 0 and means no update.
  const std::string can(colon + 1, std::min<size_t>(static_cast<size_t>(comma - colon - 1), 63));
  if (std::strtol(can.c_str(), nullptr, 10) == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "No need Update.");
    return 1;
  }
  // Takes the first object of the first array, up to the first closing brace, so the entry has to
  // be flat.
  const char* bracket = std::strchr(text, '[');
  const char* open = bracket != nullptr ? std::strchr(bracket, '{') : nullptr;
  const char* close = open != nullptr ? std::strchr(open, '}') : nullptr;
  if (close == nullptr) return 1;
  // Counts the characters between the braces: 3 to 2047 are accepted.
  const size_t length = static_cast<size_t>(close - open - 1);
  if (length < 3 || length > 2047) return 1;
  const std::string app(open + 1, length);
  char version[64] = {}, identifier[256] = {}, packageURL[256] = {}, name[258] = {}, sizeText[64] = {},
       icon[256] = {}, plist[64] = {};
  std::unique_ptr<char[]> description(new char[2049]());
  // True when the value was read. The buffers start zeroed, and the optional fields below ignore
  // the result.
  auto read = [&app](const char* k, char* buffer, uint32_t n) {
    return Orvanta_Util_GetTableValueGateway(app.c_str(), k, buffer, n) == 0;
  };
  read("appVersion", version, sizeof version);
  // Refuses versions that begin with "2.2.10" and do not sort after "2.2.1069" in their first
  // eight characters. "2.2.1050" and a bare "2.2.10" are refused; "2.2.1070" passes, as '7' sorts
  // after '6'.
  if (std::strncmp(version, "2.2.10", 6) == 0 && std::strncmp(version, "2.2.1069", 8) <= 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "appVersion[%s] is invalid.", version);
    return 1;
  }
  // Without an identifier and a package URL there is nothing to install, so these are required, as
  // is the description below.
  if (!read("identifier", identifier, sizeof identifier) || !read("packageURL", packageURL, sizeof packageURL)) return 1;
  read("appName", name, sizeof name);
  read("appSize", sizeText, sizeof sizeText);
  read("iconURL", icon, sizeof icon);
  read("plist", plist, sizeof plist);
  if (!read("description", description.get(), 2049)) return 1;
  char* utf8Description = nullptr;
  char* utf8Name = nullptr;
  if (Orvanta_API_GBKToUtf8(description.get(), static_cast<uint32_t>(std::strlen(description.get())),
                            &utf8Description) != 0 ||
      Orvanta_API_GBKToUtf8(name, static_cast<uint32_t>(std::strlen(name)), &utf8Name) != 0) {
    // The name is converted only after the description succeeded, so the description's text may
    // already be allocated here. Freeing null does nothing.
    std::free(utf8Description);
    return 1;
  }
  // Divides by 1024 twice: 5242880 becomes 5 and is printed as "5.00". A text without a number
  // gives "0.00".
  const float megabytes = static_cast<float>(std::strtod(sizeText, nullptr)) / 1024.0f / 1024.0f;
  // A running version below the lowest the gateway's policy allows forces
  // the upgrade; without such a policy it stays optional.
  const uint32_t forced =
      Orvanta_API_CheckVersionUpdate(Orvanta_API_GetLowestVersionConf(), Orvanta_API_GetClientVersion());
  std::snprintf(out, size,
                "{\"appVersion\":\"%s\",\"identifier\":\"%s\",\"appName\":\"%s\",\"appSize\":\"%.2f\","
                "\"packageURL\":\"%s\",\"iconURL\":\"%s\",\"plist\":\"%s\",\"description\":\"%s\","
                "\"forseUpdate\":\"%d\",\"netstate\":\"%lu\"}",
                version, identifier, utf8Name, static_cast<double>(megabytes), packageURL, icon, plist,
                utf8Description, static_cast<int>(forced), static_cast<unsigned long>(Mavlen_API_GetNetAdapterState()));
  std::free(utf8Description);
  std::free(utf8Name);
  {
    // The identifier is stored only after a complete update entry was read, and under the
    // context's lock because other threads share that context.
    std::lock_guard lk(g_mtMavlenCTX);
    std::snprintf(g_stMavlenCTX.acOwnAppIdentifier, sizeof g_stMavlenCTX.acOwnAppIdentifier, "%s", identifier);
  }
  return 0;
}

namespace {

constexpr std::string_view kDownloadFolder = MDM_APP_DOWNLOAD_FOLDER;

// The whole path of a regular file inside the home's download folder that
// `path` names, or empty. The store list names a package "/OrvantaDownload/…"
// (no download prefix set): that is read inside the home folder. A "." or
// ".." segment, a folder on the way that leads out (a link) and anything but
// a regular file in the file's place are refused.
std::string DownloadedFile(std::string_view path) {
  // Joined without a separator, so the folder constant brings its own leading slash.
  const std::string folder = std::string(g_homePath) + std::string(kDownloadFolder);
  std::string full;
  if (g_homePath[0] == '\0') return {};
  // The slash is part of the comparison; without it a neighbour such as "/OrvantaDownloadOld/a"
  // would match as well.
  if (path.starts_with(folder + "/")) {
    full = path;
  } else if (path.starts_with(std::string(kDownloadFolder) + "/")) {
    full = std::string(g_homePath) + std::string(path);
  } else {
    return {};
  }
  const std::string_view inside = std::string_view(full).substr(folder.size() + 1);
  // The bound is "<=" so that the empty segment after a trailing slash is seen too: "a/" yields
  // "a" and then "", and is refused. An empty remainder is refused in the same way.
  for (size_t start = 0; start <= inside.size();) {
    size_t end = inside.find('/', start);
    if (end == std::string_view::npos) end = inside.size();
    const std::string_view segment = inside.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return {};
    start = end + 1;
  }
  char realFolder[PATH_MAX];
  char realParent[PATH_MAX];
  // The parent is resolved rather than the file, so the last component is judged by its own kind
  // below and not by what it may point to.
  const std::string parent = full.substr(0, full.rfind('/'));
  // realpath also fails when a folder does not exist, which refuses the path.
  if (realpath(folder.c_str(), realFolder) == nullptr || realpath(parent.c_str(), realParent) == nullptr) return {};
  const std::string_view base(realFolder);
  const std::string_view where(realParent);
  // Needs equality or a slash right after the base: "/h/D2" starts with "/h/D" but lies outside
  // it. The index stays in range because a longer string is certain at that point.
  if (where != base && !(where.starts_with(base) && where[base.size()] == '/')) return {};
  return kvy_lkind(full.c_str()) == FSM_DIRENT_FILE ? full : std::string();
}

}  // namespace

// Removes one downloaded package. Both a whole path and one that starts at the download folder are
// accepted; an empty answer from DownloadedFile covers every refusal, including a file that is
// already gone.
uint32_t MDM_App_DeleteByFullName(const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  // The request comes from the screens or a gateway reply: only a package
  // the store downloaded may go, never a folder tree or another file.
  const std::string file = DownloadedFile(path);
  if (file.empty()) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DeleteByFullName: %s is no file of the download folder, not removed", path);
    return 1;
  }
  if (kvy_remove(file.c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DeleteByFullName: removing %s failed", file.c_str());
    return 1;
  }
  return 0;
}

// Does no work and reports success.
uint32_t MDM_App_Run(void) { return 0; }
