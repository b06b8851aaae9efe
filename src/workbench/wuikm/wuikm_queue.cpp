// Request entry, the queue and its poll thread, own-thread requests and the
// run of one task (route, reply hand-off, free).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "base/log/log_service.h"
#include "base/tools/sema.h"
#include "platform/threads.h"
#include "workbench/shell/shell.h"
#include "workbench/wuikm/wuikm_internal.h"
#include "workbench/wuikm/wuikm_state.h"

namespace {

// Takes requests as a label plus parameter text, copies them into heap tasks and runs each task on
// the shared poll thread or on a thread of its own. A request is counted by Enter, built by
// CreateTask, then posted to the queue or given to a new thread; either way WUIKM_CWebserverRun
// routes it, hands over the reply and frees it. The queue is a linked list under wuikm_task_mutex,
// with one semaphore unit signalled after each insertion. When a thread can't start, the task goes
// back through the queue as an error reply.
constexpr uint32_t kErrReplySize = 320;

// The labels that get a thread of their own, tested in this order.
constexpr const char* kOwnThreadMarks[] = {"mail/mail_async", "mdm/mdm_", "mail/contact_async", "async"};

// strncpy writes no terminator when src fills the whole count, so the last byte is set by hand;
// longer text is cut to WUIKM_NAME_LEN - 1 characters.
void CopyCut(char* dst, const char* src) {
  std::strncpy(dst, src, WUIKM_NAME_LEN - 1);
  dst[WUIKM_NAME_LEN - 1] = '\0';
}

// Takes one unit of the test hook's failures; true when this start must fail.
bool TakeInjectedFailure() {
  auto& fails = orv::wuikm::life().failThreads;
  uint32_t n = fails.load();
  while (n > 0) {
    // A failed exchange reloads n, so the loop tests the current count again and never goes below
    // zero. With a count of 1 and two starts racing, one takes it and the other sees 0 and returns
    // false.
    if (fails.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace

void WUIKM_FailNextThreadCreate(uint32_t count) { orv::wuikm::life().failThreads.store(count); }

uint32_t WUIKM_CWebserverShouldUseMultiThread(const char* label) {
  if (label == nullptr) return 0;
  for (const char* mark : kOwnThreadMarks) {
    // The mark may stand anywhere in the label: "mdm/mdm_x" matches by its start,
    // "shop/list_async" by its end.
    if (std::strstr(label, mark) != nullptr) return 1;
  }
  return 0;
}

WUIKM_TASK_S* WUIKM_CWebserverCreateTask(const char* label, const char* requestId, const char* param,
                                         uint32_t notice, uint32_t thread, uint32_t seq) {
  if (param == nullptr || label == nullptr) {
    // The trailing [%lu:%d] is filled by WUIKM_LOG itself with thread id and line, so callers pass
    // values only for the placeholders before it.
    WUIKM_LOG(ORVANTA_LOG_ERR, "Para Err![%lu:%d]");
    return nullptr;
  }
  // Zeroed memory leaves acRequestId empty when no request id is given.
  auto* task = static_cast<WUIKM_TASK_S*>(std::calloc(1, sizeof(WUIKM_TASK_S)));
  if (task == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Malloc Err![%lu:%d]");
    return nullptr;
  }
  auto* request = static_cast<WUIKM_REQUEST_S*>(std::calloc(1, sizeof(WUIKM_REQUEST_S)));
  if (request == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Malloc Err![%lu:%d]");
    std::free(task);
    return nullptr;
  }
  const size_t len = std::strlen(param);
  request->pcParam = static_cast<char*>(std::malloc(len + 1));
  if (request->pcParam == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Malloc Err![%lu:%d]");
    std::free(request);
    std::free(task);
    return nullptr;
  }
  std::memcpy(request->pcParam, param, len + 1);
  // The length leaves out the terminator that was copied along: "{}" takes 3 bytes and gives 2.
  request->ulParamLen = static_cast<uint32_t>(len);
  // Two copies of the label are needed: routing strips the module from acName, while acLabel keeps
  // the full label.
  CopyCut(request->acName, label);
  CopyCut(task->acLabel, label);
  if (requestId != nullptr) CopyCut(task->acRequestId, requestId);
  task->pstRequest = request;
  task->ulNotice = notice;
  task->ulThread = thread;
  task->ulSeq = seq;
  task->ulError = 0;
  return task;
}

void WUIKM_CWebserverDestroyRequest(WUIKM_REQUEST_S* request) {
  if (request == nullptr) return;
  std::free(request->pcParam);
  // The reply is released with free, so a handler that sets pcReply must allocate it with malloc
  // or calloc.
  std::free(request->pcReply);
  std::free(request);
}

// Appends at the tail. After a return of 0 the task belongs to the poll thread, which may already
// have freed it, so the caller must not touch it again.
uint32_t WUIKM_CWebserverPostTask(WUIKM_TASK_S* task) {
  if (task == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Para Err![%lu:%d]");
    return 1;
  }
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  {
    std::lock_guard lk(wuikm_task_mutex);
    task->pstNext = nullptr;
    if (ctx.pstTaskTail != nullptr) {
      ctx.pstTaskTail->pstNext = task;
      ctx.pstTaskTail = task;
    } else if (ctx.pstTaskHead == nullptr) {
      ctx.pstTaskHead = task;
      ctx.pstTaskTail = task;
    } else {
      WUIKM_LOG(ORVANTA_LOG_ERR, "TaskList Err![%lu:%d]");
      return 1;
    }
  }
  // Signalled after the task is linked, so the woken poll thread finds it; without this unit the
  // task could sit in the queue unseen.
  Tools_API_Sm_V(ctx.ulSemId);
  return 0;
}

bool WUIKM_NoticeErr(WUIKM_TASK_S* task) {
  if (task == nullptr || task->pstRequest == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Para Err![%lu:%d]");
    return false;
  }
  WUIKM_REQUEST_S* request = task->pstRequest;
  std::free(request->pcReply);
  request->pcReply = static_cast<char*>(std::calloc(1, kErrReplySize));
  if (request->pcReply == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "malloc error[%lu:%d]");
    return false;
  }
  // The text is 14 characters plus at most 20 digits, so it fits the buffer and n is its true
  // length.
  const int n = std::snprintf(request->pcReply, kErrReplySize, "{\"errorCode\":%lu}",
                              static_cast<unsigned long>(WUIKM_THREAD_ERR));
  request->ulReplyLen = n > 0 ? static_cast<uint32_t>(n) : 0;
  // Makes the run skip the handler and pass on the reply prepared here.
  task->ulError = 1;
  task->ulThread = 0;
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  {
    std::lock_guard lk(wuikm_task_mutex);
    // Goes in at the head, ahead of waiting tasks: A, B becomes E, A, B with the tail still B.
    // Only an empty queue needs its tail set too.
    task->pstNext = ctx.pstTaskHead;
    ctx.pstTaskHead = task;
    if (ctx.pstTaskTail == nullptr) ctx.pstTaskTail = task;
  }
  Tools_API_Sm_V(ctx.ulSemId);
  return true;
}

// Consumes the task: it and its request are freed on return, so neither a handler nor the reply
// hand-off may keep pointers into them.
void WUIKM_CWebserverRun(WUIKM_TASK_S* task) {
  if (task == nullptr || task->pstRequest == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Para Err![%lu:%d]");
    return;
  }
  WUIKM_LOG(ORVANTA_LOG_DEBUG, "WUIKM_CWebserverRun---->START=%s-->%d[%lu:%d]", task->acLabel,
            static_cast<int>(task->ulSeq));
  if (task->ulNotice == 1) {
    Orvanta_SetMessage(task->pstRequest->pcParam);
  } else {
    bool ok = false;
    // Only 1 counts as failure; a handler returning 2 still yields a successful response.
    if (task->ulError != 1) ok = WUIKM_API_CWebServerGetData(task->pstRequest) != 1;
    Orvanta_SetResponse(task, ok ? 1 : 0);
  }
  WUIKM_LOG(ORVANTA_LOG_DEBUG, "WUIKM_CWebserverRun---->END!--->%d[%lu:%d]", static_cast<int>(task->ulSeq));
  WUIKM_CWebserverDestroyRequest(task->pstRequest);
  std::free(task);
}

uint32_t WUIKM_CWebserverSendRequestInNewThread(WUIKM_TASK_S* task, bool* answered) {
  bool sink = false;
  if (answered == nullptr) answered = &sink;
  *answered = false;
  if (task == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Para Err![%lu:%d]");
    return 1;
  }
  WUIKM_LOG(ORVANTA_LOG_DEBUG, "create thread start.[%lu:%d]");
  std::string why;
  if (TakeInjectedFailure()) {
    why = std::strerror(EAGAIN);
  } else {
    // The thread's share of the work in flight, handed back when it ends.
    std::lock_guard lk(orv::wuikm::life().mu);
    // Counted directly, because Enter would refuse a request that was let in just before a stop
    // began. The count goes 1 for the entry, 2 here, 1 when the entry leaves, 0 when the thread
    // ends.
    ++orv::wuikm::life().active;
  }
  if (why.empty() && !orv::platform::detachThread("WUIKM", [task] {
        WUIKM_CWebserverRun(task);
        orv::wuikm::Leave();
      })) {
    // The thread body never ran, so its share is returned here. An injected failure took no share
    // and skips this through the non-empty text.
    orv::wuikm::Leave();
    why = "no thread could start";
  }
  if (!why.empty()) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "create thread failed: %s[%lu:%d]", why.c_str());
    *answered = WUIKM_NoticeErr(task);
    return 1;
  }
  *answered = true;
  std::this_thread::sleep_for(std::chrono::microseconds(10));
  return 0;
}

uint32_t WUIKM_API_CWebserverSendRequest(const char* label, const char* requestId, const char* param,
                                         uint32_t seq) {
  bool answered = false;
  return WUIKM_API_CWebserverSendRequestAnswered(label, requestId, param, seq, &answered);
}

// `answered` must not be null. A return of 1 can come with `answered` true, when the thread failed
// to start but its error reply was queued.
uint32_t WUIKM_API_CWebserverSendRequestAnswered(const char* label, const char* requestId, const char* param,
                                                 uint32_t seq, bool* answered) {
  *answered = false;
  WUIKM_LOG(ORVANTA_LOG_NOTICE, "LABEL = %s[%lu:%d]", label != nullptr ? label : "(null)");
  if (label == nullptr || param == nullptr) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "Para Err![%lu:%d]");
    return 1;
  }
  if (!orv::wuikm::Enter()) {
    WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_CWebserverSendRequest ctx Err![%lu:%d]");
    return 1;
  }
  const uint32_t ownThread = WUIKM_CWebserverShouldUseMultiThread(label);
  // A null task is not checked here; both paths below reject it with 1 and leave `answered` false.
  WUIKM_TASK_S* task = WUIKM_CWebserverCreateTask(label, requestId, param, 0, ownThread, seq);
  WUIKM_LOG(ORVANTA_LOG_DEBUG, "lShouldUseMultiThread = %d.[%lu:%d]", static_cast<int>(ownThread));
  uint32_t rc = 1;
  if (ownThread == 1) {
    rc = WUIKM_CWebserverSendRequestInNewThread(task, answered);
  } else {
    rc = WUIKM_CWebserverPostTask(task);
    *answered = rc == 0;
  }
  // Left only after the hand-over, so a stop that waits for this entry finds the task already
  // queued or counted under its own thread.
  orv::wuikm::Leave();
  return rc;
}

