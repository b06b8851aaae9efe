// The runtime's lazily made services and their part of the teardown audit.
#include "platform/runtime.h"

#include <cstdlib>

#include "platform/app_defaults.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/location_manager.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/reachability_kernel.h"
#include "platform/resolver.h"
#include "platform/sandbox.h"
#include "platform/trust_store.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"

namespace orv::platform {

// The once flag makes concurrent first callers wait for a single construction. If the constructor
// throws, the flag stays unset and the next call tries again. The other getters using call_once
// behave alike.
NotificationCenter& Runtime::notificationCenter() {
  std::call_once(centerOnce_, [this] { center_ = std::make_unique<NotificationCenter>(); });
  return *center_;
}

Sandbox& Runtime::sandbox() {
  std::call_once(sandboxOnce_, [this] {
    std::string root = options_.root;
    if (root.empty()) {
      // An empty variable counts as unset. XDG_DATA_HOME=/data gives /data/orvanta; without it,
      // HOME=/home/u gives /home/u/.local/share/orvanta, and with neither the base is /tmp.
      const char* xdg = std::getenv("XDG_DATA_HOME");
      const char* home = std::getenv("HOME");
      root = xdg && *xdg ? std::string(xdg) + "/orvanta"
                         : std::string(home && *home ? home : "/tmp") + "/.local/share/orvanta";
    }
    sandbox_ = std::make_unique<Sandbox>(root);
  });
  return *sandbox_;
}

Device& Runtime::device() {
  // Creates the sandbox on the way. Getters may nest like this only without a cycle, because
  // re-entering call_once on the same flag deadlocks.
  std::call_once(deviceOnce_, [this] { device_ = std::make_unique<Device>(options_.device, sandbox().machine()); });
  return *device_;
}

Bundle& Runtime::mainBundle() {
  std::call_once(bundleOnce_, [this] {
    // A program on the process default runtime has no installer to write
    // its Info.plist: its executable's name stands in (app_defaults.h).
    std::string fallback = options_.root.empty() ? executableName() : std::string();
    bundle_ = std::make_unique<Bundle>(sandbox().bundle(), device().preferredLanguages(), std::move(fallback));
  });
  return *bundle_;
}

UserDefaults& Runtime::userDefaults() {
  // The first call may also create the bundle, device, sandbox and notification centre. center_ is
  // declared before defaults_, so the centre is destroyed later and the pointer passed here
  // outlives the defaults.
  std::call_once(defaultsOnce_, [this] {
    std::string id = mainBundle().bundleIdentifier();
    if (id.empty()) id = "app";
    defaults_ = std::make_unique<UserDefaults>(sandbox().preferences() + "/" + id + ".plist", &notificationCenter());
  });
  return *defaults_;
}

Application& Runtime::application() {
  std::call_once(applicationOnce_,
                 [this] { application_ = std::make_unique<Application>(mainQueue(), notificationCenter()); });
  return *application_;
}

// Uses a mutex and not a once flag because the source can be replaced. Holders of the old source
// keep it alive through their shared_ptr.
std::shared_ptr<ReachabilitySource> Runtime::reachabilitySource() {
  std::lock_guard lk(networkMu_);
  if (!reachability_) {
    if (options_.virtualClock) {
      reachability_ = std::make_shared<ScriptedReachability>();
    } else {
      reachability_ = std::make_shared<KernelReachability>();
    }
  }
  return reachability_;
}

void Runtime::setReachabilitySource(std::shared_ptr<ReachabilitySource> source) {
  std::lock_guard lk(networkMu_);
  // Setting null brings the default back: the next reachabilitySource() call makes a new one.
  reachability_ = std::move(source);
}

TrustStore& Runtime::trustStore() {
  std::call_once(trustOnce_, [this] {
    // A folder given in the options wins, whatever the root. The choice is made once, at the first
    // call.
    const std::string folder = options_.systemCaFolder.value_or(options_.root.empty() ? "/etc/ssl/certs" : "");
    trust_ = std::make_unique<TrustStore>(folder);
  });
  return *trust_;
}

Resolver& Runtime::resolver() {
  std::call_once(resolverOnce_,
                 [this] { resolver_ = std::make_unique<Resolver>(mainQueue(), backgroundQueue(), clock_); });
  return *resolver_;
}

UrlOpener& Runtime::urlOpener() {
  std::call_once(openerOnce_, [this] { opener_ = std::make_unique<UrlOpener>(mainQueue(), sandbox().machine()); });
  return *opener_;
}

PasteboardServer& Runtime::pasteboards() {
  std::call_once(pasteboardOnce_, [this] { pasteboards_ = std::make_unique<PasteboardServer>(sandbox().machine()); });
  return *pasteboards_;
}

LocationSimulator& Runtime::locationSimulator() {
  std::call_once(locationOnce_, [this] { location_ = std::make_unique<LocationSimulator>(mainQueue()); });
  return *location_;
}

void Runtime::auditServices(std::vector<std::string>& problems) {
  // Tests the pointer and does not call notificationCenter(), so an audit never creates a centre
  // just to find it empty.
  if (center_) {
    for (const auto& label : center_->liveRegistrations()) problems.push_back("registration still alive: " + label);
  }
}

}  // namespace orv::platform
