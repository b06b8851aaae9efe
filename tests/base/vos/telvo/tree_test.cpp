// The task tree: chain order at start and at exit, the release gate against
// surplus tokens, the real diagnostics task inside the tree, SOCK's
// scheduling yield, and a second start after an exit.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/vos/msg/vos_ipc.h"
#include "base/vos/queue/vos_queue.h"
#include "base/vos/telvo/telvo_fixture.h"
#include "base/vos/timer/vos_timer.h"

namespace {

using telvotest::LogCapture;
using vostest::WaitFor;

// Order in which the registered routines ran.
std::mutex g_orderMu;
std::vector<std::string> g_order;
// The routines run on the tree's tasks while the test reads from its own thread, hence the lock
// here and the copy returned by Order.
void Note(const std::string& what) {
  std::lock_guard lk(g_orderMu);
  g_order.push_back(what);
}
std::vector<std::string> Order() {
  std::lock_guard lk(g_orderMu);
  return g_order;
}

// Each init routine leaves two traces: an entry in g_order, and a log line whose position can be
// compared with the lines the tree itself writes. Returning 0 reports success; a nonzero result
// would fail the start.
uint32_t InitCswm() { Note("init CSWM"); TLOG(DIAG_LEVEL_NOTICE, "test init CSWM"); return 0; }
uint32_t InitCmtm() { Note("init CMTM"); TLOG(DIAG_LEVEL_NOTICE, "test init CMTM"); return 0; }
uint32_t InitVsock() { Note("init VSOCK"); TLOG(DIAG_LEVEL_NOTICE, "test init VSOCK"); return 0; }
uint32_t InitDiag() { Note("init DIAG"); TLOG(DIAG_LEVEL_NOTICE, "test init DIAG"); return 0; }
void ExitCswm() { Note("exit CSWM"); }
void ExitCmtm() { Note("exit CMTM"); }
void ExitVsock() { Note("exit VSOCK"); }
void ExitDiag() { Note("exit DIAG"); }
// SOCK has no slot among those registered below, so its exit is observed through the tunnel hook
// that stops its timers.
void StopSockTimers() { Note("exit SOCK"); }

// Replaces the four slot tasks with recording routines, DIAG included, so the real diagnostics
// task does not run in these tests. The base TearDown clears the slots and hooks again.
class TreeOrderTest : public telvotest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    {
      std::lock_guard lk(g_orderMu);
      // The list outlives a single test, so entries of an earlier one have to go.
      g_order.clear();
    }
    // The members are entry, exit, init, in that order: exit stands before init. The null entry
    // means that no task body of the test's own is supplied.
    const WYX_CHAIN_TASK_S cswm{nullptr, ExitCswm, InitCswm};
    const WYX_CHAIN_TASK_S cmtm{nullptr, ExitCmtm, InitCmtm};
    const WYX_CHAIN_TASK_S vsock{nullptr, ExitVsock, InitVsock};
    const WYX_CHAIN_TASK_S diag{nullptr, ExitDiag, InitDiag};
    WYX_SetChainTask(WYX_SLOT_CSWM, &cswm);
    WYX_SetChainTask(WYX_SLOT_CMTM, &cmtm);
    WYX_SetChainTask(WYX_SLOT_VSOCK, &vsock);
    WYX_SetChainTask(WYX_SLOT_DIAG, &diag);
    WYX_TUNNEL_HOOKS_S hooks{};
    hooks.pfnSockTimersStop = StopSockTimers;
    WYX_SetTunnelHooks(&hooks);
  }
};

// Registers nothing, so the DIAG slot keeps the real diagnostics task.
class TreeTest : public telvotest::TreeTest {};

std::string NameOf(uint32_t id) {
  // Four characters and the terminator, which is why VSOCK appears as "VSOC" in the expected
  // chain. Zero filling yields an empty string if no name is written.
  char name[5] = {};
  VOS_GetTaskName(id, name);
  return name;
}

