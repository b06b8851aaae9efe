// AppManager: the SDK's self-update. Asks the gateway whether a newer
// version of the app is published (the reply is loose JSON, repaired before
// parsing) and installs it through the workspace's app store, an MDM
// install request or an enterprise install link opened by the platform.
//
// Owner: any thread; the single object holds no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/value.h"

namespace orv::sdk {

struct AppInfo {
  std::string appVersion;
  std::string identifier;
  std::string name;
  std::string appSize;
  std::string packageURL;
  std::string plistURL;
  std::string iconURL;
  std::string description;
  bool isBetaVersion = false;
  uint64_t packageSize = 0;  // the numeric value of appSize
  bool canDoSelfInstall = false;

  std::shared_ptr<AppInfo> copyWithZone() const { return std::make_shared<AppInfo>(*this); }
};

class AppManager {
 public:
  static std::shared_ptr<AppManager> getInstance();

  // The offered version, or null when there is none or the reply is bad.
  std::shared_ptr<AppInfo> checkUpdateWithAppid(const std::string& appid, const std::string& currentVersion);
  // The repaired text parsed (fragments allowed); null on a parse failure.
  platform::Value dictionaryByHandleJsonString(const std::string& text);
  // NO when the SDK is offline, else YES (whatever the install did).
  bool updateAppWithPackageUrl(const std::string& packageURL, const std::string& appid, const std::string& plistURL,
                               const std::string& type);
  // Opens the package URL when the platform can open it.
  void updateAppWithPackageUrl(const std::string& packageURL, const std::string& appid);

  // 1 when the first preferred language is simplified Chinese or none is
  // set, else 0.
  static uint32_t languageNumber();
  // 2 for a pad model, else 1.
  static uint32_t deviceFamily();
};

}  // namespace orv::sdk
