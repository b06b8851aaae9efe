// Navigation app list files and the screens' app-list requests.
#include "workbench/apps/applist.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "security/doclist/mavlen.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/shell/shell.h"

namespace {

// Works only while stLink is the first member of MAVLEN_APP_INFO_S, because the address of the
// link is taken as the address of the record.
MAVLEN_APP_INFO_S* AppOf(KVY_DLIST_S* node) { return reinterpret_cast<MAVLEN_APP_INFO_S*>(node); }

// The file shares its folder with the icons, which is why SafeIconName refuses the name "applist".
std::string UserListPath() { return std::string(Mavlen_get_home_dir()) + "/Orvanta/Icon/applist"; }

// Copies the value of `key` (at most size - 1 bytes) into out; a missing key
// leaves out untouched. false when the key is absent.
bool CopyValue(const char* text, const char* key, char* out, size_t size) {
  // The value is a heap copy that belongs to the caller, so it is freed here once it has been
  // copied out.
  char* value = Mavlen_GetReqContent(text, key);
  if (value == nullptr) return false;
  std::snprintf(out, size, "%s", value);
  std::free(value);
  return true;
}

// Reads the value of key as a decimal number: "12ab" gives 12 and "abc" gives 0. A missing key
// leaves out as it was, so callers start from a zeroed record.
template <typename T>
void NumberValue(const char* text, const char* key, T* out) {
  char* value = Mavlen_GetReqContent(text, key);
  if (value == nullptr) return;
  *out = static_cast<T>(std::strtol(value, nullptr, 10));
  std::free(value);
}

// A value without CR and LF, so that one app stays one line of the file.
std::string OneLine(const char* text) {
  std::string value(text);
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
  return value;
}

// Sets the wake flag of the app-runnable detector and signals it once.
// Called with g_mutexDetectAppRunnable held.
void WakeDetector() {
  if (g_ulDetectAppRunnable.load() == 0) {
    // The flag is set before the signal, so a woken thread finds it set. While it stays set,
    // further changes send no second signal.
    g_ulDetectAppRunnable.store(1);
    g_conDetectAppRunnable.notify_one();
    if (auto wake = g_funcWakeDetectAppRunnable.load()) wake();
  }
}

uint32_t WallSeconds() {
  const auto since = orv::platform::Runtime::current().clock().wallNow().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Copies src into the field when it differs: true when it changed.
bool Update(char* field, size_t size, const char* src) {
  if (std::strcmp(field, src) == 0) return false;
  std::snprintf(field, size, "%s", src);
  return true;
}

// A native app reached by URL scheme (any letter case), or no URL at all.
bool NotWebApp(const MAVLEN_APP_INFO_S& app) {
  return app.aucPath[0] == '\0' || strncasecmp(app.aucPath, "appurl://", 9) == 0;
}

// Walks the shared list, so the caller must hold g_mutexDetectAppRunnable. A failed save is only
// logged; the change stays in memory.
void SaveUserList() {
  if (Mavlen_SaveAppInfo(UserListPath().c_str()) != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save app list failed!");
}

}  // namespace

// Reads back the keys that Mavlen_FormatAppInfoLine writes, so the two must change together. A
// missing key leaves its field untouched and is no error; only a null argument gives 1.
uint32_t Mavlen_ParseAppInfoLine(const char* line, const char* home, MAVLEN_APP_INFO_S* app) {
  if (line == nullptr || home == nullptr || app == nullptr) return 1;
  NumberValue(line, "AppType", &app->ulType);
  CopyValue(line, "AppName", app->aucName, sizeof app->aucName);
  CopyValue(line, "AppPath", app->aucPath, sizeof app->aucPath);
  // The file keeps the icon path without the home directory, so the list still fits if home moves.
  // With home "/data/u", the value "/Orvanta/Icon/mail" becomes "/data/u/Orvanta/Icon/mail".
  // Without the key the field is left alone instead of holding the bare home path.
  char icon[sizeof app->aucIconPath];
  if (CopyValue(line, "AppIcon", icon, sizeof icon))
    std::snprintf(app->aucIconPath, sizeof app->aucIconPath, "%s%s", home, icon);
  CopyValue(line, "packageName", app->aucPackageName, sizeof app->aucPackageName);
  CopyValue(line, "AppIconName", app->aucIconName, sizeof app->aucIconName);
  CopyValue(line, "AppDeviceType", app->aucDeviceType, 128);
  NumberValue(line, "AppOpenType", &app->ulOpenType);
  NumberValue(line, "AppMsgNumEnable", &app->ulMsgNumEnable);
  NumberValue(line, "AppSSOEnable", &app->ulSsoEnable);
  return 0;
}

// Appends to whatever head already holds. When a record cannot be allocated it returns 1 with
// count unset, and the entries added so far stay in the list for the caller to free.
uint32_t Mavlen_ReadAppInfoList(const char* path, KVY_DLIST_S* head, uint32_t* count) {
  if (path == nullptr || head == nullptr || count == nullptr) return 1;
  FSM_FileHandle* file = kvy_fopen(path, "r");
  // A file that cannot be opened counts as no apps: the call succeeds, and both list and count
  // stay as the caller set them.
  if (file == nullptr) return 0;
  const char* home = Mavlen_get_home_dir();
  uint32_t num = 0;
  char line[MAVLEN_STRIP_BUFFER_LEN];
  while (kvy_readline(line, sizeof line, file) > 0) {
    Mavlen_Strip_String(line);
    // The first line that is empty after stripping ends the list; lines after it are not read.
    if (line[0] == '\0') break;
    // Zeroed memory is needed here, since the parser skips the fields whose keys are missing.
    auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
    if (app == nullptr) {
      kvy_fclose(file);
      return 1;
    }
    Mavlen_ParseAppInfoLine(line, home, app);
    // Linking in front of the head puts the app at the end of the ring, which keeps the order of
    // the file.
    KVY_DList_AddPrev(&app->stLink, head);
    ++num;
  }
  kvy_fclose(file);
  *count = num;
  return 0;
}

// Returns 0 with the line built, 1 for bad input and 2 for an app that must be left out. The first
// homeLen bytes of the icon path are dropped, so the path has to start with the home directory:
// with 7 for "/data/u", "/data/u/Orvanta/Icon/mail" is written as "/Orvanta/Icon/mail".
uint32_t Mavlen_FormatAppInfoLine(const MAVLEN_APP_INFO_S* app, size_t homeLen, std::string* line) {
  if (app == nullptr || line == nullptr || strnlen(app->aucIconPath, sizeof app->aucIconPath) < homeLen) return 1;
  const std::string name = OneLine(app->aucName);
  const std::string url = OneLine(app->aucPath);
  const std::string icon = OneLine(app->aucIconPath + homeLen);
  const std::string package = OneLine(app->aucPackageName);
  const std::string iconName = OneLine(app->aucIconName);
  // The length is bounded at 127 bytes, matching the 128 with terminator that the parser stores,
  // so the read does not depend on a terminator in the field.
  const std::string device = OneLine(std::string(app->aucDeviceType, strnlen(app->aucDeviceType, 127)).c_str());
  // A value holding the separator would end early when read back, and what
  // follows it would be read as the app's other fields.
  const struct {
    const char* key;
    const std::string& value;
  } texts[] = {{"AppName", name},        {"AppPath", url},         {"AppIcon", icon},
               {"packageName", package}, {"AppIconName", iconName}, {"AppDeviceType", device}};
  for (const auto& t : texts) {
    if (t.value.find(MAVLEN_APP_SEPARATOR) != std::string::npos) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save app info. %s holds the separator, the app is left out.", t.key);
      // A code of its own lets Mavlen_SaveAppList skip this app, whereas 1 ends the whole save.
      return 2;
    }
  }
  char buffer[MAVLEN_APP_LINE_LEN];
  // The "&nxsp" between the fields is spelled out here, while the check above uses
  // MAVLEN_APP_SEPARATOR; the check protects the line only as long as both are the same text.
  const int len = std::snprintf(
      buffer, sizeof buffer,
      "%s=%s&nxsp%s=%d&nxsp%s=%s&nxsp%s=%s&nxsp%s=%s&nxsp%s=%s&nxsp%s=%s&nxsp%s=%ld&nxsp%s=%ld&nxsp%s=%ld\n",
      "AppName", name.c_str(), "AppType", app->ulType, "AppPath", url.c_str(), "AppIcon", icon.c_str(), "packageName",
      package.c_str(), "AppIconName", iconName.c_str(), "AppDeviceType", device.c_str(), "AppOpenType",
      static_cast<long>(app->ulOpenType), "AppMsgNumEnable", static_cast<long>(app->ulMsgNumEnable), "AppSSOEnable",
      static_cast<long>(app->ulSsoEnable));
  if (len <= 0) return 1;
  // A line that did not fit keeps its line feed, so the next app starts a line.
  size_t bytes = static_cast<size_t>(len);
  // snprintf returns the length the full text would have had. With a buffer of 10 and a text of
  // 12, bytes becomes 9 and the line feed replaces the character at index 8, the last one before
  // the terminator.
  if (bytes >= sizeof buffer) {
    bytes = sizeof buffer - 1;
    buffer[bytes - 1] = '\n';
  }
  line->assign(buffer, bytes);
  return 0;
}

// Writes one app to the open file and passes the formatter's code on, so 2 still means left out.
// path serves only the log message.
uint32_t Mavlen_SaveAppInfoFile(const char* path, const MAVLEN_APP_INFO_S* app, FSM_FileHandle* file) {
  if (path == nullptr || app == nullptr || file == nullptr) return 1;
  const size_t homeLen = std::strlen(Mavlen_get_home_dir());
  if (strnlen(app->aucIconPath, sizeof app->aucIconPath) < homeLen) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save app info. Icon path is shorter than the home path!");
    return 1;
  }
  std::string line;
  const uint32_t formatted = Mavlen_FormatAppInfoLine(app, homeLen, &line);
  if (formatted != 0) return formatted;
  if (kvy_fwrite(line.data(), 1, line.size(), file) != line.size()) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save app info. Failed to write %s!", path);
    return 1;
  }
  return 0;
}