void WUIKM_API_SendMessageToUI(const char* text) { Orvanta_SetMessage(text); }

namespace orv::wuikm {

void Poll() {
  WUIKM_CTX_S& ctx = g_stMavlenCWebserverCTX;
  const uint32_t sem = ctx.ulSemId;
  for (;;) {
    if (Tools_API_Sm_P(sem, TOOLS_SM_WAIT, 0) != 0) {
      WUIKM_LOG(ORVANTA_LOG_ERR, "WUIKM_API_CWebserverPoll sem Err![%lu:%d]");
      return;
    }
    WUIKM_TASK_S* task = nullptr;
    {
      std::lock_guard lk(wuikm_task_mutex);
      if (ctx.pstTaskHead == nullptr) {
        // A unit without a task is how a stop ends the loop: with two tasks queued, the first two
        // wakes run them and the third finds the queue empty.
        if (life().stopping.load()) return;
        continue;
      }
      // Listing the whole queue costs a walk per task: only at debug level.
      if (Orvanta_API_GetLoglevel() >= static_cast<int32_t>(ORVANTA_LOG_DEBUG)) {
        for (WUIKM_TASK_S* at = ctx.pstTaskHead; at != nullptr; at = at->pstNext) {
          WUIKM_LOG(ORVANTA_LOG_DEBUG, "---------->LIST-------->%s[%lu:%d]", at->acLabel);
        }
      }
      task = ctx.pstTaskHead;
      // Taking the last task must clear the tail too, or the next post would link onto a freed
      // task.
      if (task == ctx.pstTaskTail) ctx.pstTaskTail = nullptr;
      ctx.pstTaskHead = task->pstNext;
      task->pstNext = nullptr;
    }
    // Runs outside the lock, so a handler may post further requests; the tasks behind it wait
    // until it returns.
    WUIKM_CWebserverRun(task);
  }
}

}  // namespace orv::wuikm
