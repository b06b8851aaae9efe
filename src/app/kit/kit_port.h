// The kit's side of the app shell's Kit port: the shell's steps that read or
// set the shared UI state reach sharePricacySetting.
//
// Owner: main.
#pragma once

#include <functional>
#include <string>

#include "app/shell/ports.h"

namespace orv::app {

class KitPort : public shell::ports::Kit {
 public:
  std::string dowloadMdmState() override;
  void setDowloadMdmState(const std::string& state) override;
  // The deferred-task queue (task_todo.h); runTask offers `work` as a task
  // without condition, which the pass it starts runs.
  void createTaskTodoManager() override;
  void runTask(std::function<void()> work) override;
};

// Binds a KitPort as the shell's Kit port.
void bindKitPort();

}  // namespace orv::app
