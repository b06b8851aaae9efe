// Subject and observers. Lock: the subject's mutex guards its observer list;
// update and walk functions run under it and must not call back into the same
// subject. The subject's data is its owner's and is not locked.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/tools/string_tools.h"
#include "workbench/public/core_log.h"
#include "workbench/public/public.h"

// Keeps a named subject with a list of named observers and calls them in turn when the owner
// notifies. Registration adds a record under the subject's mutex; a notification passes the
// subject's data and the observer's own data to each update function and drops those that answer
// 1. Every removal ends in Orvanta_ReleaseObserver, which takes no lock itself, so the functions
// that already hold the mutex can call it. A subject is created first and released last, when no
// other thread uses it any more.
#define OBS_LOG(format, ...) ORV_CORE_LOG("MAVLEN", ORVANTA_LOG_ERR, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Looks at no more than 256 bytes: a result of 255 fits with its terminator, 256 means too long.
// The strcpy calls below depend on this check.
bool NameFits(const char* name) { return strnlen(name, ORVANTA_NAME_MAX + 1) <= ORVANTA_NAME_MAX; }

// Valid only while link is the first member of the record, so that both share one address.
ORVANTA_OBSERVER_S* FromLink(KVY_DLIST_S* link) { return reinterpret_cast<ORVANTA_OBSERVER_S*>(link); }

// First observer whose name matches; the caller holds the mutex.
template <typename Match>
ORVANTA_OBSERVER_S* FindLocked(ORVANTA_SUBJECT_S* subject, Match match) {
  for (KVY_DLIST_S* l = subject->observers.next; l != &subject->observers; l = l->next) {
    if (match(FromLink(l)->name)) return FromLink(l);
  }
  return nullptr;
}

bool SameIgnoringCase(const char* a, const char* b) {
  // Equal length is required first, otherwise the bounded compare would accept "log" as a match
  // for "logger".
  return std::strlen(a) == std::strlen(b) && Tools_String_Strnicmp(a, b, std::strlen(a)) == 0;
}

}  // namespace

ORVANTA_SUBJECT_S* Orvanta_InitSubject(const char* name) {
  if (name == nullptr || !NameFits(name)) {
    OBS_LOG("[%lu,%d] =>Orvanta_InitSubject subject name is invalid.");
    return nullptr;
  }
  // Created with new because the mutex needs its constructor; the braces also zero the name and
  // the data pointer. It must therefore be released with delete, unlike the observers, which come
  // from calloc.
  auto* subject = new (std::nothrow) ORVANTA_SUBJECT_S{};
  if (subject == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_InitSubject failed to allocate subject <%s>.", name);
    return nullptr;
  }
  KVY_DList_HeadInit(&subject->observers);
  std::strcpy(subject->name, name);
  return subject;
}

uint32_t Orvanta_ReleaseSubject(ORVANTA_SUBJECT_S** subject, ORVANTA_FREE_FN freeObserverData) {
  if (subject == nullptr || *subject == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_ReleaseSubject subject is NULL.");
    return 1;
  }
  ORVANTA_SUBJECT_S* s = *subject;
  {
    // The inner block ends the lock before the delete, since the mutex is part of the subject and
    // must be unlocked when it is destroyed. The loop takes the first observer until the list is
    // empty, which works because each release unlinks its record.
    std::lock_guard lock(s->mutex);
    while (!KVY_DList_Empty(&s->observers)) Orvanta_ReleaseObserver(FromLink(s->observers.next), freeObserverData);
  }
  delete s;
  *subject = nullptr;
  return 0;
}

uint32_t Orvanta_SetSubject(ORVANTA_SUBJECT_S* subject, void* data, ORVANTA_FREE_FN freeData) {
  if (subject == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_SetSubject subject is NULL.");
    return 1;
  }
  // Setting the same pointer again must not free it, as it stays in use. Without freeData the old
  // pointer is just overwritten and remains the caller's to release.
  if (freeData != nullptr && subject->data != nullptr && subject->data != data) freeData(subject->data);
  subject->data = data;
  return 0;
}

void* Orvanta_GetSubject(ORVANTA_SUBJECT_S* subject) { return subject == nullptr ? nullptr : subject->data; }

uint32_t Orvanta_RegisterObserver(ORVANTA_SUBJECT_S* subject, const char* name, ORVANTA_UPDATE_FN update,
                                  void* data) {
  if (subject == nullptr || name == nullptr || update == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_RegisterObserver input parameter error.");
    return 1;
  }
  if (!NameFits(name)) {
    OBS_LOG("[%lu,%d] =>Orvanta_RegisterObserver observer name is too long for subject <%s>.", subject->name);
    return 1;
  }
  {
    // The search and the insertion share one lock, so two threads cannot both register the same
    // name. Names that differ only in case count as duplicates.
    std::lock_guard lock(subject->mutex);
    if (FindLocked(subject, [name](const char* n) { return SameIgnoringCase(n, name); }) != nullptr) {
      OBS_LOG("[%lu,%d] =>Orvanta_RegisterObserver the observer has registered for subject <%s>.", subject->name);
      return 1;
    }
    auto* observer = static_cast<ORVANTA_OBSERVER_S*>(std::calloc(1, sizeof(ORVANTA_OBSERVER_S)));
    if (observer == nullptr) {
      OBS_LOG("[%lu,%d] =>Orvanta_RegisterObserver failed to allocate observer for subject <%s>.", subject->name);
      return 1;
    }
    std::strcpy(observer->name, name);
    observer->data = data;
    observer->update = update;
    // Inserting before the list head appends at the end, so observers are notified in order of
    // registration. On every failure above, data has not been taken over and stays with the
    // caller.
    KVY_DList_AddPrev(&observer->link, &subject->observers);
  }
  // Written after the lock is released, so it uses the caller's name and not the record, which
  // another thread may already have removed.
  Orvanta_API_Service_WriteLog("MAVLEN", ORVANTA_LOG_NOTICE,
                               "[%lu,%d] =>Orvanta_RegisterObserver succeed in adding observer<%s> for subject <%s>.",
                               orv::log::ThreadId(), __LINE__, name, subject->name);
  return 0;
}

