// A fresh platform runtime for one test (header-only: it reports through
// GoogleTest, which the platform library itself does not link).
//
// Owner: the test thread, which becomes main. Installs a Runtime with a
// virtual clock (by default) and a sandbox under a new temporary folder;
// at the end it audits the runtime: a pending main-queue item, a live
// notification registration or a thread still running fails the test, as
// does a misuse the test did not expect or an exit it did not trap.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/main_queue.h"
#include "platform/runtime.h"

namespace orv::platform::testing {

class ScopedRuntime {
 public:
  explicit ScopedRuntime(bool virtualClock = true) : ScopedRuntime(Runtime::Options{virtualClock, {}, {}}) {}
  // `options.root` is replaced by the fresh temporary folder.
  explicit ScopedRuntime(Runtime::Options options) : root_(makeRoot()), runtime_(withRoot(std::move(options), root_)) {
    previous_ = runtime_.install();
    runtime_.mainQueue().bindCurrentThread();
    runtime_.setMisuseHandler([this](std::string_view text) { onMisuse(text); });
    runtime_.setExitTrap([this](int status) {
      std::lock_guard lk(mu_);
      exits_.push_back(status);
    });
  }
  ~ScopedRuntime() {
    for (const auto& problem : runtime_.audit(std::chrono::seconds(5))) ADD_FAILURE() << "teardown: " << problem;
    {
      std::lock_guard lk(mu_);
      for (const auto& e : expected_) ADD_FAILURE() << "expected misuse not reported: " << e;
      if (!exits_.empty()) ADD_FAILURE() << "exitProcess(" << exits_.front() << ") not checked by the test";
    }
    runtime_.setMisuseHandler(nullptr);
    runtime_.setExitTrap(nullptr);
    runtime_.uninstall(previous_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;

  Runtime& runtime() { return runtime_; }
  MainQueue& main() { return runtime_.mainQueue(); }
  const std::string& root() const { return root_; }

  // The system CA folder of the runtimes whose options name none; unset (the
  // default): none. A test helper may point it at a folder of its own (the
  // test gateway's support puts the gateway's CA there), never at the
  // machine's store. Set it before the runtimes are made, from one thread.
  static std::optional<std::string>& defaultSystemCaFolder() {
    static std::optional<std::string> folder;
    return folder;
  }

  // The next misuse whose text contains `needle` is expected, not a failure.
  void expectMisuse(std::string needle) {
    std::lock_guard lk(mu_);
    expected_.push_back(std::move(needle));
  }
  // Expected misuses that have not been reported yet.
  std::size_t unmetMisuseExpectations() {
    std::lock_guard lk(mu_);
    return expected_.size();
  }
  // Statuses passed to exitProcess so far; taking them marks them checked.
  std::vector<int> takeExits() {
    std::lock_guard lk(mu_);
    return std::exchange(exits_, {});
  }

 private:
  static Runtime::Options withRoot(Runtime::Options options, const std::string& root) {
    options.root = root;
    if (!options.systemCaFolder) options.systemCaFolder = defaultSystemCaFolder();
    return options;
  }
  static std::string makeRoot() {
    std::string dir = (std::filesystem::temp_directory_path() / "orv-runtime-XXXXXX").string();
    if (!::mkdtemp(dir.data())) ADD_FAILURE() << "mkdtemp failed";
    return dir;
  }
  void onMisuse(std::string_view text) {
    std::lock_guard lk(mu_);
    for (auto it = expected_.begin(); it != expected_.end(); ++it) {
      if (text.find(*it) != std::string_view::npos) {
        expected_.erase(it);
        return;
      }
    }
    ADD_FAILURE() << "platform misuse: " << text;
  }

  std::string root_;
  Runtime runtime_;
  Runtime* previous_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> expected_;
  std::vector<int> exits_;
};

}  // namespace orv::platform::testing
