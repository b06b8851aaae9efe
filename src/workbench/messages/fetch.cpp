// The message fetch: pages of new messages from the gateway, each stored in
// the user's database under its application and announced to the screens.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/dbm/dbm.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

namespace {

constexpr uint32_t kFullPage = 100;

std::atomic<uint32_t> g_msgVersion{0};
// The page count of the last reply; 100 while no fetch runs.
std::atomic<uint32_t> g_msgPageCount{kFullPage};
// Mark the last message of a short page (the counter starts at 1 there and
// at 101 on a full page, so only a short page's last message is flagged).
std::atomic<uint32_t> g_msgNoticeCounter{0};
std::atomic<uint32_t> g_msgBatchSize{0};
// Claimed before the fetch thread starts, released by it: one fetch at a time.
std::atomic<bool> g_msgFetching{false};
std::atomic<MAVLEN_MSG_HTTPGET_FN> g_msgHttpGet{nullptr};

void CopyCut(char* field, size_t size, const char* text) {
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

// The string member cut to the field; absent or of another kind: empty.
void CopyMember(json_object* item, const char* key, char* field, size_t size) {
  const char* text = nullptr;
  JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, key, &text);
  CopyCut(field, size, text);
}

uint32_t IntMember(json_object* item, const char* key) {
  int32_t value = 0;
  JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_INT, key, &value);
  return static_cast<uint32_t>(value);
}

void ProcessItem(json_object* item, void*) {
  if (JSON_API_ObjectGetType(item) != JSON_TYPE_OBJECT) return;
  MAVLEN_GW_MSG_S message{};
  message.ulMsgID = IntMember(item, "msgID");
  CopyMember(item, "appName", message.acAppName, sizeof message.acAppName);
  Mavlen_RevertSpecialSymbol(message.acAppName);
  CopyMember(item, "appBuddleID", message.acAppBuddleID, sizeof message.acAppBuddleID);
  message.ulDate = IntMember(item, "date");
  CopyMember(item, "action", message.acAction, sizeof message.acAction);
  CopyMember(item, "msg", message.acMsg, sizeof message.acMsg);
  uint32_t version = g_msgVersion.load();
  while (message.ulMsgID > version && !g_msgVersion.compare_exchange_weak(version, message.ulMsgID)) {
  }
  (void)Mavlen_Msg_SendToUI(&message);
}

// `generation`: the clean-up generation the fetch was started in; a page
// that arrives after a later clean-up is not stored and ends the fetch.
void FetchThread(uint64_t generation) {
  while (g_msgPageCount.load() == kFullPage) {
    char* reply = nullptr;
    if (Mavlen_Msg_GetMsg(&reply) != 0) break;
    const uint32_t before = g_msgVersion.load();
    const bool stored =
        Mavlen_Cleanup_Fenced(generation, "MSG: a page of messages", [&] { Mavlen_Msg_ParseMsgFromGW(reply); });
    std::free(reply);
    if (!stored) break;
    // A full page that raised nothing would be asked for again and again.
    if (g_msgPageCount.load() == kFullPage && g_msgVersion.load() == before) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: full page without new messages, fetch ends.");
      break;
    }
  }
  g_msgPageCount.store(kFullPage);
  Mavlen_Cleanup_Fenced(generation, "MSG: the system app's update",
                        [] { (void)Mavlen_API_UpdateAPPByBuddleID(MAVLEN_MSG_SYSTEM_BUNDLE); });
  g_msgFetching.store(false);
  Mavlen_API_SafeExitThread();
}

}  // namespace

uint32_t Mavlen_Msg_GetVersion(void) { return g_msgVersion.load(); }
void Mavlen_Msg_SetVersion(uint32_t version) { g_msgVersion.store(version); }
bool Mavlen_Msg_FetchRunning(void) { return g_msgFetching.load(); }

uint32_t Mavlen_API_RegisterCallback(MAVLEN_MSG_HTTPGET_FN fn, uint32_t flag) {
  if (fn == nullptr) return 1;
  if (flag == 0) g_msgHttpGet.store(fn);
  return 0;
}

void Mavlen_API_RequestMsg_Thread(void) {
  bool idle = false;
  if (!g_msgFetching.compare_exchange_strong(idle, true)) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_RequestMsg_Thread thread has exist");
    return;
  }
  if (!orv::platform::detachThread("MsgFetch",
                                   [generation = Mavlen_Cleanup_Generation()] { FetchThread(generation); })) {
    g_msgFetching.store(false);
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_RequestMsg_Thread err = %d---no thread", -1);
  }
}

