// The label request dispatcher: the one door from the screens to the C
// cores. A request names a label (module, '/', function); labels holding
// "mdm/mdm_" or "async" run on a thread of their own, every other request
// waits in a first-in-first-out queue served by one poll thread. Either way
// the module's registered handler fills the reply and the finished task goes
// to the app shell's reply entry (Orvanta_SetResponse).
//
// Threads: the poll thread is the dispatcher's own std::thread (the
// dispatcher lives for the process, across platform runtimes; its semaphore
// wait is not a clock wait, so it is not a tracked worker). A request with a
// thread of its own runs on a tracked thread of the installed runtime
// (platform detachThread), so a test's runtime joins it at teardown and a
// virtual clock waits for it. WUIKM_CWebserver_CTXStop ends both.
//
// The records below keep their C layout: the app shell reads them.
#pragma once

#include <cstdint>

#include "base/tools/list.h"

inline constexpr uint32_t WUIKM_NAME_LEN = 64;      // label, request id and module buffers
inline constexpr uint32_t WUIKM_THREAD_ERR = 40001;  // reply code of a request whose thread failed

struct WUIKM_REQUEST_S {
  char acName[WUIKM_NAME_LEN];  // the label; after routing only the function part
  char* pcParam;                // owned copy of the caller's parameter text
  uint32_t ulParamLen;
  char* pcReply;                // malloc'ed by the handler, freed by the dispatcher
  uint32_t ulReplyLen;
};

struct WUIKM_TASK_S {
  WUIKM_TASK_S* pstNext;
  WUIKM_REQUEST_S* pstRequest;
  char acRequestId[WUIKM_NAME_LEN];
  char acLabel[WUIKM_NAME_LEN];
  uint32_t ulNotice;  // 1: the parameter text is a notice for the notice channel
  uint32_t ulThread;  // 1: meant for its own thread
  uint32_t ulSeq;
  uint32_t ulError;   // 1: could not start and already carries the error reply
};

// A module's handler: 1 failure, any other value success.
using WUIKM_LABEL_CALLBACK = uint32_t (*)(WUIKM_REQUEST_S* request);

struct WUIKM_LABEL_NODE_S {
  KVY_DLIST_S stLink;
  char acName[WUIKM_NAME_LEN];
  WUIKM_LABEL_CALLBACK pfnCallBack;
};

// Starts the dispatcher (once; a second call only logs).
void WUIKM_CWebserver_CTXInit(void);
// 0 registered, 1 refused (null argument, not initialised, name taken, no memory).
uint32_t WUIKM_API_LabelRegister(const char* name, WUIKM_LABEL_CALLBACK handler);
// 0 started or queued, 1 not (null label or parameter text, not initialised,
// no memory, damaged queue). The parameter text is copied.
uint32_t WUIKM_API_CWebserverSendRequest(const char* label, const char* requestId, const char* param,
                                         uint32_t seq);
// The same, and `answered` (non-null) tells whether a reply will reach
// Orvanta_SetResponse: true when the request was started or queued, and when
// its thread could not start (its error reply is queued); false when it was
// refused before a task existed, or its error reply could not be made.
uint32_t WUIKM_API_CWebserverSendRequestAnswered(const char* label, const char* requestId, const char* param,
                                                 uint32_t seq, bool* answered);
// Passes a notice at once, on the caller's thread, to Orvanta_SetMessage.
void WUIKM_API_SendMessageToUI(const char* text);

// Stops the dispatcher for tests and process exit: new requests are refused,
// the poll thread runs what is queued and ends, requests on their own threads
// are waited for up to `boundMs`, and the context returns to uninitialised so
// that WUIKM_CWebserver_CTXInit starts afresh. 0 when everything ended, 1
// when own-thread requests were still running at the bound (they finish on
// their own; their routing then fails).
uint32_t WUIKM_CWebserver_CTXStop(uint32_t boundMs);

// Test hook: the next `count` own-thread starts fail as if the system had no
// thread to give.
void WUIKM_FailNextThreadCreate(uint32_t count);