// Rewrites the file from the start, so it holds just the apps now in the list. The caller must
// hold the lock that guards that list.
uint32_t Mavlen_SaveAppList(const char* path, KVY_DLIST_S* head) {
  if (path == nullptr || head == nullptr) return 1;
  FSM_FileHandle* file = kvy_fopen(path, "w");
  if (file == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save app list. Failed to open %s!", path);
    return 1;
  }
  for (KVY_DLIST_S* node = head->next; node != head; node = node->next) {
    // An app left out (logged) does not keep the others from the file.
    const uint32_t written = Mavlen_SaveAppInfoFile(path, AppOf(node), file);
    // With three apps of which the second holds the separator, the file gets the first and third
    // and the result is 0. Any other failure closes the file and ends the save.
    if (written != 0 && written != 2) {
      kvy_fclose(file);
      return 1;
    }
  }
  kvy_fclose(file);
  return 0;
}

uint32_t Mavlen_SaveAppInfo(const char* path) { return Mavlen_SaveAppList(path, &g_stMavlenCTX.stAppInfo.stAppListHead); }

// Takes the keys of a screen's request, which differ from those of the list file. The sizes
// include the terminator, so a name is cut at 287 bytes. A missing text is logged and its field
// left as it was, and the result is still 0.
uint32_t Mavlen_ParamToApp(const char* param, MAVLEN_APP_INFO_S* app) {
  if (param == nullptr || app == nullptr) return 1;
  NumberValue(param, "type", &app->ulType);
  const struct {
    const char* key;
    char* field;
    size_t size;
  } texts[] = {{"name", app->aucName, 288},
               {"path", app->aucPath, 592},
               {"icon", app->aucIconPath, 256},
               {"packageName", app->aucPackageName, 128}};
  for (const auto& t : texts) {
    if (!CopyValue(param, t.key, t.field, t.size)) MAVLEN_LOG(ORVANTA_LOG_WARN, "Mavlen app parameter %s is missing.", t.key);
  }
  return 0;
}

