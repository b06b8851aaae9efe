/*
 * Loads a property list and a commented JSON colour table from the main bundle and answers colour
 * lookups by key. readSeting fills both dictionaries; getColorByKey goes through the runtime's
 * shared object to colorByKey, which reads only the stored table and no file.
 */
#include "sdk/ui/parse_config.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/plist.h"
#include "platform/regex.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "sdk/ui/color_hex.h"

namespace orv::sdk {

namespace {

// A missing path or a file that cannot be opened gives nullopt, while an empty file gives an empty
// string.
std::optional<std::string> fileText(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::optional<platform::Value> OrvantaParseConfig::dictionaryByDeleteNotes(
    const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  // The cut runs from the first // to the end of the line, inside quoted strings too: "a//b" would
  // lose its closing quote and fail to parse, so values must not contain //.
  static const platform::Regex comment = *platform::Regex::make("//.*");
  const std::string stripped = comment.replacingMatches(*text, "");
  if (!platform::isValidUtf8(stripped)) {
    std::fprintf(stderr, "dictionaryByDeleteNotes error jsonOfData is nil\n");
    return std::nullopt;
  }
  std::optional<platform::Value> parsed = platform::readJson(stripped, {.allowFragments = true});
  if (!parsed) {
    std::fprintf(stderr, "dictionaryByDeleteNotes JSON_ERROR old:%.*s\n", static_cast<int>(text->size()),
                 text->data());
    return std::nullopt;
  }
  // Fragments are allowed above, so a lone 5 parses, but it is turned away here without a log
  // line.
  if (parsed->type() != platform::Value::Type::kDict) return std::nullopt;
  return parsed;
}

std::shared_ptr<OrvantaParseConfig> OrvantaParseConfig::getConfig() {
  return platform::Runtime::current().attached<OrvantaParseConfig>(
      [] { return std::make_shared<OrvantaParseConfig>(); });
}

std::optional<platform::ui::Color> OrvantaParseConfig::getColorByKey(std::string_view key) {
  return getConfig()->colorByKey(key);
}

void OrvantaParseConfig::readSeting() {
  const platform::Bundle& main = platform::Bundle::main();
  if (auto bytes = fileText(main.pathForResource("config", "plist"))) {
    if (auto dict = platform::readPlist(*bytes)) configDict_ = std::move(*dict);
  }
  const std::optional<std::string> colors = fileText(main.pathForResource("colors", "config"));
  std::optional<platform::Value> dict =
      dictionaryByDeleteNotes(colors ? std::optional<std::string_view>(*colors) : std::nullopt);
  // A failed read empties the colour table, whereas configDict_ keeps its earlier contents when
  // its file cannot be read.
  colorDict_ = dict ? std::move(*dict) : platform::Value(platform::Value::Dict{});
}

std::optional<platform::ui::Color> OrvantaParseConfig::colorByKey(std::string_view key) const {
  const platform::Value& value = colorDict_[key];
  if (value.type() != platform::Value::Type::kString || value.asString().empty()) return std::nullopt;
  return colorWithHexString(value.asString());
}

}  // namespace orv::sdk
