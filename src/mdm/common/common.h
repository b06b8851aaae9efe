// What every part of the MDM engine shares: its log lines, its mutexes (one
// helper; a failed lock or unlock ends the process), the owner of what its C
// interfaces hand over from malloc, its threads (tracked by the platform,
// stopped and joined by MDM_API_Shutdown), its clock (the platform's) and its
// notice to the screens.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/log/log_service.h"
#include "platform/clock_condition.h"

#define MDM_LOG(level, format, ...)                                                                 \
  Orvanta_API_Service_WriteLog("MDM", (level), "[%lu,%d] =>" format,                                \
                               static_cast<unsigned long>(pthread_self()), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MDM_USERLOG(level, format, ...) Orvanta_API_Service_WriteUserLog("MDM", (level), format __VA_OPT__(, ) __VA_ARGS__)

// ---- Mutexes ----
enum class MdmMutexKind { Recursive, ErrorCheck };
// Initialises a pthread mutex of the kind: 0, or the pthread error.
int MDM_Mutex_Init(pthread_mutex_t* mutex, MdmMutexKind kind);
void MDM_Mutex_Destroy(pthread_mutex_t* mutex);
// Lock and unlock; a failure writes "lock error(%d:%s) !" or
// "unlock error(%d:%s) !" and ends the process through the platform's exit
// hook with status 1. False only when the exit returned (a test's trap).
bool MDM_Mutex_Lock(pthread_mutex_t* mutex);
bool MDM_Mutex_Unlock(pthread_mutex_t* mutex);
// The text of a lock error number.
const char* MDM_Mutex_ErrorText(int error);

class MdmLock {
 public:
  explicit MdmLock(pthread_mutex_t* mutex) : mutex_(mutex) { locked_ = MDM_Mutex_Lock(mutex_); }
  ~MdmLock() {
    if (locked_) MDM_Mutex_Unlock(mutex_);
  }
  MdmLock(const MdmLock&) = delete;
  MdmLock& operator=(const MdmLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
  bool locked_;
};

// ---- Memory ----
// Frees what the engine's C interfaces hand over from malloc, for
// std::unique_ptr.
struct MdmFreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// ---- Threads ----
// Starts an engine thread on the platform's tracked detachThread: true when
// started. The body should return soon after MDM_Thread_Stopping() turns true.
bool MDM_Thread_Start(const std::string& name, std::function<void()> body);
// Counts the calling thread as an engine thread while it lives: engine code
// run on a thread another component started (the Wi-Fi process the core
// starts after a login) is stopped and waited for by MDM_Thread_StopAll like
// the engine's own, so its sleep cannot miss the stop.
class MDM_ThreadCounted {
 public:
  MDM_ThreadCounted();
  ~MDM_ThreadCounted();
  MDM_ThreadCounted(const MDM_ThreadCounted&) = delete;
  MDM_ThreadCounted& operator=(const MDM_ThreadCounted&) = delete;
};
// True once MDM_API_Shutdown began stopping the engine's threads.
bool MDM_Thread_Stopping(void);
// Engine threads running now.
uint32_t MDM_Thread_Running(void);
// Asks every engine thread to stop and waits, up to boundMs of real time, for
// them to end: true when none is left. Later starts are allowed again.
bool MDM_Thread_StopAll(uint32_t boundMs);

// ---- Clock ----
// Seconds since 1970 from the platform's wall time.
int64_t MDM_Clock_Now(void);
// Sleeps on the platform clock; returns early (false) when the engine stops.
bool MDM_Clock_SleepMs(uint32_t ms);

// Waits on `cond` (lk held on its mutex) until pred(), `deadline` on the
// platform clock, or the engine stopping: pred(). A stop notifies every
// condition waited on this way, so a thread parked without deadline ends.
bool MDM_Clock_WaitUntil(orv::platform::ClockCondition& cond, std::unique_lock<std::mutex>& lk,
                         orv::platform::TimePoint deadline, const std::function<bool()>& pred);

// ---- Notice to the screens ----
// Dropped (ERR line) while g_eOrvanta_Status is 1 or less; otherwise handed to
// VOS_MDM_SendMessage. A null text is ignored.
void MDM_SendMessage(const char* text);
