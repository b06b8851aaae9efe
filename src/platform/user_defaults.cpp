/*
 * Keeps settings in two in-memory tables, one set by the app and one of registered fallbacks, and
 * saves only the first to disk. The constructor loads the file; after that reads never touch it.
 * Setters change the app table under mu_, mark it dirty and then notify, and synchronize() writes
 * a snapshot when that mark is set. The typed getters all go through objectForKey(), so they share
 * one lookup order.
 */
#include "platform/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace orv::platform {

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
  const auto slash = path.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".". The temporary file must sit in
  // this folder too, since rename cannot cross file systems.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may be partial, so the loop goes on from done. Zero bytes written counts as failure,
    // which also prevents an endless loop.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name pointing at
  // incomplete contents.
  ok = ok && ::fsync(fd) == 0;
  // close() stands first in the expression so the descriptor is released even after an earlier
  // failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself must reach the disk before we report success.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

UserDefaults::UserDefaults(std::string file, NotificationCenter* center) : file_(std::move(file)), center_(center) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string error;
  auto v = readPlist(ss.str(), &error);
  if (v && v->type() == Value::Type::kDict) {
    app_ = v->asDict();
  } else {
    // app_ stays empty and dirty_ false, so the unreadable file remains in place until a setter
    // runs and synchronize() follows.
    logLine("user defaults: ignoring unreadable " + file_ + (error.empty() ? "" : ": " + error));
  }
}

UserDefaults& UserDefaults::standard() { return Runtime::current().userDefaults(); }

// Call this with mu_ released: an observer that reads the defaults during the post would otherwise
// block on a mutex its own thread holds.
void UserDefaults::changed() {
  if (center_) center_->post(kUserDefaultsDidChangeNotification, this);
}

void UserDefaults::registerDefaults(const Value::Dict& defaults) {
  {
    std::lock_guard lk(mu_);
    // Merges key by key, so a later registration replaces equal keys and keeps the rest. dirty_ is
    // left alone because this table is not saved.
    for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
  }
  changed();
}

// Answered from the device profile's preferred languages (an array of texts)
// while the app has not set it.
constexpr std::string_view kAppleLanguagesKey = "AppleLanguages";

Value UserDefaults::objectForKey(std::string_view key) const {
  {
    std::lock_guard lk(mu_);
    if (auto it = app_.find(key); it != app_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  }
  // The system's domain: the device's languages while the app has set none.
  if (key == kAppleLanguagesKey) {
    Value::Array languages;
    for (const std::string& language : Device::current().preferredLanguages()) languages.emplace_back(language);
    return Value(std::move(languages));
  }
  return Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  const Value v = objectForKey(key);
  if (v.type() == Value::Type::kString) return v.asString();
  if (v.isNumber()) return v.description();
  return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  const Value v = objectForKey(key);
  // Text is parsed here because asInt() gives 0 for strings. Other values convert there: true
  // reads as 1, 3.9 as 3, and a missing key as 0.
  if (v.type() == Value::Type::kString) return integerValue(v.asString());
  return v.asInt();
}

double UserDefaults::doubleForKey(std::string_view key) const {
  const Value v = objectForKey(key);
  if (v.type() == Value::Type::kString) return doubleValue(v.asString());
  return v.asDouble();
}

bool UserDefaults::boolForKey(std::string_view key) const {
  const Value v = objectForKey(key);
  if (v.type() == Value::Type::kString) return boolValue(v.asString());
  return v.asBool();
}

Value UserDefaults::dictionaryForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.type() == Value::Type::kDict ? v : Value();
}

Value UserDefaults::arrayForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.type() == Value::Type::kArray ? v : Value();
}

Value UserDefaults::dataForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.type() == Value::Type::kData ? v : Value();
}

void UserDefaults::setObject(std::string_view key, Value v) {
  {
    std::lock_guard lk(mu_);
    // Removal uncovers any registered value for the key, so a later read need not be null.
    if (v.isNull()) {
      if (auto it = app_.find(key); it != app_.end()) app_.erase(it);
    } else {
      app_.insert_or_assign(std::string(key), std::move(v));
    }
    dirty_ = true;
  }
  changed();
}

// Stored in the app domain like any other setting, so it also notifies and is written by
// synchronize().
void UserDefaults::setManagedConfiguration(Value config) { setObject(kManagedConfigurationKey, std::move(config)); }

Value UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lk(mu_);
  Value::Dict all = registered_;
  for (const auto& [k, v] : app_) all.insert_or_assign(k, v);
  return Value(std::move(all));
}

bool UserDefaults::synchronize() {
  // writeMu_ is taken before mu_ and held throughout, while mu_ covers only the snapshot, so
  // readers and setters need not wait for the disk.
  std::lock_guard wk(writeMu_);
  Value snapshot;
  {
    std::lock_guard lk(mu_);
    if (!dirty_) return true;
    snapshot = Value(app_);
    // Cleared before writing, not after: a setter that runs during the write marks the table dirty
    // again, and the next call saves its change.
    dirty_ = false;
  }
  std::string error;
  const auto text = writeXmlPlist(snapshot, &error);
  if (text && writeFileAtomically(file_, *text)) return true;
  logLine("user defaults: could not write " + file_ + (error.empty() ? "" : ": " + error));
  std::lock_guard lk(mu_);
  // The snapshot never reached the file, so the mark is restored and a later call tries again.
  dirty_ = true;
  return false;
}

}  // namespace orv::platform
