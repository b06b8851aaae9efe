// The application without views: the process entry's part (the home path,
// the core's table of app-shell entries), the delegate with its ports, and
// the platform's application driver that launches it. Stops, in reverse,
// what the launch started, so a test process ends with no thread left.
//
// Owner: main (the thread bound to the installed runtime's main queue).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app_delegate.h"
#include "platform/value.h"
#include "workbench/shell/shell.h"

namespace orv::app::shell {

class Config;

// The process entry's home path: `documents` (the first Documents folder,
// UTF-8) copied with its length into the core's g_homePath, terminated by
// the buffer's zero fill. A path that leaves no room for the terminator
// (1,024 bytes or more) is not copied: "documents path too long" goes to
// stderr, the buffer is left zero and the process ends with status 1
// (platform::exitProcess; false when a test's trap returns).
bool copyHomePath(const std::string& documents);

class HeadlessHost {
 public:
  // The home path becomes the sandbox's Documents (copyHomePath); location
  // services are off in the runtime's simulator; the reply channel and the
  // platform hooks go into the core's table; the delegate is made over
  // `config`.
  explicit HeadlessHost(const Config& config);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // Launches through the application driver (launch, the URL when there is
  // one, become active); what the launch handler returned.
  bool launch(const platform::Value& options = {});
  // A program's life after the launch: the main queue runs until quit(),
  // then stop(); what stop() returned.
  bool runForever();
  // Stops the engine, the dispatcher, the SDK environment and the log
  // service's thread, drops the delegate's observers and the keep-alive
  // handler, ends the UI's windows as the test driver's end does (hidden,
  // the UI context torn down, main run until idle, so the screens' own
  // ends run before the runtime is audited), and puts the core's table
  // back. Runs once; true when every thread it waited for ended within its
  // bound (a second call: true).
  bool stop();

  AppDelegate& delegate() { return *delegate_; }
  std::shared_ptr<AppDelegate> delegatePtr() { return delegate_; }
  // Test hook: the launch steps in the order they ran.
  std::vector<std::string> trace() const;

 private:
  std::shared_ptr<AppDelegate> delegate_;
  ORVANTA_SHELL_FUNCS_S previous_{};
  mutable std::mutex traceMu_;
  std::vector<std::string> trace_;
  bool launched_ = false;
  bool stopped_ = false;
};

}  // namespace orv::app::shell
