// The deferred-task queue against the login service's observed state: the
// edge cases as scripts of offers and flag changes, the readiness order of
// the log, a real login stack holding a task back, and passes on several
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_screens.h"
#include "app/kit/kit_port.h"
#include "app/kit/task_todo.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/runtime.h"
#include "support/kit_fixture.h"
#include "support/log_tail.h"

namespace orv::app::test {
namespace task_todo_test {

namespace ports = shell::ports;

std::shared_ptr<ToDoTask> Task(std::uint32_t condition, std::uint32_t type, std::uint32_t priority,
                               std::function<void()> block) {
  return std::make_shared<ToDoTask>(ToDoTask{condition, type, priority, std::move(block)});
}

// Fetched anew on each call because the script test builds a new world per script; a state kept
// from an earlier world would be that world's flags.
std::shared_ptr<shell::LoginObservedState> State() { return ports::loginFlow()->observedState(); }

// One line of a script: "offer <label> <condition> <kind> <priority>",
// "offer-nested <label> <condition> <inner label>" (the block offers a
// kind-0 task of condition 0) or "set <flag> <value>"; then the labels of
// every block run so far, in order, and the number of waiting tasks.
struct Step {
  std::string action;
  std::string ran;
  // Counts only tasks still held back; one that has run, was refused or was displaced is not in
  // it.
  std::size_t waiting;
};

struct Script {
  std::string name;
  std::vector<Step> steps;
};

// Plays one script against the current world's queue. Each block appends its label to `ran`, so
// one string shows both which blocks ran and in what order. Both expectations are checked after
// every step, so a block that runs one step too early or too late is caught at that step.
void Play(const Script& script) {
  std::string ran;
  auto& manager = TaskTodoManager::shareManager();
  for (const auto& step : script.steps) {
    std::istringstream words(step.action);
    std::string verb;
    words >> verb;
    if (verb == "offer" || verb == "offer-nested") {
      std::string label;
      std::uint32_t condition = 0, kind = 0, priority = 0;
      words >> label >> condition;
      // The label is captured by value because the block may run in a later "set" step, when this
      // step's variables are gone; `ran` lives across all steps and is taken by reference.
      std::function<void()> block = [&ran, label] { ran += label; };
      if (verb == "offer-nested") {
        std::string inner;
        words >> inner;
        // Calls runTask from inside a running block, so the queue must accept an offer while a
        // pass is under way.
        block = [&ran, &manager, label, inner] {
          ran += label;
          manager.runTask(Task(0, 0, 0, [&ran, inner] { ran += inner; }));
        };
      } else {
        words >> kind >> priority;
      }
      manager.runTask(Task(condition, kind, priority, block));
    } else {
      std::string flag;
      // One signed number serves every flag: the three booleans take any non-zero value as true,
      // while curNetStatus takes the number itself.
      std::int64_t value = 0;
      words >> flag >> value;
      auto state = State();
      if (flag == "isLoginFlow") state->setIsLoginFlow(value != 0);
      if (flag == "isLogin") state->setIsLogin(value != 0);
      if (flag == "isInBeginAnimation") state->setIsInBeginAnimation(value != 0);
      if (flag == "curNetStatus") state->setCurNetStatus(value);
    }
    EXPECT_EQ(ran, step.ran) << script.name << ": after \"" << step.action << "\"";
    EXPECT_EQ(manager.waitingCount(), step.waiting) << script.name << ": after \"" << step.action << "\"";
  }
}

class TaskQueue : public ::testing::Test {
 protected:
  // As a fixture member the world is built anew for each test, so waiting tasks and flags do not
  // carry over from one test to the next.
  KitWorld world;
};

// A plain TEST without the fixture, since every script needs a world of its own inside the loop.
TEST(TaskQueueScripts, EdgeCasesOfOffersAndFlagChanges) {
  // Conditions are sums of bits: 1 outside the login flow, 2 logged in, 4 curNetStatus equal to 1,
  // 16 begin animation over. So 5 is 1 + 4, 6 is 2 + 4 and 14 is 2 + 4 + 8. In the kind 1001
  // script, a waits with priority 1000, b with 100 is refused, c with 1000 replaces a, d with 1001
  // replaces c, and e of kind 0 joins behind it; the login then runs d and e, giving "de".
  const std::vector<Script> scripts = {
      {"condition 0 runs before the offer returns", {{"offer a 0 0 0", "a", 0}, {"offer b 0 1001 5", "ab", 0}}},
      {"a kind displaces its waiting task, then runs at once",
       {{"offer a 2 9 3", "", 1}, {"offer b 0 9 3", "b", 0}, {"set isLogin 1", "b", 0}}},
      {"condition 5 waits for the tunnel even out of the login flow",
       {{"offer a 5 0 0", "", 1},
        {"set isLoginFlow 0", "", 1},
        {"set curNetStatus 2", "", 1},
        {"set curNetStatus 1", "a", 0}}},
      {"condition 5 waits for the end of the login flow too",
       {{"set isLoginFlow 1", "", 0},
        {"offer a 5 0 0", "", 1},
        {"set curNetStatus 1", "", 1},
        {"set isLoginFlow 0", "a", 0}}},
      {"kind 1001: a lower priority is refused, an equal or higher one replaces",
       {{"offer a 2 1001 1000", "", 1},
        {"offer b 2 1001 100", "", 1},
        {"offer c 2 1001 1000", "", 1},
        {"offer d 2 1001 1001", "", 1},
        {"offer e 2 0 0", "", 2},
        {"set isLogin 1", "de", 0}}},
      {"kind 0 is never refused and runs in offer order",
       {{"offer a 2 0 0", "", 1}, {"offer b 2 0 0", "", 2}, {"offer c 2 0 0", "", 3}, {"set isLogin 1", "abc", 0}}},
      {"bit 8 never runs",
       {{"offer a 8 0 0", "", 1},
        {"offer b 14 0 0", "", 2},
        {"set isLogin 1", "", 2},
        {"set curNetStatus 1", "", 2},
        {"set isLoginFlow 0", "", 2}}},
      {"two tasks ready in one pass run in queue order",
       {{"offer b 4 0 0", "", 1}, {"offer a 6 0 0", "", 2}, {"set isLogin 1", "", 2}, {"set curNetStatus 1", "ba", 0}}},
      {"the splash condition waits for its end",
       {{"set isInBeginAnimation 1", "", 0}, {"offer a 16 0 0", "", 1}, {"set isInBeginAnimation 0", "a", 0}}},
      {"a task offered by a block runs in a pass of its own",
       {{"offer-nested a 4 b", "", 1}, {"set curNetStatus 1", "ab", 0}}},
  };
  for (const auto& script : scripts) {
    KitWorld world;  // a new runtime: a new queue and new flags
    Play(script);
    // Runs what the flag changes posted to the main loop while this script's world still exists.
    world.rt.main().runUntilIdle();
  }
}

// Each case expects exactly one of the known texts in the log, which shows that testing stops at
// the first failing condition.
TEST_F(TaskQueue, ANotReadyTaskLogsTheFirstFailingConditionInTheTestedOrder) {
  // In the order the conditions are tested; the last two mean ready.
  const std::vector<std::string> lines = {
      "taskCanToDo TaskToDoConditionNotInLoginFlow",      "taskCanToDoTaskToDoConditionLogined",
      "taskCanToDo TaskToDoConditionGetGatewayPolicy",    "taskCanToDo TaskToDoConditionNotInBeginAnimation",
      "taskCanToDo TaskToDoConditionTunnelOnline",        "taskCanToDo task begin to run",
      "taskCanToDo TaskToDoConditionNone"};
  struct Case {
    std::uint32_t condition;
    bool loginFlow, login, animation;
    std::int64_t net;
    std::size_t line;  // index into `lines`
  };
  // Each row is condition, login flow, login, animation, net status, expected line. 31 sets all
  // five bits; 23 is 31 without bit 8, so the rows using it can get past the gateway policy to the
  // animation and the tunnel. {23, false, true, false, 2, 4} passes the login, flow and animation
  // tests and fails on the tunnel, because status 2 does not count as online.
  const std::vector<Case> cases = {
      {31, true, false, true, 0, 0}, {31, false, false, true, 0, 1}, {31, false, true, true, 0, 2},
      {23, false, true, true, 0, 3}, {23, false, true, false, 2, 4}, {23, false, true, false, 1, 5},
      {4, true, false, true, 0, 4},  {16, true, false, true, 1, 3},  {4, true, false, true, 1, 5},
      {0, true, false, true, 0, 6},
  };
  auto& manager = TaskTodoManager::shareManager();
  auto state = State();
  for (const auto& c : cases) {
    state->setIsLoginFlow(c.loginFlow);
    state->setIsLogin(c.login);
    state->setIsInBeginAnimation(c.animation);
    state->setCurNetStatus(c.net);
    // Opened after the flags are set, so what the setters log stays out of this case's text.
    orv::test::LogTail log;
    // The empty block is enough because the task is only judged here and not offered to the queue.
    const auto task = Task(c.condition, 3, 0, {});
    // Entries 5 and 6 are the two ready texts, so an index of 5 or more means the answer must be
    // true.
    EXPECT_EQ(manager.taskCanToDo(task.get()), c.line >= 5) << c.condition;
    const std::string text = log.take();
    EXPECT_NE(text.find("taskCanToDo condition:" + std::to_string(c.condition) + " taskType:3"), std::string::npos)
        << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(text.find(lines[i]) != std::string::npos, i == c.line) << c.condition << " " << lines[i];
    }
  }
  orv::test::LogTail log;
  // Null is refused by both calls, each with its own log text, and nothing is queued.
  EXPECT_FALSE(manager.taskCanToDo(nullptr));
  manager.runTask(nullptr);
  EXPECT_EQ(manager.waitingCount(), 0u);
  const std::string text = log.take();
  EXPECT_NE(text.find("taskCanToDo err,task is nil"), std::string::npos) << text;
  EXPECT_NE(text.find("runTask err,task is nil"), std::string::npos) << text;
}

TEST_F(TaskQueue, TheShellsKitPortMakesTheQueueBoundToTheFlags) {
  bindKitPort();
  ports::kit()->createTaskTodoManager();
  int ran = 0;
  TaskTodoManager::shareManager().runTask(Task(2, 0, 0, [&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  orv::test::LogTail log;
  ports::loginFlow()->observedState()->setIsLogin(true);
  // No main loop is run between the flag change and this check: the block has run by the time
  // setIsLogin returns.
  EXPECT_EQ(ran, 1);
  // The pass comes from the flag's observer, which logs the change.
  const std::string text = log.take();
  EXPECT_NE(text.find("TaskTodoManager observeValueForKeyPath:isLogin change:"), std::string::npos) << text;
}

TEST_F(TaskQueue, TheShellsKitPortOffersWorkAsATaskWithoutConditionRunByItsOwnPass) {
  bindKitPort();
  auto& manager = TaskTodoManager::shareManager();
  int waiting = 0;
  manager.runTask(Task(2, 0, 0, [&] { ++waiting; }));
  std::vector<std::uint32_t> offered;  // condition, kind, priority of each task added
  // Starts at 1 because the login task is already waiting. The hook takes a longer queue than
  // before as an addition and reads the new task from the back; a shorter one is a removal and is
  // ignored.
  std::size_t before = manager.waitingCount();
  manager.setQueueChangedHookForTesting([&](const std::vector<std::shared_ptr<ToDoTask>>& queue) {
    if (queue.size() > before) {
      offered = {queue.back()->condition, queue.back()->taskType, queue.back()->priority};
    }
    before = queue.size();
  });
  int ran = 0;
  ports::kit()->runTask([&] { ++ran; });
  // The hook refers to locals of this test, so it is taken out before they go away.
  manager.setQueueChangedHookForTesting(nullptr);
  EXPECT_EQ(offered, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(waiting, 0) << "the task waiting for the login still waits";
  EXPECT_EQ(manager.waitingCount(), 1u);
}

class TaskQueueWithStacks : public KitWindowTest {};

TEST_F(TaskQueueWithStacks, ALoginStackHoldsBackAConditionOneTaskUntilItIsGone) {
  shell::installLoginNavigationHooks();
  auto& manager = TaskTodoManager::shareManager();
  auto nav = std::make_shared<BaseNavigationController>(std::make_shared<BaseViewController>());
  // The flow name is what marks this stack as the login flow, so it is set before the stack is
  // presented.
  nav->setFlowName(shell::kLoginFlowName);
  window->rootViewController()->presentViewController(nav, true);
  ASSERT_TRUE(world.driver.settle());
  int ran = 0;
  manager.runTask(Task(1, 1001, 1000, [&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  nav->dismissViewControllerAnimated(true);
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(ran, 0);  // dismissed but alive
  // Drops the test's reference. The block runs right here, without another turn of the driver, so
  // the end of the controller's life releases the task and not its dismissal.
  nav.reset();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(manager.waitingCount(), 0u);
}

TEST_F(TaskQueue, FlipsOnFourThreadsBesideOffersOnMainRunEveryBlockOnce) {
  auto& manager = TaskTodoManager::shareManager();
  auto state = State();
  constexpr int kTasks = 1000;
  // One counter per task tells a lost task (0) from one that two overlapping passes ran twice (2).
  std::vector<std::atomic<int>> runs(kTasks);
  std::vector<std::thread> flippers;
  for (int t = 0; t < 4; ++t) {
    flippers.emplace_back([state, t] {
      // The offset t starts the threads at different points of the cycle 0, 1, 2. Only status 1
      // makes the tasks ready, so readiness comes and goes while main is still offering.
      for (int i = 0; i < 2500; ++i) state->setCurNetStatus((i + t) % 3);
    });
  }
  for (int i = 0; i < kTasks; ++i) manager.runTask(Task(4, 0, 0, [&runs, i] { runs[i].fetch_add(1); }));
  for (auto& f : flippers) f.join();
  // With the flippers joined nothing can change the status again, so this last 1 runs every task
  // still waiting.
  state->setCurNetStatus(1);
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(manager.waitingCount(), 0u);
  world.rt.main().runUntilIdle();  // the title posts of the changes
}

TEST_F(TaskQueue, OffersOfOneKindOnTwoThreadsNeverLeaveTwoWaiting) {
  auto& manager = TaskTodoManager::shareManager();
  auto state = State();
  std::atomic<int> mostWaiting{0};
  // Called on whichever thread changes the queue, so the maximum is kept in an atomic and not in a
  // plain int.
  manager.setQueueChangedHookForTesting([&](const std::vector<std::shared_ptr<ToDoTask>>& queue) {
    int kind7 = 0;
    for (const auto& task : queue) kind7 += task->taskType == 7;
    int seen = mostWaiting.load();
    // A failed exchange reloads `seen`, so the loop ends once this count is stored or another
    // thread has stored one at least as large.
    while (kind7 > seen && !mostWaiting.compare_exchange_weak(seen, kind7)) {
    }
  });
  std::atomic<int> ran{0};
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int i = 0; !done.load(); ++i) state->setCurNetStatus(i % 2);
  });
  std::vector<std::thread> offerers;
  for (unsigned seed = 1; seed <= 2; ++seed) {
    offerers.emplace_back([&, seed] {
      std::mt19937 random(seed);
      // Each thread has its own generator, as std::mt19937 must not be shared without a lock.
      // Priorities run from 0 to 49.
      for (int i = 0; i < 1000; ++i) manager.runTask(Task(4, 7, random() % 50, [&] { ran.fetch_add(1); }));
    });
  }
  for (auto& o : offerers) o.join();
  // The flipper is stopped only after both offerers are done; the status set below is then final
  // and lets the last waiting task run.
  done = true;
  flipper.join();
  state->setCurNetStatus(1);
  manager.setQueueChangedHookForTesting({});
  // Exactly 1 means that two were never seen waiting together and also that the hook did see a
  // waiting task.
  EXPECT_EQ(mostWaiting.load(), 1);
  // Of the 2000 offers, displaced or refused ones never run and their number depends on timing, so
  // only a positive count is certain.
  EXPECT_GT(ran.load(), 0);
  EXPECT_EQ(manager.waitingCount(), 0u);
  world.rt.main().runUntilIdle();
}

}  // namespace task_todo_test
}  // namespace orv::app::test
