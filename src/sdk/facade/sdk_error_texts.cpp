// The SDK context's error texts: the Chinese and English dictionaries from
// message key to text, built from the SDK bundle's error-id list
// "ErrorIDWithErrorMsg" (error id to message key) and its two string
// tables, and overridable by the application per error id. The SDK's text
// lookup reads them in the user's language. g_textsLock guards both.
#include <fstream>
#include <optional>
#include <sstream>

#include "base/diagnose/log.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/plist.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/product/net_status_manager.h"

namespace orv::sdk {

namespace {

// The leading slash is needed: sdkBundlePath appends this text directly to the main bundle's path.
constexpr const char* kSdkBundle = "/orvantasdkBundle.bundle";
constexpr const char* kErrorIdList = "ErrorIDWithErrorMsg";
constexpr const char* kTextTable = "text.strings";

// Held only while the dictionaries are read or replaced. The bundle files are read before it is
// taken, so a lookup does not wait for the disk.
std::mutex g_textsLock;
std::map<std::string, std::string> g_zhErrorDic;
std::map<std::string, std::string> g_enErrorDic;

// No value means the file could not be opened; an empty file gives an empty text. Binary mode
// keeps the bytes unchanged for the parsers.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string sdkBundlePath() { return platform::Bundle::main().bundlePath() + kSdkBundle; }

// Error id to message key; empty when the list is missing or malformed.
platform::Value::Dict errorIdList() {
  const std::optional<std::string> bytes = readWhole(sdkBundlePath() + "/" + kErrorIdList + ".plist");
  if (!bytes) return {};
  const std::optional<platform::Value> list = platform::readPlist(*bytes);
  if (!list || list->type() != platform::Value::Type::kDict) {
    TLOG(DIAG_LEVEL_ERR, "SDK error texts: the error-id list is not a dictionary");
    return {};
  }
  return list->asDict();
}

platform::Value::Dict stringTable(const std::string& lang) {
  const std::optional<std::string> bytes = readWhole(sdkBundlePath() + "/" + lang + ".lproj/" + kTextTable);
  if (!bytes) return {};
  std::optional<platform::Value::Dict> table = platform::parseStringsFile(*bytes);
  return table ? std::move(*table) : platform::Value::Dict{};
}

// Joins the two files on the message key, which is also the key of the result; the error id is
// dropped. With 1001 -> "ErrTimeout" in the list and "ErrTimeout" -> "Timed out" in the table, the
// result holds "ErrTimeout" -> "Timed out". Ids that share a key share one entry, and a key
// without a text gets none.
std::map<std::string, std::string> textsOf(const platform::Value::Dict& list, const platform::Value::Dict& table) {
  std::map<std::string, std::string> out;
  for (const auto& [id, key] : list) {
    if (key.type() != platform::Value::Type::kString) continue;
    const auto found = table.find(key.asString());
    if (found != table.end() && found->second.type() == platform::Value::Type::kString) {
      out[key.asString()] = found->second.asString();
    }
  }
  return out;
}

// Goes from error id through the list to the message key and replaces that key's text, so the new
// text shows for each id with the same key. Entries are replaced, never added: an unknown id, or a
// key the dictionary lacks, is skipped.
void overrideTexts(std::map<std::string, std::string>& dic, const SDKErrorTextsById* texts) {
  if (texts == nullptr) return;
  const platform::Value::Dict list = errorIdList();
  std::lock_guard lk(g_textsLock);
  for (const auto& [id, text] : *texts) {
    const auto key = list.find(id);
    if (key == list.end() || key->second.type() != platform::Value::Type::kString) continue;
    const auto entry = dic.find(key->second.asString());
    if (entry != dic.end()) entry->second = text;
  }
}

}  // namespace

bool SDKContextErrorText(const std::string& key, std::string* text) {
  const std::vector<std::string>& languages = platform::Device::current().preferredLanguages();
  // Only the first preferred language counts, and a region suffix such as "zh-Hans-CN" still
  // matches. Anything else, "zh-Hant" included, reads the English texts.
  const bool chinese = !languages.empty() && languages.front().find("zh-Hans") != std::string::npos;
  std::lock_guard lk(g_textsLock);
  const std::map<std::string, std::string>& dic = chinese ? g_zhErrorDic : g_enErrorDic;
  const auto found = dic.find(key);
  if (found == dic.end()) return false;
  *text = found->second;
  return true;
}

// Run this before the override setters: they change existing entries only, and a later run
// replaces both dictionaries and drops the overrides.
void SDKContext::setChErrorAndEnErrorInDic() {
  const platform::Value::Dict list = errorIdList();
  std::map<std::string, std::string> zh = textsOf(list, stringTable("zh-Hans"));
  std::map<std::string, std::string> en = textsOf(list, stringTable("en"));
  std::lock_guard lk(g_textsLock);
  g_zhErrorDic = std::move(zh);
  g_enErrorDic = std::move(en);
}

void SDKContext::setChiErrorMsgByErrorID(const SDKErrorTextsById* texts) { overrideTexts(g_zhErrorDic, texts); }

void SDKContext::setEnErrorMsgByErrorID(const SDKErrorTextsById* texts) { overrideTexts(g_enErrorDic, texts); }

// Returns a copy, since a reference would be read after the lock is released.
std::map<std::string, std::string> SDKContext::zhErrorDic() {
  std::lock_guard lk(g_textsLock);
  return g_zhErrorDic;
}

std::map<std::string, std::string> SDKContext::enErrorDic() {
  std::lock_guard lk(g_textsLock);
  return g_enErrorDic;
}

}  // namespace orv::sdk
