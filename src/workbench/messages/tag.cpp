// The message screens' direct calls (last-message list, pinning, unread
// count) and the poll of the navigation web apps' unread counters.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock_condition.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/pasteboard.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"
#include "workbench/public/public.h"
#include "workbench/wuikm/wuikm.h"

namespace {

constexpr size_t kNoticeMax = 511;
constexpr auto kPollPeriod = std::chrono::seconds(1800);

// 1 while a count poll runs; claimed by compare-and-set so two polls never
// overlap.
std::atomic<uint32_t> ulExecuteFlag{0};

void AddText(json_object* object, const char* key, const char* text) {
  if (text != nullptr) JSON_API_ObjectAddString(object, key, text);
}

uint32_t PackSingleApp(json_object* object, const DBM_APP_INFO_S* app) {
  const int32_t appId = static_cast<int32_t>(app->ulAppID);
  const int32_t unread = app->lUnreadCount;
  const int32_t top = static_cast<int32_t>(app->ulIsTop);
  JSON_API_ObjectAdd(object, "appId", JSON_TYPE_INT, &appId);
  AddText(object, "appType", app->acAppType);
  AddText(object, "appName", app->acAppName);
  AddText(object, "appBundleId", app->acAppBuddle);
  AddText(object, "appUrl", app->acAppURL);
  AddText(object, "appIconPath", app->acLogoURL);
  JSON_API_ObjectAdd(object, "unreadMsgCount", JSON_TYPE_INT, &unread);
  JSON_API_ObjectAdd(object, "isTop", JSON_TYPE_INT, &top);
  return 0;
}

uint32_t PackSingleMsg(json_object* object, const DBM_MESSAGE_DETAIL_S* message) {
  const int32_t messageId = static_cast<int32_t>(message->ulMessageID);
  const int32_t appId = static_cast<int32_t>(message->ulAppID);
  const int32_t date = static_cast<int32_t>(message->ulDate);
  JSON_API_ObjectAdd(object, "messageId", JSON_TYPE_INT, &messageId);
  JSON_API_ObjectAdd(object, "appId", JSON_TYPE_INT, &appId);
  JSON_API_ObjectAdd(object, "appMsgDate", JSON_TYPE_INT, &date);
  AddText(object, "title", message->pcTitle);
  AddText(object, "summary", message->pcAbstract);
  AddText(object, "appAction", message->pcAction);
  AddText(object, "param", message->pcParam);
  return 0;
}

uint32_t AddAppLastMsgtoArray(json_object* array, const MAVLEN_APP_LAST_MSG_S* pair) {
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return 1;
  if (pair->pstAppInfo != nullptr && pair->pstMsg != nullptr) {
    PackSingleApp(object, pair->pstAppInfo);
    PackSingleMsg(object, pair->pstMsg);
  }
  if (JSON_API_ArrayAdd(array, JSON_TYPE_OBJECT, object) != 0) {
    JSON_API_DestroyObject(object);
    return 1;
  }
  return 0;
}

// The two setters: {"appId": n, <key>: m} run through `update`.
void RunSetter(const char* input, char** out, const char* key, uint32_t (*update)(uint32_t, int32_t)) {
  if (input == nullptr || out == nullptr) {
    Orvanta_API_JSON_PackErrCodeToUI(1, out);
    return;
  }
  int32_t error = 0;
  json_object* root = JSON_API_JsonStringToObject(input, &error);
  if (root == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSSAGE: Parse json failed.<%d>", error);
    Orvanta_API_JSON_PackErrCodeToUI(1, out);
    return;
  }
  int32_t appId = 0;
  int32_t value = 0;
  JSON_API_ObjectGetValue_Ex(root, JSON_TYPE_INT, "appId", &appId);
  JSON_API_ObjectGetValue_Ex(root, JSON_TYPE_INT, key, &value);
  const uint32_t rc = update(static_cast<uint32_t>(appId), value);
  Orvanta_API_JSON_PackErrCodeToUI(rc == 0 ? 0 : 1, out);
  JSON_API_DestroyObject(root);
}

uint32_t UpdateTop(uint32_t appId, int32_t flag) {
  return DBM_API_Platform_UpdateAppTopByAppID(appId, static_cast<uint32_t>(flag));
}

uint32_t UpdateUnread(uint32_t appId, int32_t count) {
  return DBM_API_Platform_UpdateAppUnreadNumByAppID(appId, count > 0 ? count : 0);
}

// The "updatenum" notice of every app whose counter is on, as JSON; items
// that would take it past 511 characters are left out. Under the web-app lock.
std::string BuildCountNotice() {
  std::string notice = "{\"msgCode\":\"updatenum\",\"items\":[";
  bool first = true;
  for (uint32_t i = 0; g_stMavlenPolicyCfg.pstAppArray != nullptr && i < g_stMavlenPolicyCfg.ulAppNum; ++i) {
    const MAVLEN_APP_INFO_S& app = g_stMavlenPolicyCfg.pstAppArray[i];
    if (app.ulMsgNumEnable != 1) continue;
    json_object* item = JSON_API_CreateObject();
    if (item == nullptr) continue;
    const int64_t update = static_cast<int64_t>(app.ulMsgNum);
    JSON_API_ObjectAddString(item, "appName", app.aucName);
    JSON_API_ObjectAdd(item, "update", JSON_TYPE_INT64, &update);
    const char* text = JSON_API_ObjectToJsonString(item);
    if (text != nullptr && notice.size() + (first ? 0 : 1) + std::strlen(text) + 2 <= kNoticeMax) {
      if (!first) notice += ',';
      notice += text;
      first = false;
    }
    JSON_API_DestroyObject(item);
  }
  notice += "]}";
  return notice;
}

// The timing thread's stop (tests and process exit) and its wait.
struct TimingState {
  explicit TimingState(orv::platform::Clock& clock) : cv(clock) {}
  std::mutex mu;
  orv::platform::ClockCondition cv;
  bool stop = false;
};
std::mutex g_timingMu;
std::shared_ptr<TimingState> g_timing;

// The timer's thread belongs to the runtime that started it: it stops when
// that runtime releases its attachments (the process's end, a test's end),
// so the runtime's join finds it ended and a later runtime starts its own.
struct TimingStopper {
  ~TimingStopper() { Mavlen_API_RequestMsgNum_StopTiming(); }
};

}  // namespace

