// The user defaults: typed get/set over Value, looked up in the app domain,
// then the registration domain (registerDefaults(), never stored).
// synchronize() writes the app domain as an XML property list through a
// temporary file in the same folder, fsync and rename (then fsyncs the
// folder), so a crash at any point leaves the old file or the new one. Every
// change (set, remove, registration, managed configuration) posts
// "NSUserDefaultsDidChangeNotification" with the defaults as its object, on
// the changing thread, after the change is visible.
//
// The managed configuration (what an MDM profile delivers) reads under
// "com.apple.configuration.managed"; tests set it with
// setManagedConfiguration().
//
// Owner: any thread. mu_ guards both domains and the dirty flag; the
// notification is posted without it held.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace orv::platform {

class NotificationCenter;

inline constexpr const char* kUserDefaultsDidChangeNotification = "NSUserDefaultsDidChangeNotification";
inline constexpr const char* kManagedConfigurationKey = "com.apple.configuration.managed";

class UserDefaults {
 public:
  // `file` is read now when it exists (a malformed file reads as empty);
  // `center` may be null (no notifications).
  UserDefaults(std::string file, NotificationCenter* center);

  // The installed runtime's defaults (Library/Preferences/<bundle id>.plist).
  static UserDefaults& standard();

  void registerDefaults(const Value::Dict& defaults);

  Value objectForKey(std::string_view key) const;
  // Strings, and numbers in their printed form; nullopt otherwise.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Numbers, and strings read by the platform's rules; 0 / NO otherwise.
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  Value dictionaryForKey(std::string_view key) const;  // null unless a dict
  Value arrayForKey(std::string_view key) const;       // null unless an array
  Value dataForKey(std::string_view key) const;        // null unless data

  // A null value removes the key.
  void setObject(std::string_view key, Value v);
  void setInteger(std::string_view key, std::int64_t v) { setObject(key, Value(static_cast<long long>(v))); }
  void setBool(std::string_view key, bool v) { setObject(key, Value(v)); }
  void setDouble(std::string_view key, double v) { setObject(key, Value(v)); }
  void setString(std::string_view key, std::string v) { setObject(key, Value(std::move(v))); }
  void removeObjectForKey(std::string_view key) { setObject(key, Value()); }

  // App domain over registration domain.
  Value dictionaryRepresentation() const;
  // Writes the app domain when it changed since the last write; false when
  // the file could not be written (the old one is left whole).
  bool synchronize();

  // Test hook: the managed configuration an MDM profile would deliver (null
  // removes it).
  void setManagedConfiguration(Value config);

  const std::string& file() const { return file_; }

 private:
  void changed();

  const std::string file_;
  NotificationCenter* center_;
  std::mutex writeMu_;  // one synchronize() at a time, so writes land in order
  mutable std::mutex mu_;
  Value::Dict app_;
  Value::Dict registered_;
  bool dirty_ = false;
};

// Writes `bytes` to `path` through a temporary file in the same folder,
// fsync and rename, then fsyncs the folder.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace orv::platform
