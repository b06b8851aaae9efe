// Every resource name the app's code reads exists in the bundle it ships
// (resources/app/): the names written at the readers' calls, found by a scan
// of src/app/, and the names the screen components pick at run time, from
// the tables they export. Looked up through the bundle, image and colour
// readers themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/resource_keys.h"
#include "app/kit/support/kit_fixture.h"
#include "app/login/resource_keys.h"
#include "app/shell/config.h"
#include "app/store/resource_keys.h"
#include "platform/bundle.h"
#include "platform/ui/image.h"

namespace orv::app {
namespace {

struct Names {
  std::set<std::string> images, texts;
  std::set<std::pair<std::string, std::string>> colors;  // {"", key}: top level
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The argument text of each call of `reader` (a regex) in `src`.
std::vector<std::string> CallArguments(const std::string& src, const std::regex& reader) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(src.begin(), src.end(), reader); it != std::sregex_iterator(); ++it) {
    std::size_t i = static_cast<std::size_t>(it->position() + it->length());
    int depth = 1;
    const std::size_t start = i;
    for (; i < src.size() && depth > 0; ++i) {
      if (src[i] == '(') ++depth;
      if (src[i] == ')') --depth;
    }
    out.push_back(src.substr(start, i - start - 1));
  }
  return out;
}

std::vector<std::string> Literals(const std::string& text) {
  static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The arguments split at their top-level commas.
std::vector<std::string> Split(const std::string& args) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '"' && (i == 0 || args[i - 1] != '\\')) quoted = !quoted;
    if (!quoted && (c == '(' || c == '{')) ++depth;
    if (!quoted && (c == ')' || c == '}')) --depth;
    if (!quoted && depth == 0 && c == ',') {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

bool OnlyLiteral(const std::string& arg) {
  static const std::regex only(R"re(\s*"[^"]*"\s*)re");
  return std::regex_match(arg, only);
}

// The names written at the readers' calls. A name built at the call ("x" +
// kind) is not a name: the component's table carries those.
Names ScanSources(const std::string& root) {
  static const std::regex image(R"(Image::named\()"), resource(R"(pathForResource\()"),
      text(R"((?:\bL|\blocalizedString|\bLocalized)\()"),
      topColor(R"(\b(?:colorByKey|getColorByKey|getValueByKey|valueFromColorDictByKey)\()"),
      entry(R"(\b(?:colorByFirstKey|getColorByFirstKey|valueByFirstKey|getValueByFirstKey)\()");
  Names names;
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = file.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string src = ReadAll(file.path());
    // A reader's regex runs only over a file that holds the text every call
    // of it ends with: the search is the scan's whole cost.
    const auto holds = [&](std::initializer_list<const char*> parts) {
      return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return src.find(p) != std::string::npos; });
    };
    const auto calls = [&](const std::regex& reader, std::initializer_list<const char*> parts) {
      return holds(parts) ? CallArguments(src, reader) : std::vector<std::string>{};
    };
    for (const auto& args : calls(image, {"Image::named("})) {
      // A picture named by a text ("empty_store" in the string table) is the
      // text's call; its picture is in the component's table.
      if (args.find('+') == std::string::npos && !std::regex_search(args, text)) {
        for (const auto& name : Literals(args)) names.images.insert(name);
      }
    }
    for (const auto& args : calls(resource, {"pathForResource("})) {
      const auto parts = Split(args);
      if (parts.size() >= 2 && OnlyLiteral(parts[0]) && Literals(parts[1]) == std::vector<std::string>{"png"}) {
        names.images.insert(Literals(parts[0])[0]);
      }
    }
    for (const auto& args : calls(text, {"L(", "localizedString(", "Localized("})) {
      const auto parts = Split(args);
      if (!parts.empty() && parts[0].find('+') == std::string::npos) {
        for (const auto& key : Literals(parts[0])) names.texts.insert(key);
      }
    }
    for (const auto& args : calls(topColor, {"ByKey("})) {
      if (OnlyLiteral(args)) names.colors.insert({"", Literals(args)[0]});
    }
    for (const auto& args : calls(entry, {"ByFirstKey("})) {
      const auto parts = Split(args);
      if (parts.size() == 2 && OnlyLiteral(parts[0]) && OnlyLiteral(parts[1])) {
        names.colors.insert({Literals(parts[0])[0], Literals(parts[1])[0]});
      }
    }
  }
  return names;
}

void Add(Names& names, const ResourceKeys& keys) {
  names.images.insert(keys.images.begin(), keys.images.end());
  names.texts.insert(keys.texts.begin(), keys.texts.end());
  names.colors.insert(keys.colors.begin(), keys.colors.end());
}

// The names the running runtime's bundle lacks, as "kind name".
std::vector<std::string> Missing(const Names& names) {
  const std::string bundle = platform::Bundle::main().bundlePath();
  shell::Config config(bundle);
  std::vector<std::string> out;
  for (const auto& name : names.images) {
    if (!platform::ui::Image::named(name) && !platform::Bundle::main().pathForResource(name, "png")) {
      out.push_back("image " + name);
    }
  }
  const std::string absent = "\x1f absent";
  for (const auto& key : names.texts) {
    if (platform::Bundle::main().localizedString(key, absent) == absent) out.push_back("text " + key);
  }
  for (const auto& [group, key] : names.colors) {
    const platform::Value v = group.empty() ? config.valueFromColorDictByKey(key) : config.valueByFirstKey(group, key);
    const bool present = v.type() == platform::Value::Type::kString ? !v.asString().empty() : !v.isNull();
    if (!present) out.push_back("colour " + (group.empty() ? key : group + "/" + key));
  }
  return out;
}

Names AllNames() {
  // The sources do not change while the suite runs: scanned once for its cases.
  static const Names scanned = ScanSources(std::string(ORV_SOURCE_DIR) + "/src/app");
  Names names = scanned;
  Add(names, kitResourceKeys());
  Add(names, loginResourceKeys());
  Add(names, storeResourceKeys());
  return names;
}

TEST(ShippedResources, EveryNameTheCodeReadsIsShipped) {
  test::KitWorld world;
  const Names names = AllNames();
  // The scan reads the readers' calls (the login screen's own among them).
  EXPECT_TRUE(names.images.count("loginLogo"));
  EXPECT_TRUE(names.texts.count("LOGIN_LOGIN_ORVANTA"));
  EXPECT_TRUE(names.colors.count({"", "loginBackground"}));
  EXPECT_TRUE(names.colors.count({"loginButton", "title"}));
  const auto missing = Missing(names);
  std::string listed;
  for (const auto& m : missing) listed += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "missing from resources/app/:" << listed;
}

TEST(ShippedResources, ABundleWithoutANameTheCodeReadsIsCaught) {
  test::KitWorld world;
  const std::string bundle = platform::Bundle::main().bundlePath();
  // The login page's colour and the gear's artwork taken out of the copy.
  std::string colors = ReadAll(bundle + "/colors.config");
  colors = std::regex_replace(colors, std::regex(R"re("loginBackground": "[^"]*",)re"), "");
  std::ofstream(bundle + "/colors.config", std::ios::trunc) << colors;
  for (const auto& file : std::filesystem::directory_iterator(bundle)) {
    if (file.path().filename().string().rfind("setting_off", 0) == 0) std::filesystem::remove(file.path());
  }
  EXPECT_EQ(Missing(AllNames()), (std::vector<std::string>{"image setting_off.png", "colour loginBackground"}));
}

}  // namespace
}  // namespace orv::app
