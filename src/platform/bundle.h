// A bundle: a folder of resources with an Info.plist. main() is the
// installed runtime's (the sandbox's bundle folder); atPath() opens another.
// Resources (files or folders) are looked up by name, type and subfolder, first unlocalized,
// then in <lang>.lproj for each preferred language, then Base.lproj.
// localizedString() reads <lang>.lproj/<table>.strings ("Localizable" by
// default) for the preferred languages in order; a key found nowhere reads
// `value` when that is not empty, else the key itself.
//
// Owner: any thread. mu_ guards the cache of loaded string tables.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace orv::platform {

class Bundle {
 public:
  // `fallbackIdentifier` is the identifier when the Info.plist names none
  // (the process default runtime's main bundle: the executable's name).
  Bundle(std::string path, std::vector<std::string> preferredLanguages, std::string fallbackIdentifier = {});
  Bundle(const Bundle& other) : Bundle(other.path_, other.languages_, other.fallbackIdentifier_) {}

  static Bundle& main();
  // nullopt when the folder does not exist.
  static std::optional<Bundle> atPath(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  // Info.plist (XML or binary); an empty dict when missing or malformed.
  const Value& infoDictionary() const { return info_; }
  // CFBundleIdentifier of the Info.plist, else the fallback ("" without one).
  std::string bundleIdentifier() const;
  Value objectForInfoDictionaryKey(std::string_view key) const { return info_[key]; }

  std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                             std::string_view subfolder = {}) const;
  std::string localizedString(std::string_view key, std::string_view value = {},
                              std::string_view table = {}) const;

 private:
  const Value& table(const std::string& lang, const std::string& name) const;

  std::string path_;
  std::vector<std::string> languages_;
  std::string fallbackIdentifier_;
  Value info_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Value> tables_;  // "<lang>/<table>"
};

// Parses a .strings file: "key" = "value"; pairs with /* */ and // comments,
// \" \\ \n \t \r \Uxxxx escapes, UTF-8 or UTF-16 with a byte-order mark (an
// XML or binary property list is read as one). nullopt when malformed.
std::optional<Value::Dict> parseStringsFile(std::string_view bytes);

}  // namespace orv::platform
