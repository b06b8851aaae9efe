/*
 * Turns the gateway's loosely written update reply into an AppInfo and starts the installation of
 * an offered version. The check sends the raw reply through a chain of text repairs, parses the
 * result and reads the fields as strings, which works because the repairs also put quotes around
 * bare words and whole numbers. Installing is a separate call that takes the addresses as
 * arguments, so the caller carries them over from the AppInfo. It needs the tunnel online and then
 * picks one of three routes: the package address, an MDM request to the gateway, or an install
 * link opened by the platform.
 */
#include "sdk/product/app_manager.h"

#include <cstdlib>
#include <optional>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "platform/device.h"
#include "platform/json.h"
#include "platform/regex.h"
#include "platform/runtime.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/product/net_status_manager.h"

namespace orv::sdk {
namespace {

constexpr const char* kInstallLinkPrefix = "itms-services://?action=download-manifest&url=";

// The repair steps after the first, in order: (pattern, template).
struct Rewrite {
  const char* pattern;
  const char* replacement;
};
// The order matters, as each pattern works on the output of the one before. `{canUpdate:'1', n:5}`
// becomes `{canUpdate:"1", n:5}`, then `{"canUpdate":"1"," n":5}`, then `{"canUpdate":"1","
// n":"5"}`. The key pattern captures the blank before `n` along with the name, so the last pattern
// has to come after it to strip blanks that follow a quote, giving `"n"`. A value such as 1.5 does
// not match the value pattern and stays a number.
constexpr Rewrite kRewrites[] = {
    // single quotes around values become double quotes
    {R"(((?<=[:,\[{(]{1}) *' *)|( *' *(?=[},)\]]{1})))", "\""},
    // bare keys get quotes
    {R"(((?<=[{,]{1})\s*?[\w-]+)\s*?:)", "\"$1\":"},
    // bare words and numbers as values get quotes
    {R"(:\s*?([\w-]+)\s*?(?=[,}]{1}))", ":\"$1\""},
    {R"("\s+)", "\""},
};

struct Compiled {
  platform::Regex re;
  std::string replacement;
};

// Compiled once, on the first call; the initialisation of a local static is thread-safe. A pattern
// that does not compile is logged and left out, and the remaining ones still run in their order.
const std::vector<Compiled>& rewriters() {
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> out;
    for (const Rewrite& r : kRewrites) {
      std::string error;
      auto re = platform::Regex::make(r.pattern, 0, &error);
      if (!re) {
        TLOG(DIAG_LEVEL_ERR, "JSON repair pattern does not compile: %s", error.c_str());
        continue;
      }
      out.push_back({std::move(*re), r.replacement});
    }
    return out;
  }();
  return compiled;
}

// Works from left to right and does not search inserted text again. An empty `from` would match at
// the same position for ever, hence the early return.
std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size())
    out.append(text, start, pos - start).append(to);
  return out.append(text, start, std::string::npos);
}

// Anything that is not a string reads as "", so a number or a boolean that reaches the parser
// without quotes is lost here.
std::string textOf(const platform::Value& v) { return v.type() == platform::Value::Type::kString ? v.asString() : ""; }

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

}  // namespace

std::shared_ptr<AppManager> AppManager::getInstance() {
  static const auto instance = std::make_shared<AppManager>();
  return instance;
}

uint32_t AppManager::languageNumber() {
  const auto& languages = platform::Runtime::current().device().preferredLanguages();
  if (languages.empty()) return 1;
  return languages.front().find("zh-Hans") != std::string::npos ? 1 : 0;
}

// rfind with position 0 is a prefix test: a model "Pad8,1" gives 2, while "MyPad" gives 1.
uint32_t AppManager::deviceFamily() {
  return platform::Runtime::current().device().profile().model.rfind("Pad", 0) == 0 ? 2 : 1;
}

platform::Value AppManager::dictionaryByHandleJsonString(const std::string& text) {
  // `\'` is no valid JSON escape. It is undone before the patterns run, so an apostrophe inside a
  // word, as in `it\'s`, ends up as plain text.
  std::string repaired = replaceAll(text, "\\'", "'");
  for (const Compiled& c : rewriters()) repaired = c.re.replacingMatches(repaired, c.replacement);
  auto parsed = platform::readJson(repaired, platform::JsonReadOptions{true});
  if (!parsed) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta JSON ERROR old:%s\nnew:%s", text.c_str(), repaired.c_str());
    return {};
  }
  return *parsed;
}

