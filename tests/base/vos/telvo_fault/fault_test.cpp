// Failures of the task tree: a chain task, WYXR or WYXI that cannot be
// created, SOCK's initialisation failing, and a task that never leaves its
// loop. Each start failure is reported, the half-started tree is taken
// down, and the tree starts again afterwards.
#include <atomic>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "base/vos/queue/vos_queue.h"
#include "base/vos/telvo/telvo_fixture.h"
#include "base/vos/timer/vos_timer.h"

namespace {

using telvotest::LogCapture;
using vostest::WaitFor;

// A task holding a name of the tree, so that creating it fails.
class NameBlocker {
 public:
  explicit NameBlocker(const char* name) {
    const uintptr_t args[4] = {};
    EXPECT_EQ(VOS_CreateTaskEx(name, nullptr, &id_, Entry, 10, 0, args, VOS_TASK_MODE_PREEMPT,
                               nullptr),
              0u);
  }
  ~NameBlocker() {
    VOS_EventWrite(id_, 0x1);
    EXPECT_EQ(VOS_T_WaitDeleted(id_, 10000), 0u);
  }

 private:
  static void Entry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    uint32_t got = 0;
    VOS_EventRead(0x1, VOS_EV_WAIT, 0, &got);
  }
  uint32_t id_ = 0;
};

std::mutex g_initMu;
std::vector<std::string> g_inits;
uint32_t Note(const char* name) {
  std::lock_guard lk(g_initMu);
  g_inits.push_back(name);
  return 0;
}
uint32_t InitCswm() { return Note("CSWM"); }
uint32_t InitCmtm() { return Note("CMTM"); }
uint32_t InitVsock() { return Note("VSOCK"); }

class FaultTest : public telvotest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    {
      std::lock_guard lk(g_initMu);
      g_inits.clear();
    }
    const WYX_CHAIN_TASK_S cswm{nullptr, nullptr, InitCswm};
    const WYX_CHAIN_TASK_S cmtm{nullptr, nullptr, InitCmtm};
    const WYX_CHAIN_TASK_S vsock{nullptr, nullptr, InitVsock};
    WYX_SetChainTask(WYX_SLOT_CSWM, &cswm);
    WYX_SetChainTask(WYX_SLOT_CMTM, &cmtm);
    WYX_SetChainTask(WYX_SLOT_VSOCK, &vsock);
  }
  // The tree was taken down completely: nothing of it lives or runs.
  static void ExpectTornDown() {
    EXPECT_EQ(WYX_GetTelvoLivingTaskNum(), 0);
    EXPECT_EQ(g_ulTelvoRunningTaskNum.load(), 0);
    EXPECT_EQ(VOS_Timer_ActiveCount(), 0u);
    for (uint32_t i = 0; i < WYX_TASK_LINK_LEN && ulWYXTaskInitLink[i].load() != 0; ++i) {
      EXPECT_EQ(VOS_CheckTaskIDValid(ulWYXTaskInitLink[i].load()), 0u) << "chain task " << i;
    }
  }
  static void ExpectCleanCycle() {
    ASSERT_EQ(VOS_TelvoInit(), 0);
    ASSERT_EQ(VOS_TelvoExit(), 0);
  }
};

TEST_F(FaultTest, ChainTaskThatCannotBeCreatedFailsTheStartAndIsLeftOutOfTheChain) {
  {
    NameBlocker cmtm("CMTM");
    EXPECT_EQ(VOS_TelvoInit(), 1);
    EXPECT_EQ(VOS_API_GetEnvState(), static_cast<int>(TELVO_ENV_FAILED));
    EXPECT_EQ(g_ulWYXTID_CMTM.load(), 0u);
    uint32_t linked = 0;
    while (linked < WYX_TASK_LINK_LEN && ulWYXTaskInitLink[linked].load() != 0) ++linked;
    EXPECT_EQ(linked, 4u);
    {
      std::lock_guard lk(g_initMu);
      EXPECT_EQ(g_inits, (std::vector<std::string>{"CSWM", "VSOCK"}));
    }
    EXPECT_GE(LogCapture::Get().Find("telvo diagnose task entry init"), 0);
    ExpectTornDown();
  }
  ExpectCleanCycle();
}

TEST_F(FaultTest, RootTasksThatCannotBeCreatedEndTheWaitWithTheirStartError) {
  const struct {
    const char* name;
    uint32_t error;
  } cases[] = {{"WYXR", 3}, {"WYXI", 4}};
  for (const auto& c : cases) {
    {
      NameBlocker blocker(c.name);
      EXPECT_EQ(VOS_TelvoInit(), 1) << c.name;
      EXPECT_EQ(ulWYXStartError.load(), c.error) << c.name;
      EXPECT_EQ(VOS_API_GetEnvState(), static_cast<int>(TELVO_ENV_FAILED)) << c.name;
      EXPECT_EQ(ulWYXTaskInitLink[0].load(), 0u) << c.name;
    }
    ExpectCleanCycle();
  }
}

uint32_t FailQueInit() { return 1; }

TEST_F(FaultTest, SockInitialisationFailureFailsTheStartAndTheRestStillEnds) {
  WYX_TUNNEL_HOOKS_S hooks{};
  hooks.pfnQueInit = FailQueInit;
  WYX_SetTunnelHooks(&hooks);
  EXPECT_EQ(VOS_TelvoInit(), 1);
  EXPECT_EQ(VOS_API_GetEnvState(), static_cast<int>(TELVO_ENV_FAILED));
  // SOCK still handed the token on: every other task initialised.
  {
    std::lock_guard lk(g_initMu);
    EXPECT_EQ(g_inits, (std::vector<std::string>{"CSWM", "CMTM", "VSOCK"}));
  }
  EXPECT_EQ(ulSOCKTmrQueID.load(), 0u);  // its queues were given back
  ExpectTornDown();
  WYX_SetTunnelHooks(nullptr);
  ExpectCleanCycle();
}

