// The chain tasks' routines (defaults and the tunnel library's
// registrations) and the standard body of a chain task.
#include <array>
#include <cstring>
#include <mutex>

#include "base/vos/diag/diag_task.h"
#include "base/vos/telvo/telvo_priv.h"

namespace orv::vos::telvo {
namespace {

// Nothing to release, but the task still counts among the living ones, so
// that the shutdown waits for its turn in the exit chain.
void NoExit() {}

std::mutex g_regMu;  // guards the registrations and the snapshot
std::array<WYX_CHAIN_TASK_S, kChainTasks> g_registered{};
WYX_TUNNEL_HOOKS_S g_hooksRegistered{};
std::array<ChainTask, kChainTasks> g_slots{};
WYX_TUNNEL_HOOKS_S g_tunnelHooks{};

constexpr std::array<const char*, kChainTasks> kNames = {"SOCK", "CSWM", "CMTM", "VSOCK", "DIAG"};

ChainTask Resolve(uint32_t slot, const WYX_CHAIN_TASK_S& reg) {
  ChainTask t{kNames[slot], reg.pfnEntry, reg.pfnExit, reg.pfnInit, false};
  if (slot == 0) {
    t.entry = WYX_SockRun;
    t.exitFn = WYX_SockRunExit;
    t.init = nullptr;
  } else if (t.entry == nullptr && slot == WYX_SLOT_DIAG && reg.pfnInit == nullptr &&
             reg.pfnExit == nullptr) {
    t.entry = Diagnose_TaskEntry;
    t.exitFn = Diagnose_TaskEntryExit;
  } else if (t.entry == nullptr) {
    t.entry = StandardChainBody;
    t.standardBody = true;
  }
  if (t.exitFn == nullptr) t.exitFn = NoExit;
  return t;
}

}  // namespace

void SnapshotSlots() {
  std::lock_guard lk(g_regMu);
  for (uint32_t i = 0; i < kChainTasks; ++i) g_slots[i] = Resolve(i, g_registered[i]);
  g_tunnelHooks = g_hooksRegistered;
}

// Read only between the snapshot (before any tree task exists) and the next
// start, so readers need no lock.
const ChainTask& Slot(uint32_t slot) { return g_slots[slot]; }
const WYX_TUNNEL_HOOKS_S& Hooks() { return g_tunnelHooks; }

void StandardChainBody(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  // The event calls of a task on its own id fail only when the kernel lost
  // the task: the tree cannot go on. A failed init is the start's error.
  if (WYX_ChainWaitStart() != 0) VOS_FatalError();
  // Created with zero arguments: find our slot by name.
  char name[5] = {};
  VOS_GetTaskName(VOS_GetCurrentTaskID(), name);
  const ChainTask* self = nullptr;
  for (const ChainTask& t : g_slots) {
    if (std::strncmp(t.name, name, 4) == 0) self = &t;
  }
  if (self != nullptr && self->init != nullptr && self->init() != 0) {
    WYX_ChainInitFailed(self->name);
    return;
  }
  if (WYX_ChainPassToken() != 0) VOS_FatalError();
  if (WYX_ChainWaitRelease() != 0) VOS_FatalError();
  while (VOS_TelvoIsExiting() == 0) {
    uint32_t got = 0;
    VOS_Ev_Read(WYX_EV_SOCK_EXIT, &got, VOS_EV_FLAG_WAIT, 0);
  }
}

}  // namespace orv::vos::telvo

using namespace orv::vos::telvo;

uint32_t WYX_SetChainTask(uint32_t slot, const WYX_CHAIN_TASK_S* routines) {
  if (slot == 0 || slot >= kChainTasks) return 1;
  std::lock_guard lk(g_regMu);
  g_registered[slot] = routines != nullptr ? *routines : WYX_CHAIN_TASK_S{};
  return 0;
}

void WYX_SetTunnelHooks(const WYX_TUNNEL_HOOKS_S* hooks) {
  std::lock_guard lk(g_regMu);
  g_hooksRegistered = hooks != nullptr ? *hooks : WYX_TUNNEL_HOOKS_S{};
}
