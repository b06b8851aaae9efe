// State-machine manager on the virtual clock: failure counting, deadlines,
// stopping, external requests and a setter racing perform.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "support/log_tail.h"
#include "support/wait.h"
#include "workbench/public/public.h"

namespace {

using namespace std::chrono_literals;

// A state or request function's data: its answer and a log of the runs.
struct Step {
  // First member, so Step{1} makes a step that fails and Step{0} one that succeeds.
  uint32_t answer = 0;
  int runs = 0;
  // Optional: when set, RunStep appends the step's id to it, which shows the order among several
  // steps.
  std::vector<int>* order = nullptr;
  int id = 0;
  // Must be set for a step whose slot uses FreeStep, which follows it without a check.
  int* frees = nullptr;
};

uint32_t RunStep(void* data) {
  auto* s = static_cast<Step*>(data);
  ++s->runs;
  if (s->order != nullptr) s->order->push_back(s->id);
  return s->answer;
}

// Only counts, since the steps are locals of the tests and must not be deleted.
void FreeStep(void* data) { ++*static_cast<Step*>(data)->frees; }

struct StateFixture : ::testing::Test {
  // The counts must be those given to init. Steps local to a test are gone by now, so a test that
  // gives a slot a free function has to release the manager itself.
  void TearDown() override { Orvanta_ReleaseStateMgmt(&mgmt, kStates, kRequests); }
  // Moves the runtime's virtual clock, so deadlines of minutes pass without any waiting.
  void advance(std::chrono::seconds s) { rt.runtime().virtualClock()->advanceBy(s); }