TEST_F(TreeOrderTest, StartRunsTheChainInOrderAndExitRunsExitRoutinesInChainOrder) {
  ASSERT_EQ(VOS_TelvoInit(), 0);
  EXPECT_EQ(VOS_API_GetEnvState(), static_cast<int>(TELVO_ENV_READY));
  EXPECT_EQ(ulWYXStartError.load(), 0u);

  std::vector<std::string> chain;
  // The chain ends at the first zero id, or at the array's length when it is full.
  for (uint32_t i = 0; i < WYX_TASK_LINK_LEN && ulWYXTaskInitLink[i].load() != 0; ++i) {
    chain.push_back(NameOf(ulWYXTaskInitLink[i].load()));
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"SOCK", "CSWM", "CMTM", "VSOC", "DIAG"}));
  // Index 4 is DIAG, the last of five. Its follower is WYXI, where the token returns, and the
  // unknown id 99 gets the same answer. Asked for a living follower, the last task gets 0.
  const uint32_t last = ulWYXTaskInitLink[4].load();
  EXPECT_EQ(WYX_GetTaskFollowMe(last), ulWYXTID_WYXI.load());
  EXPECT_EQ(WYX_GetTaskFollowMe(99), ulWYXTID_WYXI.load());
  EXPECT_EQ(WYX_GetTaskFollowMe(ulWYXTaskInitLink[0].load()), ulWYXTaskInitLink[1].load());
  EXPECT_EQ(WYX_GetLivingTaskFollowMe(last), 0u);
  EXPECT_EQ(WYX_IsInLivingTaskArray(ulWYXTID_SOCK.load()), 1);
  EXPECT_NE(VOS_Que_CheckIDValid(ulSOCKTmrQueID.load()), 0u);
  // Every chain task counts, VSOCK included.
  EXPECT_TRUE(WaitFor([] { return g_ulTelvoRunningTaskNum.load() == 5; }));
  EXPECT_EQ(WYX_GetTelvoLivingTaskNum(), 5);

  // Initialisation lines in chain order, all before WYXI saw the token back.
  LogCapture& log = LogCapture::Get();
  const std::vector<std::string> steps = {"telvo sock run init", "test init CSWM", "test init CMTM",
                                          "test init VSOCK", "test init DIAG",
                                          "task init all task finished"};
  // Starting at -1 also catches a missing line: Find then returns -1, which is not greater than
  // any earlier position.
  int previous = -1;
  for (const std::string& step : steps) {
    const int at = log.Find(step);
    ASSERT_GT(at, previous) << step;
    previous = at;
  }
  EXPECT_LT(log.Find("telvo init - start"), log.Find("telvo init - vos main ok"));
  EXPECT_LT(log.Find("WYX_TASK_VSOCK create..."), log.Find("WYX_TASK_Diagnose create..."));
  EXPECT_GE(log.Find("telvo init - env state inited"), 0);

  // Saved before the exit, so that the check afterwards tests the old queue's id and not whatever
  // the global holds by then.
  const uint32_t sktm = ulSOCKTmrQueID.load();
  ASSERT_EQ(VOS_TelvoExit(), 0);
  // Exit runs in the same direction as start, SOCK first and DIAG last, not in reverse.
  EXPECT_EQ(Order(), (std::vector<std::string>{"init CSWM", "init CMTM", "init VSOCK", "init DIAG",
                                               "exit SOCK", "exit CSWM", "exit CMTM",
                                               "exit VSOCK", "exit DIAG"}));
  EXPECT_EQ(WYX_GetTelvoLivingTaskNum(), 0);
  EXPECT_EQ(g_ulTelvoRunningTaskNum.load(), 0);
  EXPECT_EQ(VOS_Que_CheckIDValid(sktm), 0u);
  EXPECT_EQ(VOS_TelvoIsExiting(), 1);
  EXPECT_GE(log.Find("telvo AdjTelvoRunningTaskNum ev write"), 0);
}

// CMTM gets a surplus start token while it initialises (as when the protect
// task's re-send crosses its predecessor's token); DIAG holds the chain in
// its initialisation meanwhile.
std::atomic<bool> g_diagInInit{false};
std::atomic<bool> g_diagGo{false};
uint32_t InitCmtmWithSurplus() {
  // The task writes the start token to itself, so it is already pending when the wait for the
  // release begins.
  VOS_Ev_Write(VOS_GetCurrentTaskID(), WYX_EV_START_TOKEN);
  return 0;
}
uint32_t InitDiagHeld() {
  g_diagInInit = true;
  // Bounded at 30 s, so a test that never sets g_diagGo cannot hold the chain for ever.
  WaitFor([] { return g_diagGo.load(); }, 30000);
  return 0;
}