char* Mavlen_Msg_FormatURL(void) {
  char host[128] = {0};
  char domain[128] = {0};
  uint32_t port = 0;
  (void)Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port);
  if (port == 0) port = 443;
  char userId[36];
  char sessionId[36];
  char deviceId[64];
  Mavlen_Main_CopyUserID(userId, sizeof userId);
  Mavlen_Main_CopySessionID(sessionId, sizeof sessionId);
  Mavlen_Main_CopyDeviceID(deviceId, sizeof deviceId);
  const char* user = Orvanta_API_GetCurrentUserName();
  const uint32_t version = g_msgVersion.load();
  static constexpr const char* kFormat =
      "https://%s:%u/mdm/%s/%s/Mdm/mavlenGetMsg.html?DeviceID=%s&MessageVersionID=%u&UserName=%s&DeviceOS=%s";
  // Sized from its parts: host, ids, device id and user name can pass any
  // fixed buffer, and a cut URL would go to another page.
  const int length =
      std::snprintf(nullptr, 0, kFormat, host, port, userId, sessionId, deviceId, version, user, "ios");
  if (length < 0) return nullptr;
  char* url = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (url == nullptr) return nullptr;
  std::snprintf(url, static_cast<size_t>(length) + 1, kFormat, host, port, userId, sessionId, deviceId, version, user,
                "ios");
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: Format URL --> System Message Version<%lu>.",
             static_cast<unsigned long>(version));
  return url;
}

uint32_t Mavlen_Msg_GetMsg(char** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  char* url = Mavlen_Msg_FormatURL();
  if (url == nullptr) return 1;
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) {
    std::free(url);
    return 1;
  }
  const MAVLEN_MSG_HTTPGET_FN get = g_msgHttpGet.load();
  const int32_t rc = get != nullptr ? get(url, buffer) : 1;
  std::free(url);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: get msg status code %u.", buffer->ulStatus);
  if (rc == 1 || buffer->ulStatus != 200) {
    Mavlen_Conn_ReleaseBuf(buffer);
    orv::platform::sleepFor(std::chrono::milliseconds(300));
    return 1;
  }
  const char* start = buffer->pcBody != nullptr ? std::strstr(buffer->pcBody, "{\"count") : nullptr;
  if (start == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Msg_GetMsg get null error!");
    Mavlen_Conn_ReleaseBuf(buffer);
    return 1;
  }
  *out = strdup(start);
  Mavlen_Conn_ReleaseBuf(buffer);
  return *out != nullptr ? 0 : 1;
}

void Mavlen_Msg_ParseMsgFromGW(const char* reply) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: Parse msg from gateway start, current msg version [%lu].",
             static_cast<unsigned long>(g_msgVersion.load()));
  json_object* root = JSON_API_JsonStringToObject(reply, nullptr);
  if (root == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: parse msg json failed.");
    return;
  }
  int32_t count = static_cast<int32_t>(g_msgPageCount.load());
  JSON_API_ObjectGetValue_Ex(root, JSON_TYPE_INT, "count", &count);
  g_msgPageCount.store(static_cast<uint32_t>(count));
  json_object* items = nullptr;
  JSON_API_ObjectGetValue_Ex(root, JSON_TYPE_ARRAY, "items", &items);
  const uint32_t n = items != nullptr ? JSON_API_ArrayGetCount(items) : 0;
  if (n == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "get array err!");
    JSON_API_DestroyObject(root);
    return;
  }
  g_msgBatchSize.store(n);
  g_msgNoticeCounter.store(n < kFullPage ? 1 : kFullPage + 1);
  JSON_API_DoForEachInArray(items, ProcessItem, nullptr);
  JSON_API_DestroyObject(root);
  orv::platform::MainQueue::shared().post(
      [] { orv::platform::NotificationCenter::defaultCenter().post("reloadMsgCenter"); });
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: Get msg count [%lu], current msg version [%lu]. Parse msg from gateway end",
             static_cast<unsigned long>(n), static_cast<unsigned long>(g_msgVersion.load()));
}

