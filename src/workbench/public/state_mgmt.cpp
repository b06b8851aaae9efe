// State-machine manager.
//
// Owner: the machine's monitor loop runs dispatch, perform and every state
// operation; only the request mask is shared (Orvanta_SetRequest from any
// thread), and every change of it is one atomic bit operation, so a bit set
// while perform clears another is never lost.
//
// Invariants: stopState equals the number of state slots; currentState is a
// slot index or stopState; deadlines are wall-clock seconds of the platform
// clock (tests move a virtual clock instead of waiting 300 s).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/runtime.h"
#include "workbench/public/core_log.h"
#include "workbench/public/public.h"

// Runs a table of states one step at a time and serves requests from a 32-bit mask. Init allocates
// the slots and leaves the manager stopped; Orvanta_SwitchState then gives a slot its function,
// data and deadline and makes it current. Each Orvanta_DispatchState call runs the current slot's
// function once, and ten failures in a row or a passed deadline move the manager to the stop
// state. Orvanta_PerformRequest drains the mask that Orvanta_SetRequest fills, and goes back to
// state 0 if bits remain. The slots may own their data through freeData, so replacing data and
// releasing the manager both go through that callback.
#define SM_LOG(level, format, ...) ORV_CORE_LOG("MAVLEN", (level), format __VA_OPT__(, ) __VA_ARGS__)

namespace {

uint32_t NowSeconds() {
  const auto wall = orv::platform::Runtime::current().clock().wallNow();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count());
}

uint32_t DeadlineFor(uint32_t state) {
  return NowSeconds() + (state == 2 ? ORVANTA_STATE2_TIMEOUT : ORVANTA_STATE_TIMEOUT);
}

// The common guard of the slot operations. The stop state equals the slot count, so it fails this
// test: with 5 states, 0 to 4 have slots and 5 means stopped.
bool HasSlot(const ORVANTA_STATE_MGMT_S* mgmt, uint32_t state) {
  return mgmt != nullptr && mgmt->states != nullptr && state < mgmt->stopState;
}

// Replaces a slot's data, freeing the old data it owns.
void ReplaceData(ORVANTA_STATE_CTRL_S& slot, void* data) {
  // Passing the pointer the slot already holds must not free it, or the slot would keep a dangling
  // pointer. Without a freeData callback the slot does not own its data, and the old pointer is
  // just overwritten.
  if (slot.freeData != nullptr && slot.data != nullptr && slot.data != data) slot.freeData(slot.data);
  slot.data = data;
}

}  // namespace

ORVANTA_STATE_MGMT_S* Orvanta_InitStateMgmt(uint32_t states, uint32_t requests) {
  if (states == 0) return nullptr;
  auto* mgmt = new (std::nothrow) ORVANTA_STATE_MGMT_S{};
  if (mgmt == nullptr) return nullptr;
  // The zeroed slots matter: a null function makes dispatch do nothing, and a null freeData means
  // that nothing is owned.
  mgmt->states = static_cast<ORVANTA_STATE_CTRL_S*>(std::calloc(states, sizeof(ORVANTA_STATE_CTRL_S)));
  if (requests != 0) {
    mgmt->requests = static_cast<ORVANTA_REQUEST_CTRL_S*>(std::calloc(requests, sizeof(ORVANTA_REQUEST_CTRL_S)));
  }
  // Either allocation may have failed alone. free accepts null, so one cleanup path serves both
  // cases. A request count of 0 is valid and leaves requests null, which Orvanta_PerformRequest
  // answers with 1.
  if (mgmt->states == nullptr || (requests != 0 && mgmt->requests == nullptr)) {
    std::free(mgmt->states);
    std::free(mgmt->requests);
    delete mgmt;
    SM_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_InitStateMgmt failed to allocate state management.");
    return nullptr;
  }
  mgmt->requestCount = requests;
  mgmt->stopState = states;
  // One past the last slot is the stop state, so a new manager dispatches nothing until a state is
  // switched to or set.
  mgmt->currentState = states;
  return mgmt;
}

