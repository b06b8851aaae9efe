/*
 * Keeps work waiting until the login flags permit it. An offered task passes the replacement rule
 * into the queue, then a pass copies the queue, tests each task against the live flags, takes a
 * ready one out under the lock and calls its block with the lock released. A change of an observed
 * flag starts the same kind of pass, so a task left behind is tried again then. bindCondition has
 * to set state_ before a task with a condition is tested, since taskCanToDo reads the flags
 * through it.
 */
#include "app/kit/task_todo.h"

#include <algorithm>
#include <utility>

#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "platform/runtime.h"

namespace orv::app {

TaskTodoManager& TaskTodoManager::shareManager() {
  return *platform::Runtime::current().attached<TaskTodoManager>([] {
    auto manager = std::make_shared<TaskTodoManager>();
    // Bound inside the factory, so no caller gets the manager from here while state_ is still
    // null.
    manager->bindCondition();
    return manager;
  });
}

void TaskTodoManager::bindCondition() {
  state_ = shell::ports::loginFlow()->observedState();
  using State = shell::LoginObservedState;
  // The generic inner lambda lets one body serve flags of different value types. It keeps keyPath
  // as a bare pointer and a plain this, so both the text and the manager must outlive the
  // observers.
  auto onFlag = [this](const char* keyPath) {
    return [this, keyPath](const auto& value) {
      observeValueForKeyPath(keyPath, platform::Value::dict({{"kind", 1}, {"new", platform::Value(value)}}));
    };
  };
  bindings_.push_back(state_->isLoginFlow().observe(onFlag(State::kIsLoginFlow)));
  bindings_.push_back(state_->isInBeginAnimation().observe(onFlag(State::kIsInBeginAnimation)));
  bindings_.push_back(state_->curNetStatus().observe(onFlag(State::kCurNetStatus)));
  bindings_.push_back(state_->isLogin().observe(onFlag(State::kIsLogin)));
}

void TaskTodoManager::observeValueForKeyPath(const std::string& keyPath, const platform::Value& change) {
  ORV_NATIVE_LOG(5, "TaskTodoManager observeValueForKeyPath:%s change:%s", keyPath.c_str(),
                 change.description().c_str());
  // The key path and the change serve the log alone; the pass reads the flags again, so it does
  // not matter which one changed.
  checkAndRunTasks();
}

void TaskTodoManager::runTask(const std::shared_ptr<ToDoTask>& task) {
  if (!task) {
    ORV_NATIVE_LOG(1, "runTask err,task is nil");
    return;
  }
  // Doubles as the sign of acceptance: after an append it is at least 1, so 0 means the rule
  // refused the task.
  std::size_t count = 0;
  {
    // One hold for the rule and the append: with two, tasks of one kind
    // offered on two threads at once could both end up waiting.
    std::lock_guard lk(queueMu_);
    if (checkTypeAndPriorityLocked(task)) {
      queue_.push_back(task);
      count = queue_.size();
      queueChangedLocked();
    }
  }
  if (count == 0) {
    ORV_NATIVE_LOG(5, "TaskTodoManager runTask not add");
    return;
  }
  ORV_NATIVE_LOG(5, "TaskTodoManager runTask begin with count:%d", static_cast<int>(count));
  checkAndRunTasks();
}

bool TaskTodoManager::checkTypeAndPriorityByTask(const std::shared_ptr<ToDoTask>& task) {
  if (!task) return false;
  std::lock_guard lk(queueMu_);
  return checkTypeAndPriorityLocked(task);
}

// The caller holds queueMu_, which is not recursive, so locking here would deadlock. A true result
// may already have removed the older task, so the caller should append the new one under the same
// hold.
bool TaskTodoManager::checkTypeAndPriorityLocked(const std::shared_ptr<ToDoTask>& task) {
  if (task->taskType == 0) return true;
  const auto same = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const auto& queued) { return queued->taskType == task->taskType; });
  if (same == queue_.end()) return true;
  ORV_NATIVE_LOG(5, "checkTypeAndPriorityByTask type is same:%d", static_cast<int>(task->taskType));
  ORV_NATIVE_LOG(5, "checkTypeAndPriorityByTask priority %d:%d", static_cast<int>((*same)->priority),
                 static_cast<int>(task->priority));
  // With 5 waiting, an offer of 4 is refused and the queue stays as it was; an offer of 5 replaces
  // the waiting task, so on a tie the newer one wins.
  if ((*same)->priority > task->priority) return false;
  queue_.erase(same);
  queueChangedLocked();
  return true;
}