  static constexpr uint32_t kStates = 6;
  static constexpr uint32_t kRequests = 7;
  // Declared before the manager because members are initialized in order: the runtime must be up
  // when the manager is created.
  orv::platform::testing::ScopedRuntime rt;
  ORVANTA_STATE_MGMT_S* mgmt = Orvanta_InitStateMgmt(kStates, kRequests);
};

TEST_F(StateFixture, NewManagerStandsInItsStopState) {
  ASSERT_NE(mgmt, nullptr);
  // The stop state's number equals the state count: with 6 states, 0 to 5 can be entered and 6
  // means stopped.
  EXPECT_EQ(Orvanta_GetState(mgmt), kStates);
  EXPECT_EQ(Orvanta_IsStopState(mgmt), 1u);
  // A manager needs at least one state, but it may have no requests at all.
  EXPECT_EQ(Orvanta_InitStateMgmt(0, 3), nullptr);
  ORVANTA_STATE_MGMT_S* noRequests = Orvanta_InitStateMgmt(1, 0);
  ASSERT_NE(noRequests, nullptr);
  EXPECT_EQ(Orvanta_PerformRequest(noRequests, 0), 1u);
  EXPECT_EQ(Orvanta_ReleaseStateMgmt(&noRequests, 1, 0), 0u);
  EXPECT_EQ(noRequests, nullptr);
  // The null manager answers a number that cannot be taken for one of its states, and it does not
  // count as stopped.
  EXPECT_EQ(Orvanta_GetState(nullptr), UINT32_MAX);
  EXPECT_EQ(Orvanta_IsStopState(nullptr), 0u);
}

TEST_F(StateFixture, TenFailuresInARowStopTheMachineNineAndASuccessDoNot) {
  orv::test::LogTail log;
  Orvanta_SetMgmtName(mgmt, "SafeCheck Mgmt");
  Step step{1};
  ASSERT_EQ(Orvanta_SwitchState(mgmt, 1, RunStep, &step), 0u);
  // Dispatch answers 0 although the state function fails; the failure is only counted.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Orvanta_DispatchState(mgmt, kStates), 0u);
  EXPECT_EQ(Orvanta_GetState(mgmt), 1u);
  step.answer = 0;
  Orvanta_DispatchState(mgmt, kStates);  // resets the count
  step.answer = 1;
  // Nine failures after the success, 18 in all, still leave the state alone, which shows that only
  // failures in a row count. The next one is the tenth.
  for (int i = 0; i < 9; ++i) Orvanta_DispatchState(mgmt, kStates);
  EXPECT_EQ(Orvanta_GetState(mgmt), 1u);
  Orvanta_DispatchState(mgmt, kStates);
  EXPECT_EQ(Orvanta_IsStopState(mgmt), 1u);
  // 9 failures, 1 success, 9 failures and the last one make 20 runs.
  EXPECT_EQ(step.runs, 20);
  EXPECT_NE(log.take().find("=>Orvanta_DispatchState state number<1> error for state management<SafeCheck Mgmt>."),
            std::string::npos);
  // The count was reset when the machine stopped.
  EXPECT_EQ(Orvanta_IsStateDispatchErr(mgmt, 1), 0u);
}

TEST_F(StateFixture, DispatchErrorIsReportedOnceAfterAFailure) {
  Step step{1};
  Orvanta_SwitchState(mgmt, 0, RunStep, &step);
  EXPECT_EQ(Orvanta_IsStateDispatchErr(mgmt, 0), 0u);
  Orvanta_DispatchState(mgmt, kStates);
  // Asking clears the mark: the first call after the failure answers 1, the second 0 with no
  // dispatch between them.
  EXPECT_EQ(Orvanta_IsStateDispatchErr(mgmt, 0), 1u);
  EXPECT_EQ(Orvanta_IsStateDispatchErr(mgmt, 0), 0u);
}

TEST_F(StateFixture, SuccessfulRunAfterTheDeadlineStopsTheMachine) {
  struct DeadlineCase {
    uint32_t state;
    std::chrono::seconds deadline;
  };
  // Switching to state 2 gives a deadline of 30 s, to the others 300 s. Each round starts with a
  // switch, which sets a new deadline from the clock's present time, so time used by earlier
  // rounds does not matter.
  for (const DeadlineCase& c : {DeadlineCase{2, 30s}, DeadlineCase{1, 300s}, DeadlineCase{3, 300s}}) {
    SCOPED_TRACE("state " + std::to_string(c.state));
    Step step{0};
    ASSERT_EQ(Orvanta_SwitchState(mgmt, c.state, RunStep, &step), 0u);
    // One second short of the deadline a successful run keeps the state, and it does not push the
    // deadline back either: one more second is enough to stop.
    advance(c.deadline - 1s);
    Orvanta_DispatchState(mgmt, kStates);
    EXPECT_EQ(Orvanta_GetState(mgmt), c.state);
    advance(1s);
    Orvanta_DispatchState(mgmt, kStates);
    EXPECT_EQ(Orvanta_IsStopState(mgmt), 1u);
    // The function runs in the dispatch that stops the machine too, since the deadline only
    // matters once the run has succeeded.
    EXPECT_EQ(step.runs, 2);
  }
}

TEST_F(StateFixture, FailingRunsPastTheDeadlineKeepTheState) {
  Step step{1};
  Orvanta_SwitchState(mgmt, 2, RunStep, &step);
  // One second past state 2's 30 s. The run fails, so the machine stays in the state for another
  // try.
  advance(31s);
  Orvanta_DispatchState(mgmt, kStates);
  EXPECT_EQ(Orvanta_GetState(mgmt), 2u);
  // Set and reset of the deadline give 300 s even for state 2.
  step.answer = 0;
  Orvanta_ResetTimeout(mgmt, 2);
  advance(299s);
  Orvanta_DispatchState(mgmt, kStates);
  EXPECT_EQ(Orvanta_GetState(mgmt), 2u);
  // Starts the 300 s again. Without that, the next dispatch would come 598 s after the last reset
  // and stop the machine.
  Orvanta_SetState(mgmt, 2);
  advance(299s);
  Orvanta_DispatchState(mgmt, kStates);
  EXPECT_EQ(Orvanta_GetState(mgmt), 2u);
  // Reaches exactly 300 s since the state was set; a deadline just reached already counts as
  // passed.
  advance(1s);
  Orvanta_DispatchState(mgmt, kStates);
  EXPECT_EQ(Orvanta_IsStopState(mgmt), 1u);
}

TEST_F(StateFixture, StoppedMachineDispatchesNothingAndAStateAboveTheStopIsAnError) {
  Step step{0};
  Orvanta_SwitchState(mgmt, 4, RunStep, &step);
  Orvanta_StopState(mgmt);
  EXPECT_EQ(Orvanta_DispatchState(mgmt, kStates), 0u);
  EXPECT_EQ(step.runs, 0);
  Orvanta_SetState(mgmt, 4);
  // The current state 4 lies above the stop number 3 given here, so dispatch answers 1 and runs
  // nothing.
  EXPECT_EQ(Orvanta_DispatchState(mgmt, 3), 1u);
  EXPECT_EQ(step.runs, 0);
  // A stop number above the real one reaches no slot past the last.
  Orvanta_StopState(mgmt);
  // The machine stands at 6 and the caller passes 11. Compared with the argument alone, 6 would
  // look like a state to run, although the slots end at 5.
  EXPECT_EQ(Orvanta_DispatchState(mgmt, kStates + 5), 0u);
  EXPECT_EQ(Orvanta_DispatchState(nullptr, kStates), 1u);
}

TEST_F(StateFixture, StatesNotBelowTheCountAreRefused) {
  Step step{0};
  // Puts the machine into state 1 so that the check at the end of each round can show that the
  // refused calls left it there.
  Orvanta_SwitchState(mgmt, 1, RunStep, &step);
  // The first value is the stop state itself: it cannot be entered by switching or setting, only
  // by stopping.
  for (uint32_t state : {kStates, kStates + 1, UINT32_MAX}) {
    SCOPED_TRACE(state);
    EXPECT_EQ(Orvanta_SwitchState(mgmt, state, RunStep, &step), 1u);
    EXPECT_EQ(Orvanta_SetState(mgmt, state), 1u);
    EXPECT_EQ(Orvanta_ResetTimeout(mgmt, state), 1u);
    EXPECT_EQ(Orvanta_SetStateCtrlArgv(mgmt, state, &step), 1u);
    EXPECT_EQ(Orvanta_IsStateDispatchErr(mgmt, state), 0u);
    EXPECT_EQ(Orvanta_GetState(mgmt), 1u);
  }
  EXPECT_EQ(Orvanta_SwitchState(mgmt, 0, nullptr, &step), 1u);
}

TEST_F(StateFixture, ReplacedAndReleasedDataIsFreedByItsSlot) {
  int frees = 0;
  Step first{0, 0, nullptr, 1, &frees};
  Step second{0, 0, nullptr, 2, &frees};
  Step request{0, 0, nullptr, 3, &frees};
  Orvanta_SwitchState(mgmt, 0, RunStep, &first);
  // Switching takes no free function, so the test writes it into the slot directly.
  mgmt->states[0].freeData = FreeStep;
  Orvanta_SwitchState(mgmt, 0, RunStep, &first);  // same data: kept
  EXPECT_EQ(frees, 0);
  // Replacing the data frees the old step through the slot's own function. That function stays in
  // the slot and later frees the second step too.
  Orvanta_SetStateCtrlArgv(mgmt, 0, &second);
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(mgmt->states[0].data, &second);
  mgmt->requests[2] = {RunStep, &request, FreeStep};
  // Frees the second step and the request's step, one each, on top of the earlier one: 3. It has
  // to happen here, while the three steps and the counter still exist.
  EXPECT_EQ(Orvanta_ReleaseStateMgmt(&mgmt, kStates, kRequests), 0u);
  EXPECT_EQ(mgmt, nullptr);
  EXPECT_EQ(frees, 3);
  EXPECT_EQ(Orvanta_ReleaseStateMgmt(&mgmt, kStates, kRequests), 1u);
}

TEST_F(StateFixture, NamesUpTo255CharactersAreAccepted) {
  EXPECT_EQ(Orvanta_SetMgmtName(mgmt, std::string(255, 'r').c_str()), 0u);
  EXPECT_EQ(Orvanta_SetMgmtName(mgmt, std::string(256, 'r').c_str()), 1u);
  // The refused name left the earlier one in place.
  EXPECT_EQ(std::string(mgmt->name), std::string(255, 'r'));
  EXPECT_EQ(Orvanta_SetMgmtName(mgmt, nullptr), 1u);
}

TEST_F(StateFixture, RequestsRunInRisingOrderAndUnknownOnesRestartTheMachine) {
  orv::test::LogTail log;
  Orvanta_SetMgmtName(mgmt, "Refresh Mgmt");
  std::vector<int> order;
  std::array<Step, kRequests> steps{};
  for (uint32_t r = 0; r < kRequests; ++r) {
    steps[r] = Step{0, 0, &order, static_cast<int>(r)};
    mgmt->requests[r] = {RunStep, &steps[r], nullptr};
  }
  Step first{0};
  // State 0 gets a function because a restart goes there; the machine then moves to state 3 so
  // that a restart would show.
  Orvanta_SwitchState(mgmt, 0, RunStep, &first);
  Orvanta_SwitchState(mgmt, 3, RunStep, &first);

  // Set as 5 then 3, but run as 3 then 5: the order follows the request number, not the time of
  // setting.
  EXPECT_EQ(Orvanta_SetRequest(mgmt, 5), 0u);
  EXPECT_EQ(Orvanta_SetRequest(mgmt, 3), 0u);
  // Answers 0 but leaves no bit: the pending mask holds only 8 + 32.
  EXPECT_EQ(Orvanta_SetRequest(mgmt, 40), 0u);
  EXPECT_EQ(mgmt->pending.load(), (1u << 3) | (1u << 5));
  EXPECT_EQ(Orvanta_PerformRequest(mgmt, kRequests), 0u);
  EXPECT_EQ(order, (std::vector<int>{3, 5}));
  EXPECT_EQ(mgmt->pending.load(), 0u);
  EXPECT_EQ(Orvanta_GetState(mgmt), 3u);  // nothing left: no restart

  // Has a bit in the mask but no slot, since the slots end at 6. Perform can neither run nor clear
  // it, so it stays pending as 0x200.
  Orvanta_SetRequest(mgmt, 9);
  // A failing request is logged and its bit cleared all the same, so it is not tried again: the
  // order list gains a single 1 over both rounds.
  steps[1].answer = 1;
  Orvanta_SetRequest(mgmt, 1);
  // The second round has only request 9 left and still restarts the machine. State 4 is set each
  // time so that the return to 0 can be seen.
  for (int round = 0; round < 2; ++round) {
    Orvanta_SetState(mgmt, 4);
    EXPECT_EQ(Orvanta_PerformRequest(mgmt, kRequests), 0u);
    EXPECT_EQ(mgmt->pending.load(), 1u << 9);
    EXPECT_EQ(Orvanta_GetState(mgmt), 0u);
  }
  EXPECT_EQ(order, (std::vector<int>{3, 5, 1}));
  const std::string lines = log.take();
  EXPECT_NE(lines.find("=>Orvanta_PerformRequest request number<9> is invalid for state management<Refresh Mgmt>."),
            std::string::npos);
  EXPECT_NE(lines.find("=>Orvanta_PerformRequest handle external request<1> err for state management<Refresh Mgmt>."),
            std::string::npos);
  EXPECT_NE(lines.find("=>Orvanta_PerformRequest still have external request<0x00000200> for state "
                       "management<Refresh Mgmt>, and restart state mgmt."),
            std::string::npos);
  EXPECT_EQ(Orvanta_SetRequest(nullptr, 1), 1u);
  EXPECT_EQ(Orvanta_PerformRequest(nullptr, kRequests), 1u);
}

// A request set by another thread while perform clears other bits is never
// lost: the setter sets a request again only after its previous set ran, and
// waits (bounded) for that; a lost bit leaves it waiting.
TEST_F(StateFixture, SetterRacingPerformLosesNoRequest) {
  constexpr int kRounds = 4000;
  std::array<std::atomic<int>, kRequests> runs{};
  // Carries the counter through the void pointer, as the counting function captures nothing in
  // order to serve as a plain function pointer.
  struct Counter {
    std::atomic<int>* runs;
  };
  std::array<Counter, kRequests> counters{};
  auto count = [](void* data) -> uint32_t {
    static_cast<Counter*>(data)->runs->fetch_add(1, std::memory_order_release);
    return 0;
  };
  for (uint32_t r = 0; r < kRequests; ++r) {
    counters[r] = Counter{&runs[r]};
    mgmt->requests[r] = {count, &counters[r], nullptr};
  }
  std::atomic<bool> lost{false};
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int k = 0; k < kRounds && !lost; ++k) {
      const uint32_t r = static_cast<uint32_t>(k) % kRequests;
      // How often this request was set before round k. For k = 16 the request is 2, set earlier at
      // k = 2 and 9, so two runs must be seen first.
      const int before = k / static_cast<int>(kRequests);
      // Setting a request whose bit is still pending would merge two sets into one run, and the
      // total could no longer be exact. The acquire load pairs with the release increment in the
      // counting function.
      if (!orv::test::Eventually([&] { return runs[r].load(std::memory_order_acquire) >= before; }, 10s, 0ms)) {
        lost = true;
        break;
      }
      Orvanta_SetRequest(mgmt, r);
    }
    // Reached after a timeout as well, so the loop in the main thread always ends.
    done = true;
  });
  while (!done.load()) Orvanta_PerformRequest(mgmt, kRequests);
  setter.join();
  // The last request may have been set after the loop's final perform and before the flag was
  // seen, so one more perform picks it up.
  Orvanta_PerformRequest(mgmt, kRequests);
  EXPECT_FALSE(lost.load());
  int total = 0;
  for (auto& n : runs) total += n.load();
  // Equality rules out both a lost request and one that ran twice.
  EXPECT_EQ(total, kRounds);
  EXPECT_EQ(mgmt->pending.load(), 0u);
}

}  // namespace