uint32_t Orvanta_UnregisterObserver(ORVANTA_SUBJECT_S* subject, const char* name, ORVANTA_FREE_FN freeData) {
  if (subject == nullptr || name == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_UnregisterObserver input parameter error.");
    return 1;
  }
  std::lock_guard lock(subject->mutex);
  // No length check is needed here: a name that is too long was never registered and simply finds
  // nothing.
  ORVANTA_OBSERVER_S* observer =
      FindLocked(subject, [name](const char* n) { return SameIgnoringCase(n, name); });
  if (observer == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_UnregisterObserver don't find observer<%s> for subject <%s>.", name, subject->name);
    return 1;
  }
  Orvanta_ReleaseObserver(observer, freeData);
  Orvanta_API_Service_WriteLog(
      "MAVLEN", ORVANTA_LOG_NOTICE,
      "[%lu,%d] =>Orvanta_UnregisterObserver succeed in removing observer<%s> for subject <%s>.",
      orv::log::ThreadId(), __LINE__, name, subject->name);
  return 0;
}

uint32_t Orvanta_ReleaseObserver(ORVANTA_OBSERVER_S* observer, ORVANTA_FREE_FN freeData) {
  if (observer == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_ReleaseObserver observer is NULL.");
    return 1;
  }
  // Unlinked before anything is freed, so the list never points at a released record. The data
  // goes before the record that holds its pointer.
  KVY_DList_DelSafe(&observer->link);
  if (freeData != nullptr && observer->data != nullptr) freeData(observer->data);
  std::free(observer);
  return 0;
}

uint32_t Orvanta_NotifyObserver(ORVANTA_SUBJECT_S* subject, ORVANTA_FREE_FN freeData) {
  if (subject == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_NotifyObserver subject is NULL.");
    return 1;
  }
  std::lock_guard lock(subject->mutex);
  // The next link is read before the update runs, because the current record may be freed in the
  // loop body.
  for (KVY_DLIST_S *l = subject->observers.next, *next = l->next; l != &subject->observers;
       l = next, next = l->next) {
    ORVANTA_OBSERVER_S* observer = FromLink(l);
    if (observer->update == nullptr) continue;
    // Only the value 1 drops the observer; other results keep it. The log line comes before the
    // release because it reads the observer's name.
    if (observer->update(subject->data, observer->data) == 1) {
      OBS_LOG("[%lu,%d] =>Orvanta_NotifyObserver observer<%s> update data fail for subject <%s>.", observer->name,
              subject->name);
      Orvanta_ReleaseObserver(observer, freeData);
    }
  }
  return 0;
}

uint32_t Orvanta_IsExistObserver(ORVANTA_SUBJECT_S* subject) {
  if (subject == nullptr) return 0;
  std::lock_guard lock(subject->mutex);
  // The answer holds only for the moment of the call, as another thread may register or remove an
  // observer right after.
  return KVY_DList_Empty(&subject->observers) ? 0 : 1;
}

ORVANTA_OBSERVER_S* Orvanta_FindObserver(ORVANTA_SUBJECT_S* subject, const char* name) {
  if (subject == nullptr || name == nullptr || !NameFits(name)) {
    OBS_LOG("[%lu,%d] =>Orvanta_FindObserver input parameter error.");
    return nullptr;
  }
  std::lock_guard lock(subject->mutex);
  // Compares case exactly, unlike registering and unregistering: an observer registered as "Alarm"
  // is not found as "alarm".
  return FindLocked(subject, [name](const char* n) { return std::strcmp(n, name) == 0; });
}

uint32_t Orvanta_WalkObserver(ORVANTA_SUBJECT_S* subject, ORVANTA_WALK_FN function) {
  if (subject == nullptr) {
    OBS_LOG("[%lu,%d] =>Orvanta_WalkObserver subject is NULL.");
    return 1;
  }
  // No function means nothing to do, which counts as success and is not logged.
  if (function == nullptr) return 0;
  std::lock_guard lock(subject->mutex);
  // The next link is read after the call, so the function must leave the observer record in place.
  // An error from one observer does not change the return value.
  for (KVY_DLIST_S* l = subject->observers.next; l != &subject->observers; l = l->next) {
    if (function(FromLink(l)->data) == 1) OBS_LOG("[%lu,%d] =>Orvanta_WalkObserver handle oberver self data err.");
  }
  return 0;
}