void Mavlen_FreeAppList(KVY_DLIST_S* head) {
  // A null next marks a head that was never initialised, so there is nothing to unlink.
  if (head == nullptr || head->next == nullptr) return;
  while (KVY_DLIST_S* node = KVY_DList_Remove(head)) std::free(AppOf(node));
}

// Returns 0 only when a new entry was appended. An app already listed gives 1 even if its entry
// was updated. The new record belongs to this function until it is linked into the list; each
// earlier way out must free it.
uint32_t Mavlen_API_AddApplication(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
  if (app == nullptr) return 1;
  Mavlen_ParamToApp(param, app);
  char* own = nullptr;
  // If the own package name cannot be read, or is empty, the add goes on without this check.
  if (VOS_MDM_GetPackageName(&own) == 0 && own != nullptr) {
    const bool self = own[0] != '\0' && std::strcmp(own, app->aucPackageName) == 0;
    std::free(own);
    if (self) {
      MAVLEN_LOG(ORVANTA_LOG_WARN, "Mavlen append app. The workspace itself is not added.");
      std::free(app);
      return 1;
    }
  }
  std::lock_guard lock(g_mutexDetectAppRunnable);
  KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
  for (KVY_DLIST_S* node = head->next; node != head; node = node->next) {
    MAVLEN_APP_INFO_S* entry = AppOf(node);
    bool changed = false;
    // Entries are matched by package name, ignoring case, and otherwise by exact name and path. An
    // empty package name must not match, or apps without one would overwrite each other.
    if (entry->aucPackageName[0] != '\0' && strcasecmp(entry->aucPackageName, app->aucPackageName) == 0) {
      // The |= makes each Update run; a short-circuit would stop copying after the first changed
      // field.
      changed |= Update(entry->aucIconPath, sizeof entry->aucIconPath, app->aucIconPath);
      changed |= Update(entry->aucPath, sizeof entry->aucPath, app->aucPath);
      changed |= Update(entry->aucName, sizeof entry->aucName, app->aucName);
    } else if (std::strcmp(entry->aucName, app->aucName) == 0 && std::strcmp(entry->aucPath, app->aucPath) == 0) {
      changed = Update(entry->aucIconPath, sizeof entry->aucIconPath, app->aucIconPath);
    } else {
      continue;
    }
    // The detector is woken for a repeated add too, but the file is rewritten only if a field
    // differs.
    WakeDetector();
    if (changed) SaveUserList();
    std::free(app);
    return 1;
  }
  KVY_DList_AddPrev(&app->stLink, head);
  ++g_stMavlenCTX.stAppInfo.ulNum;
  // The deadline is the present time plus the download time derived from the app's size. It is set
  // under the lock and before the wake-up. The list file does not carry it, so an entry read back
  // has 0.
  app->ulInstallDeadline = WallSeconds() + itms_downloadAppTime(VOS_MDM_getAppSizeByIdentifier(app->aucPackageName));
  WakeDetector();
  SaveUserList();
  return 0;
}

