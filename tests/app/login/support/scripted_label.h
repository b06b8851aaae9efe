// One label of the core's label table answered by the test's own handler
// (or refused, with none) while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "workbench/startup/main.h"

namespace orv::app::login_test {

// Set and put back while no request of the label is in flight (the
// dispatcher's queue orders the change before the poll thread's read).
class ScriptedLabel {
 public:
  ScriptedLabel(const char* name, MAVLEN_LABEL_HANDLER handler) {
    for (WUIKM_LABEL_FUNC_S& entry : g_stMavlenLabel) {
      if (std::strcmp(entry.acName, name) == 0) {
        entry_ = &entry;
        saved_ = entry.pfnFunc;
        entry.pfnFunc = handler;
      }
    }
    EXPECT_NE(entry_, nullptr) << name;
  }
  ~ScriptedLabel() {
    if (entry_ != nullptr) entry_->pfnFunc = saved_;
  }
  ScriptedLabel(const ScriptedLabel&) = delete;
  ScriptedLabel& operator=(const ScriptedLabel&) = delete;

 private:
  WUIKM_LABEL_FUNC_S* entry_ = nullptr;
  MAVLEN_LABEL_HANDLER saved_ = nullptr;
};

}  // namespace orv::app::login_test
