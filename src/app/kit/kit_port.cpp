/*
 * Forwards the shell's calls to the shared pricacySetting and TaskTodoManager; the two task
 * methods run the base class's step first.
 */
#include "app/kit/kit_port.h"

#include <memory>
#include <utility>

#include "app/kit/pricacy_setting.h"
#include "app/kit/task_todo.h"

namespace orv::app {

std::string KitPort::dowloadMdmState() { return pricacySetting::sharePricacySetting().dowloadMdmState(); }

void KitPort::setDowloadMdmState(const std::string& state) {
  pricacySetting::sharePricacySetting().setDowloadMdmState(state);
}

void KitPort::createTaskTodoManager() {
  Kit::createTaskTodoManager();
  TaskTodoManager::shareManager();
}

void KitPort::runTask(std::function<void()> work) {
  // Passed on without a move, because the task below still needs the work; only the last use moves
  // it.
  Kit::runTask(work);
  auto task = std::make_shared<ToDoTask>();
  task->runTask = std::move(work);
  TaskTodoManager::shareManager().runTask(task);
}

void bindKitPort() { shell::ports::bindKit(std::make_shared<KitPort>()); }

}  // namespace orv::app