// All three keys must be present, though they may be empty. The result is then 0 even if no entry
// matched, so removing an app twice succeeds both times.
uint32_t Mavlen_API_RemoveApplication(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  char* name = Mavlen_GetReqContent(param, "name");
  char* url = Mavlen_GetReqContent(param, "path");
  char* package = Mavlen_GetReqContent(param, "packageName");
  uint32_t result = 1;
  if (name != nullptr && url != nullptr && package != nullptr) {
    result = 0;
    std::lock_guard lock(g_mutexDetectAppRunnable);
    KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
    for (KVY_DLIST_S* node = head->next; node != head; node = node->next) {
      MAVLEN_APP_INFO_S* entry = AppOf(node);
      if (strcasecmp(entry->aucName, name) != 0) continue;
      // An empty package name matches no other empty one.
      const bool samePackage = package[0] != '\0' && std::strcmp(entry->aucPackageName, package) == 0;
      // The name alone is not enough: the path or a non-empty package name must match too. A
      // request for "mail" with another path removes "Mail" only if the packages are equal.
      if (std::strcmp(entry->aucPath, url) != 0 && !samePackage) continue;
      KVY_DList_DelInit(node);
      // The entry is gone after this, so the loop has to break before it would read node->next.
      std::free(entry);
      // The count is unsigned, and going below 0 would wrap it to a huge number.
      if (g_stMavlenCTX.stAppInfo.ulNum > 0) --g_stMavlenCTX.stAppInfo.ulNum;
      SaveUserList();
      break;
    }
  } else {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen remove app. Parameter is invalid!");
  }
  std::free(name);
  std::free(url);
  std::free(package);
  return result;
}