uint32_t Mavlen_Msg_SendToUI(MAVLEN_GW_MSG_S* message) {
  if (message == nullptr) return 1;
  if (message->acAppBuddleID[0] == '\0') CopyCut(message->acAppBuddleID, sizeof message->acAppBuddleID,
                                                 MAVLEN_MSG_SYSTEM_BUNDLE);
  const uint32_t endFlag = g_msgNoticeCounter.load() == g_msgBatchSize.load() ? 1 : 0;
  DBM_APP_INFO_S* app = nullptr;
  if (DBM_API_Platform_GetAppByBuddle(message->acAppBuddleID, &app) != DBM_OK || app == nullptr) {
    Mavlen_FreeAppInfo(app);
    app = nullptr;
    DBM_APP_INFO_S row{};
    CopyCut(row.acAppName, sizeof row.acAppName, message->acAppName);
    CopyCut(row.acAppBuddle, sizeof row.acAppBuddle, message->acAppBuddleID);
    if (DBM_API_Platform_InsertApp(&row) != DBM_OK) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to insert app system");
      return 1;
    }
    if (DBM_API_Platform_GetAppByBuddle(message->acAppBuddleID, &app) != DBM_OK || app == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to get app");
      return 1;
    }
  }
  if (Mavlen_Msg_InsertMsgToDb(app, message) != DBM_OK) MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: insert msg failed.");
  char* notice = Mavlen_Msg_JSON_PackMsgNotify(app, message, endFlag);
  Mavlen_FreeAppInfo(app);
  if (notice == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "VOS_MALLOC ERR.");
    return 1;
  }
  Orvanta_SetMsg(notice, endFlag);
  std::free(notice);
  g_msgNoticeCounter.fetch_add(1);
  return 0;
}

uint32_t Mavlen_Msg_InsertMsgToDb(const DBM_APP_INFO_S* app, const MAVLEN_GW_MSG_S* message) {
  if (app == nullptr || message == nullptr) return 1;
  DBM_MESSAGE_DETAIL_S row{};
  row.ulAppID = app->ulAppID;
  row.ulDate = message->ulDate;
  row.pcTitle = const_cast<char*>(message->acTitle);
  row.pcAbstract = const_cast<char*>(message->acMsg);
  row.pcAction = const_cast<char*>(message->acAction);
  return Mavlen_API_MsgCenter_InsertMessage(&row);
}

char* Mavlen_Msg_JSON_PackMsgNotify(const DBM_APP_INFO_S* app, const MAVLEN_GW_MSG_S* message, uint32_t endFlag) {
  if (app == nullptr || message == nullptr) return nullptr;
  json_object* notice = JSON_API_CreateObject();
  if (notice == nullptr) return nullptr;
  const int32_t count = static_cast<int32_t>(endFlag);
  const uint32_t date = message->ulDate;
  JSON_API_ObjectAddString(notice, "msgCode", "gateWayMsg");
  JSON_API_ObjectAddString(notice, "appName", app->acAppName);
  JSON_API_ObjectAddString(notice, "appBundleId", app->acAppBuddle);
  JSON_API_ObjectAddString(notice, "appUrl", app->acAppURL);
  JSON_API_ObjectAddString(notice, "appType", app->acAppType);
  JSON_API_ObjectAddString(notice, "appIconPath", app->acLogoURL);
  JSON_API_ObjectAdd(notice, "appMsgDate", JSON_TYPE_UINT_STRING, &date);
  JSON_API_ObjectAddString(notice, "appAction", message->acAction);
  JSON_API_ObjectAddString(notice, "appMsg", message->acMsg);
  JSON_API_ObjectAdd(notice, "count", JSON_TYPE_INT, &count);
  char* text = JSON_API_ObjectToDupedString(notice);
  JSON_API_DestroyObject(notice);
  return text;
}

char* Mavlen_ReplaceSymbol(char* text, const char* pattern, const char* replacement) {
  if (text == nullptr || text[0] == '\0' || pattern == nullptr || replacement == nullptr || pattern[0] == '\0')
    return nullptr;
  const size_t length = std::strlen(text);
  const size_t from = std::strlen(pattern);
  const size_t to = std::strlen(replacement);
  const size_t size = to > from ? length + (length / from + 1) * (to - from) + 1 : length + 1;
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  size_t w = 0;
  for (const char* p = text; *p != '\0';) {
    if (std::strncmp(p, pattern, from) == 0) {
      std::memcpy(out + w, replacement, to);
      w += to;
      p += from;
    } else {
      out[w++] = *p++;
    }
  }
  out[w] = '\0';
  if (to <= from && w > 0) std::memcpy(text, out, w + 1);
  return out;
}

void Mavlen_RevertSpecialSymbol(char* text) {
  static constexpr const char* kEntities[][2] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  for (const auto& entity : kEntities) std::free(Mavlen_ReplaceSymbol(text, entity[0], entity[1]));
}
