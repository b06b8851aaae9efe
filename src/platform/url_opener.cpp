// The installed-apps registry and the URL opener (owners in url_opener.h).
#include "platform/url_opener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"

namespace orv::platform {

namespace {

// The cast keeps a non-ASCII byte, negative as a plain char, inside the range tolower accepts.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Holds flock on the registry's lock file for its lifetime.
class RegistryLock {
 public:
  // flock belongs to the open file description, so opening a fresh descriptor here shuts out other
  // threads of this process as well as other processes. The call waits for the current holder; if
  // opening or locking fails, fd_ is -1 and held() is false.
  explicit RegistryLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RegistryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

InstalledApps::InstalledApps(std::string machineFolder)
    : path_(machineFolder + "/installed-apps"), documentsPath_(machineFolder + "/installed-documents") {}

// Takes no lock, because change() replaces the file by rename and a reader therefore opens either
// the old table or the new one. A missing file gives an empty table, and a last row lacking its
// bundle id is dropped.
std::map<std::string, std::string> InstalledApps::read(const std::string& path) const {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string scheme, bundle;
  while (in >> scheme >> bundle) out[scheme] = bundle;
  return out;
}

bool InstalledApps::change(const std::string& path,
                           const std::function<void(std::map<std::string, std::string>&)>& edit) {
  // One lock serves both tables. It has to span the read, the edit and the rename: two writers
  // starting from the same table would otherwise lose the rows of whichever renamed first. It also
  // lets the temporary file have a fixed name.
  RegistryLock lock(path_ + ".lock");
  if (!lock.held()) return false;
  auto table = read(path);
  edit(table);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [scheme, bundle] : table) out << scheme << ' ' << bundle << '\n';
    // Flushing before the test brings buffered write errors to light while the real table is still
    // untouched.
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool InstalledApps::registerApp(const std::string& bundleId, const std::vector<std::string>& schemes) {
  // read() splits rows at whitespace, so a blank inside a field would shift every pair after it.
  // All names are checked before change() runs, so one bad scheme leaves the table as it was.
  if (bundleId.empty() || bundleId.find_first_of(" \t\n") != std::string::npos) return false;
  for (const auto& s : schemes) {
    if (s.empty() || s.find_first_of(" \t\n:") != std::string::npos) return false;
  }
  return change(path_, [&](auto& table) {
    for (const auto& s : schemes) table[lower(s)] = bundleId;
  });
}

bool InstalledApps::unregisterApp(const std::string& bundleId) {
  const auto drop = [&](auto& table) { std::erase_if(table, [&](const auto& kv) { return kv.second == bundleId; }); };
  return change(path_, drop) && change(documentsPath_, drop);
}

bool InstalledApps::registerDocumentTypes(const std::string& bundleId, const std::vector<std::string>& types) {
  if (bundleId.empty() || bundleId.find_first_of(" \t\n/") != std::string::npos) return false;
  for (const auto& t : types) {
    if (t.empty() || t.find_first_of(" \t\n/") != std::string::npos) return false;
  }
  // The bundle id is part of the key so that several apps can open one type: "ZIP" for com.a and
  // com.b becomes "zip/com.a" and "zip/com.b". A scheme, keyed alone, has a single owner.
  return change(documentsPath_, [&](auto& table) {
    for (const auto& t : types) table[lower(t) + "/" + bundleId] = bundleId;
  });
}

std::vector<std::string> InstalledApps::appsForDocumentType(const std::string& type) const {
  std::vector<std::string> apps;
  // The slash ends the type, so "zip" does not match a "zipx/com.a" row. The map's key order then
  // yields the bundle ids sorted.
  const std::string prefix = lower(type) + "/";
  for (const auto& [key, bundle] : read(documentsPath_)) {
    if (key.compare(0, prefix.size(), prefix) == 0) apps.push_back(bundle);
  }
  return apps;
}

std::optional<std::string> InstalledApps::appForScheme(const std::string& scheme) const {
  const auto table = read(path_);
  auto it = table.find(lower(scheme));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> InstalledApps::schemes() const { return read(path_); }

UrlOpener::UrlOpener(MainQueue& main, std::string machineFolder)
    : main_(main), apps_(std::move(machineFolder)), systemSchemes_{"http",  "https",        "tel",          "telprompt",
                                                                   "prefs", "app-settings", "itms-services"} {}

// Posted handlers and delayed installs carry this as their owner tag; cancelling by it keeps them
// from running against a destroyed opener.
UrlOpener::~UrlOpener() { main_.cancelAll(this); }

UrlOpener& UrlOpener::shared() { return Runtime::current().urlOpener(); }

// "Tel:123" gives "tel", while ":x", "1a:b" and "a b:c" give an empty string, which canOpenURL()
// takes as a refusal.
std::string UrlOpener::schemeOf(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  const std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(scheme);
}

bool UrlOpener::canOpenURL(const std::string& url) const {
  const std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  return systemSchemes_.count(scheme) != 0 || apps_.appForScheme(scheme).has_value();
}

bool UrlOpener::openURL(const std::string& url) {
  opened_.push_back(url);
  bool taken = canOpenURL(url);
  for (const auto& [prefix, handler] : handlers_) {
    if (url.compare(0, prefix.size(), prefix) != 0) continue;
    taken = true;
    // The handler and the URL are copied into the task, which then doesn't depend on handlers_
    // staying unchanged until it runs. A matching prefix counts as taken even when canOpenURL()
    // said no.
    main_.post([handler = handler, url] { handler(url); }, this);
  }
  return taken;
}

void UrlOpener::addHandler(std::string prefix, Handler handler) {
  handlers_.emplace_back(std::move(prefix), std::move(handler));
}

void UrlOpener::installOnManifest(const std::string& bundleId, const std::string& scheme, Duration delay) {
  addHandler("itms-services://?action=download-manifest", [this, bundleId, scheme, delay](const std::string&) {
    // The delay counts from the handling of the opened manifest URL, not from the call to
    // installOnManifest().
    main_.postAfter(
        delay, [this, bundleId, scheme] { apps_.registerApp(bundleId, {scheme}); }, this, "install of " + bundleId);
  });
}

void UrlOpener::routeOwnScheme(const std::string& scheme, const std::string& ownBundleId) {
  apps_.registerApp(ownBundleId, {scheme});
  addHandler(lower(scheme) + ":", [ownBundleId](const std::string& url) {
    Application::sharedApplication().testing().openURL(url, ownBundleId);
  });
}

}  // namespace orv::platform
