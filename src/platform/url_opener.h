// Opening URLs in other apps: canOpenURL answers from the registry of
// installed apps (scheme -> bundle id, a file in the sandbox's machine
// folder, so every process of the machine sees the same apps) plus the
// system's own schemes; openURL records every URL it is given and hands it
// to the handlers whose prefix it starts with, on main after it returned,
// as the platform switches apps after the call.
//
// Owner: UrlOpener is main-only (its records and handlers). InstalledApps
// is safe from any thread and process: every change is a read-modify-write
// under flock on "installed-apps.lock", written to a temporary file and
// renamed over "installed-apps" (schemes) or "installed-documents"
// (document types).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace orv::platform {

class MainQueue;

class InstalledApps {
 public:
  explicit InstalledApps(std::string machineFolder);
  // Adds (or moves) each scheme to `bundleId`.
  bool registerApp(const std::string& bundleId, const std::vector<std::string>& schemes);
  bool unregisterApp(const std::string& bundleId);
  // The bundle id serving `scheme` (lower-cased), if any.
  std::optional<std::string> appForScheme(const std::string& scheme) const;
  std::map<std::string, std::string> schemes() const;
  // The document types (type identifiers, e.g. "zip") `bundleId` opens,
  // kept beside the schemes.
  bool registerDocumentTypes(const std::string& bundleId, const std::vector<std::string>& types);
  // The apps that open `type`, in bundle-id order.
  std::vector<std::string> appsForDocumentType(const std::string& type) const;

 private:
  // Rows "<key> <bundle id>"; document types are keyed "<type>/<bundle id>".
  std::map<std::string, std::string> read(const std::string& path) const;
  bool change(const std::string& path, const std::function<void(std::map<std::string, std::string>&)>& edit);
  std::string path_;
  std::string documentsPath_;
};

class UrlOpener {
 public:
  using Handler = std::function<void(const std::string& url)>;

  UrlOpener(MainQueue& main, std::string machineFolder);
  ~UrlOpener();
  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;

  // The installed runtime's opener.
  static UrlOpener& shared();

  static std::string schemeOf(const std::string& url);  // lower-cased; empty when none

  bool canOpenURL(const std::string& url) const;
  // Recorded always; true when some app or handler takes it.
  bool openURL(const std::string& url);
  const std::vector<std::string>& openedURLs() const { return opened_; }

  InstalledApps& installedApps() { return apps_; }
  // Schemes the system serves itself (http, https, tel, telprompt, prefs,
  // app-settings, itms-services by default).
  void setSystemSchemes(std::set<std::string> schemes) { systemSchemes_ = std::move(schemes); }

  // Handlers run in the order added, each for URLs starting with `prefix`.
  void addHandler(std::string prefix, Handler handler);
  // A manifest install ("itms-services://?action=download-manifest…") makes
  // `bundleId` answer `scheme` `delay` later on the clock.
  void installOnManifest(const std::string& bundleId, const std::string& scheme, Duration delay);
  // The app's own scheme re-enters its delegate (Application's openURL,
  // with the app itself as the source).
  void routeOwnScheme(const std::string& scheme, const std::string& ownBundleId);

 private:
  MainQueue& main_;
  InstalledApps apps_;
  std::set<std::string> systemSchemes_;
  std::vector<std::pair<std::string, Handler>> handlers_;
  std::vector<std::string> opened_;
};

}  // namespace orv::platform
