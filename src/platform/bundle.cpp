/*
 * Opens a folder as a bundle, reading Info.plist at construction and each string table on first
 * use. Resource and string lookups both walk the same language chain, and the first match wins.
 * String tables stay in a cache under a lock, so a .strings file changed after its first lookup is
 * not seen by that Bundle.
 */
#include "platform/bundle.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/plist.h"
#include "platform/runtime.h"

namespace orv::platform {
namespace {

bool isFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "zh-Hans-CN" is looked for as itself, then "zh-Hans", then "zh".
std::vector<std::string> languageChain(const std::vector<std::string>& preferred) {
  std::vector<std::string> out;
  // For {"zh-Hans-CN", "en"} the result is zh-Hans-CN, zh-Hans, zh, en, Base. Shared parents are
  // not merged: "en-US" and "en-GB" put "en" in twice.
  for (std::string lang : preferred) {
    for (;;) {
      out.push_back(lang);
      const auto dash = lang.rfind('-');
      if (dash == std::string::npos) break;
      lang.resize(dash);
    }
  }
  out.push_back("Base");
  return out;
}

}  // namespace

Bundle::Bundle(std::string path, std::vector<std::string> preferredLanguages, std::string fallbackIdentifier)
    : path_(std::move(path)),
      languages_(std::move(preferredLanguages)),
      fallbackIdentifier_(std::move(fallbackIdentifier)),
      info_(Value::Dict{}) {
  if (auto bytes = readFile(path_ + "/Info.plist")) {
    if (auto v = readPlist(*bytes); v && v->type() == Value::Type::kDict) info_ = *v;
  }
}

std::string Bundle::bundleIdentifier() const {
  const Value& id = info_["CFBundleIdentifier"];
  // An identifier that is not a string counts as absent, but an empty string is returned as it is.
  return id.type() == Value::Type::kString ? id.asString() : fallbackIdentifier_;
}

Bundle& Bundle::main() { return Runtime::current().mainBundle(); }

std::optional<Bundle> Bundle::atPath(const std::string& path) {
  if (!isDir(path)) return std::nullopt;
  // Filling the optional runs the copy constructor, which reads Info.plist again and starts with
  // an empty table cache.
  return Bundle(path, Runtime::current().device().preferredLanguages());
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subfolder) const {
  std::string file(name);
  // "png" and ".png" give the same file name.
  if (!type.empty()) file += (type.front() == '.' ? "" : ".") + std::string(type);
  const std::string sub = subfolder.empty() ? "" : "/" + std::string(subfolder);
  std::vector<std::string> places{path_ + sub};
  // The subfolder comes before the language folder: "icon", "png", "img" is tried as img/icon.png,
  // then as img/en.lproj/icon.png for "en".
  for (const auto& lang : languageChain(languages_)) places.push_back(path_ + sub + "/" + lang + ".lproj");
  for (const auto& dir : places) {
    // A resource may be a folder, such as a bundle inside the bundle.
    if (isFile(dir + "/" + file) || isDir(dir + "/" + file)) return dir + "/" + file;
  }
  return std::nullopt;
}

const Value& Bundle::table(const std::string& lang, const std::string& name) const {
  const std::string cacheKey = lang + "/" + name;
  // Held through reading and parsing, so two threads cannot load one table twice.
  std::lock_guard lk(mu_);
  auto it = tables_.find(cacheKey);
  if (it != tables_.end()) return it->second;
  Value t{Value::Dict{}};
  if (auto bytes = readFile(path_ + "/" + lang + ".lproj/" + name + ".strings")) {
    if (auto d = parseStringsFile(*bytes)) t = Value(std::move(*d));
  }
  // A missing or malformed file is cached as an empty table and not tried again. The reference
  // stays valid after the lock is released because map nodes do not move and entries are not
  // erased or replaced.
  return tables_.emplace(cacheKey, std::move(t)).first->second;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view tableName) const {
  const std::string name = tableName.empty() ? "Localizable" : std::string(tableName);
  for (const auto& lang : languageChain(languages_)) {
    const Value& found = table(lang, name)[key];
    // An empty translation counts as found; a value that is not a string sends the search on to
    // the next language.
    if (found.type() == Value::Type::kString) return found.asString();
  }
  return std::string(value.empty() ? key : value);
}

}  // namespace orv::platform