// Renames the first entry whose name matches exactly, case included. Returns 0 only if that entry
// was found and newAppName was given.
uint32_t Mavlen_API_UpdateApplication(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) return 1;
  char* name = Mavlen_GetReqContent(param, "name");
  if (name == nullptr) return 1;
  char* newName = Mavlen_GetReqContent(param, "newAppName");
  uint32_t result = 1;
  {
    std::lock_guard lock(g_mutexDetectAppRunnable);
    KVY_DLIST_S* head = &g_stMavlenCTX.stAppInfo.stAppListHead;
    for (KVY_DLIST_S* node = head->next; node != head; node = node->next) {
      MAVLEN_APP_INFO_S* entry = AppOf(node);
      if (std::strcmp(entry->aucName, name) != 0) continue;
      if (newName != nullptr) {
        // A name that does not fit is not cut: the entry is left without one.
        if (std::strlen(newName) < sizeof entry->aucName)
          std::memcpy(entry->aucName, newName, std::strlen(newName) + 1);
        else
          entry->aucName[0] = '\0';
        SaveUserList();
        result = 0;
      }
      break;
    }
  }
  std::free(name);
  std::free(newName);
  return result;
}

// Rebuilds the saved gateway list from the parsed web apps. It has to run before
// Mavlen_Thread_DownloadApplicationListIcon takes pstAppArrayTmp; with that array gone, the list
// is emptied and saved so. A failed parse keeps the previous list.
void Mavlen_SaveGateWayAppList(uint32_t parseResult) {
  if (parseResult != 0) return;
  const std::string home = Mavlen_get_home_dir();
  const std::string file = home + "/Orvanta/Icon/gateapplist";
  MAVLEN_POLICY_CFG_S& policy = g_stMavlenPolicyCfg;
  // stAppMutex guards the parsed array and stAppListMutex the list built from it; both are held
  // until the file is written.
  std::lock_guard lock(policy.stAppMutex);
  std::lock_guard listLock(g_stMavlenCTX.stAppListMutex);
  KVY_DLIST_S* head = &g_stMavlenCTX.stGateAppInfo.stAppListHead;
  Mavlen_FreeAppList(head);
  g_stMavlenCTX.stGateAppInfo.ulNum = 0;
  for (uint32_t i = 0; policy.pstAppArrayTmp != nullptr && i < policy.ulAppNumTmp; ++i) {
    const MAVLEN_APP_INFO_S& entry = policy.pstAppArrayTmp[i];
    if (NotWebApp(entry)) continue;
    auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::malloc(sizeof(MAVLEN_APP_INFO_S)));
    if (app == nullptr) break;
    // The copy brings the entry's link pointers along; they mean nothing here and are replaced
    // when the app is linked below.
    std::memcpy(app, &entry, sizeof *app);
    // This is the place where Mavlen_GetAppIconFenced stores the icon, though the file may not be
    // there yet. Starting with home, it also suits the cut made on saving.
    std::snprintf(app->aucIconPath, 255, "%s%s%c%s", home.c_str(), "/Orvanta/Icon", '/', entry.aucIconName);
    KVY_DList_AddPrev(&app->stLink, head);
    ++g_stMavlenCTX.stGateAppInfo.ulNum;
  }
  if (Mavlen_SaveAppList(file.c_str(), head) != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen save gateway app list failed!");
}

