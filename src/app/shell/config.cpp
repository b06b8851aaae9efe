/*
 * Loads two bundle files into memory and answers typed settings and colour lookups from them. The
 * constructor must read the files before it fills the settings, because each setting is copied out
 * of the parsed property list. Colours are not copied: every lookup goes to the parsed colour
 * table and parses its hex text anew. A missing or unreadable file is no error for the caller; its
 * settings or colours simply read as absent.
 */
#include "app/shell/config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/shell/channel.h"
#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/plist.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/layer.h"

namespace orv::app::shell {
namespace {

// No path and a file that does not open both give nullopt, while an empty file gives an empty
// text. Binary mode keeps the bytes as stored.
std::optional<std::string> readFile(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// NSNumber and NSString reads of a stored entry.
bool boolOf(const platform::Value& v) {
  return v.type() == platform::Value::Type::kString ? platform::boolValue(v.asString()) : v.asBool();
}
// Text and number entries take different routes because a property list may hold a setting in
// either form; text is parsed, the rest converted by the value itself.
std::int64_t integerOf(const platform::Value& v) {
  return v.type() == platform::Value::Type::kString ? platform::integerValue(v.asString()) : v.asInt();
}

// The pointer is a type tag and is never read: the three functions would otherwise differ only in
// their return type, which C++ cannot overload on. Callers pass a typed null.
Config::Bool settingOf(const platform::Value& v, Config::Bool*) { return boolOf(v); }
Config::Integer settingOf(const platform::Value& v, Config::Integer*) { return integerOf(v); }
Config::Object settingOf(const platform::Value& v, Config::Object*) { return v; }

// Knows capital letters only, so the text must be upper-cased first; -1 marks any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "#80FF0000" gives alpha 128/255, about 0.5, with red 1 and green and blue 0. The prefixes are
// removed in a fixed order, so "0X#80FF0000" reads but "#0X80FF0000" keeps ten characters and ends
// as the clear colour.
ColorRGBA colorWithHexString(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string s(text.substr(b, e - b));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.rfind("0X", 0) == 0) s.erase(0, 2);
  if (s.rfind('#', 0) == 0) s.erase(0, 1);
  if (s.size() != 8) return {};
  double channel[4];
  for (int i = 0; i < 4; ++i) {
    const int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
    // One bad digit discards the whole colour, so no half-parsed channels get out.
    if (hi < 0 || lo < 0) return {};
    channel[i] = (hi * 16 + lo) / 255.0;
  }
  // The text has alpha first, the colour type has it last.
  return ColorRGBA{channel[1], channel[2], channel[3], channel[0]};
}

std::shared_ptr<platform::ui::Image> getImageDefaultSize(const ColorRGBA& color) {
  return getImageBySize(color, {4, 4});
}

std::shared_ptr<platform::ui::Image> getImageBySize(const ColorRGBA& color, platform::ui::Size size) {
  // Written as a negated "greater than" so that a NaN side is refused too.
  if (!(size.width > 0 && size.height > 0)) return nullptr;
  return platform::ui::Image::withColor(size, color);
}

std::shared_ptr<platform::ui::Image> getImageBySize(const ColorRGBA& color, platform::ui::Size size,
                                                    double cornerRadius) {
  return platform::ui::roundedColorImage(size, color, cornerRadius);
}

Config::Config(const std::string& bundlePath) {
  readSeting(bundlePath);
  setDefaultValues();
}

Config& Config::getConfig() {
  // Initialised once even when several threads arrive together, and never destroyed, so references
  // handed out stay valid until the process ends.
  static Config& shared = *new Config(platform::Bundle::main().bundlePath());
  return shared;
}

// Without a bundle both tables keep their initial state, a null value and no colours. The two
// files are independent: a property list that fails to read does not stop the colours from
// loading.
void Config::readSeting(const std::string& bundlePath) {
  const auto bundle = platform::Bundle::atPath(bundlePath);
  if (!bundle) return;
  if (auto bytes = readFile(bundle->pathForResource("config", "plist"))) {
    // A list whose top level is not a dictionary is dropped, since every setting is looked up by
    // key.
    if (auto dict = platform::readPlist(*bytes); dict && dict->type() == platform::Value::Type::kDict) {
      configDict_ = *dict;
    }
  }
  const auto colors = readFile(bundle->pathForResource("colors", "config"));
  // A missing file is passed on as no text rather than skipped, so that the parser logs it.
  colorDict_ = dictionaryByDeleteNotes(colors ? std::optional<std::string_view>(*colors) : std::nullopt);
}

void Config::setDefaultValues() {
// The row for pelmoraInfo becomes pelmoraInfo_ = settingOf(configDict_["PelmoraInfo"], null Object
// pointer). A new row in the key table thus gets its member, getter and this assignment together.
#define ORV_CONFIG_FILL(property, key, type) property##_ = settingOf(configDict_[key], static_cast<type*>(nullptr));
  ORV_CONFIG_SETTINGS(ORV_CONFIG_FILL)
#undef ORV_CONFIG_FILL
  defaultAutoRegister_.store(integerOf(configDict_["defaultAutoRegister"]));
  // The array becomes a dictionary so that screens can test a name by key. Entries that are not
  // text are skipped and repeats collapse: ["a", 5, "a"] gives {"a": true}.
  platform::Value::Dict hidden;
  for (const platform::Value& name : configDict_["appHideInWorkShop"].asArray()) {
    if (name.type() == platform::Value::Type::kString) hidden[name.asString()] = true;
  }
  appHideInWorkShop_ = platform::Value(std::move(hidden));
}

std::optional<platform::Value> Config::dictionaryByDeleteNotes(std::optional<std::string_view> text) {
  if (!text) {
    WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_MAIN_EVENT, __func__, __LINE__,
                             "dictionaryByDeleteNotes error oldStr is nil");
    return std::nullopt;
  }
  // The dot stops at the end of the line, so a comment is cut without touching the next line. The
  // pattern is compiled once, on the first call that has text.
  static const platform::Regex comment = *platform::Regex::make("//.*");
  const std::string stripped = comment.replacingMatches(*text, "");
  if (!platform::isValidUtf8(stripped)) {
    std::fprintf(stderr, "dictionaryByDeleteNotes error jsonOfData is nil\n");
    return std::nullopt;
  }
  auto v = platform::readJson(stripped, {.allowFragments = true});
  if (!v) std::fprintf(stderr, "dictionaryByDeleteNotes JSON_ERROR old:%s\n", stripped.c_str());
  return v;
}

// The common path of all colour lookups; without a colour table every key reads as null.
platform::Value Config::valueFromColorDictByKey(std::string_view key) const {
  return colorDict_ ? (*colorDict_)[key] : platform::Value();
}

// Only a missing, empty or non-text entry gives nullopt. Text that is present but malformed passes
// this check and comes back as the clear colour.
std::optional<ColorRGBA> Config::colorByKey(std::string_view key) const {
  const platform::Value entry = valueFromColorDictByKey(key);
  if (entry.type() != platform::Value::Type::kString || entry.asString().empty()) {
    WriteLogForNative::write("WORKSPACE", ORVANTA_LOG_ERR, __func__, __LINE__, "colorByKey %.*s is nil",
                             static_cast<int>(key.size()), key.data());
    return std::nullopt;
  }
  return colorWithHexString(entry.asString());
}

platform::Value Config::valueByFirstKey(std::string_view first, std::string_view second) const {
  const platform::Value outer = valueFromColorDictByKey(first);
  // The type is checked before the inner lookup because a top-level entry may be plain colour text
  // instead of a group.
  return outer.type() == platform::Value::Type::kDict ? outer[second] : platform::Value();
}

std::optional<ColorRGBA> Config::colorByFirstKey(std::string_view first, std::string_view second) const {
  // Lets callers tell a missing group, nullopt, from a group without the entry. Unlike colorByKey,
  // nothing is logged here.
  if (valueFromColorDictByKey(first).type() != platform::Value::Type::kDict) return std::nullopt;
  // A missing inner entry reads as no text: the clear colour.
  return colorWithHexString(valueByFirstKey(first, second).asString());
}

// The static forms may be the first use of the configuration, in which case the call also reads
// both files.
std::optional<ColorRGBA> Config::getColorByKey(std::string_view key) { return getConfig().colorByKey(key); }
std::optional<ColorRGBA> Config::getColorByFirstKey(std::string_view first, std::string_view second) {
  return getConfig().colorByFirstKey(first, second);
}
platform::Value Config::getValueByFirstKey(std::string_view first, std::string_view second) {
  return getConfig().valueByFirstKey(first, second);
}
platform::Value Config::getValueByKey(std::string_view key) { return getConfig().valueFromColorDictByKey(key); }

}  // namespace orv::app::shell
