// The SDK screens' configuration: JSON texts with "//" comments (the SDK
// bundle's "colors.config"), and the shared object that holds the
// application's "config.plist" and "colors.config" once readSeting has run.
// The shared object does not load them by itself and no SDK screen asks it
// to: until a caller runs readSeting it answers no colour.
//
// Owner: the shared object is the runtime's (made once, thread-safe); its
// dictionaries are written by readSeting and read on main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/value.h"

namespace orv::sdk {

class OrvantaParseConfig {
 public:
  // Every "//" to the end of its line cut, then the rest read as UTF-8 JSON.
  // Nil for nil, for a text that is not JSON after the cut (a URL's "//"
  // breaks its line), and for a value that is not an object: the screens
  // read it as a dictionary. The two read failures print their console line.
  static std::optional<platform::Value> dictionaryByDeleteNotes(const std::optional<std::string_view>& text);

  static std::shared_ptr<OrvantaParseConfig> getConfig();
  static std::optional<platform::ui::Color> getColorByKey(std::string_view key);

  // Loads the main bundle's "config.plist" and "colors.config".
  void readSeting();
  // The colour text under `key` of the colour file; nil when missing or empty.
  std::optional<platform::ui::Color> colorByKey(std::string_view key) const;

  const platform::Value& configDict() const { return configDict_; }
  const platform::Value& colorDict() const { return colorDict_; }

 private:
  platform::Value configDict_ = platform::Value(platform::Value::Dict{});
  platform::Value colorDict_ = platform::Value(platform::Value::Dict{});
};

}  // namespace orv::sdk