TEST_F(TreeOrderTest, SurplusTokenDoesNotLetATaskRunBeforeTheRelease) {
  g_diagInInit = false;
  g_diagGo = false;
  const WYX_CHAIN_TASK_S cmtm{nullptr, nullptr, InitCmtmWithSurplus};
  const WYX_CHAIN_TASK_S diag{nullptr, nullptr, InitDiagHeld};
  WYX_SetChainTask(WYX_SLOT_CMTM, &cmtm);
  WYX_SetChainTask(WYX_SLOT_DIAG, &diag);
  int rc = -1;
  // The start does not return while DIAG is held, so it needs a thread of its own. rc is read
  // after the join, which makes the plain int sufficient.
  std::thread starter([&] { rc = VOS_TelvoInit(); });
  ASSERT_TRUE(WaitFor([] { return g_diagInInit.load(); }));
  const uint32_t cmtmId = g_ulWYXTID_CMTM.load();
  // The surplus token has been consumed by the release wait: CMTM read its
  // event word at least three times (start, surplus, waiting again).
  EXPECT_TRUE(WaitFor([&] { return VOS_GetTaskEvReadFlag(cmtmId) >= 3; }));
  // The surplus token is gone, yet CMTM is still at the initialised stage and no task counts as
  // running: the token was not taken for the release.
  EXPECT_EQ(WYX_GetChainStage(cmtmId), static_cast<uint32_t>(WYX_CHAIN_STAGE_INITIALISED));
  EXPECT_EQ(g_ulTelvoRunningTaskNum.load(), 0);
  g_diagGo = true;
  starter.join();
  ASSERT_EQ(rc, 0);
  // Polled, because CMTM may reach its running stage slightly after the start has returned.
  EXPECT_TRUE(WaitFor([&] { return WYX_GetChainStage(cmtmId) == WYX_CHAIN_STAGE_RUNNING; }));
  EXPECT_EQ(VOS_TelvoExit(), 0);
}

// The real diagnostics task: its start lines, its statistics line delivered
// through SOCK's timer queue, a request it cannot serve, and its exit.
std::mutex g_replyMu;
std::string g_reply;
void PingReply(const char* text) {
  std::lock_guard lk(g_replyMu);
  g_reply = text;
}

TEST_F(TreeTest, DiagnosticsTaskStartsLogsStatisticsAndEndsWithTheTree) {
  // Set before the start so that the statistics line comes soon; TearDown restores the default
  // period.
  g_ulDiagStatPeriodMs = 5;
  ASSERT_EQ(VOS_TelvoInit(), 0);
  LogCapture& log = LogCapture::Get();
  for (const char* step :
       {"telvo diagnose task entry start", "telvo diagnose task entry ev read 1",
        "telvo diagnose task entry que create", "telvo diagnose task entry ipc create",
        "telvo diagnose task entry init", "telvo diagnose task entry ev write"}) {
    // The last line follows the token: it may come after the start returned.
    EXPECT_TRUE(WaitFor([&] { return log.Find(step) >= 0; })) << step;
  }
  ASSERT_TRUE(WaitFor([&] { return log.Find("s(0, 0),r(0, 0)in 20s;vsock(") >= 0; }));
  // Kept for the checks after the exit, when the getter answers 0xFFFFFFFF and the old timer must
  // be free.
  const uint32_t timer = Diagnose_GetStatTimerId();
  EXPECT_EQ(VOS_Timer_GetState(timer), VOS_TIMER_STATE_ACTIVE);

  auto* req = static_cast<DIAGNOSE_REQ_MSG_S*>(IPC_AllocMsg(sizeof(DIAGNOSE_REQ_MSG_S)));
  ASSERT_NE(req, nullptr);
  // Type, length and callback are all that is set below; the other fields have to be zero.
  std::memset(req, 0, sizeof(*req));
  req->ucType = DIAG_MSG_PING;
  req->ulLength = 56;
  req->pfnCallback = PingReply;
  ASSERT_EQ(IPC_Send(IPC_MID_DIAG, 0, IPC_MID_DIAG, 0, req, sizeof(*req)), 0u);
  IPC_FreeMsg(req);
  // The reply arrives on another task, so the test polls for it under the lock that PingReply
  // takes.
  EXPECT_TRUE(WaitFor([] {
    std::lock_guard lk(g_replyMu);
    return g_reply == "Ping failed!\n";
  }));

  ASSERT_EQ(VOS_TelvoExit(), 0);
  EXPECT_GE(log.Find("telvo diagnose task entry exsit"), 0);
  EXPECT_EQ(VOS_Timer_GetState(timer), VOS_TIMER_STATE_FREE);
  EXPECT_EQ(Diagnose_GetStatTimerId(), 0xFFFFFFFFu);
  EXPECT_EQ(VOS_Timer_ActiveCount(), 0u);
}