void* Mavlen_Thread_DownloadApplicationListIcon(void* arg) {
  // arg is read once and not freed here, so it must stay valid until the thread has started.
  // Without it the current generation is used.
  const uint64_t generation = arg != nullptr ? *static_cast<const uint64_t*>(arg) : Mavlen_Cleanup_Generation();
  MAVLEN_POLICY_CFG_S& policy = g_stMavlenPolicyCfg;
  // The parsed web apps are taken whole: a parse fills the arrays under the
  // web-app lock element by element, so the parse lock waits for a whole
  // document and no half-parsed app is taken.
  std::vector<MAVLEN_APP_INFO_S> apps;
  uint64_t table = 0;
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    std::lock_guard lock(policy.stAppMutex);
    for (uint32_t i = 0; policy.pstAppArrayTmp != nullptr && i < policy.ulAppNumTmp; ++i) {
      if (!NotWebApp(policy.pstAppArrayTmp[i])) apps.push_back(policy.pstAppArrayTmp[i]);
    }
    // The array is released under the same locks that guard filling it. Clearing pointer and count
    // makes a second download thread find nothing to take.
    std::free(policy.pstAppArrayTmp);
    policy.pstAppArrayTmp = nullptr;
    policy.ulAppNumTmp = 0;
    table = policy.ulAppTableVersion;
  }
  // The gateway is asked with no lock held: the policy request's reply and
  // the readers of the table do not wait for the icons.
  for (MAVLEN_APP_INFO_S& entry : apps) {
    // Each icon gets one more try. An app whose second try fails too is still added to the table,
    // just without a fetched icon.
    if (Mavlen_GetAppIconFenced(entry.aucIconName, entry.aucIconPath, generation) != 0)
      Mavlen_GetAppIconFenced(entry.aucIconName, entry.aucIconPath, generation);
  }
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    std::lock_guard lock(policy.stAppMutex);
    // A parse meanwhile replaced the table (its own download fills it): these
    // apps are stale. The table holds as many slots as the parse announced.
    if (policy.ulAppTableVersion == table && policy.pstAppArray != nullptr) {
      for (const MAVLEN_APP_INFO_S& entry : apps) {
        // Apps go behind the slots already filled: with ulAppNum at 3 and two apps, slots 3 and 4
        // are used and ulAppNum ends at 5. The version rises by two, so one noted earlier no
        // longer matches.
        MAVLEN_APP_INFO_S& slot = policy.pstAppArray[policy.ulAppNum++];
        ++policy.ulAppTableVersion;
        slot = entry;
        // The copied link still points to the neighbours of the source entry, so it is reset.
        KVY_DList_HeadInit(&slot.stLink);
      }
    }
    if (g_eOrvanta_Status.load() == 3 && g_stMavlenPolicyCfgSave.acWelcomeUrl[0] != 'h') VOS_MDM_ShowNotification();
  }
  // Sent after the locks are released, and also when the table was stale or no app was taken.
  VOS_MDM_SendMessage("{\"msgCode\":\"refreshWorkshop\"}");
  return nullptr;
}

