// The workspace core's shared C facilities, used by the core and the MDM
// engine alike: JSON functions over json-c with the cores' value-type codes,
// a named subject with observers, and a state-machine manager on the
// platform's wall clock. Every entry point logs its failures and answers with
// a neutral result; none aborts.
#pragma once

#include <json-c/json.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/tools/list.h"

// ---- JSON ------------------------------------------------------------------

// Value-type codes: what the caller hands over and what gets written. 0 to 6
// are also the JSON kinds reading reports (json-c's own order). Codes 9 to 11
// do not exist. For 4 and 5 the value pointer is the json_object itself, for 6
// the text itself; for the others it points at a number of the given width.
enum : uint32_t {
  JSON_TYPE_NULL = 0,
  JSON_TYPE_BOOLEAN = 1,         // int32_t
  JSON_TYPE_DOUBLE = 2,          // double
  JSON_TYPE_INT = 3,             // int32_t
  JSON_TYPE_OBJECT = 4,          // json_object*
  JSON_TYPE_ARRAY = 5,           // json_object*
  JSON_TYPE_STRING = 6,          // const char*
  JSON_TYPE_INT_STRING = 7,      // int32_t, "%d"
  JSON_TYPE_UINT_STRING = 8,     // uint32_t, "%u" (not as element)
  JSON_TYPE_INT32 = 12,          // int32_t (not as element)
  JSON_TYPE_INT64 = 13,          // int64_t
  JSON_TYPE_CHAR_STRING = 14,    // int8_t, "%d" (not as element)
  JSON_TYPE_UCHAR_STRING = 15,   // uint8_t, "%u" (not as element)
  JSON_TYPE_ULONG_STRING = 16,   // unsigned long, "%lu" (not as element)
  JSON_TYPE_FLOAT_STRING = 17,   // float, "%f" (not as element)
  JSON_TYPE_SHORT_STRING = 18,   // int16_t, "%d" (not as element)
  JSON_TYPE_USHORT_STRING = 19,  // uint16_t, "%d" (not as element)
};

json_object* JSON_API_CreateObject(void);
json_object* JSON_API_CreateArray(void);
// Release the caller's reference; 0.
uint32_t JSON_API_DestroyObject(json_object* object);
uint32_t JSON_API_DestroyArray(json_object* array);
// JSON kind 0..6; 0 for none.
uint32_t JSON_API_ObjectGetType(json_object* value);

// Adds or replaces the member; 0 also when refused (logged). A value of code 4
// or 5 belongs to the object from then on, also when it replaces a member.
uint32_t JSON_API_ObjectAdd(json_object* object, const char* key, uint32_t type, const void* value);
uint32_t JSON_API_ObjectAddString(json_object* object, const char* key, const char* text);

// Fills *out when the member exists with kind `type` (slots: 1 and 3 int32_t,
// 2 double, 4 and 5 json_object* owned by the parent, 6 const char* owned by
// the value); otherwise the slot is left as it was.
void JSON_API_ObjectGetValue_Ex(json_object* object, uint32_t type, const char* key, void* out);
// Copies at most `length` bytes of the string member, zero-filling the rest;
// no terminator when the string has `length` bytes or more.
void JSON_API_ObjectCopykeyStringValue(json_object* object, const char* key, char* buffer, uint32_t length);
// *out = malloc'ed copy of the string member, or null.
void JSON_API_ObjectDupkeyStringValue(json_object* object, const char* key, char** out);

// Appends; 0, or 1 when refused (logged).
uint32_t JSON_API_ArrayAdd(json_object* array, uint32_t type, const void* value);
uint32_t JSON_API_ArrayGetCount(json_object* array);
// Fills *out with element `index` read by its own kind (slots as above).
void JSON_API_ArrayGetValueByIndex(json_object* array, uint32_t index, void* out);
using JSON_ARRAY_ELEMENT_FN = void (*)(json_object* element, void* user);
void JSON_API_DoForEachInArray(json_object* array, JSON_ARRAY_ELEMENT_FN function, void* user);

// Compact JSON text owned by the value (valid until it changes or is
// released); null for none.
const char* JSON_API_ObjectToJsonString(json_object* value);
// malloc'ed copy of that text; null for none.
char* JSON_API_ObjectToDupedString(json_object* value);
// Parsed value (caller releases), or null with the parser's error code
// (json_tokener_error) in *error when given.
json_object* JSON_API_JsonStringToObject(const char* text, int32_t* error);

// ---- Subject and observers -------------------------------------------------

inline constexpr uint32_t ORVANTA_NAME_MAX = 255;

using ORVANTA_FREE_FN = void (*)(void* data);
// Returns 1 when the observer is to be dropped.
using ORVANTA_UPDATE_FN = uint32_t (*)(void* subjectData, void* observerData);
// Returns 1 on an error (logged, the walk goes on).
using ORVANTA_WALK_FN = uint32_t (*)(void* observerData);

