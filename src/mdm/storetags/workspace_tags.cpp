// The workspace home's requests: its app list (the gateway's navigation apps
// and the user's own, the latter filtered by the MDM black list) and the
// launch of native apps with their sign-on parameters.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/parse/symbols.h"
#include "mdm/store/stored_file.h"
#include "mdm/storetags/storetags.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/settings/settings.h"
#include "workbench/shell/shell.h"

namespace {

constexpr const char* kSchemaPrefix = "appschema://";
// Must stay equal to the length of kSchemaPrefix: nine letters plus the three characters of "://".
// It is used as an offset into stored paths, so a mismatch would cut names in the wrong place.
constexpr uint32_t kSchemaPrefixLength = 12;
constexpr const char* kWebPrefix = "appurl://";
// The navigation program's launch address: a scheme of our own, which the
// deployment's remote-desktop program registers.
constexpr const char* kNavigationScheme = "remotedesktop://";
constexpr uint32_t kLaunchSize = 600;
constexpr uint32_t kUserSize = 865;
constexpr uint32_t kPasswordSize = 205;
constexpr uint32_t kTokenSize = 64;
constexpr const char* kOwnScheme = "orvanta";

bool StartsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// Works only while the link is the first member of MAVLEN_APP_INFO_S, because the cast applies no
// offset. The black-list filter also frees nodes through this pointer.
MAVLEN_APP_INFO_S* AppOf(KVY_DLIST_S* link) { return reinterpret_cast<MAVLEN_APP_INFO_S*>(link); }

// No separator is added, so the path has to begin with a slash.
std::string Home(const char* path) { return std::string(Mavlen_get_home_dir()) + path; }

void Wipe(void* data, size_t size) {
  // The volatile access keeps the compiler from dropping the writes as dead stores, which it could
  // do with a plain memset on a buffer that is about to go out of scope.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

json_object* NewObject() { return JSON_API_CreateObject(); }

void AddNumber(json_object* object, const char* key, int32_t value) { JSON_API_ObjectAdd(object, key, 3, &value); }

// The launch of "mdm_RunApp" and "mdm_RunThirdPartApp": path, "://", the
// sign-on parameters and, when given, "&" and the options.
uint32_t Launch(const char* param, bool withOptions) {
  // The request values are heap strings owned here; the unique_ptr with std::free releases them on
  // each of the early returns below.
  std::unique_ptr<char, decltype(&std::free)> path(Mavlen_GetReqContent(param, "path"), &std::free);
  if (!path) return 1;
  std::unique_ptr<char, decltype(&std::free)> options(nullptr, &std::free);
  std::unique_ptr<char, decltype(&std::free)> service(nullptr, &std::free);
  std::unique_ptr<char, decltype(&std::free)> clear(nullptr, &std::free);
  if (withOptions) {
    options.reset(Mavlen_GetReqContent(param, "options"));
    service.reset(Mavlen_GetReqContent(param, "serviceType"));
    clear.reset(Mavlen_GetReqContent(param, "clearTask"));
  }
  const char* app = path.get();
  if (std::strncmp(app, kWebPrefix, std::strlen(kWebPrefix)) == 0) app += std::strlen(kWebPrefix);
  if (std::strcmp(app, "null") == 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to run application from security plat.");
    return 1;
  }
  // The order is fixed by MDM_GetRunAppPara: slot 0 is the service type, slot 1 the clear-task
  // value. A value that is absent, or was not asked for, goes in as an empty string.
  const char* runOptions[2] = {service ? service.get() : "", clear ? clear.get() : ""};
  char para[kLaunchSize] = {};
  // The parameters are cut without an error if they don't fit. The length check further down still
  // catches this, because both buffers have the same size: a cut text has 599 characters, and with
  // "://" the address needs at least 602, more than the 599 it can hold.
  MDM_GetRunAppPara(runOptions, app, para, sizeof para);
  char address[kLaunchSize] = {};
  const int length = options ? std::snprintf(address, sizeof address, "%s://%s&%s", app, para, options.get())
                             : std::snprintf(address, sizeof address, "%s://%s", app, para);
  // Done before the length check so that the refused and the accepted launch both leave this
  // buffer cleared.
  Wipe(para, sizeof para);
  // A cut address would hand the app a part of its parameters.
  if (length < 0 || static_cast<size_t>(length) >= sizeof address) {
    Wipe(address, sizeof address);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to run application from security plat.");
    return 1;
  }
  // The result is kept rather than tested at once, so that the address is wiped whether or not the
  // program opened.
  const uint32_t opened = VOS_MDM_OpenNavigationProgram(address);
  // The address carries the user's password.
  Wipe(address, sizeof address);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Run application[%s] from security plat successfully.", app);
  if (opened != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to run application from security plat.");
    return 1;
  }
  return 0;
}

}  // namespace

uint32_t Mavlen_API_AddAppInfo(json_object* object, const MAVLEN_APP_INFO_S* app, uint32_t prefixLength,
                               uint32_t flag) {
  if (object == nullptr || app == nullptr) return 1;
  char name[sizeof app->aucName];
  // Works on a copy because the symbol conversion edits its text in place and the list entry is
  // const. The forced terminator covers a stored name that fills the whole field.
  std::memcpy(name, app->aucName, sizeof name);
  name[sizeof name - 1] = '\0';
  MDM_RevertSpecialSymbol(name);
  JSON_API_ObjectAddString(object, "name", name);
  AddNumber(object, "type", app->ulType);
  AddNumber(object, "opentype", app->ulOpenType);
  const size_t urlLength = strnlen(app->aucPath, sizeof app->aucPath);
  JSON_API_ObjectAddString(object, "path", app->aucPath + (prefixLength <= urlLength ? prefixLength : urlLength));
  JSON_API_ObjectAddString(object, "icon", app->aucIconPath);
  AddNumber(object, "flag", static_cast<int32_t>(flag));
  // Sent as a string, unlike the numeric members above, so a reader of the reply has to expect "1"
  // and not 1.
  JSON_API_ObjectAddString(object, "ssoEnable", std::to_string(app->ulSsoEnable).c_str());
  return 0;
}

uint32_t Mavlen_API_GetAppList_FromGateway(uint32_t* count, json_object* array) {
  if (count == nullptr || array == nullptr) return 1;
  const std::string file = Home("/Orvanta/Icon/gateapplist");
  // Held for the whole rebuild and walk, since the old nodes are freed here.
  // MDM_API_GetAppList_FromLocal takes the same mutex when it compares its apps with this list.
  std::lock_guard lock(g_stMavlenCTX.stAppListMutex);
  KVY_DLIST_S* head = &g_stMavlenCTX.stGateAppInfo.stAppListHead;
  // The list is emptied before each read, so repeated requests don't pile up duplicates. If the
  // file doesn't exist, the list stays empty and the function still succeeds with nothing added.
  Mavlen_FreeAppList(head);
  g_stMavlenCTX.stGateAppInfo.ulNum = 0;
  if (orv::mdm::store::Exists(file)) {
    uint32_t read = 0;
    if (Mavlen_ReadAppInfoList(file.c_str(), head, &read) != 0) return 1;
    g_stMavlenCTX.stGateAppInfo.ulNum = read;
  }
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    const MAVLEN_APP_INFO_S* app = AppOf(l);
    // Comes before the filters, so the message centre also gets the apps that are left out of the
    // reply below.
    Mavlen_API_MsgCenter_InsertAppFromNavigarion(app);
    if (std::strcmp(app->aucPath, "http://") == 0 || StartsNoCase(app->aucPath, kWebPrefix)) continue;
    uint32_t prefix = 0;
    if (StartsNoCase(app->aucPath, kSchemaPrefix)) {
      prefix = kSchemaPrefixLength;
    } else if (!StartsNoCase(app->aucPath, "http://") && !StartsNoCase(app->aucPath, "https://")) {
      continue;
    }
    json_object* object = NewObject();
    if (object == nullptr) return 1;
    // Counted only once the object exists. The count is added to, not reset, because the caller
    // runs one total through both listings.
    ++*count;
    Mavlen_API_AddAppInfo(object, app, prefix, 1);
    JSON_API_ObjectAddString(object, "devicetype", app->aucDeviceType);
    JSON_API_ArrayAdd(array, 4, object);
  }
  return 0;
}

