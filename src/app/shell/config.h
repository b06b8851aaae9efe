// The deployment's read-only bundle configuration: the property list
// "config.plist" (settings, typed by the key table below) and "colors.config"
// (JSON with "//" comments: the colours and sizes of the login and navigation
// screens). Read once, on first use; never written back.
//
// Owner: any thread reads after getConfig(); only defaultAutoRegister
// changes at run time (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/value.h"

namespace orv::app::shell {

// The view layer's colour, each channel 0 to 1; the clear colour is all zero.
using ColorRGBA = platform::ui::Color;

// "AARRGGBB" after trimming, upper-casing and an optional "0X" then "#";
// anything else (the six-digit form too) is the clear colour.
ColorRGBA colorWithHexString(std::string_view text);

// Images of one colour at scale 1 (backgrounds of buttons and bars): 4 by 4
// points; the given size; the given size as a rounded rectangle, clear
// outside its corners. Null for an empty or negative size.
std::shared_ptr<platform::ui::Image> getImageDefaultSize(const ColorRGBA& color);
std::shared_ptr<platform::ui::Image> getImageBySize(const ColorRGBA& color, platform::ui::Size size);
std::shared_ptr<platform::ui::Image> getImageBySize(const ColorRGBA& color, platform::ui::Size size,
                                                    double cornerRadius);

// The key table: property, key in config.plist, type.
#define ORV_CONFIG_SETTINGS(X)                                         \
  X(debug, "debug", Bool)                                              \
  X(simulatorData, "simulatorData", Bool)                              \
  X(defaultInternetAddress, "defaultInternetAddress", Object)          \
  X(defaultIntranetAddress, "defaultIntranetAddress", Object)          \
  X(defaultReceiveAddress, "defaultReceiveAddress", Object)            \
  X(safetyCheckFlag, "safetyCheckFlag", Bool)                          \
  X(showAddPlugFlag, "showAddPlugFlag", Bool)                          \
  X(defaultRemember, "defaultRemember", Integer)                       \
  X(defaultAutoLogin, "defaultAutoLogin", Integer)                     \
  X(defaultAutoLoginFlag, "defaultAutoLoginFlag", Integer)             \
  X(defaultLauchApp, "defaultLauchApp", Object)                        \
  X(defaultApps, "defaultApps", Object)                                \
  X(pelmoraInfo, "PelmoraInfo", Object)                                \
  X(showAddButtonInAppCenter, "showAddButtonInAppCenter", Bool)        \
  X(showRecommendAppButton, "showRecommendAppButton", Bool)            \
  X(customAppsInWorkShop, "customAppsInWorkShop", Object)              \
  X(customAdvertisementInWorkShop, "customAdvertisementInWorkShop", Object) \
  X(showAdvertisementInWorkShop, "showAdvertisementInWorkShop", Bool)  \
  X(customIntroducePage, "customIntroducePage", Object)                \
  X(hideAboutFeedback, "hideAboutFeedback", Bool)                      \
  X(customUserPrefix, "customUserPrefix", Object)                      \
  X(diagnoseSwitch, "diagnoseSwitch", Bool)                            \
  X(AppendSSOPara, "AppendSSOPara", Integer)                           \
  X(hideRegisterProtocol, "hideRegisterProtocol", Bool)                \
  X(hideDepartmentInfo, "hideDepartmentInfo", Bool)                    \
  X(customSortAppInWorkshop, "customSortAppInWorkshop", Object)        \
  X(showDeviceType, "showDeviceType", Integer)                         \
  X(useSafeKeyboard, "useSafeKeyboard", Bool)                          \
  X(showLocationBtn, "showLocationBtn", Bool)                          \
  X(sslVerifyPeer, "sslVerifyPeer", Integer)                           \
  X(sendDebugLogToSupportWebsite, "sendDebugLogToSupportWebsite", Bool) \
  X(sendDebugLogToSupportWebsiteUrl, "sendDebugLogToSupportWebsiteUrl", Object) \
  X(forgotPasswordUrl, "forgotPasswordUrl", Object)                    \
  X(hideWifi, "hideWifi", Bool)                                        \
  X(hideContactPhone, "hideContactPhone", Bool)                        \
  X(nolvexITWebAppSSO, "nolvexITWebAppSSO", Integer)                   \
  X(isAuthGateway, "isAuthGateway", Integer)                           \
  X(weixinAppID, "weixinAppID", Object)                                \
  X(intarnetSSID, "intarnetSSID", Object)                              \
  X(tokenEnable, "tokenEnable", Integer)                               \
  X(shouldGetUserInfo, "shouldGetUserInfo", Bool)                      \
  X(shouldUpLoadCrashLog, "shouldUpLoadCrashLog", Integer)             \
  X(webAppIntranetBlackList, "webAppIntranetBlackList", Object)        \
  X(webAppAddressWhiteList, "webAppAddressWhiteList", Object)          \
  X(keychainCertAuth, "keychainCertAuth", Integer)                     \
  X(keychainAccessGroupName, "keychainAccessGroupName", Object)        \
  X(needSyncMDM, "needSyncMDM", Integer)                               \
  X(webAppUrlInput, "webAppUrlInput", Integer)                         \
  X(needGetTheUnifiedAccount, "needGetTheUnifiedAccount", Integer)     \
  X(weixinSharePlatformDomain, "weixinSharePlatformDomain", Object)    \
  X(nolvexITVersion, "NolvexITVersion", Integer)                       \
  X(shouldGetMsgNum, "shouldGetMsgNum", Integer)                       \
  X(hideMsgAuthHint, "hideMsgAuthHint", Integer)                       \
  X(hideSecurity, "hideSecurity", Integer)                             \
  X(hideHomePage, "hideHomePage", Integer)                             \
  X(hideAccount, "hideAccount", Integer)                               \
  X(customThirdAppKeys, "customThirdAppKeys", Object)                  \
  X(assetsTypeCheck, "assetsTypeCheck", Integer)

class Config {
 public:
  using Bool = bool;
  using Integer = std::int64_t;
  using Object = platform::Value;  // null when absent