std::atomic<uint32_t> g_routineTask{0};
std::atomic<int> g_routineCalls{0};
void OnSockTimer(uintptr_t) {
  // The task id is stored before the count rises, so a test that has seen the count also sees a
  // valid id.
  g_routineTask = VOS_GetCurrentTaskID();
  g_routineCalls.fetch_add(1);
}

TEST_F(TreeTest, TimerOwnedBySockRunsItsRoutineOnSock) {
  ASSERT_EQ(VOS_TelvoInit(), 0);
  g_routineCalls = 0;
  uint32_t id = 0;
  // A looping timer, since the test waits for three calls; it is bound to SOCK's task and to
  // SOCK's timer queue.
  ASSERT_EQ(VOS_Timer_Create(ulWYXTID_SOCK.load(), ulSOCKTmrQueID.load(), 5, OnSockTimer, 0, &id,
                             VOS_TIMER_LOOP),
            0u);
  ASSERT_TRUE(WaitFor([] { return g_routineCalls.load() >= 3; }));
  EXPECT_EQ(g_routineTask.load(), ulWYXTID_SOCK.load());
  EXPECT_EQ(VOS_Timer_Delete(id), 0u);
  EXPECT_EQ(VOS_TelvoExit(), 0);
}

std::atomic<int> g_passes{0};
void CountPass() { g_passes.fetch_add(1); }

TEST_F(TreeTest, SockYieldsOnceAfter512SchedulingPasses) {
  WYX_TUNNEL_HOOKS_S hooks{};
  hooks.pfnQueSchedule = CountPass;
  WYX_SetTunnelHooks(&hooks);
  g_passes = 0;
  ASSERT_EQ(VOS_TelvoInit(), 0);
  // A baseline, because the test judges the increase and not the absolute count.
  const uint64_t yields = WYX_GetSockScheduleYields();
  ulSchedSockFlag = 1;
  for (int pass = 1; pass <= 513; ++pass) {
    VOS_EventWrite(ulWYXTID_SOCK.load(), WYX_EV_SOCK_PACKET);
    // Waiting for each pass before the next event keeps one event to one pass; events written back
    // to back could be taken together.
    ASSERT_TRUE(WaitFor([&] { return g_passes.load() >= pass; })) << pass;
    // Pass 512 must still leave the counter at its baseline. The yield belongs to pass 513, after
    // which the counter stands at yields + 1.
    if (pass == 512) {
      EXPECT_EQ(WYX_GetSockScheduleYields(), yields);
    }
  }
  EXPECT_EQ(g_passes.load(), 513);
  EXPECT_EQ(WYX_GetSockScheduleYields(), yields + 1);
  EXPECT_EQ(VOS_TelvoExit(), 0);
}

TEST_F(TreeTest, TreeStartsAgainAfterExitWithTheDefaultPause) {
  // The fixture sets this pause to 0 to keep tests short; here the default is wanted.
  g_ulWYXRootPauseMs = 310;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(VOS_TelvoInit(), 0) << round;
    // The refused second start must leave the running tree intact: the exit below still succeeds,
    // and the next round starts again.
    EXPECT_EQ(VOS_TelvoInit(), 1) << "a tree is up already";
    ASSERT_EQ(VOS_TelvoExit(), 0) << round;
    EXPECT_EQ(VOS_Timer_ActiveCount(), 0u);
  }
  EXPECT_EQ(VOS_TelvoExit(), 0);  // nothing up: nothing to do
}

}  // namespace
