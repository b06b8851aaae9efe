// A platform runtime on a virtual clock, installed for one benchmark of
// the view layer, with its UI ended before it goes.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/runtime.h"
#include "platform/ui/ui_context.h"

namespace orv::bench {

namespace ui = orv::platform::ui;
using orv::platform::Runtime;

class BenchRuntime {
 public:
  BenchRuntime() : root_(makeRoot()), runtime_(Runtime::Options{true, root_, {}}) {
    previous_ = runtime_.install();
    runtime_.mainQueue().bindCurrentThread();
  }
  ~BenchRuntime() {
    ui::UiContext::current().tearDown();
    runtime_.mainQueue().runUntilIdle();
    runtime_.uninstall(previous_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Runtime& runtime() { return runtime_; }

 private:
  static std::string makeRoot() {
    std::string dir = (std::filesystem::temp_directory_path() / "orv-bench-ui-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    return dir;
  }
  std::string root_;
  Runtime runtime_;
  Runtime* previous_ = nullptr;
};

}  // namespace orv::bench