uint32_t Mavlen_API_GetAppList_FromLocal(uint32_t* count, json_object* array) {
  if (count == nullptr || array == nullptr) return 1;
  uint32_t changed = 0;
  // Lock order: this mutex first, then stAppListMutex inside the loop. Code that needs both has to
  // take them in the same order or it can deadlock.
  std::lock_guard lock(g_mutexDetectAppRunnable);
  KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    MAVLEN_APP_INFO_S* local = AppOf(l);
    bool listedAsGateway = false;
    {
      std::lock_guard gateLock(g_stMavlenCTX.stAppListMutex);
      KVY_DLIST_S* gateHead = &g_stMavlenCTX.stGateAppInfo.stAppListHead;
      for (KVY_DLIST_S* g = gateHead->next; g != gateHead; g = g->next) {
        const MAVLEN_APP_INFO_S* gate = AppOf(g);
        // Past the scheme prefix's length: a shorter URL has nothing there
        // and matches no app.
        if (strnlen(gate->aucPath, sizeof gate->aucPath) < kSchemaPrefixLength) continue;
        if (std::strcmp(gate->aucPath, "http://") == 0) continue;
        if (std::strcmp(gate->aucPath + kSchemaPrefixLength, local->aucPath) != 0) continue;
        listedAsGateway = true;
        MDM_LOG(ORVANTA_LOG_DEBUG, "APP name exist!");
        // The gateway's icon replaces the local one unless it is empty or the local path already
        // begins with it. Without the second test, each request would count as a change and
        // rewrite the file.
        if (gate->aucIconPath[0] != '\0' && !StartsNoCase(local->aucIconPath, gate->aucIconPath)) {
          std::snprintf(local->aucIconPath, 256, "%s", gate->aucIconPath);
          ++changed;
        }
        break;
      }
    }
    // Such an app already came in through the gateway listing; adding it here would show and count
    // it twice. Its refreshed icon still gets saved below.
    if (listedAsGateway) continue;
    json_object* object = NewObject();
    if (object == nullptr) return 1;
    Mavlen_API_AddAppInfo(object, local, StartsNoCase(local->aucPath, kSchemaPrefix) ? kSchemaPrefixLength : 0, 2);
    JSON_API_ObjectAddString(object, "packageName", local->aucPackageName);
    JSON_API_ArrayAdd(array, 4, object);
    ++*count;
  }
  // Written only after an icon changed, and still under the list's mutex. A failed write is logged
  // but doesn't fail the request, since the reply is built from memory.
  if (changed > 0 && Mavlen_SaveAppInfo(Home("/Orvanta/Icon/applist").c_str()) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetAppList_FromLocal: the app list file was not written");
  }
  return 0;
}