// A chain task whose start meets its environment (a folder, a socket, a
// queue it cannot have) fails the start: the process goes on, the failed
// task's exit routine gives back what it made, the rest of the tree ends.
std::atomic<int> g_failedExits{0};
uint32_t InitVsockRefused() {
  Note("VSOCK");
  return 1;
}
void CountExit() { g_failedExits.fetch_add(1); }

TEST_F(FaultTest, ChainTaskWhoseInitFailsFailsTheStartInsteadOfTheProcess) {
  g_failedExits = 0;
  const WYX_CHAIN_TASK_S vsock{nullptr, CountExit, InitVsockRefused};
  WYX_SetChainTask(WYX_SLOT_VSOCK, &vsock);
  EXPECT_EQ(VOS_TelvoInit(), 1);
  EXPECT_EQ(VOS_API_GetEnvState(), static_cast<int>(TELVO_ENV_FAILED));
  {
    std::lock_guard lk(g_initMu);
    EXPECT_EQ(g_inits, (std::vector<std::string>{"CSWM", "CMTM", "VSOCK"}));
  }
  // The token went on past the failed task: the diagnostics initialised.
  EXPECT_GE(LogCapture::Get().Find("telvo diagnose task entry init"), 0);
  EXPECT_GE(LogCapture::Get().Find("telvo start failed: VSOCK"), 0);
  EXPECT_EQ(g_failedExits.load(), 1);
  ExpectTornDown();
  const WYX_CHAIN_TASK_S good{nullptr, nullptr, InitVsock};
  WYX_SetChainTask(WYX_SLOT_VSOCK, &good);
  ExpectCleanCycle();
}

TEST_F(FaultTest, ClockOrRootTaskThatCannotBeCreatedFailsTheStart) {
  for (const char* name : {"VCLK", "ROOT"}) {
    {
      NameBlocker blocker(name);
      EXPECT_EQ(VOS_TelvoInit(), 1) << name;
      EXPECT_EQ(VOS_API_GetEnvState(), static_cast<int>(TELVO_ENV_FAILED)) << name;
      EXPECT_EQ(ulWYXTaskInitLink[0].load(), 0u) << name;
      ExpectTornDown();
    }
    ExpectCleanCycle();
  }
}

std::atomic<bool> g_unstick{false};
void StuckEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  WYX_ChainWaitStart();
  WYX_ChainPassToken();
  WYX_ChainWaitRelease();
  // Ignores the exit until the test lets it go.
  WaitFor([] { return g_unstick.load(); }, 60000);
}

TEST_F(FaultTest, TaskThatNeverLeavesItsLoopMakesExitReportFailureUntilItEnds) {
  g_unstick = false;
  const WYX_CHAIN_TASK_S stuck{StuckEntry, nullptr, nullptr};
  WYX_SetChainTask(WYX_SLOT_CMTM, &stuck);
  ASSERT_EQ(VOS_TelvoInit(), 0);
  g_ulTelvoExitLimitMs = 50;
  EXPECT_EQ(VOS_TelvoExit(), 1);
  EXPECT_GE(LogCapture::Get().Find("telvo exit - tasks still living"), 0);
  EXPECT_GT(WYX_GetTelvoLivingTaskNum(), 0);
  EXPECT_EQ(VOS_TelvoInit(), 1) << "the old tree is still up";
  g_unstick = true;
  g_ulTelvoExitLimitMs = 10000;
  EXPECT_EQ(VOS_TelvoExit(), 0);
  ExpectTornDown();
  WYX_SetChainTask(WYX_SLOT_CMTM, nullptr);
  ExpectCleanCycle();
}

// The protect task must not push a task on while its predecessor is still
// initialising: that would run two initialisations at once.
std::atomic<bool> g_cswmGo{false};
uint32_t InitCswmHeld() {
  WaitFor([] { return g_cswmGo.load(); }, 60000);
  return 0;
}

TEST_F(FaultTest, ProtectTaskLeavesATaskWaitingWhilePredecessorInitialises) {
  g_cswmGo = false;
  g_ulWYXProtectPeriodMs = 200;
  const WYX_CHAIN_TASK_S cswm{nullptr, nullptr, InitCswmHeld};
  WYX_SetChainTask(WYX_SLOT_CSWM, &cswm);
  int rc = -1;
  std::thread starter([&] { rc = VOS_TelvoInit(); });
  LogCapture& log = LogCapture::Get();
  ASSERT_TRUE(WaitFor([&] { return log.Find("telvo protect task finish") >= 0; }));
  const uint32_t cmtm = g_ulWYXTID_CMTM.load();
  EXPECT_EQ(WYX_GetChainStage(cmtm), static_cast<uint32_t>(WYX_CHAIN_STAGE_AWAIT_START));
  EXPECT_EQ(log.Find("telvo protect task re ev write"), -1);
  {
    std::lock_guard lk(g_initMu);
    EXPECT_TRUE(g_inits.empty());  // CMTM has not initialised
  }
  g_cswmGo = true;
  starter.join();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(VOS_TelvoExit(), 0);
}

TEST(FatalErrorTest, EndsTheProcessWithStatusMinusOne) {
  EXPECT_EXIT(VOS_FatalError(), ::testing::ExitedWithCode(255), "");
}

}  // namespace