uint32_t Mavlen_TAG_JSON_PackAppLastMsgList(TOOLS_LIST_S* list, char** out) {
  if (list == nullptr || out == nullptr) return 1;
  json_object* root = JSON_API_CreateObject();
  if (root == nullptr) return 1;
  const int32_t count = list->count;
  JSON_API_ObjectAddString(root, "errorCode", "0");
  JSON_API_ObjectAdd(root, "count", JSON_TYPE_INT, &count);
  if (count > 0) {
    json_object* items = JSON_API_CreateArray();
    if (items == nullptr) {
      JSON_API_DestroyObject(root);
      return 1;
    }
    for (TOOLS_LIST_NODE_S* node = list->head; node != nullptr; node = node->next) {
      if (node->data == nullptr) continue;
      if (AddAppLastMsgtoArray(items, static_cast<const MAVLEN_APP_LAST_MSG_S*>(node->data)) != 0) {
        MAVLEN_LOG(ORVANTA_LOG_ERR, "MSGTAG: add message to json array failed.<%lu>", 1UL);
        JSON_API_DestroyArray(items);
        JSON_API_DestroyObject(root);
        return 1;
      }
    }
    JSON_API_ObjectAdd(root, "items", JSON_TYPE_ARRAY, items);
  }
  *out = JSON_API_ObjectToDupedString(root);
  JSON_API_DestroyObject(root);
  return *out != nullptr ? 0 : 1;
}

void Mavlen_API_TAG_Msg_GetAppLastMsgList(char** out) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSGTAG: GetAPPLastMsgList begin.");
  TOOLS_LIST_S* list = nullptr;
  if (Mavlen_API_MsgCenter_GetAppLastMsgList(&list) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSGTAG: Get last app msg list failed.");
    Orvanta_API_JSON_PackErrCodeToUI(1, out);
    return;
  }
  char* packed = nullptr;
  if (Mavlen_TAG_JSON_PackAppLastMsgList(list, &packed) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSGTAG: Gen last app msg list json failed.");
    Orvanta_API_JSON_PackErrCodeToUI(1, out);
  } else if (out != nullptr) {
    *out = nullptr;
    if (Orvanta_API_GBKToUtf8(packed, static_cast<uint32_t>(std::strlen(packed)), out) != 0) {
      Orvanta_API_JSON_PackErrCodeToUI(1, out);
    }
  }
  std::free(packed);
  Tools_API_List_FreeEx(list, Mavlen_FreeAppLastMsg);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSGTAG: GetAPPLastMsgList end.");
}

void Mavlen_API_TAG_Msg_SetTopByAppID(const char* input, char** out) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSGTAG: SetTop begin. pcInputJson = %s", input != nullptr ? input : "");
  RunSetter(input, out, "topFlag", UpdateTop);
}