uint32_t MDM_API_FilterBlackList(void) {
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy == nullptr) return 1;
  // The policy lock is taken before the app list's mutex and stays held during the walk, because
  // the names compared below are read straight from the policy's nodes.
  MdmLock lock(&policy->stLock);
  if (policy->ulExcludeWhitelistAsBlacklist == MDM_CTRL_POLICY_ALLOW) return 0;
  std::lock_guard listLock(g_mutexDetectAppRunnable);
  KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
  // A null link means the black list's head was never set up; walking it would dereference null.
  // An empty but initialised list simply points back to itself.
  if (policy->stBlackList.next != nullptr) {
    for (KVY_DLIST_S* b = policy->stBlackList.next; b != &policy->stBlackList; b = b->next) {
      const char* name = MDM_NameNodeOf(b)->acName;
      for (KVY_DLIST_S* l = head->next; l != head;) {
        // Fetched first because the current node may be freed below. The walk goes on after a hit,
        // so several entries with the same package name are all removed.
        KVY_DLIST_S* next = l->next;
        if (std::strcmp(AppOf(l)->aucPackageName, name) == 0) {
          MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_FilterBlackList: %s removed from the workspace", name);
          KVY_DList_DelInit(l);
          std::free(AppOf(l));
          // The test keeps the unsigned count from wrapping round to a huge value if it was
          // already 0.
          if (g_stMavlenCTX.stAppInfo.ulNum > 0) --g_stMavlenCTX.stAppInfo.ulNum;
        }
        l = next;
      }
    }
  }
  // The file has to follow the memory list: once the count reaches 0, the next request reads the
  // file again, and removed apps would come back from an outdated copy.
  if (Mavlen_SaveAppList(Home("/Orvanta/Icon/applist").c_str(), head) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_FilterBlackList: the app list file was not written");
  }
  return 0;
}

