// The runtime owning every platform service. No process globals: the
// documented accessors (MainQueue::shared(), NotificationCenter::
// defaultCenter(), UserDefaults::standard(), Bundle::main()) reach the
// installed runtime. The app's process entry installs one for the life of
// the process; a test installs a fresh one (ScopedRuntime, testing/).
// Without an installed runtime, current() is a process default on the real
// clock, made on first use.
//
// Owner: services are created on the installing thread; each documents its
// own threads. hooksMu_ guards the log sink, the exit trap and the misuse
// handler.
//
// Attachments (attached<T>): the one object of a type for this runtime, the
// shared objects of the layers above ("one instance" of a class), made on
// first use under attachMu_ and released at teardown (audit(), else the
// destructor) newest first, before the services they may still use.
//
// Teardown accounting (audit()): no main-queue item may be pending, no
// registration may be left in the notification centre, no detached thread
// may still run; each leftover is one problem line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/process_hooks.h"

namespace orv::platform {

class MainQueue;
class BackgroundQueue;
class ThreadRegistry;
class NotificationCenter;
class UserDefaults;
class Sandbox;
class Bundle;
class Application;
class ReachabilitySource;
class TrustStore;
class Resolver;
class UrlOpener;
class PasteboardServer;
class LocationSimulator;

class Runtime {
 public:
  struct Options {
    bool virtualClock = false;
    // Root of the sandbox folders; empty: the process default under $HOME
    // (a test's ScopedRuntime uses a fresh temporary folder).
    std::string root;
    DeviceProfile device;
    // The system CA folder of the trust store; unset: /etc/ssl/certs for the
    // process default (no root), none under a given root (tests).
    std::optional<std::string> systemCaFolder = std::nullopt;
  };

  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime& current();
  // Installs this runtime for current(); returns the one it replaces.
  Runtime* install();
  void uninstall(Runtime* previous);

  Clock& clock() { return *clock_; }
  std::shared_ptr<Clock> clockShared() { return clock_; }
  VirtualClock* virtualClock();
  MainQueue& mainQueue() { return *main_; }
  BackgroundQueue& backgroundQueue();
  ThreadRegistry& threads() { return *threads_; }
  NotificationCenter& notificationCenter();
  UserDefaults& userDefaults();
  Sandbox& sandbox();
  Bundle& mainBundle();
  Device& device();
  Application& application();
  // Where Reachability and WifiInfo learn the network: by default the
  // kernel's (rtnetlink) on a real clock, a scripted source that starts
  // unreachable on a virtual one. Replacing it affects Reachability objects
  // made afterwards.
  std::shared_ptr<ReachabilitySource> reachabilitySource();
  void setReachabilitySource(std::shared_ptr<ReachabilitySource> source);
  TrustStore& trustStore();
  Resolver& resolver();
  UrlOpener& urlOpener();
  PasteboardServer& pasteboards();
  LocationSimulator& locationSimulator();

  // Hooks (process_hooks.h).
  void setLogSink(LogSink sink);
  void log(std::string_view line);
  using MisuseHandler = std::function<void(std::string_view)>;
  void setMisuseHandler(MisuseHandler handler);
  void misuse(std::string_view text);
  // A trap makes exitProcess record the status and return.
  void setExitTrap(std::function<void(int)> trap);
  void exit(int status);

  // The one object of type T of this runtime, made by `make()` (returning
  // std::shared_ptr<T>) on the first call. Concurrent first calls make it
  // once; `make` may itself ask for other attachments.
  template <class T, class Make>
  std::shared_ptr<T> attached(Make&& make) {
    std::lock_guard lk(attachMu_);
    const std::type_index key(typeid(T));
    for (const auto& [type, object] : attachments_) {
      if (type == key) return std::static_pointer_cast<T>(object);
    }
    std::shared_ptr<T> made = std::forward<Make>(make)();
    attachments_.emplace_back(key, made);
    return made;
  }
  // Releases the attachments, newest first (each destructor runs unlocked,
  // so it may still use the runtime; what it attaches anew goes too).
  void releaseAttachments();

  // Releases the attachments, then lists the leftovers: pending main-queue
  // items, live notification registrations, detached threads still running
  // after `joinBound` (real time).
  std::vector<std::string> audit(std::chrono::milliseconds joinBound);

 private:
  void auditServices(std::vector<std::string>& problems);

  Options options_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<MainQueue> main_;
  std::unique_ptr<ThreadRegistry> threads_;
  std::once_flag backgroundOnce_, centerOnce_, defaultsOnce_, sandboxOnce_, bundleOnce_, deviceOnce_;
  std::once_flag applicationOnce_, trustOnce_, resolverOnce_, openerOnce_, pasteboardOnce_, locationOnce_;
  std::unique_ptr<BackgroundQueue> background_;
  std::unique_ptr<NotificationCenter> center_;
  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<Bundle> bundle_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<Application> application_;
  std::mutex networkMu_;  // guards reachability_
  std::shared_ptr<ReachabilitySource> reachability_;
  std::unique_ptr<TrustStore> trust_;
  std::unique_ptr<Resolver> resolver_;
  std::unique_ptr<UrlOpener> opener_;
  std::unique_ptr<PasteboardServer> pasteboards_;
  std::unique_ptr<LocationSimulator> location_;
  std::recursive_mutex attachMu_;  // guards attachments_
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> attachments_;
  std::mutex hooksMu_;
  LogSink logSink_;
  MisuseHandler misuse_;
  std::function<void(int)> exitTrap_;
};

}  // namespace orv::platform