uint32_t Orvanta_ReleaseStateMgmt(ORVANTA_STATE_MGMT_S** mgmt, uint32_t states, uint32_t requests) {
  if (mgmt == nullptr || *mgmt == nullptr) return 1;
  ORVANTA_STATE_MGMT_S* m = *mgmt;
  // Only slots that exist, whatever the caller counts.
  for (uint32_t i = 0; m->states != nullptr && i < states && i < m->stopState; ++i) {
    // The callbacks must run before the slot arrays are freed below, because both the data pointer
    // and the callback live in them.
    if (m->states[i].data != nullptr && m->states[i].freeData != nullptr) m->states[i].freeData(m->states[i].data);
  }
  for (uint32_t i = 0; m->requests != nullptr && i < requests && i < m->requestCount; ++i) {
    if (m->requests[i].data != nullptr && m->requests[i].freeData != nullptr) {
      m->requests[i].freeData(m->requests[i].data);
    }
  }
  std::free(m->states);
  std::free(m->requests);
  delete m;
  *mgmt = nullptr;
  return 0;
}

uint32_t Orvanta_SetMgmtName(ORVANTA_STATE_MGMT_S* mgmt, const char* name) {
  if (mgmt == nullptr || name == nullptr) return 1;
  // Looking at one byte more than the limit tells a name of exactly ORVANTA_NAME_MAX characters,
  // which is accepted, from a longer one without scanning all of it. The name field therefore
  // needs room for ORVANTA_NAME_MAX characters plus the terminator used by strcpy.
  if (strnlen(name, ORVANTA_NAME_MAX + 1) > ORVANTA_NAME_MAX) {
    SM_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_SetMgmtName mgmt name is too long.");
    return 1;
  }
  std::strcpy(mgmt->name, name);
  return 0;
}

uint32_t Orvanta_SwitchState(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state, ORVANTA_STATE_FN function, void* data) {
  if (!HasSlot(mgmt, state) || function == nullptr) return 1;
  ORVANTA_STATE_CTRL_S& slot = mgmt->states[state];
  mgmt->currentState = state;
  slot.function = function;
  ReplaceData(slot, data);
  slot.deadline = DeadlineFor(state);
  return 0;
}

// Makes a state current and renews its deadline, but keeps the function and data the slot already
// has. Use Orvanta_SwitchState to install new ones.
uint32_t Orvanta_SetState(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state) {
  if (!HasSlot(mgmt, state)) return 1;
  mgmt->currentState = state;
  mgmt->states[state].deadline = NowSeconds() + ORVANTA_STATE_TIMEOUT;
  return 0;
}

uint32_t Orvanta_ResetTimeout(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state) {
  if (!HasSlot(mgmt, state)) return 1;
  mgmt->states[state].deadline = NowSeconds() + ORVANTA_STATE_TIMEOUT;
  return 0;
}

uint32_t Orvanta_SetStateCtrlArgv(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state, void* data) {
  if (!HasSlot(mgmt, state)) return 1;
  ReplaceData(mgmt->states[state], data);
  return 0;
}

uint32_t Orvanta_StopState(ORVANTA_STATE_MGMT_S* mgmt) {
  if (mgmt == nullptr) return 1;
  mgmt->currentState = mgmt->stopState;
  return 0;
}

uint32_t Orvanta_IsStopState(ORVANTA_STATE_MGMT_S* mgmt) {
  return mgmt != nullptr && mgmt->currentState == mgmt->stopState ? 1 : 0;
}

uint32_t Orvanta_GetState(ORVANTA_STATE_MGMT_S* mgmt) { return mgmt == nullptr ? UINT32_MAX : mgmt->currentState; }

// Reading clears: it returns 1 if the slot has counted failures and sets the count to 0. A call
// between dispatches thus also restarts the count towards the ten failures that stop the manager.
uint32_t Orvanta_IsStateDispatchErr(ORVANTA_STATE_MGMT_S* mgmt, uint32_t state) {
  if (!HasSlot(mgmt, state) || mgmt->states[state].failures == 0) return 0;
  mgmt->states[state].failures = 0;
  return 1;
}