uint32_t Mavlen_API_GetApplicationList(char*, uint32_t, char** reply, uint32_t* replyLen) {
  // Held to the end, so two requests can't interleave the steps: load the local list, read the
  // gateway's, filter, then add what is left of the local one.
  std::lock_guard infoLock(g_stMavlenPolicyCfg.stAppMutex);
  const std::string localFile = Home("/Orvanta/Icon/applist");
  {
    std::lock_guard lock(g_mutexDetectAppRunnable);
    // Read only while the list in memory counts no apps; later requests use the nodes already
    // loaded. The enclosing block releases the mutex before the filter and the local listing lock
    // it themselves.
    if (orv::mdm::store::Exists(localFile) && g_stMavlenCTX.stAppInfo.ulNum == 0) {
      uint32_t read = 0;
      Mavlen_ReadAppInfoList(localFile.c_str(), &g_stMavlenCTX.stAppInfo.stAppListHead, &read);
      g_stMavlenCTX.stAppInfo.ulNum = read;
    }
  }
  json_object* result = JSON_API_CreateObject();
  json_object* items = JSON_API_CreateArray();
  if (result == nullptr || items == nullptr) {
    JSON_API_DestroyObject(result);
    JSON_API_DestroyArray(items);
    return 1;
  }
  uint32_t listed = 0;
  // Has to run before the local listing, which looks for duplicates in the gateway list that this
  // call reloads.
  if (Mavlen_API_GetAppList_FromGateway(&listed, items) != 0) {
    JSON_API_DestroyObject(result);
    JSON_API_DestroyArray(items);
    return 1;
  }
  // Runs before the local listing so that removed apps don't reach the reply. Without a policy it
  // returns 1, and the request goes on with the unfiltered list.
  if (MDM_API_FilterBlackList() != 0) MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetApplicationList: no black-list filter");
  if (Mavlen_API_GetAppList_FromLocal(&listed, items) != 0) {
    JSON_API_DestroyObject(result);
    JSON_API_DestroyArray(items);
    return 1;
  }
  AddNumber(result, "start", 0);
  AddNumber(result, "cout", 0);
  // The apps the screens get: gateway apps listed and local apps listed.
  AddNumber(result, "totalCount", static_cast<int32_t>(listed));
  AddNumber(result, "iPhoneAppEnable", static_cast<int32_t>(g_stMavlenPolicyCfg.ulAppPhoneAppEnable));
  // From here the items belong to the result, so destroying the result is enough. The earlier
  // error paths destroy both because they are not yet joined.
  JSON_API_ObjectAdd(result, "items", 5, items);
  char* text = JSON_API_ObjectToDupedString(result);
  JSON_API_DestroyObject(result);
  if (text == nullptr) return 1;
  // A caller that passes reply takes over the text and releases it with free. The length leaves
  // out the terminating zero.
  if (reply != nullptr) {
    *reply = text;
    if (replyLen != nullptr) *replyLen = static_cast<uint32_t>(std::strlen(text));
  } else {
    std::free(text);
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get application list of security plat successfully.");
  return 0;
}

// Builds the sign-on query for one app. It returns 0 even when the text was cut to size - 1
// characters, so the caller has to notice the cut itself. A non-null options must have two
// entries, either of which may be null.
uint32_t MDM_GetRunAppPara(const char* const* options, const char* appPath, char* buffer, uint32_t size) {
  if (appPath == nullptr || buffer == nullptr || size == 0) return 1;
  const char* service = options != nullptr && options[0] != nullptr ? options[0] : "";
  const char* clear = options != nullptr && options[1] != nullptr ? options[1] : "";
  char user[kUserSize] = {};
  char password[kPasswordSize] = {};
  char domain1[128] = {};
  char domain2[128] = {};
  Mavlen_API_GetParaInfo(appPath, user, sizeof user, password, sizeof password, domain1, sizeof domain1, domain2,
                         sizeof domain2);
  char token[kTokenSize] = {};
  // The returned token is the caller's to free, and is overwritten before that. Without a token
  // the launch still goes on, with an empty value in the longest form below.
  if (char* clearToken = Orvanta_API_GetWebAppToken(); clearToken != nullptr) {
    std::snprintf(token, sizeof token, "%s", clearToken);
    Wipe(clearToken, std::strlen(clearToken));
    std::free(clearToken);
  } else {
    MDM_LOG(ORVANTA_LOG_ERR, "Failure to get run app param! Decode token failed!");
  }
  char host[128] = "";
  char domain[128] = "";
  uint32_t port = 443;
  Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port);
  char idp[300];
  // The domain is preferred and the host used when it is empty: host "gw", no domain and port 443
  // give "gw:443".
  std::snprintf(idp, sizeof idp, "%s:%lu", domain[0] != '\0' ? domain : host, static_cast<unsigned long>(port));
  std::string text;
  // Chooses how much the app receives. The first form carries no user data: service type 2 gives
  // "auth?source=nolvex&serviceType=2&SrcAppScheme=orvanta". The second adds the user name, and
  // only the last includes password, token and device ID.
  if (MDM_App_IsSSOAppEx(appPath) != 0) {
    text = std::string("auth?source=nolvex&serviceType=") + service + "&SrcAppScheme=" + kOwnScheme;
  } else if (VOS_MDM_getAppendSSOpara() != 0) {
    text = std::string("auth?source=nolvex&serviceType=") + service + "&user_name=" + user +
           "&SrcAppScheme=" + kOwnScheme;
  } else {
    char device[64] = {};
    Mavlen_Main_CopyDeviceID(device, sizeof device);
    text = std::string("auth?source=nolvex&UrlEncoded=true&serviceType=") + service + "&clearTask=" + clear +
           "&user_name=" + user + "&password=" + password + "&token=" + token + "&IDP=" + idp +
           "&KvyServer=" + host + "&KvyServerBackup=" + host + "&KvyParams=null&SrcAppScheme=" + kOwnScheme +
           "&ReturnCode=null&TerminalID=" + device;
  }
  std::snprintf(buffer, size, "%s", text.c_str());
  // Has to follow the copy into buffer. That buffer now holds the same values, so wiping it is
  // left to the caller, as Launch does.
  Wipe(text.data(), text.size());
  Wipe(password, sizeof password);
  Wipe(token, sizeof token);
  return 0;
}

uint32_t MDM_TAG_RunApp(char* param, uint32_t, char**, uint32_t*) {
  return param != nullptr ? Launch(param, true) : 1;
}

// Reads nothing but the path: the service type and clear-task values stay empty and no options are
// appended.
uint32_t MDM_TAG_RunThirdPartApp(char* param, uint32_t, char**, uint32_t*) {
  return param != nullptr ? Launch(param, false) : 1;
}

uint32_t MDM_TAG_OpenNavigativeAPP(char*, uint32_t, char**, uint32_t*) {
  VOS_MDM_OpenNavigationProgram(kNavigationScheme);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Open Navigation program successfully.");
  return 0;
}