  // The shared instance, read on first use (thread-safe).
  static Config& getConfig();

#define ORV_CONFIG_GETTER(property, key, type) \
  type property() const { return property##_; }
  ORV_CONFIG_SETTINGS(ORV_CONFIG_GETTER)
#undef ORV_CONFIG_GETTER
  std::int64_t defaultAutoRegister() const { return defaultAutoRegister_.load(); }
  // In memory only.
  void setDefaultAutoRegister(std::int64_t value) { defaultAutoRegister_.store(value); }
  // App name -> true for every name of the stored array; empty when absent.
  const platform::Value& appHideInWorkShop() const { return appHideInWorkShop_; }

  // The class lookups read the shared instance's colour table; each has an
  // instance form.
  // The colour of a top-level colour entry; nullopt (logged) when missing or
  // empty.
  static std::optional<ColorRGBA> getColorByKey(std::string_view key);
  std::optional<ColorRGBA> colorByKey(std::string_view key) const;
  // The colour of `second` inside the object under `first`.
  static std::optional<ColorRGBA> getColorByFirstKey(std::string_view first, std::string_view second);
  std::optional<ColorRGBA> colorByFirstKey(std::string_view first, std::string_view second) const;
  // The entry `second` inside the object under `first`, else null.
  static platform::Value getValueByFirstKey(std::string_view first, std::string_view second);
  platform::Value valueByFirstKey(std::string_view first, std::string_view second) const;
  // The raw top-level colour entry, else null.
  static platform::Value getValueByKey(std::string_view key);
  platform::Value valueFromColorDictByKey(std::string_view key) const;

  // colors.config's text without its "//" comments, read as JSON (a
  // top-level fragment allowed); nullopt when there is no text or it does
  // not read.
  static std::optional<platform::Value> dictionaryByDeleteNotes(std::optional<std::string_view> text);

  // Reads the two files of `bundlePath` (tests); getConfig() reads the main
  // bundle's.
  explicit Config(const std::string& bundlePath);
  const platform::Value& configDict() const { return configDict_; }
  const std::optional<platform::Value>& colorDict() const { return colorDict_; }

 private:
  void readSeting(const std::string& bundlePath);
  void setDefaultValues();

  platform::Value configDict_;
  std::optional<platform::Value> colorDict_;
#define ORV_CONFIG_MEMBER(property, key, type) type property##_{};
  ORV_CONFIG_SETTINGS(ORV_CONFIG_MEMBER)
#undef ORV_CONFIG_MEMBER
  std::atomic<std::int64_t> defaultAutoRegister_{0};
  platform::Value appHideInWorkShop_;
};

}  // namespace orv::app::shell
