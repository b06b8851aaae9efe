// The deferred-task queue: work that may run only once the login state
// allows it (out of the login screens, logged in, tunnel online, splash
// over) waits here and is run by the pass that a change of the login
// service's observed state, or a later offer, starts.
//
// Owner: any thread. queueMu_ guards queue_ (and the test hook): the
// replacement rule together with the append of an accepted task, the
// taking out of a ready task and the removal of a replaced one each hold
// it once. A pass runs on the thread that changed a flag or offered the
// task, over a snapshot of the queue; blocks run outside the lock, so a
// block may offer tasks (they wait for the next pass).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/login_state.h"
#include "platform/observer_list.h"
#include "platform/value.h"

namespace orv::app {

enum TaskToDoCondition : std::uint32_t {
  TaskToDoConditionNone = 0,
  TaskToDoConditionNotInLoginFlow = 1,
  TaskToDoConditionLogined = 2,
  TaskToDoConditionTunnelOnline = 4,
  // Never met: nothing observes the gateway policy.
  TaskToDoConditionGetGatewayPolicy = 8,
  TaskToDoConditionNotInBeginAnimation = 16,
};

struct ToDoTask {
  std::uint32_t condition = 0;
  // 0: no kind (never replaces, never replaced).
  std::uint32_t taskType = 0;
  std::uint32_t priority = 0;
  std::function<void()> runTask;
};

class TaskTodoManager {
 public:
  // The one queue of the runtime, bound to the login state at creation.
  static TaskTodoManager& shareManager();

  // Observes the four flags of the LoginFlow port's state ("isLoginFlow",
  // "isInBeginAnimation", "curNetStatus", "isLogin"); never removed.
  void bindCondition();
  // A flag changed: logged, then a pass.
  void observeValueForKeyPath(const std::string& keyPath, const platform::Value& change);
  // Offers a task: queued when the replacement rule accepts it, then a
  // pass; refused tasks are dropped unrun.
  void runTask(const std::shared_ptr<ToDoTask>& task);
  // The replacement rule on its own (takes the lock): YES when the task
  // may be queued; a waiting task of its kind with a priority not above
  // the new one is removed.
  bool checkTypeAndPriorityByTask(const std::shared_ptr<ToDoTask>& task);
  // One pass: every ready task of a snapshot, in queue order, taken out
  // and run.
  void checkAndRunTasks();
  // Whether the task's conditions hold now (flags read afresh).
  bool taskCanToDo(const ToDoTask* task);

  std::size_t waitingCount() const;
  // Test hook: called under the queue's lock after every change of the
  // queue, with the queue.
  using QueueHook = std::function<void(const std::vector<std::shared_ptr<ToDoTask>>&)>;
  void setQueueChangedHookForTesting(QueueHook hook);

 private:
  bool checkTypeAndPriorityLocked(const std::shared_ptr<ToDoTask>& task);
  void queueChangedLocked();

  std::shared_ptr<shell::LoginObservedState> state_;
  std::vector<platform::Registration> bindings_;
  mutable std::mutex queueMu_;
  std::vector<std::shared_ptr<ToDoTask>> queue_;
  QueueHook hook_;
};

}  // namespace orv::app
