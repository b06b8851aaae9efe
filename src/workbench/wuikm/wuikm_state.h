// The dispatcher's process-wide state, shared by its files.
//
// Locks: wuikm_mutex guards the label list and the init marker's changes;
// wuikm_task_mutex guards queue head and tail; Lifecycle::mu guards the
// accepting flag and the count of work in flight. Never held together except
// wuikm_mutex inside Lifecycle's control lock (init and stop only).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "workbench/wuikm/wuikm.h"

inline constexpr char WUIKM_CTX_READY = '*';

struct WUIKM_CTX_S {
  KVY_DLIST_S stLabelList;
  WUIKM_TASK_S* pstTaskHead;
  WUIKM_TASK_S* pstTaskTail;
  std::atomic<char> cIsLabelListInit;
  uint32_t ulSemId;
};

extern WUIKM_CTX_S g_stMavlenCWebserverCTX;
extern std::mutex wuikm_mutex;
extern std::mutex wuikm_task_mutex;

namespace orv::wuikm {

// What the stop needs beyond the documented context.
struct Lifecycle {
  std::mutex control;  // one init or stop at a time
  std::mutex mu;
  std::condition_variable idle;
  bool accepting = false;  // mu
  uint32_t active = 0;     // mu: request entries running, plus own-thread tasks not yet ended
  std::atomic<bool> stopping{false};  // the poll thread ends once the queue is empty
  std::thread poll;
  std::atomic<uint32_t> failThreads{0};
};
Lifecycle& life();

// Counts work in flight; false when the dispatcher no longer accepts work.
bool Enter();
void Leave();

void Poll();

unsigned long ThreadId();

}  // namespace orv::wuikm

#define WUIKM_LOG(level, format, ...)                                                         \
  Orvanta_API_Service_WriteLog("WUIKM", (level), format, __VA_ARGS__ __VA_OPT__(, ) orv::wuikm::ThreadId(), \
                               __LINE__)