void Mavlen_API_TAG_Msg_MarkReadByAppID(const char* input, char** out) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSGTAG: Mavlen_API_TAG_Msg_MarkRead: begin. pcInputJson = %s",
             input != nullptr ? input : "");
  RunSetter(input, out, "unreadMsgCount", UpdateUnread);
}

void Mavlen_Request(const char* url, uint32_t* count) {
  if (url == nullptr || count == nullptr) return;
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return;
  if (Mavlen_Conn_HttpGet_OnL4Vpn(url, buffer, 15) == 0 && buffer->ulStatus == 200 && buffer->pcBody != nullptr) {
    const char* value = nullptr;
    uint32_t length = 0;
    if (Mavlen_Main_GetElementValue(buffer->pcBody, "number", &value, &length) == 0) {
      *count = static_cast<uint32_t>(std::atol(std::string(value, length).c_str()));
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_ParamMsgNum ok numis: %d", static_cast<int>(*count));
    }
  }
  Mavlen_Conn_ReleaseBuf(buffer);
}

void Mavlen_API_RequestMsgNum(char* name) {
  uint32_t idle = 0;
  if (!ulExecuteFlag.compare_exchange_strong(idle, 1)) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_RequestMsgNum. AnOther  is running!");
    std::free(name);
    return;
  }
  const uint64_t generation = Mavlen_Cleanup_Generation();
  // The counter pages are asked without the web-app lock (each may take 15 s):
  // copy what the requests need, ask, then store into the table only when it
  // is still the table the copy came from.
  struct Counter {
    uint32_t index;
    std::string url;
    uint32_t count;
  };
  std::vector<Counter> counters;
  uint64_t version = 0;
  bool send = true;
  {
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    version = g_stMavlenPolicyCfg.ulAppTableVersion;
    for (uint32_t i = 0; g_stMavlenPolicyCfg.pstAppArray != nullptr && i < g_stMavlenPolicyCfg.ulAppNum; ++i) {
      const MAVLEN_APP_INFO_S& app = g_stMavlenPolicyCfg.pstAppArray[i];
      if (name != nullptr && std::strcmp(app.aucName, name) != 0) continue;
      if (app.ulMsgNumEnable == 1) counters.push_back({i, app.aucMsgNumUrl, app.ulMsgNum});
      if (name != nullptr) break;
    }
    if (name != nullptr && counters.empty()) {
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_RequestMsgNum: no counter for this app.");
      send = false;
    }
  }
  for (Counter& c : counters) Mavlen_Request(c.url.c_str(), &c.count);
  std::string notice;
  if (send) {
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    Mavlen_Cleanup_Fenced(generation, "Mavlen_API_RequestMsgNum: the counts", [&] {
      if (g_stMavlenPolicyCfg.ulAppTableVersion == version) {
        for (const Counter& c : counters) g_stMavlenPolicyCfg.pstAppArray[c.index].ulMsgNum = c.count;
      } else {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_RequestMsgNum: the app table changed, the counts are dropped.");
      }
      notice = BuildCountNotice();
    });
  }
  if (!notice.empty()) {
    WUIKM_API_SendMessageToUI(notice.c_str());
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_RequestMsgNum: %s", notice.c_str());
  }
  std::free(name);
  ulExecuteFlag.store(0);
}

void Mavlen_API_RequestMsgNum_Thread_Timing(void) {
  std::shared_ptr<TimingState> state;
  {
    std::lock_guard lock(g_timingMu);
    state = g_timing;
  }
  if (state == nullptr) return;
  for (;;) {
    Mavlen_API_RequestMsgNum(nullptr);
    std::unique_lock lock(state->mu);
    const auto deadline = state->cv.clock().now() + kPollPeriod;
    if (state->cv.waitUntil(lock, deadline, [&] { return state->stop; })) return;
  }
}

void Mavlen_API_RequestMsgNum_Forall_Thread(void) {
  std::lock_guard lock(g_timingMu);
  if (g_timing != nullptr) return;
  g_timing = std::make_shared<TimingState>(orv::platform::Runtime::current().clock());
  if (!orv::platform::detachThread("MsgNumTiming", Mavlen_API_RequestMsgNum_Thread_Timing)) {
    g_timing.reset();
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_RequestMsgNum_Forall_Thread err = %d---no thread", -1);
    return;
  }
  orv::platform::Runtime::current().attached<TimingStopper>([] { return std::make_shared<TimingStopper>(); });
}

void Mavlen_API_RequestMsgNum_StopTiming(void) {
  std::shared_ptr<TimingState> state;
  {
    std::lock_guard lock(g_timingMu);
    state.swap(g_timing);
  }
  if (state == nullptr) return;
  {
    std::lock_guard lock(state->mu);
    state->stop = true;
  }
  state->cv.notifyAll();
}
