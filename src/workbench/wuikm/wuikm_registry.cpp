// Start, stop, module registration and routing of the dispatcher.
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/log/log_service.h"
#include "base/tools/sema.h"
#include "base/vos/sema4/vos_sema4.h"
#include "workbench/wuikm/wuikm_internal.h"
#include "workbench/wuikm/wuikm_state.h"

// Owns the dispatcher's shared context and its lifecycle, and maps module names to handlers. Init
// must come first: registration and routing refuse until the ready marker is set, and requests
// until accepting is true. A request named "module/rest" is split at its first slash, the module
// is looked up in the label list, and its handler is called with the rest. Stop turns new work
// away, waits for work in flight, lets the poll thread drain the queue, and then frees the list
// and the semaphore.
WUIKM_CTX_S g_stMavlenCWebserverCTX{};
std::mutex wuikm_mutex;
std::mutex wuikm_task_mutex;

namespace orv::wuikm {

// The local static is built on first use, and the language makes that safe when several threads
// arrive at once.
Lifecycle& life() {
  static Lifecycle state;
  return state;
}

// Flag and count change under one lock, so a stop can't see zero active work while an entry is
// slipping in. Each true needs exactly one Leave.
bool Enter() {
  Lifecycle& l = life();
  std::lock_guard lk(l.mu);
  if (!l.accepting) return false;
  ++l.active;
  return true;
}

void Leave() {
  Lifecycle& l = life();
  std::lock_guard lk(l.mu);
  // An unmatched call would wrap the unsigned count from 0 to 4294967295, and a stop would then
  // wait out its whole bound.
  --l.active;
  l.idle.notify_all();
}

unsigned long ThreadId() { return static_cast<unsigned long>(pthread_self()); }

namespace {

bool Ready() { return g_stMavlenCWebserverCTX.cIsLabelListInit.load() == WUIKM_CTX_READY; }

// The handler registered under `module`; false when none is.
bool FindHandler(const char* module, WUIKM_LABEL_CALLBACK* handler) {
  // The callback is copied out under the lock and called after its release, so a handler can
  // itself register modules without deadlock.
  std::lock_guard lk(wuikm_mutex);
  if (!Ready()) return false;
  const KVY_DLIST_S* head = &g_stMavlenCWebserverCTX.stLabelList;
  for (KVY_DLIST_S* at = head->next; at != head; at = at->next) {
    // This cast needs stLink to be the first member of the node, since the list links point at
    // stLink.
    auto* node = reinterpret_cast<WUIKM_LABEL_NODE_S*>(at);
    if (std::strcmp(node->acName, module) == 0) {
      *handler = node->pfnCallBack;
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace orv::wuikm

using orv::wuikm::life;

void WUIKM_CWebserver_CTXInit(void) {
  auto& l = life();
  std::lock_guard control(l.control);
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  if (ctx.cIsLabelListInit.load() == WUIKM_CTX_READY) {
    WUIKM_LOG(ORVANTA_LOG_NOTICE, "cIsLabelListInit:%x[%lu:%d]", static_cast<unsigned>(ctx.cIsLabelListInit.load()));
    return;
  }
  {
    std::lock_guard lk(wuikm_mutex);
    KVY_DList_HeadInit(&ctx.stLabelList);
  }
  {
    std::lock_guard lk(wuikm_task_mutex);
    ctx.pstTaskHead = nullptr;
    ctx.pstTaskTail = nullptr;
  }
  // On failure the marker stays unset, so a later init can try again from the start.
  if (Tools_API_Sm_Create(nullptr, 0, 0xFFFFFFFFu, 1, &ctx.ulSemId) != 0) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_CWebserver_CTXInit VOS_Sm_Create error![%lu:%d]");
    return;
  }
  // An earlier stop left this true; it must be reset before the new poll thread can read it.
  l.stopping.store(false);
  // Started after the semaphore exists, because Poll reads the id once at its start.
  l.poll = std::thread(orv::wuikm::Poll);
  {
    std::lock_guard lk(wuikm_mutex);
    ctx.cIsLabelListInit.store(WUIKM_CTX_READY);
  }
  {
    std::lock_guard lk(l.mu);
    // Opened last, when queue, semaphore and poll thread are all in place for the first request.
    l.accepting = true;
  }
  WUIKM_LOG(ORVANTA_LOG_NOTICE, "WUIKM_CWebserver_CTXInit DONE![%lu:%d]");
  WUIKM_LOG(ORVANTA_LOG_NOTICE, "cIsLabelListInit:%x[%lu:%d]", static_cast<unsigned>(ctx.cIsLabelListInit.load()));
}

// Returns 0 when work in flight ended in time or nothing was started, 1 when the bound ran out.
// The bound covers only that wait; joining the poll thread has no limit.
uint32_t WUIKM_CWebserver_CTXStop(uint32_t boundMs) {
  auto& l = life();
  std::lock_guard control(l.control);
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  if (ctx.cIsLabelListInit.load() != WUIKM_CTX_READY) return 0;
  bool allEnded = false;
  {
    std::unique_lock lk(l.mu);
    l.accepting = false;
    // The wait releases the mutex, which Leave needs to count down. Tasks still in the queue are
    // not in this count; the poll thread's drain takes care of them.
    allEnded = l.idle.wait_for(lk, std::chrono::milliseconds(boundMs), [&] { return l.active == 0; });
  }
  // The poll thread runs everything queued (error replies of failed thread
  // starts included), then ends.
  l.stopping.store(true);
  // Wakes a poll thread blocked on an empty queue, which then sees the stopping flag set just
  // before.
  Tools_API_Sm_V(ctx.ulSemId);
  if (l.poll.joinable()) l.poll.join();
  {
    std::lock_guard lk(wuikm_mutex);
    // Cleared only after the join, so drained tasks still find their handlers, and under the same
    // lock as the emptying, so no lookup sees a half-freed list.
    ctx.cIsLabelListInit.store('\0');
    while (KVY_DLIST_S* node = KVY_DList_Remove(&ctx.stLabelList)) std::free(node);
  }
  VOS_Sm_Delete(ctx.ulSemId);
  ctx.ulSemId = 0;
  WUIKM_LOG(ORVANTA_LOG_NOTICE, "WUIKM_CWebserver_CTXStop DONE %d![%lu:%d]", allEnded ? 1 : 0);
  return allEnded ? 0 : 1;
}

uint32_t WUIKM_API_LabelRegister(const char* name, WUIKM_LABEL_CALLBACK handler) {
  if (name == nullptr || handler == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_LabelRegister Para Err![%lu:%d]");
    return 1;
  }
  // Held from the duplicate check through the insertion, so two threads can't both register one
  // name; the later one gets 1 and the first handler stays.
  std::lock_guard lk(wuikm_mutex);
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  if (ctx.cIsLabelListInit.load() != WUIKM_CTX_READY) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_LabelRegister ctx Err![%lu:%d]");
    return 1;
  }
  const KVY_DLIST_S* head = &ctx.stLabelList;
  for (KVY_DLIST_S* at = head->next; at != head; at = at->next) {
    if (std::strcmp(reinterpret_cast<WUIKM_LABEL_NODE_S*>(at)->acName, name) == 0) {
      WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_LabelRegister Err! :%s[%lu:%d]", name);
      return 1;
    }
  }
  auto* node = static_cast<WUIKM_LABEL_NODE_S*>(std::calloc(1, sizeof(WUIKM_LABEL_NODE_S)));
  if (node == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_LabelRegister malloc Err![%lu:%d]");
    return 1;
  }
  // The node came zeroed and its last byte is never written, so the name stays terminated even
  // when cut.
  std::strncpy(node->acName, name, WUIKM_NAME_LEN - 1);
  node->pfnCallBack = handler;
  KVY_DList_HeadInit(&node->stLink);
  KVY_DList_AddPrev(&node->stLink, &ctx.stLabelList);
  WUIKM_LOG(ORVANTA_LOG_NOTICE, "WUIKM_API_LabelRegister OK! %s[%lu:%d]", node->acName);
  return 0;
}

WUIKM_LABEL_NODE_S* WUIKM_CWebserver_LabelSearch(const char* name) {
  std::lock_guard lk(wuikm_mutex);
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  if (ctx.cIsLabelListInit.load() != WUIKM_CTX_READY) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_CWebserver_LabelSearch ctx Err![%lu:%d]");
    return nullptr;
  }
  if (name == nullptr) return nullptr;
  const KVY_DLIST_S* head = &ctx.stLabelList;
  for (KVY_DLIST_S* at = head->next; at != head; at = at->next) {
    auto* node = reinterpret_cast<WUIKM_LABEL_NODE_S*>(at);
    if (std::strcmp(node->acName, name) == 0) return node;
  }
  return nullptr;
}

// Splits in place: "mail/inbox/list" gives module "mail" and leaves "inbox/list" in requestName.
// Every failure returns before either buffer is changed.
uint32_t WUIMK_CWebserver_LabelParse(char* requestName, char* module, uint32_t moduleSize) {
  if (requestName == nullptr || module == nullptr || moduleSize == 0 || requestName[0] == '\0') {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIMK_CWebserver_LabelParse Label Err[%lu:%d]");
    return 1;
  }
  char* slash = std::strchr(requestName, '/');
  if (slash == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIMK_CWebserver_LabelParse Can't find '/' in Label[%lu:%d]");
    return 1;
  }
  const size_t moduleLen = static_cast<size_t>(slash - requestName);
  // Refuses "/inbox", which has no module, and a module that leaves no room for the terminator:
  // "mail" needs a moduleSize of at least 5.
  if (moduleLen == 0 || moduleLen >= moduleSize) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIMK_CWebserver_LabelParse Can't find App Label[%lu:%d]");
    return 1;
  }
  std::memcpy(module, requestName, moduleLen);
  module[moduleLen] = '\0';
  // Source and target overlap, hence memmove; the extra byte carries the terminator. "mail/"
  // leaves an empty name and still succeeds.
  std::memmove(requestName, slash + 1, std::strlen(slash + 1) + 1);
  return 0;
}

// Changes request->acName, so a request can be routed only once; a second call would take the next
// part of the name as the module.
uint32_t WUIKM_API_CWebServerGetData(WUIKM_REQUEST_S* request) {
  if (request == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "CWS_API_GetData para Err[%lu:%d]");
    return 1;
  }
  char module[WUIKM_NAME_LEN] = {};
  if (WUIMK_CWebserver_LabelParse(request->acName, module, sizeof module) != 0) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_CWebServerGetData LabelParse Err[%lu:%d]");
    return 1;
  }
  WUIKM_LABEL_CALLBACK handler = nullptr;
  if (!orv::wuikm::FindHandler(module, &handler)) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_CWebServerGetData Can not find :%s[%lu:%d]", module);
    return 1;
  }
  if (handler == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_CWebServerGetData invalid call back[%lu:%d]");
    return 1;
  }
  WUIKM_LOG(ORVANTA_LOG_DEBUG, "Start CallBack[%lu:%d]");
  // The handler's own code is passed through, so its 1 looks the same to the caller as a routing
  // failure.
  const uint32_t rc = handler(request);
  WUIKM_LOG(ORVANTA_LOG_DEBUG, "LabelCallBack:%d---%s[%lu:%d]", static_cast<int>(rc), request->acName);
  return rc;
}