// Returns 1 only for a missing manager or slot table, or a state number above the caller's stop
// number. A failing function, a timeout and a stopped manager all give 0, so callers learn of a
// stop from the current state.
uint32_t Orvanta_DispatchState(ORVANTA_STATE_MGMT_S* mgmt, uint32_t stopState) {
  if (mgmt == nullptr || mgmt->states == nullptr) return 1;
  const uint32_t state = mgmt->currentState;
  if (state > stopState) {
    SM_LOG(ORVANTA_LOG_ERR,
           "[%lu,%d] =>Orvanta_DispatchState state number<%d> is invalid for state management<%s>.",
           static_cast<int>(state), mgmt->name);
    return 1;
  }
  // A caller's stop number above the real one must not reach past the slots.
  if (state == stopState || !HasSlot(mgmt, state)) return 0;
  ORVANTA_STATE_CTRL_S& slot = mgmt->states[state];
  if (slot.function == nullptr) return 0;
  SM_LOG(ORVANTA_LOG_DEBUG,
         "[%lu,%d] =>Orvanta_DispatchState is dispatching state<%d> for state management<%s>.",
         static_cast<int>(state), mgmt->name);
  if (slot.function(slot.data) != 0) {
    // Failures must be consecutive, since a success resets the count. The first nine return here,
    // before the deadline is looked at; the tenth raises the count from 9 to 10 and stops the
    // manager.
    if (++slot.failures < 10) return 0;
    slot.failures = 0;
    SM_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_DispatchState state number<%d> error for state management<%s>.",
           static_cast<int>(state), mgmt->name);
    mgmt->currentState = stopState;
    return 0;
  }
  slot.failures = 0;
  // The deadline second itself already counts as late: with a limit of 60 set at second 1000, a
  // run that ends at 1059 passes and one that ends at 1060 stops the manager.
  if (NowSeconds() >= slot.deadline) {
    SM_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_DispatchState state number<%d> timeout for state management<%s>.",
           static_cast<int>(state), mgmt->name);
    mgmt->currentState = stopState;
  }
  return 0;
}

uint32_t Orvanta_SetRequest(ORVANTA_STATE_MGMT_S* mgmt, uint32_t request) {
  if (mgmt == nullptr) return 1;
  // Shifting a 32-bit value by 32 or more is undefined, so larger request numbers are dropped,
  // still with result 0. Setting a bit that is already pending changes nothing, so repeated
  // requests merge into one.
  if (request < 32) mgmt->pending.fetch_or(1u << request, std::memory_order_acq_rel);
  return 0;
}

uint32_t Orvanta_PerformRequest(ORVANTA_STATE_MGMT_S* mgmt, uint32_t requests) {
  if (mgmt == nullptr || mgmt->requests == nullptr) return 1;
  const uint32_t slots = requests < mgmt->requestCount ? requests : mgmt->requestCount;
  for (uint32_t r = 0; r < 32; ++r) {
    const uint32_t bit = 1u << r;
    // The mask is read again for each bit, so a handler's own requests count at once. If handler 2
    // sets request 5, it is served in this pass; if it sets request 1, that bit is left over and
    // leads to the restart below.
    if ((mgmt->pending.load(std::memory_order_acquire) & bit) == 0) continue;
    if (r >= slots) {
      SM_LOG(ORVANTA_LOG_ERR,
             "[%lu,%d] =>Orvanta_PerformRequest request number<%d> is invalid for state management<%s>.",
             static_cast<int>(r), mgmt->name);
      continue;
    }
    // Cleared before the handler runs, so that the same request arriving meanwhile sets the bit
    // again and is not lost.
    mgmt->pending.fetch_and(~bit, std::memory_order_acq_rel);
    ORVANTA_REQUEST_CTRL_S& slot = mgmt->requests[r];
    if (slot.function != nullptr && slot.function(slot.data) == 1) {
      SM_LOG(ORVANTA_LOG_ERR,
             "[%lu,%d] =>Orvanta_PerformRequest handle external request<%d> err for state management<%s>.",
             static_cast<int>(r), mgmt->name);
    }
  }
  // Holds bits that arrived after their turn and those without a slot. With 3 slots and bit 3
  // pending, the loop skips it and left is 0x00000008.
  const uint32_t left = mgmt->pending.load(std::memory_order_acquire);
  if (left != 0) {
    SM_LOG(ORVANTA_LOG_NOTICE,
           "[%lu,%d] =>Orvanta_PerformRequest still have external request<0x%08X> for state management<%s>, and "
           "restart state mgmt.",
           left, mgmt->name);
    if (mgmt->stopState > 0 && mgmt->states[0].function != nullptr) Orvanta_SetState(mgmt, 0);
  }
  return 0;
}