struct ORVANTA_OBSERVER_S {
  KVY_DLIST_S link;  // first: the list holds the record through it
  char name[ORVANTA_NAME_MAX + 1];
  void* data;
  ORVANTA_UPDATE_FN update;
};

struct ORVANTA_SUBJECT_S {
  KVY_DLIST_S observers;  // in order of registration; guarded by mutex
  std::mutex mutex;
  char name[ORVANTA_NAME_MAX + 1];
  void* data;  // the owner's; not locked
};

ORVANTA_SUBJECT_S* Orvanta_InitSubject(const char* name);
// Releases every observer (their data with `freeObserverData` when given) and
// the subject, and clears the pointer; 1 without subject. The subject's own
// data stays its owner's.
uint32_t Orvanta_ReleaseSubject(ORVANTA_SUBJECT_S** subject, ORVANTA_FREE_FN freeObserverData);
uint32_t Orvanta_SetSubject(ORVANTA_SUBJECT_S* subject, void* data, ORVANTA_FREE_FN freeData);
void* Orvanta_GetSubject(ORVANTA_SUBJECT_S* subject);
uint32_t Orvanta_RegisterObserver(ORVANTA_SUBJECT_S* subject, const char* name, ORVANTA_UPDATE_FN update,
                                  void* data);
uint32_t Orvanta_UnregisterObserver(ORVANTA_SUBJECT_S* subject, const char* name, ORVANTA_FREE_FN freeData);
// Unlinks and frees the observer (its data with freeData when both exist).
// The caller holds the subject's mutex or owns the observer alone.
uint32_t Orvanta_ReleaseObserver(ORVANTA_OBSERVER_S* observer, ORVANTA_FREE_FN freeData);
uint32_t Orvanta_NotifyObserver(ORVANTA_SUBJECT_S* subject, ORVANTA_FREE_FN freeData);
uint32_t Orvanta_IsExistObserver(ORVANTA_SUBJECT_S* subject);
ORVANTA_OBSERVER_S* Orvanta_FindObserver(ORVANTA_SUBJECT_S* subject, const char* name);
uint32_t Orvanta_WalkObserver(ORVANTA_SUBJECT_S* subject, ORVANTA_WALK_FN function);

// ---- State-machine manager -------------------------------------------------
// Owner: one thread (the machine's monitor loop) runs every operation except
// Orvanta_SetRequest, which any thread may call (atomic request bits).

// 0 on success, anything else on failure.
using ORVANTA_STATE_FN = uint32_t (*)(void* data);
// 1 on error.
using ORVANTA_REQUEST_FN = uint32_t (*)(void* data);

struct ORVANTA_STATE_CTRL_S {
  ORVANTA_STATE_FN function;
  void* data;
  ORVANTA_FREE_FN freeData;
  uint32_t deadline;  // wall-clock seconds
  uint32_t failures;  // consecutive
};

struct ORVANTA_REQUEST_CTRL_S {
  ORVANTA_REQUEST_FN function;
  void* data;
  ORVANTA_FREE_FN freeData;
};

struct ORVANTA_STATE_MGMT_S {
  char name[ORVANTA_NAME_MAX + 1];
  ORVANTA_STATE_CTRL_S* states;      // stopState slots
  ORVANTA_REQUEST_CTRL_S* requests;  // requestCount slots, null when none
  uint32_t requestCount;
  uint32_t currentState;
  uint32_t stopState;  // the number of states; it has no slot
  std::atomic<uint32_t> pending;
};

inline constexpr uint32_t ORVANTA_STATE_TIMEOUT = 300;
inline constexpr uint32_t ORVANTA_STATE2_TIMEOUT = 30;

ORVANTA_STATE_MGMT_S* Orvanta_InitStateMgmt(uint32_t states, uint32_t requests);
uint32_t Orvanta_ReleaseStateMgmt(ORVANTA_STATE_MGMT_S** mgmt, uint32_t states, uint32_t requests);
uint32_t Orvanta_SetMgmtName(ORVANTA_STATE_MGMT_S* mgmt, const char* name);
// The state operations refuse a state not below the number of states with 1.
uint32_t Orvanta_SwitchState(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state, ORVANTA_STATE_FN function, void* data);
uint32_t Orvanta_SetState(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state);
uint32_t Orvanta_ResetTimeout(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state);
uint32_t Orvanta_SetStateCtrlArgv(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state, void* data);
uint32_t Orvanta_StopState(ORVANTA_STATE_MGMT_S* mgmt);
uint32_t Orvanta_IsStopState(ORVANTA_STATE_MGMT_S* mgmt);
uint32_t Orvanta_GetState(ORVANTA_STATE_MGMT_S* mgmt);
uint32_t Orvanta_IsStateDispatchErr(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state);
uint32_t Orvanta_DispatchState(ORVANTA_STATE_MGMT_S* mgmt, uint32_t stopState);
uint32_t Orvanta_SetRequest(ORVANTA_STATE_MGMT_S* mgmt, uint32_t request);
uint32_t Orvanta_PerformRequest(ORVANTA_STATE_MGMT_S* mgmt, uint32_t requests);