std::shared_ptr<AppInfo> AppManager::checkUpdateWithAppid(const std::string& appid,
                                                          const std::string& currentVersion) {
  char* raw = nullptr;
  // The call's result is not looked at; `raw` starts as null, and a null reply afterwards means
  // there is no offer.
  Orvanta_API_CheckAppVersionUpdate(appid.c_str(), currentVersion.c_str(), languageNumber(), &raw);
  const Text reply(raw);
  if (!reply) return nullptr;
  const platform::Value json = dictionaryByHandleJsonString(reply.get());
  TLOG(DIAG_LEVEL_NOTICE, "nsJSON:%s", json.description().c_str());
  if (json.type() != platform::Value::Type::kDict) return nullptr;
  const platform::Value& items = json["items"];
  // Flags are compared as text because the repair quotes bare values: both `canUpdate:1` and
  // `canUpdate:'1'` arrive as "1", and a bare `true` arrives as "true".
  if (textOf(json["canUpdate"]) != "1" || textOf(json["isJsonNormal"]) != "true" ||
      items.type() != platform::Value::Type::kArray || items.count() == 0) {
    return nullptr;
  }
  // Only the first item is offered; further entries in the list are ignored.
  const platform::Value& item = items[std::size_t{0}];
  auto info = std::make_shared<AppInfo>();
  info->appVersion = textOf(item["appVersion"]);
  info->identifier = textOf(item["identifier"]);
  info->name = textOf(item["appName"]);
  info->appSize = textOf(item["appSize"]);
  info->packageURL = textOf(item["packageURL"]);
  info->plistURL = textOf(item["plist"]);
  info->iconURL = textOf(item["iconURL"]);
  info->description = textOf(item["description"]);
  // strtoull stops at the first character that is not a digit, so "2048 KB" gives 2048, and a text
  // without leading digits gives 0.
  info->packageSize = std::strtoull(info->appSize.c_str(), nullptr, 10);
  info->isBetaVersion = textOf(item["isBetaVersion"]) == "true";
  info->canDoSelfInstall = Orvanta_API_CheckShouldSelfInstall() == 1;
  TLOG(DIAG_LEVEL_NOTICE, "dict:%s", item.description().c_str());
  TLOG(DIAG_LEVEL_NOTICE, "%s-%s-%s-%s-%lu", info->appVersion.c_str(), info->identifier.c_str(), info->appSize.c_str(),
       info->name.c_str(), static_cast<unsigned long>(info->packageSize));
  return info;
}

// The result reports only whether the tunnel was online. Missing arguments, a missing address or a
// link that cannot be opened are logged and still give true, so a caller cannot take true as proof
// of an installation.
bool AppManager::updateAppWithPackageUrl(const std::string& packageURL, const std::string& appid,
                                         const std::string& plistURL, const std::string& type) {
  const auto net = NetStatusManager::existingInstance();
  // A missing manager counts as offline, the same as any status other than 1.
  if (!net || net->getNetStatus() != 1) {
    TLOG(DIAG_LEVEL_ERR, "SDK APP UPDATE: tunnel is not online!");
    return false;
  }
  // Type "0" needs only the package address; `plistURL` and `appid` are not checked on this route.
  // Every other type goes on to the MDM or link route.
  if (type == "0") {
    TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: update with app store in orvanta");
    if (!packageURL.empty()) {
      updateAppWithPackageUrl(packageURL, appid);
    } else {
      TLOG(DIAG_LEVEL_ERR, "SDK APP UPDATE: package link is null");
    }
    return true;
  }
  TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: update selfves");
  if (plistURL.empty() || appid.empty() || type.empty()) {
    TLOG(DIAG_LEVEL_ERR, "SDK APP UPDATE: appid , plistUrl, type is nil");
    return true;
  }
  const platform::Value managed =
      platform::Runtime::current().userDefaults().dictionaryForKey(platform::kManagedConfigurationKey);
  const platform::Value flag = managed.isNull() ? platform::Value() : managed["MDMInstallFlag"];
  TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: MDM install flag = %s", flag.description().c_str());
  const uint32_t family = deviceFamily();
  // The presence of the flag decides, not its value: a managed configuration that sets it to false
  // takes the MDM route too.
  if (!flag.isNull()) {
    TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: MDM update");
    const Text url(Orvanta_Gateway_UpdateAppUrl(plistURL.c_str(), appid.c_str(), 1, family));
    Orvanta_Gateway_InstallApp(url.get());
    TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: MDM update url = %s",
         url ? Tools_String_MaskUrlSecrets(url.get()).c_str() : "(null)");
    return true;
  }
  TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: no MDM update");
  const Text url(Orvanta_Gateway_UpdateAppUrl(plistURL.c_str(), appid.c_str(), 0, family));
  if (!url) {
    TLOG(DIAG_LEVEL_ERR, "SDK APP UPDATE: no MDM update url is nil");
    return true;
  }
  const std::string link = std::string(kInstallLinkPrefix) + url.get();
  auto& opener = platform::UrlOpener::shared();
  if (opener.canOpenURL(link)) {
    TLOG(DIAG_LEVEL_NOTICE, "SDK APP UPDATE: no MDM update link = %s ,can open", link.c_str());
    opener.openURL(link);
  } else {
    TLOG(DIAG_LEVEL_ERR, "SDK APP UPDATE: no MDM update link = %s can not open", link.c_str());
  }
  return true;
}

// When the platform cannot open the address, nothing happens and nothing is logged, and the caller
// is not told.
void AppManager::updateAppWithPackageUrl(const std::string& packageURL, const std::string& /*appid*/) {
  auto& opener = platform::UrlOpener::shared();
  if (opener.canOpenURL(packageURL)) opener.openURL(packageURL);
}

}  // namespace orv::sdk
