/*
 * Holds the installed runtime in one atomic pointer and gives the platform its clock, queues,
 * hooks and teardown. Code reaches a runtime through current(), which falls back to a process
 * default when none is installed. Hooks are copied under their lock and called outside it, so a
 * hook may itself log or replace hooks. Teardown releases the attachments first, while the
 * services they use still exist, and then deals with threads.
 */
#include "platform/runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/location_manager.h"
#include "platform/main_queue.h"
#include "platform/resolver.h"
#include "platform/sandbox.h"
#include "platform/trust_store.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/reachability.h"
#include "platform/threads.h"

namespace orv::platform {
namespace {

// Does not own the runtime: whoever installs one must keep it alive while it can be reached
// through current().
std::atomic<Runtime*> g_installed{nullptr};

// A copy of a hook taken under its lock, so that it runs unlocked.
template <class T>
T copyOf(std::mutex& mu, const T& hook) {
  std::lock_guard lk(mu);
  return hook;
}

std::shared_ptr<Clock> makeRuntimeClock(bool isVirtual) {
  if (isVirtual) return std::make_shared<VirtualClock>();
  return std::make_shared<RealClock>();
}

}  // namespace

// Members are initialised in declaration order: the clock is chosen from options_, and the main
// queue and thread registry then share that clock.
Runtime::Runtime(Options options)
    : options_(std::move(options)),
      clock_(makeRuntimeClock(options_.virtualClock)),
      main_(std::make_unique<MainQueue>(clock_)),
      threads_(std::make_unique<ThreadRegistry>(clock_)) {}

Runtime::~Runtime() {
  Runtime* self = this;
  // Released while this runtime is still installed, so a destructor that calls current() reaches
  // it and not the process default.
  releaseAttachments();
  // Clears the pointer only if it still names this runtime. A failed exchange overwrites its first
  // argument, hence the local copy of this.
  g_installed.compare_exchange_strong(self, nullptr);
  // Services that run threads stop before the queues their work may post to.
  background_.reset();
  threads_->joinAll(std::chrono::milliseconds(0));
}

Runtime& Runtime::current() {
  if (Runtime* rt = g_installed.load()) return *rt;
  // The process default, for code running without an installed runtime;
  // never destroyed, so that late static destructors may still use it.
  static Runtime* fallback = new Runtime();
  return *fallback;
}

Runtime* Runtime::install() { return g_installed.exchange(this); }

// Restores the previous runtime only while this one is installed, so uninstalling out of order
// leaves a newer one in place.
void Runtime::uninstall(Runtime* previous) {
  Runtime* self = this;
  g_installed.compare_exchange_strong(self, previous);
}

// Null when the runtime runs on the real clock.
VirtualClock* Runtime::virtualClock() { return dynamic_cast<VirtualClock*>(clock_.get()); }

BackgroundQueue& Runtime::backgroundQueue() {
  std::call_once(backgroundOnce_, [this] { background_ = std::make_unique<BackgroundQueue>(clock_); });
  return *background_;
}

void Runtime::setLogSink(LogSink sink) {
  std::lock_guard lk(hooksMu_);
  logSink_ = std::move(sink);
}

void Runtime::log(std::string_view line) {
  const LogSink sink = copyOf(hooksMu_, logSink_);
  if (sink) {
    sink(line);
    return;
  }
  // A string_view need not end in a null character, so the length is passed explicitly.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void Runtime::setMisuseHandler(MisuseHandler handler) {
  std::lock_guard lk(hooksMu_);
  misuse_ = std::move(handler);
}

void Runtime::misuse(std::string_view text) {
  const MisuseHandler handler = copyOf(hooksMu_, misuse_);
  if (handler) {
    handler(text);
    return;
  }
  // Without a handler the text goes through log(), so an installed log sink receives it too.
  log(std::string("platform misuse: ") + std::string(text));
}

void Runtime::setExitTrap(std::function<void(int)> trap) {
  std::lock_guard lk(hooksMu_);
  exitTrap_ = std::move(trap);
}

void Runtime::exit(int status) {
  // With a trap set this function returns, so callers must cope with code after an exit still
  // running.
  const auto trap = copyOf(hooksMu_, exitTrap_);
  if (trap) {
    trap(status);
    return;
  }
  // _Exit runs neither atexit handlers nor static destructors and need not flush stdio, so
  // buffered output is written out first.
  std::fflush(nullptr);
  std::_Exit(status);
}

void Runtime::releaseAttachments() {
  // The list is read afresh each round. With A then B attached, B goes first; if its destructor
  // attaches C, C goes before A.
  for (;;) {
    std::shared_ptr<void> last;
    {
      std::lock_guard lk(attachMu_);
      if (attachments_.empty()) return;
      last = std::move(attachments_.back().second);
      attachments_.pop_back();
    }
    last.reset();
  }
}

std::vector<std::string> Runtime::audit(std::chrono::milliseconds joinBound) {
  // Comes before the checks, so that whatever the attachments' destructors withdraw is not
  // reported as left over.
  releaseAttachments();
  std::vector<std::string> problems;
  for (const auto& label : main_->pendingLabels()) problems.push_back("main-queue item still pending: " + label);
  for (const auto& name : threads_->joinAll(joinBound)) problems.push_back("thread not joined: " + name);
  auditServices(problems);
  return problems;
}

// Each of these looks up the runtime at the time of the call, so installing another redirects
// later calls.
void setLogSink(LogSink sink) { Runtime::current().setLogSink(std::move(sink)); }
void logLine(std::string_view line) { Runtime::current().log(line); }
void exitProcess(int status) { Runtime::current().exit(status); }
void reportMisuse(std::string_view text) { Runtime::current().misuse(text); }
void sleepFor(Duration d) { Runtime::current().clock().sleepFor(d); }

}  // namespace orv::platform
