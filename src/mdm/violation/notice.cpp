// The queue of notices to the screens: one shown at a time, the next one
// when the screens acknowledge it, a notice equal to one waiting dropped.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/violation/violation.h"
#include "workbench/context/context.h"

std::atomic<ORVANTA_QUEUE_S*> g_pstMsgCodeQueue{nullptr};

namespace {

// Push-and-show and acknowledge-and-show-next are each one step under it;
// the queue's own mutex only covers each single queue call inside.
pthread_mutex_t g_mtMsgCodeQueue = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

MDM_MSGCODE_INFO_S* NewEntry(const char* text) {
  const size_t len = std::strlen(text);
  auto* entry = static_cast<MDM_MSGCODE_INFO_S*>(std::malloc(sizeof(MDM_MSGCODE_INFO_S) + len));
  if (entry == nullptr) return nullptr;
  entry->ulShown = 0;
  entry->ulId = MDM_MSGCODE_ID;
  std::memcpy(entry->acText, text, len + 1);
  return entry;
}

void FreeEntry(void* entry) { std::free(entry); }

// Hands the head to the screens unless it is shown already; a head whose id
// cannot be added is dropped and the next one tried. Queue lock held.
void ShowHead(ORVANTA_QUEUE_S* queue) {
  for (;;) {
    auto* head = static_cast<MDM_MSGCODE_INFO_S*>(ORVANTA_Queue_Peek(queue));
    if (head == nullptr || head->ulShown != 0) return;
    char* text = nullptr;
    if (MDM_AddIDInfoIntoUIMsg(head, &text) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "Invalid msg code info, removed: %s", head->acText);
      std::free(ORVANTA_Queue_Pop(queue));
      continue;
    }
    MDM_SendMessage(text);
    std::free(text);
    head->ulShown = 1;
    return;
  }
}

}  // namespace

int MDM_MsgCodeInfoCompare(void* newEntry, void* queuedEntry) {
  const auto* fresh = static_cast<const MDM_MSGCODE_INFO_S*>(newEntry);
  const auto* queued = static_cast<const MDM_MSGCODE_INFO_S*>(queuedEntry);
  if (fresh == nullptr || queued == nullptr) return 0;
  const std::string_view text(fresh->acText);
  const size_t state = text.find("state");
  if (state == std::string_view::npos) return 1;
  // The compared prefix ends with the delimiter after the state value, so
  // state 1 is not taken for a prefix of state 10.
  size_t end = text.find(',', state);
  if (end == std::string_view::npos) end = text.find('}', state);
  const std::string_view prefix = end == std::string_view::npos ? text : text.substr(0, end + 1);
  return std::string_view(queued->acText).starts_with(prefix) ? 1 : 0;
}

uint32_t MDM_AddIDInfoIntoUIMsg(const MDM_MSGCODE_INFO_S* entry, char** out) {
  if (entry == nullptr || out == nullptr) return 1;
  *out = nullptr;
  const std::string text(entry->acText);
  const std::string id = "\"id\":" + std::to_string(entry->ulId);
  std::string result;
  const size_t member = text.find("\"msgCode\"");
  if (member != std::string::npos) {
    // After the closing quote of the msgCode value.
    size_t at = text.find(':', member + 9);
    if (at != std::string::npos) at = text.find('"', at);
    if (at != std::string::npos) at = text.find('"', at + 1);
    if (at == std::string::npos) return 1;
    ++at;
    // Whether a comma follows or the member is the last, the id goes in
    // with a comma before it: "id":99 followed by one would leave a comma
    // before the closing brace, which no JSON reader takes.
    result = text.substr(0, at) + "," + id + text.substr(at);
  } else {
    const size_t brace = text.find('{');
    if (brace == std::string::npos) return 1;
    const size_t next = text.find_first_not_of(" \t\r\n", brace + 1);
    const bool empty = next != std::string::npos && text[next] == '}';
    result = text.substr(0, brace + 1) + id + (empty ? "" : ",") + text.substr(brace + 1);
  }
  *out = strdup(result.c_str());
  return *out == nullptr ? 1 : 0;
}

uint32_t MDM_API_PushMsgCodeIntoQueueOrSendToUI(const char* text) {
  if (text == nullptr) return 1;
  if (g_eOrvanta_Status.load() < 2) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "Ignore the msgcode, because orvanta isn't at security work platform.");
    return 0;
  }
  ORVANTA_QUEUE_S* queue = g_pstMsgCodeQueue.load();
  if (queue == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "No msg code queue, the msg code is lost.");
    return 1;
  }
  MDM_MSGCODE_INFO_S* entry = NewEntry(text);
  if (entry == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "No memory for the msg code, it is lost.");
    return 1;
  }
  MdmLock lock(&g_mtMsgCodeQueue);
  if (ORVANTA_Queue_Walk(queue, MDM_MsgCodeInfoCompare, entry) == 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "there is the same msg code info in the msg code queue.");
    FreeEntry(entry);
    return 0;
  }
  if (ORVANTA_Queue_Push(queue, entry) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to queue the msg code, it is lost.");
    FreeEntry(entry);
    return 1;
  }
  ShowHead(queue);
  return 0;
}

uint32_t MDM_API_SendNextMsgCodeToUI(void) {
  ORVANTA_QUEUE_S* queue = g_pstMsgCodeQueue.load();
  if (queue == nullptr) return 1;
  bool requiredApps = false;
  {
    MdmLock lock(&g_mtMsgCodeQueue);
    auto* done = static_cast<MDM_MSGCODE_INFO_S*>(ORVANTA_Queue_Pop(queue));
    if (done == nullptr) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "The msg code queue is empty.");
      return 1;
    }
    requiredApps = std::strstr(done->acText, "\"msgCode\":\"safeapp\"") != nullptr;
    FreeEntry(done);
    ShowHead(queue);
  }
  // Posted without the queue's lock: the refresh thread queues notices
  // while it holds its own lock, which a post may take.
  if (requiredApps) MDM_IOS_API_RefreshInstalledAppList(4);
  return 0;
}

void MDM_API_ClearMsgCodeQueue(void) {
  ORVANTA_QUEUE_S* queue = g_pstMsgCodeQueue.load();
  if (queue == nullptr) return;
  MdmLock lock(&g_mtMsgCodeQueue);
  ORVANTA_Queue_Clear(queue, FreeEntry);
}