void TaskTodoManager::checkAndRunTasks() {
  std::vector<std::shared_ptr<ToDoTask>> snapshot;
  {
    std::lock_guard lk(queueMu_);
    // The copy lets blocks change queue_ without upsetting the loop, and its shared pointers keep
    // a task alive after it is erased.
    snapshot = queue_;
  }
  for (const auto& task : snapshot) {
    if (!taskCanToDo(task.get())) continue;
    {
      // Taken out before it runs: a pass on another thread that found it
      // ready too no longer finds it, and a replaced task does not run.
      std::lock_guard lk(queueMu_);
      const auto at = std::find(queue_.begin(), queue_.end(), task);
      if (at == queue_.end()) continue;
      queue_.erase(at);
      queueChangedLocked();
    }
    // A task without a block has still left the queue; calling an empty std::function would throw.
    if (task->runTask) task->runTask();
  }
}

bool TaskTodoManager::taskCanToDo(const ToDoTask* task) {
  if (task == nullptr) {
    ORV_NATIVE_LOG(1, "taskCanToDo err,task is nil");
    return false;
  }
  const std::uint32_t condition = task->condition;
  ORV_NATIVE_LOG(4, "taskCanToDo condition:%d taskType:%d", static_cast<int>(condition),
                 static_cast<int>(task->taskType));
  if (condition == TaskToDoConditionNone) {
    ORV_NATIVE_LOG(4, "taskCanToDo TaskToDoConditionNone");
    return true;
  }
  // The condition is a bit mask and each set bit must hold. With 3 (1 + 2) the task waits until
  // the login flow is over and the user is logged in.
  if ((condition & TaskToDoConditionNotInLoginFlow) && state_->isLoginFlow().get()) {
    ORV_NATIVE_LOG(4, "taskCanToDo TaskToDoConditionNotInLoginFlow");
    return false;
  }
  if ((condition & TaskToDoConditionLogined) && !state_->isLogin().get()) {
    ORV_NATIVE_LOG(4, "taskCanToDoTaskToDoConditionLogined");
    return false;
  }
  if (condition & TaskToDoConditionGetGatewayPolicy) {
    ORV_NATIVE_LOG(4, "taskCanToDo TaskToDoConditionGetGatewayPolicy");
    return false;
  }
  if ((condition & TaskToDoConditionNotInBeginAnimation) && state_->isInBeginAnimation().get()) {
    ORV_NATIVE_LOG(4, "taskCanToDo TaskToDoConditionNotInBeginAnimation");
    return false;
  }
  if ((condition & TaskToDoConditionTunnelOnline) && state_->curNetStatus().get() != 1) {
    ORV_NATIVE_LOG(4, "taskCanToDo TaskToDoConditionTunnelOnline");
    return false;
  }
  ORV_NATIVE_LOG(5, "taskCanToDo task begin to run");
  return true;
}

std::size_t TaskTodoManager::waitingCount() const {
  std::lock_guard lk(queueMu_);
  return queue_.size();
}

void TaskTodoManager::setQueueChangedHookForTesting(QueueHook hook) {
  std::lock_guard lk(queueMu_);
  hook_ = std::move(hook);
}

void TaskTodoManager::queueChangedLocked() {
  // Runs with queueMu_ held, so a hook that calls waitingCount() would deadlock.
  if (hook_) hook_(queue_);
}

}  // namespace orv::app
